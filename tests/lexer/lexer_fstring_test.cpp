// f-strings: the literal becomes a format string with "{}" fields and the
// expressions follow as the injected tokens of a ".format(...)" call.
#include "tests/lexer/lexer_support.h"

namespace {

using lextest::lex;
using lextest::LexerTest;

#define CALL(args) ". N:format ( " args ")"

TEST_F(LexerTest, FStringsBecomeFormatCalls) {
    static const lextest::lex_case_t cases[] = {
        {"f'a{x}b{y:3}'", "S:\"a{}b{:3}\" " CALL("( N:x ) , ( N:y ) , ") " NL END"},
        {"f''", "S:\"\" " CALL("") " NL END"},
        {"f'{{}}'", "S:\"{{}}\" " CALL("") " NL END"},
        {"f'{{x}}'", "S:\"{{x}}\" " CALL("") " NL END"},
        {"f'{x!r}'", "S:\"{!r}\" " CALL("( N:x ) , ") " NL END"},
        {"f'{x!s:>10}'", "S:\"{!s:>10}\" " CALL("( N:x ) , ") " NL END"},
        {"f'{x != y}'", "S:\"{}\" " CALL("( N:x != N:y ) , ") " NL END"},
        {"f'{x:{w}.{p}}'", "S:\"{:{}.{}}\" " CALL("( N:x ) , ( N:w ) , ( N:p ) , ") " NL END"},
        {"f'{d[\"k\"]}'", "S:\"{}\" " CALL("( N:d [ S:\"k\" ] ) , ") " NL END"},
        {"f'{ {1: 2}[1] }'", "S:\"{}\" " CALL("( { I:1 : I:2 } [ I:1 ] ) , ") " NL END"},
        {"F'{x}'", "N:F S:\"{x}\" NL END"},
        {"rf'\\n{x}' fr'{y}'", "S:\"\\\\n{}{}\" " CALL("( N:x ) , ( N:y ) , ") " NL END"},
        {"f'\\x41{x}'", "S:\"A{}\" " CALL("( N:x ) , ") " NL END"},
        // Self-documenting fields print their text.
        {"f'{x=}'", "S:\"x={}\" " CALL("( N:x ) , ") " NL END"},
        {"f'{a+b=:5}'", "S:\"a+b={:5}\" " CALL("( N:a + N:b ) , ") " NL END"},
        // Triple quotes: a field may span lines.
        {"f'''{x +\ny}'''", "S:\"{}\" " CALL("( N:x + N:y ) , ") " NL END"},
        // Adjacent f-strings share one call; the call comes before what
        // follows the literal.
        {"f'{a}' f'{b}'", "S:\"{}{}\" " CALL("( N:a ) , ( N:b ) , ") " NL END"},
        {"print(f'{a}', 1)", "N:print ( S:\"{}\" " CALL("( N:a ) , ") " , I:1 ) NL END"},
        {"f'{a}' b'x'", "S:\"{}\" " CALL("( N:a ) , ") " B:\"x\" NL END"},
        {"f'{a}'x", "S:\"{}\" " CALL("( N:a ) , ") " N:x NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, PlainLiteralsJoinedToAnFStringKeepTheirBraces) {
    static const lextest::lex_case_t cases[] = {
        {"'{' f'{x}'", "S:\"{{{}\" " CALL("( N:x ) , ") " NL END"},
        {"f'{x}' '}'", "S:\"{}}}\" " CALL("( N:x ) , ") " NL END"},
        {"'{}' '{{' f'' '}'", "S:\"{{}}{{{{}}\" " CALL("") " NL END"},
        {"'\\x7b' f'{x}'", "S:\"{{{}\" " CALL("( N:x ) , ") " NL END"},   // a brace made by an escape
        {"f'\\x7b{x}\\x7d'", "S:\"{{{}}}\" " CALL("( N:x ) , ") " NL END"},
        {"f'{ {1}=}'", "S:\" {{1}}={}\" " CALL("( { I:1 } ) , ") " NL END"},
        // Without an f-string nothing is doubled.
        {"'{' '}'", "S:\"{}\" NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, FStringFieldsThatRunOutAreLonely) {
    static const lextest::lex_case_t cases[] = {
        {"f'{x", "LONELY NL END"},
        {"f'{x\n'\ny = 1", "LONELY NL LONELY NL N:y = I:1 NL END"},
        {"f'{x\ny = 1", "LONELY NL N:y = I:1 NL END"},
        {"f'''{x", "LONELY END"},
        {"f'''{x\n", "LONELY END"},
        {"f'{", "LONELY NL END"},
        {"f'{x:", "LONELY NL END"},             // the format spec ran to the end
        {"f'{x}' f'{y", "LONELY NL END"},       // no call for the abandoned token
        {"f'{x}\\N{DASH}'", "raised NotImplementedError"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, StrayClosersInAFieldDoNotRunTheCopyOn) {
    static const lextest::lex_case_t cases[] = {
        {"f'{x]]}'\ny", "S:\"{}\" " CALL("( N:x ] ] ) , ") " NL N:y NL END"},
        {"f'{x]}' + f'{y}'", "S:\"{}\" " CALL("( N:x ] ) , ") " + S:\"{}\" " CALL("( N:y ) , ") " NL END"},
        {"f'{]:}'", "S:\"{:}\" " CALL("( ] ) , ") " NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, InjectedTextIsLexedWithinItsOwnBounds) {
    static const lextest::lex_case_t cases[] = {
        // A string in a field that does not close inside the injected text
        // does not swallow the source after the f-string.
        {"f'{\"abc}'\nx = 'q'", "S:\"{}\" . N:format ( ( LONELY NL N:x = S:\"q\" NL END"},
        // A comment in a field ends at the end of the injected text.
        {"f'{x#}'\ny", "S:\"{}\" . N:format ( ( N:x NL N:y NL END"},
        // Brackets left open or closed too often in a field do not change
        // the depth of the source: the next newline still ends the line.
        {"f'{(x}'\ny", "S:\"{}\" " CALL("( ( N:x ) , ") " NL N:y NL END"},
        {"(f'{x)}'\n, y)\nz", "( S:\"{}\" " CALL("( N:x ) ) , ") " , N:y ) NL N:z NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
    // A NUL byte in a field is a character (an invalid one), not the end of
    // the injected text.
    EXPECT_EQ(lex(std::string("f'{x\0}' + y", 11)), "S:\"{}\" " CALL("( N:x INVALID ) , ") " + N:y NL END");
}

TEST_F(LexerTest, NestedFStringsAreMalformed) {
    static const lextest::lex_case_t cases[] = {
        {"f'{f\"{x}\"}'\ny", "S:\"{}\" . N:format ( ( MALFORMED NL N:y NL END"},
        {"f'{x + \"a\" f\"b\"}' + z", "S:\"{}\" . N:format ( ( N:x + MALFORMED + N:z NL END"},
        // Fields without an expression.
        {"f'{}'\ny", "MALFORMED NL N:y NL END"},
        {"f'{ }' f'{x}'", "MALFORMED NL END"},
        {"f'{=}'", "MALFORMED NL END"},
        {"f'{!r}'", "MALFORMED NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, InjectedTokensKeepTheSourcePosition) {
    // The call's tokens sit where the source continues; the newline inside
    // the field is not counted twice.
    EXPECT_EQ(lex("f'''{x\n}''' + y\nz", true),
              "S:\"{}\"@1:1 .@2:6 N:format@2:6 (@2:6 (@2:6 N:x@2:6 )@2:6 ,@2:6 )@2:6 +@2:6 N:y@2:8 NL@2:9 "
              "N:z@3:1 NL@3:2 END@4:1");
}

}   // namespace
