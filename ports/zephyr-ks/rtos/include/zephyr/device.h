// Devices: each driver instance is a constant record found through its
// devicetree node, DEVICE_DT_GET(DT_NODELABEL(gpio0)).
#pragma once

struct device {
    const char *name;   // the devicetree node name
    void *data;         // the driver's state
};

// True when the device's driver initialised.
bool device_is_ready(const struct device *dev);

#define DT_NODELABEL(label) label
#define DEVICE_DT_GET(node_id) KS_DEVICE_DT_GET_(node_id)
#define KS_DEVICE_DT_GET_(node_id) (&ks_device_##node_id)

// The board's devices.
extern const struct device ks_device_gpio0;        // "gpio-port@0": the processor's 30 GPIO lines
extern const struct device ks_device_cyw43_gpio;   // "gpio": the Wi-Fi chip's 3 GPIO lines
extern const struct device ks_device_i2c0;         // "i2c@40090000": I2C controller 0
extern const struct device ks_device_i2c1;         // "i2c@40098000": I2C controller 1
extern const struct device ks_device_pio0_spi0;    // "pio0_spi0": the PIO-based SPI controller
extern const struct device ks_device_uart0;        // "uart@40070000": the board's UART
extern const struct device ks_device_zephyr_udc0;  // "zephyr_udc0": the USB device controller
extern const struct device ks_device_retained_mem; // "retained_mem": 32 bytes kept across a warm reset
