// Decimal text to float: the accepted syntax, where the number ends, the
// mantissa and exponent limits, saturation, and agreement with a correctly
// rounding reader for texts within the mantissa's reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "float_test_support.h"

namespace {

using floattest::bits_of;

struct parse_case_t {
    std::string text;
    size_t used;    // characters consumed
    float expect;
};

TEST(ParseFloat, ValuesAndEnds) {
    const std::string zeros100(100, '0');
    const parse_case_t cases[] = {
        {"1_000.5", 7, 1000.5f},
        {"1_0e1_0", 7, 1e11f},
        {"0.5", 3, 0.5f},
        {".25", 3, 0.25f},
        {"5.", 2, 5.0f},
        {"1.5e3", 5, 1500.0f},
        {"1.5E+3", 6, 1500.0f},
        {"15e-1", 5, 1.5f},
        {"2.5j", 3, 2.5f},
        {"12abc", 2, 12.0f},
        {"1.2.3", 3, 1.2f},
        {"1e39", 4, INFINITY},
        {"1e-50", 5, 0.0f},
        {"1e38", 4, 1e38f},
        {"0.000000000000000000000000000000000000000000001", 47, 1e-45f},
        {"1" + std::string(38, '0'), 39, 1e38f},
        {"1" + std::string(39, '0'), 40, INFINITY},
        {zeros100 + "1.5", 103, 1.5f},
        {"0." + std::string(200, '0') + "1e200", 207, 0.1f},
        {"1." + zeros100, 102, 1.0f},
        {"1e99999999999999999999", 22, INFINITY},
        {"1e-99999999999999999999", 23, 0.0f},
        {"0e99999999999", 13, 0.0f},
        {"000", 3, 0.0f},
    };
    for (const auto &c : cases) {
        float v = -1.0f;
        const char *end = om_parse_float_internal(c.text.data(), c.text.size(), &v);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ((size_t)(end - c.text.data()), c.used) << c.text;
        EXPECT_EQ(bits_of(v), bits_of(c.expect)) << c.text;
    }
}

TEST(ParseFloat, RejectsTextWithoutDigits) {
    for (const char *text : {"", ".", "_", "e5", ".e5", "1e", "1e+", "1E-", "1e_", "1ex", "2.5e j"}) {
        float v = 0.0f;
        EXPECT_EQ(om_parse_float_internal(text, std::strlen(text), &v), nullptr) << text;
    }
}

// The length limits what is read: "1e5" cut after the "e" is invalid.
TEST(ParseFloat, StopsAtLength) {
    float v = 0.0f;
    EXPECT_EQ(om_parse_float_internal("1e5", 2, &v), nullptr);
    const char *text = "12345";
    EXPECT_EQ(om_parse_float_internal(text, 3, &v), text + 3);
    EXPECT_EQ(v, 123.0f);
}

// The mantissa takes digits while it is at most 429496727; later integer
// digits only scale the value and later fraction digits are dropped.
TEST(ParseFloat, MantissaLimit) {
    struct {
        const char *text;
        float expect;
    } cases[] = {
        // 16777217 lies halfway between two floats: a tie, rounded to even.
        {"16777217", 16777216.0f},
        // One digit past the tie, inside the mantissa: above halfway.
        {"16777217.01", 16777218.0f},
        // The deciding digit is beyond the mantissa's reach, so the text
        // reads as the tie itself.
        {"16777217.0000000001", 16777216.0f},
        // 429496727 takes a tenth digit, 429496728 does not: the digit then
        // scales by ten instead (both readings are the same float here, so
        // the value of the integer form is what is checked).
        {"4294967279", 4294967279.0f},
        {"42949672899", 42949672890.0f},
        // Trailing zeros do not use up the mantissa.
        {"1000000000000000000000.5", 1e21f},
    };
    for (const auto &c : cases) {
        float v = 0.0f;
        ASSERT_TRUE(floattest::parse_all(c.text, &v)) << c.text;
        EXPECT_EQ(bits_of(v), bits_of(c.expect)) << c.text;
    }
}

// Texts with at most nine significant digits and any exponent read exactly
// as a correctly rounding reader reads them.
TEST(ParseFloat, AgreesWithCorrectRounding) {
    floattest::rng_t rng{2024};
    for (int i = 0; i < 5000; ++i) {
        uint32_t digits = rng.next() % 1000000000u;
        int point = (int)(rng.next() % 10);
        int exp = (int)(rng.next() % 101) - 55;
        std::string d = std::to_string(digits);
        std::string text = point < (int)d.size() ? d.substr(0, d.size() - (size_t)point) + "." +
                                                        d.substr(d.size() - (size_t)point)
                                                  : d;
        text += "e" + std::to_string(exp);
        float v = 0.0f;
        ASSERT_TRUE(floattest::parse_all(text, &v)) << text;
        ASSERT_EQ(bits_of(v), bits_of(std::strtof(text.c_str(), nullptr))) << text;
    }
}

}   // namespace
