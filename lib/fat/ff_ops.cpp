// Directory listings and operations on entries: stat, unlink, rename, mkdir,
// utime, the current directory and the volume label.
#include "lib/fat/ff_int.h"

#include <cstring>

using namespace ff;

// Each path operation here resolves its path with follow_path into a directory position, then
// works on the short entry that dir_entry exposes in the volume's one shared sector window.
// Loading another sector replaces that window, so values needed later are copied out first and
// changes are marked through wflag. A position with sect 0 stands for a start directory, which has
// no entry of its own. Operations that change the volume finish with sync_fs on success. An open
// listing keeps its position in DIR between calls, and a null pos.fs marks it as unusable.
static FRESULT validate_dir(DIR *dp) {
    FATFS *fs = dp ? dp->pos.fs : nullptr;
    if (fs == nullptr || fs->fs_type == 0 || dp->pos.id != fs->id) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

FRESULT f_opendir(FATFS *fs, DIR *dp, const char *path) {
    if (dp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    Name nm;
    FF_DIRPOS *p = &dp->pos;
    dp->lockid = 0;
    res = follow_path(fs, p, &nm, path);
    if (res == FR_OK && p->sect != 0) {
        const uint8_t *e = dir_entry(p);
        if (!(e[DIR_Attr] & AM_DIR)) {
            res = FR_NO_PATH;
        } else if ((res = lock_check(p, LOCK_READ)) == FR_OK) {
            // Counted by its entry in the parent; the root and the start
            // directory, which cannot be removed, are not counted.
            uint32_t cl = ld_clust(fs, e);
            dp->lockid = lock_inc(p, nullptr);
            p->sclust = cl;
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res == FR_OK) {
        res = dir_sdi(p, 0);
    }
    if (res != FR_OK) {
        (void)lock_dec(fs, dp->lockid, nullptr);  // nothing was removed: nothing to free
        dp->lockid = 0;
        p->fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    FRESULT res = validate_dir(dp);
    if (res != FR_OK) {
        return res;
    }
    FF_DIRPOS *p = &dp->pos;
    uint16_t lfn[FF_MAX_LFN + 1];
    for (;;) {
        unsigned len = 0;
        res = dir_read(p, lfn, &len, false);
        // The end of the listing is reported as FR_OK with an empty name, so callers must test
        // fname[0] as well as the result.
        if (res == FR_NO_FILE) {
            fno->fname[0] = 0;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *e = dir_entry(p);
        bool dot = e[0] == '.';
        if (!dot) {
            get_fileinfo(p, lfn, len, fno);
        }
        res = dir_next(p, false);
        // FR_NO_FILE while advancing is no error here: the item just read must still be delivered,
        // and the end is left for the next dir_read to find.
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
        if (!dot) {
            return FR_OK;
        }
    }
}

FRESULT f_closedir(DIR *dp) {
    FRESULT res = validate_dir(dp);
    if (res == FR_OK) {
        res = lock_dec(dp->pos.fs, dp->lockid, nullptr);
        dp->lockid = 0;
        dp->pos.fs = nullptr;
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIRPOS dp;
    Name nm;
    if ((res = follow_path(fs, &dp, &nm, path)) != FR_OK) {
        return res;
    }
    if (dp.sect == 0) {
        return FR_INVALID_NAME;  // the root or start directory has no entry
    }
    // Read the item again from its first entry to recover its long name.
    uint32_t at = dp.dptr;
    // blk_ofs is the offset of the item's first long-name entry, or 0xFFFFFFFF when there is none.
    // With the short entry at 96 and blk_ofs 32, reading starts at 32; without long-name entries
    // it starts at 96.
    uint32_t from = dp.blk_ofs != 0xFFFFFFFF ? dp.blk_ofs : at;
    uint16_t lfn[FF_MAX_LFN + 1];
    unsigned len = 0;
    if ((res = dir_sdi(&dp, from)) != FR_OK || (res = dir_read(&dp, lfn, &len, false)) != FR_OK) {
        // The entry was found a moment ago, so running off the end now means an inconsistency, not
        // a missing file.
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    get_fileinfo(&dp, lfn, len, fno);
    return FR_OK;
}

// Whether directory cluster cl holds anything besides its dot entries.
static FRESULT dir_is_empty(FATFS *fs, uint32_t cl, bool *empty) {
    FF_DIRPOS d = {};
    d.fs = fs;
    d.sclust = cl;
    FRESULT res = dir_sdi(&d, 0);
    uint16_t lfn[FF_MAX_LFN + 1];
    *empty = true;
    while (res == FR_OK) {
        unsigned len;
        res = dir_read(&d, lfn, &len, false);
        if (res != FR_OK) {
            break;
        }
        if (dir_entry(&d)[0] != '.') {
            *empty = false;
            return FR_OK;
        }
        res = dir_next(&d, false);
    }
    // Reaching the end, from either dir_read or dir_next, is the normal outcome for an empty
    // directory.
    return res == FR_NO_FILE ? FR_OK : res;
}

// Finds path for changing it: an existing item that is not "." or "..".
static FRESULT find_entry(FATFS *fs, FF_DIRPOS *dp, Name *nm, const char *path) {
    FRESULT res = check_volume(fs, true);
    if (res == FR_OK) {
        res = follow_path(fs, dp, nm, path);
    }
    // A start directory has no entry to change, and changing "." or ".." would damage the
    // directory's own links.
    if (res == FR_OK && (dp->sect == 0 || nm->dot)) {
        res = FR_INVALID_NAME;
    }
    return res;
}

FRESULT f_unlink(FATFS *fs, const char *path) {
    FF_DIRPOS dp;
    Name nm;
    FRESULT res = find_entry(fs, &dp, &nm, path);
    if (res != FR_OK) {
        return res;
    }
    const uint8_t *e = dir_entry(&dp);
    if (e[DIR_Attr] & AM_RDO) {
        return FR_DENIED;
    }
    uint32_t cl = ld_clust(fs, e);
    if (e[DIR_Attr] & AM_DIR) {
        bool empty;
        if (cl == fs->cdir && cl != 0) {
            return FR_DENIED;  // the current directory
        }
        FF_DIRPOS keep = dp;
        if ((res = dir_is_empty(fs, cl, &empty)) != FR_OK) {
            return res;
        }
        if (!empty) {
            return FR_DENIED;
        }
        dp = keep;
    }
    // Open handles keep the chain (and free it when the last one closes).
    bool kept;
    if ((res = lock_orphan(&dp, &kept)) != FR_OK || (res = dir_remove(&dp)) != FR_OK) {
        return res;
    }
    if (cl != 0 && !kept && (res = remove_chain(fs, cl, 0)) != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_mkdir(FATFS *fs, const char *path) {
    FF_DIRPOS dp;
    Name nm;
    FRESULT res = check_volume(fs, true);
    if (res == FR_OK) {
        res = follow_path(fs, &dp, &nm, path);
    }
    if (res == FR_OK) {
        return FR_EXIST;
    }
    // FR_NO_FILE is the result wanted here: the parent exists, dp.sclust is its cluster, and only
    // the last name is missing.
    if (res != FR_NO_FILE) {
        return res;
    }
    if (nm.dot) {
        return FR_INVALID_NAME;
    }
    uint32_t cl = create_chain(fs, 0);
    if (cl == 0) {
        return FR_DENIED;
    }
    // create_chain reports through reserved cluster values: 0 for no free cluster, 1 for an
    // internal error and END_OF_CHAIN for a disk error.
    if (cl == 1 || cl == END_OF_CHAIN) {
        return cl == 1 ? FR_INT_ERR : FR_DISK_ERR;
    }
    uint32_t tm = get_fattime();
    // The cluster is zeroed first because a zero first byte ends a FAT directory; old data would
    // otherwise be read as entries after "..".
    if ((res = zero_cluster(fs, cl)) == FR_OK && (res = move_window(fs, clst2sect(fs, cl))) == FR_OK) {
        uint8_t *e = fs->win;  // "." and ".." entries
        for (unsigned k = 0; k < 2; k++, e += SZDIRE) {
            memset(e, ' ', 11);
            memset(e, '.', k + 1);
            e[DIR_Attr] = AM_DIR;
            st32(e + DIR_ModTime, tm);
            uint32_t target = k == 0 ? cl : dp.sclust;
            // FAT stores 0, not the real root cluster, in a ".." that refers to the root.
            if (fs->fs_type == FS_FAT32 && target == fs->dirbase) {
                target = 0;
            }
            st_clust(fs, e, target);
        }
        fs->wflag = 1;
        // The name is registered only after the cluster has valid contents, so a failure up to
        // here can be undone by freeing the chain.
        res = dir_register(&dp, &nm);
    }
    if (res != FR_OK) {
        remove_chain(fs, cl, 0);  // best effort; the first error is the one reported
        return res;
    }
    uint8_t *e = dir_entry(&dp);
    e[DIR_Attr] = AM_DIR;
    st32(e + DIR_CrtTime, tm);
    st32(e + DIR_ModTime, tm);
    st_clust(fs, e, cl);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new) {
    FF_DIRPOS dold, dnew;
    Name nm;
    FRESULT res = find_entry(fs, &dold, &nm, path_old);
    if (res == FR_OK && (res = lock_sync_writer(&dold)) == FR_OK) {  // the entry moves as it is now
        res = move_window(fs, dold.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    uint8_t ent[SZDIRE];  // the old short entry; all but its name moves to the new one
    memcpy(ent, dir_entry(&dold), SZDIRE);
    uint32_t old_ptr = dold.dptr, old_blk = dold.blk_ofs;
    res = follow_path(fs, &dnew, &nm, path_new);
    if (res == FR_OK) {
        bool same = dnew.sect != 0 && dnew.sclust == dold.sclust && dnew.dptr == dold.dptr;
        return same ? FR_OK : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (nm.dot) {
        return FR_INVALID_NAME;
    }
    uint32_t cl = ld_clust(fs, ent);
    if ((ent[DIR_Attr] & AM_DIR) && cl != 0) {
        // A directory may not move into itself or below it.
        for (uint32_t up = dnew.sclust; up != 0;) {
            if (up == cl) {
                return FR_INVALID_NAME;
            }
            FF_DIRPOS d = {};
            d.fs = fs;
            d.sclust = up;
            if ((res = dir_sdi(&d, SZDIRE)) != FR_OK || (res = move_window(fs, d.sect)) != FR_OK) {
                return res;
            }
            uint32_t parent = ld_clust(fs, dir_entry(&d));
            up = (fs->fs_type == FS_FAT32 && parent == fs->dirbase) ? 0 : parent;
        }
    }
    if ((res = dir_register(&dnew, &nm)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(&dnew);
    memcpy(e + 11, ent + 11, SZDIRE - 11);
    fs->wflag = 1;
    lock_moved(&dold, &dnew);  // open handles follow the entry
    if ((ent[DIR_Attr] & AM_DIR) && cl != 0 && dnew.sclust != dold.sclust) {
        FF_DIRPOS d = {};  // point the moved directory's ".." at its new parent
        d.fs = fs;
        d.sclust = cl;
        if ((res = dir_sdi(&d, SZDIRE)) != FR_OK || (res = move_window(fs, d.sect)) != FR_OK) {
            return res;
        }
        uint8_t *dd = dir_entry(&d);
        if (dd[0] == '.' && dd[1] == '.') {
            st_clust(fs, dd, dnew.sclust == fs->dirbase && fs->fs_type == FS_FAT32 ? 0 : dnew.sclust);
            fs->wflag = 1;
        }
    }
    if ((res = dir_sdi(&dold, old_ptr)) != FR_OK) {
        return res;
    }
    dold.blk_ofs = old_blk;
    if ((res = dir_remove(&dold)) != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_chdir(FATFS *fs, const char *path) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIRPOS dp;
    Name nm;
    res = follow_path(fs, &dp, &nm, path);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    uint32_t cl = dp.sclust;
    if (dp.sect != 0) {
        const uint8_t *e = dir_entry(&dp);
        if (!(e[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        cl = ld_clust(fs, e);
    }
    // The root is kept as 0 on FAT32 too; f_getcwd ends its climb on that value.
    fs->cdir = (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno) {
    FF_DIRPOS dp;
    Name nm;
    FRESULT res = find_entry(fs, &dp, &nm, path);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(&dp);
    // Only the modification time and date are taken from fno; its other fields are ignored.
    st16(e + DIR_ModTime, fno->ftime);
    st16(e + DIR_ModDate, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

// Cluster of the parent of directory cl (0 = the root), from its ".." entry.
static FRESULT parent_dir(FATFS *fs, uint32_t cl, uint32_t *parent) {
    FF_DIRPOS d = {};
    d.fs = fs;
    d.sclust = cl;
    FRESULT res = dir_sdi(&d, SZDIRE);
    if (res == FR_OK) {
        res = move_window(fs, d.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    const uint8_t *e = dir_entry(&d);
    // The full padded name and the directory attribute must both match before the cluster is
    // followed as a parent.
    if (memcmp(e, "..         ", 11) != 0 || !(e[DIR_Attr] & AM_DIR)) {
        return FR_INT_ERR;
    }
    uint32_t p = ld_clust(fs, e);
    *parent = (fs->fs_type == FS_FAT32 && p == fs->dirbase) ? 0 : p;
    return FR_OK;
}

// Finds the name of directory cl in directory parent into fno.
static FRESULT name_in_parent(FATFS *fs, uint32_t parent, uint32_t cl, FILINFO *fno) {
    FF_DIRPOS d = {};
    d.fs = fs;
    d.sclust = parent;
    FRESULT res = dir_sdi(&d, 0);
    uint16_t lfn[FF_MAX_LFN + 1];
    while (res == FR_OK) {
        unsigned len = 0;
        if ((res = dir_read(&d, lfn, &len, false)) != FR_OK) {
            break;
        }
        const uint8_t *e = dir_entry(&d);
        // A directory is recognised by its first cluster. Dot entries are skipped because they
        // refer to this directory or its parent, not to a child.
        if ((e[DIR_Attr] & AM_DIR) && e[0] != '.' && ld_clust(fs, e) == cl) {
            get_fileinfo(&d, lfn, len, fno);
            return FR_OK;
        }
        res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;  // the directory is not in its parent
}

// Builds the path from the end of buf backwards, one directory name per step
// up; every step adds at least two bytes, so a loop in a damaged volume ends
// at the buffer's size.
FRESULT f_getcwd(FATFS *fs, char *buf, size_t len) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK || buf == nullptr || len == 0) {
        return res != FR_OK ? res : FR_INVALID_PARAMETER;
    }
    buf[0] = 0;
    size_t at = len - 1;  // buf[at..len-1) holds the path built so far
    buf[at] = 0;
    FILINFO fno;
    for (uint32_t cl = fs->cdir; cl != 0;) {
        uint32_t parent;
        if ((res = parent_dir(fs, cl, &parent)) != FR_OK || (res = name_in_parent(fs, parent, cl, &fno)) != FR_OK) {
            return res;
        }
        size_t n = strlen(fno.fname);
        // Room is needed for the name and its slash. For /a/bc with len 16, at goes from 15 to 12
        // after "/bc" and to 10 after "/a".
        if (n + 1 > at) {
            // Earlier steps may have filled the buffer down to its first byte, so it is emptied
            // again.
            buf[0] = 0;
            return FR_NOT_ENOUGH_CORE;
        }
        at -= n;
        memcpy(buf + at, fno.fname, n);
        buf[--at] = '/';
        cl = parent;
    }
    // Nothing was added, so the current directory is the root, and "/" with its terminator needs
    // two bytes.
    if (at == len - 1) {
        if (len < 2) {
            return FR_NOT_ENOUGH_CORE;
        }
        buf[--at] = '/';
    }
    // Source and destination may overlap, hence memmove. The length includes the terminator: 6
    // bytes for /a/bc.
    memmove(buf, buf + at, len - at);
    return FR_OK;
}
