// Checking and mending a volume after a cut, as fsck would.
//
// One pass over the directory tree, breadth-first without recursion: a bit
// per cluster says the cluster belongs to a chain already seen (`used`),
// another that it starts a directory still to be read (`pending`). Every
// chain is walked once; a chain that runs into a cluster already seen (a
// cross-link or a loop), into a free or bad entry, or past its file's size
// is ended there. Then every allocated cluster nothing reached is freed and
// the FAT copies are made equal to the first. Memory: the two bitmaps the
// caller supplies and a few sector-sized buffers on the stack; time: one
// read of every directory sector and of every chain.
#include "lib/fat/ff_int.h"

#include <cstring>

namespace ff {

namespace {

constexpr uint32_t EOC = 0x0FFFFFFF;

struct Check {
    FATFS *fs;
    uint8_t *used;
    uint8_t *pending;
    FF_REPAIR *rep;
};

bool bit(const uint8_t *map, uint32_t c) { return (map[c / 8] >> (c % 8)) & 1; }
void set_bit(uint8_t *map, uint32_t c, bool on) {
    map[c / 8] = (uint8_t)(on ? map[c / 8] | (1u << (c % 8)) : map[c / 8] & ~(1u << (c % 8)));
}

bool in_range(const FATFS *fs, uint32_t c) { return c >= 2 && c < fs->n_fatent; }

// Marks the chain from cl (which the caller checked is in range, unseen and
// allocated) as seen, and ends it after `limit` clusters (0 = no limit) or
// where it breaks. *count: clusters kept.
FRESULT walk_chain(Check &k, uint32_t cl, uint32_t limit, uint32_t *count) {
    FATFS *fs = k.fs;
    uint32_t n = 0;
    for (;;) {
        set_bit(k.used, cl, true);
        n++;
        uint32_t nxt = get_fat(fs, cl);
        if (nxt == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        bool end = nxt == EOC;  // what get_fat answers for every end-of-chain mark
        if (!end && (n == limit || nxt < 2 || nxt >= fs->n_fatent || bit(k.used, nxt))) {
            // Past the size, a broken link, or a cluster some chain (this
            // one, in a loop) already has.
            FRESULT res = put_fat(fs, cl, EOC);
            if (res != FR_OK) {
                return res;
            }
            k.rep->truncated++;
            end = true;
        }
        if (end) {
            *count = n;
            return FR_OK;
        }
        cl = nxt;
    }
}

// Marks the entries [from, to) of directory dcl deleted.
FRESULT kill_entries(FATFS *fs, uint32_t dcl, uint32_t from, uint32_t to) {
    FF_DIRPOS d = {};
    d.fs = fs;
    d.sclust = dcl;
    FRESULT res = dir_sdi(&d, from);
    while (res == FR_OK && d.dptr < to) {
        if ((res = move_window(fs, d.sect)) != FR_OK) {
            break;
        }
        dir_entry(&d)[DIR_Name] = DDEM;
        fs->wflag = 1;
        res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// The short entry at d (ent is a copy of it; lfn_from is where its item
// starts) has been read: checks what it claims.
FRESULT check_item(Check &k, FF_DIRPOS *d, const uint8_t *ent, uint32_t lfn_from) {
    FATFS *fs = k.fs;
    uint32_t cl = ld_clust(fs, ent);
    uint32_t size = ld32(ent + DIR_FileSize);
    bool is_dir = (ent[DIR_Attr] & AM_DIR) != 0;
    LBA_t sect = d->sect;
    unsigned at = d->dptr % FF_SS;
    FRESULT res;
    uint32_t first = in_range(fs, cl) && !bit(k.used, cl) ? get_fat(fs, cl) : 0;
    if (first == END_OF_CHAIN) {
        return FR_DISK_ERR;
    }
    bool chain_ok = first >= 2;  // a next cluster or an end mark: not free, not bad
    if (cl == 0 && !is_dir) {
        if (size != 0) {  // no chain, but a size
            if ((res = move_window(fs, sect)) != FR_OK) {
                return res;
            }
            st32(fs->win + at + DIR_FileSize, 0);
            fs->wflag = 1;
            k.rep->resized++;
        }
        return FR_OK;
    }
    if (!chain_ok) {
        // The start cluster is out of range, free, bad, or another chain's
        // (an entry a cut left twice, say during a rename): the entry goes.
        k.rep->dropped++;
        return kill_entries(fs, d->sclust, lfn_from, d->dptr + SZDIRE);
    }
    uint32_t csz = (uint32_t)fs->csize * FF_SS;
    uint32_t need = is_dir ? 0 : (uint32_t)(((uint64_t)size + csz - 1) / csz);
    if (!is_dir && need == 0) {  // an empty file with a chain: the chain is lost
        if ((res = move_window(fs, sect)) != FR_OK) {
            return res;
        }
        st_clust(fs, fs->win + at, 0);
        fs->wflag = 1;
        k.rep->resized++;
        return FR_OK;
    }
    uint32_t got = 0;
    if ((res = walk_chain(k, cl, need, &got)) != FR_OK) {
        return res;
    }
    if (is_dir) {
        set_bit(k.pending, cl, true);
    } else if (got < need) {  // the chain is shorter than the size: the size goes
        if ((res = move_window(fs, sect)) != FR_OK) {
            return res;
        }
        st32(fs->win + at + DIR_FileSize, got * csz);
        fs->wflag = 1;
        k.rep->resized++;
    }
    return FR_OK;
}

// Reads directory dcl (0: the root): every item is checked, long-name
// entries that belong to no short entry are removed.
FRESULT check_dir(Check &k, uint32_t dcl) {
    FATFS *fs = k.fs;
    FF_DIRPOS d = {};
    d.fs = fs;
    d.sclust = dcl;
    FRESULT res = dir_sdi(&d, 0);
    bool in_run = false;   // inside a run of long-name entries
    uint32_t run_from = 0;
    unsigned ord = 0, sum = 0;
    uint32_t stop = 0xFFFFFFFF;  // where the directory's entries end
    while (res == FR_OK) {
        if ((res = move_window(fs, d.sect)) != FR_OK) {
            return res;
        }
        uint8_t ent[SZDIRE];
        memcpy(ent, dir_entry(&d), SZDIRE);
        uint8_t c = ent[DIR_Name];
        if (c == 0) {
            stop = d.dptr;
            break;
        }
        uint8_t attr = ent[DIR_Attr] & 0x3F;
        uint32_t here = d.dptr;
        if (c == DDEM) {
            if (in_run) {
                k.rep->orphan_lfn++;
                if ((res = kill_entries(fs, dcl, run_from, here)) != FR_OK) {
                    return res;
                }
            }
            in_run = false;
        } else if (attr == AM_LFN) {
            bool starts = (c & LLEF) != 0;
            bool follows = in_run && !starts && (c & 0x3F) == ord - 1 && ent[LDIR_Chksum] == sum && ord > 1;
            if (!follows && in_run) {  // the run before this entry never reached its short entry
                k.rep->orphan_lfn++;
                if ((res = kill_entries(fs, dcl, run_from, here)) != FR_OK) {
                    return res;
                }
                in_run = false;
            }
            if (starts && (c & 0x3F) >= 1 && (c & 0x3F) <= 20) {
                in_run = true;
                run_from = here;
                ord = c & 0x3F;
                sum = ent[LDIR_Chksum];
            } else if (follows) {
                ord--;
            } else {
                k.rep->orphan_lfn++;
                if ((res = kill_entries(fs, dcl, here, here + SZDIRE)) != FR_OK) {
                    return res;
                }
            }
        } else {
            uint32_t item_from = here;
            if (in_run) {
                if (ord == 1 && sum == sum_sfn(ent)) {
                    item_from = run_from;
                } else {
                    k.rep->orphan_lfn++;
                    if ((res = kill_entries(fs, dcl, run_from, here)) != FR_OK) {
                        return res;
                    }
                }
            }
            in_run = false;
            if (!(attr & AM_VOL) && c != '.') {
                if ((res = dir_sdi(&d, here)) != FR_OK || (res = check_item(k, &d, ent, item_from)) != FR_OK) {
                    return res;
                }
            }
        }
        if ((res = dir_sdi(&d, here)) == FR_OK) {  // the window may have moved: find the place again
            res = dir_next(&d, false);
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_OK;
    }
    if (res == FR_OK && in_run) {  // a run at the very end of the directory
        k.rep->orphan_lfn++;
        res = kill_entries(fs, dcl, run_from, stop);
    }
    return res;
}

// Frees every allocated cluster no chain reached.
FRESULT free_lost(Check &k) {
    FATFS *fs = k.fs;
    for (uint32_t c = 2; c < fs->n_fatent; c++) {
        if (bit(k.used, c)) {
            continue;
        }
        uint32_t v = get_fat(fs, c);
        if (v == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        if (v == 0 || v == 1) {  // free, or marked bad
            continue;
        }
        FRESULT res = put_fat(fs, c, 0);
        if (res != FR_OK) {
            return res;
        }
        k.rep->lost_clusters++;
    }
    return FR_OK;
}

// Makes every FAT copy equal to the first.
FRESULT align_copies(Check &k) {
    FATFS *fs = k.fs;
    uint8_t other[FF_SS];
    for (uint32_t s = 0; s < fs->fsize; s++) {
        FRESULT res = move_window(fs, fs->fatbase + s);
        if (res != FR_OK) {
            return res;
        }
        for (unsigned n = 1; n < fs->n_fats; n++) {
            LBA_t copy = fs->fatbase + n * fs->fsize + s;
            if (disk_read(fs->drv, other, copy, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
            if (memcmp(other, fs->win, FF_SS) != 0) {
                if (disk_write(fs->drv, fs->win, copy, 1) != RES_OK) {
                    return FR_DISK_ERR;
                }
                k.rep->fat_sectors++;
            }
        }
    }
    return FR_OK;
}

}  // namespace

}  // namespace ff

using namespace ff;

FRESULT f_repair(FATFS *fs, uint8_t *work, size_t len, FF_REPAIR *rep) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    if (lock_any(fs)) {
        return FR_LOCKED;
    }
    size_t nb = (fs->n_fatent + 7) / 8;
    if (work == nullptr || len < 2 * nb) {
        return FR_NOT_ENOUGH_CORE;
    }
    *rep = {};
    Check k = {fs, work, work + nb, rep};
    memset(work, 0, 2 * nb);
    if (fs->fs_type == FS_FAT32) {  // the root is a chain too
        uint32_t got, root = fs->dirbase;
        uint32_t first = in_range(fs, root) ? get_fat(fs, root) : 0;
        if (first == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        if (first < 2) {
            return FR_INT_ERR;  // no root to start from: nothing can be trusted
        }
        if ((res = walk_chain(k, root, 0, &got)) != FR_OK) {
            return res;
        }
    }
    res = check_dir(k, 0);
    for (uint32_t at = 0; res == FR_OK && at < nb;) {
        if (k.pending[at] == 0) {
            at++;
            continue;
        }
        uint32_t c = at * 8;
        while (!bit(k.pending, c)) {
            c++;
        }
        set_bit(k.pending, c, false);
        res = check_dir(k, c);
        at = 0;  // reading it may have found directories anywhere
    }
    if (res == FR_OK) {
        res = free_lost(k);
    }
    if (res == FR_OK) {
        res = sync_window(fs);
    }
    if (res == FR_OK) {
        res = align_copies(k);
    }
    if (res == FR_OK) {
        fs->free_clst = 0xFFFFFFFF;  // counted again, and written to FSInfo on FAT32
        uint32_t nfree;
        res = f_getfree(fs, &nfree);
    }
    return res == FR_OK ? sync_fs(fs) : res;
}
