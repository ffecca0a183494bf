// The storage module's working part: the mount table edits made by
// programs and the write-permission changes of mounted FAT volumes.
//
// Mounts made here live on the interpreter heap (record and path text) and
// are put at the head of the table, so they are found before the internal
// drive at "/", which stays last. The run cycle removes them after each run.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

// True when path names an existing directory. Any failure of the stat
// counts as "no"; what is not an Exception (a keyboard interrupt, a reload)
// goes on to the program.
static bool is_existing_dir(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t st = common_hal_os_stat(path);
        om_obj_t *items;
        size_t n;
        om_obj_get_array(st, &n, &items);
        bool is_dir = n > 0 && (om_obj_get_int(items[0]) & OM_S_IFDIR) != 0;
        nlr_pop();
        return is_dir;
    }
    if (!om_obj_exception_match(nlr.ret_val, &om_type_Exception)) {
        nlr_jump(nlr.ret_val);
    }
    return false;
}

// True when path (absolute) lies at a mount point, or inside a mount other
// than the one at "/".
static bool is_covered(const char *path) {
    size_t len = strlen(path);
    for (om_vfs_mount_t *m = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table)); m != nullptr;
         m = m->next) {
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return true;
        }
        bool is_root = m->len == 1 && m->str[0] == '/';
        if (!is_root && len > m->len && memcmp(m->str, path, m->len) == 0 && path[m->len] == '/') {
            return true;
        }
    }
    return false;
}

// A mount path made absolute, without trailing slashes (down to "/"): the
// mount table compares whole paths, so "/sd/" must name the mount "/sd".
static const char *mount_point_path(const char *mount_path) {
    char *path = common_hal_os_path_abspath(mount_path);
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/') {
        path[--len] = '\0';
    }
    return path;
}

static fs_user_mount_t *as_fat(om_obj_t obj) { return om_obj_to_ptr<fs_user_mount_t>(obj); }

void common_hal_storage_mount(om_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *path = mount_point_path(mount_path);
    bool is_root = path[0] == '/' && path[1] == '\0';
    if (!is_root && !is_existing_dir(path)) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Mount point directory missing"));
    }
    if (is_covered(path)) {
        om_raise_OSError(OM_EPERM);
    }
    om_obj_t args[2] = {om_obj_new_bool(readonly), om_obj_new_bool(false)};
    om_obj_t meth[4];
    om_load_method(vfs_obj, OM_QSTR_mount, meth);
    meth[2] = args[0];
    meth[3] = args[1];
    om_call_method_n_kw(2, 0, meth);
    fs_user_mount_t *vfs = as_fat(vfs_obj);
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);

    om_vfs_mount_t *record = static_cast<om_vfs_mount_t *>(m_malloc(sizeof(om_vfs_mount_t)));
    record->str = path;
    record->len = strlen(path);
    record->obj = vfs_obj;
    record->next = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
    OM_STATE_VM(vfs_mount_table) = record;
}

void common_hal_storage_umount_path(const char *mount_path) {
    const char *path = mount_point_path(mount_path);
    if (common_hal_os_find_mount(path) == nullptr) {
        om_raise_OSError(OM_EINVAL);
    }
    om_vfs_umount(om_obj_new_str(path, strlen(path)));
}

void common_hal_storage_umount_object(om_obj_t vfs_obj) {
    for (om_vfs_mount_t *m = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table)); m != nullptr;
         m = m->next) {
        if (m->obj == vfs_obj) {
            om_vfs_umount(vfs_obj);
            return;
        }
    }
    om_raise_OSError(OM_EINVAL);
}

om_obj_t common_hal_storage_getmount(const char *mount_path) {
    om_vfs_mount_t *m = common_hal_os_find_mount(mount_point_path(mount_path));
    if (m == nullptr) {
        om_raise_OSError(OM_EINVAL);
    }
    return m->obj;
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    om_vfs_mount_t *m = common_hal_os_find_mount(mount_point_path(mount_path));
    if (m == nullptr || om_obj_get_type(m->obj) != &om_fat_vfs_type) {
        om_raise_OSError(OM_EINVAL);
    }
    fs_user_mount_t *vfs = as_fat(m->obj);
    // A volume Python may not write is one the USB host may write.
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    // A host that held the device must ask for it again.
    blockdev_unlock(vfs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("Extended erase is not supported on this board"));
    }
    // Disconnecting USB first has no effect on this board.
    port_task_sleep_ms(1000);
    (void)filesystem_init(false, true);  // the board restarts either way; start-up reports a missing drive
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}

void common_hal_storage_disable_usb_drive(void) {
    om_raise_RuntimeError(OM_ERROR_TEXT("Cannot change USB drive on this board"));
}

void common_hal_storage_enable_usb_drive(void) { common_hal_storage_disable_usb_drive(); }
