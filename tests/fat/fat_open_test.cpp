// Open files and directories meeting removals, renames and truncations of
// their entry: handles follow the entry or outlive it, never write into a
// slot another file took, and the volume stays one fsck.fat calls clean.
#include "tests/fat/fat_support.h"

#include <functional>
#include <memory>

using namespace fattest;

namespace {

// A full volume makes f_write answer FR_OK with a smaller count, so a short write is turned into
// FR_DENIED here. Callers can then check one result and know that every byte was taken.
FRESULT write_some(FIL *f, const std::string &s) {
    unsigned bw = 0;
    FRESULT res = f_write(f, s.data(), (unsigned)s.size(), &bw);
    return res == FR_OK && bw != s.size() ? FR_DENIED : res;
}

// Reads from the handle's current position, not from the start, until a read returns fewer than
// 300 bytes. For the 9000 bytes of kBig that is 30 full reads and a 31st that returns 0. Unlike
// read_file it opens nothing by path, so it works on a handle whose entry is already gone.
std::string read_rest(FIL *f) {
    std::string out;
    char buf[300];
    unsigned br = 0;
    do {
        EXPECT_EQ(f_read(f, buf, sizeof buf, &br), FR_OK);
        out.append(buf, br);
    } while (br == sizeof buf);
    return out;
}

bool exists(FATFS *fs, const char *path) {
    FILINFO fno;
    return f_stat(fs, path, &fno) == FR_OK;
}

// Unmounts first, so that fsck_image sees the volume with pending data written back, and mounts
// again at the end so the caller can go on using fs. A failing ASSERT leaves only this helper, not
// the test that called it.
void expect_clean(RamDisk &disk, FATFS &fs, const char *what) {
    ASSERT_EQ(f_umount(&fs), FR_OK);
    int st = 0;
    std::string out = fsck_image(disk, &st);
    EXPECT_EQ(st, 0) << what << "\n" << out;
    ASSERT_EQ(f_mount(&fs), FR_OK);
}

// One case: what it does to a fresh volume, checking as it goes.
struct Case {
    const char *what;
    // Must return void, because the ASSERT macros inside the cases return without a value. A
    // failed one ends only the case, so the caller has to look for fatal failures itself.
    std::function<void(FATFS *)> run;
};

// At 512 bytes a sector this spans 18 sectors (9000 / 512 is about 17.6), so the cases using it go
// well past a single sector buffer.
const std::string kBig = pattern(9000, 7);

const Case kCases[] = {
    {"remove a file open for writing; a new file takes its slot",
     [](FATFS *fs) {
         FIL f, g;
         ASSERT_EQ(f_open(fs, &f, "/a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&f, "abc"), FR_OK);
         ASSERT_EQ(f_unlink(fs, "/a.txt"), FR_OK);
         ASSERT_EQ(f_open(fs, &g, "/g.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&g, "important data"), FR_OK);
         ASSERT_EQ(f_close(&g), FR_OK);
         ASSERT_EQ(write_some(&f, kBig), FR_OK);  // the orphan keeps growing its own chain
         // This close is the risky step: a handle still tied to the old slot would store its size
         // and start cluster over g.txt's entry. The two checks below would then see wrong content
         // or a.txt back again.
         ASSERT_EQ(f_close(&f), FR_OK);
         EXPECT_EQ(read_file(fs, "/g.txt"), "important data");
         EXPECT_FALSE(exists(fs, "/a.txt"));
     }},
    {"rename a file open for writing",
     [](FATFS *fs) {
         FIL f;
         ASSERT_EQ(f_open(fs, &f, "/b.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&f, kBig), FR_OK);
         ASSERT_EQ(f_mkdir(fs, "/sub"), FR_OK);
         // Moves the entry to another directory while f still has writes to come. The close must
         // update the entry in /sub, or c.txt would not read back with all 9003 bytes.
         ASSERT_EQ(f_rename(fs, "/b.txt", "/sub/c.txt"), FR_OK);
         ASSERT_EQ(write_some(&f, "end"), FR_OK);
         ASSERT_EQ(f_close(&f), FR_OK);
         EXPECT_EQ(read_file(fs, "/sub/c.txt"), kBig + "end");
         EXPECT_FALSE(exists(fs, "/b.txt"));
     }},
    {"a renamed file is still open: its slot is free for others, its name is not",
     [](FATFS *fs) {
         FIL f, g;
         ASSERT_EQ(f_open(fs, &f, "/r.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(f_rename(fs, "/r.txt", "/s.txt"), FR_OK);
         ASSERT_EQ(f_open(fs, &g, "/t.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);  // may take r.txt's slot
         ASSERT_EQ(f_close(&g), FR_OK);
         // If the slot f left behind were still counted as f's, this removal could hit the open
         // file instead of t.txt alone.
         ASSERT_EQ(f_unlink(fs, "/t.txt"), FR_OK);
         FIL r;
         ASSERT_EQ(f_open(fs, &r, "/s.txt", FA_READ), FR_OK);  // still f's: f is synced for it
         ASSERT_EQ(f_close(&r), FR_OK);
         ASSERT_EQ(write_some(&f, "kept"), FR_OK);
         ASSERT_EQ(f_close(&f), FR_OK);
         EXPECT_EQ(read_file(fs, "/s.txt"), "kept");
     }},
    {"remove a file open for reading, then fill the space it had",
     [](FATFS *fs) {
         write_file(fs, "/big.bin", kBig);
         FIL r, w;
         ASSERT_EQ(f_open(fs, &r, "/big.bin", FA_READ), FR_OK);
         ASSERT_EQ(f_unlink(fs, "/big.bin"), FR_OK);
         ASSERT_EQ(f_open(fs, &w, "/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         // Seed 8 instead of kBig's 7, so a cluster taken from the removed file would show up as
         // wrong bytes when r is read.
         ASSERT_EQ(write_some(&w, pattern(9000, 8)), FR_OK);
         ASSERT_EQ(f_close(&w), FR_OK);
         EXPECT_EQ(read_rest(&r), kBig);  // its clusters were not handed out
         ASSERT_EQ(f_close(&r), FR_OK);
         EXPECT_EQ(read_file(fs, "/fill.bin"), pattern(9000, 8));
     }},
    {"truncate and rewrite a file open for reading",
     [](FATFS *fs) {
         write_file(fs, "/t.bin", kBig);
         FIL r, w;
         ASSERT_EQ(f_open(fs, &r, "/t.bin", FA_READ), FR_OK);
         ASSERT_EQ(f_open(fs, &w, "/t.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&w, "short"), FR_OK);
         ASSERT_EQ(f_close(&w), FR_OK);
         // r was opened before the truncation, so it must still deliver the old 9000 bytes
         // although the entry now describes a file of 5.
         EXPECT_EQ(read_rest(&r), kBig);
         ASSERT_EQ(f_close(&r), FR_OK);
         EXPECT_EQ(read_file(fs, "/t.bin"), "short");
     }},
    {"truncate a file open for writing and reading: the writer is closed, the reader keeps the old bytes",
     [](FATFS *fs) {
         FIL a, b, r;
         ASSERT_EQ(f_open(fs, &a, "/w.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&a, kBig), FR_OK);
         ASSERT_EQ(f_open(fs, &r, "/w.txt", FA_READ), FR_OK);
         ASSERT_EQ(f_open(fs, &b, "/w.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&b, "second"), FR_OK);
         // Opening b made this handle invalid, so the write is refused instead of mixing into b's
         // data. That is also why a is never closed in this case.
         EXPECT_EQ(write_some(&a, "more"), FR_INVALID_OBJECT);
         EXPECT_EQ(read_rest(&r), kBig);
         ASSERT_EQ(f_close(&b), FR_OK);
         ASSERT_EQ(f_close(&r), FR_OK);  // frees the old chain
         EXPECT_EQ(read_file(fs, "/w.txt"), "second");
     }},
    {"rename onto a file that is open for writing",
     [](FATFS *fs) {
         write_file(fs, "/new.txt", "new");
         FIL w;
         ASSERT_EQ(f_open(fs, &w, "/old.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&w, kBig), FR_OK);
         ASSERT_EQ(f_rename(fs, "/new.txt", "/old.txt"), FR_EXIST);
         ASSERT_EQ(f_unlink(fs, "/old.txt"), FR_OK);  // what VfsFat.rename does next
         ASSERT_EQ(f_rename(fs, "/new.txt", "/old.txt"), FR_OK);
         // w still refers to the removed file, not to the one now carrying its name, so this byte
         // must not reach /old.txt.
         ASSERT_EQ(write_some(&w, "x"), FR_OK);
         ASSERT_EQ(f_close(&w), FR_OK);
         EXPECT_EQ(read_file(fs, "/old.txt"), "new");
     }},
    {"a reader opened while a writer is open sees the bytes written; a second writer closes the first",
     [](FATFS *fs) {
         FIL w, r, w2;
         ASSERT_EQ(f_open(fs, &w, "/s.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         ASSERT_EQ(write_some(&w, kBig), FR_OK);
         ASSERT_EQ(f_open(fs, &r, "/s.txt", FA_READ), FR_OK);
         EXPECT_EQ(read_rest(&r), kBig);
         ASSERT_EQ(f_close(&r), FR_OK);
         ASSERT_EQ(write_some(&w, "1"), FR_OK);
         // FA_OPEN_ALWAYS keeps the content, unlike FA_CREATE_ALWAYS. The "1" written through w
         // has to be saved by this open, because w's own close fails below; the final "12" proves
         // it was.
         ASSERT_EQ(f_open(fs, &w2, "/s.txt", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
         EXPECT_EQ(write_some(&w, "lost"), FR_INVALID_OBJECT);
         EXPECT_EQ(f_close(&w), FR_INVALID_OBJECT);
         // A fresh handle starts at offset 0, so without the seek to 9001 the "2" would overwrite
         // the first byte.
         ASSERT_EQ(f_lseek(&w2, f_size(&w2)), FR_OK);
         ASSERT_EQ(write_some(&w2, "2"), FR_OK);
         ASSERT_EQ(f_close(&w2), FR_OK);
         EXPECT_EQ(read_file(fs, "/s.txt"), kBig + "12");
     }},
    {"remove a directory while it is listed, and one holding an open file",
     [](FATFS *fs) {
         ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
         DIR d;
         ASSERT_EQ(f_opendir(fs, &d, "/d"), FR_OK);
         ASSERT_EQ(f_unlink(fs, "/d"), FR_OK);
         write_file(fs, "/after.bin", kBig);  // must not get the listed directory's cluster
         FILINFO fno;
         ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
         EXPECT_EQ(fno.fname[0], 0);  // still the empty directory it was
         ASSERT_EQ(f_closedir(&d), FR_OK);
         EXPECT_EQ(read_file(fs, "/after.bin"), kBig);
         ASSERT_EQ(f_mkdir(fs, "/e"), FR_OK);
         FIL f;
         ASSERT_EQ(f_open(fs, &f, "/e/in.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
         EXPECT_EQ(f_unlink(fs, "/e"), FR_DENIED);  // not empty
         ASSERT_EQ(f_rename(fs, "/e", "/f"), FR_OK);  // the file's entry stays where it is
         ASSERT_EQ(write_some(&f, "inside"), FR_OK);
         ASSERT_EQ(f_close(&f), FR_OK);
         EXPECT_EQ(read_file(fs, "/f/in.txt"), "inside");
     }},
};

class FatOpenEntries : public ::testing::TestWithParam<FatType> {};

// Each case gets its own disk and volume, so nothing one case leaves behind can affect the next.
TEST_P(FatOpenEntries, HandlesFollowTheirEntries) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        RamDisk disk;
        FATFS fs;
        make_volume(disk, fs, GetParam().sectors, GetParam().opt);
        c.run(&fs);
        // Stops before fsck.fat is run on a volume whose case was cut short, and skips the
        // remaining cases for this FAT type.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        expect_clean(disk, fs, c.what);  // no lost or doubly claimed clusters
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatOpenEntries, ::testing::ValuesIn(kFatTypes), fat_type_name);

// The table is bounded: one more open than it holds is refused before
// anything is made, and closing makes room again.
TEST(FatOpenTable, FullTableRefusesOpens) {
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 4096, FM_FAT | FM_SFD);
    std::unique_ptr<FIL[]> files(new FIL[FF_FS_LOCK]);
    for (unsigned i = 0; i < FF_FS_LOCK; i++) {
        ASSERT_EQ(f_open(&fs, &files[i], ("/f" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    }
    FIL extra;
    DIR d;
    EXPECT_EQ(f_open(&fs, &extra, "/one more", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
    // The refused open must not leave a directory entry. f_stat can check this with the table
    // full, since it takes no place in it.
    EXPECT_FALSE(exists(&fs, "/one more"));
    ASSERT_EQ(f_mkdir(&fs, "/d"), FR_OK);
    // Directories share the table with files, so this is refused too, although creating /d just
    // above needed no place.
    EXPECT_EQ(f_opendir(&fs, &d, "/d"), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_opendir(&fs, &d, "/"), FR_OK);  // the root is not counted
    EXPECT_EQ(f_closedir(&d), FR_OK);
    // Frees exactly one place, which extra then takes. File 3 is skipped in the closing loop
    // because its handle is already closed; FF_FS_LOCK has to be above 3 for this index to exist.
    ASSERT_EQ(f_close(&files[3]), FR_OK);
    EXPECT_EQ(f_open(&fs, &extra, "/one more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_close(&extra), FR_OK);
    for (unsigned i = 0; i < FF_FS_LOCK; i++) {
        if (i != 3) {
            EXPECT_EQ(f_close(&files[i]), FR_OK);
        }
    }
}

// Formatting or mounting again (what erasing the drive does) invalidates
// every handle of the old volume: their closes write nothing and their
// places in the table are free.
TEST(FatOpenTable, NewVolumeForgetsOldHandles) {
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, 40000, FM_FAT | FM_SFD);
    std::unique_ptr<FIL[]> files(new FIL[FF_FS_LOCK]);
    for (unsigned i = 0; i < FF_FS_LOCK; i++) {
        ASSERT_EQ(f_open(&fs, &files[i], ("/f" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(write_some(&files[i], kBig), FR_OK);
    }
    uint8_t work[512];
    // Formats with all the files still open and no unmount before it, so every handle still has an
    // entry of the old volume to update when it is closed.
    ASSERT_EQ(f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    write_file(&fs, "/fresh.txt", "fresh");  // needs a table entry
    // Copied after the last intended write, so any byte that differs later can only come from the
    // stale closes.
    std::vector<uint8_t> before = disk.data;
    for (unsigned i = 0; i < FF_FS_LOCK; i++) {
        EXPECT_EQ(f_close(&files[i]), FR_INVALID_OBJECT);
    }
    EXPECT_TRUE(disk.data == before) << "a stale handle wrote to the new volume";
    EXPECT_EQ(read_file(&fs, "/fresh.txt"), "fresh");
    expect_clean(disk, fs, "after the stale closes");
}

}  // namespace
