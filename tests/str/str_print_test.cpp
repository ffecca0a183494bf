// Printing of str and bytes in every kind: the repr escapes as a case table,
// the quote choice, the b prefix, raw and JSON forms.
#include "str_support.h"

namespace {

using namespace strtest;

struct print_case_t {
    const char *what;
    std::string in;
    const char *out;
};

// Text given as UTF-8; expected repr text.
static const print_case_t str_repr_cases[] = {
    {"empty", "", "''"},
    {"e acute kept", "\xc3\xa9", "'\xc3\xa9'"},
    {"inverted exclamation kept", "\xc2\xa1", "'\xc2\xa1'"},
    {"DEL", "\x7f", "'\\x7f'"},
    {"C1 control", "\xc2\x85", "'\\x85'"},
    {"no-break space", "\xc2\xa0", "'\\xa0'"},
    {"soft hyphen", "\xc2\xad", "'\\xad'"},
    {"NUL and unit separator", std::string("\x00\x1f", 2), "'\\x00\\x1f'"},
    {"newline, return, tab, backslash", "\n\r\t\\", "'\\n\\r\\t\\\\'"},
    {"zero width space", "\xe2\x80\x8b", "'\\u200b'"},
    {"en quad", "\xe2\x80\x80", "'\\u2000'"},
    {"right-to-left mark", "\xe2\x80\x8f", "'\\u200f'"},
    {"hyphen after the range kept", "\xe2\x80\x90", "'\xe2\x80\x90'"},
    {"line separator", "\xe2\x80\xa8", "'\\u2028'"},
    {"paragraph separator", "\xe2\x80\xa9", "'\\u2029'"},
    {"U+FFFF", "\xef\xbf\xbf", "'\\uffff'"},
    {"U+1FFFF", "\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
    {"emoji kept", "\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
    {"single quote: double quotes", "it's", "\"it's\""},
    {"double quote only", "say \"hi\"", "'say \"hi\"'"},
    {"both quotes: single, escaped", "a'b\"c", "'a\\'b\"c'"},
};

TEST_F(StrTest, ReprEscapesTable) {
    for (const auto &c : str_repr_cases) {
        EXPECT_EQ(repr(str(c.in)), c.out) << c.what;
        // PRINT_EXC quotes like repr; str and raw give the text itself.
        EXPECT_EQ(objtest::print_to_string(str(c.in), PRINT_STR), c.in) << c.what;
        EXPECT_EQ(objtest::print_to_string(str(c.in), PRINT_RAW), c.in) << c.what;
    }
    EXPECT_EQ(objtest::print_to_string(str("a'"), PRINT_EXC), "\"a'\"");
}

static const print_case_t bytes_repr_cases[] = {
    {"empty", "", "b''"},
    {"printable", "abc", "b'abc'"},
    {"high bytes", "\xc3\xa9\xff\x80", "b'\\xc3\\xa9\\xff\\x80'"},
    {"DEL and controls", std::string("\x7f\x00\x1b", 3), "b'\\x7f\\x00\\x1b'"},
    {"named escapes", "\n\r\t\\", "b'\\n\\r\\t\\\\'"},
    {"single quote: double quotes", "it's", "b\"it's\""},
    {"both quotes", "'\"", "b'\\'\"'"},
};

TEST_F(StrTest, BytesReprTable) {
    for (const auto &c : bytes_repr_cases) {
        om_obj_t b = bytes(c.in);
        EXPECT_EQ(repr(b), c.out) << c.what;
        // str() of bytes is its repr too; only the raw kind gives the bytes.
        EXPECT_EQ(objtest::print_to_string(b, PRINT_STR), c.out) << c.what;
        EXPECT_EQ(objtest::print_to_string(b, PRINT_RAW), c.in) << c.what;
    }
}

TEST_F(StrTest, JsonForm) {
    EXPECT_EQ(objtest::print_to_string(str("a\"b\\c\n\r\t\x01\x1f\xc3\xa9/"), PRINT_JSON),
              "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\xc3\xa9/\"");
    EXPECT_EQ(objtest::print_to_string(om_obj_new_qstr(OM_QSTR_), PRINT_JSON), "\"\"");
    // bytes cannot be printed as JSON.
    EXPECT_EQ(objtest::raises([] { om_obj_print_helper(&null_print, bytes("a"), PRINT_JSON); }), &om_type_TypeError);
}

}   // namespace
