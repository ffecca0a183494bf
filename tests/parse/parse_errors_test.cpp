// Syntax and indentation errors with their lines, line endings, tabs, and
// the node functions the compiler uses.
#include <string>

#include "py/objstr.h"
#include "py/objtuple.h"
#include "tests/parse/parse_support.h"

namespace parsetest {
namespace {

// Feeds short sources to the parser and compares the outcome as text: "!Type@line" for an
// exception, or a bracketed form of the tree. Later tests keep the raw tree, pick nodes out of it
// to try the node functions, and then release it with om_parse_tree_clear. The last test reads the
// packed grammar tables directly, without parsing anything.
struct error_case_t {
    const char *src;
    om_parse_input_kind_t kind;
    const char *error;   // "!Type@line"
};

TEST_F(ParseTest, ErrorsCarryTypeAndLine) {
    static const error_case_t cases[] = {
        // A block that is not indented, an indented line, a dedent to no level.
        {"if x:\ny", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        {"x = 1\n  y = 2", OM_PARSE_FILE_INPUT, "!IndentationError@2"},
        {" x = 1", OM_PARSE_FILE_INPUT, "!IndentationError@1"},
        {"if x:\n    y\n  z", OM_PARSE_FILE_INPUT, "!IndentationError@2"},
        {"def f():\nreturn", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        // Tokens the grammar cannot take, error tokens from the lexer.
        {"x = $", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = 1 !", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"a = 1\nx = 'abc", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        {"x = 'a' b'b'", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = '\\x4'", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = 1 +", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = a not b", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"import a.", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"from a import", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"def f(:\n    pass", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        // Unclosed brackets: the error is at the end of the input.
        {"x = (1,\n\n  2", OM_PARSE_FILE_INPUT, "!SyntaxError@4"},
        {"f(\n", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        {"x = 1 )", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"class", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"lambda x", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = [1, 2", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        {"else: pass", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"try:\n    a\nb = 1", OM_PARSE_FILE_INPUT, "!SyntaxError@3"},
        // Bad number literals: the number parsers' error at the literal's line.
        {"x = 1\ny = 12abc", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        {"x = 09", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"x = 1.2.3", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        // Names and strings must be valid UTF-8.
        {"x = '\xff'", OM_PARSE_FILE_INPUT, "!SyntaxError@1"},
        {"\n\xc3 = 1", OM_PARSE_FILE_INPUT, "!SyntaxError@2"},
        // Other input kinds.
        {"", OM_PARSE_EVAL_INPUT, "!SyntaxError@1"},
        {"x = 1", OM_PARSE_EVAL_INPUT, "!SyntaxError@1"},
        {"1 2", OM_PARSE_EVAL_INPUT, "!SyntaxError@1"},
        {"if x:\n", OM_PARSE_SINGLE_INPUT, "!SyntaxError@2"},
        // The lexer's own exception passes through (the lexer is freed).
        {"x = '\\N{DASH}'", OM_PARSE_FILE_INPUT, "!NotImplementedError@0"},
    };
    for (const error_case_t &c : cases) {
        // A source that parses by mistake gives tree text without the leading "!", so it fails the
        // comparison and the tree is printed.
        EXPECT_EQ(parse_text(c.src, c.kind), c.error) << "source: " << c.src;
    }
}

// The messages name what went wrong.
TEST_F(ParseTest, ErrorMessages) {
    struct {
        const char *src;
        const char *message;
    } cases[] = {
        {"x = $", "invalid syntax"},
        {" x", "unexpected indent"},
        {"if x:\n    y\n  z", "unindent doesn't match any outer indent level"},
        {"X = const(y)", "the value of const() must be a constant"},
    };
    for (const auto &c : cases) {
        std::string src = c.src;
        parse_result_t r = parse_raw(src.data(), src.size(), OM_PARSE_FILE_INPUT);
        // This must stop the test, since the next lines read the value out of the exception.
        ASSERT_NE(r.exc, OM_OBJ_NULL) << c.src;
        objtest::capture_t cap;
        // Printing the exception's value with PRINT_STR gives the bare message, without the type
        // name.
        om_obj_print_helper(&cap.print, om_obj_exception_get_value(r.exc), PRINT_STR);
        EXPECT_EQ(cap.text, c.message) << c.src;
    }
}

// LF, CR and CR LF end lines alike; a missing final newline changes nothing.
TEST_F(ParseTest, LineEndings) {
    // The line ends fall in different places on purpose: after a block header, inside brackets, on
    // a blank line, after a comment and before a dedent.
    const std::string lf = "def f(a):\n    if a:\n        return (1,\n 2)\n    x = a\n\n# end\ny = f(1)\n";
    // The third argument adds "@line" to the statement nodes, so the comparisons below also catch
    // a wrong line count.
    const std::string want = parse_text(lf, OM_PARSE_FILE_INPUT, true);
    // An error text would start with "!". Without this check, variants that all failed in the same
    // way would compare equal.
    ASSERT_EQ(want.substr(0, 1), "(");
    auto replaced = [&](const std::string &nl) {
        std::string s;
        for (char c : lf) {
            s += c == '\n' ? nl : std::string(1, c);
        }
        return s;
    };
    EXPECT_EQ(parse_text(replaced("\r"), OM_PARSE_FILE_INPUT, true), want);
    EXPECT_EQ(parse_text(replaced("\r\n"), OM_PARSE_FILE_INPUT, true), want);
    EXPECT_EQ(parse_text(lf.substr(0, lf.size() - 1), OM_PARSE_FILE_INPUT, true), want);
    std::string crlf = replaced("\r\n");
    // Both characters of the last CR LF are cut. Cutting one would leave a lone CR, which still
    // ends the line.
    EXPECT_EQ(parse_text(crlf.substr(0, crlf.size() - 2), OM_PARSE_FILE_INPUT, true), want);
    std::string cr = replaced("\r");
    EXPECT_EQ(parse_text(cr.substr(0, cr.size() - 1), OM_PARSE_FILE_INPUT, true), want);
    EXPECT_EQ(parse_text("x = 1\r\n\r\n\r\ny = 2", OM_PARSE_FILE_INPUT, true),
              "(file_input_2@1 (expr_stmt@1 x 1) (expr_stmt@4 y 2))");
}

// Indentation compares columns, with tab stops at 9, 17, ...
TEST_F(ParseTest, Tabs) {
    // Columns count from 1: eight spaces put b at column 9 and sixteen put d at 17, the same
    // places that one and two tabs reach.
    const std::string spaces = parse_text("if a:\n        b\n        if c:\n                d\n");
    EXPECT_EQ(spaces, "(if_stmt a (suite_block_stmts (expr_stmt b -) (if_stmt c (expr_stmt d -) - -)) - -)");
    EXPECT_EQ(parse_text("if a:\n\tb\n\tif c:\n\t\td\n"), spaces);
    // The styles are mixed: b is indented by a tab and the inner if by eight spaces, both at
    // column 9. A tab and then eight spaces bring d to 17.
    EXPECT_EQ(parse_text("if a:\n\tb\n        if c:\n\t        d\n"), spaces);
    // A tab moves to the next stop, not by a fixed width: two spaces lead to column 3, and the tab
    // goes on from there to 9.
    EXPECT_EQ(parse_text("if a:\n  \tb\n"), parse_text("if a:\n        b\n"));
    // Four spaces give column 5, which matches neither 1 nor 9. The expected line is that of b,
    // the one before the bad line.
    EXPECT_EQ(parse_text("if a:\n\tb\n    c\n"), "!IndentationError@2");
}

// ---- Node functions ------------------------------------------------------------

// The value node of `x = <expr>` in a parsed tree.
om_parse_node_t value_of(const om_parse_tree_t &tree) {
    // Works only when the source is a single assignment. The root is then the statement's own
    // node, not a list of statements, with the target at index 0 and the value at 1. The result
    // may point into the tree, so use it before the tree is cleared.
    return om_parse_node_struct(tree.root)->nodes[1];
}

// Being a constant, having a truth value and being a number are separate questions. 1j and True
// are constants but do not count as numbers here. (1, 2) is folded into a constant tuple, while
// (a,) is not because a is a name, and [] is not because a list is made anew each time.
// 12345678901234567890 is too large for a signed 64-bit integer.
TEST_F(ParseTest, NodeConstants) {
    struct {
        const char *expr;
        bool is_const;
        int truth;        // 0 false, 1 true, -1 not a constant
        const char *repr; // of the object, for constants
        bool is_number;
    } cases[] = {
        {"0", true, 0, "0", true},
        {"7", true, 1, "7", true},
        {"-1073741824", true, 1, "-1073741824", true},
        {"12345678901234567890", true, 1, "12345678901234567890", true},
        {"0.0", true, 0, "0.0", true},
        {"2.5", true, 1, "2.5", true},
        {"1j", true, 1, "1j", false},
        {"''", true, 0, "''", false},
        {"'a'", true, 1, "'a'", false},
        {"'a long string literal'", true, 1, "'a long string literal'", false},
        {"b''", true, 0, "b''", false},
        {"()", true, 0, "()", false},
        {"(1, 2)", true, 1, "(1, 2)", false},
        {"None", true, 0, "None", false},
        {"False", true, 0, "False", false},
        {"True", true, 1, "True", false},
        {"...", true, 1, "Ellipsis", false},
        {"a", false, -1, nullptr, false},
        {"(a,)", false, -1, nullptr, false},
        {"[]", false, -1, nullptr, false},
        {"-a", false, -1, nullptr, false},
    };
    for (const auto &c : cases) {
        std::string src = std::string("x = ") + c.expr;
        parse_result_t r = parse_raw(src.data(), src.size(), OM_PARSE_FILE_INPUT);
        ASSERT_EQ(r.exc, OM_OBJ_NULL) << src;
        om_parse_node_t pn = value_of(r.tree);
        EXPECT_EQ(om_parse_node_is_const(pn), c.is_const) << c.expr;
        // False and true are asked separately, so a row with truth -1 requires both answers to be
        // no.
        EXPECT_EQ(om_parse_node_is_const_false(pn), c.truth == 0) << c.expr;
        EXPECT_EQ(om_parse_node_is_const_true(pn), c.truth == 1) << c.expr;
        // repr is null in the rows that are not constants, so it must not be compared there.
        if (c.is_const) {
            EXPECT_EQ(objtest::print_to_string(om_parse_node_convert_to_obj(pn), PRINT_REPR), c.repr) << c.expr;
        }
        // Reset for each row, so a number left from an earlier one cannot pass.
        om_obj_t num = OM_OBJ_NULL;
        EXPECT_EQ(om_parse_node_get_number_maybe(pn, &num), c.is_number) << c.expr;
        if (c.is_number) {
            EXPECT_EQ(objtest::print_to_string(num, PRINT_REPR), c.repr) << c.expr;
        }
        // The tree goes only after the last use of pn. Clearing also resets the chunk pointer, so
        // the struct does not keep the address of released memory.
        om_parse_tree_clear(&r.tree);
        EXPECT_EQ(r.tree.chunk, nullptr);
    }
}

TEST_F(ParseTest, ExtractList) {
    std::string src = "del a, b, c";
    parse_result_t r = parse_raw(src.data(), src.size(), OM_PARSE_FILE_INPUT);
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    // The single del statement is the root, and its first child is the list of targets.
    om_parse_node_t list = om_parse_node_struct(r.tree.root)->nodes[0];
    om_parse_node_t *nodes = nullptr;
    // When the node belongs to the rule asked for, nodes is set to its children and the count is
    // returned.
    ASSERT_EQ(om_parse_node_extract_list(&list, OM_RULE_exprlist, &nodes), 3u);
    EXPECT_EQ(tree_text(nodes[0]) + tree_text(nodes[1]) + tree_text(nodes[2]), "abc");
    // Another rule's node, a leaf and null.
    EXPECT_EQ(om_parse_node_extract_list(&list, OM_RULE_testlist, &nodes), 1u);
    // A node that does not match is treated as a list of one: nodes points at the caller's own
    // variable, which must therefore outlive its use.
    EXPECT_EQ(nodes, &list);
    om_parse_node_t leaf = om_parse_node_new_leaf(OM_PARSE_NODE_ID, OM_QSTR_print);
    EXPECT_EQ(om_parse_node_extract_list(&leaf, OM_RULE_exprlist, &nodes), 1u);
    EXPECT_EQ(nodes, &leaf);
    om_parse_node_t null = OM_PARSE_NODE_NULL;
    // Null means an empty list, so the count is 0, not 1.
    EXPECT_EQ(om_parse_node_extract_list(&null, OM_RULE_exprlist, &nodes), 0u);
    om_parse_tree_clear(&r.tree);
}

// The tables agree with the grammar as the parser reads it.
TEST_F(ParseTest, GrammarTables) {
    // An entry combines the kind of rule, its flags and, for "and" and "or" rules, the number of
    // arguments: 1 here, 8 for funcdef, 12 for atom. List rules carry the style of list in place
    // of a count.
    EXPECT_EQ(rule_act_table[OM_RULE_file_input], OM_RULE_ACT_AND_RULE | OM_RULE_ACT_ALLOW_IDENT | 1);
    EXPECT_EQ(rule_act_table[OM_RULE_funcdef], OM_RULE_ACT_AND_RULE | OM_RULE_ACT_ADD_BLANK | 8);
    EXPECT_EQ(rule_act_table[OM_RULE_atom], OM_RULE_ACT_OR_RULE | 12);
    EXPECT_EQ(rule_act_table[OM_RULE_or_test], OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_SEPARATED);
    EXPECT_EQ(rule_act_table[OM_RULE_file_input_2], OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_ONE_OR_MORE);
    EXPECT_EQ(rule_act_table[OM_RULE_testlist], OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_WITH_END);
    EXPECT_EQ(rule_act_table[OM_RULE_const_object], 0);
    // Each argument is a word made of a tag, which tells token, rule or optional rule, and the
    // number of that token or rule.
    const uint16_t *a = om_grammar_rule_args(OM_RULE_yield_arg_from);
    EXPECT_EQ(a[0], OM_RULE_ARG_TOK | OM_TOKEN_KW_FROM);
    EXPECT_EQ(a[1], OM_RULE_ARG_RULE | OM_RULE_test);
    // This rule and the next one checked lie on either side of the point where an argument offset
    // no longer fits in one byte.
    a = om_grammar_rule_args(OM_RULE_import_as_names_paren);   // rule 100: offset past 256
    EXPECT_EQ(a[0], OM_RULE_ARG_TOK | OM_TOKEN_DEL_PAREN_OPEN);
    EXPECT_EQ(a[1], OM_RULE_ARG_RULE | OM_RULE_import_as_names);
    a = om_grammar_rule_args(OM_RULE_import_from_3);   // rule 99: the last below 256
    EXPECT_EQ(a[2], OM_RULE_ARG_RULE | OM_RULE_import_as_names);
    a = om_grammar_rule_args(OM_RULE_funcdef);
    // Index 3 follows def, the name and the opening bracket. The parameter list is optional, so it
    // has a tag of its own.
    EXPECT_EQ(a[3], OM_RULE_ARG_OPT_RULE | OM_RULE_typedargslist);
    EXPECT_STREQ(om_parse_rule_name(OM_RULE_testlist_comp_3c), "testlist_comp_3c");
}

}   // namespace
}   // namespace parsetest
