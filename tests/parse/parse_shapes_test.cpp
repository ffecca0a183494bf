// Source text to tree shape: every statement and expression form, the
// simplifications the parser applies while building, and the input kinds.
#include "tests/parse/parse_support.h"

namespace parsetest {
namespace {

// Checks that short pieces of Python source parse into the expected tree, by comparing the tree
// printed as text with a string. Most tests keep a static table of source and tree pairs and hand
// it to one macro, which counts the rows for a shared loop over stmt_text; tests that choose the
// input kind or print line numbers call parse_text directly. In the text a node is its rule name
// and children in parentheses, a dash in a child's place is an absent child (between operands it
// is the minus token), and # marks a constant held as an object.
struct shape_case_t {
    // Blocks need their newlines and indentation spelled out inside the string, as in "if a:\n
    // b".
    const char *src;
    // The match is exact, spaces included. Where a long tree is split over adjacent literals, the
    // separating space has to sit inside one of the pieces, or two children run together and the
    // row fails.
    const char *tree;
};

// The array arrives as a plain pointer, so n has to be the true row count; nothing in the loop can
// detect a wrong one.
void expect_shapes(const shape_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // A mismatch does not end the loop, so one run reports each bad row. They would all point
        // at this same line, which is why the source text is added to the message.
        EXPECT_EQ(stmt_text(cases[i].src), cases[i].tree) << "source: " << cases[i].src;
    }
}

// The count is right only for a real array in scope. Given a pointer, the division would be 8 / 16
// = 0 on a 64-bit machine, and the test would pass without checking a single row.
#define EXPECT_SHAPES(table) expect_shapes(table, sizeof(table) / sizeof(table[0]))

// Two conventions show here. Optional parts keep their slot, so a bare x is (expr_stmt x -) and
// code can read the second child without counting. List wrappers appear only when needed: del a
// holds the name itself, del a, b holds an exprlist. A trailing comma counts as a need, since "x =
// a," must stay a one-element tuple.
TEST_F(ParseTest, SimpleStatements) {
    // Tokens decide some of these shapes: "..." is a single token and appears as such, while ".."
    // is two periods and needs a node to hold both. A trailing semicolon leaves no trace, so "a;
    // b;" and "a; b" give the same tree.
    static const shape_case_t cases[] = {
        {"x", "(expr_stmt x -)"},
        {"x = 1", "(expr_stmt x 1)"},
        {"a = b = c", "(expr_stmt a (expr_stmt_assign_list b c))"},
        {"x += 1", "(expr_stmt x (expr_stmt_augassign += 1))"},
        {"x //= y", "(expr_stmt x (expr_stmt_augassign //= y))"},
        {"x **= y", "(expr_stmt x (expr_stmt_augassign **= y))"},
        {"x: int = 5", "(expr_stmt x (annassign int 5))"},
        {"x: int", "(expr_stmt x (annassign int -))"},
        {"a, b = c", "(expr_stmt (testlist_star_expr a b) c)"},
        {"x = *a, b", "(expr_stmt x (testlist_star_expr (star_expr a) b))"},
        {"x = a,", "(expr_stmt x (testlist_star_expr a))"},
        {"x = yield", "(expr_stmt x (yield_expr -))"},
        {"del a", "(del_stmt a)"},
        {"del a, b", "(del_stmt (exprlist a b))"},
        {"pass", "(pass_stmt)"},
        {"raise", "(raise_stmt -)"},
        {"raise E", "(raise_stmt E)"},
        {"raise E from F", "(raise_stmt (raise_stmt_arg E F))"},
        {"import a", "(import_name a)"},
        {"import a.b.c as d, e", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b c) d) e))"},
        {"from a import *", "(import_from a *)"},
        {"from . import x", "(import_from . (import_as_name x -))"},
        {"from ...a import b", "(import_from (import_from_2b ... a) (import_as_name b -))"},
        {"from .. a import (b as c, d,)",
         "(import_from (import_from_2b (one_or_more_period_or_ellipsis . .) a) "
         "(import_as_names (import_as_name b c) (import_as_name d -)))"},
        {"global a, b", "(global_stmt (name_list a b))"},
        {"nonlocal a", "(nonlocal_stmt a)"},
        {"assert x", "(assert_stmt x -)"},
        {"assert x, 'm'", "(assert_stmt x 'm')"},
        {"a; b;", "(simple_stmt_2 (expr_stmt a -) (expr_stmt b -))"},
        {"a; b", "(simple_stmt_2 (expr_stmt a -) (expr_stmt b -))"},
        {"print(*a, sep='')",
         "(expr_stmt (atom_expr_normal print (trailer_paren (arglist (arglist_star a) (argument sep '')))) -)"},
    };
    EXPECT_SHAPES(cases);
}

// A body of one statement is stored directly, whether it follows the colon or is indented; two or
// more are wrapped in suite_block_stmts. Code that walks a body must accept both. In if, while and
// for, missing branches stay as dashes, but try_stmt has no such slots: its second child is an
// except form, a finally, or a node that combines several, so its kind has to be tested.
TEST_F(ParseTest, CompoundStatements) {
    // A plain parameter is just its name; an annotation or default turns it into
    // typedargslist_name with name, annotation and default in that order, so b=1 gives
    // (typedargslist_name b - 1). A bare * is a typedargslist_star with an empty child. Empty
    // class parentheses remain visible as classdef_2, and async def has a different node under a
    // decorator than on its own.
    static const shape_case_t cases[] = {
        {"if a:\n    b\nelif c:\n    d\nelif e: f\nelse:\n    g",
         "(if_stmt a (expr_stmt b -) (if_stmt_elif_list (if_stmt_elif c (expr_stmt d -)) "
         "(if_stmt_elif e (expr_stmt f -))) (expr_stmt g -))"},
        {"if a: b", "(if_stmt a (expr_stmt b -) - -)"},
        {"while a: b\nelse: c", "(while_stmt a (expr_stmt b -) (expr_stmt c -))"},
        {"for a, *b in c: d", "(for_stmt (exprlist a (star_expr b)) c (expr_stmt d -) -)"},
        {"for x in y:\n    break\n    continue", "(for_stmt x y (suite_block_stmts (break_stmt) (continue_stmt)) -)"},
        {"try:\n    a\nexcept E as e:\n    b\nexcept:\n    c\nelse:\n    d\nfinally:\n    e",
         "(try_stmt (expr_stmt a -) (try_stmt_except_and_more (try_stmt_except_list "
         "(try_stmt_except (try_stmt_as_name E e) (expr_stmt b -)) (try_stmt_except - (expr_stmt c -))) "
         "(expr_stmt d -) (try_stmt_finally (expr_stmt e -))))"},
        {"try: a\nexcept E: b", "(try_stmt (expr_stmt a -) (try_stmt_except E (expr_stmt b -)))"},
        {"try: a\nfinally: b", "(try_stmt (expr_stmt a -) (try_stmt_finally (expr_stmt b -)))"},
        {"with a as b, c: d", "(with_stmt (with_stmt_list (with_item a b) c) (expr_stmt d -))"},
        {"with a: pass", "(with_stmt a (pass_stmt))"},
        {"def f(): pass", "(funcdef f - - (pass_stmt) -)"},
        {"def f(a, b=1, *c, d, **e) -> int:\n    return a",
         "(funcdef f (typedargslist a (typedargslist_name b - 1) (typedargslist_star (tfpdef c -)) d "
         "(typedargslist_dbl_star e -)) int (return_stmt a) -)"},
        {"def f(a: int, *, b: str = 'x'): pass",
         "(funcdef f (typedargslist (typedargslist_name a int -) (typedargslist_star -) "
         "(typedargslist_name b str 'x')) - (pass_stmt) -)"},
        {"def f():\n    return\n    return 1, 2\n    yield x\n    yield from g",
         "(funcdef f - - (suite_block_stmts (return_stmt -) (return_stmt #(1, 2)) "
         "(yield_stmt (yield_expr x)) (yield_stmt (yield_expr (yield_arg_from g)))) -)"},
        {"class C: pass", "(classdef C - (pass_stmt) -)"},
        {"class C(): pass", "(classdef C (classdef_2 -) (pass_stmt) -)"},
        {"class A(B, metaclass=M):\n    pass", "(classdef A (arglist B (argument metaclass M)) (pass_stmt) -)"},
        {"@d\n@e.f(1)\ndef g(): pass",
         "(decorated (decorators (decorator d -) (decorator (dotted_name e f) (trailer_paren 1))) "
         "(funcdef g - - (pass_stmt) -))"},
        {"@d\nclass C: pass", "(decorated (decorator d -) (classdef C - (pass_stmt) -))"},
        {"@d\nasync def f(): pass", "(decorated (decorator d -) (async_funcdef (funcdef f - - (pass_stmt) -)))"},
        {"async def f():\n    await x\n    async with a as b: pass\n    async for i in j: pass",
         "(async_stmt (funcdef f - - (suite_block_stmts (expr_stmt (atom_expr_await x -) -) "
         "(async_stmt (with_stmt (with_item a b) (pass_stmt))) (async_stmt (for_stmt i j (pass_stmt) -))) -))"},
    };
    EXPECT_SHAPES(cases);
}

// Operands are mostly names because numbers would be folded and the operator node would disappear.
// Mixed operators of one level stay flat with their tokens between the operands, as in a + b - c,
// to be applied left to right. Nodes for or, and, |, ^ and & drop the token, since the rule
// already implies it. Power nests to the right, and a leading minus stays outside it: -a ** b is
// the negation of a ** b.
TEST_F(ParseTest, Expressions) {
    // One trailer hangs directly on the atom, while two or more are gathered in
    // atom_expr_trailers, so a.b and a.b.c differ in depth. Slices depend on which parts are
    // present: a start value gives subscript_2 around a subscript_3, and without a start the
    // subscript_3 stands alone. In braces the first element is kept apart and the rest go into
    // dictorsetmaker_list, even when only one remains.
    static const shape_case_t cases[] = {
        {"x = (y := 5)", "(expr_stmt x (namedexpr_test y 5))"},
        {"x = a if b else c", "(expr_stmt x (test_if_expr a (test_if_else b c)))"},
        {"f = lambda: 0", "(expr_stmt f (lambdef - 0 -))"},
        {"f = lambda a, *b, c=1, **d: a",
         "(expr_stmt f (lambdef (varargslist a (varargslist_star b) (varargslist_name c 1) "
         "(varargslist_dbl_star d)) a -))"},
        {"x = [y for y in z if lambda: 1]",
         "(expr_stmt x (atom_bracket (testlist_comp y (comp_for y z (comp_if (lambdef_nocond - 1 -) -) -))))"},
        {"x = a or b", "(expr_stmt x (or_test a b))"},
        {"x = a and b and c", "(expr_stmt x (and_test a b c))"},
        {"x = not a", "(expr_stmt x (not_test_2 a))"},
        {"x = a < b <= c != d", "(expr_stmt x (comparison a < b <= c != d))"},
        {"x = a > b >= c == d", "(expr_stmt x (comparison a > b >= c == d))"},
        {"x = a in b", "(expr_stmt x (comparison a in b))"},
        {"x = a not in b", "(expr_stmt x (comparison a (comp_op_not_in) b))"},
        {"x = a is b", "(expr_stmt x (comparison a (comp_op_is -) b))"},
        {"x = a is not b", "(expr_stmt x (comparison a (comp_op_is (comp_op_is_not)) b))"},
        {"x = a | b ^ c & d", "(expr_stmt x (expr a (xor_expr b (and_expr c d))))"},
        {"x = a << b >> c", "(expr_stmt x (shift_expr a << b >> c))"},
        {"x = a + b - c", "(expr_stmt x (arith_expr a + b - c))"},
        {"x = a * b @ c / d % e // f", "(expr_stmt x (term a * b @ c / d % e // f))"},
        {"x = -a", "(expr_stmt x (factor_2 - a))"},
        {"x = +a", "(expr_stmt x (factor_2 + a))"},
        {"x = ~a", "(expr_stmt x (factor_2 ~ a))"},
        {"x = a ** b ** c", "(expr_stmt x (power a (power b c)))"},
        {"x = -a ** b", "(expr_stmt x (factor_2 - (power a b)))"},
        {"x = await a", "(expr_stmt x (atom_expr_await a -))"},
        {"x = await a.b", "(expr_stmt x (atom_expr_await a (trailer_period b)))"},
        {"x = a.b.c", "(expr_stmt x (atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_period c))))"},
        {"x = a[1]", "(expr_stmt x (atom_expr_normal a (trailer_bracket 1)))"},
        {"x = a[b, c]", "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscriptlist b c))))"},
        {"x = a[1:2]", "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscript_2 1 (subscript_3 2)))))"},
        {"x = a[:]", "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscript_3 -))))"},
        {"x = a[::2]", "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscript_3 (subscript_3c 2)))))"},
        {"x = a[1:2:3]",
         "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscript_2 1 (subscript_3 (subscript_3d 2 (sliceop 3)))))))"},
        {"x = f()", "(expr_stmt x (atom_expr_normal f (trailer_paren -)))"},
        {"x = f(a, *b, c=1, **d)",
         "(expr_stmt x (atom_expr_normal f (trailer_paren (arglist a (arglist_star b) (argument c 1) "
         "(arglist_dbl_star d)))))"},
        {"x = f(a for a in b)", "(expr_stmt x (atom_expr_normal f (trailer_paren (argument a (comp_for a b - -)))))"},
        {"x = f(a := 1)", "(expr_stmt x (atom_expr_normal f (trailer_paren (argument a (argument_3 1)))))"},
        {"x = f(a)(b)", "(expr_stmt x (atom_expr_normal f (atom_expr_trailers (trailer_paren a) (trailer_paren b))))"},
        {"x = {}", "(expr_stmt x (atom_brace -))"},
        {"x = {a: b, c: d}",
         "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item a b) "
         "(dictorsetmaker_list (dictorsetmaker_item c d)))))"},
        {"x = {a, b}", "(expr_stmt x (atom_brace (dictorsetmaker a (dictorsetmaker_list b))))"},
        {"x = {a}", "(expr_stmt x (atom_brace a))"},
        {"x = {a: b for a in c if d}",
         "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item a b) (comp_for a c (comp_if d -) -))))"},
        {"x = [a for a in b for c in d]",
         "(expr_stmt x (atom_bracket (testlist_comp a (comp_for a b (comp_for c d - -) -))))"},
        {"x = [*a, *b]", "(expr_stmt x (atom_bracket (testlist_comp (star_expr a) (star_expr b))))"},
        {"x = []", "(expr_stmt x (atom_bracket -))"},
    };
    EXPECT_SHAPES(cases);
}

// The integer rows pin the edge of what fits in a node: 1073741823 is 2 ** 30 - 1 and is stored
// inline, one more becomes an object. The f-string row shows a rewrite into a format call on
// 'a{}c'; its lone argument keeps the arglist wrapper, which an ordinary call such as f(a) drops.
TEST_F(ParseTest, Atoms) {
    static const shape_case_t cases[] = {
        {"x = ...", "(expr_stmt x ...)"},
        {"x = None", "(expr_stmt x None)"},
        {"x = True", "(expr_stmt x True)"},
        {"x = False", "(expr_stmt x False)"},
        {"x = __debug__", "(expr_stmt x True)"},
        {"x = 'hello'", "(expr_stmt x 'hello')"},
        {"x = 'ab' 'cd'", "(expr_stmt x 'abcd')"},
        // Longer strings are objects unless the text is already interned.
        {"x = 'a long string literal here'", "(expr_stmt x #'a long string literal here')"},
        {"x = 'NotImplementedError'", "(expr_stmt x 'NotImplementedError')"},
        {"x = b'bytes'", "(expr_stmt x #b'bytes')"},
        {"x = 1.5", "(expr_stmt x #1.5)"},
        {"x = 2j", "(expr_stmt x #2j)"},
        {"x = 1073741823", "(expr_stmt x 1073741823)"},
        {"x = 1073741824", "(expr_stmt x #1073741824)"},
        {"x = 12345678901234567890", "(expr_stmt x #12345678901234567890)"},
        {"x = 0x7fffffff", "(expr_stmt x #2147483647)"},
        {"x = 0b101", "(expr_stmt x 5)"},
        {"x = f'a{b}c'", "(expr_stmt x (atom_expr_normal 'a{}c' (atom_expr_trailers (trailer_period format) "
                          "(trailer_paren (arglist b)))))"},
    };
    EXPECT_SHAPES(cases);
}

// Parentheses vanish around a single expression; tuples keep their
// testlist_comp, with the comma forms folded into the one node shape.
TEST_F(ParseTest, ParenthesesAndTestlistComp) {
    // For tuples the comma carries meaning: (a) is just a, (a,) is a tuple. For lists it does not,
    // yet [a] holds the element directly and [a,] holds a testlist_comp, so both must be read as
    // one-element lists. A generator also uses testlist_comp, told apart by a comp_for as the
    // second child. One name among the elements is enough to keep the tuple from becoming an
    // object.
    static const shape_case_t cases[] = {
        {"x = (a)", "(expr_stmt x a)"},
        {"x = ((a))", "(expr_stmt x a)"},
        {"x = (1)", "(expr_stmt x 1)"},
        {"x = ()", "(expr_stmt x (atom_paren -))"},
        {"x = (a,)", "(expr_stmt x (atom_paren (testlist_comp a)))"},
        {"x = (a, b)", "(expr_stmt x (atom_paren (testlist_comp a b)))"},
        {"x = (a, b,)", "(expr_stmt x (atom_paren (testlist_comp a b)))"},
        {"x = (a, b, c)", "(expr_stmt x (atom_paren (testlist_comp a b c)))"},
        {"x = (a, b, c,)", "(expr_stmt x (atom_paren (testlist_comp a b c)))"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = (1, a, 2)", "(expr_stmt x (atom_paren (testlist_comp 1 a 2)))"},
        {"x = (*a,)", "(expr_stmt x (atom_paren (testlist_comp (star_expr a))))"},
        {"x = [a]", "(expr_stmt x (atom_bracket a))"},
        {"x = [a,]", "(expr_stmt x (atom_bracket (testlist_comp a)))"},
        {"x = [1,]", "(expr_stmt x (atom_bracket (testlist_comp 1)))"},
        {"x = [1, 2, 3]", "(expr_stmt x (atom_bracket (testlist_comp 1 2 3)))"},
        {"x = [1, 2, 3,]", "(expr_stmt x (atom_bracket (testlist_comp 1 2 3)))"},
        {"x = (a for a in b)", "(expr_stmt x (atom_paren (testlist_comp a (comp_for a b - -))))"},
        {"x = (yield)", "(expr_stmt x (yield_expr -))"},
        {"x = (yield x)", "(expr_stmt x (yield_expr x))"},
        {"(a, b) = c", "(expr_stmt (atom_paren (testlist_comp a b)) c)"},
        {"f((a, b))", "(expr_stmt (atom_expr_normal f (trailer_paren (atom_paren (testlist_comp a b)))) -)"},
        {"x = [(a, b), (c,)]",
         "(expr_stmt x (atom_bracket (testlist_comp (atom_paren (testlist_comp a b)) "
         "(atom_paren (testlist_comp c)))))"},
    };
    EXPECT_SHAPES(cases);
}

// Constant tuples become objects in every tuple position: (a,), (a, b),
// x = a, b, return a, b and x[a, b]; lists never do.
TEST_F(ParseTest, ConstantTuples) {
    // Folding works from the inside out. In ((1, 2), 3) the inner pair is already an object when
    // the outer tuple is examined, and (1 + 2, 3 * 4) has become 3 and 12 by then. An empty tuple
    // counts as a constant element here, although on its own it stays an atom_paren node.
    static const shape_case_t cases[] = {
        {"x = (1,)", "(expr_stmt x #(1,))"},
        {"x = (1, 2)", "(expr_stmt x #(1, 2))"},
        {"x = (1, 2, 3)", "(expr_stmt x #(1, 2, 3))"},
        {"x = (1, 2, 3,)", "(expr_stmt x #(1, 2, 3))"},
        {"x = 1, 2", "(expr_stmt x #(1, 2))"},
        {"x = 1,", "(expr_stmt x #(1,))"},
        {"x = ((1, 2), 3)", "(expr_stmt x #((1, 2), 3))"},
        {"x = ((), 1)", "(expr_stmt x #((), 1))"},
        {"x = (None, True, ..., 'a', b'b', 1.5, -2)", "(expr_stmt x #(None, True, Ellipsis, 'a', b'b', 1.5, -2))"},
        {"x = (1, 2), a", "(expr_stmt x (testlist_star_expr #(1, 2) a))"},
        {"x = a[1, 2]", "(expr_stmt x (atom_expr_normal a (trailer_bracket #(1, 2))))"},
        {"x = a[1,]", "(expr_stmt x (atom_expr_normal a (trailer_bracket #(1,))))"},
        {"def f(): return 1, 'a'", "(funcdef f - - (return_stmt #(1, 'a')) -)"},
        {"x = [(1, 2)]", "(expr_stmt x (atom_bracket #(1, 2)))"},
        {"x = {(1, 2): 3}", "(expr_stmt x (atom_brace (dictorsetmaker_item #(1, 2) 3)))"},
        {"x = (1 + 2, 3 * 4)", "(expr_stmt x #(3, 12))"},
    };
    EXPECT_SHAPES(cases);
}

// Lone constant statements (docstrings among them) vanish from modules but
// stay at the prompt, where their value is printed.
TEST_F(ParseTest, ConstantStatementsDropped) {
    // The statement is replaced by pass_stmt, not removed, so its neighbours keep their positions.
    // Folding comes first, which is why 1 + 2 * 3 is dropped as well. A lone name stays because
    // evaluating it can raise NameError, and () stays because it is still a node, not a constant.
    static const shape_case_t cases[] = {
        {"'''doc'''\nx = 1", "(file_input_2 (pass_stmt) (expr_stmt x 1))"},
        {"def f():\n    'doc'\n    return 1", "(funcdef f - - (suite_block_stmts (pass_stmt) (return_stmt 1)) -)"},
        {"1 + 2 * 3", "(pass_stmt)"},
        {"None", "(pass_stmt)"},
        {"...", "(pass_stmt)"},
        {"1, 2", "(pass_stmt)"},
        {"'a long docstring of a module'", "(pass_stmt)"},
        {"x", "(expr_stmt x -)"},
        {"()", "(expr_stmt (atom_paren -) -)"},
    };
    EXPECT_SHAPES(cases);
    EXPECT_EQ(parse_text("'doc'\n", OM_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' -)");
    // Folding still happens for interactive input; only the dropping is off, so the statement
    // survives with the value 3.
    EXPECT_EQ(parse_text("1 + 2\n", OM_PARSE_SINGLE_INPUT), "(expr_stmt 3 -)");
}

TEST_F(ParseTest, InputKinds) {
    // With no statement there is no child to collapse to, so this is the case where file_input
    // itself remains as the root.
    EXPECT_EQ(parse_text(""), "(file_input -)");
    // file_input collapses to its one child: the statement list, or the
    // statement itself when there is only one.
    EXPECT_EQ(parse_text("x = 1\ny = 2\n"), "(file_input_2 (expr_stmt x 1) (expr_stmt y 2))");
    // The root can therefore be any statement node, and callers cannot count on finding a file
    // node at the top.
    EXPECT_EQ(parse_text("x = 1\n"), "(expr_stmt x 1)");
    // Unlike file_input, eval_input does not collapse: the expression is always its first child
    // here, followed by an eval_input_2 without children.
    EXPECT_EQ(parse_text("a + b", OM_PARSE_EVAL_INPUT), "(eval_input (arith_expr a + b) (eval_input_2))");
    EXPECT_EQ(parse_text("a, b", OM_PARSE_EVAL_INPUT), "(eval_input (testlist a b) (eval_input_2))");
    // The blank line at the end closes the block, as it does when a compound statement is typed at
    // the prompt.
    EXPECT_EQ(parse_text("if x:\n    y\n\n", OM_PARSE_SINGLE_INPUT), "(if_stmt x (expr_stmt y -) - -)");
    // Statements joined by semicolons on one line count as a single interactive input.
    EXPECT_EQ(parse_text("x = 1; y = 2\n", OM_PARSE_SINGLE_INPUT),
              "(simple_stmt_2 (expr_stmt x 1) (expr_stmt y 2))");
    // A statement is not an expression, and one interactive input holds one
    // statement.
    EXPECT_EQ(parse_text("x = 1", OM_PARSE_EVAL_INPUT), "!SyntaxError@1");
    EXPECT_EQ(parse_text("x = 1\ny = 2\n", OM_PARSE_SINGLE_INPUT), "!SyntaxError@2");
}

// Every structured node records the line its first token is on.
TEST_F(ParseTest, SourceLines) {
    EXPECT_EQ(parse_text("x = 1\n\ny = (a +\n b)\ndef f():\n    return [c,\n d]\n", OM_PARSE_FILE_INPUT, true),
              "(file_input_2@1 (expr_stmt@1 x 1) (expr_stmt@3 y (arith_expr@3 a + b)) "
              "(funcdef@5 f - - (return_stmt@6 (atom_bracket@6 (testlist_comp@6 c d))) -))");
}

}   // namespace
}   // namespace parsetest
