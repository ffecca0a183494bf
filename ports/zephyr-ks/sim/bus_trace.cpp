// Bus waveforms in FILE-buses.vcd (see bus_trace.h). The file is opened at
// the first bus event, when everything the wiring file attached is known,
// with one signal per wire: SCL and SDA of each I2C controller, SCK, MOSI,
// MISO and one chip select per target of the SPI controller, TX and RX of
// the UART. One lock serialises the writers; the clock is in 10 ns units.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <ks_rtos/boot.h>

#include "sim/bench/bench.h"
#include "sim/bus_sim.h"
#include "sim/bus_trace.h"

// Each handle holds indices into the signals table, not levels, so the functions below draw an
// edge by passing an index to set(). The handles are static objects handed out by the _of
// functions; callers never free them.
struct ks_trace_i2c {
    int scl, sda;
    int64_t half;   // half a bit, in clock units
};

struct ks_trace_spi {
    int sck, mosi, miso;
};

struct ks_trace_uart {
    int tx, rx;
};

namespace {

constexpr int64_t kGap = 1000;   // 10 us between transactions
constexpr int kMaxSignals = 32;

struct signal_t {
    char scope[16];
    char name[24];
    int level;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Makes ready() try only once: after a missing option or a failed fopen, later calls return false
// without another attempt.
bool tried;
FILE *out;
signal_t signals[kMaxSignals];
int signal_count;
// Simulated time shared by all the buses, so events on different controllers are drawn one after
// another and never overlap. It only moves forward, as VCD timestamps must.
int64_t now;            // the wire clock
int64_t written = -1;   // the last "#time" written
int64_t last_event = 0;
ks_trace_i2c i2c[2];
ks_trace_spi spi;
ks_trace_uart uart;
struct cs_t {
    const struct device *port;
    uint8_t pin;
    int signal;
} cs_lines[8];
int cs_count;

// Returns the new signal's index, or -1 when the table is full; set() ignores a negative index.
// The level given here becomes the initial value in the file header.
int declare(const char *scope, const char *name, int level) {
    if (signal_count == kMaxSignals) {
        return -1;
    }
    signal_t &s = signals[signal_count];
    snprintf(s.scope, sizeof s.scope, "%s", scope);
    snprintf(s.name, sizeof s.name, "%s", name);
    s.level = level;
    return signal_count++;
}

// VCD identifiers are printable characters, so index 0 is '!' and the last possible index, 31, is
// '@'.
char id_of(int n) { return (char)('!' + n); }

// Call with the lock held. Only real changes are written, and the timestamp goes out just before
// the first change at that time, so edges made without advancing the clock share one "#time" line.
void set(int n, int level) {
    if (out == nullptr || n < 0 || signals[n].level == level) {
        return;
    }
    signals[n].level = level;
    if (written != now) {
        fprintf(out, "#%lld\n", (long long)now);
        written = now;
    }
    fprintf(out, "%d%c\n", level, id_of(n));
}

void flush_hook(void) {
    pthread_mutex_lock(&lock);
    if (out != nullptr) {
        // A closing timestamp one gap later gives the last levels a visible width.
        fprintf(out, "#%lld\n", (long long)(now + kGap));
        fclose(out);
        // Handles already given out stay valid after this: set() sees the null file and writes
        // nothing.
        out = nullptr;
    }
    pthread_mutex_unlock(&lock);
}

void add_cs(ks_spi_target *t, void *) {
    if (cs_count == 8) {
        return;
    }
    bench_pin_t pin = bench_pin_of(t->cs_port, t->cs_pin);
    char name[24];
    snprintf(name, sizeof name, "SPI_CS_%s", pin >= 0 ? bench_pin_name(pin) : "?");
    cs_lines[cs_count] = {t->cs_port, t->cs_pin, declare("pio0_spi0", name, 1)};
    ++cs_count;
}

// Opens the file on first use (lock held); false without a trace.
bool ready(void) {
    if (tried) {
        return out != nullptr;
    }
    tried = true;
    const char *trace = ks_rtos_option("trace");
    if (trace == nullptr || trace[0] == '\0') {
        return false;
    }
    char path[1024];
    size_t len = strlen(trace);
    // "run.vcd" becomes "run-buses.vcd", while "run" without the suffix also becomes
    // "run-buses.vcd".
    if (len > 4 && strcmp(trace + len - 4, ".vcd") == 0) {
        snprintf(path, sizeof path, "%.*s-buses.vcd", (int)(len - 4), trace);
    } else {
        snprintf(path, sizeof path, "%s-buses.vcd", trace);
    }
    out = fopen(path, "we");
    if (out == nullptr) {
        return false;
    }
    // Braced initialisers run left to right, which fixes the signal order. The 500 is half a bit
    // at 100 kHz, until ks_trace_i2c_of sets the real rate.
    i2c[0] = {declare("i2c0", "I2C0_SCL", 1), declare("i2c0", "I2C0_SDA", 1), 500};
    i2c[1] = {declare("i2c1", "I2C1_SCL", 1), declare("i2c1", "I2C1_SDA", 1), 500};
    spi = {declare("pio0_spi0", "SPI_SCK", 0), declare("pio0_spi0", "SPI_MOSI", 0),
           declare("pio0_spi0", "SPI_MISO", 1)};
    // The chip selects must be declared right after the other SPI signals, because the header loop
    // below opens a new module whenever the scope name changes.
    ks_spi_sim_each_target(&ks_device_pio0_spi0, add_cs, nullptr);
    uart = {declare("uart0", "UART0_TX", 1), declare("uart0", "UART0_RX", 1)};
    fprintf(out, "$version Kestrun simulated board: bus waveforms $end\n$timescale 10 ns $end\n");
    const char *scope = "";
    for (int i = 0; i < signal_count; i++) {
        if (strcmp(scope, signals[i].scope) != 0) {
            if (scope[0] != '\0') {
                fprintf(out, "$upscope $end\n");
            }
            scope = signals[i].scope;
            fprintf(out, "$scope module %s $end\n", scope);
        }
        fprintf(out, "$var wire 1 %c %s $end\n", id_of(i), signals[i].name);
    }
    fprintf(out, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int i = 0; i < signal_count; i++) {
        fprintf(out, "%d%c\n", signals[i].level, id_of(i));
    }
    fprintf(out, "$end\n");
    // The header has just written "#0", so time 0 counts as written; the first event then comes
    // one gap later.
    written = 0;
    now = kGap;
    ks_rtos_on_reboot(flush_hook);
    return true;
}

// A new transaction starts a gap after the last one.
void begin(void) {
    // With the last event ending at 5000, the next begins at 6000. A clock already further on is
    // left alone.
    if (now < last_event + kGap) {
        now = last_event + kGap;
    }
}

void end(void) { last_event = now; }

int64_t half_period(uint32_t frequency) {
    // A second has 100,000,000 units, so half a period is 50,000,000 / frequency: 125 units at 400
    // kHz. Zero or very high frequencies give 1, so the clock still advances.
    int64_t h = frequency == 0 ? 1 : (int64_t)(50000000 / frequency);
    return h < 1 ? 1 : h;
}

}   // namespace

// ---- I2C --------------------------------------------------------------------

ks_trace_i2c *ks_trace_i2c_of(const struct device *bus, uint32_t frequency) {
    pthread_mutex_lock(&lock);
    ks_trace_i2c *t = nullptr;
    if (ready()) {
        t = bus == &ks_device_i2c0 ? &i2c[0] : bus == &ks_device_i2c1 ? &i2c[1] : nullptr;
        if (t != nullptr) {
            // There is one handle per controller, so a later call with another frequency changes
            // the rate for everyone holding it.
            t->half = half_period(frequency);
        }
    }
    pthread_mutex_unlock(&lock);
    return t;
}

void ks_trace_i2c_start(ks_trace_i2c *t, bool repeated) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    // A first start relies on both lines being high, as initially and after a stop. SDA then falls
    // while SCL is high, which is the start condition, and SCL is left low for the first bit.
    if (!repeated) {
        begin();
    } else {
        // Release SDA while SCL is low, then raise SCL.
        set(t->sda, 1);
        now += t->half / 2;
        set(t->scl, 1);
        now += t->half / 2;
    }
    set(t->sda, 0);
    now += t->half / 2;
    set(t->scl, 0);
    now += t->half / 2;
    pthread_mutex_unlock(&lock);
}

void ks_trace_i2c_byte(ks_trace_i2c *t, uint8_t byte, bool ack) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    for (int bit = 8; bit >= 0; --bit) {
        // Counts 8 to 1 for the data bits, highest first, and 0 for the acknowledge, where low
        // means ACK. For 0xA0, bit 8 shifts by 7 and gives 1.
        int level = bit == 0 ? (ack ? 0 : 1) : (byte >> (bit - 1)) & 1;
        set(t->sda, level);
        // SDA changes only while SCL is low; a change with SCL high would read as a start or stop.
        // The loop also leaves SCL low, as a repeated start or a stop expects.
        now += t->half;
        set(t->scl, 1);
        now += t->half;
        set(t->scl, 0);
    }
    pthread_mutex_unlock(&lock);
}

void ks_trace_i2c_stop(ks_trace_i2c *t) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    set(t->sda, 0);
    // SDA is pulled low first, so that its rise after SCL's is the stop condition even if the last
    // bit was a NACK.
    now += t->half / 2;
    set(t->scl, 1);
    now += t->half / 2;
    set(t->sda, 1);
    now += t->half;
    end();
    pthread_mutex_unlock(&lock);
}

// ---- SPI --------------------------------------------------------------------

ks_trace_spi *ks_trace_spi_of(const struct device *bus) {
    pthread_mutex_lock(&lock);
    // ready() comes first, so asking for any bus opens the file.
    ks_trace_spi *t = ready() && bus == &ks_device_pio0_spi0 ? &spi : nullptr;
    pthread_mutex_unlock(&lock);
    return t;
}

void ks_trace_spi_idle(ks_trace_spi *t, int cpol) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    // A polarity change is drawn as an event of its own, keeping that edge apart from the clock
    // edges of the data.
    if (signals[t->sck].level != cpol) {
        begin();
        set(t->sck, cpol);
        now += 100;
        end();
    }
    pthread_mutex_unlock(&lock);
}

void ks_trace_spi_cs(ks_trace_spi *t, const struct device *port, uint8_t pin, bool level) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    for (int i = 0; i < cs_count; i++) {
        if (cs_lines[i].port == port && cs_lines[i].pin == pin) {
            begin();
            set(cs_lines[i].signal, level ? 1 : 0);
            now += 100;   // 1 us before the first clock
            end();
        }
    }
    pthread_mutex_unlock(&lock);
}

void ks_trace_spi_byte(ks_trace_spi *t, uint32_t frequency, uint8_t mode, uint8_t mosi, uint8_t miso) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    int64_t half = half_period(frequency);
    // Mode 2 gives an idle-high clock with CPHA 0; mode 3 sets both.
    int cpol = (mode >> 1) & 1;
    bool cpha = (mode & 1) != 0;
    // Bytes of one transfer follow each other closely; a new transfer
    // starts after the gap.
    if (now < last_event + 2 * half) {
        now = last_event + 2 * half;
    }
    set(t->sck, cpol);
    for (int bit = 7; bit >= 0; --bit) {
        // With CPHA 0 the data is set half a period before the leading edge, which samples it.
        // With CPHA 1 it changes on the leading edge and is sampled on the trailing one. Both
        // paths end with the clock idle.
        if (!cpha) {
            set(t->mosi, (mosi >> bit) & 1);
            set(t->miso, (miso >> bit) & 1);
            now += half;
            set(t->sck, !cpol);
            now += half;
            set(t->sck, cpol);
        } else {
            set(t->sck, !cpol);
            set(t->mosi, (mosi >> bit) & 1);
            set(t->miso, (miso >> bit) & 1);
            now += half;
            set(t->sck, cpol);
            now += half;
        }
    }
    end();
    pthread_mutex_unlock(&lock);
}

// ---- UART -------------------------------------------------------------------

ks_trace_uart *ks_trace_uart_of(const struct device *dev) {
    pthread_mutex_lock(&lock);
    ks_trace_uart *t = ready() && dev == &ks_device_uart0 ? &uart : nullptr;
    pthread_mutex_unlock(&lock);
    return t;
}

void ks_trace_uart_byte(ks_trace_uart *t, uint32_t baudrate, bool tx, uint8_t byte) {
    if (t == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    // At 115200 baud a bit lasts 868 units, so the ten-bit frame takes 8680.
    int64_t bit_time = baudrate == 0 ? 1 : 100000000 / (int64_t)baudrate;
    int line = tx ? t->tx : t->rx;
    // Leaves at least one idle bit between frames. TX and RX share the clock, so their frames are
    // drawn in turn.
    if (now < last_event + bit_time) {
        now = last_event + bit_time;
    }
    set(line, 0);   // start bit
    now += bit_time;
    // Lowest bit first: 0x41 is drawn as 1, 0, 0, 0, 0, 0, 1, 0.
    for (int bit = 0; bit < 8; ++bit) {
        set(line, (byte >> bit) & 1);
        now += bit_time;
    }
    set(line, 1);   // stop bit
    now += bit_time;
    end();
    pthread_mutex_unlock(&lock);
}
