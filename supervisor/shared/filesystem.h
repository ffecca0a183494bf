// The internal drive: bring-up, flushing, write permissions, the supervisor's
// file lock and the FAT module's time and serial-number hooks.
//
// The drive is one static VfsFat object on the flash block device and one
// static mount record "/" (present once its length is non-zero). Everything
// here runs on the main thread, except the 1 ms tick accounting
// (filesystem_tick, timer context) and the device lock, which the USB
// thread takes too.
#pragma once

#include <cstddef>
#include <cstdint>

struct fs_user_mount_t;

// Mounts the internal drive at "/", creating a fresh drive when allowed
// (create_allowed: only when none is found; force_create: always). True
// when the drive is mounted; on false the drive is absent.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
// The drive's mount object, or null when absent.
fs_user_mount_t *filesystem_kestrun(void);
// True for a VfsFat object whose block device is native (functions, not a
// Python object). Null is not.
bool filesystem_native_fatfs(fs_user_mount_t *mount);
// The mount object that holds the absolute path (null when no mount covers
// it; the internal drive for the tree's root), with *path_out the path
// inside it. The object may be of any filesystem type: check it with
// filesystem_native_fatfs before using it as a FAT volume.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_out);

// Writes the flash cache back and releases the RAM cache; the periodic
// flush countdown restarts. Settles the drive first.
void filesystem_flush(void);
// Marks the drive clean when nothing can change it any more (no file open
// for writing, no removed file still open) and Python may write it; the
// drive is marked dirty again by its next change. Every flush does this;
// a stop of the simulator does it too (main thread only).
void filesystem_settle(void);
// Every 1 ms tick (timer context): counts down and requests a flush about
// once a second.
void filesystem_tick(void);
// Each background tick (main thread): does a requested flush (settling
// the drive first), keeping the RAM cache.
void filesystem_background(void);

void filesystem_set_writable_by_usb(fs_user_mount_t *mount, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *mount, bool protect);
void filesystem_set_ignore_write_protection(fs_user_mount_t *mount, bool ignore);
// The same for the internal drive (nothing when it is absent).
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool protect);

// The supervisor's file lock, for writers outside Python (the web
// workflow, the boot output file). Nests; the outermost lock takes the
// device lock, so it fails (false) while the USB host holds the device.
// While held, writes ignore the write protection.
bool filesystem_lock(fs_user_mount_t *mount);
void filesystem_unlock(fs_user_mount_t *mount);
// The device lock alone: false when it is already held, else takes it.
bool blockdev_lock(fs_user_mount_t *mount);
// Releases the device lock (and nothing else).
void blockdev_unlock(fs_user_mount_t *mount);
// How many times blockdev_unlock has run: a holder of the device lock that
// remembers the count when it took the lock sees from a change that the
// lock was taken from it (the USB host after storage.remount).
uint32_t blockdev_lock_releases(void);

// Timestamp for entries the FAT module creates or changes from now on (FAT
// format: date in the high half, time in the low half); 0 returns to the
// fixed timestamp.
void override_fattime(uint32_t fattime);

// Direct FAT access to a file of the internal drive, below the write
// arbitration (used for "/boot_out.txt").
// Opens path for reading and reads up to size bytes into buf; false when
// the drive is absent or the file cannot be opened or read, else *out_len
// is the count read.
bool filesystem_read_internal_file(const char *path, char *buf, size_t size, size_t *out_len);
// Creates or truncates path, writes len bytes, closes it and flushes the
// drive. Failures are ignored: nothing useful can be done about them here.
void filesystem_write_internal_file(const char *path, const char *data, size_t len);
