// Bus waveforms: each controller reports its wire events here, and with
// `--trace FILE.vcd` they are drawn as a logic analyser would see them, in
// FILE-buses.vcd beside the board's trace: I2C as SCL and SDA with start,
// address, ACK/NACK and stop; SPI as SCK, MOSI, MISO and each target's chip
// select in the transfer's mode; the UART as TX and RX, 8N1 at the line's
// baud rate. The board's trace counts time in 100 us ticks, far too coarse
// for bus edges, so this file has a clock of its own (10 ns units) that
// runs only while a bus is busy: every event advances it by its wire time
// at the configured rate, and transactions are 10 us apart. A decoder thus
// reads the bytes at the configured rate, in the order they went over the
// buses, whatever the host's speed.
//
// Without a trace the handles are null and every call does nothing.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

struct ks_trace_i2c;
struct ks_trace_spi;
struct ks_trace_uart;

// The trace handle of an I2C controller at its bus frequency (Hz); null
// without a trace.
ks_trace_i2c *ks_trace_i2c_of(const struct device *bus, uint32_t frequency);
// A start (repeated when `repeated`).
void ks_trace_i2c_start(ks_trace_i2c *t, bool repeated);
// Eight data bits and the ninth (acknowledge) bit.
void ks_trace_i2c_byte(ks_trace_i2c *t, uint8_t byte, bool ack);
void ks_trace_i2c_stop(ks_trace_i2c *t);

// The trace handle of an SPI controller; null without a trace.
ks_trace_spi *ks_trace_spi_of(const struct device *bus);
// The clock's idle level for the transfer about to start (its polarity).
void ks_trace_spi_idle(ks_trace_spi *t, int cpol);
// A chip-select line (named by its GPIO line) changed its level.
void ks_trace_spi_cs(ks_trace_spi *t, const struct device *port, uint8_t pin, bool level);
// One byte exchanged at `frequency` Hz in SPI mode `mode` (CPOL 2, CPHA 1).
void ks_trace_spi_byte(ks_trace_spi *t, uint32_t frequency, uint8_t mode, uint8_t mosi, uint8_t miso);

// The trace handle of a UART; null without a trace.
ks_trace_uart *ks_trace_uart_of(const struct device *uart);
// One 8N1 frame on TX (tx true) or RX at `baudrate`.
void ks_trace_uart_byte(ks_trace_uart *t, uint32_t baudrate, bool tx, uint8_t byte);
