// Disk faults: a scripted sequence of mkdir / write / append with sync /
// rename / unlink / truncate / close runs with the disk's read or write hook
// failing at its nth call (once, or from then on), for every n the sequence
// reaches. Every call must answer with a result, and the disk error must be
// reported as one; after the fault is lifted the volume mounts again, every
// file that was closed before the fault reads back as it was (and files cut
// by the fault are in one of the states the cut allows). fsck.fat's view of
// a sample of the faulted images is printed as a summary.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

enum Op { MKDIR, WRITE, APPEND, RENAME, UNLINK, TRUNC };
struct Step {
    Op op;
    const char *a;
    const char *b;  // rename target
    unsigned len;   // bytes written, appended, or the size truncated to
};

// Paths are never reused after a rename or unlink, so each step's possible
// outcomes stay separate. The many-files steps grow /dir past its first cluster.
const Step script[] = {
    {MKDIR, "/dir", nullptr, 0},
    {WRITE, "/dir/first file.txt", nullptr, 3000},
    {WRITE, "/small", nullptr, 100},
    {MKDIR, "/dir/sub", nullptr, 0},
    {WRITE, "/dir/sub/Big Data.bin", nullptr, 9000},
    {RENAME, "/small", "/dir/sub/moved small", 0},
    {APPEND, "/dir/first file.txt", nullptr, 2500},
    {UNLINK, "/dir/sub/Big Data.bin", nullptr, 0},
    {WRITE, "/dir/many files entry 0", nullptr, 40},
    {WRITE, "/dir/many files entry 1", nullptr, 700},
    {WRITE, "/dir/many files entry 2", nullptr, 40},
    {WRITE, "/dir/many files entry 3", nullptr, 1500},
    {WRITE, "/dir/many files entry 4", nullptr, 40},
    {WRITE, "/dir/many files entry 5", nullptr, 40},
    {WRITE, "/dir/many files entry 6", nullptr, 40},
    {TRUNC, "/dir/many files entry 3", nullptr, 600},
    {RENAME, "/dir/first file.txt", "/renamed first.txt", 0},
    {UNLINK, "/dir/many files entry 2", nullptr, 0},
    {WRITE, "/after.bin", nullptr, 12000},
    {TRUNC, "/after.bin", nullptr, 0},
    {APPEND, "/after.bin", nullptr, 1100},
};

// Files made before the sequence and never touched by it.
const struct {
    const char *path;
    unsigned len;
} base_files[] = {{"/base/keep one.txt", 7000}, {"/BASE2.TXT", 600}, {"/base/keep three.bin", 15000}};

// What the volume may hold at a path after the run.
enum class Want {
    SURE,          // exactly data
    SAME_OR_GONE,  // data, or no entry (an unlink was cut)
    PREFIX,        // a prefix of data at least min bytes long (an append or truncate was cut)
    GROUP,         // data at this path or another of its group (a rename was cut)
    UNKNOWN,       // anything, as long as reading it answers
};
struct Expect {
    std::string data;
    Want want;
    size_t min = 0;
    int group = 0;
};
using Model = std::map<std::string, Expect>;

// Reads a whole file without asserting; the first result that is not FR_OK.
FRESULT try_read(FATFS *fs, const std::string &path, std::string *out) {
    FIL f;
    out->clear();
    FRESULT res = f_open(fs, &f, path.c_str(), FA_READ);
    if (res != FR_OK) {
        return res;
    }
    char buf[700];
    unsigned br = 0;
    do {
        res = f_read(&f, buf, sizeof buf, &br);
        out->append(buf, br);
    } while (res == FR_OK && br == sizeof buf);
    FRESULT cr = f_close(&f);
    return res != FR_OK ? res : cr;
}

// One pass of the sequence. Records every result; the first failing call
// after the disk's fault fired must report the disk error.
struct Runner {
    FATFS *fs;
    DiskFault *fault;
    Model &model;
    int next_group = 1;
    bool saw_error = false;
    FRESULT first_error = FR_OK;
    std::string first_error_at;
    std::map<FRESULT, unsigned> results;

    Runner(FATFS *f, DiskFault *d, Model &m) : fs(f), fault(d), model(m) {}

    bool call(FRESULT r, const char *what, size_t step) {
        EXPECT_LE((int)r, (int)FR_INVALID_PARAMETER) << what;
        results[r]++;
        if (r != FR_OK && !saw_error && fault->failed > 0) {
            saw_error = true;
            first_error = r;
            first_error_at = std::string(what) + " in step " + std::to_string(step);
        }
        return r == FR_OK;
    }

    // Before a step changes path: the partners of a cut rename lose their certainty.
    void touch(const std::string &path) {
        auto it = model.find(path);
        if (it == model.end() || it->second.want != Want::GROUP) {
            return;
        }
        int g = it->second.group;
        for (auto &m : model) {
            if (m.second.want == Want::GROUP && m.second.group == g) {
                m.second.want = Want::UNKNOWN;
            }
        }
    }

    bool sure(const std::string &p) const {
        auto it = model.find(p);
        return it != model.end() && it->second.want == Want::SURE;
    }

    void write(size_t i, const Step &s) {
        const std::string data = pattern(s.len, (unsigned)i);
        FIL f;
        bool ok = call(f_open(fs, &f, s.a, FA_WRITE | FA_CREATE_ALWAYS), "f_open", i);
        if (ok) {
            unsigned bw = 0;
            bool wrote = call(f_write(&f, data.data(), (unsigned)data.size(), &bw), "f_write", i);
            ok = wrote && bw == data.size();
            ok &= call(f_close(&f), "f_close", i);
        }
        model[s.a] = ok ? Expect{data, Want::SURE} : Expect{data, Want::UNKNOWN};
    }

    void append(size_t i, const Step &s) {
        const std::string more = pattern(s.len, (unsigned)i);
        const bool was_sure = sure(s.a);
        const std::string old = model.count(s.a) ? model[s.a].data : std::string();
        FIL f;
        bool ok = call(f_open(fs, &f, s.a, FA_WRITE | FA_OPEN_EXISTING), "f_open", i);
        if (ok) {
            unsigned half = s.len / 2, bw = 0;
            ok = call(f_lseek(&f, f_size(&f)), "f_lseek", i);
            ok = ok && call(f_write(&f, more.data(), half, &bw), "f_write", i) && bw == half;
            ok = ok && call(f_sync(&f), "f_sync", i);
            ok = ok && call(f_write(&f, more.data() + half, s.len - half, &bw), "f_write", i) && bw == s.len - half;
            ok &= call(f_close(&f), "f_close", i);
        }
        if (!was_sure) {
            model[s.a].want = Want::UNKNOWN;
        } else if (ok) {
            model[s.a] = {old + more, Want::SURE};
        } else {
            model[s.a] = {old + more, Want::PREFIX, old.size()};
        }
    }

    void truncate(size_t i, const Step &s) {
        const bool was_sure = sure(s.a);
        const std::string old = model.count(s.a) ? model[s.a].data : std::string();
        FIL f;
        bool ok = call(f_open(fs, &f, s.a, FA_WRITE | FA_READ | FA_OPEN_EXISTING), "f_open", i);
        if (ok) {
            ok = call(f_lseek(&f, s.len), "f_lseek", i);
            ok = ok && call(f_truncate(&f), "f_truncate", i);
            ok &= call(f_close(&f), "f_close", i);
        }
        if (!was_sure) {
            model[s.a].want = Want::UNKNOWN;
        } else if (ok) {
            model[s.a] = {old.substr(0, s.len), Want::SURE};
        } else {
            model[s.a] = {old, Want::PREFIX, s.len};
        }
    }

    void rename(size_t i, const Step &s) {
        touch(s.b);
        const bool ok = call(f_rename(fs, s.a, s.b), "f_rename", i);
        auto it = model.find(s.a);
        if (it == model.end()) {
            return;
        }
        Expect e = it->second;
        if (ok) {
            model.erase(it);
            model[s.b] = e;
        } else if (e.want == Want::SURE) {
            e.want = Want::GROUP;
            e.group = next_group++;
            model[s.a] = model[s.b] = e;
        } else {
            model[s.a].want = model[s.b].want = Want::UNKNOWN;
        }
    }

    void unlink(size_t i, const Step &s) {
        const bool was_sure = sure(s.a);
        const bool ok = call(f_unlink(fs, s.a), "f_unlink", i);
        if (ok) {
            model.erase(s.a);
        } else if (model.count(s.a)) {
            model[s.a].want = was_sure ? Want::SAME_OR_GONE : Want::UNKNOWN;
        }
    }

    void run() {
        for (size_t i = 0; i < std::size(script); i++) {
            const Step &s = script[i];
            touch(s.a);
            switch (s.op) {
            case MKDIR: call(f_mkdir(fs, s.a), "f_mkdir", i); break;
            case WRITE: write(i, s); break;
            case APPEND: append(i, s); break;
            case TRUNC: truncate(i, s); break;
            case RENAME: rename(i, s); break;
            case UNLINK: unlink(i, s); break;
            }
        }
    }
};

// Checks the volume against the model; returns a description of the first mismatch ("" when it holds).
std::string check_model(FATFS *fs, const Model &model) {
    std::map<int, bool> group_found;
    for (const auto &m : model) {
        const Expect &e = m.second;
        std::string got;
        FRESULT res = try_read(fs, m.first, &got);
        const bool gone = res == FR_NO_FILE || res == FR_NO_PATH;
        const bool same = res == FR_OK && got == e.data;
        bool fine = true;
        switch (e.want) {
        case Want::SURE: fine = same; break;
        case Want::SAME_OR_GONE: fine = same || gone; break;
        case Want::PREFIX:
            fine = res == FR_OK && got.size() >= e.min && got.size() <= e.data.size() &&
                   e.data.compare(0, got.size(), got) == 0;
            break;
        case Want::GROUP:
            fine = same || gone;
            group_found[e.group] |= same;
            break;
        case Want::UNKNOWN: break;
        }
        if (!fine) {
            return m.first + ": result " + std::to_string(res) + ", " + std::to_string(got.size()) + " bytes of " +
                   std::to_string(e.data.size()) + " expected (" + (got == e.data ? "same" : "different") + ")";
        }
    }
    for (const auto &g : group_found) {
        if (!g.second) {
            return "a file whose rename was cut is under neither name (group " + std::to_string(g.first) + ")";
        }
    }
    return "";
}

// Every entry on the volume is one the sequence or the set-up could have
// made: a cut never leaves stray entries (old bytes taken for a directory).
std::string check_names(FATFS *fs, const std::string &dir = "") {
    static const std::set<std::string> known = [] {
        std::set<std::string> k = {"/base", "/fresh after the fault"};
        for (const Step &s : script) {
            k.insert(s.a);
            if (s.b) {
                k.insert(s.b);
            }
        }
        for (const auto &b : base_files) {
            k.insert(b.path);
        }
        return k;
    }();
    DIR d;
    FILINFO fi;
    FRESULT res = f_opendir(fs, &d, dir.empty() ? "/" : dir.c_str());
    while (res == FR_OK && (res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0] != 0) {
        std::string path = dir + "/" + fi.fname;
        if (!known.count(path)) {
            return "stray entry " + path;
        }
        if (fi.fattrib & AM_DIR) {
            std::string bad = check_names(fs, path);
            if (!bad.empty()) {
                return bad;
            }
        }
    }
    return res == FR_OK ? "" : "listing " + dir + "/: result " + std::to_string(res);
}

struct FaultCase {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint8_t fs_type;
    bool on_write;
    DiskFault::Mode mode;
};

class FatFault : public ::testing::TestWithParam<FaultCase> {};

// fsck.fat -n's complaints, one per line, without its banner and summary lines.
std::vector<std::string> fsck_complaints(const RamDisk &disk, bool *clean) {
    Image img;
    img.save(disk);
    int st;
    std::istringstream out(run("fsck.fat -n " + img.path, &st));
    *clean = st == 0;
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("fsck.fat ", 0) == 0 || line.rfind(img.path, 0) == 0 || line.find("Checking we can") == 0 ||
            line.find("Leaving filesystem unchanged") != std::string::npos || line.empty()) {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

TEST_P(FatFault, SweepEveryCall) {
    const FaultCase &c = GetParam();
    ASSERT_TRUE(tools_present({"fsck.fat"}));
    // The volume with its untouched files, kept as the snapshot every run starts from.
    RamDisk disk;
    disk.data.assign(c.sectors * 512ull, 0xA5);
    FATFS fs = {};
    fs.drv = &disk;
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, c.opt, 512, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(fs.fs_type, c.fs_type);
    ASSERT_EQ(f_mkdir(&fs, "/base"), FR_OK);
    Model base;
    for (const auto &b : base_files) {
        base[b.path] = {pattern(b.len, 1000 + b.len), Want::SURE};
        write_file(&fs, b.path, base[b.path].data);
    }
    ASSERT_EQ(f_umount(&fs), FR_OK);
    const std::vector<uint8_t> snapshot = disk.data;
    std::vector<uint8_t> journal(c.sectors, 0);
    DiskFault fault;
    fault.journal = &journal;
    disk.fault = &fault;
    auto restore = [&] {
        for (uint32_t s = 0; s < c.sectors; s++) {
            if (journal[s]) {
                memcpy(disk.data.data() + s * 512ull, snapshot.data() + s * 512ull, 512);
                journal[s] = 0;
            }
        }
    };

    // The fault-free run: the sequence itself is right, and its length sets the sweep.
    ASSERT_EQ(f_mount(&fs), FR_OK);
    fault = DiskFault{};
    fault.journal = &journal;
    Model model = base;
    Runner clean_run(&fs, &fault, model);
    clean_run.run();
    ASSERT_EQ(clean_run.results.size(), 1u) << "the sequence fails without a fault";
    const uint64_t calls = c.on_write ? fault.writes : fault.reads;
    ASSERT_EQ(f_umount(&fs), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(check_model(&fs, model), "");
    ASSERT_EQ(check_names(&fs), "");
    ASSERT_EQ(f_umount(&fs), FR_OK);
    bool fsck_clean;
    std::vector<std::string> complaints = fsck_complaints(disk, &fsck_clean);
    ASSERT_TRUE(fsck_clean && complaints.empty()) << complaints.size() << " complaints, first: " << complaints[0];
    restore();
    ASSERT_GT(calls, 20u);

    const uint64_t fsck_every = std::max<uint64_t>(1, calls / (c.fs_type == FS_FAT32 ? 6 : 12));
    unsigned sampled = 0, sampled_clean = 0;
    std::map<std::string, unsigned> complaint_count;
    std::map<FRESULT, unsigned> first_errors;
    for (uint64_t n = 1; n <= calls; n++) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        fs = {};
        fs.drv = &disk;
        ASSERT_EQ(f_mount(&fs), FR_OK);
        fault = DiskFault{};  // count from the mounted volume, as the fault-free run did
        fault.journal = &journal;
        fault.mode = c.mode;
        fault.on_read = !c.on_write;
        fault.on_write = c.on_write;
        fault.at = n;
        fault.limit = 20 * calls + 10000;  // a runaway loop ends here
        model = base;
        Runner r(&fs, &fault, model);
        r.run();
        ASSERT_FALSE(fault.runaway) << "the module kept calling the disk";
        ASSERT_GT(fault.failed, 0u);
        ASSERT_TRUE(r.saw_error) << "the fault was never reported";
        EXPECT_EQ(r.first_error, FR_DISK_ERR) << r.first_error_at;
        first_errors[r.first_error]++;

        // Lift the fault. A transient fault leaves the volume mounted: unmounting
        // writes back what is pending. After a lasting one the volume is dropped
        // as after a power cut.
        fault.mode = DiskFault::OFF;
        if (c.mode == DiskFault::ONCE) {
            EXPECT_EQ(f_umount(&fs), FR_OK);
        }
        FATFS again = {};
        again.drv = &disk;
        ASSERT_EQ(f_mount(&again), FR_OK);
        ASSERT_EQ(check_model(&again, model), "");
        ASSERT_EQ(check_names(&again), "");
        // The volume takes new files again.
        const std::string fresh = pattern(1500, (unsigned)n);
        FIL f;
        unsigned bw = 0;
        FRESULT wr = f_open(&again, &f, "/fresh after the fault", FA_WRITE | FA_CREATE_ALWAYS);
        if (wr == FR_OK && (wr = f_write(&f, fresh.data(), (unsigned)fresh.size(), &bw)) == FR_OK) {
            wr = f_close(&f);
        }
        // A cut directory growth or a lost FAT update may leave the directory
        // full or the FAT broken; otherwise the file must land.
        if (wr == FR_OK) {
            std::string got;
            EXPECT_EQ(try_read(&again, "/fresh after the fault", &got), FR_OK);
            EXPECT_EQ(got, fresh);
            EXPECT_EQ(check_model(&again, model), "") << "writing after the fault damaged a file";
        } else {
            EXPECT_EQ(wr, FR_DISK_ERR) << "new file after the fault";
        }
        f_umount(&again);  // result ignored: checked through the model above
        if (n % fsck_every == 0) {
            sampled++;
            bool ok;
            for (const std::string &line : fsck_complaints(disk, &ok)) {
                std::string kind = line.substr(0, line.find_first_of("0123456789/("));
                complaint_count[kind]++;
            }
            sampled_clean += ok;
        }
        restore();
    }
    std::ostringstream sum;
    sum << c.what << ": " << calls << " runs; fsck.fat -n on " << sampled << " of them: " << sampled_clean
        << " clean";
    for (const auto &k : complaint_count) {
        sum << "; \"" << k.first << "\" x" << k.second;
    }
    sum << "; first error results:";
    for (const auto &e : first_errors) {
        sum << " " << e.first << " x" << e.second;
    }
    std::cout << sum.str() << "\n";
    RecordProperty("fsck_summary", sum.str());
}

constexpr DiskFault::Mode ONCE = DiskFault::ONCE, LASTING = DiskFault::FROM_THEN_ON;
INSTANTIATE_TEST_SUITE_P(
    Kinds, FatFault,
    ::testing::Values(FaultCase{"fat12_read_once", 4096, FM_FAT | FM_SFD, FS_FAT12, false, ONCE},
                      FaultCase{"fat12_write_once", 4096, FM_FAT | FM_SFD, FS_FAT12, true, ONCE},
                      FaultCase{"fat12_read_lasting", 4096, FM_FAT | FM_SFD, FS_FAT12, false, LASTING},
                      FaultCase{"fat12_write_lasting", 4096, FM_FAT | FM_SFD, FS_FAT12, true, LASTING},
                      FaultCase{"fat16_read_once", 9000, FM_FAT | FM_SFD, FS_FAT16, false, ONCE},
                      FaultCase{"fat16_write_once", 9000, FM_FAT | FM_SFD, FS_FAT16, true, ONCE},
                      FaultCase{"fat16_read_lasting", 9000, FM_FAT | FM_SFD, FS_FAT16, false, LASTING},
                      FaultCase{"fat16_write_lasting", 9000, FM_FAT | FM_SFD, FS_FAT16, true, LASTING},
                      FaultCase{"fat32_read_once", 70000, FM_FAT32 | FM_SFD, FS_FAT32, false, ONCE},
                      FaultCase{"fat32_write_once", 70000, FM_FAT32 | FM_SFD, FS_FAT32, true, ONCE},
                      FaultCase{"fat32_read_lasting", 70000, FM_FAT32 | FM_SFD, FS_FAT32, false, LASTING},
                      FaultCase{"fat32_write_lasting", 70000, FM_FAT32 | FM_SFD, FS_FAT32, true, LASTING}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
