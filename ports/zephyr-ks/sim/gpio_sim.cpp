// The simulated board's GPIO controllers: the processor's bank ("gpio-port@0",
// 30 lines) and the Wi-Fi chip's lines ("gpio", 3). Nothing outside the
// board is wired to them, so a line's level is what the board itself does:
// an output driven high or low drives it, a pull holds an undriven line, and
// an undriven line without a pull floats; reading one is reported in the
// kernel log and reads as low. An open-drain output only ever pulls low;
// released, the line is undriven.
#include <errno.h>
#include <pthread.h>

#include <zephyr/drivers/gpio.h>
#include <zephyr/logging/log.h>

LOG_MODULE_REGISTER(gpio_sim);

namespace {

struct line_t {
    gpio_flags_t flags;
    bool level;   // the logical level last set, for outputs
};

struct controller_t {
    const struct device *dev;
    unsigned lines;
    line_t line[30];
};

controller_t controllers[] = {
    {&ks_device_gpio0, 30, {}},
    {&ks_device_cyw43_gpio, 3, {}},
};
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

controller_t *controller_of(const struct device *dev) {
    for (controller_t &c : controllers) {
        if (c.dev == dev) {
            return &c;
        }
    }
    return nullptr;
}

// The physical level of a line; floating gives -1.
int physical_level(const line_t &l) {
    if (l.flags & GPIO_OUTPUT) {
        bool high = l.level != ((l.flags & GPIO_ACTIVE_LOW) != 0);
        bool open_drain = (l.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
        if (!open_drain || !high) {
            return high ? 1 : 0;
        }
    }
    if (l.flags & GPIO_PULL_UP) {
        return 1;
    }
    if (l.flags & GPIO_PULL_DOWN) {
        return 0;
    }
    return -1;
}

}   // namespace

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    bool both_pulls = (flags & (GPIO_PULL_UP | GPIO_PULL_DOWN)) == (GPIO_PULL_UP | GPIO_PULL_DOWN);
    if (pin >= c->lines || both_pulls || (flags & (GPIO_INPUT | GPIO_OUTPUT)) == 0) {
        return -EINVAL;
    }
    pthread_mutex_lock(&lock);
    c->line[pin].flags = flags;
    pthread_mutex_unlock(&lock);
    return 0;
}

int gpio_pin_get_config(const struct device *port, gpio_pin_t pin, gpio_flags_t *flags) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    pthread_mutex_lock(&lock);
    *flags = c->line[pin].flags;
    pthread_mutex_unlock(&lock);
    return 0;
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    pthread_mutex_lock(&lock);
    c->line[pin].level = value != 0;
    pthread_mutex_unlock(&lock);
    return 0;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    gpio_port_value_t v = 0;
    pthread_mutex_lock(&lock);
    for (unsigned i = 0; i < c->lines; ++i) {
        if (physical_level(c->line[i]) > 0) {
            v |= 1u << i;
        }
    }
    pthread_mutex_unlock(&lock);
    *value = v;
    return 0;
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    pthread_mutex_lock(&lock);
    int level = physical_level(c->line[pin]);
    pthread_mutex_unlock(&lock);
    if (level < 0) {
        LOG_WRN("%s line %u read while floating (no pull, nothing drives it): reads low", port->name, (unsigned)pin);
        level = 0;
    }
    return level;
}

int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    int level = gpio_pin_get_raw(port, pin);
    if (level < 0) {
        return level;
    }
    gpio_flags_t flags = 0;
    gpio_pin_get_config(port, pin, &flags);
    return (flags & GPIO_ACTIVE_LOW) ? !level : level;
}
