// supervisor.status_bar.console and .display: readable and writable
// booleans over the supervisor's status bar (supervisor/shared/status_bar.*).
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "supervisor/shared/status_bar.h"

static om_obj_t status_bar_get_console(om_obj_t self) {
    (void)self;
    return om_obj_new_bool(supervisor_status_bar_obj.console);
}
static OM_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);

static om_obj_t status_bar_set_console(om_obj_t self, om_obj_t value) {
    (void)self;
    supervisor_status_bar_set_console(om_obj_is_true(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);
static OM_PROPERTY_GETSET(status_bar_console_obj, &status_bar_get_console_obj, &status_bar_set_console_obj);

static om_obj_t status_bar_get_display(om_obj_t self) {
    (void)self;
    return om_obj_new_bool(supervisor_status_bar_obj.display);
}
static OM_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);

static om_obj_t status_bar_set_display(om_obj_t self, om_obj_t value) {
    (void)self;
    supervisor_status_bar_set_display(om_obj_is_true(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);
static OM_PROPERTY_GETSET(status_bar_display_obj, &status_bar_get_display_obj, &status_bar_set_display_obj);

static const om_rom_map_elem_t status_bar_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_console), OM_ROM_PTR(&status_bar_console_obj)},
    {OM_ROM_QSTR(OM_QSTR_display), OM_ROM_PTR(&status_bar_display_obj)},
};
static OM_DEFINE_CONST_DICT(status_bar_locals_dict, status_bar_locals_table);

OM_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, OM_QSTR_StatusBar, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &status_bar_locals_dict));
