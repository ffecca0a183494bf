// UTF-8 decoding, validation and the ASCII character classes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "py/misc.h"
#include "tests/obj/obj_test_support.h"

namespace {

// Exercises UTF-8 validation, decoding, counting and indexing, and the character class helpers.
// This wrapper passes an explicit byte count, so text is judged to its full size rather than to
// the first NUL. The validation tests feed it literal tables; the round trip encodes code points
// through a vstr over a stack buffer, between heap setup and teardown; the class test compares
// against the C library below 128.
static bool check(const std::string &s) { return utf8_check(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

TEST(Utf8, CheckAcceptsWellFormedText) {
    // The entries sit on the edges of each sequence length: c2 80 is 0x80 and df bf is 0x7ff,
    // while ed 9f bf (0xd7ff) and ee 80 80 (0xe000) flank the surrogate gap.
    const char *ok[] = {
        "", "abc", "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac", "\xed\x9f\xbf",
        "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "h\xc3\xa9llo \xf0\x9f\x98\x80!",
    };
    for (const char *s : ok) {
        EXPECT_TRUE(check(s)) << s;
    }
    // The explicit size keeps the embedded NUL and the byte after it; building from the literal
    // alone would stop after "a".
    EXPECT_TRUE(check(std::string("a\0b", 3)));
}

TEST(Utf8, CheckRejectsMalformedText) {
    const char *bad[] = {
        "\x80",                  // stray continuation
        "a\xbf",                 //
        "\xc0\x80",              // overlong NUL
        "\xc1\xbf",              // overlong 0x7f
        "\xe0\x9f\xbf",          // overlong 0x7ff
        "\xf0\x8f\xbf\xbf",      // overlong 0xffff
        "\xed\xa0\x80",          // surrogate 0xd800
        "\xed\xbf\xbf",          // surrogate 0xdfff
        "\xf4\x90\x80\x80",      // 0x110000
        "\xf5\x80\x80\x80",      // lead byte beyond the range
        "\xff",                  //
        "\xc3",                  // truncated at the end
        "ab\xe2\x82",            //
        "\xf0\x90\x80",          //
        "\xc3\x41",              // missing continuation
        "\xe2\x41\xac",          //
        "\xe2\x82\x41",          //
        "\xf0\x90\x80\x41",      //
    };
    for (const char *s : bad) {
        EXPECT_FALSE(check(s)) << testing::PrintToString(std::string(s));
    }
    // A length that cuts a sequence is truncation even if the bytes go on.
    EXPECT_FALSE(utf8_check(reinterpret_cast<const uint8_t *>("\xe2\x82\xac"), 2));
}

// Every scalar value encodes, validates and decodes back; every surrogate is
// refused in its three-byte form.
TEST(Utf8, EveryCodePointRoundTrips) {
    objtest::heap_up();
    // Four bytes is the longest encoding, which leaves room for the terminator written below.
    char buf[8];
    for (uint32_t cp = 0; cp <= 0x10ffff; ++cp) {
        vstr_t v;
        vstr_init_fixed_buf(&v, sizeof(buf), buf);
        vstr_add_char(&v, cp);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(buf);
        // The buffer starts uninitialised, so the byte after the sequence gets a defined value
        // that cannot pass for a continuation byte.
        buf[v.len] = '\0';
        bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
        // Encoding does not refuse surrogates: 0xd800 is written as ed a0 80. Only validation
        // rejects it, and decoding still returns the value.
        ASSERT_EQ(utf8_check(p, v.len), !surrogate) << std::hex << cp;
        ASSERT_EQ(utf8_get_char(p), cp) << std::hex << cp;
        ASSERT_EQ(utf8_next_char(p), p + (cp == 0 ? 1 : v.len)) << std::hex << cp;
        ASSERT_EQ(utf8_charlen(p, v.len), 1u);
    }
    objtest::heap_down();
}

TEST(Utf8, CountsAndIndices) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>("h\xc3\xa9llo\xe2\x82\xac!");
    // Ten bytes hold seven characters: h at 0, é at 1-2, llo at 3-5, € at 6-8 and ! at 9.
    size_t len = std::strlen(reinterpret_cast<const char *>(s));
    EXPECT_EQ(utf8_charlen(s, len), 7u);
    EXPECT_EQ(utf8_ptr_to_index(s, s), 0u);
    EXPECT_EQ(utf8_ptr_to_index(s, s + 1), 1u);   // at é
    EXPECT_EQ(utf8_ptr_to_index(s, s + 3), 2u);   // after é
    EXPECT_EQ(utf8_ptr_to_index(s, s + 6), 5u);   // at €
    EXPECT_EQ(utf8_ptr_to_index(s, s + len), 7u);
    const uint8_t *p = s;
    size_t chars = 0;
    // The walk ends only on the terminating NUL, so every step must cover a whole sequence.
    while (*p) {
        p = utf8_next_char(p);
        ++chars;
    }
    EXPECT_EQ(chars, 7u);
    EXPECT_EQ(utf8_get_char(s + 1), 0xe9u);
    EXPECT_EQ(utf8_get_char(s + 6), 0x20acu);
}

// The table against the C library's classification in the C locale, and
// false for everything at or above 128.
TEST(Unichar, ClassesMatchAsciiAndStopAt128) {
    for (unichar c = 0; c < 128; ++c) {
        int i = (int)c;
        // The C predicates may return any nonzero value for true, hence the comparison with 0
        // before matching.
        EXPECT_EQ(unichar_isspace(c), std::isspace(i) != 0) << i;
        EXPECT_EQ(unichar_isalpha(c), std::isalpha(i) != 0) << i;
        EXPECT_EQ(unichar_isdigit(c), std::isdigit(i) != 0) << i;
        EXPECT_EQ(unichar_isxdigit(c), std::isxdigit(i) != 0) << i;
        EXPECT_EQ(unichar_isupper(c), std::isupper(i) != 0) << i;
        EXPECT_EQ(unichar_islower(c), std::islower(i) != 0) << i;
        EXPECT_EQ(unichar_isprint(c), std::isprint(i) != 0) << i;
        EXPECT_EQ(unichar_isalnum(c), std::isalnum(i) != 0) << i;
        EXPECT_EQ(unichar_isident(c), std::isalnum(i) != 0 || c == '_') << i;
        EXPECT_EQ(unichar_tolower(c), (unichar)std::tolower(i)) << i;
        EXPECT_EQ(unichar_toupper(c), (unichar)std::toupper(i)) << i;
    }
    // Several of these are spaces or letters in Unicode, such as 0x3000 and 0xe9, yet must belong
    // to no class. 0xffffffff would land far outside a table indexed without a bound check.
    for (unichar c : {0x80u, 0xa0u, 0xc9u, 0xe9u, 0x2028u, 0x3000u, 0x10ffffu, 0xffffffffu}) {
        EXPECT_FALSE(unichar_isspace(c) || unichar_isalpha(c) || unichar_isdigit(c) || unichar_isxdigit(c) ||
                     unichar_isident(c) || unichar_isupper(c) || unichar_islower(c) || unichar_isprint(c))
            << c;
        // 0xc9 and 0xe9 are a case pair in Unicode, but case mapping stays ASCII-only and returns
        // them unchanged.
        EXPECT_EQ(unichar_tolower(c), c);
        EXPECT_EQ(unichar_toupper(c), c);
    }
    const char *digits = "0123456789abcdefABCDEF";
    // Entries pair with the digits by position: index 10 is 'a' and index 16 is 'A', both worth
    // 10.
    const uint8_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < std::strlen(digits); ++i) {
        EXPECT_EQ(unichar_xdigit_value((unichar)digits[i]), values[i]) << digits[i];
    }
}

}   // namespace
