// Decimal text to float: the digits of the number accumulate into a 32-bit
// integer mantissa and a decimal exponent, and one correctly rounded scaling
// gives the value, so a text reads the same on every machine.
#include <cstdint>

#include "py/formatfloat.h"

namespace {

// Largest mantissa that still takes a digit: 429496727 * 10 + 9 < 2^32.
constexpr uint32_t MANT_LIMIT = 429496727u;
// Largest exponent that still takes a digit: 107374180 * 10 + 9 < 2^30.
constexpr int32_t EXP_LIMIT = 107374180;
// Decimal exponents beyond this range saturate (the scaling needs only
// about +-90); keeping the sum inside it leaves no room for overflow.
constexpr int64_t EXP_CLAMP = 100000;

struct mantissa_t {
    uint32_t mant;
    int64_t exp;   // decimal exponent from digits not taken, fraction digits taken

    // One digit at the current end of the text: taken into the mantissa
    // while there is room; otherwise an integer digit only scales the value
    // and a fraction digit is dropped.
    void take(uint32_t digit, bool in_fraction) {
        if (mant <= MANT_LIMIT) {
            mant = mant * 10 + digit;
            exp -= in_fraction ? 1 : 0;
        } else if (!in_fraction) {
            exp += 1;
        }
    }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}   // namespace

// Zeros are held back until a non-zero digit follows, so trailing zeros
// never use up the mantissa: pending integer zeros end up in the exponent,
// pending fraction zeros are dropped.
const char *om_parse_float_internal(const char *str, size_t len, om_float_t *result) {
    const char *p = str;
    const char *end = str + len;
    mantissa_t m{0, 0};
    size_t zeros_int = 0, zeros_frac = 0;
    bool in_fraction = false, any_digit = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        any_digit = true;
        if (c == '0') {
            ++(in_fraction ? zeros_frac : zeros_int);
            continue;
        }
        for (; zeros_int > 0; --zeros_int) {
            m.take(0, false);
        }
        for (; zeros_frac > 0; --zeros_frac) {
            m.take(0, true);
        }
        m.take((uint32_t)(c - '0'), in_fraction);
    }
    if (!any_digit) {
        return nullptr;
    }
    m.exp += (int64_t)zeros_int;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        int32_t exp = 0;
        bool exp_digit = false;
        for (; p < end && (is_digit(*p) || *p == '_'); ++p) {
            if (*p == '_') {
                continue;
            }
            exp_digit = true;
            if (exp <= EXP_LIMIT) {
                exp = exp * 10 + (*p - '0');
            }
        }
        if (!exp_digit) {
            return nullptr;
        }
        m.exp += negative ? -(int64_t)exp : (int64_t)exp;
    }
    int64_t total = m.exp < -EXP_CLAMP ? -EXP_CLAMP : m.exp > EXP_CLAMP ? EXP_CLAMP : m.exp;
    *result = om_decimal_to_float(m.mant, (int)total);
    return p;
}
