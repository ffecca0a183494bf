// The simulated GPIO controllers: line levels from the configuration (an
// output drives, open drain only pulls low, a pull holds an undriven line,
// a floating line reads low), active-low lines, refused configurations.
#include <gtest/gtest.h>

#include <cerrno>

#include <zephyr/drivers/gpio.h>

namespace {

struct level_case {
    const char *what;
    gpio_flags_t flags;
    int set;        // logical level set before reading (-1: none)
    int raw;        // gpio_pin_get_raw
    int logical;    // gpio_pin_get
};

TEST(GpioSim, LineLevels) {
    const level_case cases[] = {
        {"input with pull-up", GPIO_INPUT | GPIO_PULL_UP, -1, 1, 1},
        {"input with pull-down", GPIO_INPUT | GPIO_PULL_DOWN, -1, 0, 0},
        {"floating input reads low", GPIO_INPUT, -1, 0, 0},
        {"push-pull high", GPIO_OUTPUT, 1, 1, 1},
        {"push-pull low", GPIO_OUTPUT, 0, 0, 0},
        {"open drain low pulls low", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 0, 0, 0},
        {"open drain released follows the pull-up", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 1, 1, 1},
        {"open drain released without pull floats", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, 0, 0},
        {"active-low output", GPIO_OUTPUT | GPIO_ACTIVE_LOW, 1, 0, 1},
        {"active-low input with pull-up", GPIO_INPUT | GPIO_PULL_UP | GPIO_ACTIVE_LOW, -1, 1, 0},
    };
    for (const level_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 7, c.flags), 0);
        if (c.set >= 0) {
            ASSERT_EQ(gpio_pin_set(&ks_device_gpio0, 7, c.set), 0);
        }
        EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 7), c.raw);
        EXPECT_EQ(gpio_pin_get(&ks_device_gpio0, 7), c.logical);
        gpio_port_value_t port = 0;
        ASSERT_EQ(gpio_port_get_raw(&ks_device_gpio0, &port), 0);
        EXPECT_EQ((port >> 7) & 1, (unsigned)c.raw);
    }
}

TEST(GpioSim, RefusedConfigurations) {
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 30, GPIO_INPUT), -EINVAL);         // the bank has 30 lines
    EXPECT_EQ(gpio_pin_configure(&ks_device_cyw43_gpio, 3, GPIO_INPUT), -EINVAL);     // the Wi-Fi chip 3
    EXPECT_EQ(gpio_pin_configure(&ks_device_cyw43_gpio, 2, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 1, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 1, 0), -EINVAL);
    static const struct device not_gpio = {"uart", nullptr};
    EXPECT_EQ(gpio_pin_configure(&not_gpio, 1, GPIO_INPUT), -ENODEV);
    EXPECT_LT(gpio_pin_get_raw(&ks_device_gpio0, 31), 0);
}

}   // namespace
