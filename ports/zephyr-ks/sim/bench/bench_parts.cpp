// The simple parts: LEDs, push buttons and wires, and the board's own LED
// on the Wi-Fi chip's line 0, which is always there.
//
//   [[led]]      name, pin, active = "high" (lit while the pin is high) | "low"
//   [[button]]   name, pin, to = "GND" | "VCC" (where the closed contact
//                connects the pin), bounce_ms = 0..100, pull = "none" |
//                "up" | "down" (a resistor on the bench that holds the pin
//                while the button is released)
//   [[wire]]     from, to: two pins joined into one net
//
// An LED lights while its net is at its active level (a floating or
// undefined net leaves it dark). A button is a driver that, pressed, drives
// its net strongly to the level of `to`, and released lets go. With a
// bounce time, the contact opens and closes a few times within that time
// before it settles (the press and release commands return once it has).
#include <errno.h>
#include <string.h>
#include <time.h>

#include <zephyr/kernel.h>

#include "bench_internal.h"

namespace {

// Part names: what the control channel and the trace can carry.
bool valid_name(const char *name) {
    if (name[0] == '\0' || strlen(name) > 31) {
        return false;
    }
    for (const char *p = name; *p != '\0'; p++) {
        bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
                  *p == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Reads the `name` key and registers the part under it.
bool add_named_part(const toml::table &t, bench_part *part, bench_error *err) {
    const char *name = nullptr;
    if (!bench_get_string(t, "name", nullptr, &name, err)) {
        return false;
    }
    const toml::node &at = *t.get("name");
    if (!valid_name(name)) {
        return bench_fail(err, at, "part name '%s' must be 1 to 31 letters, digits, '_' or '-'", name);
    }
    part->name = name;
    int rc = bench_part_add(part);
    if (rc == -EEXIST) {
        return bench_fail(err, at, "the name '%s' is taken (by another part or a pin)", name);
    }
    if (rc != 0) {
        return bench_fail(err, at, "too many parts");
    }
    return true;
}

// Only the processor's lines reach the board's header.
bool header_pin(const toml::table &t, const char *key, bench_pin_t *pin, bench_error *err) {
    if (!bench_get_pin(t, key, true, pin, err)) {
        return false;
    }
    if (bench_pin_port(*pin) != bench_pin_port(bench_pin_find("GP0"))) {
        return bench_fail(err, *t.get(key), "%s is a line of the Wi-Fi chip, not a pin of the board's header",
                          bench_pin_name(*pin));
    }
    return true;
}

// ---- LEDs

struct led_t {
    bench_part part;
    bool active_high;
    bool lit;
    int signal;
};

constexpr int kMaxLeds = 32;
led_t leds[kMaxLeds];
int led_count;

void led_state(const bench_part *part, char *buf, size_t len) {
    snprintf(buf, len, "%s", ((const led_t *)part->data)->lit ? "on" : "off");
}

void led_follow(void *ctx, bench_pin_t pin, bench_level level) {
    (void)pin;
    led_t *led = (led_t *)ctx;
    bool lit = level == (led->active_high ? BENCH_HIGH : BENCH_LOW);
    if (lit == led->lit) {
        return;
    }
    led->lit = lit;
    bench_trace_set(led->signal, lit);
    char when[32];
    bench_format_time(bench_now_ticks(), when, sizeof when);
    bench_event(led->part.name, "%s %s", lit ? "on" : "off", when);
}

led_t *new_led(void) {
    if (led_count == kMaxLeds) {
        return nullptr;
    }
    led_t *led = &leds[led_count++];
    led->part = {nullptr, "led", -1, led_state, led};
    return led;
}

bool parse_one_led(const toml::table &t, bench_error *err) {
    static const char *const keys[] = {"name", "pin", "active", nullptr};
    if (!bench_check_keys(t, keys, err)) {
        return false;
    }
    led_t *led = new_led();
    if (led == nullptr) {
        return bench_fail(err, t, "too many LEDs (at most %d)", kMaxLeds - 1);
    }
    const char *active = nullptr;
    if (!header_pin(t, "pin", &led->part.pin, err) || !bench_get_string(t, "active", "high", &active, err)) {
        return false;
    }
    if (strcmp(active, "high") != 0 && strcmp(active, "low") != 0) {
        return bench_fail(err, *t.get("active"),
                          "'active' is \"high\" (lit while the pin is high) or \"low\", not \"%s\"", active);
    }
    led->active_high = strcmp(active, "high") == 0;
    return add_named_part(t, &led->part, err);
}

bool parse_leds(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_led, err); }

// The board's LED comes first, so its name is taken before the file's.
void board_led(void) {
    led_t *led = new_led();
    led->part.name = "LED";
    led->part.pin = bench_pin_find("PCYW43_GPIO_00");
    led->active_high = true;
    bench_part_add(&led->part);
}

void start_leds(void) {
    for (int i = 0; i < led_count; i++) {
        led_t &led = leds[i];
        led.signal = bench_trace_signal("bench", led.part.name, 1);
        bench_trace_set(led.signal, 0);
        bench_watch(led.part.pin, led_follow, &led);
        led_follow(&led, led.part.pin, bench_pin_level(led.part.pin));
    }
}

// ---- Buttons

struct button_t {
    bench_part part;
    bool to_vcc;
    bool pressed;
    int64_t bounce_ms;
    bench_drive pull;
    int driver;
    int pull_driver;
    int signal;
    const toml::table *where;
    char driver_name[48];   // "button b1", in conflict reports
    char pull_name[48];     // "pull-up of button b1"
};

constexpr int kMaxButtons = 32;
button_t buttons[kMaxButtons];
int button_count;

void button_state(const bench_part *part, char *buf, size_t len) {
    snprintf(buf, len, "%s", ((const button_t *)part->data)->pressed ? "pressed" : "released");
}

bool parse_one_button(const toml::table &t, bench_error *err) {
    static const char *const keys[] = {"name", "pin", "to", "bounce_ms", "pull", nullptr};
    if (!bench_check_keys(t, keys, err)) {
        return false;
    }
    if (button_count == kMaxButtons) {
        return bench_fail(err, t, "too many buttons (at most %d)", kMaxButtons);
    }
    button_t *b = &buttons[button_count++];
    b->part = {nullptr, "button", -1, button_state, b};
    b->where = &t;
    const char *to = nullptr;
    if (!header_pin(t, "pin", &b->part.pin, err) || !bench_get_string(t, "to", nullptr, &to, err) ||
        !bench_get_int(t, "bounce_ms", 0, 0, 100, &b->bounce_ms, err)) {
        return false;
    }
    if (strcmp(to, "GND") != 0 && strcmp(to, "VCC") != 0) {
        return bench_fail(err, *t.get("to"),
                          "'to' is \"GND\" or \"VCC\" (where the pressed button connects the pin), "
                          "not \"%s\"",
                          to);
    }
    b->to_vcc = strcmp(to, "VCC") == 0;
    const char *pull = nullptr;
    if (!bench_get_string(t, "pull", "none", &pull, err)) {
        return false;
    }
    if (strcmp(pull, "none") != 0 && strcmp(pull, "up") != 0 && strcmp(pull, "down") != 0) {
        return bench_fail(err, *t.get("pull"), "'pull' is \"none\", \"up\" or \"down\", not \"%s\"", pull);
    }
    b->pull = strcmp(pull, "up") == 0 ? BENCH_PULL_HIGH : strcmp(pull, "down") == 0 ? BENCH_PULL_LOW : BENCH_DRIVE_NONE;
    return add_named_part(t, &b->part, err);
}

bool parse_buttons(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_button, err); }

// Pressing a button to GND and one to VCC on one net shorts the supply.
bool check_buttons(bench_error *err) {
    for (int i = 0; i < button_count; i++) {
        for (int j = 0; j < i; j++) {
            const button_t &a = buttons[j];
            const button_t &b = buttons[i];
            if (a.to_vcc != b.to_vcc && bench_same_net(a.part.pin, b.part.pin)) {
                return bench_fail(err, *b.where,
                                  "button '%s' (to %s) is on one net with button '%s' (to %s): pressing both would "
                                  "short the supply",
                                  b.part.name, b.to_vcc ? "VCC" : "GND", a.part.name, a.to_vcc ? "VCC" : "GND");
            }
        }
    }
    return true;
}

void start_buttons(void) {
    for (int i = 0; i < button_count; i++) {
        button_t &b = buttons[i];
        snprintf(b.driver_name, sizeof b.driver_name, "button %s", b.part.name);
        b.driver = bench_driver_add(b.driver_name, b.part.pin);
        if (b.pull != BENCH_DRIVE_NONE) {
            snprintf(b.pull_name, sizeof b.pull_name, "%s of button %s",
                     b.pull == BENCH_PULL_HIGH ? "pull-up" : "pull-down", b.part.name);
            b.pull_driver = bench_driver_add(b.pull_name, b.part.pin);
            bench_driver_set(b.pull_driver, b.pull);
        }
        b.signal = bench_trace_signal("bench", b.part.name, 1);
        bench_trace_set(b.signal, 0);
    }
}

void contact(button_t *b, bool closed) {
    bench_driver_set(b->driver, closed ? (b->to_vcc ? BENCH_DRIVE_HIGH : BENCH_DRIVE_LOW) : BENCH_DRIVE_NONE);
}

void sleep_ms_fraction(int64_t ms, int eighths) {
    struct timespec ts;
    int64_t ns = ms * 1000000 * eighths / 8;
    ts.tv_sec = (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Moves the contact to `pressed`, bouncing first: closed, open, closed, open
// at 0, 1/8, 2/8 and 4/8 of the bounce time, settled at its end.
void actuate(button_t *b, bool pressed) {
    unsigned key = irq_lock();
    b->pressed = pressed;
    irq_unlock(key);
    bench_trace_set(b->signal, pressed);
    char when[32];
    bench_format_time(bench_now_ticks(), when, sizeof when);
    bench_event(b->part.name, "%s %s", pressed ? "pressed" : "released", when);
    if (b->bounce_ms > 0) {
        static const int at[] = {0, 1, 2, 4, 8};   // eighths of the bounce time
        for (int i = 0; i < 4; i++) {
            contact(b, (i % 2 == 0) == pressed);
            sleep_ms_fraction(b->bounce_ms, at[i + 1] - at[i]);
        }
    }
    contact(b, pressed);
}

void run_press(int argc, char **argv, bench_reply *reply) {
    if (argc != 2) {
        bench_reply_error(reply, "usage: %s BUTTON", argv[0]);
        return;
    }
    const bench_part *part = bench_part_find(argv[1]);
    if (part == nullptr) {
        bench_reply_error(reply, "no part '%s' (try 'list')", argv[1]);
        return;
    }
    if (part->state != button_state) {
        bench_reply_error(reply, "'%s' is a %s, not a button", argv[1], part->kind);
        return;
    }
    actuate((button_t *)part->data, strcmp(argv[0], "press") == 0);
    bench_reply_ok(reply, "%s", strcmp(argv[0], "press") == 0 ? "pressed" : "released");
}

const bench_command button_commands[] = {
    {"press", "press BUTTON      close the button's contact (returns once it settled)", run_press},
    {"release", "release BUTTON    open it again", run_press},
    {nullptr, nullptr, nullptr},
};

// ---- Wires

bool parse_one_wire(const toml::table &t, bench_error *err) {
    static const char *const keys[] = {"from", "to", nullptr};
    bench_pin_t from = -1;
    bench_pin_t to = -1;
    if (!bench_check_keys(t, keys, err) || !header_pin(t, "from", &from, err) || !header_pin(t, "to", &to, err)) {
        return false;
    }
    if (from == to) {
        return bench_fail(err, *t.get("to"), "a wire from %s to itself", bench_pin_name(from));
    }
    bench_join(from, to);
    return true;
}

bool parse_wires(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_wire, err); }

}   // namespace

extern const bench_model bench_model_led;
const bench_model bench_model_led = {"led", parse_leds, nullptr, start_leds, nullptr, nullptr};
extern const bench_model bench_model_button;
const bench_model bench_model_button = {"button",      parse_buttons, check_buttons,
                                        start_buttons, nullptr,       button_commands};
extern const bench_model bench_model_wire;
const bench_model bench_model_wire = {"wire", parse_wires, nullptr, nullptr, nullptr, nullptr};

// Called once, before the wiring file is read.
void bench_add_board_parts(void) { board_led(); }
