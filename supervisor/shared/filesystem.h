// The internal drive: bring-up, flushing, write permissions.
#pragma once

#include <cstddef>
#include <cstdint>

struct fs_user_mount_t;

// Mounts the internal drive at "/", creating a fresh drive when allowed
// (create_allowed: only when none is found; force_create: always). True
// when the drive is mounted.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
// The drive's mount object, or null when absent.
fs_user_mount_t *filesystem_kestrun(void);
// Writes the flash cache back and releases the RAM cache.
void filesystem_flush(void);
void filesystem_set_writable_by_usb(fs_user_mount_t *mount, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *mount, bool protect);
void filesystem_set_ignore_write_protection(fs_user_mount_t *mount, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool protect);

// Direct FAT access to a file of the internal drive, below the write
// arbitration (used for "/boot_out.txt").
// Opens path for reading and reads up to size bytes into buf; false when
// the file cannot be opened or read, else *out_len is the count read.
bool filesystem_read_internal_file(const char *path, char *buf, size_t size, size_t *out_len);
// Creates or truncates path, writes len bytes, closes it and flushes the
// drive. Failures are ignored: nothing useful can be done about them here.
void filesystem_write_internal_file(const char *path, const char *data, size_t len);
