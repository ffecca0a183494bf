// I2C controller driver API: a transfer is a list of messages to one
// target address, each a buffer with direction and framing flags.
// On the simulated board the controllers are ports/zephyr-ks/sim/i2c_sim.cpp.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

#define I2C_MSG_WRITE (0u << 0)
#define I2C_MSG_READ (1u << 0)
#define I2C_MSG_RW_MASK (1u << 0)
#define I2C_MSG_STOP (1u << 1)
#define I2C_MSG_RESTART (1u << 2)
#define I2C_MSG_ADDR_10_BITS (1u << 3)

#define I2C_SPEED_STANDARD (1u)   // 100 kHz
#define I2C_SPEED_FAST (2u)       // 400 kHz
#define I2C_SPEED_SET(speed) (((speed) << 1) & 0xEu)
#define I2C_SPEED_GET(cfg) (((cfg)&0xEu) >> 1)
#define I2C_MODE_CONTROLLER (1u << 4)

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// Runs the messages as one transaction: a start condition before the first,
// a repeated start before a message that has I2C_MSG_RESTART or changes
// direction, a stop after a message with I2C_MSG_STOP. 0; -EIO when the
// target does not acknowledge its address or a written byte; -EINVAL for a
// malformed list (no messages, 10-bit addresses); -ENODEV for a device that
// is not an I2C controller.
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
// Sets the bus speed (I2C_SPEED_SET) and mode; 0 or a negative errno.
int i2c_configure(const struct device *dev, uint32_t dev_config);

static inline int i2c_write(const struct device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {const_cast<uint8_t *>(buf), num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

static inline int i2c_read(const struct device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

static inline int i2c_write_read(const struct device *dev, uint16_t addr, const void *write_buf, uint32_t num_write,
                                 void *read_buf, uint32_t num_read) {
    struct i2c_msg msgs[2] = {
        {static_cast<uint8_t *>(const_cast<void *>(write_buf)), num_write, I2C_MSG_WRITE},
        {static_cast<uint8_t *>(read_buf), num_read, I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP},
    };
    return i2c_transfer(dev, msgs, 2, addr);
}
