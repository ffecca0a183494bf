// The os module's Python face: argument checking and the module table. The
// work is done in shared-module/os.
#include "shared-bindings/os/__init__.h"

#include "py/misc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "main.h"

// ---- System identification --------------------------------------------------------

// The build date as YYYY-MM-DD, from the compiler's "Mmm dd yyyy".
static void add_build_date(vstr_t *vstr) {
    // __DATE__ has fixed columns, with a day below 10 padded by a space: in "Mar  5 2024" the
    // month is at offset 0, the day at 4 and 5, and the year at 7. The offsets below rely on this.
    static const char date[] = __DATE__;
    // Three letters a month with no separators, so the name of zero-based month m starts at 3 * m:
    // "Mar" is found at offset 6, where m is 2 and month becomes 3.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    // No early exit is needed, since the twelve names differ and at most one can match.
    for (int m = 0; m < 12; m++) {
        if (date[0] == months[3 * m] && date[1] == months[3 * m + 1] && date[2] == months[3 * m + 2]) {
            month = m + 1;
        }
    }
    // The length is given because the year is taken from inside a longer text: offset 7, four
    // characters.
    vstr_add_strn(vstr, date + 7, 4);
    vstr_add_byte(vstr, '-');
    // Both digits are always written, so month 3 gives "03" and month 12 gives "12".
    vstr_add_byte(vstr, (uint8_t)('0' + month / 10));
    vstr_add_byte(vstr, (uint8_t)('0' + month % 10));
    vstr_add_byte(vstr, '-');
    // The padding space becomes a zero, so "Mar  5 2024" ends up as 2024-03-05.
    vstr_add_byte(vstr, date[4] == ' ' ? '0' : (uint8_t)date[4]);
    vstr_add_byte(vstr, (uint8_t)date[5]);
}

// Names for the tuple items, matched by position: the order here must stay that of items in
// common_hal_os_uname.
static const qstr os_uname_info_fields[] = {OM_QSTR_sysname, OM_QSTR_nodename, OM_QSTR_release, OM_QSTR_version,
                                            OM_QSTR_machine};

// Builds a new named tuple on each call. The version item is the version text, " on " and the
// build date joined in a vstr, while the release item is the version text alone.
om_obj_t common_hal_os_uname(void) {
    static const char chip[] = "rp2350a";
    static const char machine[] = "Raspberry Pi Pico 2 with rp2350a";
    vstr_t version;
    // 32 is only the starting capacity; the appends below grow the buffer when the text is longer.
    vstr_init(&version, 32);
    vstr_add_str(&version, kestrun_version_text);
    vstr_add_str(&version, " on ");
    add_build_date(&version);
    // In the order of os_uname_info_fields: sysname and nodename both get the chip name. sizeof
    // counts the terminating NUL of the arrays, hence the - 1.
    om_obj_t items[5] = {
        om_obj_new_str(chip, sizeof(chip) - 1),
        om_obj_new_str(chip, sizeof(chip) - 1),
        om_obj_new_str_from_cstr(kestrun_version_text),
        om_obj_new_str_from_vstr(&version),
        om_obj_new_str(machine, sizeof(machine) - 1),
    };
    return om_obj_new_attrtuple(os_uname_info_fields, 5, items);
}

static om_obj_t os_uname(void) { return common_hal_os_uname(); }
static OM_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// ---- Paths and files ----------------------------------------------------------------

// The text of a path argument (str or bytes; TypeError otherwise).
static const char *path_arg(om_obj_t path) { return om_obj_str_get_str(path); }

// The path is converted first, so an argument of the wrong type raises before the current
// directory is touched. The other path functions below follow the same pattern.
static om_obj_t os_chdir(om_obj_t path_in) {
    common_hal_os_chdir(path_arg(path_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static om_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
static OM_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static om_obj_t os_getenv(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    // vals is filled in this order: key at index 0, default at index 1, which is None when the
    // caller leaves it out.
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, (uint16_t)(OM_ARG_OBJ | OM_ARG_REQUIRED), {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_default, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
    };
    om_arg_val_t vals[2];
    om_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, vals);
    // This check is stricter than path_arg: om_obj_str_get_str accepts bytes as well, so without
    // it a bytes key would get through.
    if (!om_obj_is_str(vals[0].u_obj)) {
        om_raise_TypeError(OM_ERROR_TEXT("key must be a str"));
    }
    // The default is handed on without a type check, so a script may pass an object of its choice
    // and get it back when the lookup fails.
    return common_hal_os_getenv(om_obj_str_get_str(vals[0].u_obj), vals[1].u_obj);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

// Without an argument the current directory is listed. With one, the type of the path also decides
// the type of the names returned.
static om_obj_t os_listdir(size_t n_args, const om_obj_t *args) {
    if (n_args == 0) {
        // The current directory comes as a str, so the names are str too.
        return common_hal_os_listdir(om_obj_str_get_str(common_hal_os_getcwd()), false);
    }
    // Passing b"/lib" asks for bytes names, passing "/lib" for str names.
    return common_hal_os_listdir(path_arg(args[0]), om_obj_get_type(args[0]) == &om_type_bytes);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static om_obj_t os_mkdir(om_obj_t path_in) {
    common_hal_os_mkdir(path_arg(path_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

// Also reached from Python as os.unlink; the module table binds both names to this one function
// object.
static om_obj_t os_remove(om_obj_t path_in) {
    common_hal_os_remove(path_arg(path_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

// Both arguments are converted before the rename starts, so a bad second path cannot leave a
// half-done operation. The texts are passed on as given, not made absolute here.
static om_obj_t os_rename(om_obj_t old_in, om_obj_t new_in) {
    common_hal_os_rename(path_arg(old_in), path_arg(new_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static om_obj_t os_rmdir(om_obj_t path_in) {
    common_hal_os_rmdir(path_arg(path_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

// Unlike the functions that change the tree, this one returns the result object of the worker
// instead of None.
static om_obj_t os_stat(om_obj_t path_in) { return common_hal_os_stat(path_arg(path_in)); }
static OM_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static om_obj_t os_statvfs(om_obj_t path_in) { return common_hal_os_statvfs(path_arg(path_in)); }
static OM_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// times goes through unchecked; judging its form is left to common_hal_os_utime.
static om_obj_t os_utime(om_obj_t path_in, om_obj_t times) {
    common_hal_os_utime(path_arg(path_in), times);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static om_obj_t os_sync(void) {
    common_hal_os_sync();
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

// ---- Random bytes ---------------------------------------------------------------------

static om_obj_t os_urandom(om_obj_t size_in) {
    om_int_t size = om_obj_get_int(size_in);
    // Must come before the casts to size_t: -1 would turn into SIZE_MAX, and vstr_init_len would
    // then raise MemoryError instead of this ValueError.
    if (size < 0) {
        om_raise_ValueError(OM_ERROR_TEXT("negative count"));
    }
    vstr_t vstr;
    // Sets len to size at once, so the random source can write straight into buf. One byte more
    // than size is allocated, so a size of 0 still gets a valid one-byte block.
    vstr_init_len(&vstr, (size_t)size);
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(vstr.buf), (size_t)size)) {
        // Frees the buffer before raising, because nothing after the raise would run to release
        // it. Its contents are not handed out when the source fails.
        vstr_clear(&vstr);
        om_raise_NotImplementedError(OM_ERROR_TEXT("No hardware random available"));
    }
    return om_obj_new_bytes_from_vstr(&vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// ---- Module ------------------------------------------------------------------------------

static const OM_DEFINE_STR_OBJ(os_sep_obj, "/");

// Maps each Python name to a constant object. A new function needs its function object defined
// above and an entry here to be visible to scripts.
static const om_rom_map_elem_t os_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_os)},
    {OM_ROM_QSTR(OM_QSTR_uname), OM_ROM_PTR(&os_uname_obj)},
    {OM_ROM_QSTR(OM_QSTR_chdir), OM_ROM_PTR(&os_chdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_getcwd), OM_ROM_PTR(&os_getcwd_obj)},
    {OM_ROM_QSTR(OM_QSTR_getenv), OM_ROM_PTR(&os_getenv_obj)},
    {OM_ROM_QSTR(OM_QSTR_listdir), OM_ROM_PTR(&os_listdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_mkdir), OM_ROM_PTR(&os_mkdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_remove), OM_ROM_PTR(&os_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_rename), OM_ROM_PTR(&os_rename_obj)},
    {OM_ROM_QSTR(OM_QSTR_rmdir), OM_ROM_PTR(&os_rmdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_stat), OM_ROM_PTR(&os_stat_obj)},
    {OM_ROM_QSTR(OM_QSTR_statvfs), OM_ROM_PTR(&os_statvfs_obj)},
    {OM_ROM_QSTR(OM_QSTR_unlink), OM_ROM_PTR(&os_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_utime), OM_ROM_PTR(&os_utime_obj)},
    {OM_ROM_QSTR(OM_QSTR_sync), OM_ROM_PTR(&os_sync_obj)},
    {OM_ROM_QSTR(OM_QSTR_urandom), OM_ROM_PTR(&os_urandom_obj)},
    {OM_ROM_QSTR(OM_QSTR_sep), OM_ROM_PTR(&os_sep_obj)},
};
static OM_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

OM_DEFINE_CONST_MODULE(os_module, os_module_globals);
