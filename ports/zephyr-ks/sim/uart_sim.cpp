// The simulated board's UART ("uart@40070000"): 8N1 at the configured baud
// rate, a receive FIFO whose interrupt runs the driver's callback in the
// emulated interrupt context, and polled output. What the line is wired to
// is set by ks_uart_sim_wire (bus_sim.h): nothing, its own RX, or a
// pseudo-terminal a host program talks through (a reader thread feeds the
// FIFO from it).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include "sim/bus_sim.h"
#include "sim/bus_trace.h"

namespace {

// A power of two is not required, since indices wrap by modulo. One slot need not stay free
// either, because the fill level is counted separately.
constexpr size_t FIFO_SIZE = 4096;

struct port_t {
    const struct device *dev;
    pthread_mutex_t lock;
    uint8_t fifo[FIFO_SIZE];
    // Ring state: `head` is the oldest byte and `count` the number held, so the next free slot is
    // (head + count) % FIFO_SIZE. With head 4090 and count 10 that is 4100 % 4096 = 4.
    size_t head, count;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled;
    struct uart_config config;
    ks_uart_sim_wiring wiring;
    int pty_fd;
    char pty_path[128];
    // The caller's pointer, not a copy: the string must stay valid until remove_links has used it.
    const char *link;
    pthread_t reader;
};

// The initialisers are positional, so they must follow the field order of port_t.
port_t ports[] = {
    {&ks_device_uart0,
     PTHREAD_MUTEX_INITIALIZER,
     {},
     0,
     0,
     nullptr,
     nullptr,
     false,
     {115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE},
     KS_UART_UNCONNECTED,
     -1,
     "",
     nullptr,
     {}},
};

port_t *port_of(const struct device *dev) {
    for (port_t &p : ports) {
        if (p.dev == dev) {
            return &p;
        }
    }
    return nullptr;
}

// Works on whatever the FIFO holds when it runs: if an earlier run or a polled read has emptied
// it, nothing is called.
void run_callback(void *arg) {
    port_t *p = static_cast<port_t *>(arg);
    pthread_mutex_lock(&p->lock);
    uart_irq_callback_user_data_t cb = p->rx_enabled && p->count > 0 ? p->cb : nullptr;
    void *user_data = p->user_data;
    // The lock is released before the callback, which will normally call uart_fifo_read; that
    // takes the same non-recursive mutex and would deadlock.
    pthread_mutex_unlock(&p->lock);
    if (cb != nullptr) {
        cb(p->dev, user_data);
    }
}

// Bytes arrive on RX: into the FIFO (dropped when it is full, an overrun),
// then the receive interrupt.
void arrive(port_t *p, const uint8_t *data, size_t len) {
    ks_trace_uart *trace = ks_trace_uart_of(p->dev);
    pthread_mutex_lock(&p->lock);
    for (size_t i = 0; i < len; ++i) {
        // Traced before the space check, so a byte lost to an overrun still shows on the line.
        ks_trace_uart_byte(trace, p->config.baudrate, false, data[i]);
        if (p->count < FIFO_SIZE) {
            p->fifo[(p->head + p->count++) % FIFO_SIZE] = data[i];
        }
    }
    pthread_mutex_unlock(&p->lock);
    // Raised once per chunk, not per byte, and after unlocking because run_callback takes the
    // lock. Bytes the callback leaves behind wait for the next arrival or uart_irq_rx_enable.
    ks_irq_run(run_callback, p);
}

void *reader_main(void *arg) {
    port_t *p = static_cast<port_t *>(arg);
    uint8_t buf[256];
    while (true) {
        struct pollfd pfd = {p->pty_fd, POLLIN, 0};
        int r = poll(&pfd, 1, 100);
        if (r <= 0) {
            continue;
        }
        // After a hang-up poll returns at once instead of waiting its 100 ms, so the pause on a
        // failed read keeps this loop from spinning.
        ssize_t n = read(p->pty_fd, buf, sizeof buf);
        if (n > 0) {
            arrive(p, buf, (size_t)n);
        } else {
            // No host has the terminal open (hang-up): wait for one.
            usleep(20000);
        }
    }
    return nullptr;
}

// Clearing the pointer makes a second call harmless.
void remove_links(void) {
    for (port_t &p : ports) {
        if (p.link != nullptr) {
            unlink(p.link);
            p.link = nullptr;
        }
    }
}

int open_pty(port_t *p, const char *link) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, p->pty_path, sizeof p->pty_path) != 0) {
        // Saved first, as close may overwrite errno.
        int err = -errno;
        if (fd >= 0) {
            close(fd);
        }
        return err;
    }
    struct termios raw;
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    int host = open(p->pty_path, O_RDWR | O_NOCTTY);
    if (host >= 0) {
        // Raw on the host side too, so that bytes pass unchanged.
        if (tcgetattr(host, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(host, TCSANOW, &raw);
        }
        close(host);
    }
    // Non-blocking mode makes a full terminal report EAGAIN, which uart_poll_out waits on in its
    // own loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    p->pty_fd = fd;
    printk("uart: %s on %s\n", p->dev->name, p->pty_path);
    if (link != nullptr && link[0] != '\0') {
        // symlink fails if the name exists, so a link left by an earlier run is removed first. A
        // failure here is only printed; the terminal stays usable by its own path.
        unlink(link);
        if (symlink(p->pty_path, link) == 0) {
            p->link = link;
            ks_rtos_on_reboot(remove_links);
        } else {
            printk("uart: cannot link %s: %s\n", link, strerror(errno));
        }
    }
    // Started last, since reader_main uses pty_fd from its first pass.
    pthread_create(&p->reader, nullptr, reader_main, p);
    pthread_detach(p->reader);
    return 0;
}

}   // namespace

int ks_uart_sim_wire(const struct device *uart, ks_uart_sim_wiring wiring, const char *link) {
    port_t *p = port_of(uart);
    if (p == nullptr) {
        return -ENODEV;
    }
    // A pseudo-terminal is final: its reader thread runs on and keeps using the descriptor. The
    // other wirings can be exchanged freely.
    if (p->wiring == KS_UART_PTY) {
        return -EBUSY;
    }
    if (wiring == KS_UART_PTY) {
        int err = open_pty(p, link);
        if (err != 0) {
            return err;
        }
    }
    // Reached only when the terminal opened, so a failure leaves the former wiring in force.
    p->wiring = wiring;
    return 0;
}

const char *ks_uart_sim_pty_path(const struct device *uart) {
    port_t *p = port_of(uart);
    return p == nullptr || p->wiring != KS_UART_PTY ? "" : p->pty_path;
}

// Injects bytes whatever the wiring is, along the same path as loopback and terminal input.
void ks_uart_sim_receive(const struct device *uart, const uint8_t *data, size_t len) {
    port_t *p = port_of(uart);
    if (p != nullptr) {
        arrive(p, data, len);
    }
}

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return;
    }
    ks_trace_uart_byte(ks_trace_uart_of(dev), p->config.baudrate, true, out_char);
    // arrive takes the port's lock itself, so it must not be held here.
    if (p->wiring == KS_UART_LOOPBACK) {
        arrive(p, &out_char, 1);
    } else if (p->wiring == KS_UART_PTY) {
        // Blocks while the terminal's buffer is full, as a slow line would.
        while (write(p->pty_fd, &out_char, 1) < 0 && errno == EAGAIN) {
            usleep(1000);
        }
    }
}

// Never waits: -1 means the FIFO is empty. It works with the receive interrupt off too, and takes
// bytes the callback would otherwise get.
int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return -ENODEV;
    }
    return uart_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

int uart_configure(const struct device *dev, const struct uart_config *cfg) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return -ENODEV;
    }
    // Only the baud rate can really vary. It is passed to the trace and does not slow the
    // transfer.
    if (cfg->baudrate == 0 || cfg->data_bits != UART_CFG_DATA_BITS_8 || cfg->parity != UART_CFG_PARITY_NONE ||
        cfg->stop_bits != UART_CFG_STOP_BITS_1 || cfg->flow_ctrl != UART_CFG_FLOW_CTRL_NONE) {
        return -ENOTSUP;
    }
    pthread_mutex_lock(&p->lock);
    p->config = *cfg;
    pthread_mutex_unlock(&p->lock);
    return 0;
}

int uart_config_get(const struct device *dev, struct uart_config *cfg) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return -ENODEV;
    }
    pthread_mutex_lock(&p->lock);
    *cfg = p->config;
    pthread_mutex_unlock(&p->lock);
    return 0;
}

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return -ENOSYS;
    }
    // Both fields change under one lock, so run_callback cannot pair a new callback with old user
    // data.
    pthread_mutex_lock(&p->lock);
    p->cb = cb;
    p->user_data = user_data;
    pthread_mutex_unlock(&p->lock);
    return 0;
}

void uart_irq_rx_enable(const struct device *dev) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return;
    }
    pthread_mutex_lock(&p->lock);
    p->rx_enabled = true;
    pthread_mutex_unlock(&p->lock);
    // Bytes that came while it was off interrupt now.
    ks_irq_run(run_callback, p);
}

// Bytes are still collected while disabled. A callback that run_callback has already picked up may
// still run after this returns.
void uart_irq_rx_disable(const struct device *dev) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return;
    }
    pthread_mutex_lock(&p->lock);
    p->rx_enabled = false;
    pthread_mutex_unlock(&p->lock);
}

// Nothing is latched: the pending state is computed afresh on each query.
int uart_irq_update(const struct device *) { return 1; }

int uart_irq_is_pending(const struct device *dev) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->lock);
    // Stays set until the FIFO is empty, so a callback looping on it ends once it has drained
    // everything.
    int pending = p->rx_enabled && p->count > 0;
    pthread_mutex_unlock(&p->lock);
    return pending;
}

int uart_irq_rx_ready(const struct device *dev) { return uart_irq_is_pending(dev); }

// Returns at once with 0 to `size` bytes, oldest first.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size) {
    port_t *p = port_of(dev);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->lock);
    int n = 0;
    while (n < size && p->count > 0) {
        rx_data[n++] = p->fifo[p->head];
        p->head = (p->head + 1) % FIFO_SIZE;
        --p->count;
    }
    pthread_mutex_unlock(&p->lock);
    return n;
}
