// The FAT filesystem module: FAT12, FAT16 and FAT32 volumes on a device of
// 512-byte sectors, with long file names (UTF-8 across this interface, UTF-16
// on disk), short names in code page 437, per-volume current directory and
// explicit partition selection, volume labels and the fast-seek cluster map.
// exFAT volumes are not read or made (they mount as FR_NO_FILESYSTEM).
//
// Every call takes the volume it works on; the volume's `drv` is handed to the
// disk hooks below untouched. Calls return an FRESULT and never allocate: all
// state lives in the caller's FATFS, FIL, DIR and FILINFO records. A volume
// keeps one sector window; files and directories share it, so a volume and
// everything opened on it must be used from one thread at a time.
//
// Open files and directories are counted in one table shared by all volumes
// (FF_FS_LOCK entries, keyed by volume, directory and entry), and handles
// follow their entry: a renamed file's handles write back to its new name; a
// removed or truncated file's handles keep working on the old content, whose
// clusters are freed when the last of them closes. A file has at most one
// writer: opening it for writing again writes back and closes the earlier
// writer (whose next use answers FR_INVALID_OBJECT); a reader opened while a
// writer is open sees what was written so far. A full table answers
// FR_TOO_MANY_OPEN_FILES. Mounting or formatting a volume forgets its handles.
// The table keeps a pointer to each writer's FIL: a FIL opened for writing
// must be closed (or its volume mounted again) before its memory goes.
//
// Volumes may keep a dirty mark (f_setclean): from then on the boot sector
// says "not cleanly unmounted" from the first change that reaches the device
// until the next f_setclean (which needs no file open for writing, nor a
// removed file still open), so that a bring-up after a power cut knows to
// run f_repair. The caller picks when to settle: each settling costs a
// rewrite of the boot sector.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t FSIZE_t;  // file sizes and positions (FAT itself stores 32 bits)
typedef uint32_t LBA_t;

// Result codes (their numbers are part of the interface).
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,            // a disk hook failed
    FR_INT_ERR,             // the volume's structures are inconsistent
    FR_NOT_READY,           // the device did not initialise
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,              // wrong kind of entry, directory full or not empty, volume full
    FR_EXIST,
    FR_INVALID_OBJECT,      // the file or directory record is not open on a mounted volume
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,         // the volume is not mounted
    FR_NO_FILESYSTEM,       // no FAT volume found
    FR_MKFS_ABORTED,        // no FAT type of the ones allowed fits the device
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

// Open modes (f_open).
enum : uint8_t {
    FA_READ = 0x01,
    FA_WRITE = 0x02,
    FA_OPEN_EXISTING = 0x00,
    FA_CREATE_NEW = 0x04,
    FA_CREATE_ALWAYS = 0x08,
    FA_OPEN_ALWAYS = 0x10,
};

// f_mkfs options.
enum : uint8_t {
    FM_FAT = 0x01,    // FAT12 or FAT16
    FM_FAT32 = 0x02,
    FM_EXFAT = 0x04,  // accepted in FM_ANY; this module never makes exFAT
    FM_ANY = 0x07,
    FM_SFD = 0x08,    // volume starts at sector 0, no partition table
};

// Directory entry attributes.
enum : uint8_t {
    AM_RDO = 0x01,
    AM_HID = 0x02,
    AM_SYS = 0x04,
    AM_VOL = 0x08,
    AM_LFN = 0x0F,
    AM_DIR = 0x10,
    AM_ARC = 0x20,
};

enum : uint8_t { FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3 };

constexpr unsigned FF_SS = 512;       // the only sector size supported
constexpr unsigned FF_MAX_LFN = 255;  // UTF-16 units in a long name
// Longest UTF-8 name: 255 units of up to 3 bytes (a surrogate pair is 2 units, 4 bytes).
constexpr unsigned FF_LFN_BUF = FF_MAX_LFN * 3;

// A volume. Set `drv` (and `part`) before f_mount or f_mkfs.
struct FATFS {
    void *drv;          // handed to the disk hooks
    uint8_t part;       // 0: whole disk or first FAT partition; 1-4: that MBR partition
    uint8_t fs_type;    // 0 = not mounted, else FS_FAT12/16/32
    uint8_t n_fats;
    uint8_t wflag;      // window is dirty
    uint8_t fsi_flag;   // FAT32 FSInfo needs writing
    uint8_t ro;         // the device's last status answer reported write protection
    uint16_t csize;     // sectors per cluster
    uint16_t n_rootdir; // root entries (FAT12/16)
    uint16_t id;        // mount generation; open objects carry it
    uint8_t mark;       // dirty mark: 0 not kept, 1 kept and clear on disk, 2 kept and set
    uint32_t n_fatent;  // clusters + 2
    uint32_t fsize;     // sectors per FAT
    uint32_t free_clst; // 0xFFFFFFFF = unknown
    uint32_t last_clst; // allocation hint
    uint32_t cdir;      // current directory cluster, 0 = root
    LBA_t volbase;
    LBA_t fatbase;
    LBA_t dirbase;      // root: sector (FAT12/16) or cluster (FAT32)
    LBA_t database;
    LBA_t winsect;      // sector in win, 0xFFFFFFFF = none
    uint8_t win[FF_SS];
};

// Position in a directory, shared by DIR and internal lookups.
struct FF_DIRPOS {
    FATFS *fs;
    uint16_t id;
    uint32_t sclust;    // directory start cluster, 0 = FAT12/16 root
    uint32_t dptr;      // byte offset of the current entry in the directory
    uint32_t clust;     // cluster holding dptr (0 in a fixed root)
    LBA_t sect;         // sector holding dptr, 0 = end of directory
    uint32_t blk_ofs;   // offset of the first entry (LFN) of the current item, 0xFFFFFFFF = none
};

struct DIR {
    FF_DIRPOS pos;
    uint8_t lockid;     // 1-based entry of the open-object table, 0 = none
};

struct FIL {
    FATFS *fs;
    uint16_t id;
    uint8_t flag;       // FA_ bits plus internal dirty/error bits
    uint8_t err;
    uint32_t sclust;    // first cluster, 0 = empty file
    uint32_t clust;     // cluster holding fptr (valid when fptr > 0)
    FSIZE_t fsize;
    FSIZE_t fptr;
    LBA_t dir_sect;     // sector of the file's directory entry
    uint32_t dir_ofs;   // byte offset of the entry in that sector
    uint32_t *cltbl;    // fast-seek map, or null
    uint8_t lockid;     // 1-based entry of the open-object table
};

constexpr unsigned FF_FS_LOCK = 24;  // files and directories open at once, all volumes together

struct FILINFO {
    FSIZE_t fsize;
    uint16_t fdate;
    uint16_t ftime;
    uint8_t fattrib;
    char altname[13];        // short name, "NAME.EXT"
    char fname[FF_LFN_BUF + 1];  // long name (or short when there is none), UTF-8
};

// Disk hooks, supplied by the host of this module. Sector size is FF_SS.
typedef enum { RES_OK = 0, RES_ERROR = 1, RES_WRPRT = 2, RES_NOTRDY = 3, RES_PARERR = 4 } DRESULT;
enum : uint8_t { STA_NOINIT = 0x01, STA_NODISK = 0x02, STA_PROTECT = 0x04 };
enum : uint8_t {
    CTRL_SYNC = 0,         // flush the device's caches
    GET_SECTOR_COUNT = 1,  // *(LBA_t *)buf
    GET_SECTOR_SIZE = 2,   // *(uint16_t *)buf
    GET_BLOCK_SIZE = 3,    // *(uint32_t *)buf: erase block in sectors
    IOCTL_INIT = 5,        // *(uint8_t *)buf: STA_ bits after initialising
    IOCTL_STATUS = 6,      // *(uint8_t *)buf: STA_ bits
};
DRESULT disk_read(void *drv, uint8_t *buf, LBA_t sector, unsigned count);
DRESULT disk_write(void *drv, const uint8_t *buf, LBA_t sector, unsigned count);
DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buf);
uint32_t get_fattime(void);  // bits 31-25 year-1980, 24-21 month, 20-16 day, 15-11 h, 10-5 min, 4-0 s/2
uint32_t make_volid(void);

// Volume.
FRESULT f_mount(FATFS *fs);
FRESULT f_umount(FATFS *fs);  // writes back pending state and marks the volume unmounted
// opt: FM_ bits; au: cluster size in bytes (0 = default); work: at least FF_SS bytes.
FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au, void *work, size_t len);
FRESULT f_getfree(FATFS *fs, uint32_t *nclst);

// The dirty mark. f_isdirty: whether the volume says it was not cleanly
// unmounted (the boot sector's flag, or for FAT16/32 the clean-shutdown bit
// of FAT entry 1). f_setclean: writes back everything pending, clears both
// marks and keeps the mark from then on; FR_LOCKED while a file is open for
// writing on the volume, or a removed file is still open (the mark stays).
FRESULT f_isdirty(FATFS *fs, bool *dirty);
FRESULT f_setclean(FATFS *fs);

// What f_repair found and mended.
struct FF_REPAIR {
    uint32_t lost_clusters;     // allocated, but reached by no entry: freed
    uint32_t truncated;         // chains cut at their size, at a cross-link or at a broken link
    uint32_t resized;           // entries whose size or first cluster was set to what their chain holds
    uint32_t dropped;           // entries removed (a start cluster that is not a chain's)
    uint32_t orphan_lfn;        // runs of long-name entries without their short entry, removed
    uint32_t fat_sectors;       // FAT copy sectors rewritten from the first FAT
};
// Checks the whole volume as fsck would and mends it: every chain reached
// from the directory tree is cut to its entry's size (or the size to the
// chain), a chain that meets a cluster already claimed ends there, an entry
// whose first cluster is free, bad or claimed is removed, clusters no entry
// reaches are freed, orphaned long-name entries are removed and every FAT
// copy is made equal to the first. work: one bit per cluster, twice
// ((n_fatent + 7) / 8 * 2 bytes); FR_NOT_ENOUGH_CORE when len is less.
// Needs no open file on the volume (FR_LOCKED otherwise). Leaves the
// dirty mark as it was; call f_setclean after it.
FRESULT f_repair(FATFS *fs, uint8_t *work, size_t len, FF_REPAIR *rep);

// Files.
FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode);
FRESULT f_read(FIL *fp, void *buf, unsigned btr, unsigned *br);
FRESULT f_write(FIL *fp, const void *buf, unsigned btw, unsigned *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
FRESULT f_close(FIL *fp);  // closes the handle even when its write-back fails (the result says so)
constexpr FSIZE_t CREATE_LINKMAP = ~(FSIZE_t)0;
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL *fp) { return fp->fsize; }

// Directories and entries.
FRESULT f_opendir(FATFS *fs, DIR *dp, const char *path);
FRESULT f_readdir(DIR *dp, FILINFO *fno);  // fno->fname[0] == 0 at the end
FRESULT f_closedir(DIR *dp);
FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const char *path);
FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new);
FRESULT f_mkdir(FATFS *fs, const char *path);
FRESULT f_chdir(FATFS *fs, const char *path);  // relative to the current directory unless it starts with "/"
// The current directory as an absolute path ("/" for the root, "/a/b" below
// it), NUL-terminated. FR_NOT_ENOUGH_CORE (and buf = "") when it does not fit in len bytes.
FRESULT f_getcwd(FATFS *fs, char *buf, size_t len);
// Sets the modification date and time of an entry from fno->fdate and fno->ftime.
FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno);

// Volume label. A label is up to 11 bytes of code page 437, upper case, with
// no control characters and none of "*+,./:;<=>?[\]|; it travels as UTF-8.
// Up to 11 characters of up to 3 UTF-8 bytes each, and the NUL.
constexpr unsigned FF_LABEL_BUF = 11 * 3 + 1;
// label: at least FF_LABEL_BUF bytes, "" when the volume has no label (may be
// null); vsn: the volume serial number from the boot sector (may be null).
FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn);
// Sets the label (lower case is raised to upper case, trailing spaces are
// dropped); "" removes it. The root's label entry and the boot sector's label
// field are both written. FR_INVALID_NAME for a label that breaks the rules.
FRESULT f_setlabel(FATFS *fs, const char *label);
