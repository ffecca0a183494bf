// UART driver API: polled output, and interrupt-driven input through a
// callback that drains the receive FIFO.
// On the simulated board the controller is ports/zephyr-ks/sim/uart_sim.cpp.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

enum uart_config_parity {
    UART_CFG_PARITY_NONE,
    UART_CFG_PARITY_ODD,
    UART_CFG_PARITY_EVEN,
    UART_CFG_PARITY_MARK,
    UART_CFG_PARITY_SPACE,
};

enum uart_config_stop_bits {
    UART_CFG_STOP_BITS_0_5,
    UART_CFG_STOP_BITS_1,
    UART_CFG_STOP_BITS_1_5,
    UART_CFG_STOP_BITS_2,
};

enum uart_config_data_bits {
    UART_CFG_DATA_BITS_5,
    UART_CFG_DATA_BITS_6,
    UART_CFG_DATA_BITS_7,
    UART_CFG_DATA_BITS_8,
    UART_CFG_DATA_BITS_9,
};

enum uart_config_flow_control {
    UART_CFG_FLOW_CTRL_NONE,
    UART_CFG_FLOW_CTRL_RTS_CTS,
    UART_CFG_FLOW_CTRL_DTR_DSR,
};

struct uart_config {
    uint32_t baudrate;
    uint8_t parity;      // uart_config_parity
    uint8_t stop_bits;   // uart_config_stop_bits
    uint8_t data_bits;   // uart_config_data_bits
    uint8_t flow_ctrl;   // uart_config_flow_control
};

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

// Sends one byte, waiting while the transmitter is full.
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 and the next received byte; -1 when none is waiting.
int uart_poll_in(const struct device *dev, unsigned char *p_char);
int uart_configure(const struct device *dev, const struct uart_config *cfg);
int uart_config_get(const struct device *dev, struct uart_config *cfg);

// Interrupt-driven input. The callback runs in interrupt context whenever
// received bytes wait; it calls uart_irq_update, then reads the FIFO while
// uart_irq_rx_ready. 0, or -ENOSYS when the driver has no callbacks.
int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
// 1 (the state was latched for this callback run).
int uart_irq_update(const struct device *dev);
// 1 while a receive interrupt is pending, else 0.
int uart_irq_is_pending(const struct device *dev);
// 1 while the receive FIFO holds a byte, else 0.
int uart_irq_rx_ready(const struct device *dev);
// Reads up to size bytes from the receive FIFO; the count read.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size);
