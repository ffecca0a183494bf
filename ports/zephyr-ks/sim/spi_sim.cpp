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

#include "sim/bench/bench.h"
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

// Tells the targets whose chip select moved since the last transfer:
// first the ones it left, then (after the clock took its idle level for
// this transfer) the ones it reached, also a target whose line went away
// and came back in between. The trace draws a chip select leaving when it
// happens (cs_watch) and one arriving here, after the clock's idle change,
// as the bus has it: the controller sets its clock up before the select.
void update_selects(controller_t *c, ks_trace_spi *trace, bool selecting) {
    for (ks_spi_target *t = c->targets; t != nullptr; t = t->next) {
        int level = ks_gpio_sim_level(t->cs_port, t->cs_pin);
        bool selected = level >= 0 && (level == 1) == t->cs_active_high;
        unsigned edges = __atomic_load_n(&t->cs_edges, __ATOMIC_ACQUIRE);
        bool again = selected && t->selected && edges - t->cs_seen >= 2;
        if (!selecting && ((t->selected && !selected) || again)) {
            t->selected = false;
            t->ops->select(t, false);
        } else if (selecting && selected && !t->selected) {
            t->selected = true;
            t->cs_seen = edges;
            ks_trace_spi_cs(trace, t->cs_port, t->cs_pin, t->cs_active_high);
            t->ops->select(t, true);
        }
        if (!selecting && !selected) {
            t->cs_seen = edges;
        }
    }
}

// A chip-select line changed (bench watcher, critical section held).
void cs_watch(void *ctx, bench_pin_t pin, bench_level level) {
    (void)pin;
    ks_spi_target *t = static_cast<ks_spi_target *>(ctx);
    __atomic_add_fetch(&t->cs_edges, 1, __ATOMIC_RELEASE);
    bool active = level == (t->cs_active_high ? BENCH_HIGH : BENCH_LOW);
    if (!active) {
        ks_trace_spi_cs(ks_trace_spi_of(&ks_device_pio0_spi0), t->cs_port, t->cs_pin, !t->cs_active_high);
    }
}

int run_transfer(controller_t *c, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                 const struct spi_buf_set *rx_bufs) {
    if (config == nullptr || config->frequency == 0 || SPI_WORD_SIZE_GET(config->operation) != 8 ||
        (config->operation & SPI_TRANSFER_LSB)) {
        return -EINVAL;
    }
    ks_trace_spi *trace = ks_trace_spi_of(c->dev);
    // The clock takes the configured idle level while no new target is
    // selected yet.
    update_selects(c, trace, false);
    ks_trace_spi_idle(trace, (config->operation & SPI_MODE_CPOL) ? 1 : 0);
    update_selects(c, trace, true);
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
        uint8_t mode = (uint8_t)(((config->operation & SPI_MODE_CPOL) ? 2 : 0) |
                                 ((config->operation & SPI_MODE_CPHA) ? 1 : 0));
        ks_trace_spi_byte(trace, config->frequency, mode, mosi, miso);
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
    t->cs_edges = t->cs_seen = 0;
    bench_pin_t pin = bench_pin_of(t->cs_port, t->cs_pin);
    if (pin >= 0) {
        bench_watch(pin, cs_watch, t);
    }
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

void ks_spi_sim_each_target(const struct device *bus, void (*fn)(ks_spi_target *t, void *ctx), void *ctx) {
    controller_t *c = controller_of(bus);
    if (c == nullptr) {
        return;
    }
    // Targets are attached before the board runs and never removed, so the
    // list is walked without the controller's lock (the trace opens while a
    // transfer holds it).
    for (ks_spi_target *t = c->targets; t != nullptr; t = t->next) {
        fn(t, ctx);
    }
}
