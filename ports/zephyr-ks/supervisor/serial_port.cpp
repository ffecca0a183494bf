// The simulated board's USB CDC console channel.
//
//   --console tty        (default) the terminal or pipe the simulator was
//                        started from: input from fd 0, output to fd 1
//   --console pty        a pseudo-terminal; its path goes to the kernel log.
//                        When none can be opened the simulator stops with a
//                        message and status 1: a console was asked for.
//   --console-link PATH  with pty: a symbolic link PATH to that path (removed
//                        when the simulator stops, once the host has read
//                        the output)
//
// A receive thread stands in for the USB stack: it reads the host's bytes
// one at a time into the channel's 256-byte queue and posts the main
// thread's wake event. When the queue is full it waits for room before it
// reads again, so the host is held back (its bytes stay in the kernel's
// buffer) and nothing is dropped. Each byte is handed over as an interrupt
// would be. The interrupt character never enters the queue: it empties the
// queue, schedules a KeyboardInterrupt and wakes the main thread.
//
// The pseudo-terminal's line discipline is raw (CR, Ctrl-C and Ctrl-D pass
// unchanged); the host side counts as connected while a program has it open
// (the board opens and closes it once at creation, so the kernel reports a
// hang-up until a host opens it). Output written with no host attached is
// kept by the kernel up to its buffer size and dropped beyond; at exit the
// simulator waits a while for a host to read what is kept.
//
// The terminal console of the booted board starts receiving as the board
// starts, so keys typed (or piped) while it boots wait in the queue as on
// the board. A terminal on fd 0 is put in non-canonical mode without echo,
// Ctrl-C arriving as a byte; a terminal on fd 1 gets output processing off,
// so the console's own CR LF reaches the screen unchanged. Ctrl-\ is the
// quit key: it stops the simulator (status 0). Standard input that ends (a
// pipe, a file, /dev/null) stops the simulator the same way once the board
// has read all of it and waits for more. Both terminal modes are restored
// when the simulator stops.
//
// Under the host runner (--run) the program's standard input is fd 0 as it
// is; reception starts at the first read, the terminal's quit key stays a
// signal, and the end of input is reported to the program (EOFError, '').
// Input from a pipe or a file is data there: byte 3 is no interrupt.
//
// Host glue: the terminal and pseudo-terminal are POSIX; on the board this
// channel is the USB CDC class.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include <ks_rtos/boot.h>
#include <ks_rtos/verdict.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

namespace {

// Two raw-paste windows (128 bytes each): a client that counts the first
// window either way (before or after the grant that opens the session)
// can never overrun the queue.
constexpr uint32_t RX_QUEUE_SIZE = 256;
constexpr int RX_THREAD_PRIORITY = 8;
// How long the receive thread waits before looking again at a port no host
// has open.
constexpr int HOST_ABSENT_POLL_MS = 20;
// How long a write waits for a connected host to take bytes before it tries again.
constexpr int WRITE_WAIT_MS = 100;
// Longest wait at exit for a host to read what the board wrote (a host on a
// loaded machine may take seconds even to open the port).
constexpr int DRAIN_LIMIT_MS = 10000;

// The quit key of the terminal console, Ctrl-\ (byte 0x1c).
constexpr char QUIT_KEY = 0x1c;

int in_fd = -1;
int out_fd = -1;
bool is_pty;
bool early_done;
bool board_mode;          // the booted board, not the host runner
bool quit_key_is_ours;    // fd 0 is a terminal whose quit key we take
std::atomic<bool> rx_started{false};
std::atomic<bool> host_open{false};
std::atomic<bool> input_end{false};   // fd 0 has ended (never for the pty)

bool tty_saved;
struct termios saved_tty;
bool out_tty_saved;
struct termios saved_out_tty;
char pty_path[128];
const char *link_path;

char rx_storage[RX_QUEUE_SIZE];
struct k_msgq rx_queue;
struct k_thread rx_thread;
K_THREAD_STACK_DEFINE(rx_stack, 64 * 1024);

// Output first: when fd 0 and fd 1 are one terminal, both saved modes are
// the original one, and the input's is the last word.
void restore_terminal(void) {
    if (out_tty_saved) {
        tcsetattr(STDOUT_FILENO, TCSANOW, &saved_out_tty);
        out_tty_saved = false;
    }
    if (tty_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        tty_saved = false;
    }
}

void remove_link(void) {
    if (link_path != nullptr) {
        unlink(link_path);
        link_path = nullptr;
    }
}

// At exit: closing our side discards whatever the host's side has not read
// yet, so this waits (up to DRAIN_LIMIT_MS) until the host has read all the
// board wrote, and only then removes the link, so that a host still looking
// for the port can find it while the output waits. The pending count is
// asked through poll() on a probe of the host's side: poll first moves the
// bytes still in transit inside the kernel into the read buffer, while the
// buffer's byte count alone (TIOCINQ) reads 0 until that move happens.
void close_pty(void) {
    int probe = open(pty_path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) {
        int64_t deadline = k_uptime_get() + DRAIN_LIMIT_MS;
        while (k_uptime_get() < deadline) {
            struct pollfd pfd = {probe, POLLIN, 0};
            if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) {
                break;
            }
            usleep(1000);
        }
        close(probe);
    }
    remove_link();
}

// 0, or -1 after reporting why the pseudo-terminal cannot be had.
int open_pty(void) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, pty_path, sizeof pty_path) != 0) {
        int err = errno;
        printk("console: cannot open a pseudo-terminal: %s\n", strerror(err));
        fprintf(stderr, "kestrun-sim: --console pty: cannot open a pseudo-terminal: %s\n", strerror(err));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    struct termios raw;
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    // Open and close the host side once: from then on the kernel reports a
    // hang-up while no host has it open.
    int host = open(pty_path, O_RDWR | O_NOCTTY);
    if (host >= 0) {
        close(host);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    in_fd = out_fd = fd;
    is_pty = true;
    ks_rtos_on_reboot(close_pty);
    printk("console: %s\n", pty_path);
    const char *link = ks_rtos_option("console-link");
    if (link != nullptr && link[0] != '\0') {
        unlink(link);
        if (symlink(pty_path, link) == 0) {
            link_path = link;
            printk("console: linked at %s\n", link);
        } else {
            printk("console: cannot link %s: %s\n", link, strerror(errno));
        }
    }
    return 0;
}

void set_up_terminal(void) {
    struct stat st;
    bool out_is_tty = board_mode && isatty(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &saved_out_tty) == 0;
    if (isatty(STDIN_FILENO)) {
        host_open = true;
        if (tcgetattr(STDIN_FILENO, &saved_tty) == 0) {
            struct termios raw = saved_tty;
            raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
            raw.c_iflag &= ~(tcflag_t)(ICRNL | IXON);
            raw.c_cc[VINTR] = _POSIX_VDISABLE;
            if (board_mode) {
                raw.c_cc[VQUIT] = _POSIX_VDISABLE;
                quit_key_is_ours = true;
            }
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
                tty_saved = true;
                ks_rtos_on_reboot(restore_terminal);
            } else {
                quit_key_is_ours = false;
            }
        }
    } else if (fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        host_open = true;
    }
    if (out_is_tty) {
        struct termios out = saved_out_tty;
        if (tcgetattr(STDOUT_FILENO, &out) == 0) {   // with the input's changes when it is one terminal
            out.c_oflag &= ~(tcflag_t)OPOST;
            if (tcsetattr(STDOUT_FILENO, TCSANOW, &out) == 0) {
                out_tty_saved = true;
                ks_rtos_on_reboot(restore_terminal);
            }
        }
    }
}

// One received byte and whether the receive handler took it.
struct rx_event_t {
    char byte;
    bool taken;
};

// The USB stack's receive handler for one byte, run as an interrupt
// (ks_irq_run): it cannot interleave with code in the critical section.
// The script runner disarms the interrupt character inside that section,
// so the byte is either the interrupt while armed (pending before the
// runner's next check) or ordinary input; a Ctrl-C seen armed can never
// be scheduled after the run has ended and hit the prompt instead. A
// full queue leaves the byte not taken.
void receive_in_interrupt(void *arg) {
    rx_event_t *event = static_cast<rx_event_t *>(arg);
    // The host runner's piped or file input is data (serial_input_is_plain):
    // a 0x03 in it is a byte, and Ctrl-C on the terminal is the signal it
    // is for any host program.
    int interrupt = serial_input_is_plain() ? -1 : om_interrupt_char.load(std::memory_order_acquire);
    if (interrupt >= 0 && (unsigned char)event->byte == interrupt) {
        k_msgq_purge(&rx_queue);
        om_sched_keyboard_interrupt();
        event->taken = true;
    } else {
        event->taken = k_msgq_put(&rx_queue, &event->byte, K_NO_WAIT) == 0;
    }
    if (event->taken) {
        port_wake_main_task();
    }
}

// Offers the byte until the handler takes it: a full queue holds the host
// back (its next bytes stay in the kernel's buffer).
void receive_byte(char c) {
    rx_event_t event = {c, false};
    for (;;) {
        ks_irq_run(receive_in_interrupt, &event);
        if (event.taken) {
            return;
        }
        k_msleep(1);
    }
}

// On a pseudo-terminal the wait is bounded: a wait that ends with nothing
// to report means a host has the port open (with none, the kernel reports
// a hang-up at once).
void rx_main(void *, void *, void *) {
    for (;;) {
        struct pollfd pfd = {in_fd, POLLIN, 0};
        int n = poll(&pfd, 1, is_pty ? HOST_ABSENT_POLL_MS : -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (n == 0) {
            host_open = true;
            continue;
        }
        if ((pfd.revents & POLLIN) == 0) {
            if (!is_pty) {
                break;   // the terminal or pipe went away
            }
            host_open = false;
            k_msleep(HOST_ABSENT_POLL_MS);
            continue;
        }
        host_open = true;
        char c;
        ssize_t got = read(in_fd, &c, 1);
        if (got == 1 && c == QUIT_KEY && quit_key_is_ours) {
            printk("console: quit key\n");
            ks_rtos_stop(0);
        } else if (got == 1) {
            receive_byte(c);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR && !is_pty)) {
            break;   // end of the piped input
        }
    }
    host_open = false;
    if (!is_pty) {
        input_end.store(true, std::memory_order_release);   // after the last byte was queued
        port_wake_main_task();
    }
}

void start_reception(void) {
    if (rx_started.exchange(true)) {
        return;
    }
    k_msgq_init(&rx_queue, rx_storage, 1, RX_QUEUE_SIZE);
    if (!is_pty) {
        set_up_terminal();
        struct stat st;
        if (fstat(STDIN_FILENO, &st) != 0) {
            input_end = true;   // no standard input at all (closed)
            return;
        }
    }
    k_thread_create(&rx_thread, rx_stack, K_THREAD_STACK_SIZEOF(rx_stack), rx_main, nullptr, nullptr,
                    nullptr, RX_THREAD_PRIORITY, 0, K_NO_WAIT);
}

// ---- The channel record ------------------------------------------------------

uint32_t channel_rx_count(void) {
    start_reception();
    return k_msgq_num_used_get(&rx_queue);
}

int channel_read_byte(void) {
    start_reception();
    char c;
    return k_msgq_get(&rx_queue, &c, K_NO_WAIT) == 0 ? (unsigned char)c : -1;
}

// Waits for a connected host that is slow to read; drops what a missing
// host cannot take.
void write_out(const char *text, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = write(out_fd, text + done, length - done);
        if (n > 0) {
            done += (uint32_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && is_pty && host_open) {
            struct pollfd pfd = {out_fd, POLLOUT, 0};
            poll(&pfd, 1, WRITE_WAIT_MS);
        } else {
            return;   // output closed or nobody listening: dropped, as on a closed port
        }
    }
}

// What the board wrote is also what a verdict is looked for in (once it is
// on the console, so a run that ends on it shows it).
void channel_write(const char *text, uint32_t length) {
    write_out(text, length);
    ks_verdict_console_output(text, length);
}

bool channel_host_connected(void) { return host_open.load(); }

// The booted board stops at the end of its input: nothing can come any
// more, as when the host closes the terminal.
bool channel_input_ended(void) {
    start_reception();
    if (!input_end.load(std::memory_order_acquire) || k_msgq_num_used_get(&rx_queue) != 0) {
        return false;
    }
    if (board_mode && !ks_verdict_active()) {
        printk("console: end of input, stopping\n");
        ks_rtos_stop(0);
    }
    return true;
}

const serial_channel_t console_channel = {
    channel_rx_count,
    channel_read_byte,
    channel_write,
    channel_host_connected,
    channel_input_ended,
};

}  // namespace

const serial_channel_t *port_serial_early_init(void) {
    if (early_done) {
        return &console_channel;
    }
    early_done = true;
    board_mode = ks_rtos_option("run") == nullptr;
    const char *kind = ks_rtos_option("console");
    if (kind != nullptr && strcmp(kind, "pty") == 0) {
        if (open_pty() != 0) {
            ks_rtos_stop(1);   // asked for, and cannot be had
        }
        return &console_channel;
    }
    in_fd = STDIN_FILENO;
    out_fd = STDOUT_FILENO;
    if (board_mode) {
        start_reception();   // keys typed while the board boots are kept
    }
    return &console_channel;
}

const serial_channel_t *port_serial_init(void) {
    const serial_channel_t *channel = port_serial_early_init();
    start_reception();
    return channel;
}
