// VfsFat: one FAT volume on one block device, as a Python filesystem object.
//
// Paths reach these methods as the path inside the mount (the mount table's
// lookup gives "/a/b" or a path relative to the volume's own current
// directory). Every FAT error surfaces as OSError with the errno of
// fresult_to_errno; operations that change the volume first check that a
// program may write to it (EROFS otherwise).
#include "extmod/vfs_fat.h"

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/moderrno.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// Not among the errno module's names; the number of the board's C library.
static constexpr om_errno_t VFS_ENOTDIR = om_errno_t(20);

// ---- Errors and permissions ------------------------------------------------------------

int fresult_to_errno(FRESULT res) {
    // Indexed directly by the FRESULT value, so the rows must keep the order of that enum. The
    // element type is uint8_t, so an errno placed here has to stay below 256.
    static const uint8_t table[] = {
        0,           // FR_OK
        OM_EIO,      // FR_DISK_ERR
        OM_EIO,      // FR_INT_ERR
        16,          // FR_NOT_READY (EBUSY)
        OM_ENOENT,   // FR_NO_FILE
        OM_ENOENT,   // FR_NO_PATH
        OM_EINVAL,   // FR_INVALID_NAME
        OM_EACCES,   // FR_DENIED
        OM_EEXIST,   // FR_EXIST
        OM_EINVAL,   // FR_INVALID_OBJECT
        OM_EROFS,    // FR_WRITE_PROTECTED
        OM_ENODEV,   // FR_INVALID_DRIVE
        OM_ENODEV,   // FR_NOT_ENABLED
        OM_ENODEV,   // FR_NO_FILESYSTEM
        OM_EIO,      // FR_MKFS_ABORTED
        OM_EIO,      // FR_TIMEOUT
        OM_EIO,      // FR_LOCKED
        OM_ENOMEM,   // FR_NOT_ENOUGH_CORE
        24,          // FR_TOO_MANY_OPEN_FILES (EMFILE)
        OM_EINVAL,   // FR_INVALID_PARAMETER
    };
    // Stops the build when the last result code and the table length drift apart. It compares
    // lengths alone, so swapped rows would still compile.
    static_assert(sizeof(table) == FR_INVALID_PARAMETER + 1);
    // The cast turns a negative value into a huge one, so a single comparison covers both ends of
    // the range. Codes outside the table become EIO.
    return (unsigned)res < sizeof(table) ? (int)table[res] : (int)OM_EIO;
}

// Does not return. Callers pass a failure code; FR_OK would be raised as an OSError with errno 0.
void om_vfs_fat_raise(FRESULT res) { om_raise_OSError(fresult_to_errno(res)); }

// Wraps most FAT calls below: FR_OK falls through, and other codes leave the calling method by
// exception. Cleanup that must happen on failure therefore has to come before it.
static void check(FRESULT res) {
    if (res != FR_OK) {
        om_vfs_fat_raise(res);
    }
}

// Python loses write access when USB_WRITABLE and CONCURRENT_WRITE_PROTECTED are both set, unless
// IGNORE_WRITE_PROTECTION overrides them. For example, a volume fresh from fat_vfs_make_new has
// neither flag and is writable. After mount(readonly=True) it has USB_WRITABLE alone and is still
// writable, until the concurrent protection flag is set too.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    if (f & OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) {
        return true;
    }
    return !((f & OM_BLOCKDEV_FLAG_USB_WRITABLE) && (f & OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED));
}

// The counterpart of the Python test. Under CONCURRENT_WRITE_PROTECTED exactly one side may write,
// chosen by USB_WRITABLE, so the two never change the volume at once. Without that flag, or with
// IGNORE_WRITE_PROTECTION, both tests answer true.
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return !(f & OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) ||
           (f & (OM_BLOCKDEV_FLAG_USB_WRITABLE | OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION)) != 0;
}

// Returns true when the caller should try its open once more. A full open-file table may be held
// by objects that are already unreachable; a collection runs their finalisers, such as
// fat_vfs_ilistdir_close, which give the entries back. Without a heap, or while the collector is
// locked, nothing can be freed that way, so the first result stands.
bool fat_vfs_collect_open_files(FRESULT res) {
    if (res != FR_TOO_MANY_OPEN_FILES || !gc_alloc_possible() || gc_is_locked()) {
        return false;
    }
    gc_collect();
    return true;
}

static fs_user_mount_t *fat_of(om_obj_t self) { return om_obj_to_ptr<fs_user_mount_t>(self); }

// Called at the start of the operations that change entries, before the volume is touched, so a
// refused call leaves it as it was.
static void require_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        om_raise_OSError(OM_EROFS);
    }
}

static const char *path_of(om_obj_t path) { return om_obj_str_get_str(path); }

// ---- Making volumes ---------------------------------------------------------------------

static om_obj_t fat_vfs_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = om_obj_malloc(fs_user_mount_t, type);
    // Assigned before om_vfs_blockdev_init, which ORs the HAVE_IOCTL flag into this field;
    // assigning afterwards would lose it. The block size set next is what Python devices' transfer
    // lengths are computed from.
    vfs->blockdev.flags = OM_BLOCKDEV_FLAG_FROM_PYTHON;
    vfs->blockdev.block_size = FF_SS;
    om_vfs_blockdev_init(&vfs->blockdev, args[0]);
    // Has to be set before f_mount, which already reads the device and needs this pointer to reach
    // it.
    vfs->fatfs.drv = vfs;
    FRESULT res = f_mount(&vfs->fatfs);
    // A blank device is not an error here: the object is still made, so that mkfs or mount can
    // format it, and the flag remembers that there is no volume yet. Other failures raise.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= OM_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else {
        check(res);
    }
    return om_obj_from_ptr(vfs);
}

// Creates a volume with the given f_mkfs options and mounts it.
static FRESULT fat_vfs_format(fs_user_mount_t *vfs, uint8_t opt) {
    // One sector of scratch space for f_mkfs, taken from the stack, so callers need that much
    // stack to spare.
    uint8_t work[FF_SS];
    FRESULT res = f_mkfs(&vfs->fatfs, opt, 0, work, sizeof(work));
    if (res == FR_OK) {
        // Formatting rewrites the device; mounting again makes the fatfs record describe the new
        // layout.
        res = f_mount(&vfs->fatfs);
    }
    return res;
}

// VfsFat.mkfs(device): FAT12/16 without a partition table, FAT32 when the
// device is too big for those.
static om_obj_t fat_vfs_mkfs(om_obj_t bdev_in) {
    // Making a temporary VfsFat does the protocol detection and accepts a blank device. The object
    // is not returned; the lasting result is the formatted device.
    om_obj_t vfs_obj = fat_vfs_make_new(&om_fat_vfs_type, 1, 0, &bdev_in);
    fs_user_mount_t *vfs = fat_of(vfs_obj);
    FRESULT res = fat_vfs_format(vfs, FM_FAT | FM_SFD);
    // FR_MKFS_ABORTED is the one result that leads to the FAT32 attempt. Others, such as a disk
    // error, go straight to check.
    if (res == FR_MKFS_ABORTED) {
        res = fat_vfs_format(vfs, FM_FAT32);
    }
    check(res);
    vfs->blockdev.flags &= ~OM_BLOCKDEV_FLAG_NO_FILESYSTEM;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
static OM_DEFINE_CONST_STATICMETHOD_OBJ(fat_vfs_mkfs_obj, &fat_vfs_mkfs_fun_obj);

// mount(readonly, mkfs): a mount that programs treat as read-only is the one
// the USB host may write.
static om_obj_t fat_vfs_mount(om_obj_t self_in, om_obj_t readonly, om_obj_t mkfs) {
    fs_user_mount_t *vfs = fat_of(self_in);
    if (om_obj_is_true(readonly)) {
        vfs->blockdev.flags |= OM_BLOCKDEV_FLAG_USB_WRITABLE;
    } else {
        vfs->blockdev.flags &= ~OM_BLOCKDEV_FLAG_USB_WRITABLE;
    }
    // The mkfs argument matters only for a volume without a filesystem: false raises ENODEV, true
    // formats it. An existing filesystem is left alone whatever mkfs says.
    if (vfs->blockdev.flags & OM_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!om_obj_is_true(mkfs)) {
            om_vfs_fat_raise(FR_NO_FILESYSTEM);
        }
        check(fat_vfs_format(vfs, FM_FAT | FM_SFD));
        // Cleared only after formatting succeeded, so a failed attempt can be repeated by another
        // mount call.
        vfs->blockdev.flags &= ~OM_BLOCKDEV_FLAG_NO_FILESYSTEM;
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// Does nothing itself, but has to exist: om_vfs_umount looks up umount on the filesystem object
// and calls it after unlinking the mount.
static om_obj_t fat_vfs_umount(om_obj_t) { return om_const_none; }
static OM_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

// ---- Listings ---------------------------------------------------------------------------

struct fat_vfs_ilistdir_it_t {
    // The first three fields must stay in this order, because the shared polymorphic iterator type
    // finds iternext and finaliser by their position.
    om_obj_base_t base;
    om_iternext_fun_t iternext;
    om_obj_t (*finaliser)(om_obj_t self);
    bool is_str;
    // True while dir holds an open directory, which is what makes closing it more than once
    // harmless.
    bool open;
    DIR dir;
};

// Reached both from the end of a listing and from the collector as finaliser. The flag is cleared
// before f_closedir, so a second call finds nothing left to close.
static om_obj_t fat_vfs_ilistdir_close(om_obj_t self_in) {
    fat_vfs_ilistdir_it_t *self = om_obj_to_ptr<fat_vfs_ilistdir_it_t>(self_in);
    if (self->open) {
        self->open = false;
        f_closedir(&self->dir);
    }
    return om_const_none;
}

// (name, type, 0, size) per entry; "." and ".." are never listed.
static om_obj_t fat_vfs_ilistdir_next(om_obj_t self_in) {
    fat_vfs_ilistdir_it_t *self = om_obj_to_ptr<fat_vfs_ilistdir_it_t>(self_in);
    // Repeats only to step over "." and "..". Once the directory is closed the loop is not
    // entered, so further calls keep answering with the end of iteration.
    while (self->open) {
        FILINFO fno;
        FRESULT res = f_readdir(&self->dir, &fno);
        const char *fn = fno.fname;
        // An empty name marks the end of the directory. The result is tested first, because fno
        // need not be filled in after a failure. A read error ends the listing in the same way,
        // without an exception.
        if (res != FR_OK || fn[0] == '\0') {
            fat_vfs_ilistdir_close(self_in);
            break;
        }
        // Matches exactly "." and "..". A name such as ".git" or "..a" fails these tests and is
        // listed.
        if (fn[0] == '.' && (fn[1] == '\0' || (fn[1] == '.' && fn[2] == '\0'))) {
            continue;
        }
        size_t len = strlen(fn);
        om_obj_t items[4];
        items[0] = self->is_str ? om_obj_new_str(fn, len) : om_obj_new_bytes((const uint8_t *)fn, len);
        items[1] = om_obj_new_small_int((fno.fattrib & AM_DIR) ? OM_S_IFDIR : OM_S_IFREG);
        items[2] = om_obj_new_small_int(0);
        // Built as an unsigned integer because a FAT file size can use all 32 bits, which may not
        // fit a small int.
        items[3] = om_obj_new_int_from_uint((om_uint_t)fno.fsize);
        return om_obj_new_tuple(4, items);
    }
    return OM_OBJ_STOP_ITERATION;
}

static om_obj_t fat_vfs_ilistdir(size_t n_args, const om_obj_t *args) {
    fs_user_mount_t *vfs = fat_of(args[0]);
    bool is_str = true;
    // The empty path names the volume's current directory, which is what a call without an
    // argument lists.
    const char *path = "";
    if (n_args == 2) {
        // A bytes path yields bytes names; other path types yield str.
        is_str = om_obj_get_type(args[1]) != &om_type_bytes;
        path = path_of(args[1]);
    }
    // The finaliser lets the collector close a listing that a program abandons halfway, such as a
    // loop left by break. Otherwise its directory would stay open.
    fat_vfs_ilistdir_it_t *it =
        om_obj_malloc_with_finaliser(fat_vfs_ilistdir_it_t, &om_type_polymorph_iter_with_finaliser);
    it->iternext = fat_vfs_ilistdir_next;
    it->finaliser = fat_vfs_ilistdir_close;
    it->is_str = is_str;
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    // Tries a second time only after a collection that may have released open entries.
    if (fat_vfs_collect_open_files(res)) {
        res = f_opendir(&vfs->fatfs, &it->dir, path);
    }
    check(res);
    it->open = true;
    return om_obj_from_ptr(it);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---- Entries ------------------------------------------------------------------------------

// Removes path, which must be a directory (want_dir) or a file.
static om_obj_t fat_vfs_remove_internal(om_obj_t self_in, om_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = fat_of(self_in);
    require_writable(vfs);
    const char *path = path_of(path_in);
    FILINFO fno;
    // f_unlink removes files and empty directories alike, so the kind has to be checked here
    // first. rmdir on a file raises ENOTDIR, remove on a directory raises EISDIR, and a missing
    // path raises ENOENT from f_stat.
    check(f_stat(&vfs->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        om_raise_OSError(want_dir ? VFS_ENOTDIR : OM_EISDIR);
    }
    check(f_unlink(&vfs->fatfs, path));
    return om_const_none;
}

static om_obj_t fat_vfs_remove(om_obj_t self_in, om_obj_t path_in) {
    return fat_vfs_remove_internal(self_in, path_in, false);
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static om_obj_t fat_vfs_rmdir(om_obj_t self_in, om_obj_t path_in) {
    return fat_vfs_remove_internal(self_in, path_in, true);
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

// rename(old, new): an existing file new is replaced; an existing directory
// new is not (EISDIR).
static om_obj_t fat_vfs_rename(om_obj_t self_in, om_obj_t old_in, om_obj_t new_in) {
    fs_user_mount_t *vfs = fat_of(self_in);
    require_writable(vfs);
    const char *old_path = path_of(old_in);
    const char *new_path = path_of(new_in);
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    // f_rename does not overwrite, so replacing takes three steps: check that the target is a
    // file, unlink it, rename again. The source keeps its old name until the second f_rename
    // succeeds.
    if (res == FR_EXIST) {
        FILINFO fno;
        check(f_stat(&vfs->fatfs, new_path, &fno));
        if (fno.fattrib & AM_DIR) {
            om_raise_OSError(OM_EISDIR);
        }
        check(f_unlink(&vfs->fatfs, new_path));
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    check(res);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

static om_obj_t fat_vfs_mkdir(om_obj_t self_in, om_obj_t path_in) {
    fs_user_mount_t *vfs = fat_of(self_in);
    require_writable(vfs);
    // An existing name gives EEXIST, and a missing parent directory gives ENOENT, both through the
    // error table.
    check(f_mkdir(&vfs->fatfs, path_of(path_in)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

static om_obj_t fat_vfs_chdir(om_obj_t self_in, om_obj_t path_in) {
    // Changes the current directory kept in this volume's own record. Relative paths, which
    // om_vfs_lookup_path passes on unchanged, are resolved against it. Nothing is written to the
    // device, so no write check is needed.
    check(f_chdir(&fat_of(self_in)->fatfs, path_of(path_in)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static om_obj_t fat_vfs_getcwd(om_obj_t self_in) {
    // Room for 96 bytes of path and the terminator. A longer path makes f_getcwd fail, which
    // surfaces as ENOMEM.
    char buf[97];
    check(f_getcwd(&fat_of(self_in)->fatfs, buf, sizeof(buf)));
    return om_obj_new_str_from_cstr(buf);
}
static OM_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// ---- stat, statvfs, utime -------------------------------------------------------------------

om_uint_t fat_vfs_timestamp_to_seconds(uint16_t fdate, uint16_t ftime) {
    // A damaged entry may hold month 0 or 13..15, or day 0: they are read as
    // the nearest valid value rather than indexing past the month tables.
    om_uint_t month = (fdate >> 5) & 0x0f;
    om_uint_t day = fdate & 0x1f;
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    // Needs no upper limit, since five bits hold at most 31.
    day = day < 1 ? 1 : day;
    // The date holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the
    // time holds hours, minutes and half seconds counts. For example, fdate 0x5A21 gives 45, 1, 1,
    // so 2025-01-01, and ftime 0x645C gives 12, 34 and 28, so 12:34:56.
    return timeutils_seconds_since_epoch(1980 + (fdate >> 9), month, day, ftime >> 11, (ftime >> 5) & 0x3f,
                                         2 * (ftime & 0x1f));
}

// Lays out the ten fields of a stat result: mode, five zeros for what FAT does not supply here,
// size, then one time used for access, modification and change.
static om_obj_t stat_tuple(om_uint_t mode, om_uint_t size, om_uint_t seconds) {
    om_obj_t items[10];
    items[0] = om_obj_new_small_int((om_int_t)mode);
    for (size_t i = 1; i <= 5; i++) {
        items[i] = om_obj_new_small_int(0);
    }
    items[6] = om_obj_new_int_from_uint(size);
    items[7] = items[8] = items[9] = om_obj_new_int_from_uint(seconds);
    return om_obj_new_tuple(10, items);
}

static om_obj_t fat_vfs_stat(om_obj_t self_in, om_obj_t path_in) {
    const char *path = path_of(path_in);
    // om_vfs_lookup_path turns the mount point itself into "/": with a mount at "/sd", the path
    // "/sd" arrives here as "/". The answer is a directory with a fixed time.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        // The root has no directory entry of its own.
        return stat_tuple(OM_S_IFDIR, 0, timeutils_seconds_since_epoch(2000, 1, 1, 0, 0, 0));
    }
    FILINFO fno;
    FRESULT res = f_stat(&fat_of(self_in)->fatfs, path, &fno);
    check(res);
    // Tested after check, so without a heap a caller can still tell presence from absence: a
    // missing path raises, and an existing one gives None.
    if (!gc_alloc_possible()) {
        return om_const_none;  // no interpreter heap to build the answer on
    }
    return stat_tuple((fno.fattrib & AM_DIR) ? OM_S_IFDIR : OM_S_IFREG, (om_uint_t)fno.fsize,
                      fat_vfs_timestamp_to_seconds(fno.fdate, fno.ftime));
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// The path argument is ignored, since the figures are for the whole volume. Block counts in the
// tuple are in clusters, matching the block size in its first two items.
static om_obj_t fat_vfs_statvfs(om_obj_t self_in, om_obj_t) {
    fs_user_mount_t *vfs = fat_of(self_in);
    uint32_t nclst = 0;
    check(f_getfree(&vfs->fatfs, &nclst));
    // csize counts sectors: with 512-byte sectors, a csize of 8 gives blocks of 4096 bytes.
    om_uint_t cluster_bytes = (om_uint_t)vfs->fatfs.csize * FF_SS;
    om_obj_t items[10];
    items[0] = items[1] = om_obj_new_int_from_uint(cluster_bytes);
    // The first two FAT entries are reserved and stand for no cluster, so they are taken off the
    // total.
    items[2] = om_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2);
    items[3] = items[4] = om_obj_new_int_from_uint(nclst);
    items[5] = items[6] = items[7] = items[8] = om_obj_new_small_int(0);
    items[9] = om_obj_new_small_int(255);
    return om_obj_new_tuple(10, items);
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

// utime(path, (atime, mtime)): the entry's FAT timestamp becomes mtime (to
// the even second below it).
static om_obj_t fat_vfs_utime(om_obj_t self_in, om_obj_t path_in, om_obj_t times_in) {
    fs_user_mount_t *vfs = fat_of(self_in);
    require_writable(vfs);
    const char *path = path_of(path_in);
    // Only an exact tuple passes. The object test comes first so that small ints and other
    // immediate values are turned away too.
    if (!om_obj_is_obj(times_in) || om_obj_get_type(times_in) != &om_type_tuple) {
        om_raise_TypeError(OM_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    size_t n;
    om_obj_t *items;
    om_obj_tuple_get(times_in, &n, &items);
    if (n != 2) {
        om_raise_TypeError(OM_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    timeutils_struct_time_t tm;
    // Only the second item, mtime, is used; the access time is not even examined.
    timeutils_seconds_since_epoch_to_struct_time((om_uint_t)om_obj_get_int_truncated(items[1]), &tm);
    // FAT dates count from 1980, so an earlier year would make the subtraction below negative and
    // spoil the packed date.
    if (tm.tm_year < 1980) {
        om_raise_ValueError(OM_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    FILINFO fno;
    // The reverse of fat_vfs_timestamp_to_seconds: 2025-01-01 packs as 45 << 9 | 1 << 5 | 1, which
    // is 0x5A21. Seconds are halved, so 57 is stored as 28 and reads back as 56.
    fno.fdate = (uint16_t)(((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday);
    fno.ftime = (uint16_t)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    check(f_utime(&vfs->fatfs, path, &fno));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// ---- Properties -------------------------------------------------------------------------------

static om_obj_t fat_vfs_getreadonly(om_obj_t self_in) {
    // Reports the view of Python programs, not that of the USB host, and follows flag changes at
    // once because it is computed on each read.
    return om_obj_new_bool(!filesystem_is_writable_by_python(fat_of(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getreadonly_obj, fat_vfs_getreadonly);
static OM_PROPERTY_GETTER(fat_vfs_readonly_obj, &fat_vfs_getreadonly_obj);

static om_obj_t fat_vfs_getlabel(om_obj_t self_in) {
    char label[FF_LABEL_BUF];
    // The null pointer says that the volume's serial number is not wanted.
    check(f_getlabel(&fat_of(self_in)->fatfs, label, nullptr));
    return om_obj_new_str_from_cstr(label);
}
static OM_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getlabel_obj, fat_vfs_getlabel);

static om_obj_t fat_vfs_setlabel(om_obj_t self_in, om_obj_t label_in) {
    fs_user_mount_t *vfs = fat_of(self_in);
    // Tests the permission itself instead of calling require_writable, in order to raise an
    // OSError with a message rather than an errno.
    if (!filesystem_is_writable_by_python(vfs)) {
        om_raise_OSError_msg(OM_ERROR_TEXT("Read-only filesystem"));
    }
    FRESULT res = f_setlabel(&vfs->fatfs, path_of(label_in));
    // The device can refuse the write even when the flags allow it. Both cases give the program
    // the same message.
    if (res == FR_WRITE_PROTECTED) {
        om_raise_OSError_msg(OM_ERROR_TEXT("Read-only filesystem"));
    }
    check(res);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(fat_vfs_setlabel_obj, fat_vfs_setlabel);
static OM_PROPERTY_GETSET(fat_vfs_label_obj, &fat_vfs_getlabel_obj, &fat_vfs_setlabel_obj);

// ---- open and the import test -----------------------------------------------------------------

// open(path, mode="r").
static om_obj_t fat_vfs_open_method(size_t n_args, const om_obj_t *args) {
    // n_args includes self, so 3 means that a mode was given. The built-in open always passes one;
    // the default serves direct calls on the volume.
    return fat_vfs_open(args[0], args[1], n_args == 3 ? args[2] : om_obj_new_qstr(OM_QSTR_r));
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_open_obj, 2, 3, fat_vfs_open_method);

static om_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    FILINFO fno;
    // Raises nothing and creates no Python objects: each failure, including a disk error, reads as
    // "does not exist" to the importer.
    if (f_stat(&static_cast<fs_user_mount_t *>(self)->fatfs, path, &fno) != FR_OK) {
        return OM_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? OM_IMPORT_STAT_DIR : OM_IMPORT_STAT_FILE;
}

// om_vfs_import_stat compares the name in this record before using it, then calls the function
// directly with the volume and the path inside the mount, bypassing the Python stat method.
static const om_vfs_proto_t fat_vfs_proto = {OM_QSTR_protocol_vfs, fat_vfs_import_stat};

// Names looked up on a VfsFat object resolve here, including the open and umount that the mount
// table's calls ask for. mkfs is a static method taking the device, while readonly and label are
// properties.
static const om_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_mkfs), OM_ROM_PTR(&fat_vfs_mkfs_obj)},
    {OM_ROM_QSTR(OM_QSTR_open), OM_ROM_PTR(&fat_vfs_open_obj)},
    {OM_ROM_QSTR(OM_QSTR_ilistdir), OM_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_mkdir), OM_ROM_PTR(&fat_vfs_mkdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_rmdir), OM_ROM_PTR(&fat_vfs_rmdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_chdir), OM_ROM_PTR(&fat_vfs_chdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_getcwd), OM_ROM_PTR(&fat_vfs_getcwd_obj)},
    {OM_ROM_QSTR(OM_QSTR_remove), OM_ROM_PTR(&fat_vfs_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_rename), OM_ROM_PTR(&fat_vfs_rename_obj)},
    {OM_ROM_QSTR(OM_QSTR_stat), OM_ROM_PTR(&fat_vfs_stat_obj)},
    {OM_ROM_QSTR(OM_QSTR_statvfs), OM_ROM_PTR(&fat_vfs_statvfs_obj)},
    {OM_ROM_QSTR(OM_QSTR_mount), OM_ROM_PTR(&fat_vfs_mount_obj)},
    {OM_ROM_QSTR(OM_QSTR_umount), OM_ROM_PTR(&fat_vfs_umount_obj)},
    {OM_ROM_QSTR(OM_QSTR_utime), OM_ROM_PTR(&fat_vfs_utime_obj)},
    {OM_ROM_QSTR(OM_QSTR_readonly), OM_ROM_PTR(&fat_vfs_readonly_obj)},
    {OM_ROM_QSTR(OM_QSTR_label), OM_ROM_PTR(&fat_vfs_label_obj)},
};
static OM_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// The special accessors flag is needed for the two properties in the dictionary: without it,
// attribute access would not run their getters and setter.
OM_DEFINE_CONST_OBJ_TYPE(om_fat_vfs_type, OM_QSTR_VfsFat, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, fat_vfs_make_new), OM_SLOT(protocol, &fat_vfs_proto),
                         OM_SLOT(locals_dict, &fat_vfs_locals_dict));
