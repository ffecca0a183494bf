// Pins of the board: one constant record per GPIO line, identified by its
// controller and its line number there.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct device;

struct mcu_pin_obj_t {
    om_obj_base_t base;
    const struct device *port;   // the GPIO controller owning the line
    uint8_t number;              // the line within that controller
};

// Pin bookkeeping. This port records no claims: every pin reads as free and
// keeps its configuration until its owner deinitialises it.
void claim_pin(const mcu_pin_obj_t *pin);
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
// Keeps a pin's configuration past the end of a run (display buses).
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
// Puts every pin back in its default state (start-up and after each run).
void reset_all_pins(void);
