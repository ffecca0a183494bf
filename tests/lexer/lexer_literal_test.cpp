// String and bytes literals: prefixes, quotes, escapes, adjacent literals
// and unterminated ones.
#include "tests/lexer/lexer_support.h"

namespace {

using lextest::lex;
using lextest::LexerTest;

TEST_F(LexerTest, LiteralFormsAndPrefixes) {
    static const lextest::lex_case_t cases[] = {
        {"'a'", "S:\"a\" NL END"},
        {"\"a\"", "S:\"a\" NL END"},
        {"''", "S:\"\" NL END"},
        {"''''''", "S:\"\" NL END"},
        {"'''a'b\"c'''", "S:\"a'b\\\"c\" NL END"},
        {"\"\"\"a\n\"\"b\"\"\"", "S:\"a\\x0a\\\"\\\"b\" NL END"},
        {"'a\"b'", "S:\"a\\\"b\" NL END"},
        {"u'a'", "S:\"a\" NL END"},
        {"b'a'", "B:\"a\" NL END"},
        {"r'\\n'", "S:\"\\\\n\" NL END"},
        {"rb'\\n' br'\\n'", "B:\"\\\\n\\\\n\" NL END"},
        {"R'a'", "N:R S:\"a\" NL END"},     // prefixes are lower case only
        {"B'a'", "N:B S:\"a\" NL END"},
        {"ur'a'", "N:ur S:\"a\" NL END"},
        {"bu'a'", "N:bu S:\"a\" NL END"},
        {"rb", "N:rb NL END"},
        {"b", "N:b NL END"},
        // A closing triple quote followed by more quotes: the rest opens
        // the next literal.
        {"'''a''''", "LONELY NL END"},
        {"'''a'''''", "S:\"a\" NL END"},
        {"'caf\xc3\xa9'", "S:\"caf\\xc3\\xa9\" NL END"},   // source bytes pass unchanged
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, StringEscapes) {
    static const lextest::lex_case_t cases[] = {
        {"'\\\\ \\' \\\"'", "S:\"\\\\ ' \\\"\" NL END"},
        {"'\\a\\b\\f\\n\\r\\t\\v'", "S:\"\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b\" NL END"},
        {"'\\0\\7\\101\\1011\\08'", "S:\"\\x00\\x07AA1\\x008\" NL END"},   // at most three octal digits
        {"'\\777'", "S:\"\\xc7\\xbf\" NL END"},                              // U+01FF as UTF-8
        {"'\\x41\\x4a\\xe9'", "S:\"AJ\\xc3\\xa9\" NL END"},
        {"'\\u00e9\\u20AC'", "S:\"\\xc3\\xa9\\xe2\\x82\\xac\" NL END"},
        {"'\\U0001F600\\U00000041'", "S:\"\\xf0\\x9f\\x98\\x80A\" NL END"},
        {"'\\U0010ffff'", "S:\"\\xf4\\x8f\\xbf\\xbf\" NL END"},
        {"'\\q\\8\\ '", "S:\"\\\\q\\\\8\\\\ \" NL END"},        // unknown escapes keep the backslash
        {"'a\\\nb'", "S:\"ab\" NL END"},                           // backslash-newline is dropped
        {"'''a\\\nb'''", "S:\"ab\" NL END"},
        // Bad escapes: INVALID, and scanning goes on to the closing quote.
        {"'\\x4'", "INVALID NL END"},
        {"'\\x' + 1", "INVALID + I:1 NL END"},
        {"'\\u12' x", "INVALID N:x NL END"},
        {"'\\U0000004' x", "INVALID N:x NL END"},
        {"'\\U00110000' x", "INVALID N:x NL END"},
        {"'\\xzz'", "INVALID NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, BytesEscapes) {
    static const lextest::lex_case_t cases[] = {
        {"b'\\x00\\xff\\n\\377\\0'", "B:\"\\x00\\xff\\x0a\\xff\\x00\" NL END"},
        {"b'\\u1234'", "B:\"\\\\u1234\" NL END"},              // six characters: no \u in bytes
        {"b'\\U00000041'", "B:\"\\\\U00000041\" NL END"},
        {"b'\\N{DASH}'", "B:\"\\\\N{DASH}\" NL END"},          // nor \N
        {"b'\\400'", "INVALID NL END"},                         // above 255
        {"b'\\777' b'x'", "INVALID NL END"},
        {"b'caf\xc3\xa9'", "B:\"caf\\xc3\\xa9\" NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, RawLiteralsKeepBackslashes) {
    static const lextest::lex_case_t cases[] = {
        {"r'\\''", "S:\"\\\\'\" NL END"},           // the escaped quote does not close
        {"r'\\\\'", "S:\"\\\\\\\\\" NL END"},
        {"r'a\\\nb'", "S:\"a\\\\\\x0ab\" NL END"},  // backslash and newline both kept
        {"r'\\x4' r'\\N'", "S:\"\\\\x4\\\\N\" NL END"},
        {"r'\\'", "LONELY NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, NamedEscapeRaisesNotImplementedError) {
    EXPECT_EQ(lex("'\\N{BULLET}'"), "raised NotImplementedError");
    EXPECT_EQ(lex("x = 1\ny = '\\N{BULLET}'"), "N:x = I:1 NL N:y = raised NotImplementedError");
}

TEST_F(LexerTest, AdjacentLiteralsJoin) {
    static const lextest::lex_case_t cases[] = {
        {"'a' 'b'", "S:\"ab\" NL END"},
        {"'a''b'\"c\" '''d'''", "S:\"abcd\" NL END"},
        {"b'a' b'b' rb'\\c'", "B:\"ab\\\\c\" NL END"},
        {"('a'\n  'b'\n # c\n 'c')", "( S:\"abc\" ) NL END"},
        {"'a' \\\n 'b'", "S:\"ab\" NL END"},
        {"'a'\n'b'", "S:\"a\" NL S:\"b\" NL END"},   // a newline outside brackets separates
        // A literal of the other kind starts a new token.
        {"'a' b'b'", "S:\"a\" B:\"b\" NL END"},
        {"b'a' 'b' b'c'", "B:\"a\" S:\"b\" B:\"c\" NL END"},
        {"'a' # c\n'b'", "S:\"a\" NL S:\"b\" NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, UnterminatedLiteralsAreLonely) {
    static const lextest::lex_case_t cases[] = {
        {"'abc", "LONELY NL END"},
        {"'abc\nx = 1", "LONELY NL N:x = I:1 NL END"},
        {"x = 'abc\n", "N:x = LONELY NL END"},
        {"'''abc\ndef", "LONELY END"},
        {"'''abc''", "LONELY END"},
        {"'a' 'b", "LONELY NL END"},
        {"'abc\\", "LONELY END"},
        {"b'abc", "LONELY NL END"},
        {"'", "LONELY NL END"},
        {"\"", "LONELY NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

}   // namespace
