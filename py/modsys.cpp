// The sys module: constant globals over the interpreter state's module
// cache and argument list; sys.path is not in the table but reached through
// the module type's delegation (py/objmodule.cpp).
//
// The version texts come from the firmware's version banner and are filled
// into static objects at every interpreter start (the release level is an
// interned string of that run).
#include "py/modsys.h"

#include <cstring>

#include "py/map.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omhooks.h"
#include "py/omstate.h"
#include "py/runtime.h"

// ---- Version records ---------------------------------------------------------------

#define SYS_LANGUAGE_VERSION "3.4.0; "
#define SYS_MACHINE "Raspberry Pi Pico 2 with rp2350a"
// Precompiled-file version word: format 6, sub-version 3, no native code.
#define SYS_OMB_VERSION (0x306)

// sys.version: "3.4.0; " and the banner up to its ';' (name, version, date).
static char sys_version_text[96];
static om_obj_str_t sys_version_obj = {{&om_type_str}, 0, 0, reinterpret_cast<const uint8_t *>(sys_version_text)};

struct sys_tuple4_t {
    om_obj_base_t base;
    size_t len;
    om_obj_t items[4];
};
// sys.implementation.version: (major, minor, micro, release level).
static sys_tuple4_t sys_impl_version_obj = {{&om_type_tuple}, 4, {0, 0, 0, 0}};

struct sys_tuple3_t {
    om_obj_base_t base;
    size_t len;
    om_obj_t items[3];
};
static const sys_tuple3_t sys_version_info_obj = {
    {&om_type_tuple}, 3, {om_obj_new_small_int(3), om_obj_new_small_int(4), om_obj_new_small_int(0)}};

static const OM_DEFINE_STR_OBJ(sys_machine_obj, SYS_MACHINE);
static const OM_DEFINE_STR_OBJ(sys_platform_obj, "Zephyr");
static const OM_DEFINE_STR_OBJ(sys_byteorder_obj, "little");

// An attribute tuple keeps its field list in a hidden word after its items.
static const qstr sys_impl_fields[] = {OM_QSTR_name, OM_QSTR_version, OM_QSTR__machine, OM_QSTR__omb};
struct sys_attrtuple4_t {
    om_obj_base_t base;
    size_t len;
    om_obj_t items[5];
};
static const sys_attrtuple4_t sys_implementation_obj = {
    {&om_type_attrtuple},
    4,
    {om_obj_new_qstr(OM_QSTR_kestrun), OM_ROM_PTR(&sys_impl_version_obj), OM_ROM_PTR(&sys_machine_obj),
     om_obj_new_small_int(SYS_OMB_VERSION), OM_ROM_PTR(sys_impl_fields)}};

// 2**31 - 1 as a constant big integer (beyond the small-integer range).
static const mpz_dig_t sys_maxsize_dig[] = {0xffff, 0x7fff};
static const om_obj_int_t sys_maxsize_obj = {{&om_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_dig)}};

// Reads a decimal number at *p and steps over a following '.'.
static om_int_t version_part(const char **p) {
    om_int_t v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        (*p)++;
    }
    if (**p == '.') {
        (*p)++;
    }
    return v;
}

static void sys_fill_version(void) {
    const char *banner = kestrun_version_banner();
    const char *end = std::strchr(banner, ';');
    size_t banner_len = end == nullptr ? std::strlen(banner) : (size_t)(end - banner);
    size_t prefix_len = sizeof(SYS_LANGUAGE_VERSION) - 1;
    if (banner_len > sizeof(sys_version_text) - 1 - prefix_len) {
        banner_len = sizeof(sys_version_text) - 1 - prefix_len;
    }
    std::memcpy(sys_version_text, SYS_LANGUAGE_VERSION, prefix_len);
    std::memcpy(sys_version_text + prefix_len, banner, banner_len);
    sys_version_text[prefix_len + banner_len] = '\0';
    sys_version_obj.len = prefix_len + banner_len;
    sys_version_obj.hash = 0;

    // "major.minor.micro" with an optional "-release" after it.
    const char *p = kestrun_version_text;
    for (size_t i = 0; i < 3; i++) {
        sys_impl_version_obj.items[i] = om_obj_new_small_int(version_part(&p));
    }
    const char *release = std::strchr(p, '-');
    sys_impl_version_obj.items[3] =
        release == nullptr ? om_obj_new_qstr(OM_QSTR_) : om_obj_new_qstr(qstr_from_str(release + 1));
}

// ---- Functions -------------------------------------------------------------------------

// exit([arg]): SystemExit with arg, or with no argument.
static om_obj_t sys_exit(size_t n_args, const om_obj_t *args) {
    if (n_args == 0) {
        om_raise_type(&om_type_SystemExit);
    }
    om_raise_type_arg(&om_type_SystemExit, args[0]);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---- The module ------------------------------------------------------------------------

static const om_rom_map_elem_t sys_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_sys)},
    {OM_ROM_QSTR(OM_QSTR_argv), OM_ROM_PTR(&OM_STATE_VM(om_sys_argv_obj))},
    {OM_ROM_QSTR(OM_QSTR_version), OM_ROM_PTR(&sys_version_obj)},
    {OM_ROM_QSTR(OM_QSTR_version_info), OM_ROM_PTR(&sys_version_info_obj)},
    {OM_ROM_QSTR(OM_QSTR_implementation), OM_ROM_PTR(&sys_implementation_obj)},
    {OM_ROM_QSTR(OM_QSTR_platform), OM_ROM_PTR(&sys_platform_obj)},
    {OM_ROM_QSTR(OM_QSTR_byteorder), OM_ROM_PTR(&sys_byteorder_obj)},
    {OM_ROM_QSTR(OM_QSTR_maxsize), OM_ROM_PTR(&sys_maxsize_obj)},
    {OM_ROM_QSTR(OM_QSTR_exit), OM_ROM_PTR(&sys_exit_obj)},
    {OM_ROM_QSTR(OM_QSTR_stdin), OM_ROM_PTR(&om_sys_stdin_obj)},
    {OM_ROM_QSTR(OM_QSTR_stdout), OM_ROM_PTR(&om_sys_stdout_obj)},
    {OM_ROM_QSTR(OM_QSTR_stderr), OM_ROM_PTR(&om_sys_stderr_obj)},
    {OM_ROM_QSTR(OM_QSTR_modules), OM_ROM_PTR(&OM_STATE_VM(om_loaded_modules_dict))},
};
static OM_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);
OM_DEFINE_CONST_MODULE(om_module_sys, sys_module_globals);

// ---- Per-run state ------------------------------------------------------------------

void om_sys_init(void) {
    om_obj_list_init(&OM_STATE_VM(om_sys_argv_obj), 0);
    const char *const empty_entry[] = {""};
    om_sys_set_path(empty_entry, 1);
    sys_fill_version();
}

void om_sys_set_path(const char *const *entries, size_t count) {
    om_obj_t path = om_obj_new_list(0, nullptr);
    // Stored before it is filled, so that a collection while interning keeps it.
    OM_STATE_VM(sys_mutable)[0] = path;
    for (size_t i = 0; i < count; ++i) {
        om_obj_list_append(path, om_obj_new_str_via_qstr(entries[i], std::strlen(entries[i])));
    }
}

void om_sys_clear_argv(void) { om_obj_list_set_len(om_obj_from_ptr(&OM_STATE_VM(om_sys_argv_obj)), 0); }
