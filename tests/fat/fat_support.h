// Shared by the FAT module's tests: a RAM disk behind the module's disk hooks,
// image files for the host tools (dosfstools, mtools) and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace fattest {

// Fault injection for a RamDisk: the read or write hook (or both) fails at
// its nth call counted from arming, and either at that call only or at every
// call from then on. Written sectors can be journalled so a run is undone
// cheaply (see Snapshot).
struct DiskFault {
    enum Mode { OFF, ONCE, FROM_THEN_ON };
    Mode mode = OFF;
    bool on_read = false, on_write = false;
    uint64_t at = 0;          // 1-based call number that fails first
    uint64_t reads = 0, writes = 0;  // calls since arming
    uint64_t failed = 0;      // calls answered with an error
    uint64_t limit = 0;       // more calls than this (0 = no limit) also fail and set runaway
    bool runaway = false;
    std::vector<uint8_t> *journal = nullptr;  // per sector: 1 = written since the snapshot
};

struct RamDisk {
    std::vector<uint8_t> data;
    bool protect = false;
    DiskFault *fault = nullptr;
};

// The tools each test needs, as a GoogleTest result naming the missing
// program and the package that has it (tools/setup.sh installs both).
::testing::AssertionResult tools_present(std::initializer_list<const char *> names);

// What get_fattime answers; tests may change it. Default 2024-03-05 12:34:56.
extern uint32_t fattime;
constexpr uint32_t fat_time(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

bool have_tool(const char *name);
// Runs a shell command with stderr folded into the output.
std::string run(const std::string &cmd, int *status);
// A shell-quoted argument.
std::string quote(const std::string &s);
extern const char *const MT;  // prefix for mtools commands: no geometry checks

// A temporary image file.
struct Image {
    std::string path;
    Image();
    ~Image();
    void save(const RamDisk &d) const;
    void load(RamDisk &d) const;  // d.data takes the file's size
};

std::string pattern(size_t n, unsigned seed);
void write_file(FATFS *fs, const char *path, const std::string &text);
std::string read_file(FATFS *fs, const char *path);

// A volume made by the module on a fresh disk of the given size.
void make_volume(RamDisk &disk, FATFS &fs, uint32_t sectors, uint8_t opt);

// A volume size and format, for the tests run on each FAT type.
struct FatType {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
};
// fat12, fat16 and fat32, each with room to spare.
extern const FatType kFatTypes[3];
// Names a test of a FatType parameter after its type.
std::string fat_type_name(const ::testing::TestParamInfo<FatType> &info);

// What fsck.fat -n says of an image of the disk; its status in *status.
std::string fsck_image(const RamDisk &disk, int *status);

}  // namespace fattest
