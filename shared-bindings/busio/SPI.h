// busio.SPI and the port operations under it (also used by display buses
// and the SD card driver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "py/obj.h"

extern const om_obj_type_t busio_spi_type;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
// Returns true.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Tries the lock until it is had (true), timeout_ms pass or a keyboard
// interrupt is pending (false), running the background callbacks between.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
// Each true on success.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
