// Internals shared by the FAT module's files: little-endian field access, the
// sector window, FAT entries and cluster chains, names and directory walking.
#pragma once

#include "lib/fat/ff.h"

namespace ff {

inline uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
inline void st16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void st32(uint8_t *p, uint32_t v) { st16(p, (uint16_t)v); st16(p + 2, (uint16_t)(v >> 16)); }

// Directory entry fields.
constexpr unsigned SZDIRE = 32;
constexpr unsigned DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14, DIR_CrtDate = 16,
                   DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_ModTime = 22, DIR_ModDate = 24,
                   DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr unsigned LDIR_Ord = 0, LDIR_Chksum = 13;
constexpr uint8_t DDEM = 0xE5;      // deleted entry
constexpr uint8_t LLEF = 0x40;      // last long entry flag
constexpr uint8_t NS_BODY = 0x08, NS_EXT = 0x10;  // NTres: lower-case base / extension

constexpr uint32_t FA_DIRTY = 0x40;  // FIL.flag: entry needs updating
constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFF;

// Window: returns FR_OK with sector in fs->win.
FRESULT move_window(FATFS *fs, LBA_t sect);
FRESULT sync_window(FATFS *fs);
FRESULT sync_fs(FATFS *fs);  // window, FSInfo and the device's cache
LBA_t clst2sect(const FATFS *fs, uint32_t clst);  // 0 when out of range

// FAT entries. get_fat returns 0 free, 1 on a broken entry, END_OF_CHAIN on a
// disk error, a next cluster, or >= n_fatent for end of chain.
uint32_t get_fat(FATFS *fs, uint32_t clst);
FRESULT put_fat(FATFS *fs, uint32_t clst, uint32_t val);
// Frees the chain from clst; pclst (if not 0) becomes its end of chain.
FRESULT remove_chain(FATFS *fs, uint32_t clst, uint32_t pclst);
// Appends a free cluster after clst (0 = start a new chain). Returns the new
// cluster, 0 when the volume is full, 1 on a broken FAT, END_OF_CHAIN on disk error.
uint32_t create_chain(FATFS *fs, uint32_t clst);
FRESULT zero_cluster(FATFS *fs, uint32_t clst);
FRESULT check_volume(FATFS *fs, bool write);  // mounted, and writable if asked

uint32_t ld_clust(const FATFS *fs, const uint8_t *dir);
void st_clust(const FATFS *fs, uint8_t *dir, uint32_t cl);

// Names. Code page 437 <-> Unicode; ASCII and Latin/Greek/Cyrillic upper case.
uint16_t oem2uni(uint8_t c);
uint8_t uni2oem(uint32_t uc);  // 0 when not in the code page
uint32_t wtoupper(uint32_t uc);
// Decodes one UTF-8 character at *s and advances; returns 0xFFFFFFFF on bad input.
uint32_t utf8_get(const char **s);
// Appends uc as UTF-8 at buf[*n] if it fits in len (keeping room for the NUL).
bool utf8_put(char *buf, size_t len, size_t *n, uint32_t uc);
uint8_t sum_sfn(const uint8_t *sfn);

// A parsed path segment: the long name in UTF-16 and the short name made from it.
struct Name {
    uint16_t lfn[FF_MAX_LFN + 1];
    unsigned len;
    uint8_t sfn[12];    // 11 chars + NS flags byte
    bool need_lfn;      // the name does not fit 8.3 exactly
    bool lossy;         // the short name lost characters; a numeric tail is needed
    bool dot;           // "." or ".."
};
constexpr uint8_t NSF_LAST = 0x01;  // sfn[11]: last segment of the path
// Parses the next segment of *path into nm and advances *path past it and its separators.
FRESULT create_name(Name *nm, const char **path);
void gen_numname(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, unsigned seq);

// Directory walking.
FRESULT dir_sdi(FF_DIRPOS *dp, uint32_t ofs);        // seek to byte offset
FRESULT dir_next(FF_DIRPOS *dp, bool stretch);     // FR_NO_FILE at the end (or full when stretching)
uint8_t *dir_entry(FF_DIRPOS *dp);                 // entry at dp in the window (after move_window)
// Reads the next item (skipping free entries and, if !vol, labels); the LFN is
// left in lfn (len 0 when absent). FR_NO_FILE at the end.
FRESULT dir_read(FF_DIRPOS *dp, uint16_t *lfn, unsigned *lfn_len, bool vol);
FRESULT dir_find(FF_DIRPOS *dp, const Name *nm);   // FR_NO_FILE when absent
// Makes an entry for nm (with its LFN entries) in dp's directory; leaves dp at the short entry.
FRESULT dir_register(FF_DIRPOS *dp, Name *nm);
FRESULT dir_remove(FF_DIRPOS *dp);                 // frees the item at dp (and its LFN entries)
// Follows path from the root or the current directory. On FR_OK dp is at the
// item (dp->sect == 0 means the path named the start directory itself); on
// FR_NO_FILE for the last segment, dp is in its parent and nm holds the name.
FRESULT follow_path(FATFS *fs, FF_DIRPOS *dp, Name *nm, const char *path);
void get_fileinfo(FF_DIRPOS *dp, const uint16_t *lfn, unsigned lfn_len, FILINFO *fno);

// The open-object table (ff_lock.cpp), keyed by the item dp is at. Any
// number of readers and at most one writer share an item; handles follow
// their item through renames and outlive its removal (see ff_lock.cpp).
// A new writer closes the item's old writer.
enum LockAccess { LOCK_READ, LOCK_WRITE };
// FR_OK when a handle can be counted, else FR_TOO_MANY_OPEN_FILES or the
// error of syncing the item's writer. A READ check syncs the writer, so the
// new reader sees the writer's bytes; a WRITE check syncs and closes it (one
// writer per item).
FRESULT lock_check(const FF_DIRPOS *dp, LockAccess acc);
bool lock_room(void);
// Counts a handle (after lock_check said yes): a reader, or the writer
// `writer`. Its 1-based id, 0 when refused.
uint8_t lock_inc(const FF_DIRPOS *dp, FIL *writer);
// Releases a handle; the last handle of an orphan frees its chain.
FRESULT lock_dec(FATFS *fs, uint8_t id, FIL *writer);
// The item at dp (window anywhere) is about to leave its directory: its
// handles, if any, keep its chain (*kept = true), and the caller must not
// free it. The writer is synced first.
FRESULT lock_orphan(const FF_DIRPOS *dp, bool *kept);
// The item at from now lives at to.
void lock_moved(const FF_DIRPOS *from, const FF_DIRPOS *to);
// Syncs the item's writer, if it has one (its entry is then up to date).
FRESULT lock_sync_writer(const FF_DIRPOS *dp);
bool lock_is_orphan(uint8_t id);
void lock_clear(const FATFS *fs);
// A writer or an orphan on the volume: it may change yet.
bool lock_busy(const FATFS *fs);
// Any handle on the volume.
bool lock_any(const FATFS *fs);
// Sets or clears the volume's dirty mark on the device (through the window).
FRESULT set_mark(FATFS *fs, bool dirty);
// Sets the mark while the window holds a change still to be written.
FRESULT mark_before_change(FATFS *fs);

}  // namespace ff
