// Folding while parsing: numeric constant expressions, logical operators,
// errno constants and const() names, and the size bound that keeps huge
// values out of compile time.
#include <string>

#include "tests/parse/parse_support.h"

namespace parsetest {
namespace {

struct fold_case_t {
    const char *expr;   // the right-hand side of x = ...
    const char *value;  // the tree of the value
};

void expect_folds(const fold_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        std::string want = std::string("(expr_stmt x ") + cases[i].value + ")";
        EXPECT_EQ(stmt_text(std::string("x = ") + cases[i].expr), want) << "expression: " << cases[i].expr;
    }
}

#define EXPECT_FOLDS(table) expect_folds(table, sizeof(table) / sizeof(table[0]))

TEST_F(ParseTest, NumericFolding) {
    static const fold_case_t cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 2 - 3", "5"},
        {"7 // 2", "3"},
        {"-7 // 2", "-4"},
        {"7 % -2", "-1"},
        {"7 / 2", "#3.5"},
        {"2 ** -1", "#0.5"},
        {"2 ** 2 ** 3", "256"},
        {"-2 ** 2", "-4"},
        {"(-2) ** 2", "4"},
        {"1 << 4 >> 1", "8"},
        {"5 | 3 ^ 1 & 7", "7"},
        {"6 & 3", "2"},
        {"-1", "-1"},
        {"- -1", "1"},
        {"+3", "3"},
        {"~5", "-6"},
        {"-1.5", "#-1.5"},
        {"1 - 2.5", "#-1.5"},
        {"2 * 0.25", "#0.5"},
        {"0x3fffffff + 1", "#1073741824"},
        {"1073741824 - 1", "1073741823"},
        {"2 ** 100", "#1267650600228229401496703205376"},
        {"-(2 ** 62)", "#-4611686018427387904"},
        // Not folded: the operation raises, gives a complex, is not numeric,
        // or has an operand that is not a constant number.
        {"1 / 0", "(term 1 / 0)"},
        {"1.0 // 0", "(term #1.0 // 0)"},
        {"5 % 0", "(term 5 % 0)"},
        {"1 << -1", "(shift_expr 1 << -1)"},
        {"1 @ 2", "(term 1 @ 2)"},
        {"1j * 1j", "(term #1j * #1j)"},
        {"-1j", "(factor_2 - #1j)"},
        {"(-1) ** 0.5", "(power -1 #0.5)"},
        {"~1.5", "(factor_2 ~ #1.5)"},
        {"'a' * 3", "(term 'a' * 3)"},
        {"True + 1", "(arith_expr True + 1)"},
        {"1 + 2 + x", "(arith_expr 1 + 2 + x)"},
        {"x + 1 + 2", "(arith_expr x + 1 + 2)"},
        {"1 < 2", "(comparison 1 < 2)"},
    };
    EXPECT_FOLDS(cases);
}

// `or` and `and` drop operands that cannot decide the result and stop at
// one that does; the last operand always stays.
TEST_F(ParseTest, LogicalFolding) {
    static const fold_case_t cases[] = {
        {"x or True or y", "(or_test x True)"},
        {"False or y", "y"},
        {"x or False or y", "(or_test x y)"},
        {"0 or '' or () or None", "None"},
        {"None or 1", "1"},
        {"1 or x", "1"},
        {"x and 0 and y", "(and_test x 0)"},
        {"0 and x", "0"},
        {"1 and x", "x"},
        {"True and 'a' and x", "x"},
        {"x and y", "(and_test x y)"},
        {"not 0", "True"},
        {"not ''", "True"},
        {"not ()", "True"},
        {"not 'a'", "False"},
        {"not 2.5", "False"},
        {"not not x", "(not_test_2 (not_test_2 x))"},
        {"not (1 - 1)", "True"},
        {"not x", "(not_test_2 x)"},
    };
    EXPECT_FOLDS(cases);
}

TEST_F(ParseTest, ErrnoConstants) {
    static const fold_case_t cases[] = {
        {"errno.ENOENT", "2"},
        {"-errno.EIO", "-5"},
        {"errno.EINVAL + 1", "23"},
        {"errno.nosuch", "(atom_expr_normal errno (trailer_period nosuch))"},
        {"errno.ENOENT.x", "(atom_expr_normal errno (atom_expr_trailers (trailer_period ENOENT) (trailer_period x)))"},
        {"errno.errorcode", "(atom_expr_normal errno (trailer_period errorcode))"},
        {"os.ENOENT", "(atom_expr_normal os (trailer_period ENOENT))"},
    };
    EXPECT_FOLDS(cases);
}

// An underscore name is not bound at all; other names stay assigned; every
// later use of the name in an expression is the value.
TEST_F(ParseTest, ConstNames) {
    EXPECT_EQ(stmt_text("_X = const(5)\nprint(_X)"),
              "(file_input_2 (pass_stmt) (expr_stmt (atom_expr_normal print (trailer_paren 5)) -))");
    EXPECT_EQ(stmt_text("X = const(5)\nprint(X)"),
              "(file_input_2 (expr_stmt X 5) (expr_stmt (atom_expr_normal print (trailer_paren 5)) -))");
    EXPECT_EQ(stmt_text("X = const(1 + 2)\nY = const(X * 2)\nz = Y"),
              "(file_input_2 (expr_stmt X 3) (expr_stmt Y 6) (expr_stmt z 6))");
    EXPECT_EQ(stmt_text("_A = const(100000000000)\nz = _A + 1"), "(file_input_2 (pass_stmt) (expr_stmt z #100000000001))");
    EXPECT_EQ(stmt_text("_T = const((1, 2))\nz = _T"), "(file_input_2 (pass_stmt) (expr_stmt z #(1, 2)))");
    // The replaced statement has line 0; the name is only a value where an
    // atom is expected (not as an attribute or keyword name).
    EXPECT_EQ(parse_text("_X = const(1)\ny = a._X", OM_PARSE_FILE_INPUT, true),
              "(file_input_2@1 (pass_stmt@0) (expr_stmt@2 y (atom_expr_normal@2 a (trailer_period@2 _X))))");
    // Augmented and chained assignments are ordinary calls of const.
    EXPECT_EQ(stmt_text("X += const(1)"),
              "(expr_stmt X (expr_stmt_augassign += (atom_expr_normal const (trailer_paren 1))))");
    EXPECT_EQ(stmt_text("X = Y = const(1)"),
              "(expr_stmt X (expr_stmt_assign_list Y (atom_expr_normal const (trailer_paren 1))))");
    EXPECT_EQ(stmt_text("X = const(1)(2)"),
              "(expr_stmt X (atom_expr_normal const (atom_expr_trailers (trailer_paren 1) (trailer_paren 2))))");
    // The value must be a constant.
    EXPECT_EQ(parse_text("X = const(y)"), "!SyntaxError@1");
    EXPECT_EQ(parse_text("a = 1\n\nX = const(a)"), "!SyntaxError@3");
    EXPECT_EQ(parse_text("X = const()"), "!SyntaxError@1");
    EXPECT_EQ(parse_text("X = const(1, 2)"), "!SyntaxError@1");
    EXPECT_EQ(parse_text("X = const([1])"), "!SyntaxError@1");
}

// Folding keeps integer results of at most OM_PARSE_FOLD_MAX_BITS bits and
// never computes a huge value: beyond the bound the expression is left for
// run time.
TEST_F(ParseTest, FoldSizeBound) {
    static_assert(OM_PARSE_FOLD_MAX_BITS == 1024);
    std::string b1023 = "#" + std::string("89884656743115795386465259539451236680898848947115328636715040578866337902750481566354238661203768010560056939935696678829394884407208311246423715319737062188883946712432742638151109800623047059726541476042502884419075341171231440736956555270413618581675255342293149119973622969239858152417678164812112068608");
    static const fold_case_t cases[] = {
        {"2 ** 1024", "(power 2 1024)"},
        {"1 << 1024", "(shift_expr 1 << 1024)"},
        {"10 ** 309", "(power 10 309)"},
        {"2 ** 10 ** 8", "(power 2 100000000)"},
        {"7 ** 100000000000", "(power 7 #100000000000)"},
        // BIG stands for the 1024-bit value 2 ** 1023; one step beyond the
        // bound stops the whole fold.
        {"(2 ** 1023) * 2", "(term #BIG * 2)"},
        {"(2 ** 1023) + (2 ** 1023)", "(arith_expr #BIG + #BIG)"},
        {"-(2 ** 1023) - (2 ** 1023) + 1", "(arith_expr #-BIG - #BIG + 1)"},
        {"2 ** 1023 // 2 ** 1000", "8388608"},
        {"1 ** 100000000", "1"},
        {"(-1) ** 100000001", "-1"},
        {"0 ** 100000000", "0"},
        {"2 ** -100000000", "#0.0"},
    };
    for (const fold_case_t &c : cases) {
        std::string want = std::string("(expr_stmt x ") + c.value + ")";
        for (size_t pos; (pos = want.find("BIG")) != std::string::npos;) {
            want.replace(pos, 3, b1023.substr(1));
        }
        EXPECT_EQ(stmt_text(std::string("x = ") + c.expr), want) << "expression: " << c.expr;
    }
    // Exactly at the bound: 2 ** 1023 and 10 ** 308 have 1024 bits.
    EXPECT_EQ(stmt_text("x = 2 ** 1023"), "(expr_stmt x " + b1023 + ")");
    EXPECT_EQ(stmt_text("x = 1 << 1023"), "(expr_stmt x " + b1023 + ")");
    std::string t = stmt_text("x = 10 ** 308");
    EXPECT_EQ(t.substr(0, 16), "(expr_stmt x #10");
    EXPECT_EQ(t.size(), std::string("(expr_stmt x #)").size() + 309);
}

}   // namespace
}   // namespace parsetest
