// GPIO driver API: configure a line, set its level, read the port, and
// call back on its edges.
// On the simulated board the controllers are ports/zephyr-ks/sim/gpio_sim.cpp.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_value_t;
typedef uint32_t gpio_port_pins_t;   // one bit per line

#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)

// Interrupt flags of gpio_pin_interrupt_configure. Edges are of the
// physical level, or of the logical one (inverted on an active-low line)
// for the _TO_ACTIVE / _TO_INACTIVE forms.
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_ENABLE (1u << 22)
#define GPIO_INT_LEVELS_LOGICAL (1u << 23)
#define GPIO_INT_EDGE (1u << 24)
#define GPIO_INT_LOW_0 (1u << 25)
#define GPIO_INT_HIGH_1 (1u << 26)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_ACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_INACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_LOW (GPIO_INT_ENABLE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_HIGH (GPIO_INT_ENABLE | GPIO_INT_HIGH_1)

struct gpio_callback;
// Called in interrupt context with the lines whose edge fired.
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);
// A callback record, owned by the caller; it stays linked to the controller
// between gpio_add_callback and gpio_remove_callback.
struct gpio_callback {
    struct gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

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

// Fills a callback record (not yet added to any controller).
void gpio_init_callback(struct gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask);
// Links a callback to the controller (adding one that is already linked
// moves nothing); its handler runs for edges of the lines in its mask whose
// interrupt is enabled. 0, -EINVAL for a null record, -ENODEV.
int gpio_add_callback(const struct device *port, struct gpio_callback *callback);
// Unlinks it; once this returns the handler is not running and will not
// run again. 0, -EINVAL when it was not linked, -ENODEV.
int gpio_remove_callback(const struct device *port, struct gpio_callback *callback);
// Enables an edge interrupt on a line (GPIO_INT_EDGE_RISING, _FALLING,
// _BOTH, _TO_ACTIVE, _TO_INACTIVE) or disables it (GPIO_INT_DISABLE).
// Level interrupts give -ENOTSUP; a missing line -EINVAL; -ENODEV.
// Edges are delivered in emulated interrupt context (ks_irq_run), one
// line's edge at a time, in the order they happened; a thread that holds
// the critical section holds them off.
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
