// The native-function pattern: every argument validator's accepting and
// refusing cases with the exact message, the argument parser's messages,
// buffer bounds, numbered enum members and the shared context-manager exit.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "../builtins/builtins_support.h"
#include "py/enum.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/scheduler.h"
#include "shared/runtime/buffer_helper.h"
#include "shared/runtime/context_manager_helpers.h"

using namespace bltest;

namespace {

// Fixture for every test here: SetUp gives each one a fresh heap, a started runtime and an empty
// Python stack. The helpers turn a raise into a returned object, so the tests can check its type
// and message in ordinary code, outside the protected region.
class NativeArgs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The heap and the interned strings must exist before om_init, which starts the runtime on
        // top of them.
        objtest::heap_up();
        om_init();
        om_sched_init();
        // Static, because the runtime keeps using this memory after SetUp has returned. The next
        // test is handed the same 64 KiB from the start again, so TearDown has nothing to release
        // for it.
        alignas(8) static uint8_t pystack[64 * 1024];
        om_pystack_init(pystack, pystack + sizeof(pystack));
    }
    void TearDown() override { objtest::heap_down(); }
    // Runs fn; the exception it raised (null when it returned).
    static om_obj_t raised_by(const std::function<void()> &fn) {
        // nlr_push returns 0 on the first pass and comes back a second time, with a non-zero
        // result, when something below it raises. The handler is popped by hand only on the path
        // where fn returned.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // A raise jumps straight out of fn without running C++ destructors, so a callable
            // passed in should hold no local that needs one at the point where it can raise.
            fn();
            nlr_pop();
            return OM_OBJ_NULL;
        }
        return nlr.ret_val;
    }
    // Runs src as a module; its globals.
    static om_obj_t run_module(const char *src) {
        // One dict serves as both globals and locals of the run, so names assigned at the top
        // level of src land where global() looks for them.
        om_obj_t globals = om_obj_new_dict(0);
        om_obj_dict_t *d = om_obj_to_ptr<om_obj_dict_t>(globals);
        om_lexer_t *lex = om_lexer_new_from_str_len(qstr_from_str("t.py"), src, std::strlen(src), 0);
        om_obj_t exc = raised_by([&] { om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, d, d); });
        // gtest's ASSERT macros need a void function, so a script that raises is recorded as a
        // failure here and the caller still gets the dict, perhaps without the names it expects.
        EXPECT_EQ(exc, OM_OBJ_NULL) << (exc == OM_OBJ_NULL ? "" : message_of(exc));
        return globals;
    }
    static om_obj_t global(om_obj_t globals, const char *name) {
        return om_obj_dict_get(globals, om_obj_new_qstr(qstr_from_str(name)));
    }
};

// One validator call: the result it returns when it passes (as a number),
// or the exception type and message it raises.
struct validator_case {
    // Goes into SCOPED_TRACE, so that a failure names its row.
    const char *what;
    // Integer, float and bool results all fit a double without loss for the values used. Rows
    // whose validator returns an object compare it with the expected one inside the lambda and
    // yield 1 when it is the same object.
    std::function<double()> call;
    const om_obj_type_t *raised;   // null: passes
    // Read only when raised is null; the refusing rows put 0 here.
    double result;
    // Null in a refusing row means that only the exception type is checked, as in "type_int too
    // big".
    const char *message;
};

TEST_F(NativeArgs, Validators) {
    // The argument name handed to the validators; it is why the expected messages begin with
    // "value".
    const qstr N = OM_QSTR_value;
    // 1 << 40 is 1099511627776: a genuine int, so the validator must answer with OverflowError and
    // not with the TypeError it gives for a float.
    om_obj_t big = om_obj_new_int_from_ll(1LL << 40);
    om_obj_t list = L({});
    // Ranges include both ends: for 0 to 5, the values 0 and 5 pass while -1 and 6 are refused.
    // index_range differs from int_range in raising IndexError. The NaN row matters because NaN
    // compares false with everything, so a bare "less than 0" test would let it through. The zero
    // row passes 9 as its default, so a result of 0 shows that a given argument wins over the
    // default. The lambdas capture locals by reference and must run before this test returns.
    const validator_case cases[] = {
        {"int_min at min", [&] { return (double)om_arg_validate_int_min(3, 3, N); }, nullptr, 3, ""},
        {"int_min below", [&] { return (double)om_arg_validate_int_min(2, 3, N); }, &om_type_ValueError, 0,
         "value must be >= 3"},
        {"int_range top", [&] { return (double)om_arg_validate_int_range(5, 0, 5, N); }, nullptr, 5, ""},
        {"int_range bottom", [&] { return (double)om_arg_validate_int_range(0, 0, 5, N); }, nullptr, 0, ""},
        {"int_range over", [&] { return (double)om_arg_validate_int_range(6, 0, 5, N); }, &om_type_ValueError, 0,
         "value must be 0-5"},
        {"int_range under", [&] { return (double)om_arg_validate_int_range(-1, 0, 5, N); }, &om_type_ValueError, 0,
         "value must be 0-5"},
        {"index_range inside", [&] { return (double)om_arg_validate_index_range(4095, 0, 4095, N); }, nullptr, 4095,
         ""},
        {"index_range over", [&] { return (double)om_arg_validate_index_range(4096, 0, 4095, N); },
         &om_type_IndexError, 0, "value must be 0-4095"},
        {"length exact", [&] { return (double)om_arg_validate_length(4, 4, N); }, nullptr, 4, ""},
        {"length differs", [&] { return (double)om_arg_validate_length(3, 4, N); }, &om_type_ValueError, 0,
         "value length must be 4"},
        {"length_min at min", [&] { return (double)om_arg_validate_length_min(1, 1, N); }, nullptr, 1, ""},
        {"length_min below", [&] { return (double)om_arg_validate_length_min(0, 1, N); }, &om_type_ValueError, 0,
         "value length must be >= 1"},
        {"length_range inside", [&] { return (double)om_arg_validate_length_range(2, 1, 2, N); }, nullptr, 2, ""},
        {"length_range over", [&] { return (double)om_arg_validate_length_range(3, 1, 2, N); }, &om_type_ValueError,
         0, "value length must be 1-2"},
        {"length_range under", [&] { return (double)om_arg_validate_length_range(0, 1, 2, N); },
         &om_type_ValueError, 0, "value length must be 1-2"},
        {"float from float", [&] { return (double)om_arg_validate_type_float(F(1.5f), N); }, nullptr, 1.5, ""},
        {"float from int", [&] { return (double)om_arg_validate_type_float(I(-2), N); }, nullptr, -2, ""},
        {"float from bool", [&] { return (double)om_arg_validate_type_float(om_const_true, N); }, nullptr, 1, ""},
        {"float from str", [&] { return (double)om_arg_validate_type_float(S("1"), N); }, &om_type_TypeError, 0,
         "value must be of type float, not str"},
        {"non-negative zero", [&] { return (double)om_arg_validate_obj_float_non_negative(I(0), 9.0f, N); },
         nullptr, 0, ""},
        {"non-negative absent takes default",
         [&] { return (double)om_arg_validate_obj_float_non_negative(OM_OBJ_NULL, 2.5f, N); }, nullptr, 2.5, ""},
        {"non-negative negative", [&] { return (double)om_arg_validate_obj_float_non_negative(F(-0.5f), 1, N); },
         &om_type_ValueError, 0, "value must be >= 0"},
        {"non-negative NaN", [&] { return (double)om_arg_validate_obj_float_non_negative(F(NAN), 1, N); },
         &om_type_ValueError, 0, "value must be >= 0"},
        {"non-negative None", [&] { return (double)om_arg_validate_obj_float_non_negative(om_const_none, 1, N); },
         &om_type_TypeError, 0, "value must be of type float, not NoneType"},
        {"type exact", [&] { return (double)(om_arg_validate_type(list, &om_type_list, N) == list); }, nullptr, 1,
         ""},
        {"type other", [&] { return (double)om_arg_validate_type(T({}), &om_type_list, N); }, &om_type_TypeError, 0,
         "value must be of type list, not tuple"},
        {"type immediate", [&] { return (double)om_arg_validate_type(I(1), &om_type_list, N); }, &om_type_TypeError,
         0, "value must be of type list, not int"},
        {"type_or_none None", [&] { return (double)(om_arg_validate_type_or_none(om_const_none, &om_type_list, N) ==
                                                   om_const_none); },
         nullptr, 1, ""},
        {"type_or_none exact", [&] { return (double)(om_arg_validate_type_or_none(list, &om_type_list, N) == list); },
         nullptr, 1, ""},
        {"type_or_none other", [&] { return (double)om_arg_validate_type_or_none(I(1), &om_type_list, N); },
         &om_type_TypeError, 0, "value must be of type list or NoneType, not int"},
        {"type_int small", [&] { return (double)om_arg_validate_type_int(I(-7), N); }, nullptr, -7, ""},
        {"type_int bool", [&] { return (double)om_arg_validate_type_int(om_const_true, N); }, nullptr, 1, ""},
        {"type_int float", [&] { return (double)om_arg_validate_type_int(F(1.0f), N); }, &om_type_TypeError, 0,
         "value must be of type int, not float"},
        {"type_int too big", [&] { return (double)om_arg_validate_type_int(big, N); }, &om_type_OverflowError, 0,
         nullptr},
        {"invalid", [&] { om_arg_error_invalid(OM_QSTR_filesystem); return 0.0; }, &om_type_ValueError, 0,
         "Invalid filesystem"},
        {"unimplemented keywords", [&] { om_arg_error_unimpl_kw(); return 0.0; }, &om_type_NotImplementedError, 0,
         "keyword arguments not implemented - use normal args instead"},
        {"deinitialised", [&] { raise_deinited_error(); return 0.0; }, &om_type_ValueError, 0,
         "Object has been deinitialized and can no longer be used. Create a new object."},
    };
    for (const validator_case &c : cases) {
        SCOPED_TRACE(c.what);
        double got = 0;
        // got is written through the capture, and keeps its 0 if the call raises before returning.
        om_obj_t exc = raised_by([&] { got = c.call(); });
        if (c.raised == nullptr) {
            // Stops the test on an unexpected raise, since got would then hold no result to
            // compare.
            ASSERT_EQ(exc, OM_OBJ_NULL) << message_of(exc);
            EXPECT_EQ(got, c.result);
        } else {
            // The type and message checks below need a real exception object, so a call that
            // wrongly passed ends the test here.
            ASSERT_NE(exc, OM_OBJ_NULL);
            // Compares the type itself, so an exception of a subclass would not count as a match.
            EXPECT_EQ(om_obj_get_type(exc), c.raised);
            if (c.message != nullptr) {
                EXPECT_EQ(message_of(exc), c.message);
            }
        }
    }
}

// A Python subclass of the expected class is refused too.
TEST_F(NativeArgs, ValidateTypeRefusesSubclass) {
    // x is an instance of a class derived from list, so a validator that accepted subclasses would
    // let it pass.
    om_obj_t g = run_module("class L(list):\n    pass\nx = L()\n");
    om_obj_t exc = raised_by([&] { om_arg_validate_type(global(g, "x"), &om_type_list, OM_QSTR_value); });
    ASSERT_NE(exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(exc), &om_type_TypeError);
    // The message names the argument's own class, L, and not its base.
    EXPECT_EQ(message_of(exc), "value must be of type list, not L");
}

// f(start, step=5, *, key=False) with start a required int: the parser's
// messages.
TEST_F(NativeArgs, ParseMessages) {
    // The order counts twice: positional arguments fill the entries from the first on, and each
    // parsed value goes to the slot of vals with the same index.
    static const om_arg_t table[] = {
        {OM_QSTR_start, OM_ARG_INT | OM_ARG_REQUIRED, {.u_int = 0}},
        {OM_QSTR_step, OM_ARG_INT, {.u_int = 5}},
        {OM_QSTR_key, OM_ARG_BOOL | OM_ARG_KW_ONLY, {.u_bool = false}},
    };
    const om_obj_t START = Q(OM_QSTR_start), STEP = Q(OM_QSTR_step), KEY = Q(OM_QSTR_key);
    struct msg_case {
        const char *what;
        size_t n_pos, n_kw;
        // Flat call layout: n_pos positional values, then n_kw pairs of key and value. With n_pos
        // 2 and n_kw 1 the first four entries are used: {1, 2, STEP, 3}.
        om_obj_t args[8];
        const char *message;   // null: accepted
    };
    // Positional values are placed first, and a keyword for a parameter already filled that way is
    // left over. In {1, 2, STEP, 3} the 2 has taken step, so the keyword is reported as
    // unexpected, not as a duplicate. The last row works the same way: its single positional value
    // 1 fills start, which leaves the START keyword unclaimed.
    const msg_case cases[] = {
        {"keyword-only given by keyword", 1, 1, {I(1), KEY, I(1)}, nullptr},
        {"keyword-only given positionally", 3, 0, {I(1), I(2), I(3)}, "extra positional arguments given"},
        {"required omitted", 0, 1, {STEP, I(2)}, "'start' argument required"},
        {"unknown keyword with all required present", 1, 1, {I(1), Q(OM_QSTR_sep), I(2)},
         "unexpected keyword argument 'sep'"},
        {"same parameter positionally and by keyword", 2, 1, {I(1), I(2), STEP, I(3)},
         "unexpected keyword argument 'step'"},
        {"int kind refuses a str", 1, 0, {S("1")}, "can't convert str to int"},
        {"start by keyword, step positionally is extra", 1, 1, {I(1), START, I(2)},
         "unexpected keyword argument 'start'"},
    };
    for (const msg_case &c : cases) {
        SCOPED_TRACE(c.what);
        // One slot for each of the three table entries. The test checks acceptance and messages
        // only, so the parsed values are not read.
        om_arg_val_t vals[3];
        om_obj_t exc = raised_by([&] { om_arg_parse_all_kw_array(c.n_pos, c.n_kw, c.args, 3, table, vals); });
        if (c.message == nullptr) {
            EXPECT_EQ(exc, OM_OBJ_NULL);
        } else {
            ASSERT_NE(exc, OM_OBJ_NULL);
            EXPECT_EQ(om_obj_get_type(exc), &om_type_TypeError);
            EXPECT_EQ(message_of(exc), c.message);
        }
    }
}

// normalize_buffer_bounds turns a start, an end and a length into a start and a count, much as
// Python slicing does.
TEST_F(NativeArgs, BufferBounds) {
    struct bounds_case {
        const char *what;
        // Both may be negative, counting from the end; 2147483647, the largest int32_t, stands for
        // an end that was not given.
        int32_t start, end;
        size_t length;
        int32_t want_start;
        size_t want_count;
    };
    // With length 10, start -2 becomes 8 and leaves 2 items; start 1 with end -1 stops at 9 and
    // gives 8. Start -30 is still negative after adding 10, so it becomes 0. A start past the end
    // is not pulled back: 12 stays 12 with a count of 0. Lengths are in items, so five 16-bit
    // items from 1 to 3 give a count of 2, not 4 bytes.
    const bounds_case cases[] = {
        {"whole buffer by default", 0, 2147483647, 10, 0, 10},
        {"negative start from the end", -2, 2147483647, 10, 8, 2},
        {"end before start selects nothing", 4, 2, 10, 4, 0},
        {"end cut to the length", 0, 100, 10, 0, 10},
        {"negative end", 1, -1, 10, 1, 8},
        {"start at the end", 10, 2147483647, 10, 10, 0},
        {"start past the end", 12, 2147483647, 10, 12, 0},
        {"start before the buffer counts from 0", -30, 3, 10, 0, 3},
        {"16-bit items 1 to 3", 1, 3, 5, 1, 2},
        {"empty buffer", 0, 2147483647, 0, 0, 0},
    };
    for (const bounds_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The function rewrites both values in place, length going in as the buffer's size and
        // coming out as the count, so it works on copies and c.length stays available for the
        // bound check.
        int32_t start = c.start;
        size_t length = c.length;
        normalize_buffer_bounds(&start, c.end, &length);
        EXPECT_EQ(start, c.want_start);
        EXPECT_EQ(length, c.want_count);
        // never outside the buffer
        if (length != 0) {
            // Checked only for a non-empty selection, because an empty one may keep a start beyond
            // the buffer, such as 12 of 10.
            EXPECT_LE((size_t)start + length, c.length);
        }
    }
}

}   // namespace

// ---- Numbered enum members over a test class -------------------------------------------

extern const om_obj_type_t test_enum_type;
// Supplies the module part of the printed name; the class part comes from the type and the member
// part from its name, giving "time.struct_time.step".
static void test_enum_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    ks_enum_obj_print_helper(OM_QSTR_time, print, self, kind);
}
KS_ENUM_VALUE(test_enum, start, OM_QSTR_start, 0);
KS_ENUM_VALUE(test_enum, step, OM_QSTR_step, 2);
KS_ENUM_VALUE(test_enum, stop, OM_QSTR_stop, 2);   // a second member with the same value
// The order is part of the test: step stands before stop, and both have the value 2, so a search
// by value must give step.
static const om_rom_map_elem_t test_enum_locals_table[] = {
    KS_ENUM_MAP(test_enum, start, OM_QSTR_start),
    KS_ENUM_MAP(test_enum, step, OM_QSTR_step),
    KS_ENUM_MAP(test_enum, stop, OM_QSTR_stop),
};
static OM_DEFINE_CONST_DICT(test_enum_locals, test_enum_locals_table);
// The name struct_time is what the refusal message and the printed member show. ks_enum_find
// receives only the type, so it reaches the members through this type's locals dict.
OM_DEFINE_CONST_OBJ_TYPE(test_enum_type, OM_QSTR_struct_time, OM_TYPE_FLAG_NONE, OM_SLOT(print, test_enum_print),
                         OM_SLOT(locals_dict, &test_enum_locals));

namespace {

// Checks both directions, value to member and member to value. They are not inverses when values
// repeat: stop gives 2, but 2 gives step.
TEST_F(NativeArgs, EnumMembers) {
    EXPECT_EQ(ks_enum_find(&test_enum_type, 0), P(&test_enum_start_obj));
    EXPECT_EQ(ks_enum_find(&test_enum_type, 2), P(&test_enum_step_obj));   // first in table order
    // An unknown value yields None and does not raise.
    EXPECT_EQ(ks_enum_find(&test_enum_type, 7), om_const_none);
    EXPECT_EQ(ks_enum_value(&test_enum_type, P(&test_enum_stop_obj), OM_QSTR_value), 2);
    // The plain int 2 is refused although two members have that value: the argument must be a
    // member object.
    om_obj_t exc = raised_by([&] { ks_enum_value(&test_enum_type, I(2), OM_QSTR_value); });
    ASSERT_NE(exc, OM_OBJ_NULL);
    EXPECT_EQ(message_of(exc), "value must be of type struct_time, not int");
    EXPECT_EQ(objtest::print_to_string(P(&test_enum_step_obj), PRINT_STR), "time.struct_time.step");
}

// __exit__ calls deinit() once, with no arguments, also when the block
// raised, and does not swallow the exception.
TEST_F(NativeArgs, ContextManagerExit) {
    // The counter lives on the class, not on r, so the number of deinit() calls can be read from R
    // afterwards.
    om_obj_t g = run_module(
        "class R:\n"
        "    calls = 0\n"
        "    def deinit(self):\n"
        "        R.calls += 1\n"
        "r = R()\n");
    om_obj_t r = global(g, "r");
    // The object itself, followed by the three values a with statement passes to __exit__; all
    // None is what a block that ended normally gives.
    om_obj_t args[4] = {r, om_const_none, om_const_none, om_const_none};
    // Passes only the first argument: the identity function hands back the object it was given, as
    // an __enter__ that returns self does.
    EXPECT_EQ(om_call_function_n_kw(P(&om_identity_obj), 1, 0, args), r);
    // None is false, and a with statement suppresses an exception only when __exit__ returns
    // something true.
    EXPECT_EQ(om_call_function_n_kw(P(&default___exit___obj), 4, 0, args), om_const_none);
    om_obj_t dest[2];
    // calls is a plain int and not a method, so the load leaves its value in dest[0]; 1 means that
    // one exit made exactly one deinit() call.
    om_load_method(global(g, "R"), qstr_from_str("calls"), dest);
    EXPECT_EQ(dest[0], I(1));
    // three arguments are refused
    EXPECT_NE(raised_by([&] { om_call_function_n_kw(P(&default___exit___obj), 3, 0, args); }), OM_OBJ_NULL);
}

}   // namespace

// ---- Pin arguments ------------------------------------------------------------------------

#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

TEST_F(NativeArgs, PinValidators) {
    // The lookup takes a non-const map, hence the cast; OM_MAP_LOOKUP only searches, so the
    // constant board table is not written to.
    om_map_elem_t *gp3 = om_map_lookup(const_cast<om_map_t *>(&board_module_globals.map), Q(qstr_from_str("GP3")),
                                       OM_MAP_LOOKUP);
    ASSERT_NE(gp3, nullptr);
    om_obj_t pin = gp3->value;
    // The validator returns a C pointer; wrapping it again with P shows that it is the very object
    // passed in.
    EXPECT_EQ(P(validate_obj_is_pin(pin, OM_QSTR_value)), pin);
    EXPECT_EQ(P(validate_obj_is_free_pin(pin, OM_QSTR_value)), pin);   // this port never reports a pin busy
    // None becomes a null pointer, which is how C code sees that no pin was given.
    EXPECT_EQ(validate_obj_is_free_pin_or_none(om_const_none, OM_QSTR_value), nullptr);
    EXPECT_EQ(P(validate_obj_is_free_pin_or_none(pin, OM_QSTR_value)), pin);
    struct bad_case {
        const char *what;
        om_obj_t obj;
        const char *message;
    };
    // The last row passes the class in place of an instance. Its own type is type, which is the
    // name the message reports.
    const bad_case cases[] = {
        {"int", I(3), "value must be of type Pin, not int"},
        {"None where a pin is required", om_const_none, "value must be of type Pin, not NoneType"},
        {"the Pin class itself", P(&mcu_pin_type), "value must be of type Pin, not type"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        om_obj_t exc = raised_by([&] { validate_obj_is_free_pin(c.obj, OM_QSTR_value); });
        ASSERT_NE(exc, OM_OBJ_NULL);
        EXPECT_EQ(om_obj_get_type(exc), &om_type_TypeError);
        EXPECT_EQ(message_of(exc), c.message);
    }
    // Allowing None does not loosen the rest: an int is still refused with TypeError, even 0.
    om_obj_t exc = raised_by([&] { validate_obj_is_free_pin_or_none(I(0), OM_QSTR_value); });
    ASSERT_NE(exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(exc), &om_type_TypeError);
}

}   // namespace

// ---- Control lines for other native modules ------------------------------------------------

#include <zephyr/drivers/gpio.h>

#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port.h"

namespace {

// Looks a pin up by its board name. A missing name is recorded as a failure and yields None, so
// the caller goes on with a valid object instead of reading through a null entry.
om_obj_t board_pin(const char *name) {
    om_map_elem_t *e = om_map_lookup(const_cast<om_map_t *>(&board_module_globals.map), Q(qstr_from_str(name)),
                                     OM_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    return e == nullptr ? om_const_none : e->value;
}

// Takes a control line through its life twice: made from a pin, switched to output, driven,
// released. owns reports whether the call created the line, and so whether the caller has to
// deinit it.
TEST_F(NativeArgs, ControlLineFromPin) {
    // Starts out true so that the check for false below proves the function wrote to it.
    bool owns = true;
    EXPECT_EQ(digitalinout_protocol_from_pin(om_const_none, OM_QSTR_value, true, false, &owns), om_const_none);
    EXPECT_FALSE(owns);

    // None where a line is required, or not a pin at all
    for (om_obj_t bad : {om_const_none, I(8)}) {
        // Set again for each value: owns must be false even when the call raises, so that a
        // caller's clean-up does not try to release a line it never got.
        owns = true;
        om_obj_t exc = raised_by([&] { digitalinout_protocol_from_pin(bad, OM_QSTR_value, false, false, &owns); });
        ASSERT_NE(exc, OM_OBJ_NULL);
        EXPECT_EQ(om_obj_get_type(exc), &om_type_TypeError);
        EXPECT_FALSE(owns);
    }

    // on the collected heap: an input until switched, then it drives the line
    om_obj_t line = digitalinout_protocol_from_pin(board_pin("GP8"), OM_QSTR_value, false, false, &owns);
    EXPECT_TRUE(owns);
    EXPECT_EQ(om_obj_get_type(line), &digitalio_digitalinout_type);
    EXPECT_EQ(digitalinout_switch_to_output(line, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    // Reads the physical level of pin 8, the one behind GP8, so the check covers the pin itself
    // and not just a value stored in the object.
    EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 8), 1);
    EXPECT_EQ(digitalinout_set_value(line, false), DIGITALINOUT_OK);
    EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 8), 0);
    digitalinout_deinit(line);
    // The object may still be inspected after deinit, since its memory belongs to the collector
    // and only the pin was given up.
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(om_obj_to_ptr<digitalio_digitalinout_obj_t>(line)));

    // on the port heap, for a line that outlives the run
    port_heap_init();
    line = digitalinout_protocol_from_pin(board_pin("GP9"), OM_QSTR_value, true, true, &owns);
    EXPECT_TRUE(owns);
    // The final true in the call above puts the object on the port heap, outside the range the
    // collector manages.
    EXPECT_FALSE(gc_ptr_on_heap(om_obj_to_ptr<void>(line)));
    EXPECT_EQ(digitalinout_switch_to_output(line, true, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_OK);
    // An open-drain output drives only the low level and lets go of the line for high, so the low
    // level is the one checked.
    EXPECT_EQ(digitalinout_set_value(line, false), DIGITALINOUT_OK);
    EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 9), 0);
    // Must come before port_free, because deinit still works on the object. The collector does not
    // reclaim port-heap memory, so unlike the GP8 line this one has to be freed by hand.
    digitalinout_deinit(line);
    port_free(om_obj_to_ptr<void>(line));
}

}   // namespace
