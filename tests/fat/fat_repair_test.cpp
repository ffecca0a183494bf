// Mending a volume a cut left damaged (f_repair), and the dirty mark that
// tells a bring-up to do it (f_isdirty, f_setclean). Each kind of damage is
// made on a volume the module filled; fsck.fat must complain before the
// repair and find nothing after it, and the files the damage did not touch
// must read back whole.
#include <cstring>
#include <functional>

#include "lib/fat/ff_int.h"
#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

const FatType kGeometries[] = {
    {"fat12", 4096, FM_FAT | FM_SFD},
    {"fat16", 40000, FM_FAT | FM_SFD},
    {"fat32", 67000, FM_FAT32 | FM_SFD},  // about the fewest sectors FAT32 takes
};

// The short entry of path, in the window (marked for writing back).
uint8_t *entry_of(FATFS *fs, const char *path, FF_DIRPOS *dp = nullptr) {
    static ff::Name nm;
    FF_DIRPOS local;
    FF_DIRPOS *d = dp ? dp : &local;
    EXPECT_EQ(ff::follow_path(fs, d, &nm, path), FR_OK) << path;
    EXPECT_EQ(ff::move_window(fs, d->sect), FR_OK);
    fs->wflag = 1;
    return ff::dir_entry(d);
}

uint32_t first_cluster(FATFS *fs, const char *path) { return ff::ld_clust(fs, entry_of(fs, path)); }

uint32_t last_cluster(FATFS *fs, uint32_t cl) {
    for (uint32_t n = ff::get_fat(fs, cl); n >= 2 && n < fs->n_fatent; n = ff::get_fat(fs, cl)) {
        cl = n;
    }
    return cl;
}

const std::string kKeep = pattern(5000, 11);
const std::string kVictim = pattern(3000, 12);
const std::string kOther = pattern(1800, 13);

// What a case does to the volume, and which report counter must move.
struct Case {
    const char *what;
    std::function<void(FATFS *)> damage;
    uint32_t FF_REPAIR::*counter;
    const char *victim_after;  // what /victim.bin must read afterwards ("" = it is gone), or null: not checked
};

const Case kCases[] = {
    {"a lost chain: clusters allocated that no entry reaches",
     [](FATFS *fs) {
         uint32_t c = ff::create_chain(fs, 0);
         ff::create_chain(fs, ff::create_chain(fs, c));
     },
     &FF_REPAIR::lost_clusters, nullptr},
    {"a chain longer than its file (the size was not written back)",
     [](FATFS *fs) {
         uint32_t last = last_cluster(fs, first_cluster(fs, "/victim.bin"));
         ff::create_chain(fs, ff::create_chain(fs, last));
     },
     &FF_REPAIR::truncated, nullptr},
    {"a chain that loops back to its start",
     [](FATFS *fs) {
         uint32_t first = first_cluster(fs, "/victim.bin");
         ff::put_fat(fs, last_cluster(fs, first), first);
     },
     &FF_REPAIR::truncated, nullptr},
    {"a chain that runs into another file's chain",
     [](FATFS *fs) {
         uint32_t other = first_cluster(fs, "/dir/other.bin");
         ff::put_fat(fs, last_cluster(fs, first_cluster(fs, "/victim.bin")), other);
     },
     &FF_REPAIR::truncated, nullptr},
    {"a size larger than the chain",
     [](FATFS *fs) { ff::st32(entry_of(fs, "/victim.bin") + ff::DIR_FileSize, 1000000); },
     &FF_REPAIR::resized, nullptr},
    {"an empty file that still has a chain",
     [](FATFS *fs) { ff::st32(entry_of(fs, "/victim.bin") + ff::DIR_FileSize, 0); },
     &FF_REPAIR::resized, ""},
    {"an entry whose first cluster is free",
     [](FATFS *fs) {
         uint32_t first = first_cluster(fs, "/victim.bin");
         ff::remove_chain(fs, first, 0);
     },
     &FF_REPAIR::dropped, nullptr},
    {"the same file under two names (a rename cut in the middle)",
     [](FATFS *fs) {
         uint8_t copy[ff::SZDIRE];
         memcpy(copy, entry_of(fs, "/victim.bin"), sizeof copy);
         write_file(fs, "/TWIN.BIN", "");
         uint8_t *e = entry_of(fs, "/TWIN.BIN");
         memcpy(e + 11, copy + 11, ff::SZDIRE - 11);
     },
     &FF_REPAIR::dropped, nullptr},
    {"a directory's chain that loops",
     [](FATFS *fs) {
         for (int i = 0; i < 40; i++) {  // more than one cluster of entries
             write_file(fs, ("/dir/entry number " + std::to_string(i)).c_str(), "x");
         }
         uint32_t first = first_cluster(fs, "/dir");
         ff::put_fat(fs, last_cluster(fs, first), first);
     },
     &FF_REPAIR::truncated, nullptr},
    {"long-name entries whose short entry is gone",
     [](FATFS *fs) {
         write_file(fs, "/a name much too long for eight dot three.txt", "lfn");
         FF_DIRPOS d;
         uint8_t *e = entry_of(fs, "/a name much too long for eight dot three.txt", &d);
         uint32_t cl = ff::ld_clust(fs, e);
         e[ff::DIR_Name] = ff::DDEM;  // the short entry only, as a cut in the middle of a removal leaves it
         ff::remove_chain(fs, cl, 0);
     },
     &FF_REPAIR::orphan_lfn, nullptr},
    {"FAT copies that differ",
     [](FATFS *fs) {
         ff::sync_fs(fs);
         uint8_t sec[512];
         LBA_t s = fs->fatbase + fs->fsize + 1;  // the second copy
         ASSERT_EQ(disk_read(fs->drv, sec, s, 1), RES_OK);
         sec[100] ^= 0x5A;
         ASSERT_EQ(disk_write(fs->drv, sec, s, 1), RES_OK);
     },
     &FF_REPAIR::fat_sectors, nullptr},
};

class FatRepair : public ::testing::TestWithParam<FatType> {};

TEST_P(FatRepair, MendsWhatACutLeaves) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        RamDisk disk;
        FATFS fs;
        make_volume(disk, fs, GetParam().sectors, GetParam().opt);
        write_file(&fs, "/keep.bin", kKeep);
        write_file(&fs, "/victim.bin", kVictim);
        ASSERT_EQ(f_mkdir(&fs, "/dir"), FR_OK);
        write_file(&fs, "/dir/other.bin", kOther);
        c.damage(&fs);
        ASSERT_EQ(ff::sync_fs(&fs), FR_OK);
        int st = 0;
        std::string before = fsck_image(disk, &st);
        EXPECT_NE(st, 0) << "the damage is not one fsck.fat sees:\n" << before;

        std::vector<uint8_t> work((fs.n_fatent + 7) / 8 * 2);
        FF_REPAIR rep;
        EXPECT_EQ(f_repair(&fs, work.data(), work.size() - 1, &rep), FR_NOT_ENOUGH_CORE);
        ASSERT_EQ(f_repair(&fs, work.data(), work.size(), &rep), FR_OK);
        EXPECT_GT(rep.*c.counter, 0u);
        std::string after = fsck_image(disk, &st);
        EXPECT_EQ(st, 0) << "before:\n" << before << "after:\n" << after;
        EXPECT_EQ(read_file(&fs, "/keep.bin"), kKeep);
        EXPECT_EQ(read_file(&fs, "/dir/other.bin"), kOther);
        if (c.victim_after != nullptr) {
            EXPECT_EQ(read_file(&fs, "/victim.bin"), c.victim_after);
        }
        ASSERT_EQ(f_repair(&fs, work.data(), work.size(), &rep), FR_OK);  // nothing left to mend
        EXPECT_EQ(rep.lost_clusters + rep.truncated + rep.resized + rep.dropped + rep.orphan_lfn + rep.fat_sectors, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatRepair, ::testing::ValuesIn(kGeometries), fat_type_name);

// An open file holds the volume: no repair under it.
TEST(FatRepairOpen, RefusedWhileAFileIsOpen) {
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 4096, FM_FAT | FM_SFD);
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/open.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> work((fs.n_fatent + 7) / 8 * 2);
    FF_REPAIR rep;
    EXPECT_EQ(f_repair(&fs, work.data(), work.size(), &rep), FR_LOCKED);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_repair(&fs, work.data(), work.size(), &rep), FR_OK);
}

bool mark_on_disk(const RamDisk &disk, const FATFS &fs) {
    return disk.data[fs.volbase * 512ull + (fs.fs_type == FS_FAT32 ? 65 : 37)] & 1;
}

class FatMark : public ::testing::TestWithParam<FatType> {};

// The mark is set by the first change that reaches the device after
// f_setclean and stays until the next f_setclean, which is refused while a
// file is open for writing or a removed file is still open; a call that
// fails before changing anything leaves it clear.
TEST_P(FatMark, SetByAChangeClearedBySettling) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, GetParam().sectors, GetParam().opt);
    write_file(&fs, "/untracked.txt", "x");
    EXPECT_FALSE(mark_on_disk(disk, fs)) << "a volume that does not keep the mark";
    ASSERT_EQ(f_setclean(&fs), FR_OK);

    EXPECT_EQ(f_unlink(&fs, "/missing"), FR_NO_FILE);
    EXPECT_EQ(f_mkdir(&fs, "/untracked.txt"), FR_EXIST);
    EXPECT_FALSE(mark_on_disk(disk, fs)) << "nothing was changed";

    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/w.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    unsigned bw = 0;
    ASSERT_EQ(f_write(&f, kKeep.data(), (unsigned)kKeep.size(), &bw), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    EXPECT_TRUE(mark_on_disk(disk, fs));
    bool dirty = false;
    ASSERT_EQ(f_isdirty(&fs, &dirty), FR_OK);
    EXPECT_TRUE(dirty);
    int st = 0;
    std::string out = fsck_image(disk, &st);
    EXPECT_NE(out.find("Dirty bit"), std::string::npos) << out;
    EXPECT_EQ(f_setclean(&fs), FR_LOCKED) << "a file is open for writing";
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_TRUE(mark_on_disk(disk, fs)) << "until the caller settles";
    ASSERT_EQ(f_setclean(&fs), FR_OK);
    EXPECT_FALSE(mark_on_disk(disk, fs));
    out = fsck_image(disk, &st);
    EXPECT_EQ(st, 0) << out;

    ASSERT_EQ(f_open(&fs, &f, "/w.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_setclean(&fs), FR_OK) << "a reader changes nothing";
    ASSERT_EQ(f_unlink(&fs, "/w.txt"), FR_OK);
    EXPECT_TRUE(mark_on_disk(disk, fs));
    EXPECT_EQ(f_setclean(&fs), FR_LOCKED) << "a removed file is still open: its clusters are not free yet";
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_setclean(&fs), FR_OK);
    EXPECT_FALSE(mark_on_disk(disk, fs));
    out = fsck_image(disk, &st);
    EXPECT_EQ(st, 0) << out;
}

// A volume a host left marked (FAT16/32 also through the clean-shutdown bit
// of FAT entry 1) reads as dirty; f_setclean clears both marks.
TEST_P(FatMark, HostMarksAreSeenAndCleared) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, GetParam().sectors, GetParam().opt);
    bool dirty = true;
    ASSERT_EQ(f_isdirty(&fs, &dirty), FR_OK);
    EXPECT_FALSE(dirty);
    disk.data[fs.volbase * 512ull + (fs.fs_type == FS_FAT32 ? 65 : 37)] |= 1;
    if (fs.fs_type != FS_FAT12) {
        for (unsigned n = 0; n < fs.n_fats; n++) {
            uint8_t *fat1 = disk.data.data() + (fs.fatbase + n * fs.fsize) * 512ull;
            fat1[fs.fs_type == FS_FAT32 ? 7 : 3] &= (uint8_t)~(fs.fs_type == FS_FAT32 ? 0x08 : 0x80);
        }
    }
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(f_isdirty(&fs, &dirty), FR_OK);
    EXPECT_TRUE(dirty);
    ASSERT_EQ(f_setclean(&fs), FR_OK);
    ASSERT_EQ(f_isdirty(&fs, &dirty), FR_OK);
    EXPECT_FALSE(dirty);
    int st = 0;
    std::string out = fsck_image(disk, &st);
    EXPECT_EQ(st, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Types, FatMark, ::testing::ValuesIn(kGeometries), fat_type_name);

}  // namespace
