// The formatted printer: padding (with grouping-aware zero fill), om_printf's
// conversions, Python integers with sign, prefix, precision and grouping,
// and integer text of small and big integers in every base.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>

#include "py/misc.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "tests/obj/obj_test_support.h"

namespace {

using objtest::capture_t;
using objtest::raises;

// Each test runs on a fresh object heap. The helpers below print into a capture, check the
// returned count against the captured length and return the text, so one comparison covers both
// output and count.
class Print : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

// om_printf into a string; the returned count must be what was emitted.
template <typename... A>
static std::string fmt(const char *f, A... args) {
    capture_t cap;
    int n = om_printf(&cap.print, f, args...);
    EXPECT_EQ((size_t)n, cap.text.size()) << f;
    return cap.text;
}

// The length comes from strlen, so the text must be NUL-terminated. The width is a minimum: longer
// text is passed through uncut.
static std::string strn(const char *s, unsigned int flags, char fill, int width) {
    capture_t cap;
    int n = om_print_strn(&cap.print, s, std::strlen(s), flags, fill, width);
    EXPECT_EQ((size_t)n, cap.text.size());
    return cap.text;
}

// base_char is 'a' or 'A' and sets the letter case of hex digits and of the prefix. A prec of -1
// means that no precision was given.
static std::string pint(om_obj_t x, unsigned base, int base_char, unsigned flags, char fill, int width, int prec) {
    capture_t cap;
    int n = om_print_om_int(&cap.print, x, base, base_char, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, cap.text.size());
    return cap.text;
}

// The separator character travels inside the flags word, shifted to its own position, so it can be
// combined with other flags by |.
static constexpr unsigned sep(char c) { return (unsigned)c << PF_FLAG_SEP_POS; }

// A big integer from base-65536 digits, least significant first.
static om_obj_t big(std::initializer_list<mpz_dig_t> digits, bool neg) {
    // Fills in the integer record by hand, so a test can state exact digits without relying on
    // arithmetic or parsing. For example, {0, 1} is 0 + 1 * 65536. The digits are stored as given
    // and nothing trims zeros at the high end.
    om_obj_int_t *o = om_obj_malloc(om_obj_int_t, &om_type_int);
    mpz_init_zero(&o->mpz);
    o->mpz.dig = static_cast<mpz_dig_t *>(m_malloc(digits.size() * sizeof(mpz_dig_t)));
    o->mpz.alloc = digits.size();
    size_t i = 0;
    for (mpz_dig_t d : digits) {
        o->mpz.dig[i++] = d;
    }
    o->mpz.len = digits.size();
    // The digits hold the magnitude and the sign is kept apart, so a negative number has the same
    // digits as its positive twin.
    o->mpz.neg = neg;
    return om_obj_from_ptr(o);
}

TEST_F(Print, Padding) {
    const unsigned L = PF_FLAG_LEFT_ADJUST, C = PF_FLAG_CENTER_ADJUST;
    // Zero fill continues the grouping to the left. "1,234" filled to 8 would be ",001,234", so
    // one more zero goes in front and the result is 9 wide; at 7 the text "001,234" fits exactly.
    // In these cases "," groups by three and "_" by four. A fill of 0 means spaces, and a negative
    // width adds nothing.
    struct {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *out;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", 0, 0, 5, "   ab"},
        {"ab", L, ' ', 5, "ab   "},
        {"ab", C, ' ', 7, "  ab   "},   // pad / 2 before, the rest after
        {"ab", C, ' ', 6, "  ab  "},
        {"ab", 0, '*', 4, "**ab"},
        {"ab", 0, '0', 4, "00ab"},
        {"abcdef", 0, ' ', 3, "abcdef"},
        {"", 0, ' ', -4, ""},
        {"1,234", sep(','), '0', 8, "0,001,234"},   // never begins with ","
        {"1,234", sep(','), '0', 7, "001,234"},
        {"1,234", sep(','), '0', 9, "0,001,234"},
        {"1,234", sep(','), '0', 12, "0,000,001,234"},
        {"1,234", sep(','), ' ', 8, "   1,234"},   // spaces ignore grouping
        {"ffff", sep('_'), '0', 10, "0_0000_ffff"},
        {"ffff", sep('_'), '0', 7, "00_ffff"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(strn(c.text, c.flags, c.fill, c.width), c.out) << c.text << " " << c.width;
    }
    // Runs longer than one chunk of padding.
    EXPECT_EQ(strn("x", 0, ' ', 40), std::string(39, ' ') + "x");
    // Left adjustment puts the fill after the text even when the fill is '0'.
    EXPECT_EQ(strn("x", L, '0', 35), "x" + std::string(34, '0'));
    EXPECT_EQ(strn("x", 0, '#', 20), std::string(19, '#') + "x");
    // Six groups of three and five commas make exactly 23 characters. Width 24 would start with a
    // comma, so the next case comes out 25 wide.
    EXPECT_EQ(strn("1", sep(','), '0', 23), "000,000,000,000,000,001");
    EXPECT_EQ(strn("1", sep(','), '0', 24), "0,000,000,000,000,000,001");
    capture_t cap;
    EXPECT_EQ(om_print_str(&cap.print, "plain"), 5);
    EXPECT_EQ(cap.text, "plain");
}

TEST_F(Print, PrintfConversions) {
    // There is no NUL after the three characters, so "%.3s" has to stop by its precision alone;
    // looking for a terminator would read past the array.
    char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(fmt("%5s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("%-3d|", 7), "7  |");
    EXPECT_EQ(fmt("%x %X", 255, 255), "ff FF");
    EXPECT_EQ(fmt("%q", (unsigned)OM_QSTR_len), "len");
    EXPECT_EQ(fmt("%.2q", (unsigned)OM_QSTR_len), "le");
    EXPECT_EQ(fmt("%6q|", (unsigned)OM_QSTR_len), "   len|");
    // A null string prints as a fixed text, and the precision of 2 in the next case does not cut
    // it.
    EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(fmt("%.2s", (const char *)nullptr), "(null)");
    EXPECT_EQ(fmt("%.*s", 3, "abcdef"), "abc");
    EXPECT_EQ(fmt("%.*s|", -2, "abc"), "|");   // negative precision is 0
    EXPECT_EQ(fmt("%.3s", unterminated), "xyz");
    EXPECT_EQ(fmt("%.5s|", "ab"), "ab|");   // stops at the NUL before the precision
    EXPECT_EQ(fmt("%d %d %d", 0, -42, 2147483647), "0 -42 2147483647");
    // The magnitude of this value does not fit in an int, so plain negation would overflow on the
    // way to the digits.
    EXPECT_EQ(fmt("%d", (int)INT32_MIN), "-2147483648");
    // With the 0 flag the zeros go between sign and digits, and the sign counts towards the width:
    // "-0042" is 5 characters.
    EXPECT_EQ(fmt("%05d|%05d", -42, 42), "-0042|00042");
    EXPECT_EQ(fmt("%5d|%-5d|", -42, -42), "  -42|-42  |");
    EXPECT_EQ(fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5");
    EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
    EXPECT_EQ(fmt("%ld %lu %lx", 12L, 13UL, 14UL), "12 13 e");
    EXPECT_EQ(fmt("%08x", 0xbeefu), "0000beef");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("%3c|", 'z'), "  z|");
    EXPECT_EQ(fmt("%b %b", 1, 0), "true false");
    // %P changes the case of the digits but leaves the "0x" prefix in lower case.
    EXPECT_EQ(fmt("%p %P", (void *)0x12ab, (void *)0x12ab), "0x12ab 0x12AB");
    // The width covers the prefix: two characters of "0x" and eight digits make 10.
    EXPECT_EQ(fmt("%010p", (void *)0xff), "0x000000ff");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%*d|", 4, 7), "   7|");
    // A negative width taken from the arguments means left adjustment with its absolute value,
    // here 4.
    EXPECT_EQ(fmt("%*d|", -4, 7), "7   |");
    // The end of the format inside a directive ends the output.
    EXPECT_EQ(fmt("abc%"), "abc");
    EXPECT_EQ(fmt("ab%5"), "ab");
    EXPECT_EQ(fmt("ab%-0.3l"), "ab");
}

TEST_F(Print, CompressedMessages) {
    // %S takes a compressed message. Precision and width count the expanded characters: 8 keeps
    // "division", and 20 puts four spaces before the 16-character text.
    EXPECT_EQ(fmt("[%S]", OM_ERROR_TEXT("division by zero")), "[division by zero]");
    EXPECT_EQ(fmt("[%.8S]", OM_ERROR_TEXT("division by zero")), "[division]");
    EXPECT_EQ(fmt("[%20S]", OM_ERROR_TEXT("division by zero")), "[    division by zero]");
    capture_t cap;
    // Here the format itself is the compressed text, and its %q directives still take their
    // arguments in order.
    int n = om_cprintf(&cap.print, OM_ERROR_TEXT("can't convert %q to %q"), (unsigned)OM_QSTR_str,
                       (unsigned)OM_QSTR_int);
    EXPECT_EQ(cap.text, "can't convert str to int");
    EXPECT_EQ((size_t)n, cap.text.size());
}

TEST_F(Print, PythonIntegers) {
    const unsigned PAS = PF_FLAG_PAD_AFTER_SIGN, PFX = PF_FLAG_SHOW_PREFIX, L = PF_FLAG_LEFT_ADJUST;
    const unsigned OCT = PF_FLAG_SHOW_OCTAL_LETTER;
    // Precision sets the least number of digits and width the least total: 7 with precision 3 is
    // "007", then two spaces fill width 5. With pad-after-sign, zeros go behind both sign and
    // prefix: -255 in width 8 uses 3 characters for "-0x" and 5 for "000ff". Grouped zero fill may
    // overshoot by one: -1234 in width 9 leaves 8 after the sign, which would start with a comma,
    // so the result is 10 wide.
    struct {
        om_int_t v;
        unsigned base;
        int base_char;
        unsigned flags;
        char fill;
        int width, prec;
        const char *out;
    } cases[] = {
        {7, 10, 'a', 0, ' ', 5, 3, "  007"},         // '%5.3d' % 7
        {-7, 10, 'a', PAS, '0', 5, -1, "-0007"},     // '%05d' % -7
        {-7, 10, 'a', 0, ' ', 6, 3, "  -007"},
        {7, 10, 'a', L, ' ', 6, 3, "007   "},
        {7, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 3, "+007"},
        {7, 10, 'a', PAS, '0', 2, 5, "00007"},        // zero fill: width := max(width, prec)
        {0, 10, 'a', 0, ' ', 0, -1, "0"},
        {0, 16, 'a', PFX, ' ', 0, -1, "0x0"},
        {5, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, -1, "+5"},
        {5, 10, 'a', PF_FLAG_SPACE_SIGN, ' ', 0, -1, " 5"},
        {-5, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, -1, "-5"},
        {255, 16, 'a', PFX, ' ', 0, -1, "0xff"},
        {255, 16, 'A', PFX, ' ', 0, -1, "0XFF"},
        {255, 8, 'a', PFX | OCT, ' ', 0, -1, "0o377"},
        {255, 8, 'a', PFX, ' ', 0, -1, "0377"},
        {5, 2, 'a', PFX, ' ', 0, -1, "0b101"},
        {-255, 16, 'a', PFX, ' ', 8, -1, "   -0xff"},
        {255, 16, 'a', PFX | PAS, '0', 8, -1, "0x0000ff"},
        {-255, 16, 'a', PFX | PAS, '0', 8, -1, "-0x000ff"},
        {255, 16, 'a', PFX | PF_FLAG_SHOW_SIGN, ' ', 0, 4, "+0x00ff"},
        {-255, 16, 'a', 0, ' ', 8, -1, "     -ff"},
        {1234, 10, 'a', sep(',') | PAS, '0', 8, -1, "0,001,234"},
        {1234, 10, 'a', sep(',') | PAS, '0', 7, -1, "001,234"},
        {-1234, 10, 'a', sep(',') | PAS, '0', 9, -1, "-0,001,234"},
        {1234, 10, 'a', sep('_') | PAS, '0', 8, -1, "0_001_234"},   // groups of 3 in base 10
        {1, 10, 'a', sep('_') | PAS, '0', 8, -1, "0_000_001"},
        {0x12345, 16, 'a', sep('_') | PAS, '0', 11, -1, "0_0001_2345"},
        {0xff, 16, 'a', sep(',') | PAS, '0', 7, -1, "00,00ff"},     // groups of 4 outside base 10
        {1234567, 10, 'a', sep(','), ' ', 0, -1, "1,234,567"},
        {1234567, 10, 'a', sep('_'), ' ', 0, -1, "1_234_567"},
        {123, 10, 'a', sep(','), ' ', 0, -1, "123"},
        {0x12345678, 16, 'a', sep('_'), ' ', 0, -1, "1234_5678"},
        {0x1234, 16, 'a', sep('_'), ' ', 0, -1, "1234"},
        {0x12345, 16, 'a', sep('_') | PFX, ' ', 0, -1, "0x1_2345"},
        {0x7f, 2, 'a', sep('_'), ' ', 0, -1, "111_1111"},
        {OM_SMALL_INT_MIN, 10, 'a', 0, ' ', 0, -1, "-1073741824"},
        {OM_SMALL_INT_MAX, 16, 'a', 0, ' ', 0, -1, "3fffffff"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pint(om_obj_new_small_int(c.v), c.base, c.base_char, c.flags, c.fill, c.width, c.prec), c.out)
            << c.v << " base " << c.base << " width " << c.width << " prec " << c.prec;
    }
    // Other objects go through int conversion.
    EXPECT_EQ(pint(om_const_true, 10, 'a', 0, ' ', 0, -1), "1");
    // The exception leaves pint before its count check, and raises returns the exception's type.
    // The float case shows that 1.5 is refused, not cut down to 1.
    EXPECT_EQ(raises([] { pint(om_const_none, 10, 'a', 0, ' ', 0, -1); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { pint(om_obj_new_float(1.5f), 10, 'a', 0, ' ', 0, -1); }), &om_type_TypeError);
}

// Formatting into a buffer of exactly om_int_format_size bytes, for extreme
// small values in every base with and without prefix and grouping, must fit
// and agree with a reference built from the C++ library's digits.
TEST_F(Print, FormatSizeAlwaysSuffices) {
    // The figures fit a worst case of bits / whole bits per digit + 1 digits, plus a sign and a
    // NUL. A decimal digit counts as 3 bits, so 32 / 3 + 1 = 11 digits and 11 + 2 = 13.
    EXPECT_EQ(om_int_format_size(32, 10, nullptr, 0), 13u);
    // Separators add one per three digits in base 10: 11 / 3 = 3 more, so 16.
    EXPECT_EQ(om_int_format_size(32, 10, nullptr, ','), 16u);
    // 33 binary digits, 33 / 4 = 8 separators, 2 for the prefix and 2 for sign and NUL make 45.
    EXPECT_EQ(om_int_format_size(32, 2, "0b", '_'), 45u);
    EXPECT_EQ(om_int_format_size(48, 16, "0x", 0), 17u);
    EXPECT_EQ(om_int_format_size(32, 8, "0o", '_'), 17u);
    const om_int_t values[] = {0, 1, -1, 9, 10, 999, 1000, -4096, 0x7fff, OM_SMALL_INT_MAX, OM_SMALL_INT_MIN};
    const int bases[] = {2, 8, 10, 16};
    const char *prefixes[] = {nullptr, "0x"};
    const char commas[] = {0, ',', '_'};
    for (om_int_t v : values) {
        for (int base : bases) {
            for (const char *prefix : prefixes) {
                for (char comma : commas) {
                    size_t size = om_int_format_size(32, base, prefix, comma);
                    // The block is requested at exactly the computed size, since a roomier buffer
                    // would hide a size that is too small.
                    char *heap = static_cast<char *>(m_malloc(size));
                    // The formatter takes buf by address and may point it at another buffer, so
                    // heap keeps the original for the comparison and for m_free.
                    char *buf = heap;
                    size_t buf_size = size;
                    size_t fmt_size;
                    char *s = om_obj_int_formatted(&buf, &buf_size, &fmt_size, om_obj_new_small_int(v), base, prefix,
                                                   'a', comma);
                    ASSERT_EQ(buf, heap);   // no second buffer needed
                    // Reference: digits of |v|, grouped from the right.
                    char digits[40];
                    // The magnitude is converted without a sign because the sign has to come
                    // before the prefix, which is added later.
                    long long mag = v < 0 ? -(long long)v : v;
                    auto r = std::to_chars(digits, digits + sizeof(digits), mag, base);
                    std::string d(digits, r.ptr);
                    size_t group = base == 10 ? 3 : 4;
                    std::string grouped;
                    for (size_t i = 0; i < d.size(); ++i) {
                        // A separator goes before a digit when the number of digits left is a
                        // multiple of the group. For "1000" that is at i = 1 with 3 left, giving
                        // "1,000". The test for i != 0 stops "999" from starting with one.
                        if (comma && i != 0 && (d.size() - i) % group == 0) {
                            grouped += comma;
                        }
                        grouped += d[i];
                    }
                    // The prefix is expected as passed, whatever the base: -4096 in base 16 gives
                    // "-0x1000", and base 2 with "0x" also shows "0x".
                    std::string expect = std::string(v < 0 ? "-" : "") + (prefix ? prefix : "") + grouped;
                    ASSERT_EQ(std::string(s, fmt_size), expect) << v << " base " << base;
                    // The text ends with a NUL that fmt_size does not count.
                    ASSERT_EQ(s[fmt_size], '\0');
                    m_free(heap);
                }
            }
        }
    }
}

TEST_F(Print, SmallBufferIsReplacedWhenTooSmall) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    // Base 10 without separators needs 13 bytes, so the 16-byte stack buffer is kept.
    char *s = om_obj_int_formatted(&buf, &buf_size, &fmt_size, om_obj_new_small_int(-123), 10, nullptr, 'a', 0);
    EXPECT_EQ(buf, stack_buf);
    EXPECT_EQ(std::string(s, fmt_size), "-123");
    // "0b101" would fit in 16 bytes, but the choice goes by the worst case for the base, 45 bytes
    // here. buf and buf_size are updated to describe the new heap block.
    s = om_obj_int_formatted(&buf, &buf_size, &fmt_size, om_obj_new_small_int(5), 2, "0b", 'a', '_');
    EXPECT_NE(buf, stack_buf);
    EXPECT_EQ(buf_size, om_int_format_size(32, 2, "0b", '_'));
    EXPECT_EQ(std::string(s, fmt_size), "0b101");
    // The caller owns the replacement and must free it. This is valid because buf no longer points
    // at the stack array.
    m_free(buf);
}

// 2^127 - 1 and -(3^100) in every base; the expected texts are exact values.
TEST_F(Print, BigIntegersInEveryBase) {
    // Seven full 16-bit digits and a top digit of 15 bits give 7 * 16 + 15 = 127 one bits.
    om_obj_t m127 = big({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0x7fff}, false);
    // The digits can be checked against the hex text below: the lowest, 5073, is 0x13d1 and the
    // highest, 23110, is 0x5a46, the last and first four hex digits.
    om_obj_t p100 = big({5073, 53048, 32085, 54932, 63349, 23361, 26710, 26423, 21450, 23110}, true);
    struct {
        om_obj_t v;
        unsigned base;
        int base_char;
        unsigned flags;
        const char *out;
    } cases[] = {
        {m127, 10, 'a', 0, "170141183460469231731687303715884105727"},
        {m127, 16, 'a', PF_FLAG_SHOW_PREFIX, "0x7fffffffffffffffffffffffffffffff"},
        {m127, 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, "0o1777777777777777777777777777777777777777777"},
        {m127, 2, 'a', 0, "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"},
        {p100, 10, 'a', 0, "-515377520732011331036461129765621272702107522001"},
        {p100, 16, 'A', PF_FLAG_SHOW_PREFIX, "-0X5A4653CA673768565B41F775D6947D55CF3813D1"},
        {p100, 8, 'a', 0, "-55106247451471566412626640767353532243725271716011721"},
        {p100, 10, 'a', sep(','), "-515,377,520,732,011,331,036,461,129,765,621,272,702,107,522,001"},
        {p100, 16, 'a', sep('_'), "-5a46_53ca_6737_6856_5b41_f775_d694_7d55_cf38_13d1"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pint(c.v, c.base, c.base_char, c.flags, ' ', 0, -1), c.out) << c.base;
    }
    // The number has 39 digits, so width 42 leaves three spaces.
    EXPECT_EQ(pint(m127, 10, 'a', 0, ' ', 42, -1), "   170141183460469231731687303715884105727");
    // 40 hex digits and the sign take 41 of 43 places; the two zeros go after the sign.
    EXPECT_EQ(pint(p100, 16, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 43, -1), "-005a4653ca673768565b41f775d6947d55cf3813d1");
    // The int type prints decimal; values from machine integers too.
    EXPECT_EQ(objtest::print_to_string(p100, PRINT_REPR), "-515377520732011331036461129765621272702107522001");
    // This is far below the small integer minimum of -1073741824, so it takes the big integer
    // path.
    EXPECT_EQ(objtest::print_to_string(om_obj_new_int_from_ll(-(1LL << 62)), PRINT_STR), "-4611686018427387904");
    // 40 bits are 13 octal digits of 3 bits with one bit left over, so 2^40 is a 2 followed by 13
    // zeros.
    EXPECT_EQ(pint(om_obj_new_int_from_ll(1LL << 40), 8, 'a', 0, ' ', 0, -1), "20000000000000");
    // All 64 bits set must stay a positive value; read as signed it would print as -1.
    EXPECT_EQ(pint(om_obj_new_int_from_ull(~0ULL), 16, 'a', 0, ' ', 0, -1), "ffffffffffffffff");
    EXPECT_EQ(objtest::print_to_string(om_obj_new_small_int(-90), PRINT_STR), "-90");
}

// Float counterpart of pint: fmt is the conversion letter, and a negative prec selects six digits,
// as the last case of the table below shows.
static std::string pfloat(float f, char fmt, unsigned flags, char fill, int width, int prec) {
    capture_t cap;
    int n = om_print_float(&cap.print, f, fmt, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, cap.text.size());
    return cap.text;
}

TEST_F(Print, Floats) {
    const unsigned AD = PF_FLAG_ALWAYS_DECIMAL, PAS = PF_FLAG_PAD_AFTER_SIGN;
    const float inf = __builtin_inff();
    // The always-decimal flag adds ".0" to a bare "2" but leaves "inf" and exponent forms alone.
    // Sign and percent mark count towards the width: -2.5 with two decimals takes 5 characters, so
    // width 8 puts three zeros after the sign.
    struct {
        float f;
        char fmt;
        unsigned flags;
        char fill;
        int width, prec;
        const char *out;
    } cases[] = {
        {2.0f, 'g', AD, ' ', 0, OM_FLOAT_REPR_PREC, "2.0"},
        {1e20f, 'g', AD, ' ', 0, OM_FLOAT_REPR_PREC, "1e+20"},   // has an exponent: no ".0"
        {inf, 'g', AD, ' ', 0, OM_FLOAT_REPR_PREC, "inf"},
        {-inf, 'f', AD, ' ', 6, 2, "  -inf"},
        {0.5f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1, "0.5%"},
        {-2.5f, 'f', PAS, '0', 8, 2, "-0002.50"},
        {2.5f, 'f', PF_FLAG_SHOW_SIGN | PAS, '0', 7, 1, "+0002.5"},
        {2.5f, 'f', PF_FLAG_SPACE_SIGN, ' ', 6, 1, "   2.5"},
        {-2.5f, 'f', 0, '0', 7, 1, "000-2.5"},   // without pad-after-sign zeros go first
        {1.75f, 'f', PF_FLAG_LEFT_ADJUST, ' ', 7, 2, "1.75   "},
        {1.75f, 'f', PF_FLAG_CENTER_ADJUST, ' ', 8, 2, "  1.75  "},
        {1.5f, 'e', 0, ' ', 0, 3, "1.500e+00"},
        {1.5f, 'E', 0, ' ', 0, -1, "1.500000E+00"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pfloat(c.f, c.fmt, c.flags, c.fill, c.width, c.prec), c.out) << c.f << " " << c.fmt;
    }
    // printf passes doubles and converts them to single precision.
    EXPECT_EQ(fmt("%.3f|%08.2f|%g", 1.5, -1.25, 0.0001), "1.500|-0001.25|0.0001");
    // %G uses an upper-case exponent mark and drops trailing zeros, so no decimal point remains.
    EXPECT_EQ(fmt("%+.1f %G", 2.0, 1e-10), "+2.0 1E-10");
}

// Precisions beyond what the 33-byte buffer can hold are reduced; the text
// stays exact (zeros past the ninth digit) and never overflows.
TEST_F(Print, FloatPrecisionIsClamped) {
    // The requested 40 decimals are cut to 26. The negative case below keeps the same 26, so the
    // limit does not depend on the sign.
    EXPECT_EQ(fmt("%.40f", 0.1), "0.1" + std::string(25, '0'));
    EXPECT_EQ(fmt("%.40f", -0.1), "-0.1" + std::string(25, '0'));
    // The exponent form also has to hold "e+00", so the precision is cut further, to 22 decimals.
    EXPECT_EQ(fmt("%.30e", 1.0), "1." + std::string(22, '0') + "e+00");
    EXPECT_EQ(fmt("%.30g", 0.5), "0.5");
    for (char f : {'e', 'f', 'g', 'E', 'F', 'G'}) {
        for (int prec : {0, 9, 19, 22, 26, 27, 31, 60, 1000}) {
            // The values cover both ends of the float range. 3.4e38 written out in full has 39
            // digits, more than the buffer holds, so even 'f' with precision 0 needs the limit.
            for (float v : {3.4e38f, -3.4e38f, 1.17e-38f, -1e-45f, 123456.7f, -0.000123f}) {
                std::string t = pfloat(v, f, PF_FLAG_ALWAYS_DECIMAL | PF_FLAG_ADD_PERCENT | PF_FLAG_SHOW_SIGN, ' ', 0,
                                       prec);
                // 32 characters and a NUL fill the 33-byte buffer exactly.
                ASSERT_LE(t.size(), 32u) << f << " " << prec << " " << v;
                // The percent mark comes last, so finding it there shows that shortening took
                // digits away and did not cut off the tail.
                ASSERT_EQ(t.back(), '%');
            }
        }
    }
}

}   // namespace
