// The warnings module: warn() under one global filter setting (the thread
// state's warnings_action), changed only by simplefilter(). Every warning
// shown is printed; nothing is remembered.
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"

extern const om_obj_module_t warnings_module;

// warn(message, category=Warning)
static om_obj_t warnings_warn(size_t n_args, const om_obj_t *args) {
    om_obj_t category = n_args > 1 ? args[1] : om_obj_from_ptr(&om_type_Warning);
    if (!om_obj_is_obj(category) || om_obj_get_type(category) != &om_type_type ||
        !om_obj_is_subclass_fast(category, om_obj_from_ptr(&om_type_Warning))) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be a %q subclass"), OM_QSTR_category, OM_QSTR_Warning);
    }
    size_t len;
    const char *message = om_obj_str_get_data(args[0], &len);
    switch (OM_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            return om_const_none;
        case WARNINGS_ERROR: {
            om_obj_t text = args[0];
            nlr_raise(om_call_function_1(category, text));
        }
        default:
            om_printf(&om_plat_print, "%q: %.*s\n", (qstr)om_obj_to_ptr<om_obj_type_t>(category)->name, (int)len,
                      message);
            return om_const_none;
    }
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(warnings_warn_obj, 1, 2, warnings_warn);

// simplefilter(action): "error", "ignore" or "always".
static om_obj_t warnings_simplefilter(om_obj_t action_in) {
    size_t len;
    const char *action = om_obj_str_get_data(action_in, &len);
    qstr q = qstr_find_strn(action, len);
    if (q == OM_QSTR_error) {
        OM_STATE_THREAD(warnings_action) = WARNINGS_ERROR;
    } else if (q == OM_QSTR_ignore) {
        OM_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    } else if (q == OM_QSTR_always) {
        OM_STATE_THREAD(warnings_action) = WARNINGS_ALWAYS;
    } else {
        om_raise_type(&om_type_ValueError);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const om_rom_map_elem_t warnings_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_warnings)},
    {OM_ROM_QSTR(OM_QSTR_warn), OM_ROM_PTR(&warnings_warn_obj)},
    {OM_ROM_QSTR(OM_QSTR_simplefilter), OM_ROM_PTR(&warnings_simplefilter_obj)},
};
static OM_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

OM_DEFINE_CONST_MODULE(warnings_module, warnings_module_globals);
