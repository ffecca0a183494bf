// Names, keywords, operators, delimiters and numbers.
#include "tests/lexer/lexer_support.h"

namespace {

using lextest::lex;
using lextest::LexerTest;

// The one token of a source holding just text (before its NEWLINE).
unsigned only_kind(const std::string &text, std::string *token_text = nullptr) {
    std::vector<lextest::token_t> toks;
    // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
    // value, which a function returning a kind can't do. The size is therefore tested again by
    // hand before toks is indexed.
    EXPECT_EQ(lextest::lex_tokens(text, toks), nullptr) << text;
    // A source of one token lists as three: "andy" gives N:andy, then the NEWLINE the lexer adds
    // at the end of a last line without one, then END.
    EXPECT_EQ(toks.size(), 3u) << text << ": " << lextest::listing(toks, false);
    if (toks.size() != 3) {
        // This is one past the last real kind, so the caller's comparison fails as well.
        // token_text is left untouched on this path.
        return OM_TOKEN_NUMBER_OF;
    }
    EXPECT_EQ(toks[1].kind, (unsigned)OM_TOKEN_NEWLINE) << text;
    if (token_text != nullptr) {
        *token_text = toks[0].text;
    }
    return toks[0].kind;
}

TEST_F(LexerTest, EveryKeywordHasItsKindAndDebugIsTrue) {
    static const char *const kw[] = {
        "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
        "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    };
    // The loop below has 36 written into it, so adding a keyword to the table must stop the build
    // until both agree.
    static_assert(sizeof(kw) / sizeof(kw[0]) == 36);
    for (size_t i = 0; i < 36; i++) {
        // The table must stay in the order of the enum, as the wanted kind is computed from the
        // index: "None" at index 1 must be OM_TOKEN_KW_FALSE + 1.
        unsigned want = OM_TOKEN_KW_FALSE + i;
        // __debug__ has a kind of its own in the enum, at index 3, but the lexer is expected to
        // hand it out as True.
        if (want == OM_TOKEN_KW___DEBUG__) {
            want = OM_TOKEN_KW_TRUE;
        }
        EXPECT_EQ(only_kind(kw[i]), want) << kw[i];
    }
}

TEST_F(LexerTest, NamesThatOnlyResembleKeywordsAreNames) {
    // Prefixes, extensions, other letter cases and names sorting between or
    // beyond the keywords.
    static const char *const names[] = {
        "Fals", "Falsey", "false", "NONE", "Trueish", "_", "__debug", "__debug___", "a", "an", "andy",
        "asy", "asyncio", "d", "de", "deff", "iff", "i", "ifs", "z", "yields", "zzz", "A1_", "_0",
    };
    for (const char *n : names) {
        // Declared inside the loop, so a name that fails to lex as one token compares as empty
        // text and not as the text of the name before it.
        std::string text;
        EXPECT_EQ(only_kind(n, &text), (unsigned)OM_TOKEN_NAME) << n;
        EXPECT_EQ(text, n);
    }
}

TEST_F(LexerTest, NameBytesAbove127PassThrough) {
    // The literals are split before the 1 because a hex escape takes every hex digit that follows:
    // unsplit, \xbb1 would be read as one escape too large for a char. Names are listed unquoted,
    // so their bytes show up raw.
    EXPECT_EQ(lex("caf\xc3\xa9 = \xce\xbb" "1"), "N:caf\xc3\xa9 = N:\xce\xbb" "1 NL END");
}

TEST_F(LexerTest, EveryOperatorAndDelimiter) {
    struct op_t {
        const char *text;
        unsigned kind;
    };
    // The kinds are plain numbers on purpose of the check: renumbering the enum fails here even
    // when the lexer follows it. The same numbers index kind_name, where 13 is "..." and 50 is
    // ":=".
    static const op_t ops[] = {
        {"(", 84}, {")", 85}, {"[", 86}, {"]", 87}, {"{", 88}, {"}", 89}, {",", 90}, {";", 93}, {"~", 51},
        {":", 91}, {":=", 50}, {"<", 52}, {"<=", 55}, {"<<", 61}, {"<<=", 74}, {">", 53}, {">=", 56},
        {">>", 62}, {">>=", 75}, {"*", 65}, {"*=", 78}, {"**", 70}, {"**=", 83}, {"+", 63}, {"+=", 76},
        {"-", 64}, {"-=", 77}, {"->", 95}, {"&", 60}, {"&=", 73}, {"|", 58}, {"|=", 71}, {"/", 68},
        {"/=", 81}, {"//", 67}, {"//=", 80}, {"%", 69}, {"%=", 82}, {"^", 59}, {"^=", 72}, {"@", 66},
        {"@=", 79}, {"=", 94}, {"==", 54}, {"!=", 57}, {".", 92}, {"...", 13},
    };
    for (const op_t &op : ops) {
        // Brackets are balanced so that the NEWLINE is not swallowed.
        std::string text = op.text;
        std::string src = text + (text == "(" ? ")" : text == "[" ? "]" : text == "{" ? "}" : "");
        std::vector<lextest::token_t> toks;
        ASSERT_EQ(lextest::lex_tokens(src, toks), nullptr);
        // An ASSERT, since toks[1] is read below.
        ASSERT_GE(toks.size(), 2u) << text;
        EXPECT_EQ(toks[0].kind, op.kind) << text;
        // Columns count from 1, so after "<<=" the next token must start at column 4. Had the
        // lexer stopped at "<<", the kind would differ and the next token would be at column 3.
        EXPECT_EQ(toks[1].column, 1 + text.size()) << text << ": consumed exactly its characters";
    }
}

TEST_F(LexerTest, OperatorsAreGreedyAndEndWhereTheTableSays) {
    // The longest operator wins at each point and the rest starts anew: "<<==" is "<<=" then "=",
    // and "***" is "**" then "*". Two dots are not a shortened "...", so "a..b" gives two separate
    // dots.
    static const lextest::lex_case_t cases[] = {
        {"a<<==b", "N:a <<= = N:b NL END"},
        {"a**=b", "N:a **= N:b NL END"},
        {"a***b", "N:a ** * N:b NL END"},
        {"a//=//b", "N:a //= // N:b NL END"},
        {"a->=b", "N:a -> = N:b NL END"},    // "->" ends: no "=" after it
        {"a-=>b", "N:a -= > N:b NL END"},
        {"a<>b", "N:a < > N:b NL END"},
        {"a>>>b", "N:a >> > N:b NL END"},
        {"a===b", "N:a == = N:b NL END"},
        {"a:==b", "N:a := = N:b NL END"},
        {"a: int", "N:a : N:int NL END"},
        {"x := 1", "N:x := I:1 NL END"},
        {"def f() -> int:", "def N:f ( ) -> N:int : NL END"},
        {"a....b", "N:a ... . N:b NL END"},
        {"a..b", "N:a . . N:b NL END"},
        {"a.b", "N:a . N:b NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, UnknownCharactersAreInvalidAndConsumed) {
    // One bad character costs one INVALID token and lexing goes on right behind it, as the names
    // on both sides show. "!" is an operator only as part of "!=". A character that was not
    // consumed would repeat until MAX_TOKENS.
    static const lextest::lex_case_t cases[] = {
        {"a ! b", "N:a INVALID N:b NL END"},
        {"a!b", "N:a INVALID N:b NL END"},
        {"$x", "INVALID N:x NL END"},
        {"x?", "N:x INVALID NL END"},
        {"`x`", "INVALID N:x INVALID NL END"},
        {"x \\ y", "N:x INVALID N:y NL END"},   // a backslash not before a newline
        {"x\x01y", "N:x INVALID N:y NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, NumbersKeepTheirTextWithoutUnderscores) {
    // The exponent letter comes out in lower case (1E5 gives 1e5), while base prefixes, hex digits
    // and the imaginary J keep theirs. A dot followed by a digit starts a number, so "x.5" is a
    // name and a float, not an attribute access.
    static const lextest::lex_case_t cases[] = {
        {"0", "I:0 NL END"},
        {"1234567890", "I:1234567890 NL END"},
        {"1_000_000", "I:1000000 NL END"},
        {"0x1e", "I:0x1e NL END"},          // forced integer: "e" is a digit
        {"0X1E+1", "I:0X1E + I:1 NL END"},
        {"0b1010 0B1 0o17 0O7", "I:0b1010 I:0B1 I:0o17 I:0O7 NL END"},
        {"0xdead_beef", "I:0xdeadbeef NL END"},
        {"1e5", "F:1e5 NL END"},
        {"1E5", "F:1e5 NL END"},
        {"1e+5 2e-5", "F:1e+5 F:2e-5 NL END"},
        {"1e5+1", "F:1e5 + I:1 NL END"},    // only one sign belongs to the exponent
        {"1_000.5j", "F:1000.5j NL END"},
        {".5", "F:.5 NL END"},
        {"5.", "F:5. NL END"},
        {"3j 3J", "F:3j F:3J NL END"},
        {"1.5e-3j", "F:1.5e-3j NL END"},
        {"12abc", "I:12abc NL END"},        // swallowed; the number parser rejects it
        {"1.real", "F:1.real NL END"},
        {"1 .real", "I:1 . N:real NL END"},
        {"x.5", "N:x F:.5 NL END"},
        {"x.y5", "N:x . N:y5 NL END"},
        {"1+-2", "I:1 + - I:2 NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, UnderscoresOnlyBetweenDigits) {
    // A misplaced underscore spoils the whole number and yields a single INVALID: "1_.5" does not
    // leave a float .5 behind. Lexing then resumes normally, as the last case shows with "+ 2"
    // after the bad number.
    static const lextest::lex_case_t cases[] = {
        {"0x_1f 0b_1 0o7_7", "I:0x1f I:0b1 I:0o77 NL END"},   // after a base prefix too
        {"1.5_0 1e1_0", "F:1.50 F:1e10 NL END"},
        {"0b1_", "INVALID NL END"},
        {"1_", "INVALID NL END"},
        {"1__0", "INVALID NL END"},
        {"0x_", "INVALID NL END"},
        {"0x__1", "INVALID NL END"},
        {"1_.5", "INVALID NL END"},
        {"1._5", "INVALID NL END"},
        {"1e_5", "INVALID NL END"},
        {"1_e5", "INVALID NL END"},
        {"1_j", "INVALID NL END"},
        {"x = 1_ + 2", "N:x = INVALID + I:2 NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

}   // namespace
