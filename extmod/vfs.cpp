// The mount table and the calls over it: path lookup, calls forwarded to a
// mount's filesystem object, the importer's file test, unmounting and the
// built-in open.
//
// The table is a singly linked list headed by OM_STATE_VM(vfs_mount_table);
// new mounts go to the head, so the internal drive at "/" (mounted first)
// is always last and catches every path no other mount claims.
// OM_STATE_VM(vfs_cur) is the mount of the current directory (null: none).
#include "extmod/vfs.h"

#include <cstring>

#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/runtime.h"

static om_vfs_mount_t *mount_table(void) { return static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table)); }
static om_vfs_mount_t *current_mount(void) { return static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_cur)); }

om_vfs_mount_t *om_vfs_lookup_path(const char *path, const char **path_out) {
    const char *full = path;
    *path_out = full;  // also the answer for ROOT and NONE
    if (path[0] == '/') {
        path++;
    } else if (current_mount() != nullptr) {
        // The volume resolves relative paths against its own current directory.
        *path_out = path;
        return current_mount();
    }
    if (path[0] == '\0') {
        return OM_VFS_ROOT;
    }
    for (om_vfs_mount_t *m = mount_table(); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;  // "/" holds everything: the rest is the whole path
        }
        size_t name_len = m->len - 1;
        if (strncmp(path, m->str + 1, name_len) == 0 && (path[name_len] == '/' || path[name_len] == '\0')) {
            *path_out = path[name_len] == '\0' ? "/" : path + name_len;
            return m;
        }
    }
    return OM_VFS_NONE;
}

om_obj_t om_vfs_proxy_call(om_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const om_obj_t *args) {
    if (vfs == OM_VFS_NONE) {
        om_raise_OSError(OM_ENODEV);
    }
    if (vfs == OM_VFS_ROOT) {
        // With nothing mounted there is no drive at all: say so.
        om_raise_OSError(mount_table() == nullptr ? OM_ENODEV : OM_EPERM);
    }
    om_obj_t meth[2 + 4];
    OM_ASSERT(n_args <= 4);
    om_load_method(vfs->obj, meth_name, meth);
    for (size_t i = 0; i < n_args; i++) {
        meth[2 + i] = args[i];
    }
    return om_call_method_n_kw(n_args, 0, meth);
}

// The importer's test through a Python stat: any exception means "absent".
static om_import_stat_t import_stat_by_method(om_obj_t fs, const char *rest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t arg = om_obj_new_str_from_cstr(rest);
        om_obj_t st = om_call_function_1(om_load_attr(fs, OM_QSTR_stat), arg);
        size_t n;
        om_obj_t *items;
        om_obj_get_array(st, &n, &items);
        om_int_t mode = n > 0 ? om_obj_get_int(items[0]) : 0;
        nlr_pop();
        return (mode & OM_S_IFDIR) ? OM_IMPORT_STAT_DIR : OM_IMPORT_STAT_FILE;
    }
    return OM_IMPORT_STAT_NO_EXIST;
}

om_import_stat_t om_vfs_import_stat(const char *path) {
    const char *rest;
    om_vfs_mount_t *vfs = om_vfs_lookup_path(path, &rest);
    if (vfs == OM_VFS_NONE || vfs == OM_VFS_ROOT) {
        return OM_IMPORT_STAT_NO_EXIST;
    }
    const om_obj_type_t *type = om_obj_get_type(vfs->obj);
    const void *proto = OM_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol);
    if (proto != nullptr) {
        const om_vfs_proto_t *p = static_cast<const om_vfs_proto_t *>(proto);
        if (p->name == OM_QSTR_protocol_vfs) {
            return p->import_stat(om_obj_to_ptr<void>(vfs->obj), rest);
        }
    }
    return import_stat_by_method(vfs->obj, rest);
}

void om_vfs_umount(om_obj_t mnt_in) {
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (om_obj_is_str(mnt_in)) {
        mnt_str = om_obj_str_get_data(mnt_in, &mnt_len);
    }
    om_vfs_mount_t **link = reinterpret_cast<om_vfs_mount_t **>(&OM_STATE_VM(vfs_mount_table));
    for (; *link != nullptr; link = &(*link)->next) {
        om_vfs_mount_t *m = *link;
        bool same_path = mnt_str != nullptr && m->len == mnt_len && memcmp(m->str, mnt_str, mnt_len) == 0;
        if (same_path || m->obj == mnt_in) {
            *link = m->next;
            if (current_mount() == m) {
                OM_STATE_VM(vfs_cur) = OM_VFS_ROOT;
            }
            om_obj_t meth[2];
            om_load_method(m->obj, OM_QSTR_umount, meth);
            om_call_method_n_kw(0, 0, meth);
            return;
        }
    }
    om_raise_OSError(OM_EINVAL);
}

om_obj_t om_vfs_open(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const om_arg_t allowed_args[] = {
        {OM_QSTR_file, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_mode, OM_ARG_OBJ, {.u_rom_obj = om_obj_new_qstr(OM_QSTR_r)}},
        {OM_QSTR_buffering, OM_ARG_INT, {.u_int = -1}},
        {OM_QSTR_encoding, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
    };
    om_arg_val_t args[4];
    om_arg_parse_all(n_args, pos_args, kw_args, 4, allowed_args, args);
    const char *rest;
    om_vfs_mount_t *vfs = om_vfs_lookup_path(om_obj_str_get_str(args[ARG_file].u_obj), &rest);
    om_obj_t call_args[2] = {om_obj_new_str_from_cstr(rest), args[ARG_mode].u_obj};
    return om_vfs_proxy_call(vfs, OM_QSTR_open, 2, call_args);
}
OM_DEFINE_CONST_FUN_OBJ_KW(om_builtin_open_obj, 1, om_vfs_open);
