// The UART adapter over the RTOS UART driver API. Received bytes reach the
// queue in the driver's interrupt callback; the interrupt character never
// does: it empties the queue and schedules a KeyboardInterrupt. When the
// queue is full, receiving pauses (bytes are dropped) until a read takes
// bytes out. Output is the driver's blocking polled output.
#include "shared-bindings/busio/UART.h"

#include <errno.h>

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"

// Carries received bytes from interrupt context to the reading thread through a queue of one-byte
// messages, with rx_paused shared between the two sides. Construction has to come first, since it
// registers this callback and prepares the queue and flag. Reads then drain the queue under a
// timeout stored in kernel ticks, while writes bypass the queue and go straight to the device.
static void uart_rx_callback(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    if (!uart_irq_update(dev) || !uart_irq_is_pending(dev)) {
        return;
    }
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t byte;
    while (uart_fifo_read(dev, &byte, 1) == 1) {
        // Tested ahead of the pause flag, so a program can still be interrupted while the queue is
        // full.
        if ((int)byte == om_interrupt_char.load()) {
            k_msgq_purge(&self->msgq);
            om_sched_keyboard_interrupt();
            continue;
        }
        // Keeps draining the FIFO while paused, so later bytes are still checked for the interrupt
        // character.
        if (self->rx_paused) {
            continue;
        }
        // The byte that finds the queue full is itself lost: with 128 slots and no reads, that is
        // the 129th.
        if (k_msgq_put(&self->msgq, &byte, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                 uint16_t buffer_size, uint8_t *buffer) {
    self->base.type = &busio_uart_type;
    self->uart_device = device;
    int err = uart_irq_callback_user_data_set(device, uart_rx_callback, self);
    if (err == -ENOSYS || err == -ENOTSUP) {
        printk("Failed to set UART IRQ callback: %d\n", -88);
    }
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(buffer), 1, buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    // Comes last because the callback may fire at once and needs the queue and flag ready.
    uart_irq_rx_enable(device);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) { return !device_is_ready(self->uart_device); }

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    // The timeout restarts for each byte, so reading 10 bytes with a 1 s timeout can take nearly
    // 10 s. When it expires, the bytes read so far are kept and the count is short.
    while (count < len && k_msgq_get(&self->msgq, &data[count], self->timeout) == 0) {
        ++count;
    }
    if (count > 0) {
        self->rx_paused = false;
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) { k_msgq_purge(&self->msgq); }

static k_timeout_t timeout_of(om_float_t seconds) {
    if (seconds < 0) {
        return K_FOREVER;
    }
    uint64_t us = (uint64_t)(seconds * 1000000);
    // Rounds up to ticks of 100 µs, so a short positive wait does not become zero: 250 µs gives
    // (250 + 99) / 100 = 3 ticks, which seconds_of reports as 0.0003.
    return K_TICKS((us + 99) / 100);
}

static om_float_t seconds_of(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return (om_float_t)-1.0;
    }
    return (om_float_t)timeout.ticks / 10000;
}

om_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) { return seconds_of(self->timeout); }

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, om_float_t seconds) {
    self->timeout = timeout_of(seconds);
}

om_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) { return seconds_of(self->write_timeout); }

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, om_float_t seconds) {
    self->write_timeout = timeout_of(seconds);
}
