// A temperature and humidity sensor of the SHT3x kind on I2C.
//
// Datasheet behaviour: commands are 16 bits, most significant byte first.
// Single-shot measurements 0x2400/0x240B/0x2416 (high/medium/low
// repeatability, no clock stretching) take 15/6/4 ms; until then a read
// header is not acknowledged. With clock stretching (0x2C06/0x2C0D/0x2C10)
// the sensor holds the clock until the result is there, so the read
// succeeds. Periodic mode (0x20xx ... 0x27xx, 0.5 to 10 measurements per
// second) measures on its own; fetch data (0xE000) reads the latest result
// and no result is there again until the next one (a read header then gets
// no acknowledge); break (0x3093) stops it. Soft reset 0x30A2, heater on
// 0x306D and off 0x3066, status 0xF32D (two bytes and CRC), clear status
// 0x3041. An unknown command is not acknowledged on its second byte and
// sets the status's command bit (1). A result is six bytes: temperature
// word, CRC, humidity word, CRC; T = -45 + 175 * St / 65535 degrees Celsius,
// RH = 100 * Srh / 65535 percent; the CRC is CRC-8 with polynomial 0x31 and
// initial value 0xFF over each word. Status bit 4 (reset detected) is set
// at power-up and by a reset; bit 13 tells the heater is on.
#include <math.h>
#include <string.h>

#include "sim/bus_devices.h"

namespace {

ks_sht3x *of(ks_i2c_target *t) { return reinterpret_cast<ks_sht3x *>(t); }

uint16_t raw_of(float value, float offset, float span) {
    float s = (value - offset) * 65535.0f / span;
    if (s < 0.0f) {
        return 0;
    }
    if (s > 65535.0f) {
        return 65535;
    }
    return (uint16_t)lroundf(s);
}

void put_word(uint8_t *out, uint16_t word) {
    out[0] = (uint8_t)(word >> 8);
    out[1] = (uint8_t)word;
    out[2] = ks_crc8_31(out, 2);
}

// The result of a measurement made now.
void measure(ks_sht3x *s) {
    put_word(s->out, raw_of(s->temperature, -45.0f, 175.0f));
    put_word(s->out + 3, raw_of(s->humidity, 0.0f, 100.0f));
    if (s->corrupt > 0) {
        --s->corrupt;
        s->out[2] ^= 0x5A;   // a flipped pattern in the temperature CRC
    }
    s->out_len = 6;
    s->out_pos = 0;
}

bool periodic_ready(ks_sht3x *s) { return s->periodic && s->now_us() >= s->next_at; }

void reset(ks_sht3x *s) {
    s->heater = false;
    s->periodic = false;
    s->have_data = false;
    s->out_len = 0;
    s->status = 0x0010;
}

bool run_command(ks_sht3x *s, uint16_t cmd) {
    int64_t now = s->now_us();
    switch (cmd) {
        case 0x2400:
        case 0x240B:
        case 0x2416: {
            int64_t duration = cmd == 0x2400 ? 15000 : cmd == 0x240B ? 6000 : 4000;
            s->periodic = false;
            s->have_data = true;
            s->ready_at = now + duration;
            measure(s);
            return true;
        }
        case 0x2C06:
        case 0x2C0D:
        case 0x2C10:
            s->periodic = false;
            s->have_data = true;
            s->ready_at = now;   // the clock is stretched until it is done
            measure(s);
            return true;
        case 0xE000:
            if (periodic_ready(s)) {
                measure(s);
                s->have_data = true;
                s->ready_at = now;
                while (s->next_at <= now) {
                    s->next_at += s->period_us;
                }
            } else {
                s->have_data = false;
            }
            return true;
        case 0x3093:
            s->periodic = false;
            return true;
        case 0x30A2:
            reset(s);
            return true;
        case 0x306D:
            s->heater = true;
            s->status |= 0x2000;
            return true;
        case 0x3066:
            s->heater = false;
            s->status &= (uint16_t)~0x2000;
            return true;
        case 0x3041:
            s->status &= (uint16_t)~0x8C13u;
            return true;
        case 0xF32D:
            put_word(s->out, s->status);
            s->out_len = 3;
            s->out_pos = 0;
            s->have_data = true;
            s->ready_at = now;
            return true;
        default:
            break;
    }
    // Periodic mode: the first byte picks the rate, the second the repeatability.
    static const struct {
        uint16_t cmd;
        int64_t period_us;
    } periodic[] = {
        {0x2032, 2000000}, {0x2024, 2000000}, {0x202F, 2000000}, {0x2130, 1000000}, {0x2126, 1000000},
        {0x212D, 1000000}, {0x2236, 500000},  {0x2220, 500000},  {0x222B, 500000},  {0x2334, 250000},
        {0x2322, 250000},  {0x2329, 250000},  {0x2737, 100000},  {0x2721, 100000},  {0x272A, 100000},
    };
    for (const auto &p : periodic) {
        if (p.cmd == cmd) {
            s->periodic = true;
            s->period_us = p.period_us;
            s->have_data = false;
            s->next_at = now + p.period_us;
            return true;
        }
    }
    s->status |= 0x0002;
    return false;
}

bool on_start(ks_i2c_target *t, bool read) {
    ks_sht3x *s = of(t);
    s->cmd_len = 0;
    if (!read) {
        return true;
    }
    // A read header: acknowledged once a result waits and is complete.
    if (!s->have_data || s->now_us() < s->ready_at || s->out_pos >= s->out_len) {
        return false;
    }
    return true;
}

bool on_write(ks_i2c_target *t, uint8_t byte) {
    ks_sht3x *s = of(t);
    if (s->cmd_len >= 2) {
        return false;   // no command here takes data
    }
    s->cmd[s->cmd_len++] = byte;
    if (s->cmd_len == 2) {
        bool ok = run_command(s, (uint16_t)(s->cmd[0] << 8 | s->cmd[1]));
        if (ok) {
            s->status &= (uint16_t)~0x0002;
        }
        return ok;
    }
    return true;
}

uint8_t on_read(ks_i2c_target *t) {
    ks_sht3x *s = of(t);
    if (s->out_pos < s->out_len) {
        uint8_t b = s->out[s->out_pos++];
        if (s->out_pos == s->out_len) {
            s->have_data = false;
        }
        return b;
    }
    return 0xFF;
}

void on_stop(ks_i2c_target *t) { of(t)->cmd_len = 0; }

const ks_i2c_target_ops sht3x_ops = {on_start, on_write, on_read, on_stop};

}   // namespace

void ks_sht3x_init(ks_sht3x *s, uint8_t address) {
    memset(s, 0, sizeof(*s));
    s->target.ops = &sht3x_ops;
    s->target.address = address;
    s->now_us = ks_model_clock_us;
    s->temperature = 22.5f;
    s->humidity = 45.0f;
    reset(s);
}

void ks_sht3x_set(ks_sht3x *s, float temperature, float humidity) {
    s->temperature = temperature;
    s->humidity = humidity;
}
