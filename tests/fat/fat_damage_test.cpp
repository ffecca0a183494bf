// Damaged volumes: the module reports a result instead of looping or reading
// past its buffers.
#include <cstring>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// Sets FAT entry cl of the first FAT on the disk (FAT16 volume).
void put_fat16(RamDisk &d, const FATFS &fs, uint32_t cl, uint16_t v) {
    uint8_t *p = d.data.data() + fs.fatbase * 512ull + cl * 2;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// A file's cluster chain that loops back on itself: building the fast-seek
// map stops with an internal error (it used to follow the loop for ever).
TEST(FatDamage, LinkMapOverLoopingChain) {
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 40000, FM_FAT | FM_SFD);
    ASSERT_EQ(fs.fs_type, FS_FAT16);
    const uint32_t csz = fs.csize * 512u;
    write_file(&fs, "/loop.bin", pattern(3 * csz, 1));
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/loop.bin", FA_READ), FR_OK);
    const uint32_t first = f.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    put_fat16(disk, fs, first + 2, (uint16_t)first);  // last cluster points back at the first
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(f_open(&fs, &f, "/loop.bin", FA_READ), FR_OK);
    std::vector<uint32_t> map(64);
    map[0] = (uint32_t)map.size();
    f.cltbl = map.data();
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR);
    uint32_t probe[2] = {2, 0};
    f.cltbl = probe;
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR);
    f.cltbl = nullptr;
    // Reading stops at the recorded size whatever the chain does.
    std::string got(4 * csz, 0);
    unsigned br;
    EXPECT_EQ(f_read(&f, got.data(), (unsigned)got.size(), &br), FR_OK);
    EXPECT_EQ(br, 3 * csz);
    EXPECT_EQ(f_close(&f), FR_OK);
}

// f_getlabel leaves the label buffer alone when it fails, and a label entry
// full of bytes from another system still fits the buffer.
TEST(FatDamage, LabelBytes) {
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 4096, FM_FAT | FM_SFD);
    ASSERT_EQ(f_setlabel(&fs, "X"), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    uint8_t *e = disk.data.data() + fs.dirbase * 512ull;
    ASSERT_EQ(e[11], AM_VOL);
    memset(e, 0xDB, 11);  // a box-drawing character: three UTF-8 bytes each
    e[3] = 0x01;          // and a control byte
    ASSERT_EQ(f_mount(&fs), FR_OK);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    std::string want;
    for (int i = 0; i < 11; i++) {
        want += i == 3 ? "\x01" : "\xe2\x96\x88";
    }
    EXPECT_EQ(label, want);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    memset(label, 'q', sizeof label);
    EXPECT_EQ(f_getlabel(&fs, label, nullptr), FR_NOT_ENABLED);
    EXPECT_EQ(label[0], 'q');
}

}  // namespace
