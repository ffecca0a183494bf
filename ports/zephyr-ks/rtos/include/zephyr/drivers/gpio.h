// GPIO driver API: configure a line, set its level, read the port.
// On the simulated board the controllers are ports/zephyr-ks/sim/gpio_sim.cpp.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_value_t;

#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)

// 0, -EINVAL for a line the controller lacks or flags it cannot take
// (both pulls, or neither input nor output), -ENODEV for a device that is
// not a GPIO controller.
int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
// Sets the logical level (inverted for an active-low line); 0 or a negative errno.
int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value);
// The physical levels of all lines, one bit each; 0 or a negative errno.
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value);
// The physical level of one line (0 or 1), or a negative errno.
int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin);
// The logical level (inverted for an active-low line), or a negative errno.
int gpio_pin_get(const struct device *port, gpio_pin_t pin);
// The flags the line was configured with; 0 or a negative errno.
int gpio_pin_get_config(const struct device *port, gpio_pin_t pin, gpio_flags_t *flags);
