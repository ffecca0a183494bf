// The simulated GPIO controllers' own calls, besides the RTOS GPIO API.
#pragma once

#include <zephyr/drivers/gpio.h>

// Waits until every edge interrupt queued so far has been delivered, or
// timeout_ms passed (a thread holding the critical section holds delivery
// off). The control channel calls it after each command, so that the next
// command's changes come after the handlers saw this one's.
void gpio_sim_wait_edges(int timeout_ms);

// The level of a line's net as a device wired to it sees it: 1 or 0, or -1
// while it floats or is in conflict (and for a line the controller lacks).
int ks_gpio_sim_level(const struct device *port, gpio_pin_t pin);
