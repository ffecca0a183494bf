// A generic register-map device on I2C, for a user's own chip: up to 256
// byte-wide registers behind a register pointer, as most sensors and port
// expanders have them. The first byte of a write sets the pointer; the
// bytes after it are stored from there, the pointer advancing after each;
// a read sends from the pointer on, advancing likewise. Past the last
// register the pointer wraps to 0. Writes to a read-only register are
// acknowledged and dropped. The wiring file gives the register count,
// initial values and read-only registers.
#include <string.h>

#include "sim/bus_devices.h"

namespace {

ks_regmap *of(ks_i2c_target *t) { return reinterpret_cast<ks_regmap *>(t); }

void advance(ks_regmap *r) { r->pointer = (uint8_t)((r->pointer + 1u) % r->count); }

bool on_start(ks_i2c_target *t, bool read) {
    ks_regmap *r = of(t);
    if (!read) {
        r->have_pointer = false;
    }
    return true;
}

bool on_write(ks_i2c_target *t, uint8_t byte) {
    ks_regmap *r = of(t);
    if (!r->have_pointer) {
        r->pointer = (uint8_t)(byte % r->count);
        r->have_pointer = true;
        return true;
    }
    if ((r->read_only[r->pointer / 8] & (1u << (r->pointer % 8))) == 0) {
        r->reg[r->pointer] = byte;
    }
    advance(r);
    return true;
}

uint8_t on_read(ks_i2c_target *t) {
    ks_regmap *r = of(t);
    uint8_t byte = r->reg[r->pointer];
    advance(r);
    return byte;
}

void on_stop(ks_i2c_target *) {}

const ks_i2c_target_ops regmap_ops = {on_start, on_write, on_read, on_stop};

}   // namespace

void ks_regmap_init(ks_regmap *r, uint8_t address, uint16_t count) {
    memset(r, 0, sizeof(*r));
    r->target.ops = &regmap_ops;
    r->target.address = address;
    r->count = count == 0 || count > 256 ? 256 : count;
}
