// busio.UART: the UART adapter (also the base of the USB serial channels).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/UART.h"
#include "py/obj.h"

extern const om_obj_type_t busio_uart_type;

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                 uint16_t buffer_size, uint8_t *buffer);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
// Up to len bytes, each waited for at most the timeout; the count.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
// Sends every byte; returns len.
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Seconds; -1.0 for forever (a negative value sets forever).
om_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, om_float_t seconds);
om_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, om_float_t seconds);
