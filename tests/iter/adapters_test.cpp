// The iterator adapters enumerate, filter, map, zip and reversed, driven
// through calls of their types as Python code would make them.
#include "iter_support.h"

#include "py/objfun.h"
#include "py/objint.h"

namespace {

using namespace itertest;

// Drives each adapter type by calling it, draining the resulting iterator into a list and
// comparing the list's printed form. The small native functions defined first serve as callbacks
// for map and filter, and fn() wraps them as objects. A minimal type with its own __reversed__
// returns whatever the test has stored in reversed_result, so that slot must be filled before the
// call. Argument errors are checked on the call alone, without draining, so they have to be raised
// when the adapter is created.
om_obj_t test_pow(om_obj_t base, om_obj_t exp) {
    om_int_t r = 1;
    for (om_int_t i = 0; i < om_obj_small_int_value(exp); ++i) {
        r *= om_obj_small_int_value(base);
    }
    return I(r);
}
OM_DEFINE_CONST_FUN_OBJ_2(test_pow_obj, test_pow);

// Accepts any number of arguments, so one callback serves map calls with differing numbers of
// iterables. With no arguments it returns 0.
om_obj_t test_sum(size_t n_args, const om_obj_t *args) {
    om_int_t r = 0;
    for (size_t i = 0; i < n_args; ++i) {
        r += om_obj_small_int_value(args[i]);
    }
    return I(r);
}
OM_DEFINE_CONST_FUN_OBJ_VAR(test_sum_obj, 0, test_sum);

// The lowest bit is set for negative odd numbers too: -3 & 1 is 1.
om_obj_t test_is_odd(om_obj_t x) { return om_obj_new_bool(om_obj_small_int_value(x) & 1); }
OM_DEFINE_CONST_FUN_OBJ_1(test_is_odd_obj, test_is_odd);

// What the object with __reversed__ hands out, kept in a root slot.
om_obj_t &reversed_result = OM_STATE_VM(readline_hist)[0];
// Hands back the stored object itself, not a copy, so the test can check identity.
om_obj_t test_own_reversed(om_obj_t self) {
    (void)self;
    return reversed_result;
}
OM_DEFINE_CONST_FUN_OBJ_1(test_own_reversed_obj, test_own_reversed);
const om_rom_map_elem_t own_reversed_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___reversed__), OM_ROM_PTR(&test_own_reversed_obj)},
};
OM_DEFINE_CONST_DICT(own_reversed_locals, own_reversed_locals_table);

}   // namespace
// A const object at namespace scope has internal linkage by default; this earlier declaration
// makes the definition external, which is also why the unnamed namespace is closed around it.
extern const om_obj_type_t test_iter_own_reversed;
OM_DEFINE_CONST_OBJ_TYPE(test_iter_own_reversed, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(locals_dict, &own_reversed_locals));
namespace {

class Adapters : public IterTest {};

om_obj_t fn(const om_obj_fun_builtin_fixed_t &f) { return om_obj_from_ptr(&f); }
om_obj_t fn(const om_obj_fun_builtin_var_t &f) { return om_obj_from_ptr(&f); }
om_obj_t kw(qstr q) { return om_obj_new_qstr(q); }

TEST_F(Adapters, EnumerateCountsFromStart) {
    om_obj_t e = type_obj(om_type_enumerate);
    EXPECT_EQ(repr(drain(call(e, list_of({7, 8})))), "[(0, 7), (1, 8)]");
    om_obj_t with_start[] = {list_of({7, 8}), kw(OM_QSTR_start), I(5)};
    EXPECT_EQ(repr(drain(om_call_function_n_kw(e, 1, 1, with_start))), "[(5, 7), (6, 8)]");
    // The keywords are given in the opposite order to the positional parameters, which shows that
    // they are bound by name.
    om_obj_t all_kw[] = {kw(OM_QSTR_start), I(-1), kw(OM_QSTR_iterable), list_of({7})};
    EXPECT_EQ(repr(drain(om_call_function_n_kw(e, 0, 2, all_kw))), "[(-1, 7)]");
    // True is accepted as a start and counts as the integer 1, so the pair prints as (1, 7) and
    // not (True, 7).
    EXPECT_EQ(repr(drain(call(e, list_of({7}), om_const_true))), "[(1, 7)]");

    // Counting on past the small-integer range.
    om_obj_t l = drain(call(e, list_of({7, 8}), I(OM_SMALL_INT_MAX)));
    size_t len;
    om_obj_t *pairs;
    om_obj_list_get(l, &len, &pairs);
    // Stops the test before pairs[1] is read from a list that is too short.
    ASSERT_EQ(len, 2u);
    om_obj_t *second;
    om_obj_get_array_fixed_n(pairs[1], 2, &second);
    // The first index is OM_SMALL_INT_MAX, so the second is one more and no longer fits a small
    // int. It has to be read with the general int accessor.
    EXPECT_EQ(om_obj_int_get_checked(second[0]), (om_int_t)OM_SMALL_INT_MAX + 1);

    EXPECT_EQ(raises([&] { call(e, list_of({1}), om_const_none); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(e, I(3)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(e); }), &om_type_TypeError);
}

TEST_F(Adapters, FilterKeepsWhatPasses) {
    om_obj_t f = type_obj(om_type_filter);
    om_obj_t mixed = list_of({0, 1, 0, 2});
    // list_of builds only small ints, so the other kinds of item are appended by hand. With None
    // as the predicate the items' own truth decides: both zeros and None go, while True is kept as
    // it is.
    om_obj_list_append(mixed, om_const_none);
    om_obj_list_append(mixed, om_const_true);
    EXPECT_EQ(repr(drain(call(f, om_const_none, mixed))), "[1, 2, True]");
    EXPECT_EQ(repr(drain(call(f, fn(test_is_odd_obj), list_of({1, 2, 3, 4, 5, 6})))), "[1, 3, 5]");
    EXPECT_EQ(repr(drain(call(f, fn(test_is_odd_obj), list_of({2, 4})))), "[]");
    EXPECT_EQ(raises([&] { call(f, om_const_none, I(1)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(f, om_const_none); }), &om_type_TypeError);
}

TEST_F(Adapters, MapStopsAtTheShortest) {
    om_obj_t m = type_obj(om_type_map);
    // The only call is 2 ** 2 = 4; the second list then ends, so the 3 is never used.
    EXPECT_EQ(repr(drain(call(m, fn(test_pow_obj), list_of({2, 3}), list_of({2})))), "[4]");
    EXPECT_EQ(repr(drain(call(m, fn(test_pow_obj), list_of({2, 3}), list_of({3, 2})))), "[8, 9]");
    // More iterables than fit the on-stack gathering array.
    om_obj_t six = call(m, fn(test_sum_obj), list_of({1, 2}), list_of({10, 20}), list_of({100, 200}),
                        list_of({1000, 2000}), list_of({10000, 20000, 3}), list_of({100000, 200000}));
    // The first result is 1 + 10 + 100 + 1000 + 10000 + 100000 = 111111. The extra 3 in the fifth
    // list is dropped because the other lists end after two items.
    EXPECT_EQ(repr(drain(six)), "[111111, 222222]");
    EXPECT_EQ(repr(drain(call(m, fn(test_sum_obj), list_of({1}), om_const_empty_tuple_obj))), "[]");
    EXPECT_EQ(raises([&] { call(m, fn(test_sum_obj)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(m, fn(test_sum_obj), I(1)); }), &om_type_TypeError);
}

TEST_F(Adapters, ZipTuplesUpToTheShortest) {
    om_obj_t z = type_obj(om_type_zip);
    // With no iterables there is nothing that could end the iteration, so this case must come out
    // empty and not yield empty tuples forever.
    EXPECT_EQ(repr(drain(call(z))), "[]");
    EXPECT_EQ(repr(drain(call(z, list_of({1, 2, 3}), list_of({4, 5})))), "[(1, 4), (2, 5)]");
    EXPECT_EQ(repr(drain(call(z, list_of({1, 2})))), "[(1,), (2,)]");
    om_obj_t done = call(z, list_of({1}), om_const_empty_tuple_obj);
    om_obj_t it = om_getiter(done, nullptr);
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);
    // An exhausted zip must keep reporting the end when it is asked again.
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);
    EXPECT_EQ(raises([&] { call(z, list_of({1}), I(2)); }), &om_type_TypeError);
}

TEST_F(Adapters, ReversedUsesOwnMethodOrIndexes) {
    om_obj_t r = type_obj(om_type_reversed);
    om_obj_t items[] = {I(1), I(2), I(3)};
    EXPECT_EQ(repr(drain(call(r, om_obj_new_tuple(3, items)))), "[3, 2, 1]");
    EXPECT_EQ(repr(drain(call(r, list_of({4, 5})))), "[5, 4]");
    EXPECT_EQ(repr(drain(call(r, om_obj_new_list(0, nullptr)))), "[]");
    static const om_obj_base_t own = {&test_iter_own_reversed};
    // The slot is filled before the call because the method reads it, and it keeps the list
    // reachable.
    reversed_result = list_of({9});
    // Equal handles show that the method's result is returned directly, without a wrapping
    // iterator.
    EXPECT_EQ(call(r, om_obj_from_ptr(&own)), reversed_result);
    EXPECT_EQ(raises([&] { call(r, I(5)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(r); }), &om_type_TypeError);
}

TEST_F(Adapters, SurviveCollectionAtEveryAllocation) {
    // While stress mode is on, the earlier results are held only by locals, so each must survive
    // the allocations made for the later ones. Printing waits until the mode is off.
    gc_stress_set(true);
    om_obj_t zipped = drain(call(type_obj(om_type_zip), list_of({1, 2, 3}), list_of({4, 5})));
    om_obj_t mapped = drain(call(type_obj(om_type_map), fn(test_sum_obj), list_of({1, 2}), list_of({3, 4}),
                                 list_of({5, 6}), list_of({7, 8}), list_of({9, 10})));
    om_obj_t counted = drain(call(type_obj(om_type_enumerate), list_of({7, 8})));
    gc_stress_set(false);
    EXPECT_EQ(repr(zipped), "[(1, 4), (2, 5)]");
    EXPECT_EQ(repr(mapped), "[25, 30]");
    EXPECT_EQ(repr(counted), "[(0, 7), (1, 8)]");
}

}   // namespace
