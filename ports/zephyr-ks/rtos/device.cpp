// The board's device records. The GPIO controllers have no driver yet: they
// identify pins and report themselves ready.
#include <zephyr/device.h>

const struct device ks_device_gpio0 = {"gpio-port@0", nullptr};
const struct device ks_device_cyw43_gpio = {"gpio", nullptr};

bool device_is_ready(const struct device *dev) { return dev != nullptr; }
