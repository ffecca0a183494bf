// The supervisor module's Python face: argument checks and the module table.
// The work is done in shared-module/supervisor over the run cycle's state.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"

// Each Python-visible function here is a static wrapper bound to a constant function object, and
// the module's globals table maps names to those objects, so a call runs from the table through
// the wrapper to a common_hal_ or settings function. Wrappers turn Python arguments into C values,
// raise on bad ones, and turn results back into objects. The next-code function does the most: it
// parses keywords, checks both paths on the file system, packs the flags into bits and only then
// hands the request over.
static om_obj_t supervisor_reload(void) {
    common_hal_supervisor_reload();
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// The count wraps at 2^29, so callers must take differences modulo 2^29: from 536870900 to 10 is
// 12 + 10 = 22 ms, not a negative span.
static om_obj_t supervisor_ticks_ms(void) { return om_obj_new_int_from_uint(common_hal_supervisor_ticks_ms()); }
static OM_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static om_obj_t supervisor_get_previous_traceback(void) { return common_hal_supervisor_get_previous_traceback(); }
static OM_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// get_setting(key, default=None): the typed value of a settings-file key; a
// missing file or key gives default, any other failure raises ValueError.
static om_obj_t supervisor_get_setting(size_t n_args, const om_obj_t *args) {
    const char *key = om_obj_str_get_str(args[0]);
    om_obj_t value = om_const_none;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return n_args > 1 ? args[1] : om_const_none;
    }
    om_arg_error_invalid(OM_QSTR_value);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// A text argument that may be None (given as null); TypeError naming it otherwise.
static const char *str_or_none(om_obj_t arg, qstr name) {
    if (arg == om_const_none) {
        return nullptr;
    }
    if (!om_obj_is_str(arg)) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q or %q, not %q"), (unsigned)name,
                                (unsigned)OM_QSTR_str, (unsigned)OM_QSTR_NoneType,
                                (unsigned)om_obj_get_type_qstr(arg));
    }
    return om_obj_str_get_str(arg);
}

static om_obj_t supervisor_set_next_code_file(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
        ARG_count,
    };
    static const om_arg_t allowed[] = {
        {OM_QSTR_filename, (uint16_t)(OM_ARG_OBJ | OM_ARG_REQUIRED), {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_working_directory, (uint16_t)(OM_ARG_OBJ | OM_ARG_KW_ONLY), {.u_obj = om_const_none}},
        {OM_QSTR_reload_on_success, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
        {OM_QSTR_reload_on_error, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
        {OM_QSTR_sticky_on_success, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
        {OM_QSTR_sticky_on_error, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
        {OM_QSTR_sticky_on_reload, (uint16_t)(OM_ARG_BOOL | OM_ARG_KW_ONLY), {.u_bool = false}},
    };
    om_arg_val_t vals[ARG_count];
    om_arg_parse_all(n_args, pos_args, kw_args, ARG_count, allowed, vals);

    const char *filename = str_or_none(vals[ARG_filename].u_obj, OM_QSTR_filename);
    const char *working_directory = str_or_none(vals[ARG_working_directory].u_obj, OM_QSTR_working_directory);
    if (filename == nullptr) {
        filename = "";
    }
    if (working_directory != nullptr && !supervisor_path_exists(working_directory)) {
        om_arg_error_invalid(OM_QSTR_working_directory);
    }
    // The run cycle changes to the working directory before it looks for the
    // file, so a relative name is looked for there.
    if (filename[0] != '\0') {
        const char *path = filename;
        if (working_directory != nullptr && filename[0] != '/') {
            vstr_t joined;
            vstr_init(&joined, strlen(working_directory) + strlen(filename) + 2);
            vstr_add_str(&joined, working_directory);
            vstr_add_char(&joined, '/');
            vstr_add_str(&joined, filename);
            path = vstr_null_terminated_str(&joined);
        }
        if (!supervisor_path_exists(path)) {
            om_raise_ValueError_varg(OM_ERROR_TEXT("%q not found"), (unsigned)OM_QSTR_filename);
        }
    }
    uint8_t options = 0;
    static const uint8_t option_bits[] = {
        SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR,
        SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR,
        SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD,
    };
    for (size_t i = 0; i < sizeof(option_bits); i++) {
        if (vals[ARG_reload_on_success + i].u_bool) {
            options |= option_bits[i];
        }
    }
    common_hal_supervisor_set_next_code_file(filename, working_directory, options);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

// Arguments are accepted unparsed, so a call with any of them ends in NotImplementedError and not
// in a complaint about the arguments.
static om_obj_t supervisor_set_usb_identification(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    (void)n_args;
    (void)pos_args;
    (void)kw_args;
    om_raise_NotImplementedError(OM_ERROR_TEXT("USB identification cannot be changed on this board"));
}
static OM_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// Stops the display terminal and starts it again for a display of that size.
static om_obj_t supervisor_reset_terminal(om_obj_t x_pixels, om_obj_t y_pixels) {
    om_int_t width = om_arg_validate_int_range(om_obj_get_int(x_pixels), 0, 0xffff, OM_QSTR_x_pixels);
    om_int_t height = om_arg_validate_int_range(om_obj_get_int(y_pixels), 0, 0xffff, OM_QSTR_y_pixels);
    supervisor_stop_terminal();
    supervisor_start_terminal((uint16_t)width, (uint16_t)height);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

static const om_rom_map_elem_t supervisor_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_supervisor)},
    {OM_ROM_QSTR(OM_QSTR_runtime), OM_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {OM_ROM_QSTR(OM_QSTR_Runtime), OM_ROM_PTR(&supervisor_runtime_type)},
    {OM_ROM_QSTR(OM_QSTR_reload), OM_ROM_PTR(&supervisor_reload_obj)},
    {OM_ROM_QSTR(OM_QSTR_RunReason), OM_ROM_PTR(&supervisor_run_reason_type)},
    {OM_ROM_QSTR(OM_QSTR_SafeModeReason), om_const_none},
    {OM_ROM_QSTR(OM_QSTR_set_next_code_file), OM_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {OM_ROM_QSTR(OM_QSTR_ticks_ms), OM_ROM_PTR(&supervisor_ticks_ms_obj)},
    {OM_ROM_QSTR(OM_QSTR_get_previous_traceback), OM_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {OM_ROM_QSTR(OM_QSTR_get_setting), OM_ROM_PTR(&supervisor_get_setting_obj)},
    {OM_ROM_QSTR(OM_QSTR_set_usb_identification), OM_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {OM_ROM_QSTR(OM_QSTR_reset_terminal), OM_ROM_PTR(&supervisor_reset_terminal_obj)},
    {OM_ROM_QSTR(OM_QSTR_status_bar), OM_ROM_PTR(&supervisor_status_bar_obj)},
    {OM_ROM_QSTR(OM_QSTR_StatusBar), OM_ROM_PTR(&supervisor_status_bar_type)},
};
static OM_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

OM_DEFINE_CONST_MODULE(supervisor_module, supervisor_module_globals);
