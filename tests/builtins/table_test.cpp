// The builtins module's globals table (order, contents, what is absent), the
// override dict in front of it, and the argument limits of every function.
#include <cstring>

#include "builtins_support.h"
#include "py/objarray.h"
#include "py/objfloat.h"
#include "py/objiter.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/sequence.h"

using namespace bltest;

namespace {

class Table : public BuiltinsTest {};

// The published order with the entries whose layer is missing taken out.
const char *const expected_names[] = {
    "__name__", "__build_class__", "__import__", "__repl_print__",
    "bool", "bytes", "bytearray", "complex", "dict", "enumerate", "filter", "float", "frozenset", "int", "list",
    "map", "memoryview", "object", "property", "range", "reversed", "set", "slice", "str", "super", "tuple", "type", "zip", "classmethod",
    "staticmethod",
    "Ellipsis", "NotImplemented",
    "abs", "all", "any", "bin", "callable", "chr", "delattr", "dir", "divmod", "getattr", "setattr", "globals",
    "hasattr", "hash", "hex", "id", "input", "isinstance", "issubclass", "iter", "len", "locals", "max", "min", "next",
    "oct", "open", "ord", "pow", "print", "repr", "round", "sorted", "sum",
    "BaseException", "ArithmeticError", "AssertionError", "AttributeError", "EOFError", "Exception",
    "GeneratorExit", "ImportError", "IndentationError", "IndexError", "KeyboardInterrupt", "ReloadException",
    "KeyError", "LookupError", "MemoryError", "NameError", "NotImplementedError", "OSError", "TimeoutError",
    "ConnectionError", "BrokenPipeError", "OverflowError", "RuntimeError", "StopAsyncIteration", "StopIteration",
    "SyntaxError", "SystemExit", "TypeError", "UnicodeError", "ValueError", "ZeroDivisionError", "Warning",
    "FutureWarning",
};

// Names of the full table that this build leaves out.
const char *const absent_names[] = {"compile", "eval", "exec", "help"};

TEST_F(Table, OrderAndSizeOfThePresentEntries) {
    const om_map_t &map = om_module_builtins_globals.map;
    constexpr size_t n = sizeof(expected_names) / sizeof(expected_names[0]);
    // 106 published entries: 4 names are absent (help twice), and the
    // second input and open.
    static_assert(n == 106 - 7);
    ASSERT_EQ(map.used, n);
    EXPECT_TRUE(map.is_fixed && map.is_ordered && map.all_keys_are_qstrs);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(expected_names[i]);
        ASSERT_TRUE(om_obj_is_qstr(map.table[i].key));
        EXPECT_STREQ(qstr_str(om_obj_qstr_value(map.table[i].key)), expected_names[i]);
        EXPECT_NE(map.table[i].value, OM_OBJ_NULL);
    }
    EXPECT_EQ(om_module_builtins.globals, &om_module_builtins_globals);
    EXPECT_EQ(map.table[0].value, Q(OM_QSTR_builtins));
}

TEST_F(Table, EntriesAreTheObjectsOfTheirLayers) {
    const struct {
        const char *name;
        const void *obj;
    } cases[] = {
        {"int", &om_type_int},           {"str", &om_type_str},
        {"list", &om_type_list},         {"dict", &om_type_dict},
        {"type", &om_type_type},         {"object", &om_type_object},
        {"complex", &om_type_complex},   {"property", &om_type_property},
        {"zip", &om_type_zip},           {"slice", &om_type_slice},
        {"bytearray", &om_type_bytearray}, {"memoryview", &om_type_memoryview},
        {"staticmethod", &om_type_staticmethod}, {"super", &om_type_super},
        {"__build_class__", &om_builtin___build_class___obj}, {"__import__", &om_builtin___import___obj},
        {"KeyError", &om_type_KeyError}, {"ReloadException", &om_type_ReloadException},
        {"FutureWarning", &om_type_FutureWarning},
        {"Ellipsis", &om_const_ellipsis_obj_},
        {"NotImplemented", &om_const_notimplemented_obj_},
        {"print", &om_builtin_print_obj}, {"__repl_print__", &om_builtin_repl_print_obj},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(om_builtins_lookup(qstr_from_str(c.name)), P(c.obj));
    }
    for (const char *name : absent_names) {
        EXPECT_EQ(om_builtins_lookup(qstr_from_str(name)), OM_OBJ_NULL) << name;
    }
    EXPECT_EQ(om_builtins_lookup(qstr_from_str("no_such_builtin")), OM_OBJ_NULL);
}

TEST_F(Table, OverrideDictComesFirst) {
    EXPECT_EQ(om_builtins_lookup(OM_QSTR_len), P(&om_builtin_len_obj));
    om_obj_t d = om_obj_new_dict(2);
    om_obj_dict_store(d, Q(OM_QSTR_len), I(7));
    om_obj_dict_store(d, Q(qstr_from_str("extra")), I(8));
    OM_STATE_VM(om_module_builtins_override_dict) = om_obj_to_ptr<om_obj_dict_t>(d);
    EXPECT_EQ(om_builtins_lookup(OM_QSTR_len), I(7));
    EXPECT_EQ(om_builtins_lookup(qstr_from_str("extra")), I(8));
    EXPECT_EQ(om_builtins_lookup(OM_QSTR_abs), om_builtins_lookup(qstr_from_str("abs")));
    EXPECT_NE(om_builtins_lookup(OM_QSTR_abs), OM_OBJ_NULL);
}

// A call with fewer or more positionals than the function takes is a
// TypeError before the function does anything.
TEST_F(Table, ArgumentLimits) {
    const struct {
        const char *name;
        size_t min, max;   // max 99: any number
    } cases[] = {
        {"abs", 1, 1},        {"bin", 1, 1},        {"callable", 1, 1},   {"chr", 1, 1},
        {"hash", 1, 1},       {"hex", 1, 1},        {"id", 1, 1},         {"iter", 1, 1},
        {"len", 1, 1},        {"next", 1, 1},       {"oct", 1, 1},        {"ord", 1, 1},
        {"repr", 1, 1},       {"all", 1, 1},        {"any", 1, 1},        {"__repl_print__", 1, 1},
        {"divmod", 2, 2},     {"delattr", 2, 2},    {"hasattr", 2, 2},    {"isinstance", 2, 2},
        {"issubclass", 2, 2}, {"setattr", 3, 3},    {"getattr", 2, 3},    {"pow", 2, 3},
        {"sum", 1, 2},        {"round", 1, 2},      {"dir", 0, 1},        {"globals", 0, 0},
        {"locals", 0, 0},     {"min", 1, 99},       {"max", 1, 99},       {"sorted", 1, 99},
    };
    om_obj_t args[5] = {I(1), I(2), I(3), I(4), I(5)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.min > 0) {
            EXPECT_EQ(raises([&] { call(c.name, c.min - 1, 0, args); }), &om_type_TypeError);
        }
        if (c.max < 99) {
            EXPECT_EQ(raises([&] { call(c.name, c.max + 1, 0, args); }), &om_type_TypeError);
        }
    }
    // Only print, min, max and sorted take keywords.
    om_obj_t kw_args[3] = {I(1), Q(qstr_from_str("bogus")), I(2)};
    for (const char *name : {"abs", "len", "round", "getattr", "sum", "dir"}) {
        EXPECT_EQ(raises([&] { call(name, 1, 1, kw_args); }), &om_type_TypeError) << name;
    }
    for (const char *name : {"print", "min", "max", "sorted"}) {
        outcome_t r = call_outcome(name, 1, 1, kw_args);
        ASSERT_NE(r.exc, OM_OBJ_NULL) << name;
        EXPECT_EQ(om_obj_get_type(r.exc), &om_type_TypeError) << name;
        EXPECT_NE(message_of(r.exc).find("bogus"), std::string::npos) << name << ": " << message_of(r.exc);
    }
}

}   // namespace
