// microcontroller.Pin: printing by the first name that the board table, or
// else the processor's pin table, gives the pin; the pin argument checks.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/omprint.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// The name of the first entry of table whose value is pin, or 0.
static qstr name_in(const om_obj_dict_t *table, const mcu_pin_obj_t *pin) {
    const om_map_t *map = &table->map;
    // Table order decides between aliases: if D13 stands before LED for the same pin, the result
    // is D13.
    for (size_t i = 0; i < map->used; ++i) {
        if (map->table[i].value == om_obj_from_ptr(pin)) {
            return om_obj_qstr_value(map->table[i].key);
        }
    }
    // Callers test for 0 to fall back from the board table to the processor's table.
    return 0;
}

void common_hal_mcu_pin_print(const om_print_t *print, const mcu_pin_obj_t *pin) {
    qstr name = name_in(&board_module_globals, pin);
    if (name != 0) {
        om_printf(print, "%q.%q", OM_QSTR_board, name);
        return;
    }
    name = name_in(&mcu_pin_globals, pin);
    om_printf(print, "%q.%q.%q", OM_QSTR_microcontroller, OM_QSTR_pin, name);
}

static void mcu_pin_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    common_hal_mcu_pin_print(print, om_obj_to_ptr<const mcu_pin_obj_t>(self));
}

OM_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, OM_QSTR_Pin, OM_TYPE_FLAG_NONE, OM_SLOT(print, mcu_pin_print));

const mcu_pin_obj_t *validate_obj_is_pin(om_obj_t obj, qstr arg_name) {
    // The cast relies on the validation raising for anything but a Pin; arg_name is handed on to
    // identify the argument.
    return om_obj_to_ptr<const mcu_pin_obj_t>(om_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    // Null stands for an optional pin that was left out and passes. It is tested first, so the
    // port is not asked about a null pin.
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        // Looks up names in the same order as printing, so the error shows the pin as Python
        // prints it.
        qstr name = name_in(&board_module_globals, pin);
        if (name != 0) {
            om_raise_ValueError_varg(OM_ERROR_TEXT("%q.%q in use"), OM_QSTR_board, name);
        }
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q.%q.%q in use"), OM_QSTR_microcontroller, OM_QSTR_pin,
                                 name_in(&mcu_pin_globals, pin));
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(om_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    // Runs after the type check, so a wrong type is reported before a pin in use.
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(om_obj_t obj, qstr arg_name) {
    // None has to be caught here, since it is not a Pin and the type check would reject it.
    if (obj == om_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
