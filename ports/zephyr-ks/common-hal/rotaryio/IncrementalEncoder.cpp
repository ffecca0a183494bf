// The encoder over the RTOS GPIO API: both lines inputs with pull-ups,
// interrupts on both edges of each. The interrupt handler reads both lines
// and steps the quadrature state through the transition table; a whole
// step (divisor transitions the same way) moves the position by one.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <errno.h>

#include <zephyr/sys/printk.h>

// Indexed by old state * 4 + new state, each state being (A << 1) | B. The order 00, 10, 11, 01,
// 00 counts +1 per transition and the reverse order -1. No change, or both lines changed at once,
// counts 0 because the direction cannot be told.
static const int8_t transitions[16] = {0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0};

// Runs in the edge interrupt of either line. A failed read returns before the state is touched, so
// the next good read is compared with the last known levels.
static void encoder_update(rotaryio_incrementalencoder_obj_t *self) {
    const mcu_pin_obj_t *a = self->pin_a;
    const mcu_pin_obj_t *b = self->pin_b;
    if (a == nullptr || b == nullptr) {
        return;
    }
    int level_a = gpio_pin_get(a->port, a->number);
    int level_b = gpio_pin_get(b->port, b->number);
    if (level_a < 0 || level_b < 0) {
        return;
    }
    uint8_t state = (uint8_t)((level_a > 0 ? 2 : 0) | (level_b > 0 ? 1 : 0));
    // From state 2 (A high, B low) to state 3 (both high) the index is 2 * 4 + 3 = 11, which holds
    // +1.
    self->sub_count = (int8_t)(self->sub_count + transitions[self->state * 4 + state]);
    self->state = state;
    // With divisor 4, four +1 transitions give one position step and the count restarts at 0. A
    // contact that bounces back and forth adds +1 and -1, which cancel out. This relies on a
    // divisor above zero.
    if (self->sub_count >= self->divisor) {
        self->position += 1;
        self->sub_count = 0;
    } else if (self->sub_count <= -self->divisor) {
        self->position -= 1;
        self->sub_count = 0;
    }
}

static void encoder_edge(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    (void)port;
    (void)pins;
    // The cast holds only while cb is the first member of rotaryio_encoder_callback_t, so that
    // both share one address.
    encoder_update(reinterpret_cast<rotaryio_encoder_callback_t *>(cb)->encoder);
}

static const char *errno_name(int err) {
    switch (err) {
        case ENODEV:
            return "ENODEV";
        case ENOTSUP:
            return "ENOTSUP";
        case ENOSYS:
            return "ENOSYS";
        case EINVAL:
            return "EINVAL";
        case EBUSY:
            return "EBUSY";
        default:
            return "EIO";
    }
}

// Each step runs only while err is 0, so the first failure skips the rest and reaches the single
// clean-up, where deinit undoes the setup and clears the pins. The divisor is not set here; that
// is left to set_divisor.
int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                     const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    // Cleared because deinit hands both records to gpio_remove_callback even when a failure came
    // before they were added.
    self->callback_a = {};
    self->callback_b = {};
    self->callback_a.encoder = self;
    self->callback_b.encoder = self;
    int err = 0;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        err = -ENODEV;
    }
    if (err == 0) {
        err = gpio_pin_configure(pin_a->port, pin_a->number, GPIO_INPUT | GPIO_PULL_UP);
    }
    if (err == 0) {
        err = gpio_pin_configure(pin_b->port, pin_b->number, GPIO_INPUT | GPIO_PULL_UP);
    }
    if (err == 0) {
        gpio_init_callback(&self->callback_a.cb, encoder_edge, (gpio_port_pins_t)(1u << pin_a->number));
        err = gpio_add_callback(pin_a->port, &self->callback_a.cb);
        err = err == -ENOSYS || err == -ENOTSUP ? -88 : err;
    }
    if (err == 0) {
        gpio_init_callback(&self->callback_b.cb, encoder_edge, (gpio_port_pins_t)(1u << pin_b->number));
        err = gpio_add_callback(pin_b->port, &self->callback_b.cb);
        err = err == -ENOSYS || err == -ENOTSUP ? -88 : err;
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH);
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH);
    }
    if (err != 0) {
        printk("rotaryio: %s\n", errno_name(-err));
        common_hal_rotaryio_incrementalencoder_deinit(self);
        return err;
    }
    // The current levels become the starting state, so the first edge is compared with where the
    // knob really stands.
    int level_a = gpio_pin_get(pin_a->port, pin_a->number);
    int level_b = gpio_pin_get(pin_b->port, pin_b->number);
    self->state = (uint8_t)((level_a > 0 ? 2 : 0) | (level_b > 0 ? 1 : 0));
    self->sub_count = 0;
    self->position = 0;
    claim_pin(pin_a);
    claim_pin(pin_b);
    return 0;
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

// Interrupts go off before the callbacks are removed and the pins cleared. The two pins are set
// and cleared together, so testing pin_a is enough, and a repeated call returns at once.
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    const mcu_pin_obj_t *a = self->pin_a;
    const mcu_pin_obj_t *b = self->pin_b;
    if (a == nullptr) {
        return;
    }
    gpio_pin_interrupt_configure(a->port, a->number, GPIO_INT_DISABLE);
    gpio_pin_interrupt_configure(b->port, b->number, GPIO_INT_DISABLE);
    gpio_remove_callback(a->port, &self->callback_a.cb);
    gpio_remove_callback(b->port, &self->callback_b.cb);
    reset_pin(a);
    reset_pin(b);
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

om_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

// Leaves sub_count alone, so a partly finished step still counts towards the next one.
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, om_int_t position) {
    self->position = position;
}

int8_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, int8_t divisor) {
    self->divisor = divisor;
}
