// The kernel log: printk and module log messages.
//
// Output goes to stderr, or to the file set with ks_rtos_log_open; never to
// stdout, which carries the Python console. A quiet stderr
// (ks_rtos_log_quiet) takes only warnings and errors: printk lines count as
// information, as do module messages at inf and dbg. A module message is one line
//   [ticks] <lvl> module: text
// with ticks the uptime (10,000 per second), zero-padded to 10 digits, and
// lvl one of err, wrn, inf, dbg. Each message is formatted in full and
// written with one call, so lines from several threads do not interleave.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/logging/log.h>

#include "kernel_internal.h"

namespace {

pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
int log_fd = STDERR_FILENO;
bool stderr_quiet = false;

constexpr size_t kLineMax = 512;

void write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;   // nowhere left to report a log failure
        }
        text += n;
        len -= (size_t)n;
    }
}

void log_write(int level, const char *text, size_t len) {
    pthread_mutex_lock(&log_mutex);
    if (!(stderr_quiet && log_fd == STDERR_FILENO && level > LOG_LEVEL_WRN)) {
        write_all(log_fd, text, len);
    }
    pthread_mutex_unlock(&log_mutex);
}

// Clamps a vsnprintf result to what the buffer holds.
size_t clamp(int n, size_t used, size_t cap) {
    if (n < 0) {
        return used;
    }
    return used + (size_t)n < cap ? used + (size_t)n : cap - 1;
}

}  // namespace

int ks_rtos_log_open(const char *path) {
    int fd = STDERR_FILENO;
    if (path != nullptr && path[0] != '\0') {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return -errno;
        }
    }
    pthread_mutex_lock(&log_mutex);
    int old = log_fd;
    log_fd = fd;
    pthread_mutex_unlock(&log_mutex);
    if (old != STDERR_FILENO) {
        close(old);
    }
    return 0;
}

void ks_rtos_log_quiet(bool quiet) {
    pthread_mutex_lock(&log_mutex);
    stderr_quiet = quiet;
    pthread_mutex_unlock(&log_mutex);
}

void vprintk(const char *fmt, va_list ap) {
    char line[kLineMax];
    size_t len = clamp(vsnprintf(line, sizeof(line), fmt, ap), 0, sizeof(line));
    log_write(LOG_LEVEL_INF, line, len);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

void ks_log_emit(int level, const char *module, const char *fmt, ...) {
    static const char *const names[] = {"none", "err", "wrn", "inf", "dbg"};
    const char *lvl = level >= 0 && level <= LOG_LEVEL_DBG ? names[level] : "???";
    char line[kLineMax];
    size_t len = clamp(snprintf(line, sizeof(line), "[%010lld] <%s> %s: ", (long long)k_uptime_ticks(),
                                lvl, module),
                       0, sizeof(line));
    va_list ap;
    va_start(ap, fmt);
    len = clamp(vsnprintf(line + len, sizeof(line) - len, fmt, ap), len, sizeof(line));
    va_end(ap);
    // One message is one line: drop a trailing newline the text brings and
    // add our own (a truncated message still ends its line).
    while (len > 0 && line[len - 1] == '\n') {
        len--;
    }
    line[len++] = '\n';
    log_write(level, line, len);
}
