// The virtual filesystem: the mount table and path lookups over it.
#pragma once

#include <cstddef>

#include "py/obj.h"

// One mount. The internal drive's record is static and stays last in the
// table; mounts made by a program live on the interpreter heap.
struct om_vfs_mount_t {
    const char *str;  // "/" or "/" followed by a directory path
    size_t len;
    om_obj_t obj;     // the mounted filesystem object
    om_vfs_mount_t *next;
};

typedef enum {
    OM_IMPORT_STAT_NO_EXIST = 0,
    OM_IMPORT_STAT_DIR = 1,
    OM_IMPORT_STAT_FILE = 2,
} om_import_stat_t;

// What path (relative to the current directory) names.
om_import_stat_t om_vfs_import_stat(const char *path);
// Unmounts the mount of a path or a filesystem object and unlinks it from
// the table (OM_STATE_VM(vfs_mount_table)); may raise.
void om_vfs_umount(om_obj_t mnt_in);
