// The os module: paths, directories and files over the mount table, values
// of the settings file, random bytes and system identification.
//
// Paths given to these functions are texts; each is made absolute against
// the current directory (common_hal_os_path_abspath) before the mount table
// is consulted, except by rename. Every function that fails raises a Python
// exception (OSError with an errno for filesystem failures).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct om_vfs_mount_t;

extern const om_obj_module_t os_module;

// path made absolute against the current directory ("/" when none is set):
// an absolute path unchanged, else cwd + "/" + path (no doubled "/"); only a
// result with a ".." component is normalised (see the definition). A new
// heap text, allocated without a collection scanning it; may raise
// MemoryError.
char *common_hal_os_path_abspath(const char *path);

// Current directory := the absolute path; the current-directory mount :=
// the mount holding it. Raises on failure (a Python exception), leaving the
// new current-directory text in place.
void common_hal_os_chdir(const char *path);
// The current directory as a str ("/" when none is set).
om_obj_t common_hal_os_getcwd(void);
// The settings file's raw value of key as a str, or default_ on any error.
om_obj_t common_hal_os_getenv(const char *key, om_obj_t default_);
// The names in a directory, as a list: str names, or bytes names when
// bytes_names (the path was given as bytes).
om_obj_t common_hal_os_listdir(const char *path, bool bytes_names);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
om_obj_t common_hal_os_stat(const char *path);
om_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, om_obj_t times);
// Syncs every mounted FAT volume.
void common_hal_os_sync(void);
// Fills buf with n bytes from the hardware random source; false when the
// source fails.
bool common_hal_os_urandom(uint8_t *buf, size_t n);
// The constant system identification tuple.
om_obj_t common_hal_os_uname(void);

// The mount whose path is exactly path (absolute), or null.
om_vfs_mount_t *common_hal_os_find_mount(const char *path);
