// Free-space accounting: a volume filled to the last cluster, f_getfree (and
// FAT32's FSInfo count) against the FAT itself after a random sequence, and
// truncation giving clusters back without exposing old bytes.
#include <cstring>
#include <random>
#include <sstream>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

struct Kind {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint32_t au;  // cluster size in bytes
    uint8_t fs_type;
};

const Kind kinds[] = {
    {"fat12", 1200, FM_FAT | FM_SFD, 1024, FS_FAT12},
    {"fat16", 9000, FM_FAT | FM_SFD, 512, FS_FAT16},
    {"fat32", 70000, FM_FAT32 | FM_SFD, 512, FS_FAT32},
};

class FatSpace : public ::testing::TestWithParam<Kind> {
protected:
    RamDisk disk;
    FATFS fs = {};
    uint32_t csz = 0;
    void SetUp() override {
        const Kind &k = GetParam();
        disk.data.assign(k.sectors * 512ull, 0xA5);
        fs.drv = &disk;
        uint8_t work[512];
        ASSERT_EQ(f_mkfs(&fs, k.opt, k.au, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        ASSERT_EQ(fs.fs_type, k.fs_type);
        csz = fs.csize * 512u;
    }
    uint32_t free_clusters() {
        uint32_t n = 0;
        EXPECT_EQ(f_getfree(&fs, &n), FR_OK);
        return n;
    }
    uint32_t clusters(uint64_t bytes) const { return (uint32_t)((bytes + csz - 1) / csz); }
    // Zero entries in the first FAT on the disk, counted here from the raw
    // bytes (fs keeps its geometry after unmounting, but not its type).
    uint32_t zero_fat_entries() const {
        const uint8_t type = GetParam().fs_type;
        const uint8_t *fat = disk.data.data() + fs.fatbase * 512ull;
        uint32_t n = 0;
        for (uint32_t c = 2; c < fs.n_fatent; c++) {
            uint32_t v;
            if (type == FS_FAT12) {
                unsigned w = fat[c * 3 / 2] | fat[c * 3 / 2 + 1] << 8;
                v = c & 1 ? w >> 4 : w & 0xFFF;
            } else if (type == FS_FAT16) {
                v = fat[c * 2] | fat[c * 2 + 1] << 8;
            } else {
                v = (fat[c * 4] | fat[c * 4 + 1] << 8 | fat[c * 4 + 2] << 16 | (uint32_t)fat[c * 4 + 3] << 24) & 0x0FFFFFFF;
            }
            n += v == 0;
        }
        return n;
    }
    uint32_t fsinfo_free() const {
        const uint8_t *p = disk.data.data() + (fs.volbase + 1) * 512ull + 488;
        return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
    // Unmounts and runs fsck.fat -n; returns the free clusters it counts (total minus used).
    uint32_t fsck_free() {
        EXPECT_EQ(f_umount(&fs), FR_OK);
        EXPECT_TRUE(tools_present({"fsck.fat"}));
        Image img;
        img.save(disk);
        int st;
        std::string out = run("fsck.fat -n " + img.path, &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out.find("differ"), std::string::npos) << out;
        EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
        size_t at = out.find(" clusters");
        size_t slash = out.rfind('/', at);
        size_t start = out.rfind(' ', slash);
        if (at == std::string::npos || slash == std::string::npos || start == std::string::npos) {
            ADD_FAILURE() << "no cluster summary: " << out;
            return 0;
        }
        uint32_t used = (uint32_t)std::stoul(out.substr(start + 1, slash - start - 1));
        uint32_t total = (uint32_t)std::stoul(out.substr(slash + 1, at - slash - 1));
        EXPECT_EQ(total, fs.n_fatent - 2) << out;
        return total - used;
    }
    void remount() {
        fs = {};
        fs.drv = &disk;
        ASSERT_EQ(f_mount(&fs), FR_OK);
    }
};

// Writes /fill.bin in odd-sized pieces until f_write reports fewer bytes; returns the bytes written.
std::string fill(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string written;
    for (unsigned piece = 0;; piece++) {
        const std::string data = pattern(10007 + piece % 3 * 511, piece);
        unsigned bw = 0;
        EXPECT_EQ(f_write(&f, data.data(), (unsigned)data.size(), &bw), FR_OK);
        written += data.substr(0, bw);
        if (bw < data.size()) {
            break;
        }
    }
    unsigned bw = 1;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_OK);  // still full
    EXPECT_EQ(bw, 0u);
    EXPECT_EQ(f_size(&f), written.size());
    EXPECT_EQ(f_lseek(&f, written.size() + 10000), FR_DENIED);  // growing by seeking cannot either
    EXPECT_EQ(f_close(&f), FR_OK);
    return written;
}

// The full volume: the file holds exactly what was reported written, no
// cluster is left, fsck agrees, and deleting the file gives back exactly its clusters.
TEST_P(FatSpace, FillToTheLastCluster) {
    write_file(&fs, "/keep.txt", pattern(3000, 1));
    ASSERT_EQ(f_mkdir(&fs, "/sub"), FR_OK);
    const uint32_t before = free_clusters();
    const std::string written = fill(&fs, "/fill.bin");
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(clusters(written.size()), before);
    EXPECT_EQ(written.size() % csz, 0u);  // the last cluster is used to its end
    EXPECT_EQ(fsck_free(), 0u);
    remount();
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(read_file(&fs, "/fill.bin"), written);
    EXPECT_EQ(read_file(&fs, "/keep.txt"), pattern(3000, 1));
    FILINFO fi;
    ASSERT_EQ(f_stat(&fs, "/fill.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, written.size());
    EXPECT_EQ(f_mkdir(&fs, "/no room"), FR_DENIED);
    EXPECT_EQ(f_stat(&fs, "/no room", &fi), FR_NO_FILE);
    ASSERT_EQ(f_unlink(&fs, "/fill.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    EXPECT_EQ(fsck_free(), before);
    EXPECT_EQ(zero_fat_entries(), before);
}

// Entries on a full volume: a subdirectory takes empty files until its
// cluster is full and growing it fails; the entries made stay, nothing else
// changes. On FAT12/16 the fixed root fills the same way.
TEST_P(FatSpace, DirectoryGrowthOnFullVolume) {
    ASSERT_EQ(f_mkdir(&fs, "/sub"), FR_OK);
    fill(&fs, "/fill.bin");
    ASSERT_EQ(free_clusters(), 0u);
    // Entries the root holds now, counted from its first sector on the disk.
    const uint8_t *root = disk.data.data() +
                          (fs.fs_type == FS_FAT32 ? fs.database + (fs.dirbase - 2) * fs.csize : fs.dirbase) * 512ull;
    unsigned root_used = 0;
    for (unsigned i = 0; i < 512 / 32; i++) {
        root_used += root[i * 32] != 0 && root[i * 32] != 0xE5;
    }
    EXPECT_GE(root_used, 2u);  // fill.bin and sub
    for (const char *dir : {"/sub", "/"}) {
        unsigned made = 0;
        FRESULT res;
        for (;; made++) {
            char name[64];
            snprintf(name, sizeof name, "%s/empty entry number %u", dir[1] ? dir : "", made);
            FIL f;
            res = f_open(&fs, &f, name, FA_WRITE | FA_CREATE_NEW);
            if (res != FR_OK) {
                break;
            }
            ASSERT_EQ(f_close(&f), FR_OK);
            ASSERT_LT(made, 70000u);
        }
        EXPECT_EQ(res, FR_DENIED) << dir;
        // Each name takes three entries (two long, one short) of what the
        // directory had free: /sub's one cluster after its dot entries, the
        // root's fixed table (FAT12/16) or its one cluster (FAT32) after what
        // was there before.
        const unsigned capacity = dir[1] || fs.fs_type == FS_FAT32 ? csz / 32 : fs.n_rootdir;
        EXPECT_EQ(made, (capacity - (dir[1] ? 2 : root_used)) / 3) << dir;
        DIR d;
        FILINFO fi;
        unsigned listed = 0;
        ASSERT_EQ(f_opendir(&fs, &d, dir), FR_OK);
        while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
            listed += strncmp(fi.fname, "empty entry number ", 19) == 0;
        }
        EXPECT_EQ(listed, made) << dir;
    }
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(fsck_free(), 0u);
}

// After a random sequence of writes, appends, truncations and deletions the
// module's free count, fsck's, the FAT's own zero entries and (FAT32) the
// FSInfo count all agree, before and after a remount.
TEST_P(FatSpace, FreeCountAfterRandomSequence) {
    std::mt19937 rng(GetParam().fs_type * 77);
    const uint32_t total = fs.n_fatent - 2;
    std::vector<std::string> names;
    uint32_t now = total;
    for (int step = 0; step < 300; step++) {
        unsigned op = rng() % 4;
        if (now < total / 2 && !names.empty()) {
            op = 2;  // keep the volume from filling: delete
        }
        if (op <= 1 || names.empty()) {
            std::string name = "/file " + std::to_string(step);
            size_t n = rng() % (std::min<size_t>(total * (size_t)csz / 40, 60000));
            write_file(&fs, name.c_str(), pattern(n, step));
            names.push_back(name);
        } else if (op == 2) {
            size_t i = rng() % names.size();
            ASSERT_EQ(f_unlink(&fs, names[i].c_str()), FR_OK);
            names.erase(names.begin() + i);
        } else {
            FIL f;
            ASSERT_EQ(f_open(&fs, &f, names[rng() % names.size()].c_str(), FA_WRITE | FA_READ), FR_OK);
            ASSERT_EQ(f_lseek(&f, rng() % (f_size(&f) + 3000)), FR_OK);
            if (rng() % 2) {
                ASSERT_EQ(f_truncate(&f), FR_OK);
            } else {
                unsigned bw;
                std::string more = pattern(rng() % 5000, step);
                ASSERT_EQ(f_write(&f, more.data(), (unsigned)more.size(), &bw), FR_OK);
            }
            ASSERT_EQ(f_close(&f), FR_OK);
        }
        ASSERT_EQ(f_getfree(&fs, &now), FR_OK);
        ASSERT_GT(now, total / 4) << "the sequence must not fill the volume";
    }
    const uint32_t module = free_clusters();
    EXPECT_LT(module, total);
    EXPECT_EQ(fsck_free(), module);
    EXPECT_EQ(zero_fat_entries(), module);
    if (GetParam().fs_type == FS_FAT32) {
        EXPECT_EQ(fsinfo_free(), module);
    }
    remount();
    EXPECT_EQ(free_clusters(), module);
    // A count the module had to make itself (no FSInfo hint) agrees as well.
    fs.free_clst = 0xFFFFFFFF;
    EXPECT_EQ(free_clusters(), module);
}

struct TruncCase {
    const char *what;
    double at;    // the new size in clusters
    int plus;     // and bytes
};

// Truncation to 0, to the middle of a cluster and to cluster boundaries:
// the freed clusters come back, the content up to the new size stays, and
// writing past the old end afterwards reads zeros in between, never old bytes.
TEST_P(FatSpace, Truncate) {
    static const TruncCase cases[] = {
        {"zero", 0, 0}, {"mid_cluster", 2.5, 0}, {"boundary", 3, 0},
        {"boundary_plus_one", 3, 1}, {"boundary_minus_one", 3, -1}, {"one_byte", 0, 1},
    };
    const size_t old_size = csz * 11 / 2;  // five and a half clusters of letters (no zero bytes)
    for (const TruncCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = std::string("/t ") + c.what;
        const std::string old = pattern(old_size, 5);
        write_file(&fs, path.c_str(), old);
        const uint32_t with_file = free_clusters();
        const size_t to = (size_t)(c.at * csz) + c.plus;
        FIL f;
        ASSERT_EQ(f_open(&fs, &f, path.c_str(), FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, to), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        EXPECT_EQ(f_size(&f), to);
        EXPECT_EQ(f_tell(&f), to);
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(free_clusters(), with_file + clusters(old_size) - clusters(to));
        EXPECT_EQ(read_file(&fs, path.c_str()), old.substr(0, to));

        // Extend past the old end: a seek fills the gap, then a tail.
        const std::string tail = "tail after the gap";
        const size_t gap_end = old_size + 100;
        ASSERT_EQ(f_open(&fs, &f, path.c_str(), FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, gap_end), FR_OK);
        unsigned bw;
        ASSERT_EQ(f_write(&f, tail.data(), (unsigned)tail.size(), &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        const std::string want = old.substr(0, to) + std::string(gap_end - to, '\0') + tail;
        EXPECT_EQ(read_file(&fs, path.c_str()), want);
        EXPECT_EQ(free_clusters(), with_file + clusters(old_size) - clusters(want.size()));
        ASSERT_EQ(f_unlink(&fs, path.c_str()), FR_OK);
    }
    const uint32_t end_free = free_clusters();
    EXPECT_EQ(fsck_free(), end_free);
}

INSTANTIATE_TEST_SUITE_P(Types, FatSpace, ::testing::ValuesIn(kinds),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
