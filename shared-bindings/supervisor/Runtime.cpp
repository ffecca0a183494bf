// supervisor.Runtime: the single object whose properties show, and for
// autoreload change, a few supervisor settings. Properties this board lacks
// read as their fixed value and refuse to be set.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"

// A read-only property over a getter of one argument (self).
#define RUNTIME_GETTER(prop, fun)                              \
    static OM_DEFINE_CONST_FUN_OBJ_1(fun##_obj, fun);          \
    static OM_PROPERTY_GETTER(prop, &fun##_obj)

static om_obj_t runtime_get_usb_connected(om_obj_t self) {
    (void)self;
    return om_obj_new_bool(common_hal_supervisor_runtime_get_usb_connected());
}
RUNTIME_GETTER(runtime_usb_connected_obj, runtime_get_usb_connected);

// Asks the supervisor on each read; nothing is cached in the object, which is why self goes unused
// here and in the other accessors.
static om_obj_t runtime_get_serial_connected(om_obj_t self) {
    (void)self;
    return om_obj_new_bool(common_hal_supervisor_runtime_get_serial_connected());
}
RUNTIME_GETTER(runtime_serial_connected_obj, runtime_get_serial_connected);

// Converted as an unsigned count, so a large value cannot show up as negative.
static om_obj_t runtime_get_serial_bytes_available(om_obj_t self) {
    (void)self;
    return om_obj_new_int_from_uint(common_hal_supervisor_runtime_get_serial_bytes_available());
}
RUNTIME_GETTER(runtime_serial_bytes_available_obj, runtime_get_serial_bytes_available);

// Turns the supervisor's number into the matching RunReason member, or None when the table holds
// no such number.
static om_obj_t runtime_get_run_reason(om_obj_t self) {
    (void)self;
    return supervisor_run_reason_find(common_hal_supervisor_runtime_get_run_reason());
}
RUNTIME_GETTER(runtime_run_reason_obj, runtime_get_run_reason);

// The property exists, but reading it raises instead of giving a fixed value as usb_connected
// does.
static om_obj_t runtime_get_safe_mode_reason(om_obj_t self) {
    (void)self;
    om_raise_NotImplementedError(OM_ERROR_TEXT("safe mode reasons are not available on this board"));
}
RUNTIME_GETTER(runtime_safe_mode_reason_obj, runtime_get_safe_mode_reason);

static om_obj_t runtime_get_autoreload(om_obj_t self) {
    (void)self;
    return om_obj_new_bool(common_hal_supervisor_runtime_get_autoreload());
}
static OM_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);

// Accepts any object and uses its truth value: 0, None or an empty list switch autoreload off, and
// 1 or a non-empty list switch it on.
static om_obj_t runtime_set_autoreload(om_obj_t self, om_obj_t enabled) {
    (void)self;
    common_hal_supervisor_runtime_set_autoreload(om_obj_is_true(enabled));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);
// The only property here whose setter changes something; it joins the two function objects defined
// above.
static OM_PROPERTY_GETSET(runtime_autoreload_obj, &runtime_get_autoreload_obj, &runtime_set_autoreload_obj);

// ble_workflow and rgb_status_brightness: fixed values, setting is refused.
static om_obj_t runtime_get_false(om_obj_t self) {
    (void)self;
    return om_const_false;
}
static OM_DEFINE_CONST_FUN_OBJ_1(runtime_get_false_obj, runtime_get_false);

// The brightness reads as the integer 0, not as a float.
static om_obj_t runtime_get_zero(om_obj_t self) {
    (void)self;
    return om_obj_new_small_int(0);
}
static OM_DEFINE_CONST_FUN_OBJ_1(runtime_get_zero_obj, runtime_get_zero);

// Shared by both fixed properties. It raises whatever the value is, so even assigning the value
// the property already has is refused.
static om_obj_t runtime_set_unsupported(om_obj_t self, om_obj_t value) {
    (void)self;
    (void)value;
    om_raise_NotImplementedError(OM_ERROR_TEXT("not supported on this board"));
}
static OM_DEFINE_CONST_FUN_OBJ_2(runtime_set_unsupported_obj, runtime_set_unsupported);

// A property with a refusing setter, rather than a read-only one, gives the script the explicit
// message from runtime_set_unsupported on assignment.
static OM_PROPERTY_GETSET(runtime_ble_workflow_obj, &runtime_get_false_obj, &runtime_set_unsupported_obj);
static OM_PROPERTY_GETSET(runtime_rgb_status_brightness_obj, &runtime_get_zero_obj, &runtime_set_unsupported_obj);

// The values are property objects, not plain functions, so scripts read these names without
// calling them.
static const om_rom_map_elem_t runtime_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_usb_connected), OM_ROM_PTR(&runtime_usb_connected_obj)},
    {OM_ROM_QSTR(OM_QSTR_serial_connected), OM_ROM_PTR(&runtime_serial_connected_obj)},
    {OM_ROM_QSTR(OM_QSTR_serial_bytes_available), OM_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {OM_ROM_QSTR(OM_QSTR_run_reason), OM_ROM_PTR(&runtime_run_reason_obj)},
    {OM_ROM_QSTR(OM_QSTR_safe_mode_reason), OM_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {OM_ROM_QSTR(OM_QSTR_autoreload), OM_ROM_PTR(&runtime_autoreload_obj)},
    {OM_ROM_QSTR(OM_QSTR_ble_workflow), OM_ROM_PTR(&runtime_ble_workflow_obj)},
    {OM_ROM_QSTR(OM_QSTR_rgb_status_brightness), OM_ROM_PTR(&runtime_rgb_status_brightness_obj)},
};
static OM_DEFINE_CONST_DICT(runtime_locals_dict, runtime_locals_table);

// The flag tells attribute access that the locals hold properties, so that their getters and
// setters are run. RunReason, whose locals are plain constants, does without it.
OM_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, OM_QSTR_Runtime, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &runtime_locals_dict));

// Holds nothing but its type pointer, so it can be constant even though autoreload is settable:
// that state lives behind the common_hal functions.
const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};
