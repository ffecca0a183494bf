// The board's device records: they identify the controllers (whose drivers
// are the simulated board's) and report themselves ready.
#include <zephyr/device.h>

const struct device ks_device_gpio0 = {"gpio-port@0", nullptr};
const struct device ks_device_cyw43_gpio = {"gpio", nullptr};
const struct device ks_device_i2c0 = {"i2c@40090000", nullptr};
const struct device ks_device_i2c1 = {"i2c@40098000", nullptr};
const struct device ks_device_pio0_spi0 = {"pio0_spi0", nullptr};
const struct device ks_device_uart0 = {"uart@40070000", nullptr};
const struct device ks_device_zephyr_udc0 = {"zephyr_udc0", nullptr};
const struct device ks_device_retained_mem = {"retained_mem", nullptr};

bool device_is_ready(const struct device *dev) { return dev != nullptr; }
