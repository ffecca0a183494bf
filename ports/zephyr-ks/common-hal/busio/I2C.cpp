// I2C buses over the RTOS I2C driver API. Each operation is one transfer:
// a write message with stop for probes and writes, a read message with stop
// for reads, and write-then-read with a repeated start for the combined
// transfer. Driver errors become errnos for the binding: "not supported"
// 95, busy 16, anything else 5.
#include "shared-bindings/busio/I2C.h"

#include <errno.h>

#include <zephyr/drivers/i2c.h>

static int errno_of(int result) {
    if (result == 0) {
        return 0;
    }
    if (result == -ENOTSUP) {
        return -95;
    }
    if (result == -EBUSY) {
        return -16;
    }
    return -5;
}

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) {
    (void)self;
    return false;
}

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) { (void)self; }

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    return common_hal_busio_i2c_write(self, address, nullptr, 0) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len) {
    struct i2c_msg msg = {const_cast<uint8_t *>(data), (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return errno_of(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    if (len == 0) {
        return 0;
    }
    struct i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return errno_of(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len) {
    struct i2c_msg msgs[2] = {
        {out_data, (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return errno_of(i2c_transfer(self->i2c_device, msgs, 2, address));
}
