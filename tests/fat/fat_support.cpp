#include "tests/fat/fat_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using fattest::DiskFault;
using fattest::RamDisk;

// Whether this call of the read (or write) hook fails under the disk's fault.
static bool fault_hits(RamDisk *d, bool write) {
    DiskFault *f = d->fault;
    if (f == nullptr) {
        return false;
    }
    // The call is counted before any decision, so at is 1-based and failed calls count too. Reads
    // and writes have separate numbers, but limit applies to their sum.
    uint64_t n = write ? ++f->writes : ++f->reads;
    // Tested before the mode, so a limit works even with mode OFF: with limit 100, call 101 is the
    // first to fail.
    if (f->limit != 0 && f->reads + f->writes > f->limit) {
        f->runaway = true;
        f->failed++;
        return true;
    }
    bool armed = f->mode != DiskFault::OFF && (write ? f->on_write : f->on_read);
    // With at = 3, ONCE fails call 3 alone, while FROM_THEN_ON fails 3, 4, 5 and so on.
    bool hit = armed && (f->mode == DiskFault::ONCE ? n == f->at : n >= f->at);
    f->failed += hit;
    return hit;
}

DRESULT disk_read(void *drv, uint8_t *buf, LBA_t sector, unsigned count) {
    auto *d = static_cast<RamDisk *>(drv);
    // The sum is made in 64 bits so a huge sector cannot wrap into range. A rejected call returns
    // before fault_hits and is not counted.
    if ((sector + (uint64_t)count) * 512ull > d->data.size()) {
        return RES_PARERR;
    }
    if (fault_hits(d, false)) {
        memset(buf, 0xEE, count * 512ull);  // a failed read leaves junk, not the old buffer
        return RES_ERROR;
    }
    memcpy(buf, d->data.data() + sector * 512ull, count * 512ull);
    return RES_OK;
}

DRESULT disk_write(void *drv, const uint8_t *buf, LBA_t sector, unsigned count) {
    auto *d = static_cast<RamDisk *>(drv);
    if (d->protect) {
        return RES_WRPRT;
    }
    if ((sector + (uint64_t)count) * 512ull > d->data.size()) {
        return RES_PARERR;
    }
    if (fault_hits(d, true)) {
        return RES_ERROR;
    }
    // Reached only when the write will succeed, so failed writes leave both journal and data
    // untouched. The journal is indexed by sector and must already have an entry for each one.
    if (d->fault && d->fault->journal) {
        for (unsigned i = 0; i < count; i++) {
            (*d->fault->journal)[sector + i] = 1;
        }
    }
    memcpy(d->data.data() + sector * 512ull, buf, count * 512ull);
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buf) {
    auto *d = static_cast<RamDisk *>(drv);
    switch (cmd) {
    // Nothing to flush: disk_write has already put the bytes in data.
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *static_cast<LBA_t *>(buf) = (LBA_t)(d->data.size() / 512); return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<uint16_t *>(buf) = 512; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<uint32_t *>(buf) = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS: *static_cast<uint8_t *>(buf) = d->protect ? STA_PROTECT : 0; return RES_OK;
    default: return RES_PARERR;
    }
}

uint32_t get_fattime(void) { return fattest::fattime; }
uint32_t make_volid(void) { return 0x1234ABCD; }

namespace fattest {

uint32_t fattime = fat_time(2024, 3, 5, 12, 34, 56);
const char *const MT = "MTOOLS_SKIP_CHECK=1 ";

bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

::testing::AssertionResult tools_present(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        if (!have_tool(name)) {
            // Tools starting with m come from mtools, except the mkfs family: mtype gives mtools,
            // mkfs.fat and fsck.fat give dosfstools.
            const char *pkg = name[0] == 'm' && strncmp(name, "mkfs", 4) != 0 ? "mtools" : "dosfstools";
            return ::testing::AssertionFailure() << name << " is missing: install the " << pkg
                                                 << " package (tools/setup.sh)";
        }
    }
    return ::testing::AssertionSuccess();
}

std::string run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    *status = pclose(p);
    return out;
}

std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot appear inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

Image::Image() {
    // mkstemp writes the chosen name over the X's, so this must be a writable array. It also
    // creates the file; save and load later reopen it by path.
    char tmpl[] = "/tmp/fat_test_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
}

Image::~Image() { unlink(path.c_str()); }

void Image::save(const RamDisk &d) const {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!d.data.empty()) {
        fwrite(d.data.data(), 1, d.data.size(), f);
    }
    fclose(f);
}

void Image::load(RamDisk &d) const {
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    d.data.resize((size_t)ftell(f));
    fseek(f, 0, SEEK_SET);
    ASSERT_EQ(fread(d.data.data(), 1, d.data.size(), f), d.data.size());
    fclose(f);
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        // The i / 13 term stretches the repeat from 26 bytes to 169. As 512 is no multiple of 169,
        // neighbouring sectors differ and a swapped one shows.
        s[i] = (char)('a' + (i * 7 + seed + i / 13) % 26);
    }
    return s;
}

void write_file(FATFS *fs, const char *path, const std::string &text) {
    FIL f;
    // A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
    ASSERT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    unsigned bw;
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &bw), FR_OK);
    ASSERT_EQ(bw, text.size());
    ASSERT_EQ(f_close(&f), FR_OK);
}

std::string read_file(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_READ), FR_OK) << path;
    std::string out;
    char buf[700];  // not a sector multiple: exercises partial and whole-sector reads
    unsigned br;
    do {
        EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // A short read ends the loop, so a 1400-byte file takes a third read that returns 0 bytes.
        out.append(buf, br);
    } while (br == sizeof buf);
    EXPECT_EQ(f_close(&f), FR_OK);
    return out;
}

void make_volume(RamDisk &disk, FATFS &fs, uint32_t sectors, uint8_t opt) {
    // The non-zero fill exposes sectors that are wrongly taken to be zeroed.
    disk.data.assign(sectors * 512ull, 0xA5);
    fs = {};
    // Must follow the reset, which clears drv. fs keeps this pointer, so disk has to outlive it.
    fs.drv = &disk;
    uint8_t work[512];
    ASSERT_EQ(f_mkfs(&fs, opt, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
}

const FatType kFatTypes[3] = {
    {"fat12", 4096, FM_FAT | FM_SFD},
    {"fat16", 40000, FM_FAT | FM_SFD},
    {"fat32", 140000, FM_FAT32 | FM_SFD},
};

std::string fat_type_name(const ::testing::TestParamInfo<FatType> &info) { return info.param.what; }

std::string fsck_image(const RamDisk &disk, int *status) {
    Image img;
    img.save(disk);
    return run("fsck.fat -n " + img.path, status);
}

}  // namespace fattest
