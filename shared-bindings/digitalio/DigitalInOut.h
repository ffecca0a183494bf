// digitalio.DigitalInOut and the port operations under it.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef enum {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
} digitalinout_result_t;

extern const om_obj_type_t digitalio_digitalinout_type;
extern const om_obj_type_t digitalio_direction_type;
extern const om_obj_type_t digitalio_drive_mode_type;
extern const om_obj_type_t digitalio_pull_type;
extern const om_obj_base_t digitalio_direction_input_obj, digitalio_direction_output_obj;
extern const om_obj_base_t digitalio_drive_mode_push_pull_obj, digitalio_drive_mode_open_drain_obj;
extern const om_obj_base_t digitalio_pull_up_obj, digitalio_pull_down_obj;

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);

// For native modules that drive control lines (display buses, SD cards).
// A DigitalInOut on the pin pin_or_none (TypeError unless a Pin; checked
// as free), allocated on the port heap when use_port_allocation (for lines
// that must outlive a run; the caller frees it with port_free after
// digitalinout_deinit) or else on the collected heap. None when allow_none
// and the object is None. out_owns_pin tells whether a line was taken.
// ValueError naming name when the line cannot be set up.
om_obj_t digitalinout_protocol_from_pin(om_obj_t pin_or_none, qstr name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin);
void digitalinout_deinit(om_obj_t obj);
digitalinout_result_t digitalinout_switch_to_output(om_obj_t obj, bool value, digitalio_drive_mode_t drive_mode);
digitalinout_result_t digitalinout_set_value(om_obj_t obj, bool value);
