// Float to text: repr mode, the e/f/g styles with precision and sign, the
// buffer bound at any precision, round trips through the stored word, and
// shortness against a brute-force search of its own.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "float_test_support.h"

namespace {

using floattest::bits_of;
using floattest::format;
using floattest::from_bits;
using floattest::repr;

struct format_case_t {
    float x;
    char fmt;
    int prec;
    char sign;
    const char *expect;
};

TEST(FormatFloat, Styles) {
    const format_case_t cases[] = {
        {12345.678f, 'e', 3, 0, "1.235e+04"},
        {0.0001f, 'g', -1, 0, "0.0001"},
        {0.00001f, 'g', -1, 0, "1e-05"},
        {1.5f, 'f', -1, 0, "1.500000"},
        {1.5f, 'e', -1, 0, "1.500000e+00"},
        {1234.5f, 'E', 2, 0, "1.23E+03"},
        {5.0f, 'e', 0, 0, "5e+00"},
        {9.999f, 'e', 2, 0, "1.00e+01"},          // carry into the next decade
        {999.9996f, 'f', 3, 0, "1000.000"},       // carry adds an integer digit
        {0.006f, 'f', 2, 0, "0.01"},              // below the last place, rounds up
        {0.004f, 'f', 2, 0, "0.00"},
        {0.05f, 'f', 1, 0, "0.1"},
        {1e-7f, 'f', 6, 0, "0.000000"},
        {6e-7f, 'f', 6, 0, "0.000001"},
        {2.5f, 'f', 0, 0, "2"},                   // a tie keeps the even digit
        {3.5f, 'f', 0, 0, "4"},
        {0.1f, 'f', 10, 0, "0.1000000000"},       // zeros after the digits that read back
        {1e10f, 'f', -1, 0, "10000000000.000000"},
        {1234567.0f, 'f', 2, 0, "1234567.00"},
        {123456.0f, 'g', -1, 0, "123456"},
        {1234567.0f, 'g', -1, 0, "1.23457e+06"},
        {100000.0f, 'g', -1, 0, "100000"},
        {1e6f, 'g', -1, 0, "1e+06"},
        {1.5e20f, 'g', -1, 0, "1.5e+20"},
        {99.9f, 'g', 2, 0, "1e+02"},
        {5.0f, 'g', 0, 0, "5"},                   // g precision 0 counts as 1
        {1e-10f, 'G', 3, 0, "1E-10"},
        {0.000123456f, 'g', 3, 0, "0.000123"},
        {0.0f, 'e', -1, 0, "0.000000e+00"},
        {0.0f, 'f', -1, 0, "0.000000"},
        {0.0f, 'f', 0, 0, "0"},
        {0.0f, 'g', -1, 0, "0"},
        {-0.0f, 'f', 2, 0, "-0.00"},
        {-1.5f, 'g', -1, '+', "-1.5"},
        {1.0f, 'f', 2, '+', "+1.00"},
        {1.0f, 'e', 1, ' ', " 1.0e+00"},
        {1e-45f, 'e', 2, 0, "1.40e-45"},
        {FLT_MAX, 'e', 4, 0, "3.4028e+38"},
        {INFINITY, 'f', -1, 0, "inf"},
        {INFINITY, 'F', -1, 0, "INF"},
        {-INFINITY, 'g', -1, 0, "-inf"},
        {INFINITY, 'e', -1, '+', "+inf"},
        {NAN, 'e', -1, '+', "+nan"},
        {-NAN, 'E', -1, 0, "NAN"},               // no minus for nan
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(c.x, c.fmt, c.prec, c.sign), c.expect)
            << c.x << " '" << c.fmt << "' prec " << c.prec;
    }
}

TEST(FormatFloat, Repr) {
    struct {
        float x;
        const char *expect;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1"},
        {-0.0f, "-0"},
        {1e16f, "1e+16"},
        {1e15f, "1000000000000000"},
        {1.5e15f, "1500000000000000"},
        {0.0001f, "0.0001"},
        {1e-5f, "1e-05"},
        {3.14159f, "3.14159"},
        {1.0f / 3.0f, "0.3333333"},   // six digits read back as another value
        {2.0f / 3.0f, "0.6666666"},   // the stored value is a little below 2/3
        {100.0f, "100"},
        {1e-38f, "1e-38"},
        {INFINITY, "inf"},
        {NAN, "nan"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr(floattest::stored(c.x)), c.expect) << c.x;
    }
    std::string t = repr(floattest::stored(123456789.0f));
    EXPECT_LE(floattest::significant_digits(t), 9) << t;
}

// Requested precision never writes past the buffer, whatever it is: the
// buffer is an exactly sized heap block, so AddressSanitizer sees a single
// byte too many. What does fit still reads back to the value.
TEST(FormatFloat, NeverOverflowsTheBuffer) {
    const float values[] = {0.1f, 1.0f, -1.0f, 1e38f, -FLT_MAX, 1e-45f, 123.456f, 9.9999999f, 0.0f, -7e-20f};
    for (size_t size = 19; size <= 48; ++size) {
        for (char fmt : {'e', 'f', 'g', 'E', 'F', 'G'}) {
            for (int prec : {0, 1, 6, 8, 12, 20, 30, 40, 50, 98, 100, 1000}) {
                for (float x : values) {
                    for (char sign : {'\0', '+'}) {
                        std::unique_ptr<char[]> buf(new char[size]);
                        int len = om_format_float(x, buf.get(), size, fmt, prec, sign);
                        ASSERT_GE(len, 1);
                        ASSERT_LT((size_t)len, size) << x << fmt << prec;
                        ASSERT_EQ(buf[(size_t)len], '\0');
                        std::string text(buf.get(), (size_t)len);
                        if (prec >= 8 && fmt != 'f' && fmt != 'F') {
                            float back = 0.0f;
                            size_t skip = text[0] == '+' || text[0] == '-' ? 1 : 0;
                            ASSERT_TRUE(floattest::parse_all(text.substr(skip), &back)) << text;
                            EXPECT_TRUE(floattest::same_stored(std::fabs(x), back)) << text;
                        }
                    }
                }
            }
        }
    }
}

TEST(FormatFloat, LargeRequestsClampOrSwitchStyle) {
    // f of a large value that does not fit switches to g with the same precision.
    EXPECT_EQ(format(1e38f, 'f', -1, 0, 32), "1e+38");
    EXPECT_EQ(format(1e38f, 'f', -1, 0, 48), "100000000000000000000000000000000000000.000000");
    // Small values keep f style with the precision that fits.
    EXPECT_EQ(format(0.1f, 'f', 50, 0, 32), "0." + std::string("1") + std::string(28, '0'));
    EXPECT_EQ(format(1.0f, 'e', 40, 0, 32), "1." + std::string(25, '0') + "e+00");
    EXPECT_EQ(format(-1.0f, 'e', 40, 0, 32), "-1." + std::string(24, '0') + "e+00");
    // g with a huge precision: fixed notation only while the text fits.
    EXPECT_EQ(format(1e20f, 'g', 40, 0, 32), "100000000000000000000");
    EXPECT_EQ(format(1e30f, 'g', 40, 0, 32), "1e+30");
}

// For random stored values, powers of ten and the range boundaries: repr
// reads back to the same stored word and has at most nine significant digits.
TEST(FormatFloat, ReprRoundTrips) {
    auto check = [](float x) {
        std::string t = repr(x);
        float back = 0.0f;
        size_t skip = t[0] == '-' ? 1 : 0;
        ASSERT_TRUE(floattest::parse_all(t.substr(skip), &back)) << t;
        if (skip) {
            back = -back;
        }
        ASSERT_TRUE(floattest::same_stored(x, back))
            << std::hexfloat << x << " printed " << t << " read back " << back;
        ASSERT_LE(floattest::significant_digits(t), 9) << t;
    };
    floattest::rng_t rng{99};
    for (int i = 0; i < 100000; ++i) {
        uint32_t b = rng.next();
        if (((b >> 23) & 0xff) == 0xff) {
            continue;
        }
        check(floattest::stored(from_bits(b)));
    }
    for (int n = -45; n <= 38; ++n) {
        float p = om_decimal_exp(1.0f, n);
        for (int d = -8; d <= 8; ++d) {
            if ((int64_t)bits_of(p) + d > 0) {
                check(floattest::stored(from_bits(bits_of(p) + (uint32_t)d)));
            }
        }
    }
    const uint32_t edges[] = {0x00000004u, 0x00000008u, 0x007ffffcu, 0x00800000u, 0x7f7ffffcu, 0x3f800000u,
                              0x3f7ffffcu, 0x4b800000u, 0x4b7ffffcu};
    for (uint32_t b : edges) {
        check(floattest::stored(from_bits(b)));
        check(floattest::stored(-from_bits(b)));
    }
}

// The fewest significant digits with which any decimal reads back to x's
// stored word, by trying the few decimals of each length that lie next to x
// (long double arithmetic places them; strtof reads them correctly rounded).
int shortest_digits(float x) {
    long double lx = x;
    int e0 = (int)floorl(log10l(lx));
    for (int digits = 1; digits <= 9; ++digits) {
        for (int k = e0 - digits; k <= e0 - digits + 2; ++k) {
            long double t = lx / powl(10.0L, k);
            long double base = floorl(t);
            for (long double c = base - 1; c <= base + 2; c += 1) {
                if (c < 1 || c >= powl(10.0L, digits)) {
                    continue;
                }
                char text[48];
                std::snprintf(text, sizeof(text), "%.0Lfe%d", c, k);
                if (floattest::same_stored(std::strtof(text, nullptr), x)) {
                    return digits;
                }
            }
        }
    }
    return 99;
}

TEST(FormatFloat, ReprIsShortest) {
    floattest::rng_t rng{4242};
    for (int i = 0; i < 4000; ++i) {
        uint32_t b = rng.next() & 0x7fffffffu;
        if ((b >> 23) == 0xff || (b >> 23) == 0) {
            continue;
        }
        float x = floattest::stored(from_bits(b));
        std::string t = repr(x);
        ASSERT_EQ(floattest::significant_digits(t), shortest_digits(x)) << std::hexfloat << x << " printed " << t;
    }
    // Short decimals come back as they were written.
    for (const char *text : {"0.3", "2.675", "1e+10", "123.456", "9.87654e-20", "0.001", "7e+37"}) {
        float x = floattest::stored(std::strtof(text, nullptr));
        std::string t = repr(x);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), std::strtod(text, nullptr)) << text << " printed " << t;
    }
}

}   // namespace
