// The simulated board's GPIO controllers: the processor's bank ("gpio-port@0",
// 30 lines) and the Wi-Fi chip's lines ("gpio", 3).
//
// Each line is one driver on its bench net (sim/bench/bench.h): an output
// driven high or low drives it strongly, an open-drain output only ever
// pulls low (released, the line is undriven), a pull holds it weakly, and
// an input without pull leaves it alone. A line reads its net's level, so
// it sees what the bench does to it (buttons, wires, the control channel).
// A net that nothing drives floats, and one driven both ways has no level:
// reading either is reported in the kernel log, once until the line reads
// a level again, and reads low.
//
// Edge interrupts: a watcher on the line's net sees every level change on
// the thread that made it, and queues the edges whose interrupt is enabled.
// One host thread delivers them in order, each through ks_irq_run (emulated
// interrupt context, so a thread holding the critical section holds them
// off), calling every linked callback whose mask has the line.
//
// State is guarded by the critical section, as on the board by masking
// interrupts; the delivery queue by its own mutex, taken inside it.
#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>

#include "bench/bench.h"
#include "gpio_sim.h"

LOG_MODULE_REGISTER(gpio_sim);

namespace {

struct line_t {
    gpio_flags_t flags;
    gpio_flags_t int_flags;   // 0: no interrupt
    bool level;               // the logical level last set, for outputs
    bool undefined_reported;
    int driver;       // bench driver, -1 until first configured
    int watch;        // bench watch, -1 until an interrupt is configured
    int last_level;   // physical level the watcher saw last (0 or 1)
    char name[24];    // "output GP15": the driver in conflict reports
};

struct controller_t {
    const struct device *dev;
    unsigned lines;
    line_t line[30];
    gpio_callback *callbacks;
};

controller_t controllers[] = {
    {&ks_device_gpio0, 30, {}, nullptr},
    {&ks_device_cyw43_gpio, 3, {}, nullptr},
};

controller_t *controller_of(const struct device *dev) {
    for (controller_t &c : controllers) {
        if (c.dev == dev) {
            return &c;
        }
    }
    return nullptr;
}

// What a line applies to its net, from its configuration.
bench_drive drive_of(const line_t &l) {
    if (l.flags & GPIO_OUTPUT) {
        bool high = l.level != ((l.flags & GPIO_ACTIVE_LOW) != 0);
        bool open_drain = (l.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
        if (!high) {
            return BENCH_DRIVE_LOW;
        }
        if (!open_drain) {
            return BENCH_DRIVE_HIGH;
        }
    }
    if (l.flags & GPIO_PULL_UP) {
        return BENCH_PULL_HIGH;
    }
    if (l.flags & GPIO_PULL_DOWN) {
        return BENCH_PULL_LOW;
    }
    return BENCH_DRIVE_NONE;
}

// Critical section held.
void apply(controller_t *c, unsigned pin) {
    line_t &l = c->line[pin];
    if (l.driver < 0 && l.flags == 0) {
        return;   // never configured: nothing to apply
    }
    if (l.driver < 0) {
        bench_pin_t bp = bench_pin_of(c->dev, pin);
        snprintf(l.name, sizeof l.name, "output %s", bench_pin_name(bp));
        l.driver = bench_driver_add(l.name, bp);
    }
    bench_driver_set(l.driver, drive_of(l));
}

// The level a line reads: 0 or 1; an undefined net is reported and reads
// low. Critical section held.
int read_level(controller_t *c, unsigned pin, bool report) {
    line_t &l = c->line[pin];
    bench_level level = bench_pin_level(bench_pin_of(c->dev, pin));
    if (level == BENCH_LOW || level == BENCH_HIGH) {
        l.undefined_reported = false;
        return level == BENCH_HIGH;
    }
    if (report && !l.undefined_reported) {
        l.undefined_reported = true;
        if (level == BENCH_FLOAT) {
            LOG_WRN("%s line %u read while floating (no pull, nothing drives it): reads low", c->dev->name, pin);
        } else {
            LOG_WRN("%s line %u read while its level is undefined (driven or pulled both ways): reads low",
                    c->dev->name, pin);
        }
    }
    return 0;
}

// ---- Edge delivery

struct edge_t {
    controller_t *c;
    unsigned pin;
};

constexpr unsigned kQueueSize = 1024;
pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t idle_cond = PTHREAD_COND_INITIALIZER;
edge_t queue[kQueueSize];
unsigned queue_head, queue_len;
bool delivering;
bool overflow_reported;
pthread_once_t delivery_once = PTHREAD_ONCE_INIT;

void deliver(void *arg) {
    const edge_t *e = (const edge_t *)arg;
    // Interrupt context: the critical section is held, so callbacks cannot
    // be added or removed meanwhile.
    gpio_port_pins_t bit = 1u << e->pin;
    if (e->c->line[e->pin].int_flags == 0) {
        return;   // disabled after the edge was queued
    }
    for (gpio_callback *cb = e->c->callbacks; cb != nullptr;) {
        gpio_callback *next = cb->next;   // a handler may remove itself
        if ((cb->pin_mask & bit) && cb->handler != nullptr) {
            cb->handler(e->c->dev, cb, bit);
        }
        cb = next;
    }
}

void *delivery_thread(void *arg) {
    (void)arg;
    pthread_mutex_lock(&queue_lock);
    for (;;) {
        while (queue_len == 0) {
            pthread_cond_wait(&queue_cond, &queue_lock);
        }
        edge_t e = queue[queue_head];
        queue_head = (queue_head + 1) % kQueueSize;
        queue_len--;
        delivering = true;
        pthread_mutex_unlock(&queue_lock);
        ks_irq_run(deliver, &e);
        pthread_mutex_lock(&queue_lock);
        delivering = false;
        if (queue_len == 0) {
            pthread_cond_broadcast(&idle_cond);
        }
    }
    return nullptr;
}

void start_delivery(void) {
    // The thread takes no signal: the stop signals belong to the signal thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, delivery_thread, nullptr) == 0) {
        pthread_detach(thread);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Bench watcher of a line with an interrupt (critical section held).
void line_changed(void *ctx, bench_pin_t bp, bench_level level) {
    controller_t *c = (controller_t *)ctx;
    unsigned pin = bench_pin_line(bp);
    line_t &l = c->line[pin];
    int now = level == BENCH_HIGH;   // an undefined line reads low
    int before = l.last_level;
    l.last_level = now;
    if (now == before || l.int_flags == 0) {
        return;
    }
    bool rising = now > before;
    if ((l.int_flags & GPIO_INT_LEVELS_LOGICAL) && (l.flags & GPIO_ACTIVE_LOW)) {
        rising = !rising;
    }
    if (!(l.int_flags & (rising ? GPIO_INT_HIGH_1 : GPIO_INT_LOW_0))) {
        return;
    }
    pthread_mutex_lock(&queue_lock);
    if (queue_len < kQueueSize) {
        queue[(queue_head + queue_len) % kQueueSize] = {c, pin};
        queue_len++;
        pthread_cond_signal(&queue_cond);
    } else if (!overflow_reported) {
        overflow_reported = true;
        LOG_ERR("edge interrupts lost: more than %u waiting", kQueueSize);
    }
    pthread_mutex_unlock(&queue_lock);
}

}   // namespace

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    bool both_pulls = (flags & (GPIO_PULL_UP | GPIO_PULL_DOWN)) == (GPIO_PULL_UP | GPIO_PULL_DOWN);
    if (pin >= c->lines || both_pulls || (flags & (GPIO_INPUT | GPIO_OUTPUT)) == 0) {
        return -EINVAL;
    }
    unsigned key = irq_lock();
    c->line[pin].flags = flags;
    c->line[pin].undefined_reported = false;
    apply(c, pin);
    irq_unlock(key);
    return 0;
}

int gpio_pin_get_config(const struct device *port, gpio_pin_t pin, gpio_flags_t *flags) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    unsigned key = irq_lock();
    *flags = c->line[pin].flags;
    irq_unlock(key);
    return 0;
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    unsigned key = irq_lock();
    c->line[pin].level = value != 0;
    apply(c, pin);
    irq_unlock(key);
    return 0;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    gpio_port_value_t v = 0;
    unsigned key = irq_lock();
    for (unsigned i = 0; i < c->lines; ++i) {
        // Only the lines read as inputs count as read.
        if (read_level(c, i, (c->line[i].flags & GPIO_INPUT) != 0)) {
            v |= 1u << i;
        }
    }
    irq_unlock(key);
    *value = v;
    return 0;
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    controller_t *c = controller_of(port);
    if (c == nullptr || pin >= c->lines) {
        return c == nullptr ? -ENODEV : -EINVAL;
    }
    unsigned key = irq_lock();
    int level = read_level(c, pin, true);
    irq_unlock(key);
    return level;
}

int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    int level = gpio_pin_get_raw(port, pin);
    if (level < 0) {
        return level;
    }
    gpio_flags_t flags = 0;
    gpio_pin_get_config(port, pin, &flags);
    return (flags & GPIO_ACTIVE_LOW) ? !level : level;
}

void gpio_init_callback(struct gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    callback->next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}

int gpio_add_callback(const struct device *port, struct gpio_callback *callback) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    if (callback == nullptr) {
        return -EINVAL;
    }
    unsigned key = irq_lock();
    bool linked = false;
    for (gpio_callback *cb = c->callbacks; cb != nullptr; cb = cb->next) {
        linked = linked || cb == callback;
    }
    if (!linked) {
        callback->next = c->callbacks;
        c->callbacks = callback;
    }
    irq_unlock(key);
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *callback) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    // Delivery runs holding the critical section, so once it is ours no
    // handler is running.
    unsigned key = irq_lock();
    int rc = -EINVAL;
    for (gpio_callback **p = &c->callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == callback) {
            *p = callback->next;
            callback->next = nullptr;
            rc = 0;
            break;
        }
    }
    irq_unlock(key);
    return rc;
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    controller_t *c = controller_of(port);
    if (c == nullptr) {
        return -ENODEV;
    }
    if (pin >= c->lines) {
        return -EINVAL;
    }
    bool disable = (flags & GPIO_INT_DISABLE) != 0;
    if (!disable &&
        (!(flags & GPIO_INT_ENABLE) || !(flags & GPIO_INT_EDGE) || !(flags & (GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)))) {
        return -ENOTSUP;
    }
    pthread_once(&delivery_once, start_delivery);
    unsigned key = irq_lock();
    line_t &l = c->line[pin];
    bench_pin_t bp = bench_pin_of(c->dev, pin);
    if (l.watch < 0 && !disable) {
        l.watch = bench_watch(bp, line_changed, c);
    }
    l.last_level = bench_pin_level(bp) == BENCH_HIGH;
    l.int_flags = disable ? 0 : flags;
    irq_unlock(key);
    return 0;
}

// The watch handles start as "none"; the line records are zeroed statics.
namespace {
struct init_lines {
    init_lines() {
        for (controller_t &c : controllers) {
            for (line_t &l : c.line) {
                l.driver = -1;
                l.watch = -1;
            }
        }
    }
} init_lines_now;
}   // namespace

void gpio_sim_wait_edges(int timeout_ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&queue_lock);
    while ((queue_len > 0 || delivering) && pthread_cond_timedwait(&idle_cond, &queue_lock, &deadline) == 0) {
    }
    pthread_mutex_unlock(&queue_lock);
}

int ks_gpio_sim_level(const struct device *port, gpio_pin_t pin) {
    bench_pin_t p = bench_pin_of(port, pin);
    if (p < 0) {
        return -1;
    }
    bench_level level = bench_pin_level(p);
    return level == BENCH_LOW ? 0 : level == BENCH_HIGH ? 1 : -1;
}
