// Making volumes (FAT type and partition options), partitioned disks mounted
// by partition number, volumes made and filled by the host tools, and names
// beyond ASCII on disk.
#include <algorithm>
#include <cstring>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// Writes partition entry i (0-3) of the MBR in disk sector 0.
void put_partition(RamDisk &d, unsigned i, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t *p = d.data.data() + 446 + 16 * i;
    memset(p, 0, 16);
    p[4] = type;
    for (int k = 0; k < 4; k++) {
        p[8 + k] = (uint8_t)(start >> 8 * k);
        p[12 + k] = (uint8_t)(count >> 8 * k);
    }
    d.data[510] = 0x55;
    d.data[511] = 0xAA;
}

uint32_t ld32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// fsck.fat on the sectors [start, start + count) of the disk.
void fsck_part(const RamDisk &d, uint32_t start, uint32_t count) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    RamDisk part;
    part.data.assign(d.data.begin() + start * 512ull, d.data.begin() + (start + (uint64_t)count) * 512ull);
    Image img;
    img.save(part);
    int st;
    std::string out = run("fsck.fat -n " + img.path, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
}

struct MkfsCase {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    FRESULT res;
    uint8_t fs_type;  // when made
    uint8_t part_type;  // MBR entry type; 0 = no partition table
};

class FatMkfs : public ::testing::TestWithParam<MkfsCase> {};

// Each option makes the type it allows (or aborts without writing anything),
// with a partition table unless FM_SFD is given.
TEST_P(FatMkfs, Options) {
    const MkfsCase &c = GetParam();
    RamDisk disk;
    disk.data.assign(c.sectors * 512ull, 0xA5);
    FATFS fs = {};
    fs.drv = &disk;
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, c.opt, 0, work, sizeof work), c.res);
    if (c.res != FR_OK) {
        EXPECT_TRUE(std::all_of(disk.data.begin(), disk.data.end(), [](uint8_t b) { return b == 0xA5; }));
        EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
        return;
    }
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, c.fs_type);
    write_file(&fs, "/probe.txt", "probe");
    ASSERT_EQ(f_umount(&fs), FR_OK);
    uint32_t start = 0, count = c.sectors;
    if (c.part_type) {
        EXPECT_NE(disk.data[0], 0xEB);  // sector 0 is a partition table, not a boot sector
        EXPECT_EQ(disk.data[446 + 4], c.part_type);
        start = ld32(&disk.data[446 + 8]);
        count = ld32(&disk.data[446 + 12]);
        EXPECT_GT(start, 0u);
        EXPECT_LE(start + count, c.sectors);
        EXPECT_EQ(ld32(&disk.data[start * 512 + 28]), start);  // hidden sectors
    } else {
        EXPECT_EQ(disk.data[0], 0xEB);
    }
    fsck_part(disk, start, count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatMkfs,
    ::testing::Values(MkfsCase{"fat12_sfd", 4096, FM_FAT | FM_SFD, FR_OK, FS_FAT12, 0},
                      MkfsCase{"fat32_too_small", 4096, FM_FAT32 | FM_SFD, FR_MKFS_ABORTED, 0, 0},
                      MkfsCase{"any_small", 4096, FM_ANY | FM_SFD, FR_OK, FS_FAT12, 0},
                      MkfsCase{"any_mbr", 40000, FM_ANY, FR_OK, FS_FAT16, 0x04},
                      MkfsCase{"fat16_sfd", 140000, FM_FAT | FM_SFD, FR_OK, FS_FAT16, 0},
                      MkfsCase{"fat32_mbr", 140000, FM_FAT32, FR_OK, FS_FAT32, 0x0C},
                      MkfsCase{"fat12_mbr", 4096, FM_FAT, FR_OK, FS_FAT12, 0x01},
                      MkfsCase{"fat_tiny", 20, FM_FAT | FM_SFD, FR_MKFS_ABORTED, 0, 0},
                      MkfsCase{"any_tiny", 20, FM_ANY, FR_MKFS_ABORTED, 0, 0}),
    [](const auto &info) { return std::string(info.param.what); });

// A disk with two partitions made by mkfs.fat and filled by mcopy: each is
// mounted by its number, written through the module, and stays apart from the other.
TEST(FatPartitions, SelectByNumber) {
    ASSERT_TRUE(tools_present({"mkfs.fat", "mcopy", "mtype"}));
    const uint32_t p1 = 2048, n1 = 16384, p2 = p1 + n1, n2 = 4096;
    Image a, b, s;
    int st;
    const std::string one = pattern(3000, 1), two = pattern(5000, 2);
    RamDisk src;
    src.data.assign(one.begin(), one.end());
    s.save(src);
    std::string out = run("truncate -s " + std::to_string(n1 * 512) + " " + a.path + " && mkfs.fat -F 16 -s 1 " + a.path +
                              " >/dev/null && " + MT + "mcopy -i " + a.path + " " + s.path + " ::/one.txt",
                          &st);
    ASSERT_EQ(st, 0) << out;
    src.data.assign(two.begin(), two.end());
    s.save(src);
    out = run("truncate -s " + std::to_string(n2 * 512) + " " + b.path + " && mkfs.fat -F 12 " + b.path +
                  " >/dev/null && " + MT + "mcopy -i " + b.path + " " + s.path + " ::/two.txt",
              &st);
    ASSERT_EQ(st, 0) << out;
    RamDisk disk, pa, pb;
    a.load(pa);
    b.load(pb);
    disk.data.assign((p2 + n2 + 100) * 512ull, 0);
    std::copy(pa.data.begin(), pa.data.end(), disk.data.begin() + p1 * 512ull);
    std::copy(pb.data.begin(), pb.data.end(), disk.data.begin() + p2 * 512ull);
    put_partition(disk, 0, 0x06, p1, n1);
    put_partition(disk, 1, 0x01, p2, n2);

    static const struct {
        uint8_t part;
        FRESULT res;
        const char *file;  // the file that partition holds
    } cases[] = {
        {1, FR_OK, "/one.txt"}, {2, FR_OK, "/two.txt"}, {0, FR_OK, "/one.txt"},  // 0: the first FAT partition
        {3, FR_NO_FILESYSTEM, nullptr}, {5, FR_NO_FILESYSTEM, nullptr},
    };
    for (const auto &c : cases) {
        FATFS fs = {};
        fs.drv = &disk;
        fs.part = c.part;
        ASSERT_EQ(f_mount(&fs), c.res) << (int)c.part;
        if (c.res != FR_OK) {
            continue;
        }
        EXPECT_EQ(read_file(&fs, c.file), std::string(c.file) == "/one.txt" ? one : two);
        FILINFO fi;
        EXPECT_EQ(f_stat(&fs, std::string(c.file) == "/one.txt" ? "/two.txt" : "/one.txt", &fi), FR_NO_FILE);
    }
    // Writing into partition 2 leaves partition 1 byte for byte as it was.
    std::vector<uint8_t> before(disk.data.begin() + p1 * 512ull, disk.data.begin() + p2 * 512ull);
    FATFS fs = {};
    fs.drv = &disk;
    fs.part = 2;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    write_file(&fs, "/written by module.txt", one);
    ASSERT_EQ(f_setlabel(&fs, "PART2"), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.data.begin() + p1 * 512ull));
    fsck_part(disk, p2, n2);
    Image whole;
    whole.save(disk);
    out = run(std::string(MT) + "mtype -i " + whole.path + "@@" + std::to_string(p2 * 512) +
                  " '::/written by module.txt'",
              &st);
    EXPECT_EQ(out, one);

    // Making a volume in partition 1 keeps the table and partition 2.
    std::vector<uint8_t> mbr(disk.data.begin(), disk.data.begin() + 512);
    std::vector<uint8_t> second(disk.data.begin() + p2 * 512ull, disk.data.begin() + (p2 + n2) * 512ull);
    fs = {};
    fs.drv = &disk;
    fs.part = 1;
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof work), FR_OK);
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), disk.data.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), disk.data.begin() + p2 * 512ull));
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, p1);
    FILINFO fi;
    EXPECT_EQ(f_stat(&fs, "/one.txt", &fi), FR_NO_FILE);
    write_file(&fs, "/fresh.txt", "fresh");
    ASSERT_EQ(f_umount(&fs), FR_OK);
    fsck_part(disk, p1, n1);
    fs.part = 4;
    EXPECT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof work), FR_MKFS_ABORTED);  // an empty entry
}

// The internal drive's shape: block 0 a partition table with one FAT16 entry
// from block 1 to the end; the volume is made and mounted as partition 1.
TEST(FatPartitions, InternalDriveShape) {
    const uint32_t blocks = 5097;  // the partition table and the drive's 5096 blocks
    RamDisk disk;
    disk.data.assign(blocks * 512ull, 0xFF);  // erased flash
    memset(disk.data.data(), 0, 512);
    put_partition(disk, 0, 0x06, 1, blocks - 1);
    const std::vector<uint8_t> mbr(disk.data.begin(), disk.data.begin() + 512);
    FATFS fs = {};
    fs.drv = &disk;
    fs.part = 1;
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof work), FR_OK);
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), disk.data.begin()));
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
    ASSERT_EQ(f_setlabel(&fs, "KESTRUN"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/lib"), FR_OK);
    write_file(&fs, "/code.py", "print('Hello World!')\n");
    ASSERT_EQ(f_umount(&fs), FR_OK);
    fsck_part(disk, 1, blocks - 1);
    fs.part = 0;  // the first FAT partition is found without a number too
    ASSERT_EQ(f_mount(&fs), FR_OK);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KESTRUN");
    EXPECT_EQ(read_file(&fs, "/code.py"), "print('Hello World!')\n");
    ASSERT_TRUE(tools_present({"minfo"}));
    {
        Image img;
        img.save(disk);
        int st;
        std::string out = run(std::string(MT) + "minfo -i " + img.path + "@@512 ::", &st);
        EXPECT_NE(out.find("disk label=\"KESTRUN    \""), std::string::npos) << out;
        EXPECT_NE(out.find("hidden sectors: 1"), std::string::npos) << out;
    }
}

struct ToolVolume {
    const char *what;
    unsigned mib;
    const char *mkfs_args;
    size_t big;  // bytes of the large file
    uint8_t fs_type;
};

class FatToolVolume : public ::testing::TestWithParam<ToolVolume> {};

// mkfs.fat volumes filled by mcopy (nested directories, long and non-ASCII
// names, a large file) read back through the module byte for byte.
TEST_P(FatToolVolume, ReadBack) {
    ASSERT_TRUE(tools_present({"mkfs.fat", "mmd", "mcopy"}));
    const ToolVolume &v = GetParam();
    Image img, src;
    int st;
    std::string out = run("truncate -s " + std::to_string(v.mib) + "M " + img.path + " && mkfs.fat " + v.mkfs_args +
                              " " + img.path + " >/dev/null",
                          &st);
    ASSERT_EQ(st, 0) << out;
    struct File {
        std::string path;
        std::string data;
    };
    const std::vector<File> files = {
        {"/Top Level Directory/second level/third/a file with a long name.dat", pattern(v.big, 9)},
        {"/Top Level Directory/README", "readme\n"},
        {"/Top Level Directory/second level/Caf\xc3\xa9 \xe2\x82\xac.txt", pattern(1234, 4)},
        {"/x.y", std::string()},
        {"/MixedCase.Txt", pattern(512, 7)},
    };
    for (const char *dir : {"/Top Level Directory", "/Top Level Directory/second level",
                            "/Top Level Directory/second level/third"}) {
        out = run(std::string(MT) + "mmd -i " + img.path + " " + quote(std::string("::") + dir), &st);
        ASSERT_EQ(st, 0) << out;
    }
    for (const File &f : files) {
        RamDisk tmp;
        tmp.data.assign(f.data.begin(), f.data.end());
        src.save(tmp);
        out = run(std::string(MT) + "mcopy -i " + img.path + " " + src.path + " " + quote("::" + f.path), &st);
        ASSERT_EQ(st, 0) << out;
    }
    RamDisk disk;
    img.load(disk);
    FATFS fs = {};
    fs.drv = &disk;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, v.fs_type);
    for (const File &f : files) {
        EXPECT_EQ(read_file(&fs, f.path.c_str()), f.data) << f.path;
        FILINFO fi;
        ASSERT_EQ(f_stat(&fs, f.path.c_str(), &fi), FR_OK) << f.path;
        EXPECT_EQ(fi.fsize, f.data.size());
        EXPECT_EQ(f.path.substr(f.path.rfind('/') + 1), fi.fname);  // the name as given, case and all
    }
    // The fast-seek map over the large file gives the same bytes from the middle.
    FIL fp;
    ASSERT_EQ(f_open(&fs, &fp, files[0].path.c_str(), FA_READ), FR_OK);
    uint32_t probe[2] = {2, 0};
    fp.cltbl = probe;
    ASSERT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    std::vector<uint32_t> map(probe[0]);
    map[0] = probe[0];
    fp.cltbl = map.data();
    ASSERT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_OK);
    ASSERT_EQ(f_lseek(&fp, v.big / 2 + 3), FR_OK);
    std::string mid(4000, 0);
    unsigned br;
    ASSERT_EQ(f_read(&fp, mid.data(), (unsigned)mid.size(), &br), FR_OK);
    EXPECT_EQ(mid.substr(0, br), files[0].data.substr(v.big / 2 + 3, 4000));
    EXPECT_EQ(f_close(&fp), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Types, FatToolVolume,
                         ::testing::Values(ToolVolume{"fat12", 2, "-F 12", 1 << 20, FS_FAT12},
                                           ToolVolume{"fat16", 24, "-F 16 -s 2", 5 << 20, FS_FAT16},
                                           ToolVolume{"fat32", 64, "-F 32 -s 1", 6 << 20, FS_FAT32}),
                         [](const auto &info) { return std::string(info.param.what); });

// Names cross the interface as UTF-8: on disk the long name is UTF-16 (a
// character beyond the BMP as a surrogate pair) and the short name code page 437.
TEST(FatNames, UnicodeOnDisk) {
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 4096, FM_FAT | FM_SFD);
    static const struct {
        const char *name;
        const uint8_t units[8];  // a UTF-16LE sequence the long entries must hold
        size_t n_units;
        const char *shortname;   // UTF-8 of the code page 437 short name
    } cases[] = {
        {"/\xc3\xa9t\xc3\xa9.txt", {0xE9, 0x00, 't', 0x00, 0xE9, 0x00}, 6, "\xc3\x89T\xc3\x89.TXT"},
        {"/\xe2\x82\xac cost", {0xAC, 0x20, ' ', 0x00}, 4, "_COST~1"},
        {"/smile \xf0\x9f\x98\x80.py", {0x3D, 0xD8, 0x00, 0xDE, '.', 0x00}, 6, "SMILE_~1.PY"},
    };
    for (const auto &c : cases) {
        write_file(&fs, c.name, c.name);
        FILINFO fi;
        ASSERT_EQ(f_stat(&fs, c.name, &fi), FR_OK) << c.name;
        EXPECT_STREQ(fi.fname, c.name + 1);
        EXPECT_STREQ(fi.altname, c.shortname) << c.name;
        EXPECT_EQ(read_file(&fs, fi.altname), c.name);  // reachable by its short name too
        const uint8_t *root = disk.data.data() + fs.dirbase * 512ull;
        EXPECT_NE(std::search(root, root + fs.n_rootdir * 32, c.units, c.units + c.n_units), root + fs.n_rootdir * 32)
            << c.name;
    }
    ASSERT_EQ(f_umount(&fs), FR_OK);
    fsck_part(disk, 0, 4096);
    ASSERT_TRUE(tools_present({"mdir"}));
    {
        Image img;
        img.save(disk);
        int st;
        std::string out = run(std::string(MT) + "mdir -i " + img.path + " ::", &st);
        EXPECT_NE(out.find("\xc3\xa9t\xc3\xa9.txt"), std::string::npos) << out;
        EXPECT_NE(out.find("\xe2\x82\xac cost"), std::string::npos) << out;
        EXPECT_NE(out.find("SMILE_~1 PY"), std::string::npos) << out;
    }
}

}  // namespace
