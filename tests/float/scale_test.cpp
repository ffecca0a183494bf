// Decimal scaling: om_decimal_exp and om_decimal_to_float against the host
// C library's correctly rounded decimal reader, at the range ends and over a
// sweep of values and exponents.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "float_test_support.h"

namespace {

using floattest::bits_of;
using floattest::from_bits;

// x * 10^n correctly rounded: x's exact decimal expansion (at most 112
// significant digits for a float) with the exponent moved by n, read by
// strtof, which rounds correctly.
float reference_scale(float x, int n) {
    char text[200];
    std::snprintf(text, sizeof(text), "%.120e", (double)x);
    char *e = std::strchr(text, 'e');
    int exp = std::atoi(e + 1);
    std::snprintf(e, sizeof(text) - (size_t)(e - text), "e%d", exp + n);
    return std::strtof(text, nullptr);
}

TEST(DecimalExp, PowersOfTenMatchCorrectRounding) {
    for (int n = -100; n <= 100; ++n) {
        float ref = reference_scale(1.0f, n);
        EXPECT_EQ(bits_of(om_decimal_exp(1.0f, n)), bits_of(ref)) << "10^" << n;
    }
}

struct scale_case_t {
    float x;
    int n;
    float expect;
};

TEST(DecimalExp, RangeEnds) {
    const float min_sub = from_bits(1);
    const float inf = INFINITY;
    const scale_case_t cases[] = {
        {1.0f, 38, 1e38f},
        {1.0f, 39, inf},
        {1.0f, -45, min_sub},   // 1e-45 rounds to the smallest subnormal
        {1.0f, -46, 0.0f},
        {min_sub, 83, reference_scale(min_sub, 83)},
        {min_sub, 84, inf},
        {FLT_MAX, -83, reference_scale(FLT_MAX, -83)},
        {FLT_MAX, -84, 0.0f},
        {FLT_MAX, 1, inf},
        {FLT_MIN, -1, reference_scale(FLT_MIN, -1)},   // normal to subnormal
        {min_sub, 1, from_bits(10)},                    // exact within the subnormals
        {3.0f, -1, 0.3f},
        {-2.5f, 2, -250.0f},
        {1.0f, INT_MAX, inf},
        {1.0f, INT_MIN, 0.0f},
        {-1.0f, INT_MIN, -0.0f},
    };
    for (const auto &c : cases) {
        float got = om_decimal_exp(c.x, c.n);
        EXPECT_EQ(bits_of(got), bits_of(c.expect)) << c.x << " * 10^" << c.n;
    }
}

TEST(DecimalExp, PassesSpecialValuesThrough) {
    EXPECT_EQ(bits_of(om_decimal_exp(0.0f, 10)), bits_of(0.0f));
    EXPECT_EQ(bits_of(om_decimal_exp(-0.0f, -10)), bits_of(-0.0f));
    EXPECT_EQ(om_decimal_exp(INFINITY, -100), INFINITY);
    EXPECT_EQ(om_decimal_exp(-INFINITY, 5), -INFINITY);
    EXPECT_TRUE(std::isnan(om_decimal_exp(NAN, 3)));
}

// Random bit patterns (normal and subnormal) times every power that can give
// a finite non-zero result.
TEST(DecimalExp, SweepMatchesCorrectRounding) {
    floattest::rng_t rng{12345};
    int mismatches = 0;
    for (int i = 0; i < 4000; ++i) {
        uint32_t b = rng.next() & 0x7fffffffu;
        if ((b >> 23) == 0xff) {
            continue;
        }
        if (i % 8 == 0) {
            b &= 0x007fffffu;   // subnormal
        }
        float x = from_bits(b);
        int n = (int)(rng.next() % 181) - 90;
        float got = om_decimal_exp(x, n);
        float ref = reference_scale(x, n);
        if (bits_of(got) != bits_of(ref)) {
            ++mismatches;
            ADD_FAILURE() << std::hexfloat << x << " * 10^" << n << " gave " << got << " want " << ref;
        }
        if (mismatches > 10) {
            break;
        }
    }
}

// Integer mantissas over the whole 32-bit range, as the parser gives them.
TEST(DecimalToFloat, SweepMatchesCorrectRounding) {
    floattest::rng_t rng{777};
    for (int i = 0; i < 4000; ++i) {
        uint32_t mant = rng.next() >> (rng.next() % 32);
        int n = (int)(rng.next() % 121) - 70;
        char text[40];
        std::snprintf(text, sizeof(text), "%ue%d", mant, n);
        float ref = std::strtof(text, nullptr);
        ASSERT_EQ(bits_of(om_decimal_to_float(mant, n)), bits_of(ref)) << text;
    }
    // Exact ties at small negative exponents round to even.
    EXPECT_EQ(om_decimal_to_float(1677721650u, -2), 16777216.0f);   // 16777216.5
    EXPECT_EQ(om_decimal_to_float(1677721750u, -2), 16777218.0f);   // 16777217.5 -> even mantissa
    EXPECT_EQ(om_decimal_to_float(0u, 1000), 0.0f);
    EXPECT_EQ(om_decimal_to_float(1u, 1000), INFINITY);
    EXPECT_EQ(om_decimal_to_float(4294967295u, -1000), 0.0f);
}

}   // namespace
