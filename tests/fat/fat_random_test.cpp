// A long seeded sequence of writes, appends, overwrites, renames, deletes,
// mkdirs and rmdirs against a host model of the tree; afterwards fsck.fat
// finds the volume clean and mtools lists the same tree and reads every file
// back byte for byte.
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// One volume and one run on it: sectors and opt shape the volume, and seed starts the generator
// that picks operations, names, sizes and contents.
struct RandomCase {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    unsigned seed;
    size_t byte_budget;  // keep the model's total below this so the volume never fills
};

class FatRandom : public ::testing::TestWithParam<RandomCase> {};

// Names never differ from one another by case alone (FAT names ignore case).
std::string pick_name(std::mt19937 &rng) {
    // Six forms times six numbers give just 36 names per directory, so steps often meet a name
    // already in use and reach the replace and FR_EXIST cases.
    static const char *const forms[] = {"f%u.txt", "Long file name number %u.data", "caf\xc3\xa9 %u",
                                        "N%u", "with.two.dots.%u", "\xe2\x82\xac%u"};
    char buf[64];
    snprintf(buf, sizeof buf, forms[rng() % 6], (unsigned)(rng() % 6));
    return buf;
}

TEST_P(FatRandom, SequenceMatchesModel) {
    const RandomCase &rc = GetParam();
    RamDisk disk;
    FATFS fs;
    make_volume(disk, fs, rc.sectors, rc.opt);
    std::mt19937 rng(rc.seed);
    std::map<std::string, std::string> files;  // path -> content
    std::set<std::string> dirs = {""};         // "" is the root
    auto total = [&] {
        size_t n = 0;
        for (auto &f : files) {
            n += f.second.size();
        }
        return n;
    };
    // Returns a copy, so the caller's path outlives a later dirs.erase. The root is never erased,
    // which keeps dirs.size() at 1 or more and the modulo valid.
    auto any_dir = [&] {
        auto it = dirs.begin();
        std::advance(it, rng() % dirs.size());
        return *it;
    };
    // Needs a non-empty model, or the modulo divides by zero; the callers test files.empty()
    // first.
    auto any_file = [&] {
        auto it = files.begin();
        std::advance(it, rng() % files.size());
        return it;
    };
    auto exists = [&](const std::string &p) { return files.count(p) || dirs.count(p); };
    auto bytes = [&](size_t n) {
        std::string s(n, 0);
        for (auto &c : s) {
            c = (char)rng();
        }
        return s;
    };
    // A branch whose condition fails passes the step on: with only the root present, op 8 reads a
    // file back instead, and with no files ops 3 to 6 and 9 do nothing.
    for (int step = 0; step < 600; step++) {
        unsigned op = rng() % 10;
        std::string where = "step " + std::to_string(step);
        if (op <= 2) {  // create or replace a file
            // Because the root is the empty string, the same join gives "/N2" there and
            // "/N2/f3.txt" one level down.
            std::string p = any_dir() + "/" + pick_name(rng);
            if (dirs.count(p)) {
                continue;
            }
            size_t n = rng() % 3 == 0 ? rng() % 40000 : rng() % 700;
            // The old content of a file about to be replaced still counts here, so the check errs
            // towards skipping the step.
            if (total() + n > rc.byte_budget) {
                continue;
            }
            std::string data = bytes(n);
            write_file(&fs, p.c_str(), data);
            files[p] = data;
        } else if (op == 3 && !files.empty()) {  // append or overwrite in place (possibly growing)
            auto it = any_file();
            size_t n = rng() % 3000;
            if (total() + n > rc.byte_budget) {
                continue;
            }
            FIL f;
            ASSERT_EQ(f_open(&fs, &f, it->first.c_str(), FA_READ | FA_WRITE | FA_OPEN_ALWAYS), FR_OK) << where;
            // Half the time the write starts at the end, otherwise anywhere from 0 to the size
            // inclusive, so the seek itself never has to grow the file.
            size_t at = rng() % 2 ? it->second.size() : rng() % (it->second.size() + 1);
            ASSERT_EQ(f_lseek(&f, at), FR_OK) << where;
            std::string data = bytes(n);
            unsigned bw;
            ASSERT_EQ(f_write(&f, data.data(), (unsigned)n, &bw), FR_OK) << where;
            ASSERT_EQ(bw, n);
            ASSERT_EQ(f_close(&f), FR_OK);
            // The model grows only where the write runs past the end: 50 bytes at 80 in a 100-byte
            // file make it 130, at 10 they leave it at 100.
            it->second.resize(std::max(it->second.size(), at + n));
            it->second.replace(at, n, data);
        } else if (op == 4 && !files.empty()) {  // delete
            auto it = any_file();
            ASSERT_EQ(f_unlink(&fs, it->first.c_str()), FR_OK) << where << " " << it->first;
            files.erase(it);
        } else if (op <= 6 && !files.empty()) {  // rename, maybe into another directory
            auto it = any_file();
            std::string to = any_dir() + "/" + pick_name(rng);
            // Renaming a file to its own path must succeed and change nothing; another path
            // already taken by a file or directory must be refused.
            FRESULT want = to == it->first ? FR_OK : exists(to) ? FR_EXIST : FR_OK;
            ASSERT_EQ(f_rename(&fs, it->first.c_str(), to.c_str()), want) << where << " " << it->first << " -> " << to;
            if (want == FR_OK && to != it->first) {
                // Inserting into a std::map leaves other iterators valid, so it can still be read
                // and then erased. The target is not in the model yet, so no entry is overwritten.
                files[to] = it->second;
                files.erase(it);
            }
        } else if (op == 7) {  // mkdir
            std::string p = any_dir() + "/" + pick_name(rng);
            bool had = exists(p);
            ASSERT_EQ(f_mkdir(&fs, p.c_str()), had ? FR_EXIST : FR_OK) << where << " " << p;
            if (!had) {
                dirs.insert(p);
            }
        } else if (op == 8 && dirs.size() > 1) {  // rmdir: only empty directories go
            std::string p = any_dir();
            if (p.empty()) {
                continue;
            }
            bool empty = true;
            for (auto &f : files) {
                // The slash in the prefix limits the match to what lies below p. In the loop over
                // dirs it also keeps p from counting as its own content: "/N1" does not match
                // "/N1/".
                empty &= f.first.compare(0, p.size() + 1, p + "/") != 0;
            }
            for (auto &d : dirs) {
                empty &= d.compare(0, p.size() + 1, p + "/") != 0;
            }
            ASSERT_EQ(f_unlink(&fs, p.c_str()), empty ? FR_OK : FR_DENIED) << where << " " << p;
            if (empty) {
                dirs.erase(p);
            }
        } else if (!files.empty()) {  // read a file back through the module
            auto it = any_file();
            ASSERT_EQ(read_file(&fs, it->first.c_str()), it->second) << where << " " << it->first;
        }
    }
    ASSERT_GT(files.size(), 10u);  // the sequence did build a tree worth checking
    for (auto &f : files) {
        ASSERT_EQ(read_file(&fs, f.first.c_str()), f.second) << f.first;
    }
    uint32_t nfree;
    ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    ASSERT_TRUE(tools_present({"fsck.fat", "mdir", "mtype"}));
    Image img;
    img.save(disk);
    int st;
    std::string ip = img.path;
    // Without FM_SFD the volume lies in a partition at sector 63, so mtools is given the byte
    // offset 32256 and fsck.fat is skipped.
    if (!(rc.opt & FM_SFD)) {
        ip += "@@" + std::to_string(63 * 512);
    } else {
        std::string out = run("fsck.fat -n " + img.path, &st);
        EXPECT_EQ(st, 0) << out;
    }
    // The whole tree as mtools lists it.
    std::set<std::string> want;
    // mdir -b prints directories with a trailing slash and files without, so a file listed as a
    // directory would fail the comparison too.
    for (auto &d : dirs) {
        if (!d.empty()) {
            want.insert("::" + d + "/");
        }
    }
    for (auto &f : files) {
        want.insert("::" + f.first);
    }
    // run folds stderr into the output, so a complaint from mdir becomes an extra line in got and
    // fails the comparison.
    std::istringstream listing(run(std::string(MT) + "mdir -/ -b -i " + ip + " ::", &st));
    std::set<std::string> got;
    for (std::string line; std::getline(listing, line);) {
        got.insert(line);
    }
    EXPECT_EQ(got, want);
    for (auto &f : files) {
        EXPECT_EQ(run(std::string(MT) + "mtype -i " + ip + " " + quote("::" + f.first), &st), f.second) << f.first;
    }
}

// Each budget is well below the disk size, leaving room for cluster rounding, directories and the
// FATs: 1200000 of 4096 * 512 = 2097152 bytes for the smallest.
INSTANTIATE_TEST_SUITE_P(Seeds, FatRandom,
                         ::testing::Values(RandomCase{"fat12", 4096, FM_FAT | FM_SFD, 1, 1200000},
                                           RandomCase{"fat16", 40000, FM_FAT | FM_SFD, 2, 4000000},
                                           RandomCase{"fat16_mbr", 40000, FM_ANY, 3, 4000000},
                                           RandomCase{"fat32", 140000, FM_FAT32 | FM_SFD, 4, 8000000}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
