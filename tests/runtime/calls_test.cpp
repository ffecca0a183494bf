// Calls: the native function kinds and their arity and keyword checks,
// method calls with and without self, bound methods, the starred call form,
// the packed-signature check, the argument parser, and the gc module's
// function table.
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "runtime_test_support.h"

using objtest::raises;

namespace {

// Drives the call machinery with small native functions whose return values or recorded arguments
// show exactly what reached them. f0 to f3 pack their arguments into decimal digits, while fvar
// and fkw copy theirs into the shared record got, which the tests read after a call. Since fvar
// and fkw overwrite got, a test must check or copy it before the next such call. Later tests
// bypass these functions and call the signature check and the argument parser directly, or look up
// functions in the gc module's globals. Expected failures are compared by the exception type that
// raises returns, which is null when nothing was raised.
class Calls : public rttest::RuntimeTest {};

om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
om_obj_t Q(qstr q) { return om_obj_new_qstr(q); }

// What the last called test function received.
struct received_t {
    // The true count passed, which can exceed the 16 values that args keeps.
    size_t n_args;
    om_obj_t args[16];
    size_t n_kw;
    om_obj_t kw[8];   // key, value pairs in map order
};
// Entries past the latest counts are left over from earlier calls, so check n_args or n_kw before
// trusting a slot.
received_t got;

om_obj_t f0() { return I(10); }
om_obj_t f1(om_obj_t a) { return a; }
// Each argument takes its own decimal digit, so a swapped or shifted argument changes the result:
// (4, 5) gives 45, not 54.
om_obj_t f2(om_obj_t a, om_obj_t b) { return I(om_obj_small_int_value(a) * 10 + om_obj_small_int_value(b)); }
om_obj_t f3(om_obj_t a, om_obj_t b, om_obj_t c) {
    return I(om_obj_small_int_value(a) * 100 + om_obj_small_int_value(b) * 10 + om_obj_small_int_value(c));
}
// Returns the argument count, so a test can check how many values arrived from the result alone.
om_obj_t fvar(size_t n_args, const om_obj_t *args) {
    got.n_args = n_args;
    for (size_t i = 0; i < n_args && i < 16; ++i) {
        got.args[i] = args[i];
    }
    // Clears the count of an earlier keyword call; fkw sets its own count after calling this
    // function.
    got.n_kw = 0;
    return I((om_int_t)n_args);
}
// Must call fvar first, because fvar zeroes n_kw. The loop reads the first used entries of the
// table directly, so it relies on the map being packed without gaps. At most four pairs are kept,
// filling the eight slots of got.kw.
om_obj_t fkw(size_t n_args, const om_obj_t *args, om_map_t *kw) {
    fvar(n_args, args);
    got.n_kw = kw->used;
    for (size_t i = 0; i < kw->used && i < 4; ++i) {
        got.kw[2 * i] = kw->table[i].key;
        got.kw[2 * i + 1] = kw->table[i].value;
    }
    // The result is the value given for key, or None without it, so a test can see that the map
    // also works for lookup, not just for reading in order.
    om_map_elem_t *e = om_map_lookup(kw, Q(OM_QSTR_key), OM_MAP_LOOKUP);
    return e == nullptr ? om_const_none : e->value;
}

OM_DEFINE_CONST_FUN_OBJ_0(f0_obj, f0);
OM_DEFINE_CONST_FUN_OBJ_1(f1_obj, f1);
OM_DEFINE_CONST_FUN_OBJ_2(f2_obj, f2);
OM_DEFINE_CONST_FUN_OBJ_3(f3_obj, f3);
// Accepts one or two positionals, so 0 and 3 are the nearest refused counts.
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fvar_obj, 1, 2, fvar);
OM_DEFINE_CONST_FUN_OBJ_VAR(fvar_any_obj, 0, fvar);
OM_DEFINE_CONST_FUN_OBJ_KW(fkw_obj, 1, fkw);

om_obj_t P(const void *p) { return om_obj_from_ptr(p); }

TEST_F(Calls, FixedArityFunctions) {
    // Four values, so that calling f3 with one argument too many still reads inside the array.
    om_obj_t args[4] = {I(1), I(2), I(3), I(4)};
    struct fixed_case {
        om_obj_t fun;
        size_t arity;
        om_obj_t expect;
    };
    const fixed_case cases[] = {
        {P(&f0_obj), 0, I(10)}, {P(&f1_obj), 1, I(1)}, {P(&f2_obj), 2, I(12)}, {P(&f3_obj), 3, I(123)}};
    for (const fixed_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "arity " << c.arity);
        EXPECT_EQ(om_call_function_n_kw(c.fun, c.arity, 0, args), c.expect);
        EXPECT_EQ(raises([&] { om_call_function_n_kw(c.fun, c.arity + 1, 0, args); }), &om_type_TypeError);
        // With arity 0 the subtraction would wrap around to a huge unsigned count.
        if (c.arity > 0) {
            EXPECT_EQ(raises([&] { om_call_function_n_kw(c.fun, c.arity - 1, 0, args); }), &om_type_TypeError);
        }
        // one keyword pair (key=2) after the positionals is refused
        om_obj_t with_kw[5] = {I(1), I(2), I(3), Q(OM_QSTR_key), I(2)};
        // Overwrites the two slots right after the positionals. For arity 1 the call sees 1, key,
        // 2; for arity 3 the pair lands in slots 3 and 4, the end of the array.
        with_kw[c.arity] = Q(OM_QSTR_key);
        with_kw[c.arity + 1] = I(2);
        EXPECT_EQ(raises([&] { om_call_function_n_kw(c.fun, c.arity, 1, with_kw); }), &om_type_TypeError);
        EXPECT_EQ(om_obj_get_type(c.fun)->flags, OM_TYPE_FLAG_BINDS_SELF | OM_TYPE_FLAG_BUILTIN_FUN);
        EXPECT_EQ(objtest::print_to_string(c.fun, PRINT_REPR), "<function>");
    }
    EXPECT_EQ(om_call_function_0(P(&f0_obj)), I(10));
    EXPECT_EQ(om_call_function_1(P(&f1_obj), I(7)), I(7));
    EXPECT_EQ(om_call_function_2(P(&f2_obj), I(4), I(5)), I(45));
}

TEST_F(Calls, VariableAndKeywordFunctions) {
    // The keyword pair sits at index 3, so three positionals are followed directly by key=9, and
    // args + 3 gives a call that has the pair but no positionals.
    om_obj_t args[6] = {I(1), I(2), I(3), Q(OM_QSTR_key), I(9), I(0)};
    EXPECT_EQ(om_call_function_n_kw(P(&fvar_obj), 1, 0, args), I(1));
    EXPECT_EQ(om_call_function_n_kw(P(&fvar_obj), 2, 0, args), I(2));
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&fvar_obj), 0, 0, args); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&fvar_obj), 3, 0, args); }), &om_type_TypeError);
    // Accepting any number of positionals does not imply accepting keywords.
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&fvar_any_obj), 0, 1, args + 3); }), &om_type_TypeError);
    // With both counts zero the argument pointer is not read, so null will do.
    EXPECT_EQ(om_call_function_n_kw(P(&fvar_any_obj), 0, 0, nullptr), I(0));

    // keywords arrive as a map over the pairs that follow the positionals
    EXPECT_EQ(om_call_function_n_kw(P(&fkw_obj), 3, 1, args), I(9));
    EXPECT_EQ(got.n_args, 3u);
    EXPECT_EQ(got.n_kw, 1u);
    EXPECT_EQ(got.kw[0], Q(OM_QSTR_key));
    // fkw reads kw->used unconditionally, so a call without keywords must still hand it a map, an
    // empty one.
    EXPECT_EQ(om_call_function_n_kw(P(&fkw_obj), 1, 0, args), om_const_none);
    EXPECT_EQ(got.n_kw, 0u);
    // A keyword does not count towards the required positional.
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&fkw_obj), 0, 1, args + 3); }), &om_type_TypeError);

    // not callable
    EXPECT_EQ(raises([&] { om_call_function_0(I(3)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_call_function_0(om_const_none); }), &om_type_TypeError);
}

TEST_F(Calls, MethodCallsAndBoundMethods) {
    // args[1] null: no self
    om_obj_t no_self[4] = {P(&f2_obj), OM_OBJ_NULL, I(3), I(4)};
    // The count covers only the values after the self slot: 3 * 10 + 4 = 34.
    EXPECT_EQ(om_call_method_n_kw(2, 0, no_self), I(34));
    om_obj_t with_self[4] = {P(&f3_obj), I(1), I(3), I(4)};
    // Self becomes the first argument without being counted in the 2: 1 * 100 + 3 * 10 + 4 = 134.
    EXPECT_EQ(om_call_method_n_kw(2, 0, with_self), I(134));

    om_obj_t bm = om_obj_new_bound_meth(P(&fkw_obj), I(5));
    om_obj_t args[3] = {I(6), Q(OM_QSTR_key), I(8)};
    EXPECT_EQ(om_call_function_n_kw(bm, 1, 1, args), I(8));
    // Stops here on a wrong count, since the slots read next could hold values from an earlier
    // call.
    ASSERT_EQ(got.n_args, 2u);
    EXPECT_EQ(got.args[0], I(5));   // self first
    EXPECT_EQ(got.args[1], I(6));
    // Self is passed apart from the array, and the count of 1 covers only args[0]: 7 * 10 + 6 =
    // 76.
    EXPECT_EQ(om_call_method_self_n_kw(P(&f2_obj), I(7), 1, 0, args), I(76));

    // equal and equally hashed when method and self are identical, never identical objects
    om_obj_t bm2 = om_obj_new_bound_meth(P(&fkw_obj), I(5));
    om_obj_t bm3 = om_obj_new_bound_meth(P(&fkw_obj), I(6));
    EXPECT_NE(bm, bm2);
    EXPECT_TRUE(om_obj_equal(bm, bm2));
    EXPECT_FALSE(om_obj_equal(bm, bm3));
    EXPECT_FALSE(om_obj_equal(bm, P(&fkw_obj)));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, bm), om_unary_op(OM_UNARY_OP_HASH, bm2));
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_ADD, bm, bm2); }), &om_type_TypeError);
}

// An iterable with no known length: yields 7, 8.
struct two_it_t {
    om_obj_base_t base;
    // Number of items already yielded.
    om_int_t i;
};
om_obj_t two_iternext(om_obj_t self) {
    two_it_t *it = om_obj_to_ptr<two_it_t>(self);
    // The counter goes 0, 1, 2 and then stays at 2, so once exhausted the iterator keeps reporting
    // the end.
    return it->i < 2 ? I(7 + it->i++) : OM_OBJ_STOP_ITERATION;
}

}   // namespace
// An instance serves as its own iterator and is used up by one pass, so each starred use needs a
// fresh object.
OM_DEFINE_CONST_OBJ_TYPE(rt_calls_two_it, OM_QSTR_iter, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT_ITERNEXT(two_iternext));
namespace {

om_obj_t new_two_it() {
    two_it_t *it = om_obj_malloc(two_it_t, &rt_calls_two_it);
    it->i = 0;
    return om_obj_from_ptr(it);
}

TEST_F(Calls, StarredCalls) {
    om_obj_t tup_items[3] = {I(1), I(2), I(3)};
    om_obj_t tup = om_obj_new_tuple(3, tup_items);
    om_obj_t empty = om_obj_new_list(0, nullptr);

    // f(0, *(1, 2, 3), *iter) with self: self, 0, 1, 2, 3, 7, 8
    {
        // The layout is function, self, arguments, then a star mask. Bit i of the mask belongs to
        // argument i, not counting self: 0b110 leaves the 0 plain and unpacks the tuple and the
        // iterator.
        om_obj_t args[] = {P(&fvar_any_obj), I(-1), I(0), tup, new_two_it(), I(0b110)};
        // The 3 counts arguments before unpacking and without self. The callee sees 1 + 1 + 3 + 2
        // = 7.
        EXPECT_EQ(om_call_method_n_kw_var(true, 3, args), I(7));
        const om_obj_t expect[7] = {I(-1), I(0), I(1), I(2), I(3), I(7), I(8)};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(got.args[i], expect[i]) << i;
        }
    }
    // an unstarred tuple is passed as one value; an empty starred list adds nothing
    {
        // Without self the slot is left out altogether, unlike om_call_method_n_kw, which takes a
        // null there.
        om_obj_t args[] = {P(&fvar_any_obj), tup, empty, I(0b10)};
        EXPECT_EQ(om_call_method_n_kw_var(false, 2, args), I(1));
        EXPECT_EQ(got.args[0], tup);
    }
    // a long iterable grows the array past its estimate
    {
        om_obj_t many[12];
        for (int i = 0; i < 12; ++i) {
            many[i] = I(i);
        }
        om_obj_t list = om_obj_new_list(12, many);
        // Unpacks to 2 + 12 + 2 = 16 values, just what got.args can hold. The list fills slots 2
        // to 13 and the second iterator slots 14 and 15.
        om_obj_t args[] = {P(&fvar_any_obj), new_two_it(), list, new_two_it(), I(0b111)};
        EXPECT_EQ(om_call_method_n_kw_var(false, 3, args), I(16));
        EXPECT_EQ(got.args[2], I(0));
        EXPECT_EQ(got.args[13], I(11));
        EXPECT_EQ(got.args[15], I(8));
    }
    // an explicit keyword and a ** dict
    {
        om_obj_t d = om_obj_new_dict(1);
        om_obj_dict_store(d, Q(OM_QSTR_start), I(5));
        // A null in the key position marks the value after it as a ** dict. The mask is 0 because
        // the one positional is not starred.
        om_obj_t args[] = {P(&fkw_obj), I(1), Q(OM_QSTR_key), I(2), OM_OBJ_NULL, d, I(0)};
        // The low byte counts positionals and the next byte keyword entries, here one positional
        // and two entries: key=2 and the dict.
        EXPECT_EQ(om_call_method_n_kw_var(false, 1 | 2 << 8, args), I(2));
        EXPECT_EQ(got.n_args, 1u);
        ASSERT_EQ(got.n_kw, 2u);
        // The second pair starts at slot 2: the explicit keyword comes first, then the dict's
        // entry.
        EXPECT_EQ(got.kw[2], Q(OM_QSTR_start));
        EXPECT_EQ(got.kw[3], I(5));
    }
    // f(**{1: 2}) raises TypeError
    {
        om_obj_t d = om_obj_new_dict(1);
        om_obj_dict_store(d, I(1), I(2));
        om_obj_t args[] = {P(&fkw_obj), OM_OBJ_NULL, d, I(0)};
        EXPECT_EQ(raises([&] { om_call_method_n_kw_var(false, 0 | 1 << 8, args); }), &om_type_TypeError);
    }
    // a starred non-iterable
    {
        om_obj_t args[] = {P(&fvar_any_obj), I(3), I(1)};
        EXPECT_EQ(raises([&] { om_call_method_n_kw_var(false, 1, args); }), &om_type_TypeError);
    }
}

// The same kinds of starred call with a collection before every allocation:
// everything the call builds must stay reachable (Python stack, machine stack).
TEST_F(Calls, StarredCallsUnderCollectionStress) {
    om_obj_t many[20];
    for (int i = 0; i < 20; ++i) {
        many[i] = om_obj_new_list(1, &many[0]);   // heap values the call must keep alive
    }
    om_obj_t list = om_obj_new_list(20, many);
    om_obj_t d = om_obj_new_dict(2);
    om_obj_dict_store(d, Q(OM_QSTR_start), many[3]);
    om_obj_dict_store(d, Q(OM_QSTR_stop), many[4]);
    // Switched on only after the lists and the dict exist, and off again before the checks, so the
    // stress covers the iterator, the calls and the bound method.
    gc_stress_set(true);
    om_obj_t args[] = {P(&fkw_obj), new_two_it(), list, OM_OBJ_NULL, d, I(0b11)};
    // Neither dict key is named key, so fkw returns None.
    om_obj_t r = om_call_method_n_kw_var(false, 2 | 1 << 8, args);
    // Copied now because the bound call below overwrites got.
    const size_t star_n_args = got.n_args, star_n_kw = got.n_kw;
    // Slot 15 is the last one recorded. The iterator fills the first two slots, so it should hold
    // many[15 - 2], which is many[13].
    const om_obj_t star_last = got.args[15];
    om_obj_t bound = om_obj_new_bound_meth(P(&fkw_obj), many[5]);
    om_obj_t r2 = om_call_function_n_kw(bound, 2, 0, many);
    gc_stress_set(false);
    EXPECT_EQ(r, om_const_none);
    EXPECT_EQ(star_n_args, 22u);   // 7, 8 and the twenty lists
    EXPECT_EQ(star_n_kw, 2u);
    EXPECT_EQ(star_last, many[13]);
    EXPECT_EQ(got.n_args, 3u);   // the bound call: self and two
    EXPECT_EQ(got.args[0], many[5]);
    EXPECT_EQ(got.args[2], many[1]);
    EXPECT_EQ(r2, om_const_none);
    // Checks that the values passed through both calls are still intact lists.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(om_obj_get_type(many[i]), &om_type_list);
    }
}

TEST_F(Calls, SignatureCheck) {
    struct sig_case {
        size_t n_args, n_kw;
        // The packed form holds the minimum, the maximum and the keyword flag. Writing 0x20002 as
        // a literal ties the test to the bit layout itself: bit 17 is a minimum of 1, bit 1 a
        // maximum of 1, and a clear bit 0 means no keywords.
        uint32_t sig;
        bool ok;
    };
    const sig_case cases[] = {
        {1, 0, 0x20002, true},   // exactly one positional, no keywords
        {0, 0, 0x20002, false},
        {2, 0, 0x20002, false},
        {1, 1, 0x20002, false},
        {1, 1, OM_OBJ_FUN_MAKE_SIG(1, 1, true), true},
        {0, 0, OM_OBJ_FUN_MAKE_SIG(1, 3, false), false},
        {1, 0, OM_OBJ_FUN_MAKE_SIG(1, 3, false), true},
        {3, 0, OM_OBJ_FUN_MAKE_SIG(1, 3, false), true},
        {4, 0, OM_OBJ_FUN_MAKE_SIG(1, 3, false), false},
        {65535, 0, OM_OBJ_FUN_MAKE_SIG(0, OM_OBJ_FUN_ARGS_MAX, false), true},
        {2, 5, OM_OBJ_FUN_MAKE_SIG(2, OM_OBJ_FUN_ARGS_MAX, true), true},
    };
    for (const sig_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_args << " " << c.n_kw << " " << std::hex << c.sig);
        const om_obj_type_t *r = raises([&] { om_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        // An accepted call must raise nothing, which raises reports as null.
        EXPECT_EQ(r, c.ok ? nullptr : &om_type_TypeError);
    }
}

// ---- Argument parsing -----------------------------------------------------------------------

// f(start, step=5, *, key=False, value=None) with start a required int.
const om_arg_t parse_table[] = {
    {OM_QSTR_start, OM_ARG_INT | OM_ARG_REQUIRED, {.u_int = 0}},
    {OM_QSTR_step, OM_ARG_INT, {.u_int = 5}},
    {OM_QSTR_key, OM_ARG_BOOL | OM_ARG_KW_ONLY, {.u_bool = false}},
    {OM_QSTR_value, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_obj = om_const_none}},
};

struct parse_case {
    const char *what;
    size_t n_pos, n_kw;
    // The n_pos positionals come first, then n_kw key and value pairs, as in a call.
    om_obj_t args[8];
    const om_obj_type_t *raised;
    // The expected values from here on are compared only when raised is null; failing rows just
    // fill them with zeros.
    om_int_t start, step;
    bool key;
    om_obj_t value;
};

TEST_F(Calls, ParseAll) {
    om_obj_t empty_list = om_obj_new_list(0, nullptr);
    const om_obj_t S = Q(OM_QSTR_start), ST = Q(OM_QSTR_step), K = Q(OM_QSTR_key), V = Q(OM_QSTR_value);
    // In the keyword-only row, one positional and two pairs give start 1, the default step 5, key
    // True from the 1, and value 3. An empty list is false, so it stores False for key.
    const parse_case cases[] = {
        {"defaults", 1, 0, {I(1)}, nullptr, 1, 5, false, om_const_none},
        {"positional optional", 2, 0, {I(1), I(2)}, nullptr, 1, 2, false, om_const_none},
        {"required by keyword", 0, 1, {S, I(4)}, nullptr, 4, 5, false, om_const_none},
        {"keyword-only by keyword", 1, 2, {I(1), K, I(1), V, I(3)}, nullptr, 1, 5, true, I(3)},
        {"bool stores truth", 1, 1, {I(1), K, empty_list}, nullptr, 1, 5, false, om_const_none},
        {"int from bool", 2, 0, {I(1), om_const_true}, nullptr, 1, 1, false, om_const_none},
        {"keyword-only given positionally", 3, 0, {I(1), I(2), I(3)}, &om_type_TypeError, 0, 0, false, 0},
        {"required missing", 0, 0, {}, &om_type_TypeError, 0, 0, false, 0},
        {"required missing with others", 0, 1, {ST, I(2)}, &om_type_TypeError, 0, 0, false, 0},
        {"unknown keyword", 1, 1, {I(1), Q(OM_QSTR_sep), I(2)}, &om_type_TypeError, 0, 0, false, 0},
        {"same parameter twice", 1, 1, {I(1), S, I(2)}, &om_type_TypeError, 0, 0, false, 0},
        {"int kind refuses a float", 1, 0, {om_obj_new_float(1.5f)}, &om_type_TypeError, 0, 0, false, 0},
        {"int kind refuses None", 2, 0, {I(1), om_const_none}, &om_type_TypeError, 0, 0, false, 0},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.what);
        // One slot per table entry, in table order.
        om_arg_val_t vals[4];
        const om_obj_type_t *r = raises([&] { om_arg_parse_all_kw_array(c.n_pos, c.n_kw, c.args, 4, parse_table, vals); });
        EXPECT_EQ(r, c.raised);
        // Also tests r, because after an unexpected exception vals may never have been filled.
        if (c.raised == nullptr && r == nullptr) {
            EXPECT_EQ(vals[0].u_int, c.start);
            EXPECT_EQ(vals[1].u_int, c.step);
            EXPECT_EQ(vals[2].u_bool, c.key);
            EXPECT_EQ(vals[3].u_obj, c.value);
        }
    }
}

TEST_F(Calls, ParseAllExtraArguments) {
    // two optional positionals: a third is extra
    static const om_arg_t two[] = {
        {OM_QSTR_start, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_stop, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    om_obj_t args[3] = {I(1), I(2), I(3)};
    om_arg_val_t vals[2];
    EXPECT_EQ(raises([&] { om_arg_parse_all(3, args, nullptr, 2, two, vals); }), &om_type_TypeError);
    // A null map means no keywords were given.
    EXPECT_EQ(raises([&] { om_arg_parse_all(2, args, nullptr, 2, two, vals); }), nullptr);
    EXPECT_EQ(vals[1].u_obj, I(2));

    // a map that names one parameter twice (built by hand: the call form cannot)
    om_obj_t pairs[4] = {Q(OM_QSTR_stop), I(1), Q(OM_QSTR_stop), I(2)};
    om_map_t kws;
    // Wraps the array as it stands instead of inserting entries one by one, so both entries for
    // stop remain.
    om_map_init_fixed_table(&kws, 2, pairs);
    // No positionals are passed and both parameters are optional, so the repeated name is the only
    // reason to fail.
    EXPECT_EQ(raises([&] { om_arg_parse_all(0, args, &kws, 2, two, vals); }), &om_type_TypeError);
}

}   // namespace
// Declared outside the unnamed namespace, where the name would get internal linkage and not refer
// to the real module.
extern const om_obj_module_t om_module_gc;
namespace {

// ---- gc module ---------------------------------------------------------------------------------

TEST_F(Calls, GcModuleFunctions) {
    om_map_t *globals = &om_module_gc.globals->map;
    const qstr names[] = {OM_QSTR___name__, OM_QSTR_collect, OM_QSTR_disable, OM_QSTR_enable,
                          OM_QSTR_isenabled, OM_QSTR_mem_free, OM_QSTR_mem_alloc};
    // A wrong size ends the test before the loop below indexes the table.
    ASSERT_EQ(globals->used, 7u);
    for (size_t i = 0; i < 7; ++i) {
        // Compares by position, so the order of the module's table is part of what is tested.
        EXPECT_EQ(globals->table[i].key, Q(names[i]));
    }
    // Pass only names checked above: a lookup that finds nothing yields null, which is
    // dereferenced here.
    auto call = [&](qstr name) { return om_call_function_0(om_map_lookup(globals, Q(name), OM_MAP_LOOKUP)->value); };
    EXPECT_EQ(call(OM_QSTR_disable), om_const_none);
    EXPECT_EQ(call(OM_QSTR_isenabled), om_const_false);
    // Enabling after disabling also leaves collection on for whatever runs next.
    EXPECT_EQ(call(OM_QSTR_enable), om_const_none);
    EXPECT_EQ(call(OM_QSTR_isenabled), om_const_true);
    // Must be read before the list is allocated, as the growth is measured against it.
    om_int_t used = om_obj_small_int_value(call(OM_QSTR_mem_alloc));
    om_obj_t keep = om_obj_new_list(64, nullptr);
    EXPECT_GT(om_obj_small_int_value(call(OM_QSTR_mem_alloc)), used);
    EXPECT_GT(om_obj_small_int_value(call(OM_QSTR_mem_free)), 0);
    EXPECT_EQ(call(OM_QSTR_collect), om_const_none);
    EXPECT_EQ(om_obj_get_type(keep), &om_type_list);   // kept alive by the stack scan
}

}   // namespace
