// Making a volume: picks the FAT type and cluster size for the device (or the
// chosen partition), then writes the boot sector, FSInfo and backup boot
// sector (FAT32), zeroed FATs with their reserved entries, and an empty root.
#include "lib/fat/ff_int.h"

#include <cstring>

using namespace ff;

namespace {

struct Layout {
    uint8_t fmt;
    uint32_t csize, nrsv, nroot, fsize, nclst;
};

// Default sectors per cluster by volume size (in sectors), per family.
uint32_t default_csize(bool fat32, uint32_t sz) {
    if (fat32) {
        return sz <= 532480 ? 1 : sz <= 16777216 ? 8 : sz <= 33554432 ? 16 : sz <= 67108864 ? 32 : 64;
    }
    return sz <= 32680 ? 1 : sz <= 262144 ? 4 : sz <= 524288 ? 8 : sz <= 1048576 ? 16 : sz <= 2097152 ? 32
         : sz <= 4194304 ? 64 : 128;
}

// Works out the layout of a fmt volume of sz sectors with cs sectors per
// cluster; false when the cluster count does not fit the type.
bool plan(uint8_t fmt, uint32_t sz, uint32_t cs, Layout *l) {
    l->fmt = fmt;
    l->csize = cs;
    l->nrsv = fmt == FS_FAT32 ? 32 : 1;
    l->nroot = fmt == FS_FAT32 ? 0 : 512;
    uint32_t rootsec = l->nroot * SZDIRE / FF_SS;
    if (sz <= l->nrsv + rootsec + 2) {
        return false;
    }
    // Fixed point: FAT size for the clusters left after the FATs themselves.
    uint32_t fsize = 1;
    for (int it = 0; it < 8; it++) {
        uint32_t data = sz - l->nrsv - rootsec - 2 * fsize;
        if ((int32_t)data <= 0) {
            return false;
        }
        uint32_t ncl = data / cs + 2;
        uint32_t bytes = fmt == FS_FAT32 ? ncl * 4 : fmt == FS_FAT16 ? ncl * 2 : (ncl * 3 + 1) / 2;
        uint32_t need = (bytes + FF_SS - 1) / FF_SS;
        if (need == fsize) {
            break;
        }
        fsize = need;
    }
    l->fsize = fsize;
    if (sz <= l->nrsv + rootsec + 2 * fsize) {
        return false;
    }
    l->nclst = (sz - l->nrsv - rootsec - 2 * fsize) / cs;
    switch (fmt) {
    case FS_FAT12: return l->nclst >= 1 && l->nclst <= 4084;
    case FS_FAT16: return l->nclst >= 4085 && l->nclst <= 65524;
    default: return l->nclst >= 65525 && l->nclst <= 0x0FFFFFF5;
    }
}

// Tries the default cluster size, then larger ones, then smaller ones (or only
// au when given) for one family: FAT12/16, whichever the cluster count gives, or FAT32.
bool choose_family(bool fat32, uint32_t sz, uint32_t au, Layout *l) {
    uint32_t def = default_csize(fat32, sz);
    uint32_t cands[16];
    unsigned n = 0;
    if (au) {
        cands[n++] = au;
    } else {
        for (uint32_t cs = def; cs <= 128; cs *= 2) {
            cands[n++] = cs;
        }
        for (uint32_t cs = def / 2; cs >= 1; cs /= 2) {
            cands[n++] = cs;
        }
    }
    for (unsigned i = 0; i < n; i++) {
        if (fat32 ? plan(FS_FAT32, sz, cands[i], l) : (plan(FS_FAT12, sz, cands[i], l) || plan(FS_FAT16, sz, cands[i], l))) {
            return true;
        }
    }
    return false;
}

// Chooses a type allowed by opt; with both families allowed, FAT32 comes first
// on volumes over 512 MiB.
bool choose(uint8_t opt, uint32_t sz, uint32_t au, Layout *l) {
    bool fat = opt & FM_FAT, fat32 = opt & FM_FAT32;
    if (fat && fat32 && sz > 1048576 && choose_family(true, sz, au, l)) {
        return true;
    }
    return (fat && choose_family(false, sz, au, l)) || (fat32 && choose_family(true, sz, au, l));
}

void build_vbr(uint8_t *b, const Layout &l, uint32_t base, uint32_t sz) {
    memset(b, 0, FF_SS);
    static const uint8_t jmp[3] = {0xEB, 0xFE, 0x90};
    memcpy(b, jmp, 3);
    memcpy(b + 3, "MSWIN4.1", 8);
    st16(b + 11, FF_SS);
    b[13] = (uint8_t)l.csize;
    st16(b + 14, (uint16_t)l.nrsv);
    b[16] = 2;
    st16(b + 17, (uint16_t)l.nroot);
    if (sz < 0x10000 && l.fmt != FS_FAT32) {
        st16(b + 19, (uint16_t)sz);
    } else {
        st32(b + 32, sz);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    uint8_t *ext = b + 36;
    if (l.fmt == FS_FAT32) {
        st32(b + 36, l.fsize);
        st32(b + 44, 2);   // root directory cluster
        st16(b + 48, 1);   // FSInfo sector
        st16(b + 50, 6);   // backup boot sector
        ext = b + 64;
    } else {
        st16(b + 22, (uint16_t)l.fsize);
    }
    ext[0] = 0x80;  // drive number
    ext[2] = 0x29;  // extended boot signature
    st32(ext + 3, make_volid());
    memcpy(ext + 7, "NO NAME    ", 11);
    memcpy(ext + 18, l.fmt == FS_FAT32 ? "FAT32   " : l.fmt == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
    st16(b + 510, 0xAA55);
}

FRESULT write_zeros(FATFS *fs, uint8_t *buf, LBA_t sect, uint32_t n) {
    memset(buf, 0, FF_SS);
    for (uint32_t i = 0; i < n; i++) {
        if (disk_write(fs->drv, buf, sect + i, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

}  // namespace

FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au, void *work, size_t len) {
    if (fs == nullptr || work == nullptr || len < FF_SS || (au % FF_SS) != 0 || au / FF_SS > 128 ||
        (au & (au - 1)) != 0) {
        return FR_INVALID_PARAMETER;
    }
    uint8_t *buf = (uint8_t *)work;
    fs->fs_type = 0;  // the volume must be mounted again afterwards
    fs->mark = 0;
    lock_clear(fs);
    fs->winsect = 0xFFFFFFFF;
    fs->wflag = 0;
    uint8_t stat = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    LBA_t total = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &total) != RES_OK) {
        return FR_DISK_ERR;
    }
    uint16_t ss = FF_SS;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) {
        return FR_DISK_ERR;
    }
    LBA_t base = 0, sz = total;
    bool make_mbr = false;
    if (fs->part != 0) {  // format inside an existing partition
        if (fs->part > 4 || disk_read(fs->drv, buf, 0, 1) != RES_OK || ld16(buf + 510) != 0xAA55) {
            return fs->part > 4 ? FR_INVALID_DRIVE : FR_MKFS_ABORTED;
        }
        const uint8_t *pte = buf + 446 + 16 * (fs->part - 1);
        base = ld32(pte + 8), sz = ld32(pte + 12);
        if (pte[4] == 0 || sz == 0 || base + sz > total) {
            return FR_MKFS_ABORTED;
        }
    } else if (!(opt & FM_SFD)) {
        make_mbr = true;
        base = 63;
        if (total <= base) {
            return FR_MKFS_ABORTED;
        }
        sz = total - base;
    }
    Layout l;
    if (!choose(opt ? opt : (uint8_t)FM_ANY, sz, au / FF_SS, &l)) {
        return FR_MKFS_ABORTED;
    }
    LBA_t fat = base + l.nrsv, root = fat + 2 * l.fsize;
    FRESULT res;
    // FATs: reserved entries 0 and 1 (and the root cluster for FAT32), the rest free.
    for (unsigned n = 0; n < 2; n++) {
        LBA_t s = fat + n * l.fsize;
        if ((res = write_zeros(fs, buf, s, l.fsize)) != FR_OK) {
            return res;
        }
        if (l.fmt == FS_FAT32) {
            st32(buf, 0x0FFFFFF8), st32(buf + 4, 0xFFFFFFFF), st32(buf + 8, 0x0FFFFFFF);
        } else {
            st32(buf, l.fmt == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if (disk_write(fs->drv, buf, s, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    uint32_t rootsec = l.fmt == FS_FAT32 ? l.csize : l.nroot * SZDIRE / FF_SS;
    if ((res = write_zeros(fs, buf, root, rootsec)) != FR_OK || (res = write_zeros(fs, buf, base, l.nrsv)) != FR_OK) {
        return res;
    }
    if (l.fmt == FS_FAT32) {
        memset(buf, 0, FF_SS);
        st32(buf, 0x41615252);
        st32(buf + 484, 0x61417272);
        st32(buf + 488, l.nclst - 1);  // the root takes one cluster
        st32(buf + 492, 2);
        st32(buf + 508, 0xAA550000);
        if (disk_write(fs->drv, buf, base + 1, 1) != RES_OK || disk_write(fs->drv, buf, base + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        build_vbr(buf, l, base, sz);
        if (disk_write(fs->drv, buf, base + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    build_vbr(buf, l, make_mbr || fs->part ? base : 0, sz);
    if (disk_write(fs->drv, buf, base, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (make_mbr) {
        memset(buf, 0, FF_SS);
        uint8_t *pte = buf + 446;
        pte[1] = 1, pte[2] = 1;     // CHS start: head 1, sector 1
        pte[4] = l.fmt == FS_FAT32 ? 0x0C : l.fmt == FS_FAT12 ? 0x01 : sz < 65536 ? 0x04 : 0x06;
        pte[5] = 0xFE, pte[6] = 0xFF, pte[7] = 0xFF;  // CHS end: beyond the CHS range
        st32(pte + 8, base);
        st32(pte + 12, sz);
        st16(buf + 510, 0xAA55);
        if (disk_write(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
