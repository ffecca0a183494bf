// The simulated board's I2C controllers (i2c0 and i2c1). A transfer runs
// its messages as the wire would: start, address and direction, bytes with
// their acknowledges, repeated starts, stop. The controller stops a
// transaction at the first byte the target does not acknowledge, as the
// hardware does, and reports -EIO.
#include <errno.h>
#include <pthread.h>

#include <zephyr/drivers/i2c.h>

#include "sim/bus_sim.h"
#include "sim/bus_trace.h"

namespace {

struct controller_t {
    const struct device *dev;
    ks_i2c_target *targets;
    uint32_t frequency;
    pthread_mutex_t lock;
};

controller_t controllers[] = {
    {&ks_device_i2c0, nullptr, 100000, PTHREAD_MUTEX_INITIALIZER},
    {&ks_device_i2c1, nullptr, 100000, PTHREAD_MUTEX_INITIALIZER},
};

controller_t *controller_of(const struct device *dev) {
    for (controller_t &c : controllers) {
        if (c.dev == dev) {
            return &c;
        }
    }
    return nullptr;
}

ks_i2c_target *target_at(controller_t *c, uint16_t addr) {
    for (ks_i2c_target *t = c->targets; t != nullptr; t = t->next) {
        if (t->address == addr) {
            return t;
        }
    }
    return nullptr;
}

// Runs the whole list under the controller's lock; the trace sees the same
// wire events as the target.
int run_transfer(controller_t *c, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    ks_i2c_target *t = target_at(c, addr);
    ks_trace_i2c *trace = ks_trace_i2c_of(c->dev, c->frequency);
    int result = 0;
    bool in_transaction = false;
    int last_dir = -1;
    for (uint8_t m = 0; m < num_msgs && result == 0; ++m) {
        struct i2c_msg *msg = &msgs[m];
        bool read = (msg->flags & I2C_MSG_RW_MASK) == I2C_MSG_READ;
        if (!in_transaction || (msg->flags & I2C_MSG_RESTART) || last_dir != (int)read) {
            ks_trace_i2c_start(trace, in_transaction);
            in_transaction = true;
            last_dir = read;
            bool ack = t != nullptr && t->ops->start(t, read);
            ks_trace_i2c_byte(trace, (uint8_t)(addr << 1 | (read ? 1 : 0)), ack);
            if (!ack) {
                result = -EIO;
                break;
            }
        }
        for (uint32_t i = 0; i < msg->len; ++i) {
            if (read) {
                msg->buf[i] = t->ops->read(t);
                // The controller acknowledges every byte but the last one of
                // a message that ends the read.
                bool last = i + 1 == msg->len && ((msg->flags & I2C_MSG_STOP) || m + 1 == num_msgs);
                ks_trace_i2c_byte(trace, msg->buf[i], !last);
            } else {
                bool ack = t->ops->write(t, msg->buf[i]);
                ks_trace_i2c_byte(trace, msg->buf[i], ack);
                if (!ack) {
                    result = -EIO;
                    break;
                }
            }
        }
        if (result == 0 && (msg->flags & I2C_MSG_STOP)) {
            if (t != nullptr) {
                t->ops->stop(t);
            }
            ks_trace_i2c_stop(trace);
            in_transaction = false;
        }
    }
    if (in_transaction) {
        // A NACK, or a list without a final stop: the controller ends the
        // transaction itself.
        if (t != nullptr) {
            t->ops->stop(t);
        }
        ks_trace_i2c_stop(trace);
    }
    return result;
}

}   // namespace

int ks_i2c_sim_attach(const struct device *bus, ks_i2c_target *t) {
    controller_t *c = controller_of(bus);
    if (c == nullptr) {
        return -ENODEV;
    }
    if (t->address > 0x7F) {
        return -EINVAL;
    }
    pthread_mutex_lock(&c->lock);
    int result = 0;
    if (target_at(c, t->address) != nullptr) {
        result = -EADDRINUSE;
    } else {
        t->next = c->targets;
        c->targets = t;
    }
    pthread_mutex_unlock(&c->lock);
    return result;
}

int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    controller_t *c = controller_of(dev);
    if (c == nullptr) {
        return -ENODEV;
    }
    if (num_msgs == 0 || addr > 0x7F) {
        return -EINVAL;
    }
    for (uint8_t m = 0; m < num_msgs; ++m) {
        if (msgs[m].flags & I2C_MSG_ADDR_10_BITS) {
            return -EINVAL;
        }
    }
    pthread_mutex_lock(&c->lock);
    int result = run_transfer(c, msgs, num_msgs, addr);
    pthread_mutex_unlock(&c->lock);
    return result;
}

int i2c_configure(const struct device *dev, uint32_t dev_config) {
    controller_t *c = controller_of(dev);
    if (c == nullptr) {
        return -ENODEV;
    }
    uint32_t speed = I2C_SPEED_GET(dev_config);
    if (speed != I2C_SPEED_STANDARD && speed != I2C_SPEED_FAST) {
        return -EINVAL;
    }
    pthread_mutex_lock(&c->lock);
    c->frequency = speed == I2C_SPEED_FAST ? 400000 : 100000;
    pthread_mutex_unlock(&c->lock);
    return 0;
}
