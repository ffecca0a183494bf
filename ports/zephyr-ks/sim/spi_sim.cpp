// The simulated board's SPI controller (the PIO-based "pio0_spi0"). Each
// byte of a transfer is exchanged with every target whose chip select is at
// its active level at that moment; targets are told of chip-select changes
// before the next byte they could see. A transfer runs to its end inside
// the call: the asynchronous form raises its signal before it returns.
#include <errno.h>
#include <pthread.h>

#include <algorithm>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/spi.h>

#include "sim/bus_sim.h"
#include "sim/bus_trace.h"
#include "sim/gpio_sim.h"

namespace {

struct controller_t {
    const struct device *dev;
    ks_spi_target *targets;
    pthread_mutex_t lock;
};

controller_t controllers[] = {
    {&ks_device_pio0_spi0, nullptr, PTHREAD_MUTEX_INITIALIZER},
};

controller_t *controller_of(const struct device *dev) {
    for (controller_t &c : controllers) {
        if (c.dev == dev) {
            return &c;
        }
    }
    return nullptr;
}

size_t set_length(const struct spi_buf_set *set) {
    size_t n = 0;
    if (set != nullptr) {
        for (size_t i = 0; i < set->count; ++i) {
            n += set->buffers[i].len;
        }
    }
    return n;
}

// Walks a buffer set byte by byte; past its end (or in a null buffer) it
// reads the idle value and drops what is stored.
struct cursor_t {
    const struct spi_buf_set *set;
    size_t buf = 0;
    size_t off = 0;

    uint8_t *next() {
        while (set != nullptr && buf < set->count && off >= set->buffers[buf].len) {
            ++buf;
            off = 0;
        }
        if (set == nullptr || buf >= set->count) {
            return nullptr;
        }
        uint8_t *base = static_cast<uint8_t *>(set->buffers[buf].buf);
        size_t i = off++;
        return base == nullptr ? nullptr : base + i;
    }
};

void update_selects(controller_t *c, ks_trace_spi *trace) {
    for (ks_spi_target *t = c->targets; t != nullptr; t = t->next) {
        int level = ks_gpio_sim_level(t->cs_port, t->cs_pin);
        bool selected = level >= 0 && (level == 1) == t->cs_active_high;
        if (selected != t->selected) {
            t->selected = selected;
            ks_trace_spi_cs(trace, t->cs_port, t->cs_pin, level == 1);
            t->ops->select(t, selected);
        }
    }
}

int run_transfer(controller_t *c, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                 const struct spi_buf_set *rx_bufs) {
    if (config == nullptr || config->frequency == 0 || SPI_WORD_SIZE_GET(config->operation) != 8 ||
        (config->operation & SPI_TRANSFER_LSB)) {
        return -EINVAL;
    }
    ks_trace_spi *trace = ks_trace_spi_of(c->dev);
    update_selects(c, trace);
    size_t n = std::max(set_length(tx_bufs), set_length(rx_bufs));
    cursor_t tx{tx_bufs};
    cursor_t rx{rx_bufs};
    bool loop = (config->operation & SPI_MODE_LOOP) != 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *out = tx.next();
        uint8_t mosi = out == nullptr ? 0x00 : *out;
        uint8_t miso = 0xFF;
        if (loop) {
            miso = mosi;
        } else {
            for (ks_spi_target *t = c->targets; t != nullptr; t = t->next) {
                if (t->selected) {
                    miso &= t->ops->exchange(t, mosi);
                }
            }
        }
        ks_trace_spi_byte(trace, config->frequency, (uint8_t)SPI_MODE_GET(config->operation) >> 1, mosi, miso);
        uint8_t *in = rx.next();
        if (in != nullptr) {
            *in = miso;
        }
    }
    return 0;
}

}   // namespace

int ks_spi_sim_attach(const struct device *bus, ks_spi_target *t) {
    controller_t *c = controller_of(bus);
    if (c == nullptr) {
        return -ENODEV;
    }
    pthread_mutex_lock(&c->lock);
    t->selected = false;
    t->next = c->targets;
    c->targets = t;
    pthread_mutex_unlock(&c->lock);
    return 0;
}

int spi_transceive(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                   const struct spi_buf_set *rx_bufs) {
    controller_t *c = controller_of(dev);
    if (c == nullptr) {
        return -ENODEV;
    }
    pthread_mutex_lock(&c->lock);
    int result = run_transfer(c, config, tx_bufs, rx_bufs);
    pthread_mutex_unlock(&c->lock);
    return result;
}

int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    controller_t *c = controller_of(dev);
    if (c == nullptr) {
        return -ENODEV;
    }
    if (config == nullptr || config->frequency == 0 || SPI_WORD_SIZE_GET(config->operation) != 8) {
        return -EINVAL;
    }
    int result = spi_transceive(dev, config, tx_bufs, rx_bufs);
    if (sig != nullptr) {
        k_poll_signal_raise(sig, result);
    }
    return 0;
}

int spi_release(const struct device *dev, const struct spi_config *) {
    return controller_of(dev) == nullptr ? -ENODEV : 0;
}
