// The sector window, FAT entries, cluster chains and mounting.
//
// Invariant: fs->win holds sector fs->winsect; when fs->wflag is set it differs
// from the disk and is written (to every FAT copy when it is a FAT sector)
// before the window moves or the volume is synced.
#include "lib/fat/ff_int.h"

#include <cstring>

namespace ff {

// Flushes the window without moving it. Every write of window content goes through here, which is
// why the clean mark and the FAT copies are handled in this one place.
FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    if (fs->mark == 1) {
        // The first change after the volume was marked clean: the mark goes
        // first, so a cut anywhere in what follows leaves a volume that says so.
        FRESULT res = mark_before_change(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->wflag = 0;
    // The unsigned subtraction tests both ends of the first FAT at once, because a sector below
    // fatbase wraps to a huge number. With fatbase 32 and fsize 100, sector 40 gives 8 and is
    // repeated at sector 140, while sector 10 wraps and is not mirrored.
    if (fs->winsect - fs->fatbase < fs->fsize) {  // mirror into the other FATs
        for (unsigned n = 1; n < fs->n_fats; n++) {
            if (disk_write(fs->drv, fs->win, fs->winsect + n * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

// Pointers into fs->win refer to other data once this has loaded another sector, so callers must
// take them again afterwards. If the flush fails, the old sector stays in place.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have overwritten part of the buffer, so it is tied to no sector and
        // the next request reads again.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// The window goes first, then FSInfo, and the device flush last so that it covers both.
FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag) {
        LBA_t s = fs->volbase + 1;
        res = move_window(fs, s);
        if (res != FR_OK) {
            return res;
        }
        // The signatures are checked before the counters are stored, so a sector that is not
        // FSInfo is left alone. The flag is cleared below in either case.
        if (ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272) {
            st32(fs->win + 488, fs->free_clst);
            st32(fs->win + 492, fs->last_clst);
            fs->wflag = 1;
            res = sync_window(fs);
            if (res != FR_OK) {
                return res;
            }
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Data clusters are numbered from 2, so with database 1000 and csize 8, cluster 5 starts at 1000 +
// 8 * 3 = 1024. A result of 0 means the number is out of range.
LBA_t clst2sect(const FATFS *fs, uint32_t clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 0;
    }
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

// Brings the three FAT widths to one set of answers: 0 is free, 1 is bad or out of range,
// 0x0FFFFFFF is the real end of a chain, and other values are the next cluster. END_OF_CHAIN is
// returned only when a FAT sector could not be loaded, so callers treat it as a disk error.
uint32_t get_fat(FATFS *fs, uint32_t clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        // A FAT12 entry takes one and a half bytes and can straddle two sectors: cluster 341
        // starts at byte 341 + 170 = 511. That is why the window is positioned again for the
        // second byte.
        unsigned bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return END_OF_CHAIN;
        }
        unsigned v = fs->win[bc % FF_SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return END_OF_CHAIN;
        }
        v |= (unsigned)fs->win[bc % FF_SS] << 8;
        // Two entries share three bytes. An odd cluster owns the upper 12 bits of the pair just
        // read, an even one the lower 12.
        v = (clst & 1) ? v >> 4 : v & 0xFFF;
        return v >= 0xFF8 ? 0x0FFFFFFF : (v == 0xFF7 ? 1 : v);
    }
    case FS_FAT16: {
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) {
            return END_OF_CHAIN;
        }
        unsigned v = ld16(fs->win + clst * 2 % FF_SS);
        return v >= 0xFFF8 ? 0x0FFFFFFF : (v == 0xFFF7 ? 1 : v);
    }
    default: {
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) {
            return END_OF_CHAIN;
        }
        uint32_t v = ld32(fs->win + clst * 4 % FF_SS) & 0x0FFFFFFF;
        return v >= 0x0FFFFFF8 ? 0x0FFFFFFF : (v == 0x0FFFFFF7 ? 1 : v);
    }
    }
}

// Changes only the window; the new value reaches the disk when the window next moves or is synced.
FRESULT put_fat(FATFS *fs, uint32_t clst, uint32_t val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        unsigned bc = clst + clst / 2;
        if ((res = move_window(fs, fs->fatbase + bc / FF_SS)) != FR_OK) {
            return res;
        }
        // For an odd cluster the low nibble here belongs to the entry before it and is kept.
        // Storing 0xABC puts 0xC in the high nibble of this byte and 0xAB in the next.
        uint8_t *p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (uint8_t)((*p & 0x0F) | (val << 4 & 0xF0)) : (uint8_t)val;
        // Set before the second move_window, which may leave this sector; otherwise the first half
        // of the entry would be lost.
        fs->wflag = 1;
        bc++;
        if ((res = move_window(fs, fs->fatbase + bc / FF_SS)) != FR_OK) {
            return res;
        }
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (uint8_t)(val >> 4) : (uint8_t)((*p & 0xF0) | (val >> 8 & 0x0F));
        break;
    }
    case FS_FAT16:
        if ((res = move_window(fs, fs->fatbase + clst / (FF_SS / 2))) != FR_OK) {
            return res;
        }
        st16(fs->win + clst * 2 % FF_SS, (uint16_t)val);
        break;
    default: {
        if ((res = move_window(fs, fs->fatbase + clst / (FF_SS / 4))) != FR_OK) {
            return res;
        }
        uint8_t *p = fs->win + clst * 4 % FF_SS;
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));  // keep the reserved bits
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

// An unknown count (0xFFFFFFFF) fails the range test and stays unknown. FSInfo is still marked for
// writing.
static void change_free(FATFS *fs, int delta) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst += delta;
    }
    fs->fsi_flag = 1;
}

// Frees clst and everything after it. A nonzero pclst is the last cluster to keep and is made the
// new end first, so the kept part does not lead into freed clusters.
FRESULT remove_chain(FATFS *fs, uint32_t clst, uint32_t pclst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    if (pclst != 0 && (res = put_fat(fs, pclst, 0x0FFFFFFF)) != FR_OK) {
        return res;
    }
    while (clst >= 2 && clst < fs->n_fatent) {
        // The link must be read before the entry is zeroed, or the rest of the chain could no
        // longer be found.
        uint32_t nxt = get_fat(fs, clst);
        if (nxt == 0) {
            break;  // already free: the chain ended early
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        if ((res = put_fat(fs, clst, 0)) != FR_OK) {
            return res;
        }
        change_free(fs, 1);
        clst = nxt;
    }
    return FR_OK;
}

// Allocates one cluster, appended to clst or starting a new chain when clst is 0. Returns the new
// cluster, 0 when none is free, 1 for an inconsistent FAT, or END_OF_CHAIN for a disk error.
uint32_t create_chain(FATFS *fs, uint32_t clst) {
    uint32_t scl = clst ? clst : fs->last_clst;
    if (scl < 2 || scl >= fs->n_fatent) {
        // The search starts one past scl, so 1 makes cluster 2 the first candidate.
        scl = 1;
    }
    if (fs->free_clst == 0) {
        return 0;
    }
    uint32_t ncl = scl;
    bool found = false;
    // Visits each cluster once, wrapping at the end. With n_fatent 10 and scl 7 the order is 8, 9,
    // 2, 3, 4, 5, 6, 7.
    for (uint32_t n = 0; n < fs->n_fatent - 2 && !found; n++) {
        ncl = ncl + 1 >= fs->n_fatent ? 2 : ncl + 1;
        uint32_t v = get_fat(fs, ncl);
        if (v == END_OF_CHAIN) {
            return v;
        }
        found = v == 0;  // 1 here is a bad-cluster mark: skip it
    }
    if (!found) {
        return 0;
    }
    // The new cluster is marked as an end before the old tail links to it, so the tail never
    // points at an entry still marked free.
    FRESULT res = put_fat(fs, ncl, 0x0FFFFFFF);
    if (res == FR_OK && clst != 0) {
        res = put_fat(fs, clst, ncl);
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR ? END_OF_CHAIN : 1;
    }
    fs->last_clst = ncl;
    change_free(fs, -1);
    return ncl;
}

// Writes zeros over the cluster without going through the window, so a FAT
// sector waiting there (the one linking this cluster into a directory) stays
// unwritten until the zeros are on disk: a cut here never links a cluster of
// old bytes into a directory.
FRESULT zero_cluster(FATFS *fs, uint32_t clst) {
    static const uint8_t zeros[FF_SS] = {};
    LBA_t sect = clst2sect(fs, clst);
    if (fs->winsect - sect < fs->csize) {  // a copy of one of these sectors: make it match
        memset(fs->win, 0, FF_SS);
        fs->wflag = 0;
    }
    for (unsigned n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drv, zeros, sect + n, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

uint32_t ld_clust(const FATFS *fs, const uint8_t *dir) {
    uint32_t cl = ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        cl |= (uint32_t)ld16(dir + DIR_FstClusHI) << 16;
    }
    return cl;
}

// Does not set wflag; a caller whose dir points into the window must do so.
void st_clust(const FATFS *fs, uint8_t *dir, uint32_t cl) {
    st16(dir + DIR_FstClusLO, (uint16_t)cl);
    if (fs->fs_type == FS_FAT32) {
        st16(dir + DIR_FstClusHI, (uint16_t)(cl >> 16));
    }
}

FRESULT check_volume(FATFS *fs, bool write) {
    if (fs == nullptr || fs->fs_type == 0) {
        return FR_NOT_ENABLED;
    }
    if (write) {
        // The device's answer can change while mounted (the host may take the
        // drive over), so every writing call asks again.
        uint8_t stat = 0;
        // If the status query fails, the previous answer in fs->ro stands.
        if (disk_ioctl(fs->drv, IOCTL_STATUS, &stat) == RES_OK) {
            fs->ro = (stat & STA_PROTECT) != 0;
        }
        if (fs->ro) {
            return FR_WRITE_PROTECTED;
        }
    }
    return FR_OK;
}

}  // namespace ff

using namespace ff;

// Whether the sector in fs->win is a FAT boot sector we can use.
static bool is_fat_vbr(const uint8_t *b) {
    if (ld16(b + 510) != 0xAA55 || !(b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8)) {
        return false;
    }
    unsigned spc = b[13];
    // The and-test accepts only powers of two: 8 & 7 is 0, but 6 & 5 is 4.
    return ld16(b + 11) == FF_SS && spc != 0 && (spc & (spc - 1)) == 0 && ld16(b + 14) != 0 &&
           (b[16] == 1 || b[16] == 2);
}

// Finds the volume's first sector: the whole disk, or the chosen (or first FAT) MBR partition.
static FRESULT find_volume(FATFS *fs, LBA_t *base) {
    FRESULT res = move_window(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fs->part == 0 && is_fat_vbr(fs->win)) {
        *base = 0;
        return FR_OK;
    }
    if (ld16(fs->win + 510) != 0xAA55 || fs->part > 4) {
        return FR_NO_FILESYSTEM;
    }
    // The start sectors are copied out first because the probing below replaces the partition
    // table in the window.
    LBA_t starts[4];
    for (unsigned i = 0; i < 4; i++) {
        const uint8_t *pte = fs->win + 446 + 16 * i;
        starts[i] = pte[4] ? ld32(pte + 8) : 0;
    }
    for (unsigned i = 0; i < 4; i++) {
        if (fs->part != 0 && i != fs->part - 1u) {
            continue;
        }
        // For an empty slot the move is not evaluated and res is still FR_OK, so the loop goes on;
        // only a real read failure ends the search.
        if (starts[i] == 0 || (res = move_window(fs, starts[i])) != FR_OK) {
            if (res != FR_OK) {
                return res;
            }
            continue;
        }
        if (is_fat_vbr(fs->win)) {
            *base = starts[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Reads the BPB of the boot sector in fs->win into fs.
static FRESULT read_bpb(FATFS *fs, LBA_t base) {
    const uint8_t *b = fs->win;
    // A zero in the 16-bit field means the size is in the 32-bit field; the total sector count
    // below works the same way.
    uint32_t fasize = ld16(b + 22);
    if (fasize == 0) {
        fasize = ld32(b + 36);
    }
    uint32_t tsect = ld16(b + 19);
    if (tsect == 0) {
        tsect = ld32(b + 32);
    }
    uint32_t nrsv = ld16(b + 14);
    fs->n_fats = b[16];
    fs->csize = b[13];
    fs->n_rootdir = ld16(b + 17);
    fs->fsize = fasize;
    if (fs->n_rootdir % (FF_SS / SZDIRE) != 0 || fasize == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Sectors before the data area. With 1 reserved sector, two FATs of 9 and 224 root entries
    // this is 1 + 18 + 14 = 33, so a volume of 2880 one-sector clusters has 2847 of them and is
    // FAT12.
    uint32_t sysect = nrsv + fasize * fs->n_fats + fs->n_rootdir / (FF_SS / SZDIRE);
    if (tsect <= sysect) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t nclst = (tsect - sysect) / fs->csize;
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the type; the type text in the boot sector is not consulted.
    uint8_t fmt = nclst <= 4084 ? FS_FAT12 : nclst <= 65524 ? FS_FAT16 : FS_FAT32;
    fs->n_fatent = nclst + 2;
    fs->volbase = base;
    fs->fatbase = base + nrsv;
    fs->database = base + sysect;
    uint32_t need;  // bytes of FAT the clusters need
    if (fmt == FS_FAT32) {
        if (ld16(b + 42) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld32(b + 44);
        need = fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
        // FAT12 rounds up to a whole byte: 2849 entries need 4273 + 1 = 4274 bytes, which is 9
        // sectors.
        need = fmt == FS_FAT16 ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    if (fs->fsize < (need + FF_SS - 1) / FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    // Set last, so a rejected boot sector leaves the volume unmounted.
    fs->fs_type = fmt;
    return FR_OK;
}

// Starts from nothing: changes still waiting in the window are discarded, so call f_umount first
// to keep them.
FRESULT f_mount(FATFS *fs) {
    lock_clear(fs);  // handles of an earlier mount are invalid from here on
    fs->fs_type = 0;
    fs->mark = 0;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    fs->winsect = 0xFFFFFFFF;
    fs->cdir = 0;
    // Preset to "not initialised", so a hook that reports success without filling it in does not
    // count as ready.
    uint8_t stat = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    fs->ro = (stat & STA_PROTECT) != 0;
    uint16_t ss = FF_SS;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    LBA_t base = 0;
    FRESULT res = find_volume(fs, &base);
    if (res != FR_OK) {
        return res;
    }
    if ((res = read_bpb(fs, base)) != FR_OK) {
        return res;
    }
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    // Offset 48 is tested while the boot sector is still in the window; the move after it loads
    // FSInfo. A failure here costs only the hints, not the mount. last_clst needs no range check
    // because create_chain makes its own.
    if (fs->fs_type == FS_FAT32 && ld16(fs->win + 48) == 1 && move_window(fs, base + 1) == FR_OK &&
        ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 && ld32(fs->win + 508) == 0xAA550000) {
        fs->free_clst = ld32(fs->win + 488);
        fs->last_clst = ld32(fs->win + 492);
        if (fs->free_clst > fs->n_fatent - 2) {
            fs->free_clst = 0xFFFFFFFF;
        }
    }
    // Files opened under an earlier mount carry the old number and are refused from now on.
    fs->id++;
    return FR_OK;
}

// The volume ends up unmounted even when the flush fails, and that error is returned. Sizes held
// in open FIL records are not written here, so close files first.
FRESULT f_umount(FATFS *fs) {
    FRESULT res = check_volume(fs, false);
    if (res == FR_OK) {
        res = sync_fs(fs);  // writes only what is pending
    }
    if (fs) {
        lock_clear(fs);
        fs->fs_type = 0;
    }
    return res;
}

FRESULT f_getfree(FATFS *fs, uint32_t *nclst) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    // Only an unknown count costs a scan of the whole FAT. The result is kept, and create_chain
    // and remove_chain adjust it from then on.
    if (fs->free_clst > fs->n_fatent - 2) {
        uint32_t n = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            uint32_t v = get_fat(fs, c);
            if (v == END_OF_CHAIN) {
                return FR_DISK_ERR;
            }
            n += v == 0;
        }
        fs->free_clst = n;
        fs->fsi_flag = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}
