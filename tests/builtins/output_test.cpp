// print() and __repl_print__(): the bytes that reach standard output (the
// console printer turns LF into CR LF), their keyword checks, and where the
// prompt keeps the last value.
#include "builtins_support.h"

using namespace bltest;

namespace {

// Calls the two printing builtins and compares the captured bytes exactly, line ends included.
// take_output both returns and clears the capture, so each table row empties it first and then
// sees only its own output. The prompt test depends on its order of calls, since it follows the
// stored last value from absent, through two updates, to left alone.
class Output : public BuiltinsTest {};

om_obj_t K(const char *name) { return Q(qstr_from_str(name)); }

TEST_F(Output, PrintWritesObjectsSeparatorsAndEnd) {
    om_obj_t big_list = L({I(1), S("x")});
    // Top-level strings print as plain text while those inside a list print as their repr, so 'x'
    // keeps its quotes. Every LF is converted, in objects as well as in end: two in end become two
    // CR LF pairs.
    const struct {
        size_t n;
        om_obj_t args[6];
        size_t n_kw;
        const char *expect;
    } cases[] = {
        {0, {}, 0, "\r\n"},
        {2, {I(1), I(2), K("sep"), S("-"), K("end"), S("!")}, 2, "1-2!"},
        {2, {S("x"), S("y")}, 0, "x y\r\n"},
        {1, {S("a\nb")}, 0, "a\r\nb\r\n"},
        {2, {S("a"), big_list}, 0, "a [1, 'x']\r\n"},
        {3, {I(1), I(2), I(3), K("sep"), S("")}, 1, "123\r\n"},
        {0, {K("end"), S("")}, 1, ""},
        {1, {F(1.5f), K("flush"), om_const_true}, 1, "1.5\r\n"},
        {1, {I(7), K("file"), om_const_none}, 1, "7\r\n"},
        {2, {S("\xe2\x82\xac"), om_const_none, K("end"), S("\n\n")}, 1, "\xe2\x82\xac None\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect);
        take_output();
        EXPECT_EQ(call("print", c.n, c.n_kw, c.args), om_const_none);
        EXPECT_EQ(take_output(), c.expect);
    }
}

TEST_F(Output, PrintRejectsBadKeywordsBeforePrinting) {
    const struct {
        om_obj_t kw[2];
        const om_obj_type_t *type;
    } cases[] = {
        {{K("sep"), om_const_none}, &om_type_TypeError},
        {{K("end"), om_const_none}, &om_type_TypeError},
        {{K("sep"), B("-")}, &om_type_TypeError},
        {{K("end"), I(1)}, &om_type_TypeError},
        {{K("file"), I(123)}, &om_type_OSError},
        {{K("bogus"), I(1)}, &om_type_TypeError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(repr_of(c.kw[0]));
        take_output();
        // The positional would be printed first if keywords were checked late, so empty output
        // proves the check comes before any writing.
        om_obj_t args[3] = {S("never"), c.kw[0], c.kw[1]};
        outcome_t r = call_outcome("print", 1, 1, args);
        ASSERT_NE(r.exc, OM_OBJ_NULL);
        EXPECT_EQ(om_obj_get_type(r.exc), c.type);
        EXPECT_EQ(take_output(), "");
    }
    // The file is refused even with nothing to print.
    om_obj_t file_kw[2] = {K("file"), I(123)};
    outcome_t r = call_outcome("print", 0, 1, file_kw);
    EXPECT_EQ(message_of(r.exc), "stream operation not supported");
}

TEST_F(Output, ReplPrintShowsReprAndKeepsTheValue) {
    om_obj_t none = om_const_none;
    // None comes first, while no value is stored, to show that it prints nothing and does not even
    // create the override dict.
    EXPECT_EQ(call("__repl_print__", 1, 0, &none), om_const_none);
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(OM_STATE_VM(om_module_builtins_override_dict), nullptr);
    EXPECT_EQ(om_builtins_lookup(OM_QSTR__), OM_OBJ_NULL);

    om_obj_t s = S("hi\n");
    call("__repl_print__", 1, 0, &s);
    // The repr escapes the newline inside the string, so only the line end after it becomes CR LF.
    EXPECT_EQ(take_output(), "'hi\\n'\r\n");
    EXPECT_EQ(om_builtins_lookup(OM_QSTR__), s);

    om_obj_t l = L({I(1)});
    call("__repl_print__", 1, 0, &l);
    EXPECT_EQ(take_output(), "[1]\r\n");
    EXPECT_EQ(om_builtins_lookup(OM_QSTR__), l);
    // None leaves the last value in place; the constant table never has `_`.
    call("__repl_print__", 1, 0, &none);
    EXPECT_EQ(om_builtins_lookup(OM_QSTR__), l);
    // The cast only satisfies the parameter type; OM_MAP_LOOKUP searches without adding an entry.
    EXPECT_EQ(om_map_lookup(const_cast<om_map_t *>(&om_module_builtins_globals.map), Q(OM_QSTR__), OM_MAP_LOOKUP),
              nullptr);
}

}   // namespace
