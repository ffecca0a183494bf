// The builtins module's globals table (order, contents), the override dict
// in front of it, the argument limits of every function, and what help()
// prints.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins_support.h"
#include "py/objarray.h"
#include "py/objfloat.h"
#include "py/objiter.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/sequence.h"
#include "supervisor/shared/serial.h"

using namespace bltest;

namespace {

// Adds nothing to the base fixture. Each test still gets its own interpreter set-up, and the
// inherited TearDown also fails a test that leaves Python stack in use.
class Table : public BuiltinsTest {};

// The published order, all 106 entries.
const char *const expected_names[] = {
    "__name__", "__build_class__", "__import__", "__repl_print__",
    "bool", "bytes", "bytearray", "complex", "dict", "enumerate", "filter", "float", "frozenset", "int", "list",
    "map", "memoryview", "object", "property", "range", "reversed", "set", "slice", "str", "super", "tuple", "type", "zip", "classmethod",
    "staticmethod",
    "Ellipsis", "NotImplemented",
    "abs", "all", "any", "bin", "callable", "compile", "chr", "delattr", "dir", "divmod", "eval", "exec", "getattr",
    "setattr", "globals", "hasattr", "hash", "help", "hex", "id", "input", "isinstance", "issubclass", "iter", "len", "locals", "max", "min", "next",
    "oct", "open", "ord", "pow", "print", "repr", "round", "sorted", "sum",
    "BaseException", "ArithmeticError", "AssertionError", "AttributeError", "EOFError", "Exception",
    "GeneratorExit", "ImportError", "IndentationError", "IndexError", "KeyboardInterrupt", "ReloadException",
    "KeyError", "LookupError", "MemoryError", "NameError", "NotImplementedError", "OSError", "TimeoutError",
    "ConnectionError", "BrokenPipeError", "OverflowError", "RuntimeError", "StopAsyncIteration", "StopIteration",
    "SyntaxError", "SystemExit", "TypeError", "UnicodeError", "ValueError", "ZeroDivisionError", "Warning",
    "FutureWarning",
    "help", "input", "open",
};

// Compares the table with expected_names slot by slot, so a moved, renamed, added or dropped entry
// fails here. Whoever changes the table must change the list and the count with it.
TEST_F(Table, OrderAndSizeOfThePresentEntries) {
    const om_map_t &map = om_module_builtins_globals.map;
    constexpr size_t n = sizeof(expected_names) / sizeof(expected_names[0]);
    // Pins the length of the list itself at compile time. The ASSERT after it then stops the test
    // before the loop could index a map of another size.
    static_assert(n == 106);
    ASSERT_EQ(map.used, n);
    EXPECT_TRUE(map.is_fixed && map.is_ordered && map.all_keys_are_qstrs);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(expected_names[i]);
        // Fatal on purpose: the next line decodes the key as a qstr, which makes sense only if it
        // is one.
        ASSERT_TRUE(om_obj_is_qstr(map.table[i].key));
        EXPECT_STREQ(qstr_str(om_obj_qstr_value(map.table[i].key)), expected_names[i]);
        EXPECT_NE(map.table[i].value, OM_OBJ_NULL);
    }
    EXPECT_EQ(om_module_builtins.globals, &om_module_builtins_globals);
    EXPECT_EQ(map.table[0].value, Q(OM_QSTR_builtins));
    // The three repeated names at the end are the same objects as their
    // first entries, which are the ones lookups find.
    for (size_t i = n - 3; i < n; ++i) {
        SCOPED_TRACE(expected_names[i]);
        size_t first = 0;
        // Needs no bound, because the scan meets slot i itself at the latest. For the repeated
        // "help" at slot 103 it stops at slot 49; without an earlier entry it would stop at 103
        // and fail the check against n - 3 (103).
        while (map.table[first].key != map.table[i].key) {
            ++first;
        }
        EXPECT_LT(first, n - 3);
        EXPECT_EQ(map.table[first].value, map.table[i].value);
        EXPECT_EQ(om_builtins_lookup(om_obj_qstr_value(map.table[i].key)), map.table[first].value);
    }
}

TEST_F(Table, EntriesAreTheObjectsOfTheirLayers) {
    // The objects are held as untyped addresses so that types, functions and constants fit in one
    // table.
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
        {"compile", &om_builtin_compile_obj}, {"eval", &om_builtin_eval_obj},
        {"exec", &om_builtin_exec_obj}, {"help", &om_builtin_help_obj},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares identity, not behaviour: a second object that acts the same would still fail.
        EXPECT_EQ(om_builtins_lookup(qstr_from_str(c.name)), P(c.obj));
    }
    // An unknown name gives a null object rather than an exception, which the builtin() helper
    // relies on to report a missing entry.
    EXPECT_EQ(om_builtins_lookup(qstr_from_str("no_such_builtin")), OM_OBJ_NULL);
}

TEST_F(Table, OverrideDictComesFirst) {
    EXPECT_EQ(om_builtins_lookup(OM_QSTR_len), P(&om_builtin_len_obj));
    om_obj_t d = om_obj_new_dict(2);
    om_obj_dict_store(d, Q(OM_QSTR_len), I(7));
    om_obj_dict_store(d, Q(qstr_from_str("extra")), I(8));
    // Puts the dict straight into the VM state, where the lookup consults it. It holds one name
    // that hides a table entry and one that the table lacks, so both cases are covered below.
    OM_STATE_VM(om_module_builtins_override_dict) = om_obj_to_ptr<om_obj_dict_t>(d);
    EXPECT_EQ(om_builtins_lookup(OM_QSTR_len), I(7));
    EXPECT_EQ(om_builtins_lookup(qstr_from_str("extra")), I(8));
    // A name the override dict lacks still falls through to the fixed table. This comparison alone
    // would also pass if both lookups gave null, hence the check that follows.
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
        {"compile", 3, 6},    {"eval", 1, 3},       {"exec", 1, 3},       {"help", 0, 1},
        {"input", 0, 1},
    };
    om_obj_t args[5] = {I(1), I(2), I(3), I(4), I(5)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Functions that accept zero arguments have no lower limit to break, and min - 1 on an
        // unsigned 0 would wrap to a huge count.
        if (c.min > 0) {
            EXPECT_EQ(raises([&] { call(c.name, c.min - 1, 0, args); }), &om_type_TypeError);
        }
        if (c.max < 99) {
            EXPECT_EQ(raises([&] { call(c.name, c.max + 1, 0, args); }), &om_type_TypeError);
        }
    }
    // Only print, min, max and sorted take keywords.
    om_obj_t kw_args[3] = {I(1), Q(qstr_from_str("bogus")), I(2)};
    // The call passes one positional and one keyword pair, so it reads all three words of kw_args:
    // the value 1, the name, then its value 2.
    for (const char *name : {"abs", "len", "round", "getattr", "sum", "dir"}) {
        EXPECT_EQ(raises([&] { call(name, 1, 1, kw_args); }), &om_type_TypeError) << name;
    }
    // These functions do accept some keywords, so the type of the exception is not enough: min(1),
    // for one, is a TypeError anyway because an int cannot be iterated. The message must name the
    // bad keyword.
    for (const char *name : {"print", "min", "max", "sorted"}) {
        outcome_t r = call_outcome(name, 1, 1, kw_args);
        // Fatal, because the lines below inspect the exception and there is none if the call
        // returned.
        ASSERT_NE(r.exc, OM_OBJ_NULL) << name;
        EXPECT_EQ(om_obj_get_type(r.exc), &om_type_TypeError) << name;
        EXPECT_NE(message_of(r.exc).find("bogus"), std::string::npos) << name << ": " << message_of(r.exc);
    }
}

// ---- help() ------------------------------------------------------------------------------

// help() writes more than standard output's capture keeps, so these tests
// read the console channel itself.
std::string console_wire;
// Lambdas without captures can serve as plain function pointers, but they cannot reach a fixture
// member. That is why the text is collected in a variable at file level. The writer appends by
// length and does not look for a terminating zero.
const serial_channel_t wire_channel = {
    [] { return (uint32_t)0; },
    [] { return -1; },
    [](const char *text, uint32_t length) { console_wire.append(text, length); },
    [] { return true; },
    nullptr,
};

class Help : public BuiltinsTest {
  protected:
    void SetUp() override {
        BuiltinsTest::SetUp();
        console_wire.clear();
        serial_set_usb_console(&wire_channel);
    }
    // Unhooks the channel before the interpreter goes down, the reverse of SetUp, so that output
    // of later tests does not end up in console_wire.
    void TearDown() override {
        serial_set_usb_console(nullptr);
        BuiltinsTest::TearDown();
    }
    // What help(args) wrote, LF turned into CR LF by the console.
    static std::string help_output(size_t n_args, om_obj_t *args) {
        // Clearing here limits the result to this one call, so a test may call help_output
        // repeatedly.
        console_wire.clear();
        EXPECT_EQ(call("help", n_args, 0, args), om_const_none);
        return console_wire;
    }
};

// Turns expected text written with LF into what the console sends: "a\nb" becomes "a\r\nb".
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}
TEST_F(Help, WithoutArgumentNamesTheVersion) {
    std::string out = help_output(0, nullptr);
    EXPECT_NE(out.find(std::string("Kestrun ") + kestrun_version_text), std::string::npos) << out;
    EXPECT_NE(out.find("help('modules')"), std::string::npos) << out;
    // Guards the substr below: with fewer than two characters, size() - 2 would wrap and substr
    // would throw.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

// help('modules'): the names of both module tables, sorted, in four columns
// filled top to bottom; every name but the last of its row is padded with
// 1..18 spaces to the next multiple of 18. Then a closing text.
TEST_F(Help, ModulesListsBothTablesInColumns) {
    std::vector<std::string> names;
    for (const om_obj_dict_t *table : {&om_builtin_module_table, &om_builtin_extensible_module_table}) {
        // Walks all allocated slots, not just the first `used` ones, because a map may have empty
        // slots between its entries. The count check after the loops confirms that no entry was
        // missed.
        for (size_t i = 0; i < table->map.alloc; ++i) {
            if (om_map_slot_is_filled(&table->map, i)) {
                names.push_back(qstr_str(om_obj_qstr_value(table->map.table[i].key)));
            }
        }
    }
    ASSERT_EQ(names.size(), om_builtin_module_table.map.used + om_builtin_extensible_module_table.map.used);
    // More than four names means at least two rows; with a single row, filling by column and
    // filling by row would look the same.
    ASSERT_GT(names.size(), 4u);
    std::sort(names.begin(), names.end());
    // Rounds up, so 10 names need (10 + 3) / 4 = 3 rows.
    size_t rows = (names.size() + 3) / 4;
    std::string expected;
    for (size_t r = 0; r < rows; ++r) {
        std::string line;
        // Neighbours in a row are `rows` names apart, and a row ends early where the last column
        // runs out. With 10 names in 3 rows, row 0 holds names 0, 3, 6 and 9, while row 1 holds 1,
        // 4 and 7 and stops at 10.
        for (size_t c = 0; c < 4 && r + c * rows < names.size(); ++c) {
            if (c > 0) {
                // Pads from the length of the whole line, so a long name shifts the columns after
                // it. A line of 5 characters gets 13 spaces, one of 17 gets 1, and one of exactly
                // 18 gets a full 18, so names never touch.
                line.append(18 - line.size() % 18, ' ');
            }
            line += names[r + c * rows];
        }
        expected += line + "\r\n";
    }

    om_obj_t arg = Q(OM_QSTR_modules);
    std::string out = help_output(1, &arg);
    // Fatal, since taking the closing text with substr would throw if the output were shorter than
    // the listing.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    std::string closing = out.substr(expected.size());
    EXPECT_GT(closing.size(), 2u) << "no closing text";
    EXPECT_EQ(closing.substr(closing.size() - 2), "\r\n");
    for (const std::string &name : names) {
        EXPECT_EQ(closing.find(name + " "), std::string::npos) << "closing text lists " << name;
    }
}

// help(obj): the object and its type's name, then a module's globals, or the
// locals dict of the type (obj itself when it is a type), one entry a line.
TEST_F(Help, OfAnObjectListsItsTable) {
    om_obj_t sample_list = L({I(1), S("a")});
    const struct {
        const char *what;
        om_obj_t obj;
        const char *type_name;
        const om_map_t *map;   // null: no entries
    } cases[] = {
        {"module", P(&om_module_builtins), "module", &om_module_builtins_globals.map},
        {"type", P(&om_type_list), "type", &OM_OBJ_TYPE_GET_SLOT(&om_type_list, locals_dict)->map},
        {"instance", sample_list, "list", &OM_OBJ_TYPE_GET_SLOT(&om_type_list, locals_dict)->map},
        {"small int", I(12), "int", &OM_OBJ_TYPE_GET_SLOT(&om_type_int, locals_dict)->map},
        {"None", om_const_none, "NoneType", nullptr},
    };
    // The type and instance rows expect the same table: list itself lists its own locals, and a
    // list object lists those of its type.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected =
            "object " + objtest::print_to_string(c.obj, PRINT_STR) + " is of type " + c.type_name + "\n";
        size_t entries = 0;
        // Entries are expected in slot order with empty slots skipped. The null test comes first
        // so that None, which has no table, leaves just the headline.
        for (size_t i = 0; c.map != nullptr && i < c.map->alloc; ++i) {
            if (om_map_slot_is_filled(c.map, i)) {
                expected += "  " + objtest::print_to_string(c.map->table[i].key, PRINT_STR) + " -- " +
                            objtest::print_to_string(c.map->table[i].value, PRINT_STR) + "\n";
                ++entries;
            }
        }
        // Without this, an empty table would reduce the expected text to the headline and the row
        // would prove nothing about entries.
        EXPECT_TRUE(c.map == nullptr || entries > 0);
        om_obj_t arg = c.obj;
        EXPECT_EQ(help_output(1, &arg), crlf(expected));
    }
}

}   // namespace
