// Logical lines, indentation, brackets, comments, line ends and positions.
#include "tests/lexer/lexer_support.h"

namespace {

using lextest::lex;
using lextest::LexerTest;

TEST_F(LexerTest, IndentationGivesIndentAndDedentTokens) {
    static const lextest::lex_case_t cases[] = {
        {"", "END"},
        {"x", "N:x NL END"},
        {"if a:\n    b\nc\n", "if N:a : NL IND N:b NL DED N:c NL END"},
        // Several blocks closed at once, and at the end of input.
        {"if a:\n if b:\n  c\nd\n", "if N:a : NL IND if N:b : NL IND N:c NL DED DED N:d NL END"},
        {"if a:\n if b:\n  c\n", "if N:a : NL IND if N:b : NL IND N:c NL DED DED END"},
        {"if a:\n    if b:\n        c\n    d\ne\n",
         "if N:a : NL IND if N:b : NL IND N:c NL DED N:d NL DED N:e NL END"},
        // A dedent to a column that no open block has.
        {"if a:\n    b\n  c\n", "if N:a : NL IND N:b MISMATCH DED N:c NL END"},
        {"if a:\n  b\n    c\n d\n", "if N:a : NL IND N:b NL IND N:c MISMATCH DED DED N:d NL END"},
        // Blank lines, spaces-only lines and comment-only lines vanish.
        {"a\n\n   \n  # c\n\t\nb\n", "N:a NL N:b NL END"},
        {"if a:\n    b\n\n# x\n    c\n", "if N:a : NL IND N:b NL N:c NL DED END"},
        {"\n\nx\n", "NL N:x NL END"},
        // An indented first line.
        {"  x\n", "IND NL END"},
        {"  \nx\n", "NL N:x NL END"},
        {"# only a comment", "NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, IndentedFirstLineKeepsItsText) {
    std::vector<lextest::token_t> toks;
    ASSERT_EQ(lextest::lex_tokens("   x = 1\n", toks), nullptr);
    ASSERT_FALSE(toks.empty());
    EXPECT_EQ(toks[0].kind, (unsigned)OM_TOKEN_INDENT);
    EXPECT_EQ(toks[0].column, 4u);
}

TEST_F(LexerTest, DeepNestingGrowsTheIndentationStack) {
    std::string src;
    std::string want;
    const int depth = 40;   // beyond the first capacity and several growth steps
    for (int i = 0; i < depth; i++) {
        src += std::string(i, ' ') + "if a:\n";
        want += std::string(i == 0 ? "" : "IND ") + "if N:a : NL ";
    }
    src += std::string(depth, ' ') + "b\n";
    want += "IND N:b NL";
    for (int i = 0; i < depth; i++) {
        want += " DED";
    }
    EXPECT_EQ(lex(src), want + " END");
}

TEST_F(LexerTest, BracketsJoinLinesAndBackslashJoinsLines) {
    static const lextest::lex_case_t cases[] = {
        {"x = (1,\n  2)\n", "N:x = ( I:1 , I:2 ) NL END"},
        {"x = [\n1,\n\n  # c\n    2]\ny\n", "N:x = [ I:1 , I:2 ] NL N:y NL END"},
        {"d = {\n 'a':\n  1}\n", "N:d = { S:\"a\" : I:1 } NL END"},
        {"f(a,\n  (b,\n c))\nd\n", "N:f ( N:a , ( N:b , N:c ) ) NL N:d NL END"},
        {"x = 1 + \\\n  2\n", "N:x = I:1 + I:2 NL END"},
        {"x = 1 \\\n\\\n+ 2\n", "N:x = I:1 + I:2 NL END"},
        {"if a:\n  x = \\\ny\n", "if N:a : NL IND N:x = N:y NL DED END"},
        // Closers without openers do not make the depth negative: the next
        // newline still ends the line.
        {")\nx\n", ") NL N:x NL END"},
        {"a])}\nb\n(\nc)\n", "N:a ] ) } NL N:b NL ( N:c ) NL END"},
        // An unclosed bracket at the end of input.
        {"x = (1,\n2\n", "N:x = ( I:1 , I:2 END"},
        {"x = 1 \\", "N:x = I:1 END"},
        {"x  # comment\ny", "N:x NL N:y NL END"},
        {"x;y", "N:x ; N:y NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LexerTest, LineEndsAreEquivalent) {
    // LF, CR, CR LF and a missing final newline give the same tokens; a
    // stray CR in the middle counts as a line end too.
    static const char *const bodies[] = {
        "if a:\n    b = 'x'\n\n    c\nd\n",
        "x = (1,\n2)\n# c\ny",
        "s = '''a\nb'''\nt\n",
    };
    for (const char *body : bodies) {
        std::string lf = body;
        std::string cr = lf;
        std::string crlf;
        for (char &c : cr) {
            c = c == '\n' ? '\r' : c;
        }
        for (char c : lf) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        std::string trimmed = lf;
        while (!trimmed.empty() && trimmed.back() == '\n') {
            trimmed.pop_back();
        }
        std::string want = lex(lf, true);
        EXPECT_EQ(lex(cr, true), want) << lextest::quoted(lf);
        EXPECT_EQ(lex(crlf, true), want) << lextest::quoted(lf);
        EXPECT_EQ(lex(trimmed, true), want) << lextest::quoted(lf);
    }
    EXPECT_EQ(lex("a\r\r\nb"), "N:a NL N:b NL END");   // CR CR LF: two line ends, one blank line
    EXPECT_EQ(lex("s = '''a\r\nb\rc'''"), "N:s = S:\"a\\x0ab\\x0ac\" NL END");
}

TEST_F(LexerTest, ByteOrderMarkAtTheStartIsSkipped) {
    static const lextest::lex_case_t cases[] = {
        {"\xef\xbb\xbfx = 1\n", "N:x@1:1 =@1:3 I:1@1:5 NL@1:6 END@2:1"},
        {"\xef\xbb\xbf\r\nif a:\n  b\n", "NL@1:1 if@2:1 N:a@2:4 :@2:5 NL@2:6 IND@3:3 N:b@3:3 NL@3:4 DED@4:1 END@4:1"},
        {"\xef\xbb\xbf", "NL@1:1 END@2:1"},
        // Only at the start, and only the whole mark: elsewhere the bytes
        // are what they are (here part of a name).
        {"x\n\xef\xbb\xbfy\n", "N:x@1:1 NL@1:2 N:\xef\xbb\xbfy@2:1 NL@2:5 END@3:1"},
        {"\xef\xbbx", "N:\xef\xbbx@1:1 NL@1:4 END@2:1"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST_F(LexerTest, TokenPositions) {
    static const lextest::lex_case_t cases[] = {
        {"ab = 12\n  \n  # c\nif x:\n    y\n",
         "N:ab@1:1 =@1:4 I:12@1:6 NL@1:8 if@4:1 N:x@4:4 :@4:5 NL@4:6 IND@5:5 N:y@5:5 NL@5:6 DED@6:1 END@6:1"},
        // Tab stops at 9, 17, ...: a tab at column 1 and one after 7
        // characters both reach 9.
        {"\tx", "IND@1:9 NL@1:10 END@2:1"},
        {"a\tb", "N:a@1:1 N:b@1:9 NL@1:10 END@2:1"},
        {"abcdefg\tb", "N:abcdefg@1:1 N:b@1:9 NL@1:10 END@2:1"},
        {"abcdefgh\tb", "N:abcdefgh@1:1 N:b@1:17 NL@1:18 END@2:1"},
        {"x = '''a\nb''' + y", "N:x@1:1 =@1:3 S:\"a\\x0ab\"@1:5 +@2:6 N:y@2:8 NL@2:9 END@3:1"},
        {"x = (1,\n   2)", "N:x@1:1 =@1:3 (@1:5 I:1@1:6 ,@1:7 I:2@2:4 )@2:5 NL@2:6 END@3:1"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST_F(LexerTest, TabsAndSpacesCompareByColumn) {
    static const lextest::lex_case_t cases[] = {
        // A tab reaches column 9, the same as eight spaces.
        {"if a:\n\tb\n        c\n", "if N:a : NL IND N:b NL N:c NL DED END"},
        {"if a:\n    \tb\n\tc\n", "if N:a : NL IND N:b NL N:c NL DED END"},
        {"if a:\n\tb\n    c\n", "if N:a : NL IND N:b MISMATCH DED N:c NL END"},
    };
    lextest::check_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

}   // namespace
