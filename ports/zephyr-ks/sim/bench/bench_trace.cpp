// The trace: a Value Change Dump of every pin level and every signal the
// models declare, timed by the board's uptime (one VCD time unit is one
// 100 us tick). The header goes out when the bench has started, with the
// values of that moment under $dumpvars; then each change is one line,
// after a "#TIME" line when time moved on; a last "#TIME" marks the end of
// the recording. Output is buffered and flushed when changes are more than
// 0.2 s apart and when the bench stops.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <zephyr/kernel.h>

#include "bench_internal.h"

namespace {

struct signal_t {
    const char *scope;
    const char *name;
    unsigned width;
    uint64_t value;
    char level;   // 1-bit signals: '0', '1', 'z', 'x'
    char id[4];
};

constexpr int kMaxSignals = 512;
constexpr int64_t kFlushTicks = CONFIG_SYS_CLOCK_TICKS_PER_SEC / 5;

pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
signal_t signals[kMaxSignals];
int signal_count;
int pin_signal[BENCH_PIN_COUNT];
bool pins_declared;
bool started;
FILE *out;
char out_buf[64 * 1024];
int64_t last_time = -1;
int64_t last_flush;

// VCD identifiers: printable characters from '!' to '~', base 94.
void make_id(int n, char *id) {
    int i = 0;
    do {
        id[i++] = (char)('!' + n % 94);
        n /= 94;
    } while (n > 0 && i < 3);
    id[i] = '\0';
}

void write_value(const signal_t &s) {
    if (s.width == 1) {
        fprintf(out, "%c%s\n", s.level, s.id);
        return;
    }
    char bits[65];
    int n = 0;
    for (int b = (int)s.width - 1; b >= 0; b--) {
        bits[n++] = (s.value >> b) & 1 ? '1' : '0';
    }
    bits[n] = '\0';
    const char *p = bits;
    while (p[0] == '0' && p[1] != '\0') {
        p++;   // leading zeros may go
    }
    fprintf(out, "b%s %s\n", p, s.id);
}

// Records a change of signal n (trace_lock held).
void record(int n) {
    if (out == nullptr || !started) {
        return;
    }
    int64_t now = k_uptime_ticks();
    if (now != last_time) {
        fprintf(out, "#%lld\n", (long long)now);
        last_time = now;
    }
    write_value(signals[n]);
    if (now - last_flush >= kFlushTicks) {
        fflush(out);
        last_flush = now;
    }
}

}   // namespace

int bench_trace_signal(const char *scope, const char *name, unsigned width) {
    if (width < 1 || width > 64) {
        return -EINVAL;
    }
    pthread_mutex_lock(&trace_lock);
    int n = started ? -EBUSY : signal_count < kMaxSignals ? signal_count++ : -ENOMEM;
    if (n >= 0) {
        signals[n] = {scope, name, width, 0, width == 1 ? 'z' : '0', {}};
        make_id(n, signals[n].id);
    }
    pthread_mutex_unlock(&trace_lock);
    return n;
}

void bench_trace_set(int signal, uint64_t value) {
    pthread_mutex_lock(&trace_lock);
    if (signal >= 0 && signal < signal_count) {
        signal_t &s = signals[signal];
        if (s.width < 64) {
            value &= (uint64_t(1) << s.width) - 1;
        }
        char level = s.width == 1 ? (value ? '1' : '0') : s.level;
        if (s.value != value || s.level != level) {
            s.value = value;
            s.level = level;
            record(signal);
        }
    }
    pthread_mutex_unlock(&trace_lock);
}

void bench_trace_set_level(int signal, bench_level level) {
    pthread_mutex_lock(&trace_lock);
    if (signal >= 0 && signal < signal_count && signals[signal].width == 1) {
        signal_t &s = signals[signal];
        char c = bench_level_char(level);
        if (s.level != c) {
            s.level = c;
            s.value = level == BENCH_HIGH;
            record(signal);
        }
    }
    pthread_mutex_unlock(&trace_lock);
}

void bench_trace_declare_pins(void) {
    for (bench_pin_t pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        pin_signal[pin] = bench_trace_signal("board", bench_pin_name(pin), 1);
    }
    pins_declared = true;
}

void bench_trace_pin(bench_pin_t pin, bench_level level) {
    if (pins_declared && pin >= 0 && pin < BENCH_PIN_COUNT) {
        bench_trace_set_level(pin_signal[pin], level);
    }
}

int bench_trace_open(const char *path) {
    FILE *f = fopen(path, "we");
    if (f == nullptr) {
        fprintf(stderr, "kestrun-sim: cannot open trace file '%s': %s\n", path, strerror(errno));
        return -1;
    }
    setvbuf(f, out_buf, _IOFBF, sizeof out_buf);
    pthread_mutex_lock(&trace_lock);
    out = f;
    pthread_mutex_unlock(&trace_lock);
    return 0;
}

void bench_trace_start(void) {
    pthread_mutex_lock(&trace_lock);
    started = true;
    if (out != nullptr) {
        fprintf(out, "$version Kestrun simulated board $end\n$timescale 100 us $end\n");
        // One $scope per scope name, in order of first declaration.
        for (int i = 0; i < signal_count; i++) {
            bool seen = false;
            for (int j = 0; j < i && !seen; j++) {
                seen = strcmp(signals[j].scope, signals[i].scope) == 0;
            }
            if (seen) {
                continue;
            }
            fprintf(out, "$scope module %s $end\n", signals[i].scope);
            for (int j = i; j < signal_count; j++) {
                if (strcmp(signals[j].scope, signals[i].scope) == 0) {
                    fprintf(out, "$var wire %u %s %s $end\n", signals[j].width, signals[j].id, signals[j].name);
                }
            }
            fprintf(out, "$upscope $end\n");
        }
        last_time = k_uptime_ticks();
        last_flush = last_time;
        fprintf(out, "$enddefinitions $end\n#%lld\n$dumpvars\n", (long long)last_time);
        for (int i = 0; i < signal_count; i++) {
            write_value(signals[i]);
        }
        fprintf(out, "$end\n");
        fflush(out);
    }
    pthread_mutex_unlock(&trace_lock);
}

void bench_trace_close(void) {
    pthread_mutex_lock(&trace_lock);
    if (out != nullptr) {
        // The end of the recording: readers show the last values up to
        // here. It lies at least one step after the last change, so that a
        // change made in the very step the board stopped is still seen as a
        // sample (readers sample the time between stamps).
        int64_t now = k_uptime_ticks();
        if (started) {
            fprintf(out, "#%lld\n", (long long)(now > last_time ? now : last_time + 1));
        }
        fclose(out);
        out = nullptr;
    }
    pthread_mutex_unlock(&trace_lock);
}
