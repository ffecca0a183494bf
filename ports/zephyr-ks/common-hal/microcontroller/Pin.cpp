// Pin bookkeeping. The RTOS GPIO driver owns the lines' configuration, so
// there is nothing to record: no claims, nothing to put back after a run.
#include "common-hal/microcontroller/Pin.h"

void claim_pin(const mcu_pin_obj_t *pin) { (void)pin; }

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}

void reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }

void common_hal_reset_pin(const mcu_pin_obj_t *pin) { reset_pin(pin); }

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }

void reset_all_pins(void) {}
