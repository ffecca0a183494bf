// The FAT module against a RAM disk, cross-checked with dosfstools and mtools
// on an image file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace {

struct RamDisk {
    std::vector<uint8_t> data;
    bool protect = false;
};

}  // namespace

DRESULT disk_read(void *drv, uint8_t *buf, LBA_t sector, unsigned count) {
    auto *d = static_cast<RamDisk *>(drv);
    if ((sector + count) * 512ull > d->data.size()) {
        return RES_PARERR;
    }
    memcpy(buf, d->data.data() + sector * 512ull, count * 512ull);
    return RES_OK;
}

DRESULT disk_write(void *drv, const uint8_t *buf, LBA_t sector, unsigned count) {
    auto *d = static_cast<RamDisk *>(drv);
    if ((sector + count) * 512ull > d->data.size()) {
        return RES_PARERR;
    }
    memcpy(d->data.data() + sector * 512ull, buf, count * 512ull);
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buf) {
    auto *d = static_cast<RamDisk *>(drv);
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *static_cast<LBA_t *>(buf) = (LBA_t)(d->data.size() / 512); return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<uint16_t *>(buf) = 512; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<uint32_t *>(buf) = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS: *static_cast<uint8_t *>(buf) = d->protect ? STA_PROTECT : 0; return RES_OK;
    default: return RES_PARERR;
    }
}

// 2024-03-05 12:34:56
uint32_t get_fattime(void) { return (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u; }
uint32_t make_volid(void) { return 0x1234ABCD; }

namespace {

bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    *status = pclose(p);
    return out;
}

struct Image {
    std::string path;
    Image() {
        char tmpl[] = "/tmp/fat_test_XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    ~Image() { unlink(path.c_str()); }
    void save(const RamDisk &d) {
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(d.data.data(), 1, d.data.size(), f);
        fclose(f);
    }
    void load(RamDisk &d) {
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_EQ(fread(d.data.data(), 1, d.data.size(), f), d.data.size());
        fclose(f);
    }
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)('a' + (i * 7 + seed + i / 13) % 26);
    }
    return s;
}

void write_file(FATFS *fs, const char *path, const std::string &text) {
    FIL f;
    ASSERT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    unsigned bw;
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &bw), FR_OK);
    ASSERT_EQ(bw, text.size());
    ASSERT_EQ(f_close(&f), FR_OK);
}

std::string read_file(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_READ), FR_OK) << path;
    std::string out;
    char buf[700];  // not a sector multiple: exercises partial and whole-sector reads
    unsigned br;
    do {
        EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        out.append(buf, br);
    } while (br == sizeof buf);
    EXPECT_EQ(f_close(&f), FR_OK);
    return out;
}

struct Geometry {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint8_t fs_type;
};

class FatImage : public ::testing::TestWithParam<Geometry> {};

// Volumes made and filled by the module pass fsck.fat and read back with mtools.
TEST_P(FatImage, ModuleWritesToolsRead) {
    if (!have_tool("fsck.fat") || !have_tool("mtype")) {
        GTEST_SKIP() << "fsck.fat or mtools missing";
    }
    const Geometry &g = GetParam();
    RamDisk disk;
    disk.data.assign(g.sectors * 512ull, 0xA5);
    FATFS fs = {};
    fs.drv = &disk;
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, g.opt, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, g.fs_type);

    const std::string big = pattern(70000, 1), small = "hello\n";
    write_file(&fs, "/SMALL.TXT", small);
    write_file(&fs, "/A long file name.text", big);
    ASSERT_EQ(f_mkdir(&fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/lib"), FR_EXIST);
    write_file(&fs, "/lib/module_with_long_name.py", "x = 1\n");
    write_file(&fs, "/lib/Caf\xc3\xa9 \xe2\x82\xac.txt", "euro\n");  // non-ASCII: CP437 short name and a lossy one
    for (int i = 0; i < 40; i++) {  // enough entries to grow a subdirectory past one cluster
        write_file(&fs, ("/lib/many files number " + std::to_string(i)).c_str(), std::to_string(i));
    }
    ASSERT_EQ(f_unlink(&fs, "/lib/many files number 7"), FR_OK);
    ASSERT_EQ(f_rename(&fs, "/SMALL.TXT", "/lib/renamed small.txt"), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);

    Image img;
    img.save(disk);
    int st;
    if (g.opt & FM_SFD) {  // fsck.fat takes whole volumes only
        std::string out = run("fsck.fat -n " + img.path, &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    }
    std::string ip = img.path;
    std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    if (g.opt & FM_SFD) {
        EXPECT_EQ(disk.data[0], 0xEB);
    } else {  // one partition at sector 63: check and read the volume inside it
        EXPECT_EQ(disk.data[446 + 4], 0x04);  // FAT16 below 32 MiB
        ip += "@@32256";
    }
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/A long file name.text'", &st), big);
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/lib/renamed small.txt'", &st), small);
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/lib/many files number 39'", &st), "39");
    std::string dir = run(mt + "mdir -i " + ip + " ::/lib", &st);
    EXPECT_EQ(st, 0) << dir;
    EXPECT_NE(dir.find("module_with_long_name.py"), std::string::npos) << dir;
    EXPECT_NE(dir.find("Caf\xc3\xa9 \xe2\x82\xac.txt"), std::string::npos) << dir;
    EXPECT_EQ(dir.find("many files number 7\n"), std::string::npos) << dir;
    run(mt + "mdir -i " + ip + " ::/SMALL.TXT", &st);
    EXPECT_NE(st, 0) << "the renamed file is still in the root";
}

INSTANTIATE_TEST_SUITE_P(Types, FatImage,
                         ::testing::Values(Geometry{"fat12", 4096, FM_FAT | FM_SFD, FS_FAT12},
                                           Geometry{"fat16", 40000, FM_FAT | FM_SFD, FS_FAT16},
                                           Geometry{"fat32", 140000, FM_FAT32 | FM_SFD, FS_FAT32},
                                           Geometry{"fat16_mbr", 40000, FM_ANY, FS_FAT16}),
                         [](const auto &info) { return std::string(info.param.what); });

// Files put on a volume by mtools read back through the module, names and all.
TEST(FatTools, ToolsWriteModuleReads) {
    if (!have_tool("mkfs.fat") || !have_tool("mcopy")) {
        GTEST_SKIP() << "dosfstools or mtools missing";
    }
    Image img;
    int st;
    ASSERT_EQ(system(("truncate -s 8M " + img.path + " && mkfs.fat -F 16 -s 1 " + img.path + " >/dev/null").c_str()), 0);
    Image src;
    const std::string text = pattern(20000, 3);
    FILE *f = fopen(src.path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    std::string out = run(mt + "mmd -i " + img.path + " ::/Some\\ Dir && " + mt + "mcopy -i " + img.path + " " +
                              src.path + " '::/Some Dir/copied by the tool.bin' && " + mt + "mcopy -i " + img.path +
                              " " + src.path + " ::/short.txt",
                          &st);
    ASSERT_EQ(st, 0) << out;
    RamDisk disk;
    disk.data.resize(8 << 20);
    img.load(disk);
    FATFS fs = {};
    fs.drv = &disk;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(read_file(&fs, "/some dir/COPIED BY THE TOOL.BIN"), text);  // lookups ignore case
    EXPECT_EQ(read_file(&fs, "short.txt"), text);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&fs, &d, "/Some Dir"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "copied by the tool.bin");
    EXPECT_EQ(fi.fsize, text.size());
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    ASSERT_EQ(f_chdir(&fs, "Some Dir"), FR_OK);
    EXPECT_EQ(read_file(&fs, "copied by the tool.bin"), text);
    EXPECT_EQ(read_file(&fs, "../short.txt"), text);
}

}  // namespace
