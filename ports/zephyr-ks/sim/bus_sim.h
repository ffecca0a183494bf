// The simulated board's bus controllers and what is wired to them.
//
// A device model is a record whose first member is a target header: the
// header holds the model's table of functions and its place on the bus, the
// controllers call those functions byte by byte, as the wire would. Models
// never see the RTOS driver calls, and they know nothing about Python: the
// same model serves unit tests, the wiring file and the traces.
//
// I2C (i2c_sim.cpp): the controller addresses a target, which acknowledges
// or not; then bytes pass one way, each written byte acknowledged by the
// target, each read byte acknowledged by the controller except the last;
// a stop ends the transaction. Nothing at an address means no acknowledge.
//
// SPI (spi_sim.cpp): every byte the controller clocks is offered to each
// target whose chip-select line (a GPIO line of the board) is at its active
// level; what comes back on MISO is the AND of the selected targets' bytes,
// 0xFF (the line's pull-up) when none is selected. A target is told when
// its chip select changes, before the next byte it could see (a deselect
// and select again between two transfers included).
//
// Models are attached before the firmware starts (the wiring file, a test)
// and stay for the life of the process. Calls into a model are serialised
// by its controller.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>

// ---- I2C -------------------------------------------------------------------

struct ks_i2c_target;

struct ks_i2c_target_ops {
    // Addressed after a start or repeated start; read tells the direction.
    // True acknowledges.
    bool (*start)(ks_i2c_target *t, bool read);
    // A byte from the controller; true acknowledges.
    bool (*write)(ks_i2c_target *t, uint8_t byte);
    // The next byte to the controller.
    uint8_t (*read)(ks_i2c_target *t);
    // The stop condition (also after a transaction a NACK cut short).
    void (*stop)(ks_i2c_target *t);
};

struct ks_i2c_target {
    const ks_i2c_target_ops *ops;
    uint8_t address;   // 7-bit
    ks_i2c_target *next;
};

// Wires t to the controller at its address. 0, -EADDRINUSE when another
// target has that address, -EINVAL for an address above 0x7F, -ENODEV for a
// device that is not an I2C controller.
int ks_i2c_sim_attach(const struct device *bus, ks_i2c_target *t);

// ---- SPI -------------------------------------------------------------------

struct ks_spi_target;

struct ks_spi_target_ops {
    // One byte while selected: the byte on MOSI in, the byte for MISO out.
    uint8_t (*exchange)(ks_spi_target *t, uint8_t mosi);
    // The chip select went to its active level (true) or left it.
    void (*select)(ks_spi_target *t, bool selected);
};

struct ks_spi_target {
    const ks_spi_target_ops *ops;
    const struct device *cs_port;   // the chip-select line
    gpio_pin_t cs_pin;
    bool cs_active_high;   // SD cards and most chips: active low
    bool selected;         // kept by the controller
    unsigned cs_edges;     // chip-select changes seen on the line
    unsigned cs_seen;      // ... when the controller last looked
    ks_spi_target *next;
};

// Wires t to the controller. 0 or -ENODEV.
int ks_spi_sim_attach(const struct device *bus, ks_spi_target *t);

// ---- UART ------------------------------------------------------------------

// What the board's UART (uart_sim.cpp) is wired to. Unconnected: output goes
// nowhere and nothing arrives. Loopback: TX wired to RX, every byte sent
// arrives back. Pseudo-terminal: a host program opens the terminal (or the
// link made to it) and talks to the board's UART.
enum ks_uart_sim_wiring : uint8_t { KS_UART_UNCONNECTED, KS_UART_LOOPBACK, KS_UART_PTY };

// Wires the UART. For KS_UART_PTY, link (may be null) names a symbolic link
// made to the terminal. 0 or a negative errno.
int ks_uart_sim_wire(const struct device *uart, ks_uart_sim_wiring wiring, const char *link);
// The pseudo-terminal's path ("" unless wired to one).
const char *ks_uart_sim_pty_path(const struct device *uart);
// Bytes arriving on RX as if from the far end (tests; any thread).
void ks_uart_sim_receive(const struct device *uart, const uint8_t *data, size_t len);

// Calls fn for every SPI target attached to the controller (the trace
// names their chip-select lines). Callable while a transfer runs.
void ks_spi_sim_each_target(const struct device *bus, void (*fn)(ks_spi_target *t, void *ctx), void *ctx);
