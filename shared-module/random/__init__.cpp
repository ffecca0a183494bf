// The generator behind the random module: the 32-bit "yasmarang" generator,
// stepped exactly as written below so that a seed gives the same sequence
// everywhere. The state lives in initialised static storage: it is set once
// at start-up, survives soft reloads, and only seed() resets it. The pad
// value 0xEDA4BABA marks a generator that has never been seeded (seeding
// with that value has the same effect).
#include <cstring>

#include "shared-bindings/os/__init__.h"
#include "shared-bindings/random/__init__.h"
#include "shared-bindings/time/__init__.h"

static const uint32_t UNSEEDED_PAD = 0xEDA4BABAu;

static uint32_t yasmarang_pad = UNSEEDED_PAD;
static uint32_t yasmarang_n = 69;
static uint32_t yasmarang_d = 233;
static uint8_t yasmarang_dat = 0;

static uint32_t rotl(uint32_t v, unsigned int k) { return (v << k) | (v >> (32 - k)); }
static uint32_t rotr(uint32_t v, unsigned int k) { return (v >> k) | (v << (32 - k)); }

void common_hal_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t common_hal_random_next(void) {
    if (yasmarang_pad == UNSEEDED_PAD) {
        uint8_t b[4];
        if (common_hal_os_urandom(b, sizeof(b))) {
            std::memcpy(&yasmarang_pad, b, sizeof(yasmarang_pad));
        } else {
            yasmarang_pad = (uint32_t)common_hal_time_monotonic_ms();
        }
    }
    yasmarang_pad += yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = rotl(yasmarang_pad, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotr(yasmarang_pad, 1);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ yasmarang_pad ^ (yasmarang_d >> 8) ^ 1);
    return yasmarang_pad ^ (yasmarang_d << 5) ^ (yasmarang_pad >> 18) ^ ((uint32_t)yasmarang_dat << 1);
}

// Draws below the smallest all-ones mask that covers the count and retries
// until the draw lies in the range, so every value is equally likely.
int32_t common_hal_random_range(int32_t start, int32_t step, uint32_t count) {
    uint32_t mask = 1;
    while ((count & mask) < count) {
        mask = (mask << 1) | 1;
    }
    uint32_t r;
    do {
        r = common_hal_random_next() & mask;
    } while (r >= count);
    return (int32_t)((int64_t)start + (int64_t)step * r);
}

float common_hal_random_float(void) {
    uint32_t bits = (common_hal_random_next() & 0x7fffffu) | 0x3f800000u;
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}
