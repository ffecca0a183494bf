// Bus waveforms in the board's trace. The trace file is not part of this
// board yet, so there is never a handle and nothing is drawn.
#include "sim/bus_trace.h"

ks_trace_i2c *ks_trace_i2c_of(const struct device *, uint32_t) { return nullptr; }
void ks_trace_i2c_start(ks_trace_i2c *, bool) {}
void ks_trace_i2c_byte(ks_trace_i2c *, uint8_t, bool) {}
void ks_trace_i2c_stop(ks_trace_i2c *) {}
ks_trace_spi *ks_trace_spi_of(const struct device *) { return nullptr; }
void ks_trace_spi_cs(ks_trace_spi *, const struct device *, uint8_t, bool) {}
void ks_trace_spi_byte(ks_trace_spi *, uint32_t, uint8_t, uint8_t, uint8_t) {}
ks_trace_uart *ks_trace_uart_of(const struct device *) { return nullptr; }
void ks_trace_uart_byte(ks_trace_uart *, uint32_t, bool, uint8_t) {}
