// A quadrature rotary encoder on two GPIO lines, decoded in their edge
// interrupts.
#pragma once

#include <cstdint>

#include <zephyr/drivers/gpio.h>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct rotaryio_incrementalencoder_obj_t;

// A GPIO callback record with the way back to its encoder.
struct rotaryio_encoder_callback_t {
    struct gpio_callback cb;
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    om_obj_base_t base;
    const mcu_pin_obj_t *pin_a;   // null once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_encoder_callback_t callback_a;
    rotaryio_encoder_callback_t callback_b;
    uint8_t state;      // (A << 1) | B
    int8_t sub_count;   // transitions since the last whole step
    int8_t divisor;     // transitions per step
    om_int_t position;
};
