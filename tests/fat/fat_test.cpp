// The FAT module against a RAM disk, cross-checked with dosfstools and mtools
// on an image file.
#include "tests/fat/fat_support.h"

#include <cstdlib>

using namespace fattest;

namespace {

// what names the test instance, sectors and opt are the input to formatting, and fs_type is the
// result expected after mounting.
struct Geometry {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint8_t fs_type;
};

class FatImage : public ::testing::TestWithParam<Geometry> {};

// Volumes made and filled by the module pass fsck.fat and read back with mtools.
TEST_P(FatImage, ModuleWritesToolsRead) {
    ASSERT_TRUE(tools_present({"fsck.fat", "mtype", "mdir"}));
    const Geometry &g = GetParam();
    RamDisk disk;
    // Filled with junk rather than zeros, so a structure that formatting leaves unwritten does not
    // pass as an empty one.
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
    // The second mkdir must be refused, and the files written below show that the first directory
    // still works.
    ASSERT_EQ(f_mkdir(&fs, "/lib"), FR_EXIST);
    write_file(&fs, "/lib/module_with_long_name.py", "x = 1\n");
    write_file(&fs, "/lib/Caf\xc3\xa9 \xe2\x82\xac.txt", "euro\n");  // non-ASCII: CP437 short name and a lossy one
    for (int i = 0; i < 40; i++) {  // enough entries to grow a subdirectory past one cluster
        write_file(&fs, ("/lib/many files number " + std::to_string(i)).c_str(), std::to_string(i));
    }
    ASSERT_EQ(f_unlink(&fs, "/lib/many files number 7"), FR_OK);
    // Moves the entry to another directory as well as renaming it; the checks below look for it in
    // both places.
    ASSERT_EQ(f_rename(&fs, "/SMALL.TXT", "/lib/renamed small.txt"), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);

    Image img;
    img.save(disk);
    int st;
    if (g.opt & FM_SFD) {  // fsck.fat takes whole volumes only
        std::string out = run("fsck.fat -n " + img.path, &st);
        EXPECT_EQ(st, 0) << out;
        // Searches the text as well as the status, so a reported difference fails the test even if
        // fsck.fat exits with 0.
        EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    }
    std::string ip = img.path;
    std::string mt = MT;
    if (g.opt & FM_SFD) {
        // With FM_SFD there is no partition table, so sector 0 is the volume's own boot sector and
        // starts with its jump instruction.
        EXPECT_EQ(disk.data[0], 0xEB);
    } else {  // one partition at sector 63: check and read the volume inside it
        // The partition table starts at byte 446 and the type is byte 4 of its first entry. 40000
        // sectors are 20480000 bytes, hence the small FAT16 type.
        EXPECT_EQ(disk.data[446 + 4], 0x04);  // FAT16 below 32 MiB
        // 63 sectors of 512 bytes are 32256, the offset at which mtools finds the volume.
        ip += "@@32256";
    }
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/A long file name.text'", &st), big);
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/lib/renamed small.txt'", &st), small);
    // The last file created, so its entry lies in the part of the directory added by growth.
    EXPECT_EQ(run(mt + "mtype -i " + ip + " '::/lib/many files number 39'", &st), "39");
    std::string dir = run(mt + "mdir -i " + ip + " ::/lib", &st);
    EXPECT_EQ(st, 0) << dir;
    EXPECT_NE(dir.find("module_with_long_name.py"), std::string::npos) << dir;
    EXPECT_NE(dir.find("Caf\xc3\xa9 \xe2\x82\xac.txt"), std::string::npos) << dir;
    EXPECT_EQ(dir.find("many files number 7\n"), std::string::npos) << dir;
    // mdir has to fail here, as the rename must have removed the old entry and not just added a
    // new one.
    run(mt + "mdir -i " + ip + " ::/SMALL.TXT", &st);
    EXPECT_NE(st, 0) << "the renamed file is still in the root";
}

// The last case has the size of fat16 but no FM_SFD, so it differs by the partition table in front
// of the volume.
INSTANTIATE_TEST_SUITE_P(Types, FatImage,
                         ::testing::Values(Geometry{"fat12", 4096, FM_FAT | FM_SFD, FS_FAT12},
                                           Geometry{"fat16", 40000, FM_FAT | FM_SFD, FS_FAT16},
                                           Geometry{"fat32", 140000, FM_FAT32 | FM_SFD, FS_FAT32},
                                           Geometry{"fat16_mbr", 40000, FM_ANY, FS_FAT16}),
                         [](const auto &info) { return std::string(info.param.what); });

// Files put on a volume by mtools read back through the module, names and all.
TEST(FatTools, ToolsWriteModuleReads) {
    ASSERT_TRUE(tools_present({"mkfs.fat", "mmd", "mcopy"}));
    Image img;
    int st;
    // One sector per cluster splits 8 MiB into roughly 16000 clusters, within the FAT16 range, and
    // makes the 20000-byte file a chain of 40.
    ASSERT_EQ(system(("truncate -s 8M " + img.path + " && mkfs.fat -F 16 -s 1 " + img.path + " >/dev/null").c_str()), 0);
    // Used only for its temporary path and its cleanup: it holds the plain file that mcopy copies
    // in, not a disk image.
    Image src;
    const std::string text = pattern(20000, 3);
    FILE *f = fopen(src.path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    std::string mt = MT;
    // The MT prefix is an environment assignment that covers a single command, so it is repeated
    // for all three. The && chain stops at the first failure, so st reflects the whole sequence.
    std::string out = run(mt + "mmd -i " + img.path + " ::/Some\\ Dir && " + mt + "mcopy -i " + img.path + " " +
                              src.path + " '::/Some Dir/copied by the tool.bin' && " + mt + "mcopy -i " + img.path +
                              " " + src.path + " ::/short.txt",
                          &st);
    ASSERT_EQ(st, 0) << out;
    RamDisk disk;
    img.load(disk);
    FATFS fs = {};
    fs.drv = &disk;
    // Mounted without f_mkfs, so the module has to work from the layout mkfs.fat chose.
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(read_file(&fs, "/some dir/COPIED BY THE TOOL.BIN"), text);  // lookups ignore case
    // A path without a leading slash starts at the current directory, which is still the root
    // here.
    EXPECT_EQ(read_file(&fs, "short.txt"), text);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&fs, &d, "/Some Dir"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "copied by the tool.bin");
    EXPECT_EQ(fi.fsize, text.size());
    // The end of a directory is reported as FR_OK with an empty name. Reaching it on the second
    // call also shows that the dot entries are not listed.
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    // From here the lookups are relative to the subdirectory, and the second one has to climb back
    // through "..".
    ASSERT_EQ(f_chdir(&fs, "Some Dir"), FR_OK);
    EXPECT_EQ(read_file(&fs, "copied by the tool.bin"), text);
    EXPECT_EQ(read_file(&fs, "../short.txt"), text);
}

}  // namespace
