// The simulated bench: what is connected to the board's pins, how it is
// described, driven from outside and recorded.
//
// The bench is made of models (LEDs, buttons, wires; later bus devices and
// the network). A model is one record, `bench_model`, listed in the table
// of ports/zephyr-ks/sim/bench/models.cpp. The record names
//  - the top-level key of the wiring file it reads (`--wiring FILE`, TOML):
//    `parse` gets that key's value (a table, or an array of tables for
//    `[[key]]` lists) and reports a mistake with `bench_fail`, which takes
//    the file position from the node it is given;
//  - `check`, called after the whole file was read, for mistakes that
//    involve several sections (two parts on a conflicting net);
//  - `start`, called once after the whole file was read and before the
//    board runs (declare trace signals here or in `parse`), and `stop`,
//    called before the process ends or reboots;
//  - the control-channel commands it adds (`--control SOCKET`), a table
//    ending with a record whose name is null.
// Keys of the file that no model claims are errors; so are keys a model's
// table does not know (`bench_check_keys`).
//
// Pins and nets. The board's 33 lines are numbered 0..32 (bench_pin_t) in
// the order of microcontroller.pin: the Wi-Fi chip's three lines, then the
// processor's 30. Wires join pins into nets. Every source of a level on a
// net is a driver (`bench_driver_add`): each board line is one (its output
// or pull, from its configuration), a button is one, `set PIN` of the
// control channel is one. A net's level follows its strongest drivers:
// a strong low and a strong high together are a conflict (reported in the
// kernel log once when it starts, naming both drivers, and recorded as x);
// pulls count only when nothing drives strongly; nothing at all floats (z).
//
// Locking. Every net, driver and watcher is guarded by the RTOS critical
// section (irq_lock), the lock emulated interrupts honour; the bench calls
// take it themselves and may be called with it held. Watch functions run
// with it held, on the thread that made the change: they must not block.
//
// Trace. `--trace FILE.vcd` records every change of a pin level and of
// the signals models declare, with the board's uptime (100 us steps) as
// time. Signals are declared before the trace starts (in `parse` or
// `start`); a change is recorded with bench_trace_set.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 0   // the implementation is compiled once, in bench_wiring.cpp
#endif
#include <toml++/toml.h>

struct device;

// ---- Pins ------------------------------------------------------------------

typedef int bench_pin_t;   // 0..BENCH_PIN_COUNT-1, or -1 for none
#define BENCH_PIN_COUNT 33

// The pin a name means: a board name ("GP15", "GP26_A0", "A0", also with
// "board."), or a microcontroller.pin name ("PGPIO0_15", "PCYW43_GPIO_00",
// also with "microcontroller.pin."). -1 for anything else.
bench_pin_t bench_pin_find(const char *name);
// Its name as the board prints it: the first board name, else the
// microcontroller.pin name ("GP15", "GP26_A0", "PGPIO0_23", "PCYW43_GPIO_00").
const char *bench_pin_name(bench_pin_t pin);
// The pin of a GPIO controller's line, or -1; and back.
bench_pin_t bench_pin_of(const struct device *port, unsigned line);
const struct device *bench_pin_port(bench_pin_t pin);
unsigned bench_pin_line(bench_pin_t pin);

// ---- Levels and drivers ----------------------------------------------------

enum bench_level {
    BENCH_LOW = 0,
    BENCH_HIGH = 1,
    BENCH_FLOAT = 2,      // nothing drives or pulls the net ("z")
    BENCH_CONFLICT = 3,   // driven both ways, or pulled both ways ("x")
};
// The character a level is written as: '0', '1', 'z', 'x'.
char bench_level_char(bench_level level);

enum bench_drive {
    BENCH_DRIVE_NONE = 0,   // released
    BENCH_DRIVE_LOW,        // strong: an output, a closed contact to GND
    BENCH_DRIVE_HIGH,
    BENCH_PULL_LOW,   // weak: a pull resistor
    BENCH_PULL_HIGH,
};

// Adds a driver on a pin's net, released. `name` names it in conflict
// reports (e.g. "button 'b1'") and must stay valid. Returns its number
// (>= 0), or -EINVAL for a bad pin, -ENOMEM when the table (256) is full.
int bench_driver_add(const char *name, bench_pin_t pin);
// Changes what the driver applies; the nets that change level notify their
// watchers and the trace.
void bench_driver_set(int driver, bench_drive drive);
bench_drive bench_driver_get(int driver);

// Waits until the edge interrupts that the changes made so far caused have
// been handled, or timeout_ms passed (a thread holding the critical section
// holds them off). A model that changes pins in steps (a rotary encoder)
// waits between them so that each handler sees its own step.
void bench_settle(int timeout_ms);

// The level of a pin's net now.
bench_level bench_pin_level(bench_pin_t pin);
// The pins on the same net as `pin` (itself included), up to `max`; returns
// how many there are.
int bench_net_pins(bench_pin_t pin, bench_pin_t *pins, int max);

// Calls fn(ctx, pin, level) after every change of the pin's level, with the
// critical section held (see Locking). Returns a handle >= 0 for
// bench_unwatch, or -ENOMEM (table of 256).
typedef void (*bench_watch_fn)(void *ctx, bench_pin_t pin, bench_level level);
int bench_watch(bench_pin_t pin, bench_watch_fn fn, void *ctx);
void bench_unwatch(int handle);

// ---- Parts -----------------------------------------------------------------

// Every model's parts share one name space (the control channel's `press
// NAME`, `get NAME`, `list`). A part records its kind ("led", "button",
// "eeprom" ...), its pin (or -1), and how to read its state as a word
// ("on", "pressed" ...) for `get` and `list`.
struct bench_part {
    const char *name;
    const char *kind;
    bench_pin_t pin;
    // Writes the state word into buf (at most len bytes, terminated);
    // called with the critical section held. May be null.
    void (*state)(const bench_part *part, char *buf, size_t len);
    void *data;   // the model's own
};
// Registers a part (the record must stay valid). 0, -EEXIST when a part
// or pin already has the name, -ENOMEM when the table (128) is full.
int bench_part_add(const bench_part *part);
const bench_part *bench_part_find(const char *name);
// The i-th part in order of registration, or null past the end.
const bench_part *bench_part_at(int i);

// ---- Wiring file -----------------------------------------------------------

// A mistake in the wiring file: the message and where it is. The position
// is the node's (bench_fail), so "FILE:LINE:COLUMN: message" can be printed.
struct bench_error {
    char text[256];
    uint32_t line;   // 0 when unknown
    uint32_t column;
};
// Fills *err with a printf-formatted message at node's position; returns
// false so that a parse function can `return bench_fail(...)`.
bool bench_fail(bench_error *err, const toml::node &node, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Checks that every key of `table` is among the null-terminated `keys`;
// an unknown one fails at its position, listing the known ones.
bool bench_check_keys(const toml::table &table, const char *const *keys, bench_error *err);
// Reads table[key] as a pin name. A missing key is an error when required
// (else *pin is -1); a non-string or unknown pin name is an error.
bool bench_get_pin(const toml::table &table, const char *key, bool required, bench_pin_t *pin, bench_error *err);
// Reads table[key] as a string: a missing one gives `fallback` (null when
// required: an error). The result points into the parsed file, which the
// bench keeps for the life of the process.
bool bench_get_string(const toml::table &table, const char *key, const char *fallback, const char **out,
                      bench_error *err);
// Reads table[key] as an integer in [min, max]; missing gives `fallback`.
bool bench_get_int(const toml::table &table, const char *key, int64_t fallback, int64_t min, int64_t max, int64_t *out,
                   bench_error *err);
// Calls fn for every table of a section given as `[[key]]` (an array of
// tables) or as a single `[key]` table; anything else fails.
bool bench_each_table(const toml::node &section, bool (*fn)(const toml::table &t, bench_error *err), bench_error *err);

// ---- Control channel -------------------------------------------------------

// The reply being written for one command. A command writes zero or more
// data lines and ends with exactly one `ok` or `error` line; when it writes
// neither, "ok" is sent for it.
struct bench_reply;
void bench_reply_line(bench_reply *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void bench_reply_ok(bench_reply *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));      // "ok TEXT"
void bench_reply_error(bench_reply *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));   // "error TEXT"

struct bench_command {
    const char *name;    // the first word of the line; null ends a table
    const char *usage;   // "press BUTTON": shown by `help`
    // argv[0] is the name; words are separated by blanks. Runs on the
    // control channel's thread, without the critical section.
    void (*run)(int argc, char **argv, bench_reply *reply);
};

// Sends "event NAME TEXT" to every client that ran `watch NAME`. Any
// thread, critical section held or not; never blocks (a client that does
// not read loses events and is told so).
void bench_event(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Trace -----------------------------------------------------------------

// Declares a signal of `width` bits (1 to 64) in scope `scope` (a VCD
// module, e.g. "bench" or "i2c0"); names must stay valid. Returns its
// number, or -EBUSY once the trace has started, -ENOMEM past 512 signals.
// Without --trace the calls succeed and record nothing.
int bench_trace_signal(const char *scope, const char *name, unsigned width);
// Records a new value at the board's current uptime. For 1-bit signals
// `bench_trace_set_level` also takes z and x.
void bench_trace_set(int signal, uint64_t value);
void bench_trace_set_level(int signal, bench_level level);

// ---- Models ----------------------------------------------------------------

struct bench_model {
    const char *section;                                       // top-level key of the wiring file
    bool (*parse)(const toml::node &node, bench_error *err);   // that key's value; null: the key is not accepted
    bool (*check)(bench_error *err);                           // after the whole file was read; may be null
    void (*start)(void);                                       // may be null
    void (*stop)(void);                                        // may be null
    const bench_command *commands;                             // may be null
};
// The table of models (models.cpp), ending with a null pointer.
extern const bench_model *const bench_models[];

// ---- Start-up (the process entry) -------------------------------------------

// Reads the wiring file (null: none; the board's own parts only), opens
// the trace (null: none) and the control socket (null: none), starts the
// models. 0, or -1 after printing what is wrong on standard error
// ("FILE:LINE:COLUMN: message" for the wiring file).
int bench_open(const char *wiring, const char *control, const char *trace);
