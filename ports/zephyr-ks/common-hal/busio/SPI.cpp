// SPI buses over the RTOS SPI driver API. Transfers are started
// asynchronously with the active configuration record and a poll signal;
// the interpreter thread polls the signal and runs the background callbacks
// meanwhile. A keyboard interrupt ends the wait with a failure, but only
// once the driver has finished with the caller's buffers: this driver
// completes a transfer before its start call returns, so the signal has
// always fired by the first check.
#include "shared-bindings/busio/SPI.h"

#include <cstring>

#include <zephyr/drivers/spi.h>

#include "py/misc.h"
#include "py/omhooks.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device) {
    self->base.type = &busio_spi_type;
    self->spi_device = device;
    k_mutex_init(&self->mutex);
    k_poll_signal_init(&self->signal);
    self->has_lock = false;
    for (struct spi_config &c : self->config) {
        c = {};
        c.frequency = 100000;
        c.operation = SPI_WORD_SET(8);
    }
    self->active_config = 0;
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    (void)self;
    return false;
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { (void)self; }

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = SPI_WORD_SET(bits);
    if (polarity == 1) {
        operation |= SPI_MODE_CPOL;
    }
    if (phase == 1) {
        operation |= SPI_MODE_CPHA;
    }
    struct spi_config *active = &self->config[self->active_config];
    if (active->frequency != baudrate || active->operation != operation) {
        uint8_t other = self->active_config ^ 1;
        self->config[other] = {};
        self->config[other].frequency = baudrate;
        self->config[other].operation = operation;
        self->active_config = other;
    }
    return true;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t start = supervisor_ticks_ms64();
    while (true) {
        if (supervisor_ticks_ms64() - start >= timeout_ms || om_hal_is_interrupted()) {
            return false;
        }
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        background_callback_run_all();
    }
}

// Starts the transfer and waits for its signal. True on success.
static bool transceive(busio_spi_obj_t *self, const struct spi_buf_set *tx, const struct spi_buf_set *rx) {
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    k_poll_signal_check(&self->signal, &signaled, &result);
    while (!signaled) {
        if (om_hal_is_interrupted()) {
            // The driver must be done with the buffers before they go
            // back to the caller.
            while (!signaled) {
                k_poll_signal_check(&self->signal, &signaled, &result);
            }
            return false;
        }
        background_callback_run_all();
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    return result == 0;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf buf = {const_cast<uint8_t *>(data), len};
    struct spi_buf_set tx = {&buf, 1};
    return transceive(self, &tx, nullptr);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    struct spi_buf rx_buf = {data, len};
    struct spi_buf_set rx = {&rx_buf, 1};
    if (write_value == 0) {
        return transceive(self, nullptr, &rx);
    }
    // The fill buffer: from the collected heap when it can give it (it
    // cannot while locked), else from the port heap.
    uint8_t *fill = static_cast<uint8_t *>(m_malloc_maybe(len));
    bool on_gc = fill != nullptr;
    if (fill == nullptr) {
        fill = static_cast<uint8_t *>(port_malloc(len));
    }
    if (fill == nullptr) {
        return false;
    }
    memset(fill, write_value, len);
    struct spi_buf tx_buf = {fill, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    bool ok = transceive(self, &tx, &rx);
    if (on_gc) {
        m_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf tx_buf = {const_cast<uint8_t *>(data_out), len};
    struct spi_buf rx_buf = {data_in, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    struct spi_buf_set rx = {&rx_buf, 1};
    return transceive(self, &tx, &rx);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}
