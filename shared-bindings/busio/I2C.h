// busio.I2C and the port operations under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/I2C.h"
#include "py/obj.h"

// Declares the script type and the port functions its methods call. A port must supply all of
// these functions; the bindings do the closed and lock checks themselves through deinited and
// has_lock before transferring.
extern const om_obj_type_t busio_i2c_type;

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
// Returns false when the lock is not obtained; the binding passes that on to the script.
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address);
// 0 or a negative errno (-95 not supported, -16 busy, -5 anything else).
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len);
// Returns errors in the same form as write, since both results go through the same check.
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len);
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len);
