// Volume label, current directory, entry times and the fast-seek map, each
// checked against the host tools where they can see the result.
#include <algorithm>
#include <cstring>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

class FatCalls : public ::testing::TestWithParam<FatType> {
protected:
    RamDisk disk;
    FATFS fs = {};
    void SetUp() override { make_volume(disk, fs, GetParam().sectors, GetParam().opt); }
    static ::testing::AssertionResult tools() { return tools_present({"fsck.fat", "mlabel", "minfo", "mdir"}); }
    // Unmounts, saves the image and checks it with fsck.fat; the image stays for more tools.
    void check_image(Image &img) {
        ASSERT_EQ(f_umount(&fs), FR_OK);
        img.save(disk);
        int st;
        std::string out = run("fsck.fat -n " + img.path, &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    }
    std::string label() {
        char buf[FF_LABEL_BUF];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(f_getlabel(&fs, buf, nullptr), FR_OK);
        return buf;
    }
};

// A label set by the module is what mlabel and minfo show, fsck.fat finds the
// boot sector and its backup alike, and the label entry stays out of listings.
TEST_P(FatCalls, LabelSetHereSeenByTools) {
    ASSERT_TRUE(tools());
    write_file(&fs, "/first.txt", "1");
    ASSERT_EQ(f_setlabel(&fs, "old"), FR_OK);
    ASSERT_EQ(f_setlabel(&fs, "Kes trun"), FR_OK);  // replaces the entry, not a second one
    EXPECT_EQ(label(), "KES TRUN");
    uint32_t vsn = 0;
    ASSERT_EQ(f_getlabel(&fs, nullptr, &vsn), FR_OK);
    EXPECT_EQ(vsn, make_volid());
    write_file(&fs, "/second.txt", "2");
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&fs, &d, "/"), FR_OK);
    std::string names;
    for (;;) {
        ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
        if (fi.fname[0] == 0) {
            break;
        }
        names += std::string(fi.fname) + ";";
    }
    EXPECT_EQ(names, "first.txt;second.txt;");
    Image img;
    check_image(img);
    int st;
    std::string out = run(std::string(MT) + "mlabel -s -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("Volume label is KES TRUN"), std::string::npos) << out;
    out = run(std::string(MT) + "minfo -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("disk label=\"KES TRUN   \""), std::string::npos) << out;
    out = run(std::string(MT) + "mdir -i " + img.path + " ::", &st);
    EXPECT_NE(out.find(" 2 files"), std::string::npos) << out;

    // Beyond ASCII the label is code page 437 on disk (fsck.fat takes ASCII labels only).
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(f_setlabel(&fs, "Caf\xc3\xa9 b"), FR_OK);
    EXPECT_EQ(label(), "CAF\xc3\x89 B");
    ASSERT_EQ(f_umount(&fs), FR_OK);
    img.save(disk);
    out = run(std::string(MT) + "mlabel -s -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("Volume label is CAF\xc3\x89 B"), std::string::npos) << out;
    out = run(std::string(MT) + "minfo -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("disk label=\"CAF\x90 B     \""), std::string::npos) << out;

    // Removing it leaves no label entry and "NO NAME" in the boot sector.
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(f_setlabel(&fs, ""), FR_OK);
    EXPECT_EQ(label(), "");
    check_image(img);
    out = run(std::string(MT) + "mlabel -s -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("has no label"), std::string::npos) << out;
    out = run(std::string(MT) + "minfo -i " + img.path + " ::", &st);
    EXPECT_NE(out.find("disk label=\"NO NAME    \""), std::string::npos) << out;
}

// A label written by mlabel reads back through the module, and clearing it there shows.
TEST_P(FatCalls, LabelSetByToolsReadHere) {
    ASSERT_TRUE(tools());
    Image img;
    check_image(img);
    int st;
    std::string out = run(std::string(MT) + "mlabel -i " + img.path + " ::TOOL_LBL", &st);
    ASSERT_EQ(st, 0) << out;
    img.load(disk);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(label(), "TOOL_LBL");
    out = run(std::string(MT) + "mlabel -c -i " + img.path + " ::", &st);
    ASSERT_EQ(st, 0) << out;
    img.load(disk);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(label(), "");
}

// Labels that break the rules are refused and leave the label as it was.
TEST_P(FatCalls, LabelRules) {
    ASSERT_EQ(f_setlabel(&fs, "keep"), FR_OK);
    static const struct {
        const char *text;
        FRESULT res;
        const char *stored;  // the label afterwards
    } cases[] = {
        {"a.b", FR_INVALID_NAME, "KEEP"},
        {"twelve chars", FR_INVALID_NAME, "KEEP"},
        {"elevenchars", FR_OK, "ELEVENCHARS"},
        {"x*y", FR_INVALID_NAME, "ELEVENCHARS"},
        {"a/b", FR_INVALID_NAME, "ELEVENCHARS"},
        {"tab\t", FR_INVALID_NAME, "ELEVENCHARS"},
        {" lead", FR_INVALID_NAME, "ELEVENCHARS"},
        {"\xe2\x82\xac", FR_INVALID_NAME, "ELEVENCHARS"},  // the euro sign is not in code page 437
        {"\xff", FR_INVALID_NAME, "ELEVENCHARS"},          // not UTF-8
        {"trail   ", FR_OK, "TRAIL"},
        {"\xc3\xa9t\xc3\xa9", FR_OK, "\xc3\x89T\xc3\x89"},  // two bytes in, one code page byte each
        {"\xce\xb1\xc3\x9f", FR_OK, "\xce\xb1\xc3\x9f"},      // alpha, sharp s: no upper case in the code page
        {"   ", FR_OK, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f_setlabel(&fs, c.text), c.res) << c.text;
        EXPECT_EQ(label(), c.stored) << c.text;
    }
    disk.protect = true;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(f_setlabel(&fs, "NEW"), FR_WRITE_PROTECTED);
}

// f_chdir follows relative paths with "." and ".."; f_getcwd names the result.
TEST_P(FatCalls, CurrentDirectory) {
    ASSERT_EQ(f_mkdir(&fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/a/Long Name Dir"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/a/Long Name Dir/\xc3\xa9t\xc3\xa9"), FR_OK);
    write_file(&fs, "/a/file", "f");
    static const struct {
        const char *path;
        FRESULT res;
        const char *cwd;  // afterwards
    } steps[] = {
        {"", FR_OK, "/"},
        {"a", FR_OK, "/a"},
        {"Long Name Dir/\xc3\xa9t\xc3\xa9", FR_OK, "/a/Long Name Dir/\xc3\xa9t\xc3\xa9"},
        {"..", FR_OK, "/a/Long Name Dir"},
        {"../..", FR_OK, "/"},
        {"/a/./long name dir/..", FR_OK, "/a"},
        {".", FR_OK, "/a"},
        {"missing", FR_NO_PATH, "/a"},
        {"file", FR_NO_PATH, "/a"},
        {"missing/deeper", FR_NO_PATH, "/a"},
        {"../a/LONG NAME DIR", FR_OK, "/a/Long Name Dir"},
        {"/", FR_OK, "/"},
        {"..", FR_OK, "/"},
    };
    char buf[97];
    for (const auto &s : steps) {
        EXPECT_EQ(f_chdir(&fs, s.path), s.res) << s.path;
        ASSERT_EQ(f_getcwd(&fs, buf, sizeof buf), FR_OK);
        EXPECT_STREQ(buf, s.cwd) << s.path;
    }
    // Relative names work from the current directory, and it cannot be removed.
    ASSERT_EQ(f_chdir(&fs, "/a/Long Name Dir"), FR_OK);
    write_file(&fs, "here.txt", "here");
    EXPECT_EQ(read_file(&fs, "/a/Long Name Dir/here.txt"), "here");
    EXPECT_EQ(read_file(&fs, "../file"), "f");
    ASSERT_EQ(f_unlink(&fs, "here.txt"), FR_OK);
    ASSERT_EQ(f_unlink(&fs, "\xc3\xa9t\xc3\xa9"), FR_OK);
    EXPECT_EQ(f_unlink(&fs, "/a/Long Name Dir"), FR_DENIED);
    // Renaming the current directory (or its parent) shows in the next f_getcwd.
    ASSERT_EQ(f_rename(&fs, "/a", "/b c"), FR_OK);
    ASSERT_EQ(f_getcwd(&fs, buf, sizeof buf), FR_OK);
    EXPECT_STREQ(buf, "/b c/Long Name Dir");
    Image img;
    ASSERT_TRUE(tools());
    check_image(img);
}

// A path that does not fit the buffer is reported, not cut; one that just fits is whole.
TEST_P(FatCalls, CurrentDirectoryBuffer) {
    std::string path;
    for (int i = 0; i < 8; i++) {  // 8 × 12 = 96 bytes: fits 97 with its NUL
        path += "/" + std::string("abcdefghijk").substr(0, 10) + (char)('0' + i);
        ASSERT_EQ(f_mkdir(&fs, path.c_str()), FR_OK) << path;
    }
    ASSERT_EQ(path.size(), 96u);
    ASSERT_EQ(f_chdir(&fs, path.c_str()), FR_OK);
    char buf[97];
    ASSERT_EQ(f_getcwd(&fs, buf, sizeof buf), FR_OK);
    EXPECT_EQ(std::string(buf), path);
    EXPECT_EQ(f_getcwd(&fs, buf, 96), FR_NOT_ENOUGH_CORE);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(f_chdir(&fs, "/"), FR_OK);
    EXPECT_EQ(f_getcwd(&fs, buf, 1), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(f_getcwd(&fs, buf, 2), FR_OK);
    EXPECT_STREQ(buf, "/");
}

// f_utime sets the modification stamp that f_stat and mdir show.
TEST_P(FatCalls, EntryTime) {
    ASSERT_EQ(f_mkdir(&fs, "/Some dir"), FR_OK);
    write_file(&fs, "/Some dir/stamped file.txt", "x");
    static const struct {
        const char *path;
        unsigned y, mo, d, h, mi, s;
    } cases[] = {
        {"/Some dir/stamped file.txt", 2019, 7, 4, 15, 30, 42},
        {"/Some dir", 1999, 12, 31, 23, 59, 58},
    };
    for (const auto &c : cases) {
        FILINFO fi = {};
        uint32_t t = fat_time(c.y, c.mo, c.d, c.h, c.mi, c.s);
        fi.fdate = (uint16_t)(t >> 16);
        fi.ftime = (uint16_t)t;
        ASSERT_EQ(f_utime(&fs, c.path, &fi), FR_OK) << c.path;
        FILINFO got;
        ASSERT_EQ(f_stat(&fs, c.path, &got), FR_OK);
        EXPECT_EQ(got.fdate, fi.fdate) << c.path;
        EXPECT_EQ(got.ftime, fi.ftime) << c.path;
    }
    FILINFO fi = {};
    EXPECT_EQ(f_utime(&fs, "/missing", &fi), FR_NO_FILE);
    EXPECT_EQ(f_utime(&fs, "/", &fi), FR_INVALID_NAME);
    ASSERT_TRUE(tools());
    Image img;
    check_image(img);
    for (const auto &c : cases) {
        int st;
        std::string dir = c.path[9] ? "::/Some dir" : "::/";
        std::string out = run(std::string(MT) + "mdir -i " + img.path + " " + quote(dir), &st);
        char want[32];
        snprintf(want, sizeof want, "%04u-%02u-%02u %3u:%02u", c.y, c.mo, c.d, c.h, c.mi);
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    }
}

// The fast-seek map: a two-entry table learns the size needed, the built map
// serves reads and seeks without the FAT, a table one word short is refused.
TEST_P(FatCalls, FastSeekMap) {
    const uint32_t csz = fs.csize * 512u;
    const unsigned chunks = 9;
    std::string a = pattern(csz * chunks, 5), b = pattern(csz * chunks, 6);
    FIL fa, fb;
    ASSERT_EQ(f_open(&fs, &fa, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&fs, &fb, "/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    for (unsigned i = 0; i < chunks; i++) {  // alternate clusters: every cluster of a.bin is its own run
        unsigned bw;
        ASSERT_EQ(f_write(&fa, a.data() + i * csz, csz, &bw), FR_OK);
        ASSERT_EQ(f_write(&fb, b.data() + i * csz, csz, &bw), FR_OK);
    }
    ASSERT_EQ(f_close(&fa), FR_OK);
    ASSERT_EQ(f_close(&fb), FR_OK);

    FIL f;
    // An empty file needs only the size word and the end mark.
    write_file(&fs, "/empty", "");
    ASSERT_EQ(f_open(&fs, &f, "/empty", FA_READ), FR_OK);
    uint32_t tiny[2] = {2, 99};
    f.cltbl = tiny;
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    EXPECT_EQ(tiny[1], 0u);
    EXPECT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(&fs, &f, "/a.bin", FA_READ), FR_OK);
    uint32_t probe[2] = {2, 0};
    f.cltbl = probe;
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    const uint32_t need = probe[0];
    EXPECT_EQ(need, 2 * chunks + 2);  // a (length, cluster) pair per run, the size word and the end mark
    std::vector<uint32_t> shortmap(need - 1);
    shortmap[0] = need - 1;
    f.cltbl = shortmap.data();
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    std::vector<uint32_t> map(need);
    map[0] = need;
    f.cltbl = map.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);

    // Wreck every FAT on the disk: only the map can find the clusters now.
    ASSERT_EQ(f_sync(&f), FR_OK);
    memset(disk.data.data() + fs.fatbase * 512ull, 0x00, fs.fsize * fs.n_fats * 512ull);
    fs.winsect = 0xFFFFFFFF;
    const FSIZE_t offsets[] = {0, csz - 3, 5 * csz, 1, 8 * csz + 100, 3 * csz + 511, csz * chunks - 10};
    for (FSIZE_t ofs : offsets) {
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        char buf[1200];
        unsigned br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        size_t want = std::min<size_t>(sizeof buf, a.size() - ofs);
        ASSERT_EQ(br, want) << ofs;
        EXPECT_EQ(std::string(buf, br), a.substr(ofs, br)) << ofs;
    }
    ASSERT_EQ(f_lseek(&f, a.size() + 5000), FR_OK);  // a map never grows the file
    EXPECT_EQ(f_tell(&f), a.size());
    EXPECT_EQ(f_close(&f), FR_OK);

}

// Write protection follows the device's status answer while mounted: every
// writing call is refused while it says so, reading goes on, and writes work
// again once it stops.
TEST_P(FatCalls, WriteProtectionFollowsDevice) {
    write_file(&fs, "/keep.txt", "keep");
    FIL open_for_write;
    ASSERT_EQ(f_open(&fs, &open_for_write, "/open.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_sync(&open_for_write), FR_OK);  // nothing pending: a refused write-back would fail reads too
    disk.protect = true;
    const std::vector<uint8_t> before = disk.data;
    FIL f;
    FILINFO fi = {};
    unsigned bw;
    EXPECT_EQ(f_open(&fs, &f, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&fs, &f, "/keep.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_write(&open_for_write, "x", 1, &bw), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&fs, "/keep.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(&fs, "/keep.txt", "/other.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_utime(&fs, "/keep.txt", &fi), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&fs, "RO"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_file(&fs, "/keep.txt"), "keep");
    EXPECT_EQ(disk.data, before);
    disk.protect = false;
    EXPECT_EQ(f_write(&open_for_write, "x", 1, &bw), FR_OK);
    EXPECT_EQ(f_close(&open_for_write), FR_OK);
    write_file(&fs, "/new.txt", "new");
    EXPECT_EQ(read_file(&fs, "/open.txt"), "x");
}

INSTANTIATE_TEST_SUITE_P(Types, FatCalls, ::testing::ValuesIn(kFatTypes), fat_type_name);

}  // namespace
