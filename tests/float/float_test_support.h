// Helpers of the float text tests: formatting into a std::string, the stored
// (30-bit word) form of a value, and bit-level conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "py/formatfloat.h"
#include "py/obj.h"

namespace floattest {

inline uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

inline float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

// The value as a Python float holds it: through the object word.
inline float stored(float f) { return om_obj_float_value(om_obj_new_float(f)); }

// Equal as stored values (the two dropped mantissa bits do not count).
inline bool same_stored(float a, float b) { return om_obj_new_float(a) == om_obj_new_float(b); }

inline std::string format(float f, char fmt, int prec, char sign = 0, size_t buf_size = 32) {
    char buf[64];
    int len = om_format_float(f, buf, buf_size, fmt, prec, sign);
    return std::string(buf, (size_t)len);
}

inline std::string repr(float f) { return format(f, 'g', OM_FLOAT_REPR_PREC); }

// Parses the whole of text with the interpreter's parser; false when the
// parser rejects it or stops early.
inline bool parse_all(const std::string &text, float *out) {
    const char *end = om_parse_float_internal(text.data(), text.size(), out);
    return end == text.data() + text.size();
}

// Significant digits of a formatted number (sign, point, exponent and
// leading/trailing zeros not counted).
inline int significant_digits(const std::string &text) {
    std::string digits;
    for (char c : text) {
        if (c == 'e' || c == 'E') {
            break;
        }
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return 0;
    }
    size_t last = digits.find_last_not_of('0');
    return (int)(last - first + 1);
}

// Deterministic pseudo-random sequence (xorshift32).
struct rng_t {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

}   // namespace floattest
