// microcontroller.Pin: the constant pin records and the checks every
// hardware constructor makes on its pin arguments.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

extern const om_obj_type_t mcu_pin_type;
// The microcontroller.pin module: every line of the processor, generated
// from the board description.
extern const om_obj_dict_t mcu_pin_globals;
extern const om_obj_module_t mcu_pin_module;

// TypeError unless obj is a Pin.
const mcu_pin_obj_t *validate_obj_is_pin(om_obj_t obj, qstr arg_name);
// A Pin that is free (ValueError naming the pin when it is in use).
const mcu_pin_obj_t *validate_obj_is_free_pin(om_obj_t obj, qstr arg_name);
// None gives null; otherwise as validate_obj_is_free_pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(om_obj_t obj, qstr arg_name);
// ValueError naming the pin when it is in use.
void assert_pin_free(const mcu_pin_obj_t *pin);
// Prints the pin's board name, or its microcontroller.pin name.
void common_hal_mcu_pin_print(const om_print_t *print, const mcu_pin_obj_t *pin);
