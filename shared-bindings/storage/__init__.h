// The storage module: mounting FAT volumes into the file tree, changing who
// may write a mounted volume, and erasing the internal drive.
#pragma once

#include "py/obj.h"

extern const om_obj_module_t storage_module;

// Mounts the VfsFat vfs_obj at mount_path (made absolute). RuntimeError when
// the path is not an existing directory (other than "/"), OSError EPERM when
// a mount already covers it (other than the root mount).
void common_hal_storage_mount(om_obj_t vfs_obj, const char *mount_path, bool readonly);
// Unmounts the mount at the (absolute) path; OSError EINVAL when none is
// exactly there.
void common_hal_storage_umount_path(const char *mount_path);
// Unmounts a mounted filesystem object; OSError EINVAL when it is not mounted.
void common_hal_storage_umount_object(om_obj_t vfs_obj);
// The object mounted exactly at the path; OSError EINVAL when none is.
om_obj_t common_hal_storage_getmount(const char *mount_path);
// Changes the write permissions of the volume mounted at the path (a mount
// point; else OSError EINVAL) and releases its device lock.
void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection);
// Makes a fresh internal drive and resets the board; does not return.
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
// The USB drive cannot be changed on this board: each raises RuntimeError.
[[noreturn]] void common_hal_storage_disable_usb_drive(void);
[[noreturn]] void common_hal_storage_enable_usb_drive(void);
