// DigitalInOut over the RTOS GPIO driver. Each direction change configures
// the line completely; deinit forgets the line without reconfiguring it.
#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/sys/printk.h>

#include "shared-bindings/digitalio/DigitalInOut.h"

// A value other than PULL_UP or PULL_DOWN gives 0, which adds no resistor once set_pull combines
// it with GPIO_INPUT.
static gpio_flags_t pull_flags(digitalio_pull_t pull) {
    return pull == PULL_UP ? GPIO_PULL_UP : pull == PULL_DOWN ? GPIO_PULL_DOWN : 0;
}

static gpio_flags_t drive_flags(digitalio_drive_mode_t mode) {
    return mode == DRIVE_MODE_OPEN_DRAIN ? GPIO_OPEN_DRAIN : 0;
}

// Leaves the line as an input with no pull requested. A controller that is not ready and a
// configuration the driver refuses both come back as DIGITALINOUT_PIN_BUSY.
digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    if (gpio_pin_configure(pin->port, pin->number, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    self->direction = DIRECTION_INPUT;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

// The null pin marks the object as deinitialised, so a second call does nothing. The other
// operations dereference the pin without a check and must not run after this.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (self->pin != nullptr) {
        reset_pin(self->pin);
        self->pin = nullptr;
    }
}

// The hardware change happens in set_pull, so a refused pull is the result the caller sees.
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    return common_hal_digitalio_digitalinout_set_pull(self, pull);
}

// The drive mode goes first because set_drive_mode is what turns the line into an output; only
// then can the level be driven. The result is that of the drive mode, while a failed level write
// is only printed.
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    digitalinout_result_t result = common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    return result;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return (digitalio_direction_t)self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    int err = gpio_pin_set(self->pin->port, self->pin->number, value);
    if (err != 0) {
        printk("Failed to set value %d\n", err);
    }
    self->value = value;
}

// An output reports the stored value, not the level on the wire: an open-drain line set to true
// still reads true while another device holds it low. For an input, the comparison with 0 turns a
// negative driver error into false.
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    return gpio_pin_get(self->pin->port, self->pin->number) > 0;
}

// Configures the line as an output whatever the recorded direction, which it leaves alone;
// switch_to_output sets that first. The mode is stored only once the driver accepts it, so the
// getter keeps returning the last accepted one.
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    int err = gpio_pin_configure(self->pin->port, self->pin->number, GPIO_OUTPUT | drive_flags(drive_mode));
    if (err != 0) {
        printk("Failed to set drive mode %d\n", err);
        return DIGITALINOUT_PIN_BUSY;
    }
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return (digitalio_drive_mode_t)self->drive_mode;
}

// The input counterpart of set_drive_mode: it makes the line an input, leaves the direction field
// to switch_to_input, and records the pull only on success.
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    if (gpio_pin_configure(self->pin->port, self->pin->number, GPIO_INPUT | pull_flags(pull)) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return (digitalio_pull_t)self->pull;
}
