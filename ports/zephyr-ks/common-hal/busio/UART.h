// The UART adapter: an RTOS serial device as a receive queue with timeouts
// (filled by the receive interrupt) and blocking polled output.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_uart_obj_t {
    om_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq;          // one-byte messages over the caller's buffer
    k_timeout_t timeout;         // wait per received byte
    k_timeout_t write_timeout;   // kept; writes block without it
    bool rx_paused;              // the queue overflowed: bytes are dropped until a read
};
