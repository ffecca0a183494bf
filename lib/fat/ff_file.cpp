// Files: open, read, write, seek (with the fast-seek cluster map), sync, close.
//
// Invariant: fp->clust is the cluster holding byte fptr - 1 (the cluster the
// last transfer ended in) when fptr > 0, so a transfer that starts on a
// cluster boundary steps to the next cluster first. Partial sectors go
// through the volume's window; whole sectors move directly, keeping the
// window coherent with them.
#include "lib/fat/ff_int.h"

#include <cstring>

using namespace ff;

// Refuses a handle that is closed, or whose volume was unmounted or mounted again since it was
// opened.
static FRESULT validate(FIL *fp) {
    if (fp == nullptr || fp->fs == nullptr || fp->fs->fs_type == 0 || fp->id != fp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

// Cluster holding byte ofs, from the fast-seek map (0 if beyond it).
static uint32_t clmt_clust(const FIL *fp, FSIZE_t ofs) {
    const uint32_t *tbl = fp->cltbl + 1;
    uint32_t cl = (uint32_t)(ofs / FF_SS / fp->fs->csize);
    for (;;) {
        // The map holds pairs of run length and first cluster. For 3, 10, 2, 20, 0 and file
        // cluster 4, the first run is passed and leaves 1, which gives 20 + 1 = 21.
        uint32_t ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            return cl + *tbl;
        }
        cl -= ncl;
        tbl++;
    }
}

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode) {
    if (fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    fp->fs = nullptr;
    bool writes = mode & (FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
    FRESULT res = check_volume(fs, writes);
    if (res != FR_OK) {
        return res;
    }
    FF_DIRPOS dp;
    Name nm;
    res = follow_path(fs, &dp, &nm, path);
    if (res == FR_OK && dp.sect == 0) {
        return FR_INVALID_NAME;  // the path names a directory itself
    }
    bool created = false, dirty = false;
    if (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) {
        if (res == FR_NO_FILE) {
            if (nm.dot) {
                return FR_INVALID_NAME;
            }
            if (!lock_room()) {
                return FR_TOO_MANY_OPEN_FILES;  // before the entry is made
            }
            if ((res = dir_register(&dp, &nm)) != FR_OK) {
                return res;
            }
            uint8_t *e = dir_entry(&dp);
            e[DIR_Attr] = AM_ARC;
            uint32_t tm = get_fattime();
            st32(e + DIR_CrtTime, tm);
            st32(e + DIR_ModTime, tm);
            st16(e + DIR_LstAccDate, (uint16_t)(tm >> 16));
            created = true;
        } else if (res == FR_OK) {
            uint8_t *e = dir_entry(&dp);
            if (e[DIR_Attr] & (AM_RDO | AM_DIR)) {
                return FR_DENIED;
            }
            if (mode & FA_CREATE_NEW) {
                return FR_EXIST;
            }
            if (!(mode & FA_CREATE_ALWAYS) && (res = lock_check(&dp, LOCK_WRITE)) != FR_OK) {
                return res;
            }
            if (mode & FA_CREATE_ALWAYS) {
                // Truncate: free the chain after clearing the entry. Handles
                // still open on the old content keep it until they close.
                if (!lock_room()) {
                    return FR_TOO_MANY_OPEN_FILES;
                }
                bool kept;  // a writer is closed first, so only readers keep the old chain
                if ((res = lock_check(&dp, LOCK_WRITE)) != FR_OK || (res = lock_orphan(&dp, &kept)) != FR_OK) {
                    return res;
                }
                e = dir_entry(&dp);
                uint32_t cl = ld_clust(fs, e);
                st_clust(fs, e, 0);
                st32(e + DIR_FileSize, 0);
                fs->wflag = 1;
                dirty = true;
                if (cl != 0 && !kept && (res = remove_chain(fs, cl, 0)) != FR_OK) {
                    return res;
                }
                if ((res = move_window(fs, dp.sect)) != FR_OK) {
                    return res;
                }
            }
        } else {
            return res;
        }
        mode |= FA_WRITE;
    } else {
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *e = dir_entry(&dp);
        if (e[DIR_Attr] & AM_DIR) {
            return FR_NO_FILE;
        }
        if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) {
            return FR_DENIED;
        }
        if ((res = lock_check(&dp, (mode & FA_WRITE) ? LOCK_WRITE : LOCK_READ)) != FR_OK) {
            return res;
        }
    }
    if ((res = move_window(fs, dp.sect)) != FR_OK) {  // a writer synced for a reader moved it
        return res;
    }
    uint8_t lockid = lock_inc(&dp, (mode & FA_WRITE) ? fp : nullptr);
    if (lockid == 0) {
        return FR_INT_ERR;  // lock_check said there was room
    }
    const uint8_t *e = dir_entry(&dp);
    fp->sclust = ld_clust(fs, e);
    fp->fsize = ld32(e + DIR_FileSize);
    fp->dir_sect = dp.sect;
    fp->dir_ofs = dp.dptr % FF_SS;
    fp->fptr = 0;
    fp->clust = 0;
    fp->err = 0;
    fp->cltbl = nullptr;
    fp->flag = (uint8_t)((mode & (FA_READ | FA_WRITE)) | (created || dirty ? FA_DIRTY : 0));
    fp->lockid = lockid;
    fp->fs = fs;
    fp->id = fs->id;
    return FR_OK;
}

// Steps fp->clust onto the cluster holding fptr when fptr starts a cluster;
// with grow, appends a cluster at the end of the chain. *clst = 0 when the
// chain ends (or the volume is full when growing).
static FRESULT file_cluster(FIL *fp, bool grow, uint32_t *clst) {
    FATFS *fs = fp->fs;
    uint32_t csz = (uint32_t)fs->csize * FF_SS;
    *clst = fp->clust;
    // Inside a cluster the current one still applies. Only on a boundary, for instance fptr 4096
    // with 4096-byte clusters, is the next one looked up.
    if (fp->fptr % csz != 0 && fp->fptr != 0) {
        return FR_OK;
    }
    uint32_t c;
    if (fp->fptr == 0) {
        c = fp->sclust;
        if (c == 0 && grow) {
            c = create_chain(fs, 0);
            if (c >= 2 && c != END_OF_CHAIN) {
                // The first cluster of an empty file is recorded in the handle alone; f_sync puts
                // it into the directory entry.
                fp->sclust = c;
            }
        }
    } else if (fp->cltbl) {
        c = clmt_clust(fp, fp->fptr);
    } else {
        c = get_fat(fs, fp->clust);
        if (c >= fs->n_fatent && c != END_OF_CHAIN && grow) {
            c = create_chain(fs, fp->clust);
        }
    }
    // Has to come before the >= n_fatent test, or a disk error would pass for the end of the
    // chain.
    if (c == END_OF_CHAIN) {
        return FR_DISK_ERR;
    }
    if (c == 1) {
        return FR_INT_ERR;
    }
    if (c >= fs->n_fatent) {
        c = 0;
    }
    // At the end of the chain fp->clust stays on the last cluster, so a later write can still
    // append to it.
    fp->clust = c ? c : fp->clust;
    *clst = c;
    return FR_OK;
}

// Reads up to the end of the file, where a short count with FR_OK is normal. On an error *br still
// tells how many bytes were delivered.
FRESULT f_read(FIL *fp, void *buf, unsigned btr, unsigned *br) {
    *br = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->fs;
    uint8_t *out = (uint8_t *)buf;
    if (fp->fptr < fp->fsize && btr > fp->fsize - fp->fptr) {
        btr = (unsigned)(fp->fsize - fp->fptr);
    }
    if (fp->fptr >= fp->fsize) {
        btr = 0;
    }
    while (btr > 0) {
        uint32_t clst;
        if ((res = file_cluster(fp, false, &clst)) != FR_OK) {
            return res;
        }
        if (clst == 0) {
            return FR_INT_ERR;  // chain shorter than the size
        }
        unsigned in_clust = (unsigned)(fp->fptr / FF_SS % fs->csize);
        LBA_t sect = clst2sect(fs, clst) + in_clust;
        unsigned ofs = (unsigned)(fp->fptr % FF_SS), n;
        // Whole sectors go straight to the caller, up to the end of the cluster. With 4 sectors of
        // 512 per cluster, 3000 bytes from offset 512 are read as 3 sectors, then 2 from the next
        // cluster, then 440 bytes through the window.
        if (ofs == 0 && btr >= FF_SS) {
            unsigned cc = btr / FF_SS;
            if (cc > fs->csize - in_clust) {
                cc = fs->csize - in_clust;
            }
            if (disk_read(fs->drv, out, sect, cc) != RES_OK) {
                return FR_DISK_ERR;
            }
            if (fs->wflag && fs->winsect - sect < cc) {
                memcpy(out + (fs->winsect - sect) * FF_SS, fs->win, FF_SS);  // the window is newer
            }
            n = cc * FF_SS;
        } else {
            if ((res = move_window(fs, sect)) != FR_OK) {
                return res;
            }
            n = FF_SS - ofs < btr ? FF_SS - ofs : btr;
            memcpy(out, fs->win + ofs, n);
        }
        out += n, btr -= n, *br += n, fp->fptr += n;
    }
    return FR_OK;
}

// A full volume is not an error here: the call returns FR_OK with *bw below btw, so callers must
// compare the two.
FRESULT f_write(FIL *fp, const void *buf, unsigned btw, unsigned *bw) {
    *bw = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = fp->fs;
    // A file with a fast-seek map is refused, since the map would not cover clusters added by the
    // write.
    if (!(fp->flag & FA_WRITE) || fp->cltbl) {
        return FR_DENIED;
    }
    if ((res = check_volume(fs, true)) != FR_OK) {
        return res;
    }
    if (fp->fptr > fp->fsize) {
        return FR_INT_ERR;
    }
    if (btw > 0xFFFFFFFF - fp->fptr) {
        btw = (unsigned)(0xFFFFFFFF - fp->fptr);  // FAT sizes are 32 bits
    }
    const uint8_t *in = (const uint8_t *)buf;
    while (btw > 0) {
        uint32_t clst;
        if ((res = file_cluster(fp, true, &clst)) != FR_OK) {
            return res;
        }
        if (clst == 0) {
            break;  // volume full: report the bytes written so far
        }
        unsigned in_clust = (unsigned)(fp->fptr / FF_SS % fs->csize);
        LBA_t sect = clst2sect(fs, clst) + in_clust;
        unsigned ofs = (unsigned)(fp->fptr % FF_SS), n;
        if (ofs == 0 && btw >= FF_SS) {
            unsigned cc = btw / FF_SS;
            if (cc > fs->csize - in_clust) {
                cc = fs->csize - in_clust;
            }
            if (disk_write(fs->drv, in, sect, cc) != RES_OK) {
                return FR_DISK_ERR;
            }
            // Bytes pending in the window for this sector are older than the ones just written, so
            // they are replaced and the flag is cleared.
            if (fs->winsect - sect < cc) {  // keep the window equal to what is on disk now
                memcpy(fs->win, in + (fs->winsect - sect) * FF_SS, FF_SS);
                fs->wflag = 0;
            }
            n = cc * FF_SS;
        } else {
            if (fp->fptr >= fp->fsize && ofs == 0) {
                // The window is about to be reused without move_window, so its pending sector has
                // to be written first.
                if ((res = sync_window(fs)) != FR_OK) {  // nothing to read: a fresh sector
                    return res;
                }
                // Zeros behind the new data keep the previous sector's bytes out of the unused
                // part.
                memset(fs->win, 0, FF_SS);
                fs->winsect = sect;
            } else if ((res = move_window(fs, sect)) != FR_OK) {
                return res;
            }
            n = FF_SS - ofs < btw ? FF_SS - ofs : btw;
            memcpy(fs->win + ofs, in, n);
            fs->wflag = 1;
        }
        in += n, btw -= n, *bw += n, fp->fptr += n;
        if (fp->fptr > fp->fsize) {
            fp->fsize = fp->fptr;
        }
        fp->flag |= FA_DIRTY;
    }
    if (*bw > 0) {
        fp->flag |= FA_DIRTY;
    }
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = fp->fs;
    if (!(fp->flag & FA_DIRTY)) {
        return FR_OK;
    }
    if (lock_is_orphan(fp->lockid)) {  // removed while open: no entry to update
        fp->flag &= (uint8_t)~FA_DIRTY;
        return sync_fs(fs);
    }
    if ((res = move_window(fs, fp->dir_sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = fs->win + fp->dir_ofs;
    uint32_t tm = get_fattime();
    e[DIR_Attr] |= AM_ARC;
    st_clust(fs, e, fp->sclust);
    st32(e + DIR_FileSize, (uint32_t)fp->fsize);
    st32(e + DIR_ModTime, tm);
    st16(e + DIR_LstAccDate, (uint16_t)(tm >> 16));
    fs->wflag = 1;
    fp->flag &= (uint8_t)~FA_DIRTY;
    return sync_fs(fs);
}

// The handle is closed even when the write-back fails (that error is the
// result): callers drop a record they closed, and the open-object table
// must not keep pointing at it.
FRESULT f_close(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    res = f_sync(fp);
    FRESULT released = lock_dec(fp->fs, fp->lockid, (fp->flag & FA_WRITE) ? fp : nullptr);
    fp->lockid = 0;
    fp->fs = nullptr;
    return res != FR_OK ? res : released;
}

// Builds the fast-seek map in fp->cltbl: [size, (run length, first cluster)..., 0].
static FRESULT build_linkmap(FIL *fp) {
    FATFS *fs = fp->fs;
    uint32_t *tbl = fp->cltbl + 1;
    // On entry cltbl[0] is the table's size in items. ulen starts at 2 for the size item and the
    // closing 0, and grows by 2 for each run.
    uint32_t maxlen = fp->cltbl[0], ulen = 2;
    uint32_t cl = fp->sclust, walked = 0;
    while (cl != 0) {
        uint32_t start = cl, run = 0, ncl;
        do {
            ncl = get_fat(fs, cl);
            if (ncl == END_OF_CHAIN) {
                return FR_DISK_ERR;
            }
            if (ncl <= 1 || ++walked > fs->n_fatent - 2) {
                return FR_INT_ERR;  // broken, or longer than the volume: a loop
            }
            run++;
            // A run lasts while clusters are consecutive. The chain 10, 11, 12, 20, 21 gives the
            // pairs 3, 10 and 2, 20, so 6 items in all.
            cl = ncl;
        } while (cl == start + run);
        ulen += 2;
        // When the table is full the walk goes on without storing, to learn the size that would be
        // needed.
        if (ulen <= maxlen) {
            *tbl++ = run;
            *tbl++ = start;
        }
        if (cl >= fs->n_fatent) {
            cl = 0;
        }
    }
    if (ulen > maxlen) {
        fp->cltbl[0] = ulen;  // tells the caller the size needed
        return FR_NOT_ENOUGH_CORE;
    }
    *tbl = 0;
    fp->cltbl[0] = ulen;
    return FR_OK;
}

// Moves to ofs, or builds the map when ofs is CREATE_LINKMAP. Beyond the end, a file that is
// read-only or has a map stops at its size, while a writable one is extended with zeros.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = fp->fs;
    if (ofs == CREATE_LINKMAP) {
        return fp->cltbl ? build_linkmap(fp) : FR_INVALID_PARAMETER;
    }
    if (ofs > fp->fsize && (!(fp->flag & FA_WRITE) || fp->cltbl)) {
        ofs = fp->fsize;
    }
    uint32_t csz = (uint32_t)fs->csize * FF_SS;
    FSIZE_t target = ofs;
    if (ofs > fp->fsize) {
        ofs = fp->fsize;  // walk to the end, then fill the gap with zeros
    }
    if (fp->cltbl) {
        fp->clust = ofs ? clmt_clust(fp, ofs - 1) : 0;
    } else if (ofs > 0) {
        uint32_t cl = fp->sclust;
        // Finds the cluster of byte ofs - 1, not ofs. With 4096-byte clusters, ofs 8192 takes 8191
        // / 4096 = 1 step to the second cluster, and file_cluster moves to the third at the next
        // transfer.
        for (FSIZE_t n = (ofs - 1) / csz; n > 0; n--) {
            cl = get_fat(fs, cl);
            if (cl == END_OF_CHAIN) {
                return FR_DISK_ERR;
            }
            if (cl <= 1 || cl >= fs->n_fatent) {
                return FR_INT_ERR;
            }
        }
        fp->clust = cl;
    } else {
        fp->clust = 0;
    }
    fp->fptr = ofs;
    static const uint8_t zeros[64] = {};
    while (fp->fptr < target) {
        FSIZE_t gap = target - fp->fptr;
        // A gap of 100 bytes is written as 64 and then 36. Going through f_write allocates the
        // clusters and raises the size on the way.
        unsigned n = gap < sizeof zeros ? (unsigned)gap : (unsigned)sizeof zeros, bw;
        if ((res = f_write(fp, zeros, n, &bw)) != FR_OK) {
            return res;
        }
        if (bw < n) {
            return FR_DENIED;  // volume full
        }
    }
    return FR_OK;
}

// Cuts the file at the current position and does nothing if that is at or past the end.
FRESULT f_truncate(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if ((res = check_volume(fp->fs, true)) != FR_OK) {
        return res;
    }
    if (fp->fptr >= fp->fsize) {
        return FR_OK;
    }
    // The entry records the shorter size before any cluster is freed: cut in
    // between, the volume keeps lost clusters, never an entry claiming
    // clusters that another file may since have taken.
    uint32_t sclust = fp->sclust;
    fp->fsize = fp->fptr;
    if (fp->fptr == 0) {
        fp->sclust = 0;
    }
    fp->flag |= FA_DIRTY;
    if ((res = f_sync(fp)) != FR_OK) {
        return res;
    }
    if (fp->fptr == 0) {
        if (sclust && (res = remove_chain(fp->fs, sclust, 0)) != FR_OK) {
            return res;
        }
    } else {
        // fp->clust holds the last byte kept, so what follows it is freed. With 4096-byte clusters
        // and fptr 8192 the second cluster becomes the end and the third onward is released.
        uint32_t nxt = get_fat(fp->fs, fp->clust);
        if (nxt == END_OF_CHAIN) {
            return FR_DISK_ERR;
        }
        if (nxt >= 2 && nxt < fp->fs->n_fatent && (res = remove_chain(fp->fs, nxt, fp->clust)) != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}
