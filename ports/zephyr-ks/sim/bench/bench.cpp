// The bench's core: pin names, nets and their drivers, watchers, parts,
// and the start-up that reads the wiring file and starts every model.
//
// A net is a set of pins joined by wires, kept as a representative per pin
// (joins happen only while the wiring file is read). A net's level is
// computed again from all its drivers whenever one of them changes; there
// are few drivers, so they are simply scanned.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>

#include "bench_internal.h"
#include "sim/gpio_sim.h"

LOG_MODULE_REGISTER(bench);

namespace {

// ---- Pin names

// clang-format off
struct alias_t {
    const char *name;
    int line;   // of the processor's bank
};
// The board names, in the board table's order (first name is the printed one).
const alias_t board_names[] = {
    {"GP0", 0}, {"GP1", 1}, {"GP2", 2}, {"GP3", 3}, {"GP4", 4}, {"GP5", 5}, {"GP6", 6}, {"GP7", 7},
    {"GP8", 8}, {"GP9", 9}, {"GP10", 10}, {"GP11", 11}, {"GP12", 12}, {"GP13", 13}, {"GP14", 14},
    {"GP15", 15}, {"GP16", 16}, {"GP17", 17}, {"GP18", 18}, {"GP19", 19}, {"GP20", 20}, {"GP21", 21},
    {"GP22", 22}, {"GP26_A0", 26}, {"GP26", 26}, {"A0", 26}, {"GP27_A1", 27}, {"GP27", 27}, {"A1", 27},
    {"GP28_A2", 28}, {"GP28", 28}, {"A2", 28},
};
// clang-format on

constexpr int kWifiLines = 3;
// Indexed by pin number. Pins 0 to 2 are the CYW43 lines, and line n of the processor's bank is
// pin n + 3, so GP0 is pin 3.
char mcu_names[BENCH_PIN_COUNT][20];
// Points into mcu_names or at the literals in board_names, so a returned name stays valid for the
// whole run.
const char *printed_names[BENCH_PIN_COUNT];
pthread_once_t names_once = PTHREAD_ONCE_INIT;

void names_init(void) {
    for (int pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        if (pin < kWifiLines) {
            snprintf(mcu_names[pin], sizeof mcu_names[pin], "PCYW43_GPIO_%02d", pin);
        } else {
            snprintf(mcu_names[pin], sizeof mcu_names[pin], "PGPIO0_%02d", pin - kWifiLines);
        }
        printed_names[pin] = mcu_names[pin];
    }
    for (int i = (int)(sizeof board_names / sizeof board_names[0]) - 1; i >= 0; i--) {
        printed_names[board_names[i].line + kWifiLines] = board_names[i].name;
    }
}

// ---- Nets and drivers (guarded by the critical section)

struct driver_t {
    // The pointer is kept, not a copy, so the caller's string must outlive the driver.
    const char *name;
    bench_pin_t pin;
    bench_drive drive;
};

struct watch_t {
    bench_pin_t pin;   // -1: free slot
    bench_watch_fn fn;
    void *ctx;
};

constexpr int kMaxDrivers = 256;
constexpr int kMaxWatches = 256;
constexpr int kMaxParts = 128;

// Each pin links towards its net's representative, and a representative links to itself. Levels
// and conflict flags count only at the representative's index.
bench_pin_t net_root[BENCH_PIN_COUNT];
bench_level net_level[BENCH_PIN_COUNT];   // by root
bool net_conflict[BENCH_PIN_COUNT];       // by root: a strong conflict is going on
driver_t drivers[kMaxDrivers];
int driver_count;
watch_t watches[kMaxWatches];
const bench_part *parts[kMaxParts];
int part_count;
pthread_once_t nets_once = PTHREAD_ONCE_INIT;

void nets_init(void) {
    for (int pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        net_root[pin] = pin;
        net_level[pin] = BENCH_FLOAT;
    }
    for (watch_t &w : watches) {
        // Zero is a real pin, so zeroed slots would not read as free.
        w.pin = -1;
    }
}

void ensure_init(void) { pthread_once(&nets_once, nets_init); }

bool valid_pin(bench_pin_t pin) { return pin >= 0 && pin < BENCH_PIN_COUNT; }

// The pin must be valid, as the array is indexed without a check. The walk ends because bench_join
// links one representative under a different one, which cannot form a loop.
bench_pin_t root_of(bench_pin_t pin) {
    while (net_root[pin] != pin) {
        pin = net_root[pin];
    }
    return pin;
}

// Computes the level of the net rooted at `root` from its drivers, reports
// a strong conflict when one starts, and tells watchers and the trace when
// the level changed. Critical section held.
void settle(bench_pin_t root) {
    // The first driver of each kind, in order of registration, is kept so that the conflict
    // message can name both sides.
    const driver_t *strong[2] = {nullptr, nullptr};   // first low, first high
    const driver_t *weak[2] = {nullptr, nullptr};
    for (int i = 0; i < driver_count; i++) {
        const driver_t &d = drivers[i];
        if (root_of(d.pin) != root) {
            continue;
        }
        switch (d.drive) {
            case BENCH_DRIVE_LOW:
                strong[0] = strong[0] ? strong[0] : &d;
                break;
            case BENCH_DRIVE_HIGH:
                strong[1] = strong[1] ? strong[1] : &d;
                break;
            case BENCH_PULL_LOW:
                weak[0] = weak[0] ? weak[0] : &d;
                break;
            case BENCH_PULL_HIGH:
                weak[1] = weak[1] ? weak[1] : &d;
                break;
            default:
                break;
        }
    }
    // Strong drives outrank pulls: one low driver and a pull to high give BENCH_LOW. Two opposed
    // pulls also give BENCH_CONFLICT, but leave the conflict flag false and so log nothing.
    bench_level level;
    bool conflict = strong[0] != nullptr && strong[1] != nullptr;
    if (conflict) {
        level = BENCH_CONFLICT;
    } else if (strong[0] != nullptr || strong[1] != nullptr) {
        level = strong[0] != nullptr ? BENCH_LOW : BENCH_HIGH;
    } else if (weak[0] != nullptr && weak[1] != nullptr) {
        level = BENCH_CONFLICT;   // a divider: neither level
    } else if (weak[0] != nullptr || weak[1] != nullptr) {
        level = weak[0] != nullptr ? BENCH_LOW : BENCH_HIGH;
    } else {
        level = BENCH_FLOAT;
    }
    // Logs at the start of a conflict and not on each recomputation while it lasts. Once the
    // conflict has cleared, a new one is logged again.
    if (conflict && !net_conflict[root]) {
        LOG_ERR("conflict on %s: %s drives high while %s drives low", bench_pin_name(root), strong[1]->name,
                strong[0]->name);
    }
    // Stored before the early return, because the flag can change while the level does not, as
    // when two opposed pulls are joined by two opposed strong drives.
    net_conflict[root] = conflict;
    if (level == net_level[root]) {
        return;
    }
    // Stored before the callbacks run, so a watcher that reads this net gets the new level.
    net_level[root] = level;
    for (bench_pin_t pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        if (root_of(pin) != root) {
            continue;
        }
        bench_trace_pin(pin, level);
        for (const watch_t &w : watches) {
            if (w.pin == pin) {
                // Runs inside the critical section of the call that changed the net. A watcher is
                // called for its own pin, even when the driver that changed sits on another pin of
                // the net.
                w.fn(w.ctx, pin, level);
            }
        }
    }
}

}   // namespace

// ---- Pins

bench_pin_t bench_pin_find(const char *name) {
    pthread_once(&names_once, names_init);
    if (name == nullptr) {
        return -1;
    }
    if (strncmp(name, "board.", 6) == 0) {
        name += 6;
        for (const alias_t &a : board_names) {
            if (strcmp(a.name, name) == 0) {
                return a.line + kWifiLines;
            }
        }
        return -1;
    }
    // 20 is the length of the prefix, and the same number skips it below.
    bool mcu_only = strncmp(name, "microcontroller.pin.", 20) == 0;
    if (mcu_only) {
        name += 20;
    }
    for (int pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        if (strcmp(mcu_names[pin], name) == 0) {
            return pin;
        }
    }
    if (!mcu_only) {
        for (const alias_t &a : board_names) {
            if (strcmp(a.name, name) == 0) {
                return a.line + kWifiLines;
            }
        }
    }
    return -1;
}

const char *bench_pin_name(bench_pin_t pin) {
    pthread_once(&names_once, names_init);
    // An invalid pin gives "?" and not null, so the result can go straight into a message.
    return valid_pin(pin) ? printed_names[pin] : "?";
}

bench_pin_t bench_pin_of(const struct device *port, unsigned line) {
    if (port == &ks_device_cyw43_gpio && line < (unsigned)kWifiLines) {
        return (bench_pin_t)line;
    }
    if (port == &ks_device_gpio0 && line < (unsigned)(BENCH_PIN_COUNT - kWifiLines)) {
        return (bench_pin_t)line + kWifiLines;
    }
    return -1;
}

const struct device *bench_pin_port(bench_pin_t pin) {
    if (!valid_pin(pin)) {
        return nullptr;
    }
    return pin < kWifiLines ? &ks_device_cyw43_gpio : &ks_device_gpio0;
}

// The pin must be valid, as there is no check here.
unsigned bench_pin_line(bench_pin_t pin) { return pin < kWifiLines ? (unsigned)pin : (unsigned)(pin - kWifiLines); }

char bench_level_char(bench_level level) {
    // Indexed by the numeric value of bench_level, so the order here must follow that enum.
    static const char chars[] = {'0', '1', 'z', 'x'};
    return (unsigned)level < 4 ? chars[level] : '?';
}

// ---- Drivers and levels

int bench_driver_add(const char *name, bench_pin_t pin) {
    ensure_init();
    if (!valid_pin(pin)) {
        return -EINVAL;
    }
    unsigned key = irq_lock();
    int id = -ENOMEM;
    if (driver_count < kMaxDrivers) {
        // The id is the index in drivers. Entries are not removed, so an id stays good for the
        // rest of the run.
        id = driver_count++;
        // A new driver drives nothing and cannot change the level, so the net need not be settled
        // here.
        drivers[id] = {name, pin, BENCH_DRIVE_NONE};
    }
    irq_unlock(key);
    return id;
}

void bench_driver_set(int driver, bench_drive drive) {
    ensure_init();
    unsigned key = irq_lock();
    // An unknown id is ignored, including the negative error from a failed bench_driver_add.
    // Setting the same drive again skips the scan.
    if (driver >= 0 && driver < driver_count && drivers[driver].drive != drive) {
        drivers[driver].drive = drive;
        settle(root_of(drivers[driver].pin));
    }
    irq_unlock(key);
}

bench_drive bench_driver_get(int driver) {
    unsigned key = irq_lock();
    bench_drive d = driver >= 0 && driver < driver_count ? drivers[driver].drive : BENCH_DRIVE_NONE;
    irq_unlock(key);
    return d;
}

// Waits on the GPIO simulation's edges and recomputes no net, unlike settle() above.
void bench_settle(int timeout_ms) { gpio_sim_wait_edges(timeout_ms); }

bench_level bench_pin_level(bench_pin_t pin) {
    ensure_init();
    if (!valid_pin(pin)) {
        return BENCH_FLOAT;
    }
    unsigned key = irq_lock();
    // The level is held at the representative, so the pin's own entry may be out of date after a
    // join.
    bench_level level = net_level[root_of(pin)];
    irq_unlock(key);
    return level;
}

int bench_net_pins(bench_pin_t pin, bench_pin_t *pins, int max) {
    ensure_init();
    if (!valid_pin(pin)) {
        return 0;
    }
    unsigned key = irq_lock();
    int n = 0;
    bench_pin_t root = root_of(pin);
    for (bench_pin_t p = 0; p < BENCH_PIN_COUNT; p++) {
        if (root_of(p) == root) {
            // Counting goes on past max, so the result is the full size of the net. With 5 pins
            // and max 2, two are written and 5 is returned; max 0 just asks for the size.
            if (n < max) {
                pins[n] = p;
            }
            n++;
        }
    }
    irq_unlock(key);
    return n;
}

void bench_join(bench_pin_t a, bench_pin_t b) {
    ensure_init();
    unsigned key = irq_lock();
    // Both pins must be valid, since root_of does not check them.
    bench_pin_t ra = root_of(a);
    bench_pin_t rb = root_of(b);
    if (ra != rb) {
        // Relinking the representative moves the whole second net at once. Linking b itself would
        // leave the other pins of its net behind.
        net_root[rb] = ra;
        // The drivers of both nets now act on one representative, so its level has to be computed
        // again.
        settle(ra);
    }
    irq_unlock(key);
}

bool bench_same_net(bench_pin_t a, bench_pin_t b) {
    ensure_init();
    unsigned key = irq_lock();
    // The same precondition as in bench_join: both pins must be valid.
    bool same = root_of(a) == root_of(b);
    irq_unlock(key);
    return same;
}

// Returns a handle for bench_unwatch, -EINVAL for a bad pin or null function, or -ENOMEM when no
// slot is free. The function is not called with the present level, so a caller that needs it reads
// it separately.
int bench_watch(bench_pin_t pin, bench_watch_fn fn, void *ctx) {
    ensure_init();
    if (!valid_pin(pin) || fn == nullptr) {
        return -EINVAL;
    }
    unsigned key = irq_lock();
    int handle = -ENOMEM;
    for (int i = 0; i < kMaxWatches; i++) {
        if (watches[i].pin < 0) {
            watches[i] = {pin, fn, ctx};
            handle = i;
            break;
        }
    }
    irq_unlock(key);
    return handle;
}

void bench_unwatch(int handle) {
    unsigned key = irq_lock();
    if (handle >= 0 && handle < kMaxWatches) {
        // Frees the slot for the next bench_watch, which may hand out the same number. A handle
        // must therefore not be used again after this.
        watches[handle].pin = -1;
    }
    irq_unlock(key);
}

// ---- Parts

int bench_part_add(const bench_part *part) {
    // Parts and pins share one set of names, so a part called "GP0" is refused, just like a second
    // part with a name already taken.
    if (bench_pin_find(part->name) >= 0) {
        return -EEXIST;
    }
    unsigned key = irq_lock();
    int rc = 0;
    for (int i = 0; i < part_count; i++) {
        if (strcmp(parts[i]->name, part->name) == 0) {
            rc = -EEXIST;
        }
    }
    if (rc == 0 && part_count == kMaxParts) {
        rc = -ENOMEM;
    }
    if (rc == 0) {
        // The pointer itself is stored, so the part and its name must stay alive and unchanged in
        // place.
        parts[part_count++] = part;
    }
    irq_unlock(key);
    return rc;
}

const bench_part *bench_part_find(const char *name) {
    unsigned key = irq_lock();
    const bench_part *found = nullptr;
    for (int i = 0; i < part_count && found == nullptr; i++) {
        if (strcmp(parts[i]->name, name) == 0) {
            found = parts[i];
        }
    }
    irq_unlock(key);
    return found;
}

// Gives null past the end, so a caller can count up from 0 until it gets null.
const bench_part *bench_part_at(int i) {
    unsigned key = irq_lock();
    const bench_part *p = i >= 0 && i < part_count ? parts[i] : nullptr;
    irq_unlock(key);
    return p;
}

// ---- Time

int64_t bench_now_ticks(void) { return k_uptime_ticks(); }

void bench_format_time(int64_t ticks, char *buf, size_t len) {
    const int64_t per_sec = CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    // The digits after the point are the ticks left over from whole seconds. At 10000 ticks a
    // second, 12345 gives "1.2345", and the zero padding makes 10005 "1.0005" and not "1.5".
    snprintf(buf, len, "%lld.%04lld", (long long)(ticks / per_sec), (long long)(ticks % per_sec));
}
