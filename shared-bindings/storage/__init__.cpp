// The storage module's Python face: argument checking and the module table.
// The work is done in shared-module/storage.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Parses the Python arguments of the storage functions and passes plain C values to the common_hal
// functions, which do the mounting and raise the filesystem errors. mount needs a VfsFat object,
// and umount and getmount work on what is already mounted. Erasing the drive and switching the USB
// drive end in calls that do not return. The functions share no state here; the module table binds
// each to its Python name.
static om_obj_t storage_mount(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const om_arg_t allowed[] = {
        {OM_QSTR_filesystem, (uint16_t)(OM_ARG_OBJ | OM_ARG_REQUIRED), {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_mount_path, (uint16_t)(OM_ARG_OBJ | OM_ARG_REQUIRED), {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_readonly, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args, pos_args, kw_args, 3, allowed, vals);
    // Checked here because the mount code is handed a bare object; anything but a VfsFat is
    // refused before the path is even converted.
    om_obj_t vfs_obj = om_arg_validate_type(vals[ARG_filesystem].u_obj, &om_fat_vfs_type, OM_QSTR_filesystem);
    const char *path = om_obj_str_get_str(vals[ARG_mount_path].u_obj);
    common_hal_storage_mount(vfs_obj, path, vals[ARG_readonly].u_bool);
    return om_const_none;
}
// The minimum of 0 lets filesystem and mount_path be given by keyword; om_arg_parse_all enforces
// that both are present.
static OM_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// umount(mount_path or filesystem)
static om_obj_t storage_umount(om_obj_t mnt_in) {
    // A string is taken as a mount path and anything else as the mounted object itself. No type
    // check is needed for the second case, since an object that is not mounted gets EINVAL.
    if (om_obj_is_str(mnt_in)) {
        common_hal_storage_umount_path(om_obj_str_get_str(mnt_in));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static om_obj_t storage_remount(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    // The order must match the allowed table, because these values index the parsed results.
    // readonly may be given by position here, unlike in mount, so remount("/", True) works; the
    // last flag must be named.
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const om_arg_t allowed[] = {
        {OM_QSTR_mount_path, (uint16_t)(OM_ARG_OBJ | OM_ARG_REQUIRED), {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_readonly, OM_ARG_BOOL, {.u_bool = false}},
        {OM_QSTR_disable_concurrent_write_protection, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args, pos_args, kw_args, 3, allowed, vals);
    const char *path = om_obj_str_get_str(vals[ARG_mount_path].u_obj);
    common_hal_storage_remount(path, vals[ARG_readonly].u_bool, vals[ARG_disable_concurrent_write_protection].u_bool);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

static om_obj_t storage_getmount(om_obj_t path_in) {
    return common_hal_storage_getmount(om_obj_str_get_str(path_in));
}
static OM_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static om_obj_t storage_erase_filesystem(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_extended, OM_ARG_BOOL, {.u_bool = false}},
    };
    om_arg_val_t vals[1];
    om_arg_parse_all(n_args, pos_args, kw_args, 1, allowed, vals);
    // The call is declared noreturn, which is why no value is returned after it. Argument errors
    // are raised above, before anything is erased.
    common_hal_storage_erase_filesystem(vals[0].u_bool);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Like its enable counterpart, this has no return statement because the function it calls is
// noreturn and leaves by raising.
static om_obj_t storage_disable_usb_drive(void) { common_hal_storage_disable_usb_drive(); }
static OM_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

static om_obj_t storage_enable_usb_drive(void) { common_hal_storage_enable_usb_drive(); }
static OM_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// disable_usb_drive and unsafe_disable_usb_drive share one function object, so a change to it
// affects both names. VfsFat is exported so that scripts can build the object mount requires.
static const om_rom_map_elem_t storage_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_storage)},
    {OM_ROM_QSTR(OM_QSTR_mount), OM_ROM_PTR(&storage_mount_obj)},
    {OM_ROM_QSTR(OM_QSTR_umount), OM_ROM_PTR(&storage_umount_obj)},
    {OM_ROM_QSTR(OM_QSTR_remount), OM_ROM_PTR(&storage_remount_obj)},
    {OM_ROM_QSTR(OM_QSTR_getmount), OM_ROM_PTR(&storage_getmount_obj)},
    {OM_ROM_QSTR(OM_QSTR_erase_filesystem), OM_ROM_PTR(&storage_erase_filesystem_obj)},
    {OM_ROM_QSTR(OM_QSTR_disable_usb_drive), OM_ROM_PTR(&storage_disable_usb_drive_obj)},
    {OM_ROM_QSTR(OM_QSTR_enable_usb_drive), OM_ROM_PTR(&storage_enable_usb_drive_obj)},
    {OM_ROM_QSTR(OM_QSTR_unsafe_disable_usb_drive), OM_ROM_PTR(&storage_disable_usb_drive_obj)},
    {OM_ROM_QSTR(OM_QSTR_VfsFat), OM_ROM_PTR(&om_fat_vfs_type)},
};
static OM_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

OM_DEFINE_CONST_MODULE(storage_module, storage_module_globals);
