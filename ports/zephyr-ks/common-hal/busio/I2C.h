// An I2C bus: one fixed controller of the board, and the bus lock.
#pragma once

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_i2c_obj_t {
    om_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;   // the bus lock, taken without waiting
    bool has_lock;          // a try_lock holder has not unlocked
};
