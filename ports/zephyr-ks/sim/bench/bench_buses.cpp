// The bus devices of the bench, their wiring-file sections and control
// commands (the models themselves are sim/*_sim.cpp):
//
//   [[i2c]]      name, kind = "eeprom24" | "sht3x" | "regmap",
//                bus = "i2c0" (default) | "i2c1", address (0x08..0x77)
//     eeprom24:  file (the host file holding the contents), size = 32768
//                (bytes, 128..65536, a power of two), page = 64 (bytes)
//     sht3x:     temperature = 22.5 (degrees C), humidity = 45.0 (%RH);
//                address defaults to 0x44
//     regmap:    registers = 256, values = [[register, value], ...],
//                read_only = [register, ...]
//   [[sdcard]]   name, cs (the chip-select pin), image (a FAT image or any
//                file of whole 512-byte blocks), capacity = "auto" |
//                "standard" | "high", version = 2 | 1, fault = "none" (see
//                `sdcard`)
//   [uart]       to = "none" | "loopback" | "pty", link (a symbolic link
//                made to the pseudo-terminal)
//   [[encoder]]  name, a, b: a quadrature encoder whose contacts connect
//                its two pins to GND (the board needs its pull-ups)
//
// Control commands: `sensor NAME TEMP HUMIDITY` sets what an sht3x reads,
// `corrupt NAME [COUNT]` sends its next COUNT measurements (1) with a bad
// CRC, `sdcard NAME FAULT` makes a card misbehave, `turn ENCODER STEPS
// [fast]` turns an encoder by whole detents (negative: backwards).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "bench_internal.h"
#include "sim/bus_devices.h"
#include "sim/bus_sim.h"
#include "sim/gpio_sim.h"

namespace {

// Accepts 1 to 31 characters from letters, digits, '_' and '-'. A blank can never be part of a
// name, which matters because the control channel splits its command lines at blanks: a part
// called "my card" could not be addressed there.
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

// Finishes a part whose record the caller has already filled in apart from its name. The record is
// registered by address, so it must live as long as the process, which is why callers pass one
// inside a static array.
bool add_named_part(const toml::table &t, bench_part *part, bench_error *err) {
    const char *name = nullptr;
    if (!bench_get_string(t, "name", nullptr, &name, err)) {
        return false;
    }
    // The dereference relies on the call above: with a null fallback a missing "name" is an error,
    // so the node exists here.
    const toml::node &at = *t.get("name");
    if (!valid_name(name)) {
        return bench_fail(err, at, "part name '%s' must be 1 to 31 letters, digits, '_' or '-'", name);
    }
    // The name is not copied. It points into the parsed wiring file, which the bench keeps for the
    // life of the process.
    part->name = name;
    int rc = bench_part_add(part);
    if (rc == -EEXIST) {
        return bench_fail(err, at, "the name '%s' is taken (by another part or a pin)", name);
    }
    return rc == 0 || bench_fail(err, at, "too many parts");
}

// Reads a required pin and restricts it to the processor's GPIO controller. bench_get_pin also
// accepts the names of the Wi-Fi chip's three lines, which belong to a different port and are
// refused here.
bool header_pin(const toml::table &t, const char *key, bench_pin_t *pin, bench_error *err) {
    if (!bench_get_pin(t, key, true, pin, err)) {
        return false;
    }
    // *pin cannot be -1 at this point, because that value is only given for a missing optional key
    // and this key is required.
    if (bench_pin_port(*pin) != &ks_device_gpio0) {
        return bench_fail(err, *t.get(key), "%s is a line of the Wi-Fi chip, not a pin of the board's header",
                          bench_pin_name(*pin));
    }
    return true;
}

// Reads an optional number. Integers count as numbers too, so `temperature = 22` is accepted and
// gives 22.0, while a quoted "22" is an error at its own position.
bool get_float(const toml::table &t, const char *key, double fallback, double *out, bench_error *err) {
    const toml::node *node = t.get(key);
    if (node == nullptr) {
        *out = fallback;
        return true;
    }
    if (!node->is_number()) {
        return bench_fail(err, *node, "'%s' must be a number", key);
    }
    *out = node->value<double>().value_or(fallback);
    return true;
}

// Looks up a part for a command and checks its kind before the caller casts part->data to that
// model's record; without the check, naming an SD card in `sensor` would treat its memory as an
// I2C record. On null the error line has been written already, so the caller must return without
// replying again.
const bench_part *find_part(const char *name, const char *kind, bench_reply *reply) {
    const bench_part *part = bench_part_find(name);
    if (part == nullptr) {
        bench_reply_error(reply, "no part '%s' (try 'list')", name);
        return nullptr;
    }
    if (strcmp(part->kind, kind) != 0) {
        bench_reply_error(reply, "'%s' is a %s, not a %s", name, part->kind, kind);
        return nullptr;
    }
    return part;
}

// ---- I2C devices

struct i2c_part_t {
    bench_part part;
    const struct device *bus;
    union {
        ks_eeprom24 eeprom;
        ks_sht3x sensor;
        ks_regmap regmap;
    };
    ks_i2c_target *target;
};

// Fixed arrays keep each record at a constant address. The bus and the part table hold pointers
// into them, which a container that moves its elements when it grows would break.
constexpr int kMaxI2c = 16;
i2c_part_t i2c_parts[kMaxI2c];
int i2c_count;

// Reports "writing" until the device's own clock reaches busy_until, so the word changes back to
// "ready" by itself, without anything having to clear a flag.
void eeprom_state(const bench_part *part, char *buf, size_t len) {
    const ks_eeprom24 &e = ((const i2c_part_t *)part->data)->eeprom;
    snprintf(buf, len, "%s", e.now_us() < e.busy_until ? "writing" : "ready");
}

void sensor_state(const bench_part *part, char *buf, size_t len) {
    const ks_sht3x &s = ((const i2c_part_t *)part->data)->sensor;
    snprintf(buf, len, "%.2fC %.2f%%", (double)s.temperature, (double)s.humidity);
}

void regmap_state(const bench_part *part, char *buf, size_t len) {
    const ks_regmap &r = ((const i2c_part_t *)part->data)->regmap;
    snprintf(buf, len, "pointer %u", (unsigned)r.pointer);
}

// Applies the optional contents and write protection of a register map. It needs r->count for its
// range checks, so ks_regmap_init must have run first. Entries are applied in file order: if a
// register is listed twice in 'values', the last value stays.
bool parse_regmap(const toml::table &t, ks_regmap *r, bench_error *err) {
    if (const toml::node *values = t.get("values")) {
        const toml::array *pairs = values->as_array();
        if (pairs == nullptr) {
            return bench_fail(err, *values, "'values' is a list of [register, value] pairs");
        }
        for (const toml::node &pair : *pairs) {
            const toml::array *p = pair.as_array();
            // Every malformed shape is folded into -1: an entry that is not an array, one without
            // exactly two elements, or an element that is not an integer. The single range check
            // below then reports them all at the pair's position.
            int64_t reg = p != nullptr && p->size() == 2 ? (*p)[0].value<int64_t>().value_or(-1) : -1;
            int64_t value = p != nullptr && p->size() == 2 ? (*p)[1].value<int64_t>().value_or(-1) : -1;
            if (reg < 0 || reg >= r->count || value < 0 || value > 255) {
                return bench_fail(err, pair, "each of 'values' is [register, value]: a register below %u, a byte",
                                  (unsigned)r->count);
            }
            r->reg[reg] = (uint8_t)value;
        }
    }
    if (const toml::node *ro = t.get("read_only")) {
        const toml::array *regs = ro->as_array();
        if (regs == nullptr) {
            return bench_fail(err, *ro, "'read_only' is a list of registers");
        }
        for (const toml::node &n : *regs) {
            int64_t reg = n.value<int64_t>().value_or(-1);
            if (reg < 0 || reg >= r->count) {
                return bench_fail(err, n, "a register below %u", (unsigned)r->count);
            }
            // One bit per register, eight to a byte. Register 10 sets bit 2 of byte 1, since 10 /
            // 8 is 1 and 10 % 8 is 2. Naming a register twice does no harm.
            r->read_only[reg / 8] |= (uint8_t)(1u << (reg % 8));
        }
    }
    return true;
}

// Builds one device in the next free slot: the kind selects the allowed keys, the model is
// initialised, its target is attached to the bus, and last the part is registered under its name.
// The slot is not counted until the attach has been done, so an error before that leaves i2c_count
// as it was.
bool parse_one_i2c(const toml::table &t, bench_error *err) {
    const char *kind = nullptr;
    if (!bench_get_string(t, "kind", nullptr, &kind, err)) {
        return false;
    }
    static const char *const eeprom_keys[] = {"name", "kind", "bus", "address", "file", "size", "page", nullptr};
    static const char *const sensor_keys[] = {"name", "kind", "bus", "address", "temperature", "humidity", nullptr};
    static const char *const regmap_keys[] = {"name",      "kind",   "bus",       "address",
                                              "registers", "values", "read_only", nullptr};
    // The kind has to be known before the keys can be checked, because each kind has its own list.
    // That way `page` on an sht3x is reported as an unknown key instead of being ignored.
    const char *const *keys = strcmp(kind, "eeprom24") == 0 ? eeprom_keys
                              : strcmp(kind, "sht3x") == 0  ? sensor_keys
                              : strcmp(kind, "regmap") == 0 ? regmap_keys
                                                            : nullptr;
    if (keys == nullptr) {
        return bench_fail(err, *t.get("kind"), "'kind' is \"eeprom24\", \"sht3x\" or \"regmap\", not \"%s\"", kind);
    }
    if (!bench_check_keys(t, keys, err)) {
        return false;
    }
    if (i2c_count == kMaxI2c) {
        return bench_fail(err, t, "too many I2C devices (at most %d)", kMaxI2c);
    }
    i2c_part_t *d = &i2c_parts[i2c_count];
    const char *bus = nullptr;
    int64_t address = 0;
    // An address outside 0x08..0x77 in the file is an error, but the fallback is given as it is. A
    // regmap has no default address, so it uses -1 to mean that the key was missing, which the
    // check after the bus name reports. An eeprom24 falls back to 0x50.
    if (!bench_get_string(t, "bus", "i2c0", &bus, err) || !bench_get_int(t, "address",
                                                                         strcmp(kind, "sht3x") == 0      ? 0x44
                                                                         : strcmp(kind, "eeprom24") == 0 ? 0x50
                                                                                                         : -1,
                                                                         0x08, 0x77, &address, err)) {
        return false;
    }
    if (strcmp(bus, "i2c0") != 0 && strcmp(bus, "i2c1") != 0) {
        return bench_fail(err, *t.get("bus"), "'bus' is \"i2c0\" or \"i2c1\", not \"%s\"", bus);
    }
    if (address < 0) {
        return bench_fail(err, t, "an I2C device needs its 'address'");
    }
    d->bus = strcmp(bus, "i2c0") == 0 ? &ks_device_i2c0 : &ks_device_i2c1;
    if (strcmp(kind, "eeprom24") == 0) {
        const char *file = nullptr;
        int64_t size = 0, page = 0;
        if (!bench_get_string(t, "file", nullptr, &file, err) ||
            !bench_get_int(t, "size", 32768, 128, 65536, &size, err) ||
            !bench_get_int(t, "page", 64, 8, 256, &page, err)) {
            return false;
        }
        // size and page were only range-checked one by one; whether they fit together is decided
        // here, and -EINVAL is blamed on the whole table. Other failures are negative errno values
        // about the host file, so they are reported at 'file', a required key whose node is
        // certain to exist.
        int rc = ks_eeprom24_init(&d->eeprom, (uint8_t)address, file, (uint32_t)size, (uint16_t)page);
        if (rc == -EINVAL) {
            return bench_fail(err, t, "no 24-series part has %lld bytes in pages of %lld", (long long)size,
                              (long long)page);
        }
        if (rc != 0) {
            return bench_fail(err, *t.get("file"), "cannot open '%s': %s", file, strerror(-rc));
        }
        d->target = &d->eeprom.target;
        // The name stays null until add_named_part sets it. The kind is "eeprom", not the
        // "eeprom24" of the wiring file: it is this word that find_part and stop_i2c compare. An
        // I2C device has no pin of its own, hence -1.
        d->part = {nullptr, "eeprom", -1, eeprom_state, d};
    } else if (strcmp(kind, "sht3x") == 0) {
        double temperature = 0, humidity = 0;
        if (!get_float(t, "temperature", 22.5, &temperature, err) || !get_float(t, "humidity", 45.0, &humidity, err)) {
            return false;
        }
        ks_sht3x_init(&d->sensor, (uint8_t)address);
        ks_sht3x_set(&d->sensor, (float)temperature, (float)humidity);
        d->target = &d->sensor.target;
        d->part = {nullptr, "sensor", -1, sensor_state, d};
    } else {
        int64_t count = 0;
        if (!bench_get_int(t, "registers", 256, 1, 256, &count, err)) {
            return false;
        }
        // Must come before parse_regmap, which checks each register against the count set here and
        // writes straight into the register array.
        ks_regmap_init(&d->regmap, (uint8_t)address, (uint16_t)count);
        if (!parse_regmap(t, &d->regmap, err)) {
            return false;
        }
        d->target = &d->regmap.target;
        d->part = {nullptr, "regmap", -1, regmap_state, d};
    }
    if (ks_i2c_sim_attach(d->bus, d->target) == -EADDRINUSE) {
        const toml::node *at = t.get("address");
        // The address may have come from the default, for example with two sht3x entries that both
        // omit it and meet at 0x44. There is no 'address' node then, so the error points at the
        // table. The cast gives both branches of the conditional the same type.
        return bench_fail(err, at != nullptr ? *at : static_cast<const toml::node &>(t),
                          "two devices at address 0x%02llx of %s", (long long)address, bus);
    }
    // Counted before the name is registered, because the bus already points to this slot and it
    // must not be handed out again even if the name is refused.
    ++i2c_count;
    return add_named_part(t, &d->part, err);
}

// Goes through bench_each_table, so a single `[i2c]` table works as well as a `[[i2c]]` list.
bool parse_i2c(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_i2c, err); }

// Has the host write EEPROM contents to disk before the process ends or reboots. The kind test is
// essential: for a sensor or a register map the bytes read as eeprom.fd belong to another member
// of the union.
void stop_i2c(void) {
    for (int i = 0; i < i2c_count; i++) {
        if (strcmp(i2c_parts[i].part.kind, "eeprom") == 0) {
            fsync(i2c_parts[i].eeprom.fd);
        }
    }
}

void run_sensor(int argc, char **argv, bench_reply *reply) {
    if (argc != 4) {
        bench_reply_error(reply, "usage: %s SENSOR TEMPERATURE HUMIDITY", argv[0]);
        return;
    }
    const bench_part *part = find_part(argv[1], "sensor", reply);
    if (part == nullptr) {
        return;
    }
    char *end1 = nullptr, *end2 = nullptr;
    double temperature = strtod(argv[2], &end1);
    double humidity = strtod(argv[3], &end2);
    // The end pointers catch trailing text: "22.5C" stops at the 'C' and is refused. Both values
    // are checked before either is stored, so a refused command leaves the sensor as it was.
    if (*end1 != '\0' || *end2 != '\0' || humidity < 0 || humidity > 100 || temperature < -45 || temperature > 130) {
        bench_reply_error(reply, "a temperature from -45 to 130 and a humidity from 0 to 100");
        return;
    }
    // Commands run without the critical section, while sensor_state is called with it held. Taking
    // it here makes the two values change together, so `get` cannot show a new temperature beside
    // an old humidity.
    unsigned key = irq_lock();
    ks_sht3x_set(&((i2c_part_t *)part->data)->sensor, (float)temperature, (float)humidity);
    irq_unlock(key);
    bench_reply_ok(reply, "%.2f %.2f", temperature, humidity);
}

// Sets how many of the coming measurements are corrupted. The count replaces what was left and is
// not added to it: `corrupt s 3` followed at once by `corrupt s 1` leaves one. A count of 0
// cancels the corruption.
void run_corrupt(int argc, char **argv, bench_reply *reply) {
    if (argc != 2 && argc != 3) {
        bench_reply_error(reply, "usage: %s SENSOR [COUNT]", argv[0]);
        return;
    }
    const bench_part *part = find_part(argv[1], "sensor", reply);
    if (part == nullptr) {
        return;
    }
    long count = argc == 3 ? strtol(argv[2], nullptr, 10) : 1;
    if (count < 0 || count > 1000) {
        bench_reply_error(reply, "a count from 0 to 1000");
        return;
    }
    unsigned key = irq_lock();
    ((i2c_part_t *)part->data)->sensor.corrupt = (unsigned)count;
    irq_unlock(key);
    bench_reply_ok(reply, "%ld", count);
}

const bench_command i2c_commands[] = {
    {"sensor", "sensor NAME T RH    what a temperature/humidity sensor measures next", run_sensor},
    {"corrupt", "corrupt NAME [N]    the sensor's next N measurements carry a bad CRC", run_corrupt},
    {nullptr, nullptr, nullptr},
};

// ---- SD cards

struct sdcard_part_t {
    bench_part part;
    ks_sdcard card;
};

constexpr int kMaxCards = 4;
sdcard_part_t cards[kMaxCards];
int card_count;

// A name's position is the number stored in card.fault: "crc" is entry 4 and is stored as 4. The
// order must therefore match the KS_SD_FAULT_ values, and a fault added there needs its name at
// the same place here, or sdcard_state would read past the end or print the wrong word.
const char *const fault_names[] = {"none", "absent", "version", "init-timeout", "crc", "read-timeout", "busy"};

void sdcard_state(const bench_part *part, char *buf, size_t len) {
    const ks_sdcard &c = ((const sdcard_part_t *)part->data)->card;
    // An injected fault hides the card's own condition; "idle" and "ready" are only shown while
    // there is none.
    snprintf(buf, len, "%s", c.fault == KS_SD_FAULT_NONE ? (c.idle ? "idle" : "ready") : fault_names[c.fault]);
}

// Turns a fault name into its number, or -1 when the exact, case-sensitive name is not in the
// table. Both the wiring file and the `sdcard` command go through it, so they accept the same
// words.
int fault_of(const char *name) {
    for (int i = 0; i < (int)(sizeof fault_names / sizeof fault_names[0]); i++) {
        if (strcmp(name, fault_names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Sets up one card in the order the steps depend on: all keys are read and checked first, then the
// image is opened, and only a card that opened is attached and counted.
bool parse_one_sdcard(const toml::table &t, bench_error *err) {
    static const char *const keys[] = {"name", "cs", "image", "capacity", "version", "fault", nullptr};
    if (!bench_check_keys(t, keys, err)) {
        return false;
    }
    if (card_count == kMaxCards) {
        return bench_fail(err, t, "too many SD cards (at most %d)", kMaxCards);
    }
    sdcard_part_t *c = &cards[card_count];
    bench_pin_t cs = -1;
    const char *image = nullptr, *capacity = nullptr, *fault = nullptr;
    int64_t version = 0;
    if (!header_pin(t, "cs", &cs, err) || !bench_get_string(t, "image", nullptr, &image, err) ||
        !bench_get_string(t, "capacity", "auto", &capacity, err) ||
        !bench_get_int(t, "version", 2, 1, 2, &version, err) || !bench_get_string(t, "fault", "none", &fault, err)) {
        return false;
    }
    // Three valid answers and one marker: -1 leaves the choice to ks_sdcard_init, 1 and 0 force
    // high or standard capacity, and -2 means the word was not recognised and never gets past the
    // next check.
    int high = strcmp(capacity, "auto") == 0       ? -1
               : strcmp(capacity, "high") == 0     ? 1
               : strcmp(capacity, "standard") == 0 ? 0
                                                   : -2;
    if (high == -2) {
        return bench_fail(err, *t.get("capacity"), "'capacity' is \"auto\", \"standard\" or \"high\", not \"%s\"",
                          capacity);
    }
    int f = fault_of(fault);
    if (f < 0) {
        return bench_fail(err, *t.get("fault"), "unknown fault \"%s\"", fault);
    }
    int rc = ks_sdcard_init(&c->card, bench_pin_port(cs), (gpio_pin_t)bench_pin_line(cs), image, high, version == 1);
    if (rc != 0) {
        return bench_fail(err, *t.get("image"), "cannot use '%s' as a card image: %s", image,
                          rc == -EINVAL ? "smaller than 4 KiB" : strerror(-rc));
    }
    c->card.fault = (uint8_t)f;
    c->part = {nullptr, "sdcard", cs, sdcard_state, c};
    // Every card is attached to this one SPI bus, which is why each needs its own 'cs' line,
    // passed to ks_sdcard_init as a port and a line number.
    ks_spi_sim_attach(&ks_device_pio0_spi0, &c->card.target);
    ++card_count;
    return add_named_part(t, &c->part, err);
}

bool parse_sdcards(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_sdcard, err); }

// Has the host write the image files to disk before the process ends or reboots. The loop needs no
// test as in stop_i2c: a counted slot had its image opened successfully.
void stop_sdcards(void) {
    for (int i = 0; i < card_count; i++) {
        fsync(cards[i].card.fd);
    }
}

void run_sdcard(int argc, char **argv, bench_reply *reply) {
    if (argc != 3) {
        bench_reply_error(reply, "usage: %s CARD FAULT", argv[0]);
        return;
    }
    const bench_part *part = find_part(argv[1], "sdcard", reply);
    if (part == nullptr) {
        return;
    }
    int f = fault_of(argv[2]);
    if (f < 0) {
        bench_reply_error(reply, "faults: none absent version init-timeout crc read-timeout busy");
        return;
    }
    // Only the fault number changes; the image and the rest of the card's state are kept, so
    // `sdcard NAME none` ends a fault without setting the card up again.
    unsigned key = irq_lock();
    ((sdcard_part_t *)part->data)->card.fault = (uint8_t)f;
    irq_unlock(key);
    bench_reply_ok(reply, "%s", fault_names[f]);
}

const bench_command sdcard_commands[] = {
    {"sdcard", "sdcard NAME FAULT   none|absent|version|init-timeout|crc|read-timeout|busy", run_sdcard},
    {nullptr, nullptr, nullptr},
};

// ---- The UART

bool parse_uart(const toml::node &node, bench_error *err) {
    const toml::table *t = node.as_table();
    if (t == nullptr) {
        return bench_fail(err, node, "[uart] is one table");
    }
    static const char *const keys[] = {"to", "link", nullptr};
    const char *to = nullptr, *link = nullptr;
    if (!bench_check_keys(*t, keys, err) || !bench_get_string(*t, "to", nullptr, &to, err) ||
        !bench_get_string(*t, "link", "", &link, err)) {
        return false;
    }
    // Anything that is not "loopback" or "pty" comes out as unconnected, including misspellings.
    // The test that follows separates a real "none" from a word such as "lopback", which is an
    // error.
    ks_uart_sim_wiring wiring = strcmp(to, "loopback") == 0 ? KS_UART_LOOPBACK
                                : strcmp(to, "pty") == 0    ? KS_UART_PTY
                                                            : KS_UART_UNCONNECTED;
    if (wiring == KS_UART_UNCONNECTED && strcmp(to, "none") != 0) {
        return bench_fail(err, *t->get("to"), "'to' is \"none\", \"loopback\" or \"pty\", not \"%s\"", to);
    }
    int rc = ks_uart_sim_wire(&ks_device_uart0, wiring, link);
    return rc == 0 || bench_fail(err, *t, "cannot wire the UART: %s", strerror(-rc));
}

// ---- Rotary encoders

struct encoder_t {
    bench_part part;
    bench_pin_t b;
    int driver_a, driver_b;
    uint8_t state;   // (A << 1) | B, 1 = contact open (pulled high)
    long position;   // detents turned
};

constexpr int kMaxEncoders = 4;
encoder_t encoders[kMaxEncoders];
int encoder_count;

void encoder_state(const bench_part *part, char *buf, size_t len) {
    snprintf(buf, len, "%ld", ((const encoder_t *)part->data)->position);
}

bool parse_one_encoder(const toml::table &t, bench_error *err) {
    static const char *const keys[] = {"name", "a", "b", nullptr};
    if (!bench_check_keys(t, keys, err)) {
        return false;
    }
    if (encoder_count == kMaxEncoders) {
        return bench_fail(err, t, "too many encoders (at most %d)", kMaxEncoders);
    }
    encoder_t *e = &encoders[encoder_count++];
    // The record is filled before the pins are read because header_pin writes A's pin straight
    // into part.pin; assigning the record afterwards would reset it to -1.
    e->part = {nullptr, "encoder", -1, encoder_state, e};
    if (!header_pin(t, "a", &e->part.pin, err) || !header_pin(t, "b", &e->b, err)) {
        return false;
    }
    // 3 means both contacts open, the rest position between detents. It agrees with the drivers
    // added later, which start out released, and encoder_move depends on that agreement since it
    // only touches contacts that differ from this state.
    e->state = 3;
    return add_named_part(t, &e->part, err);
}

bool parse_encoders(const toml::node &node, bench_error *err) { return bench_each_table(node, parse_one_encoder, err); }

// Adds the two drivers of each encoder once the whole file has been read. Both carry the encoder's
// name, so a conflict report on either net names the encoder. The name stays valid because it
// points into the kept wiring file.
void start_encoders(void) {
    for (int i = 0; i < encoder_count; i++) {
        encoder_t &e = encoders[i];
        e.driver_a = bench_driver_add(e.part.name, e.part.pin);
        e.driver_b = bench_driver_add(e.part.name, e.b);
    }
}

void sleep_us(long us) {
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    // When a signal interrupts the sleep, nanosleep stores the time still left in ts, so the loop
    // goes on with the remainder and does not start the whole pause again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// One quadrature transition: a closed contact pulls its line to GND. Each
// edge is delivered before the next one comes, as a real encoder turned at
// any speed the board's interrupts keep up with.
void encoder_move(encoder_t *e, uint8_t state, long pause_us) {
    // Bit 1 is A and bit 0 is B, and only a contact that changes is driven. Going from 3 (binary
    // 11) to 1 (01), A closes and pulls its line low while B is left alone.
    if ((state >> 1) != (e->state >> 1)) {
        bench_driver_set(e->driver_a, (state & 2) ? BENCH_DRIVE_NONE : BENCH_DRIVE_LOW);
    }
    if ((state & 1) != (e->state & 1)) {
        bench_driver_set(e->driver_b, (state & 1) ? BENCH_DRIVE_NONE : BENCH_DRIVE_LOW);
    }
    e->state = state;
    // Emulated interrupts honour the critical section, so this function must be called without it;
    // otherwise the edge could not be handled during the wait.
    gpio_sim_wait_edges(1000);
    if (pause_us > 0) {
        sleep_us(pause_us);
    }
}

// Turns an encoder on the control channel's thread and replies when the movement is over. Without
// "fast" each of the four transitions in a detent is followed by a 500 us pause, so a detent takes
// at least 2 ms and 10000 of them at least 20 s. "fast" drops the pause but still waits for the
// edges.
void run_turn(int argc, char **argv, bench_reply *reply) {
    if (argc != 3 && !(argc == 4 && strcmp(argv[3], "fast") == 0)) {
        bench_reply_error(reply, "usage: %s ENCODER STEPS [fast]", argv[0]);
        return;
    }
    const bench_part *part = find_part(argv[1], "encoder", reply);
    if (part == nullptr) {
        return;
    }
    char *end = nullptr;
    long steps = strtol(argv[2], &end, 10);
    if (*end != '\0' || steps < -10000 || steps > 10000) {
        bench_reply_error(reply, "steps: a whole number from -10000 to 10000");
        return;
    }
    encoder_t *e = (encoder_t *)part->data;
    long pause = argc == 4 ? 0 : 500;
    // Forward through the states 3, 1, 0, 2, 3 (A leads), backward the other way.
    static const uint8_t forward[4] = {1, 0, 2, 3};
    static const uint8_t backward[4] = {2, 0, 1, 3};
    for (long s = 0; s < labs(steps); s++) {
        for (int i = 0; i < 4; i++) {
            encoder_move(e, steps > 0 ? forward[i] : backward[i], pause);
        }
        // Counted only after all four transitions, so position is always in whole detents. `turn
        // NAME 0` moves nothing and replies with the current position.
        e->position += steps > 0 ? 1 : -1;
    }
    bench_reply_ok(reply, "%ld", e->position);
}

const bench_command encoder_commands[] = {
    {"turn", "turn ENCODER N [fast]  turn by N detents (negative: backwards)", run_turn},
    {nullptr, nullptr, nullptr},
};

}   // namespace

// A const object at namespace scope is local to its source file in C++. The extern declaration
// before each definition gives it external linkage, so the model table in models.cpp can refer to
// it.
extern const bench_model bench_model_i2c;
const bench_model bench_model_i2c = {"i2c", parse_i2c, nullptr, nullptr, stop_i2c, i2c_commands};
extern const bench_model bench_model_sdcard;
const bench_model bench_model_sdcard = {"sdcard", parse_sdcards, nullptr, nullptr, stop_sdcards, sdcard_commands};
extern const bench_model bench_model_uart;
const bench_model bench_model_uart = {"uart", parse_uart, nullptr, nullptr, nullptr, nullptr};
extern const bench_model bench_model_encoder;
// The only model here with a start function, because its drivers are added after the file has been
// read. It needs no stop: there is no host file behind an encoder.
const bench_model bench_model_encoder = {"encoder", parse_encoders, nullptr, start_encoders, nullptr, encoder_commands};
