// Shared by the FAT module's tests: a RAM disk behind the module's disk hooks,
// image files for the host tools (dosfstools, mtools) and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace fattest {

struct RamDisk {
    std::vector<uint8_t> data;
    bool protect = false;
};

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

}  // namespace fattest
