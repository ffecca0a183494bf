// Cost of float repr: the shortest-text search with its read-back
// verification, for random stored values (most need 8 or 9 digits and
// several verification steps), small integers (short texts found at once)
// and powers of ten. Prints nanoseconds per call and the mean text length
// of each set. Not a test.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "py/formatfloat.h"
#include "py/obj.h"

namespace {

uint32_t xorshift(uint32_t *s) {
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}

float stored(float f) { return om_obj_float_value(om_obj_new_float(f)); }

// Formats every value `rounds` times; the text lengths are summed so the
// work cannot be dropped.
void run(const char *name, const std::vector<float> &values, int rounds) {
    char buf[32];
    size_t total_len = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (float v : values) {
            total_len += (size_t)om_format_float(v, buf, sizeof(buf), 'g', OM_FLOAT_REPR_PREC, 0);
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double calls = (double)values.size() * rounds;
    std::printf("%-16s %8zu values  %8.1f ns/call  mean length %.2f\n", name, values.size(), secs * 1e9 / calls,
                (double)total_len / calls);
}

}   // namespace

int main() {
    std::vector<float> random_values, integers, powers;
    uint32_t seed = 12345;
    while (random_values.size() < 100000) {
        uint32_t b = xorshift(&seed);
        if (((b >> 23) & 0xff) == 0xff) {
            continue;
        }
        float f;
        std::memcpy(&f, &b, sizeof(f));
        random_values.push_back(stored(f));
    }
    for (int i = -5000; i < 5000; ++i) {
        integers.push_back((float)i * 7.0f);
    }
    for (int n = -45; n <= 38; ++n) {
        powers.push_back(stored(om_decimal_exp(1.0f, n)));
    }
    run("random", random_values, 5);
    run("integers", integers, 50);
    run("powers of ten", powers, 5000);
    return 0;
}
