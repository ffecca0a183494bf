// Directory walking: entry positions, long-name assembly, lookup, creation
// and removal of items, and path resolution.
//
// A directory item is zero or more long-name entries (highest ordinal first,
// each carrying the checksum of the short name) followed by its short entry.
// dp->dptr is always the byte offset of the entry in the window at dp->sect.
#include "lib/fat/ff_int.h"

#include <cstring>

namespace ff {

// Offsets of the 13 characters inside a long-name entry. They are not evenly spaced because other
// fields lie between them; pick_lfn reads and dir_register writes through this table, so both
// agree.
static const uint8_t lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Places dp at byte ofs of its directory without loading the sector. It also resets blk_ofs, so a
// caller that needs the old value must read it first.
FRESULT dir_sdi(FF_DIRPOS *dp, uint32_t ofs) {
    FATFS *fs = dp->fs;
    uint32_t clst = dp->sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    dp->dptr = ofs;
    dp->blk_ofs = 0xFFFFFFFF;
    // Still 0 here means the fixed root area of FAT12 and FAT16, which has no chain. dp->clust
    // stays 0 so that dir_next knows to step by sector and stop at n_rootdir.
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / FF_SS;
        return FR_OK;
    }
    uint32_t csz = (uint32_t)fs->csize * FF_SS;
    // With clusters of 2048 bytes, ofs 5000 takes two links and leaves 904, which is the second
    // sector of the third cluster. dptr keeps the full 5000.
    while (ofs >= csz) {
        clst = get_fat(fs, clst);
        if (clst == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        if (clst < 2 || clst >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        ofs -= csz;
    }
    dp->clust = clst;
    dp->sect = clst2sect(fs, clst) + ofs / FF_SS;
    return dp->sect ? FR_OK : FR_INT_ERR;
}

// Steps one entry on, and leaves dptr alone when it fails. At the end, without stretch, it clears
// dp->sect and returns FR_NO_FILE; with stretch it adds a cluster, or returns FR_DENIED if the
// directory cannot grow.
FRESULT dir_next(FF_DIRPOS *dp, bool stretch) {
    FATFS *fs = dp->fs;
    uint32_t ofs = dp->dptr + SZDIRE;
    if (ofs >= 65536 * SZDIRE) {  // a directory holds at most 65536 entries
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % FF_SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((ofs / FF_SS) % fs->csize == 0) {
            uint32_t clst = get_fat(fs, dp->clust);
            if (clst == END_OF_CHAIN) {
                return FR_DISK_ERR;
            }
            if (clst < 2) {
                return FR_INT_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1) {
                    return FR_INT_ERR;
                }
                if (clst == END_OF_CHAIN) {
                    return FR_DISK_ERR;
                }
                // The new cluster must read as zeros, since a zero first byte marks the end of the
                // directory and old data would be taken for entries.
                FRESULT res = zero_cluster(fs, clst);
                if (res != FR_OK) {
                    remove_chain(fs, clst, dp->clust);  // unlink it again; the first error is the one reported
                    return res;
                }
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Valid only after move_window has loaded dp->sect, and only until the window moves again.
uint8_t *dir_entry(FF_DIRPOS *dp) { return dp->fs->win + dp->dptr % FF_SS; }

// Stores the characters of one long-name entry at its place in lfn. Returns
// false when the entry is malformed.
static bool pick_lfn(uint16_t *lfn, const uint8_t *e, unsigned *len) {
    unsigned ord = e[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20 || ld16(e + DIR_FstClusLO) != 0) {
        return false;
    }
    // Ordinals count from 1, so entry 3 starts at character 26; a terminator at j = 4 of the last
    // entry gives a length of 30. Only the entry with LLEF, which holds the end of the name, sets
    // the length.
    unsigned at = (ord - 1) * 13;
    for (unsigned j = 0; j < 13; j++) {
        uint16_t wc = ld16(e + lfn_ofs[j]);
        if (wc == 0) {
            if (e[LDIR_Ord] & LLEF) {
                *len = at + j;
            }
            return true;
        }
        if (at + j >= FF_MAX_LFN) {
            return false;
        }
        lfn[at + j] = wc;
    }
    // A name that fills its last entry has no terminator, so its length is the full 13 characters
    // more.
    if (e[LDIR_Ord] & LLEF) {
        *len = at + 13;
    }
    return true;
}

// Finds the next item from dp onward, a volume label if vol is set and a file or directory
// otherwise. It returns with the short entry in the window and dp still on it, so the caller must
// call dir_next before reading on. lfn needs room for FF_MAX_LFN characters.
FRESULT dir_read(FF_DIRPOS *dp, uint16_t *lfn, unsigned *lfn_len, bool vol) {
    unsigned ord = 0xFF, sum = 0xFF, len = 0;
    while (dp->sect) {
        FRESULT res = move_window(dp->fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t *e = dir_entry(dp);
        uint8_t c = e[DIR_Name];
        if (c == 0) {
            dp->sect = 0;
            break;
        }
        uint8_t attr = e[DIR_Attr] & 0x3F;
        // Tested before the attribute, because a deleted long-name entry still carries AM_LFN.
        if (c == DDEM) {
            ord = 0xFF;
        } else if (attr == AM_LFN) {
            if (c & LLEF) {
                sum = e[LDIR_Chksum];
                ord = c & 0x3F;
                dp->blk_ofs = dp->dptr;
                len = 0;
            }
            // ord is the ordinal expected next. Two long entries take it from 2 to 1 to 0, and 0
            // at the short entry means the name is complete; a gap, another checksum or a
            // malformed entry sets it to 0xFF.
            if (ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum && pick_lfn(lfn, e, &len)) {
                ord--;
            } else {
                ord = 0xFF;
            }
        } else if (((attr & AM_VOL) != 0) == vol) {
            // The checksum ties the long name to this short entry. If it does not match, the long
            // entries belong to something else, so the item is reported by its short name and
            // begins at the short entry.
            bool has_lfn = ord == 0 && sum == sum_sfn(e) && len > 0;
            *lfn_len = has_lfn ? len : 0;
            if (!has_lfn) {
                dp->blk_ofs = dp->dptr;
            }
            return FR_OK;
        } else {
            ord = 0xFF;  // a label when looking for files, or the reverse
        }
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res == FR_NO_FILE ? FR_NO_FILE : res;
        }
    }
    return FR_NO_FILE;
}

static bool lfn_equal(const uint16_t *a, unsigned alen, const uint16_t *b, unsigned blen) {
    if (alen != blen) {
        return false;
    }
    for (unsigned i = 0; i < alen; i++) {
        if (wtoupper(a[i]) != wtoupper(b[i])) {
            return false;
        }
    }
    return true;
}

// Searches from the start of the directory. On success dp stands on the short entry, which is in
// the window, and blk_ofs marks where the item begins, as dir_remove needs.
FRESULT dir_find(FF_DIRPOS *dp, const Name *nm) {
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    static_assert(sizeof(Name::lfn) / sizeof(uint16_t) > FF_MAX_LFN);
    uint16_t lfn[FF_MAX_LFN + 1];
    for (;;) {
        unsigned len = 0;
        if ((res = dir_read(dp, lfn, &len, false)) != FR_OK) {
            return res;
        }
        const uint8_t *e = dir_entry(dp);
        // Long names match without regard to case. A lossy short name does not stand for the full
        // name, so it is not compared.
        if ((len > 0 && !nm->dot && lfn_equal(lfn, len, nm->lfn, nm->len)) ||
            (!nm->lossy && memcmp(e, nm->sfn, 11) == 0)) {
            return FR_OK;
        }
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res;
        }
    }
}

// Whether a short name is taken in dp's directory.
static FRESULT sfn_taken(FF_DIRPOS *dp, const uint8_t *sfn, bool *taken) {
    Name probe;
    memcpy(probe.sfn, sfn, 11);
    probe.len = 0;
    probe.lossy = false;
    probe.dot = true;  // compare the short name only
    // Searching on a copy keeps the caller's position, though the shared window does move.
    FF_DIRPOS d = *dp;
    FRESULT res = dir_find(&d, &probe);
    *taken = res == FR_OK;
    return res == FR_NO_FILE ? FR_OK : res;
}

// Adds an item for a name the caller has found to be absent. Only the name is filled in and the
// rest of the short entry is zero; the entry is left in the window for the caller to complete.
FRESULT dir_register(FF_DIRPOS *dp, Name *nm) {
    FRESULT res;
    uint8_t sfn[11];
    memcpy(sfn, nm->sfn, 11);
    if (nm->lossy) {
        unsigned seq = 1;
        for (;; seq++) {
            if (seq > 999999) {
                return FR_DENIED;
            }
            // Each number tried costs a search of the whole directory, until a short name is free.
            gen_numname(sfn, nm->sfn, nm->lfn, seq);
            bool taken;
            if ((res = sfn_taken(dp, sfn, &taken)) != FR_OK) {
                return res;
            }
            if (!taken) {
                break;
            }
        }
    }
    // One entry per 13 characters, rounded up, plus the short one: 13 characters need 2 entries
    // and 14 need 3.
    unsigned n_ent = nm->need_lfn ? (nm->len + 12) / 13 + 1 : 1;
    // Find n_ent consecutive free entries, growing the directory if needed.
    if ((res = dir_sdi(dp, 0)) != FR_OK) {
        return res;
    }
    uint32_t start = 0;
    unsigned count = 0;
    for (;;) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
            return res;
        }
        uint8_t c = dir_entry(dp)[DIR_Name];
        if (c == DDEM || c == 0) {
            if (count++ == 0) {
                start = dp->dptr;
            }
            if (count == n_ent) {
                break;
            }
        } else {
            count = 0;
        }
        if ((res = dir_next(dp, true)) != FR_OK) {
            return res;
        }
    }
    if ((res = dir_sdi(dp, start)) != FR_OK) {
        return res;
    }
    // Taken from the final short name, after any number was added; dir_read would reject the long
    // name otherwise.
    uint8_t sum = sum_sfn(sfn);
    // Highest ordinal first. A name without long entries starts at 0 and skips the loop.
    for (unsigned ord = n_ent - 1; ord >= 1; ord--) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
            return res;
        }
        uint8_t *e = dir_entry(dp);
        memset(e, 0, SZDIRE);
        e[LDIR_Ord] = (uint8_t)(ord | (ord == n_ent - 1 ? LLEF : 0));
        e[DIR_Attr] = AM_LFN;
        e[LDIR_Chksum] = sum;
        for (unsigned j = 0; j < 13; j++) {
            unsigned idx = (ord - 1) * 13 + j;
            // The name is followed by one 0 and then by 0xFFFF. With 15 characters, entry 2 holds
            // characters 13 and 14, then the 0, then ten fillers; a length divisible by 13 gets
            // neither.
            st16(e + lfn_ofs[j], idx < nm->len ? nm->lfn[idx] : idx == nm->len ? 0 : 0xFFFF);
        }
        dp->fs->wflag = 1;
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(dp);
    memset(e, 0, SZDIRE);
    memcpy(e, sfn, 11);
    dp->fs->wflag = 1;
    dp->blk_ofs = start;
    return FR_OK;
}

// Marks the entries from blk_ofs to the short entry as deleted, so dp must be as dir_find left it.
// The item's clusters are not freed here, and the change stays pending in the window.
FRESULT dir_remove(FF_DIRPOS *dp) {
    uint32_t last = dp->dptr;
    FRESULT res = FR_OK;
    if (dp->blk_ofs != 0xFFFFFFFF && dp->blk_ofs < last) {
        res = dir_sdi(dp, dp->blk_ofs);
    }
    while (res == FR_OK) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
            break;
        }
        dir_entry(dp)[DIR_Name] = DDEM;
        dp->fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) {
            res = FR_INT_ERR;
        }
    }
    return res;
}

// Looks up each part of path, starting at the root after a slash and at cdir otherwise. FR_OK with
// dp->sect 0 means the start directory or root itself. FR_NO_FILE means just the last part is
// absent: dp->sclust and nm then describe the parent and the new name, ready for dir_register.
FRESULT follow_path(FATFS *fs, FF_DIRPOS *dp, Name *nm, const char *path) {
    dp->fs = fs;
    dp->id = fs->id;
    dp->sclust = fs->cdir;
    if (*path == '/' || *path == '\\') {
        dp->sclust = 0;
        while (*path == '/' || *path == '\\') {
            path++;
        }
    }
    if (*path == 0) {
        FRESULT res = dir_sdi(dp, 0);
        dp->sect = 0;  // the start directory itself
        return res;
    }
    for (;;) {
        FRESULT res = create_name(nm, &path);
        if (res != FR_OK) {
            return res;
        }
        bool last = nm->sfn[11] & NSF_LAST;
        if (nm->dot && dp->sclust == 0) {  // the root has no dot entries: both mean the root
            if (last) {
                res = dir_sdi(dp, 0);
                dp->sect = 0;
                return res;
            }
            continue;
        }
        res = dir_find(dp, nm);
        if (res == FR_NO_FILE) {
            return last ? FR_NO_FILE : FR_NO_PATH;
        }
        if (res != FR_OK || last) {
            return res;
        }
        const uint8_t *e = dir_entry(dp);
        if (!(e[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        // The \"..\" entry of a directory directly below the root holds cluster 0, which is also
        // how sclust denotes the root.
        dp->sclust = ld_clust(fs, e);
    }
}

// Writes a short name as "NAME.EXT" in UTF-8, with the lower-case flags applied.
static void sfn_text(const uint8_t *e, char *buf, size_t len) {
    size_t n = 0;
    unsigned bend = 8, eend = 11;
    while (bend > 0 && e[bend - 1] == ' ') {
        bend--;
    }
    while (eend > 8 && e[eend - 1] == ' ') {
        eend--;
    }
    for (unsigned i = 0; i < eend; i++) {
        // Skips the padding of a short body. \"README  TXT\" has bend 6, so at i = 6 the dot is
        // written and i jumps to 8; a body of eight characters gets its dot after i = 7 instead.
        if (i == bend && i < 8) {
            i = 8;
            if (eend == 8 || !utf8_put(buf, len, &n, '.')) {
                break;
            }
        }
        // A first byte equal to DDEM would mark the entry deleted, so such a name is stored with
        // 0x05 in its place.
        uint8_t c = (i == 0 && e[0] == 0x05) ? DDEM : e[i];
        if (c >= 'A' && c <= 'Z' && (e[DIR_NTres] & (i < 8 ? NS_BODY : NS_EXT))) {
            c += 0x20;
        }
        if (!utf8_put(buf, len, &n, oem2uni(c))) {
            break;
        }
        if (i == 7 && eend > 8 && !utf8_put(buf, len, &n, '.')) {
            break;
        }
    }
    buf[n] = 0;
}

void get_fileinfo(FF_DIRPOS *dp, const uint16_t *lfn, unsigned lfn_len, FILINFO *fno) {
    const uint8_t *e = dir_entry(dp);
    sfn_text(e, fno->altname, sizeof fno->altname);
    size_t n = 0;
    bool ok = lfn_len > 0;
    for (unsigned i = 0; ok && i < lfn_len; i++) {
        uint32_t uc = lfn[i];
        if (uc >= 0xD800 && uc <= 0xDBFF && i + 1 < lfn_len && lfn[i + 1] >= 0xDC00 && lfn[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair and skips its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            uc = 0x10000 + ((uc - 0xD800) << 10) + (lfn[++i] - 0xDC00);
        }
        ok = utf8_put(fno->fname, sizeof fno->fname, &n, uc);
    }
    // Without a long name, or with one that utf8_put could not store, the short name is used for
    // fname too.
    if (ok) {
        fno->fname[n] = 0;
    } else {
        sfn_text(e, fno->fname, sizeof fno->fname);
    }
    fno->fattrib = e[DIR_Attr] & 0x3F;
    fno->fsize = ld32(e + DIR_FileSize);
    fno->ftime = ld16(e + DIR_ModTime);
    fno->fdate = ld16(e + DIR_ModDate);
}

}  // namespace ff
