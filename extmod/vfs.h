// The virtual filesystem: the mount table, path lookups over it, and the
// calls through which the rest of the system opens and tests files.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/omhooks.h"

// One mount. The internal drive's record is static and stays last in the
// table; mounts made by a program live on the interpreter heap.
struct om_vfs_mount_t {
    const char *str;  // "/" or "/" followed by a directory path
    size_t len;
    om_obj_t obj;     // the mounted filesystem object
    om_vfs_mount_t *next;
};

// om_vfs_lookup_path results besides a real mount.
#define OM_VFS_NONE (reinterpret_cast<om_vfs_mount_t *>(1))  // no mount covers the path
#define OM_VFS_ROOT (reinterpret_cast<om_vfs_mount_t *>(0))  // the path is the tree's root

// The mount holding path, with *path_out the path inside it; or
// OM_VFS_ROOT / OM_VFS_NONE.
om_vfs_mount_t *om_vfs_lookup_path(const char *path, const char **path_out);
// Calls method meth_name on the object of vfs, a result of
// om_vfs_lookup_path, with the n_args arguments (args[0] is the path: the
// caller passes the path inside the mount there); ENODEV for no mount,
// EPERM for the root.
om_obj_t om_vfs_proxy_call(om_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const om_obj_t *args);
// What path (relative to the current directory) names (the import test
// the interpreter core asks for, py/omhooks.h).
om_import_stat_t om_vfs_import_stat(const char *path);
// Unmounts the mount of a path or a filesystem object and unlinks it from
// the table (OM_STATE_VM(vfs_mount_table)); may raise.
void om_vfs_umount(om_obj_t mnt_in);
// The built-in open(file, mode="r", buffering=-1, encoding=None), whose
// function object om_builtin_open_obj the core's builtins use (py/omhooks.h).
om_obj_t om_vfs_open(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args);
// Mode bits of stat results and listings.
#define OM_S_IFDIR (0x4000)
#define OM_S_IFREG (0x8000)

// The protocol record of a filesystem type that answers import tests
// natively (VfsFat does), without going through its Python `stat`.
struct om_vfs_proto_t {
    uint16_t name;  // OM_QSTR_protocol_vfs
    om_import_stat_t (*import_stat)(void *self, const char *path);
};
