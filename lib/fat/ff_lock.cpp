// The open-object table and the volume's dirty mark.
//
// The table counts the open files and directories of every mounted volume by
// where their directory entry lives (volume, start cluster of the directory
// holding it, byte offset of the short entry). Handles follow their entry:
//
// - a rename moves the table entry (and the writer's idea of where its entry
//   is) to the new place;
// - a removal, or a truncating open, takes the entry out of the directory
//   but leaves its handles working on the old chain: the table entry becomes
//   an orphan that owns the chain, and the last handle to close frees it.
//
// Without this, a handle's next write-back would land in a slot another file
// may have taken, and its clusters would be lost or claimed twice. A cut
// while an orphan is open leaves its chain lost, which f_repair reclaims.
#include "lib/fat/ff_int.h"

namespace ff {

namespace {

struct OpenEntry {
    FATFS *fs;      // null: free
    uint32_t clu;   // key; meaningless for an orphan
    uint32_t ofs;
    uint16_t readers;
    bool orphan;    // the directory entry is gone; `chain` is freed at the last close
    FIL *writer;    // the one handle open for writing, or null
    uint32_t chain;
};

OpenEntry open_table[FF_FS_LOCK];

OpenEntry *find(const FF_DIRPOS *dp) {
    for (OpenEntry &e : open_table) {
        if (e.fs == dp->fs && e.fs != nullptr && !e.orphan && e.clu == dp->sclust && e.ofs == dp->dptr) {
            return &e;
        }
    }
    return nullptr;
}

OpenEntry *entry_of(uint8_t id) { return id == 0 || id > FF_FS_LOCK ? nullptr : &open_table[id - 1]; }

}  // namespace

bool lock_room(void) {
    for (const OpenEntry &e : open_table) {
        if (e.fs == nullptr) {
            return true;
        }
    }
    return false;
}

FRESULT lock_check(const FF_DIRPOS *dp, LockAccess acc) {
    OpenEntry *e = find(dp);
    if (e == nullptr) {
        return lock_room() ? FR_OK : FR_TOO_MANY_OPEN_FILES;
    }
    if (e->writer == nullptr) {
        return FR_OK;
    }
    // A reader sees what the writer has written so far. A new writer takes
    // the item over: two writers would each extend the chain their own way,
    // so the old one is written back and closed (its next use fails with
    // FR_INVALID_OBJECT). This is what lets `open(p, 'a').write(x)` run in
    // a loop while the collector has not yet closed the dropped files.
    FIL *old = e->writer;
    FRESULT res = f_sync(old);
    if (res == FR_OK && acc == LOCK_WRITE) {
        e->writer = nullptr;
        old->lockid = 0;
        old->fs = nullptr;
        if (e->readers == 0) {
            *e = {};
        }
    }
    return res;
}

uint8_t lock_inc(const FF_DIRPOS *dp, FIL *writer) {
    OpenEntry *e = find(dp);
    if (e == nullptr) {
        for (OpenEntry &f : open_table) {
            if (f.fs == nullptr) {
                f = {dp->fs, dp->sclust, dp->dptr, 0, false, nullptr, 0};
                e = &f;
                break;
            }
        }
        if (e == nullptr) {
            return 0;
        }
    }
    if (writer != nullptr) {
        if (e->writer != nullptr) {
            return 0;
        }
        e->writer = writer;
    } else {
        e->readers++;
    }
    return (uint8_t)(e - open_table + 1);
}

FRESULT lock_dec(FATFS *fs, uint8_t id, FIL *writer) {
    OpenEntry *e = entry_of(id);
    if (e == nullptr || e->fs != fs) {
        return FR_OK;
    }
    if (writer != nullptr) {
        if (e->orphan && writer->sclust != 0) {
            e->chain = writer->sclust;  // it may have started the chain after the removal
        }
        e->writer = nullptr;
    } else if (e->readers > 0) {
        e->readers--;
    }
    if (e->writer != nullptr || e->readers != 0) {
        return FR_OK;
    }
    bool orphan = e->orphan;
    uint32_t chain = e->chain;
    *e = {};
    if (!orphan || chain == 0) {
        return FR_OK;
    }
    // The last handle of a removed item: its chain goes now. On a volume
    // that has become read-only it stays lost until the next repair.
    FRESULT res = check_volume(fs, true);
    if (res == FR_OK && (res = remove_chain(fs, chain, 0)) == FR_OK) {
        res = sync_fs(fs);
    }
    return res == FR_WRITE_PROTECTED ? FR_OK : res;
}

FRESULT lock_orphan(const FF_DIRPOS *dp, bool *kept) {
    OpenEntry *e = find(dp);
    *kept = e != nullptr;
    if (e == nullptr) {
        return FR_OK;
    }
    FATFS *fs = dp->fs;
    FRESULT res = e->writer != nullptr ? f_sync(e->writer) : FR_OK;
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
    }
    if (res != FR_OK) {
        return res;
    }
    e->chain = ld_clust(fs, fs->win + dp->dptr % FF_SS);
    e->orphan = true;
    return FR_OK;
}

void lock_moved(const FF_DIRPOS *from, const FF_DIRPOS *to) {
    OpenEntry *e = find(from);
    if (e == nullptr) {
        return;
    }
    e->clu = to->sclust;
    e->ofs = to->dptr;
    if (e->writer != nullptr) {
        e->writer->dir_sect = to->sect;
        e->writer->dir_ofs = to->dptr % FF_SS;
    }
}

FRESULT lock_sync_writer(const FF_DIRPOS *dp) {
    OpenEntry *e = find(dp);
    return e != nullptr && e->writer != nullptr ? f_sync(e->writer) : FR_OK;
}

bool lock_is_orphan(uint8_t id) {
    const OpenEntry *e = entry_of(id);
    return e != nullptr && e->orphan;
}

void lock_clear(const FATFS *fs) {
    for (OpenEntry &e : open_table) {
        if (e.fs == fs) {
            e = {};
        }
    }
}

bool lock_any(const FATFS *fs) {
    for (const OpenEntry &e : open_table) {
        if (e.fs == fs) {
            return true;
        }
    }
    return false;
}

bool lock_busy(const FATFS *fs) {
    for (const OpenEntry &e : open_table) {
        if (e.fs == fs && (e.writer != nullptr || e.orphan)) {
            return true;
        }
    }
    return false;
}

// ---- The dirty mark ---------------------------------------------------------------

// Offset of the boot sector's state byte (bit 0: not cleanly unmounted).
static unsigned state_ofs(const FATFS *fs) { return fs->fs_type == FS_FAT32 ? 65 : 37; }

// The clean-shutdown bit of FAT entry 1 (FAT16/32; 0 for FAT12).
static uint32_t clean_bit(const FATFS *fs) {
    return fs->fs_type == FS_FAT32 ? 0x08000000 : fs->fs_type == FS_FAT16 ? 0x8000 : 0;
}

// Sets or clears the boot sector's flag (and, when clearing, sets the FAT's
// clean-shutdown bit in every copy). Written through the window, so the mark
// reaches the device before any later change does.
FRESULT set_mark(FATFS *fs, bool dirty) {
    FRESULT res = move_window(fs, fs->volbase);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *p = fs->win + state_ofs(fs);
    if (((*p & 1) != 0) != dirty) {
        *p = (uint8_t)(dirty ? *p | 1 : *p & ~1);
        fs->wflag = 1;
        if ((res = sync_window(fs)) != FR_OK) {
            return res;
        }
    }
    if (!dirty && clean_bit(fs) != 0) {
        if ((res = move_window(fs, fs->fatbase)) != FR_OK) {
            return res;
        }
        unsigned at = fs->fs_type == FS_FAT32 ? 4 : 2;
        uint32_t v = fs->fs_type == FS_FAT32 ? ld32(fs->win + at) : ld16(fs->win + at);
        if ((v & clean_bit(fs)) == 0) {
            if (fs->fs_type == FS_FAT32) {
                st32(fs->win + at, v | clean_bit(fs));
            } else {
                st16(fs->win + at, (uint16_t)(v | clean_bit(fs)));
            }
            fs->wflag = 1;  // sync_window mirrors it into every copy
        }
        if ((res = sync_window(fs)) != FR_OK) {
            return res;
        }
    }
    fs->mark = dirty ? 2 : 1;
    return FR_OK;
}

// The boot sector while the window holds another sector. One buffer for
// all volumes: the module runs on one thread.
static uint8_t mark_sector[FF_SS];

FRESULT mark_before_change(FATFS *fs) {
    if (fs->winsect == fs->volbase) {  // the change is to the boot sector itself
        fs->win[state_ofs(fs)] |= 1;
    } else {
        if (disk_read(fs->drv, mark_sector, fs->volbase, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        if (!(mark_sector[state_ofs(fs)] & 1)) {
            mark_sector[state_ofs(fs)] |= 1;
            if (disk_write(fs->drv, mark_sector, fs->volbase, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    fs->mark = 2;
    return FR_OK;
}

}  // namespace ff

using namespace ff;

FRESULT f_isdirty(FATFS *fs, bool *dirty) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if ((res = move_window(fs, fs->volbase)) != FR_OK) {
        return res;
    }
    *dirty = (fs->win[state_ofs(fs)] & 1) != 0;
    if (!*dirty && clean_bit(fs) != 0) {
        if ((res = move_window(fs, fs->fatbase)) != FR_OK) {
            return res;
        }
        uint32_t v = fs->fs_type == FS_FAT32 ? ld32(fs->win + 4) : ld16(fs->win + 2);
        *dirty = (v & clean_bit(fs)) == 0;
    }
    return FR_OK;
}

FRESULT f_setclean(FATFS *fs) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (lock_busy(fs)) {
        return FR_LOCKED;  // a writer, or a removed file still open, can change the volume yet
    }
    bool dirty = fs->mark == 2;
    if (fs->mark == 0 && (res = f_isdirty(fs, &dirty)) != FR_OK) {
        return res;
    }
    if (!dirty) {
        fs->mark = 1;
        return sync_fs(fs);
    }
    uint8_t stat = 0;
    if (disk_ioctl(fs->drv, IOCTL_STATUS, &stat) == RES_OK && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    // Everything the mark covers is on the device before the mark goes.
    if ((res = sync_fs(fs)) != FR_OK || (res = set_mark(fs, false)) != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}
