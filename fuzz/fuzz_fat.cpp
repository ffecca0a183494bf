// Fuzz target: the FAT module on a damaged disk. It mounts the disk, reads the
// label and the free count, walks the whole tree (listing, stat, change into
// each directory and name it, open and read files, seek with and without the
// fast-seek map), then writes a little (create, write, mkdir, rename, label,
// time, delete). Any result code is fine; a crash, a hang or a sanitizer
// report is not.
//
// Input: a sparse disk, so that FAT16 and FAT32 volumes stay small:
//   4 bytes  sector count (little-endian; clamped to 1 .. 2^23)
//   1 byte   partition number (mod 5)
//   then records of a 4-byte sector number and 512 bytes of its content (the
//   last record may be short: zero padding). Sectors not given read as zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace {

struct Disk {
    uint32_t count = 0;
    std::map<uint32_t, std::vector<uint8_t>> sectors;
};

Disk g_disk;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz: %s\n", what);
    abort();
}

uint32_t ld32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

struct Budget {
    unsigned entries = 3000;
    size_t bytes = 1 << 20;
};

void read_file(FATFS *fs, const std::string &path, Budget &b) {
    FIL f;
    if (f_open(fs, &f, path.c_str(), FA_READ) != FR_OK) {
        return;
    }
    uint8_t buf[1536];
    for (int i = 0; i < 16 && b.bytes > 0; i++) {
        unsigned br = 0;
        if (f_read(&f, buf, sizeof buf, &br) != FR_OK || br == 0) {
            break;
        }
        if (br > sizeof buf) {
            fail("read more than asked");
        }
        b.bytes -= br < b.bytes ? br : b.bytes;
    }
    f_lseek(&f, f_size(&f) / 2);
    unsigned br;
    f_read(&f, buf, 700, &br);
    uint32_t probe[2] = {2, 0};
    f.cltbl = probe;
    if (f_lseek(&f, CREATE_LINKMAP) == FR_NOT_ENOUGH_CORE && probe[0] <= 256) {
        std::vector<uint32_t> map(probe[0]);
        map[0] = probe[0];
        f.cltbl = map.data();
        if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
            f_lseek(&f, f_size(&f) / 3);
            f_read(&f, buf, sizeof buf, &br);
            f_lseek(&f, f_size(&f) - 1);
            f_read(&f, buf, 5, &br);
        }
        f.cltbl = nullptr;
    } else {
        f.cltbl = nullptr;
    }
    f_close(&f);
}

void walk(FATFS *fs, const std::string &path, int depth, Budget &b) {
    DIR d;
    if (f_opendir(fs, &d, path.c_str()) != FR_OK) {
        return;
    }
    FILINFO fi;
    std::vector<std::pair<std::string, bool>> items;
    while (b.entries > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0] != 0) {
        b.entries--;
        if (strlen(fi.fname) >= sizeof fi.fname || strlen(fi.altname) >= sizeof fi.altname) {
            fail("name overran its buffer");
        }
        items.emplace_back((path == "/" ? "/" : path + "/") + fi.fname, (fi.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    for (auto &[p, is_dir] : items) {
        f_stat(fs, p.c_str(), &fi);
        if (is_dir && depth < 6) {
            if (f_chdir(fs, p.c_str()) == FR_OK) {
                char cwd[97];
                f_getcwd(fs, cwd, sizeof cwd);
                f_stat(fs, "..", &fi);
                f_chdir(fs, "/");
            }
            walk(fs, p, depth + 1, b);
        } else if (!is_dir) {
            read_file(fs, p, b);
        }
    }
}

void write_some(FATFS *fs) {
    FIL f;
    static const char text[3000] = "written by the fuzzer";
    unsigned bw;
    if (f_open(fs, &f, "/fuzz written.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, text, sizeof text, &bw);
        f_lseek(&f, 10000);
        f_write(&f, text, 100, &bw);
        f_close(&f);
    }
    f_mkdir(fs, "/fd");
    f_rename(fs, "/fuzz written.txt", "/fd/moved name.txt");
    f_setlabel(fs, "Fuzz");
    FILINFO fi = {};
    f_utime(fs, "/fd", &fi);
    if (f_open(fs, &f, "/fd/moved name.txt", FA_READ | FA_WRITE) == FR_OK) {
        f_lseek(&f, 5);
        f_truncate(&f);
        f_close(&f);
    }
    f_unlink(fs, "/fd/moved name.txt");
    f_unlink(fs, "/fd");
    uint32_t n;
    f_getfree(fs, &n);
}

}  // namespace

DRESULT disk_read(void *, uint8_t *buf, LBA_t sector, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        if (sector + i >= g_disk.count) {
            return RES_PARERR;
        }
        auto it = g_disk.sectors.find(sector + i);
        if (it == g_disk.sectors.end()) {
            memset(buf + i * 512, 0, 512);
        } else {
            memcpy(buf + i * 512, it->second.data(), 512);
        }
    }
    return RES_OK;
}

DRESULT disk_write(void *, const uint8_t *buf, LBA_t sector, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        if (sector + i >= g_disk.count || g_disk.sectors.size() > 20000) {
            return RES_ERROR;
        }
        g_disk.sectors[sector + i].assign(buf + i * 512, buf + i * 512 + 512);
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *, uint8_t cmd, void *buf) {
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *static_cast<LBA_t *>(buf) = g_disk.count; return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<uint16_t *>(buf) = 512; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<uint32_t *>(buf) = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS: *static_cast<uint8_t *>(buf) = 0; return RES_OK;
    default: return RES_PARERR;
    }
}

uint32_t get_fattime(void) { return 0x58650000; }
uint32_t make_volid(void) { return 0x12345678; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) {
        return 0;
    }
    g_disk = Disk();
    uint32_t count = ld32(data);
    g_disk.count = count == 0 ? 1 : count > (1u << 23) ? (1u << 23) : count;
    FATFS fs = {};
    fs.drv = &g_disk;
    fs.part = data[4] % 5;
    for (size_t at = 5; at + 4 < size; at += 4 + 512) {
        std::vector<uint8_t> s(512, 0);
        size_t n = size - at - 4 < 512 ? size - at - 4 : 512;
        memcpy(s.data(), data + at + 4, n);
        g_disk.sectors[ld32(data + at) % g_disk.count] = std::move(s);
    }
    if (f_mount(&fs) != FR_OK) {
        return 0;
    }
    char label[FF_LABEL_BUF];
    uint32_t vsn;
    if (f_getlabel(&fs, label, &vsn) == FR_OK && strnlen(label, sizeof label) >= sizeof label) {
        fail("label overran its buffer");
    }
    uint32_t nfree;
    if (f_getfree(&fs, &nfree) == FR_OK && nfree > fs.n_fatent - 2) {
        fail("more free clusters than clusters");
    }
    Budget b;
    walk(&fs, "/", 0, b);
    write_some(&fs);
    Budget again;
    walk(&fs, "/", 0, again);
    f_umount(&fs);
    return 0;
}
