// An SPI bus: the board's controller, the bus lock and the two configuration
// records (the active one is passed to every transfer; a change of
// configuration fills the other one and switches to it).
#pragma once

#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_spi_obj_t {
    om_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;   // completion of the transfer in flight
};
