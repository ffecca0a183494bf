// Bus waveforms in the board's trace: each controller reports its wire
// events here, and with a trace file open they are drawn as the signals a
// logic analyser would see (I2C: SCL and SDA with start, address, ACK/NACK
// and stop; SPI: SCK, MOSI, MISO and each chip select in the transfer's
// mode; UART: TX and RX at the line's baud rate). Every event advances the
// trace's own clock by the wire time of what happened, so a decoder reads
// the bytes at the configured rate whatever the host's speed.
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
// A chip-select line (named by its GPIO line) changed its level.
void ks_trace_spi_cs(ks_trace_spi *t, const struct device *port, uint8_t pin, bool level);
// One byte exchanged at `frequency` Hz in SPI mode `mode` (CPOL 2, CPHA 1).
void ks_trace_spi_byte(ks_trace_spi *t, uint32_t frequency, uint8_t mode, uint8_t mosi, uint8_t miso);

// The trace handle of a UART; null without a trace.
ks_trace_uart *ks_trace_uart_of(const struct device *uart);
// One 8N1 frame on TX (tx true) or RX at `baudrate`.
void ks_trace_uart_byte(ks_trace_uart *t, uint32_t baudrate, bool tx, uint8_t byte);
