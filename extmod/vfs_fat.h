// VfsFat: one FAT volume on one block device, and the block-device protocol
// through which the volume reaches a native device or a Python object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fat/ff.h"
#include "py/obj.h"

// Block-device flags.
#define OM_BLOCKDEV_FLAG_NATIVE (0x0001)                       // functions, not Python methods
#define OM_BLOCKDEV_FLAG_FROM_PYTHON (0x0002)                  // made by a program; no further effect
#define OM_BLOCKDEV_FLAG_HAVE_IOCTL (0x0004)                   // the new (ioctl) protocol
#define OM_BLOCKDEV_FLAG_NO_FILESYSTEM (0x0008)                // no volume found when made
#define OM_BLOCKDEV_FLAG_USB_WRITABLE (0x0010)                 // the USB host may write
#define OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED (0x0020)   // Python and host writes exclude each other
#define OM_BLOCKDEV_FLAG_LOCKED (0x0040)                       // one writer holds the device
#define OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION (0x0080)      // the supervisor writes regardless

// Block-device ioctl commands.
#define OM_BLOCKDEV_IOCTL_INIT (1)
#define OM_BLOCKDEV_IOCTL_DEINIT (2)
#define OM_BLOCKDEV_IOCTL_SYNC (3)
#define OM_BLOCKDEV_IOCTL_BLOCK_COUNT (4)
#define OM_BLOCKDEV_IOCTL_BLOCK_SIZE (5)

// Native device functions: the context is the device object (slot 1).
typedef int (*om_blockdev_readblocks_fun_t)(om_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
typedef int (*om_blockdev_writeblocks_fun_t)(om_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);
// True when the command was answered; *out_value is its result.
typedef bool (*om_blockdev_ioctl_fun_t)(om_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out_value);

struct om_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    // Python devices: bound method (two slots), then the argument slots.
    // Native devices: slot 1 = context, slot 2 = function.
    om_obj_t readblocks[5];
    om_obj_t writeblocks[5];  // slot 0 null: read-only device
    // New protocol: bound ioctl and argument slots. Old protocol: bound sync
    // (optional, slots 0-1) and count (slots 2-3). Native: slot 1 = context,
    // slot 2 = ioctl function.
    om_obj_t u[4];
};

// A VfsFat object.
struct fs_user_mount_t {
    om_obj_base_t base;
    om_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;  // nesting of the supervisor's file lock
};

extern const om_obj_type_t om_fat_vfs_type;
extern const om_obj_type_t om_type_vfs_fat_fileio;
extern const om_obj_type_t om_type_vfs_fat_textio;

// Protocol detection for a device object; fills the device's slots and flags.
void om_vfs_blockdev_init(om_vfs_blockdev_t *self, om_obj_t bdev);
// Block I/O: 0 or a negative errno.
int om_vfs_blockdev_read(om_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int om_vfs_blockdev_write(om_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// True when the device has no write function (writes fail with EROFS).
bool om_vfs_blockdev_is_read_only(const om_vfs_blockdev_t *self);
// ioctl: the answer as an object (None when the device does not answer).
om_obj_t om_vfs_blockdev_ioctl(om_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// The errno of a FAT result.
int fresult_to_errno(FRESULT res);
// The FAT module's table of open files and listings is full
// (FR_TOO_MANY_OPEN_FILES) while files stay open, and files a program
// dropped without closing stay open until the collector finalises them.
// For that result (and when a collection can run) this collects and
// returns true: the caller tries once more.
bool fat_vfs_collect_open_files(FRESULT res);
// OSError for a FAT result (never returns).
[[noreturn]] void om_vfs_fat_raise(FRESULT res);
// Seconds since 1970 of a FAT date and time (month and day out of range
// are read as the nearest valid value).
om_uint_t fat_vfs_timestamp_to_seconds(uint16_t fdate, uint16_t ftime);
// Opens a file of a FAT mount (the VfsFat.open method's work).
om_obj_t fat_vfs_open(om_obj_t self_in, om_obj_t path_in, om_obj_t mode_in);
// True when a program may write to this mount.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs);
