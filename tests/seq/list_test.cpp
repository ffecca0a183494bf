// list: storage growth and shrinking, methods, slices, operators, printing,
// iteration over the live list, and robustness against the list being
// changed by the Python code an operation runs (key functions, __eq__,
// index conversions).
#include "seq_support.h"

#include <algorithm>

#include "py/gc.h"
#include "py/objfun.h"

namespace {

using namespace seqtest;
using objtest::raises;

using ListTest = SeqTest;

// Slot counts are read straight from the list record, because the growth rules cannot be seen
// through list methods.
TEST_F(ListTest, StorageGrowsAndShrinksByTheRules) {
    // A new list has max(n, 4) slots.
    struct { size_t n, alloc; } fresh[] = {{0, 4}, {3, 4}, {4, 4}, {5, 5}, {100, 100}};
    for (auto &c : fresh) {
        EXPECT_EQ(rec(om_obj_new_list(c.n, nullptr))->alloc, c.alloc) << c.n;
    }

    // Appending to a full list doubles it.
    om_obj_t l = om_obj_new_list(0, nullptr);
    size_t seen[20];
    // The entry seen[i] is the slot count once i + 1 items are in. The fifth append finds 4 slots
    // full and doubles them to 8, the ninth goes to 16 and the seventeenth to 32.
    for (int i = 0; i < 20; ++i) {
        om_obj_list_append(l, I(i));
        seen[i] = rec(l)->alloc;
    }
    EXPECT_EQ(seen[3], 4u);
    EXPECT_EQ(seen[4], 8u);
    EXPECT_EQ(seen[8], 16u);
    EXPECT_EQ(seen[16], 32u);

    // Extending with a list grows to exactly len + other + 4, only when needed.
    om_obj_t e = list_of({1, 2, 3});
    // Three items plus one still fit the 4 slots, so nothing is reallocated.
    call(e, OM_QSTR_extend, {list_of({4})});
    EXPECT_EQ(rec(e)->alloc, 4u);
    // Now 4 + 2 = 6 items no longer fit 4 slots, and the new array gets 4 + 2 + 4 = 10.
    call(e, OM_QSTR_extend, {list_of({5, 6})});
    EXPECT_EQ(rec(e)->alloc, 4u + 2 + 4);
    EXPECT_EQ(ints(e), (std::vector<om_int_t>{1, 2, 3, 4, 5, 6}));

    // pop halves the array while 2 * len < alloc and alloc > 4.
    om_obj_t p = om_obj_new_list(16, nullptr);
    // The list starts with a length of 16 but was given no items, so each slot is filled directly
    // before anything is popped.
    for (int i = 0; i < 16; ++i) {
        rec(p)->items[i] = I(i);
    }
    // At length 8, 2 * 8 < 16 is false and the 16 slots stay; at 7, 14 < 16 halves them to 8. At
    // 4, 8 < 8 is false again, and at 3 the array drops to 4, where the lower bound holds it down
    // to length 0.
    struct { size_t len_after, alloc; } pops[] = {{15, 16}, {8, 16}, {7, 8}, {4, 8}, {3, 4}, {1, 4}, {0, 4}};
    for (auto &c : pops) {
        while (rec(p)->len > c.len_after) {
            om_obj_list_pop(p, -1);
        }
        EXPECT_EQ(rec(p)->alloc, c.alloc) << c.len_after;
        // The slots past the length are checked after each row, so both a pop that keeps the array
        // and one that halves it are covered.
        EXPECT_TRUE(list_tail_is_zero(p));
    }

    // clear leaves 4 slots.
    om_obj_t c = om_obj_new_list(100, nullptr);
    om_obj_list_clear(c);
    EXPECT_EQ(rec(c)->len, 0u);
    EXPECT_EQ(rec(c)->alloc, 4u);
}

TEST_F(ListTest, MethodsInsertPopRemoveIndexCountReverseCopy) {
    om_obj_t l = list_of({1, 2, 3});
    // insert clamps the position; negative counts from the end.
    call(l, OM_QSTR_insert, {I(-1), I(9)});
    // The first insert put 9 before the last item, giving [1, 2, 9, 3]. Position -100 is clamped
    // to the front here, and 100 on the next line to the end.
    call(l, OM_QSTR_insert, {I(-100), I(0)});
    call(l, OM_QSTR_insert, {I(100), I(7)});
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{0, 1, 2, 9, 3, 7}));

    // Without an argument pop takes the last item. After pop(0) the list is [1, 2, 9, 3], so -2
    // selects the 9.
    EXPECT_EQ(call(l, OM_QSTR_pop), I(7));
    EXPECT_EQ(call(l, OM_QSTR_pop, {I(0)}), I(0));
    EXPECT_EQ(call(l, OM_QSTR_pop, {I(-2)}), I(9));
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2, 3}));
    // An index equal to the length is an error for pop; unlike insert, it does not clamp.
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_pop, {I(3)}); }), &om_type_IndexError);
    EXPECT_EQ(raises([&] { call(om_obj_new_list(0, nullptr), OM_QSTR_pop); }), &om_type_IndexError);

    // The list becomes [1, 2, 3, 2], so 2 sits at indexes 1 and 3 and a start position decides
    // which one index() reports. A start of -1 means index 3.
    call(l, OM_QSTR_append, {I(2)});
    EXPECT_EQ(call(l, OM_QSTR_count, {I(2)}), I(2));
    EXPECT_EQ(call(l, OM_QSTR_index, {I(2)}), I(1));
    EXPECT_EQ(call(l, OM_QSTR_index, {I(2), I(2)}), I(3));
    EXPECT_EQ(call(l, OM_QSTR_index, {I(2), I(-1)}), I(3));
    // The search covers the half-open span [2, 3), which holds just the item 3, so the 2 at index
    // 3 is not found.
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_index, {I(2), I(2), I(3)}); }), &om_type_ValueError);
    // Just the first equal item goes: [1, 2, 3, 2] becomes [1, 3, 2].
    call(l, OM_QSTR_remove, {I(2)});
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 3, 2}));
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_remove, {I(5)}); }), &om_type_ValueError);

    call(l, OM_QSTR_reverse);
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{2, 3, 1}));
    om_obj_t c = call(l, OM_QSTR_copy);
    // Clearing the copy must not touch the source, which shows that the two lists do not share one
    // array.
    call(c, OM_QSTR_clear);
    EXPECT_EQ(ints(c), std::vector<om_int_t>{});
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{2, 3, 1}));
}

TEST_F(ListTest, ConstructionFromIterables) {
    EXPECT_EQ(ints(make(&om_type_list)), std::vector<om_int_t>{});
    om_obj_t src = list_of({4, 5});
    om_obj_t copy = make(&om_type_list, {src});
    // Building a list from a list gives a new object, not the argument itself.
    EXPECT_NE(copy, src);
    EXPECT_EQ(ints(copy), (std::vector<om_int_t>{4, 5}));
    EXPECT_EQ(ints(make(&om_type_list, {tuple_of({1, 2, 3})})), (std::vector<om_int_t>{1, 2, 3}));
    EXPECT_EQ(ints(make(&om_type_list, {make(&om_type_range, {I(3)})})), (std::vector<om_int_t>{0, 1, 2}));
    // An integer cannot be iterated, and a second argument is refused even when both are lists.
    EXPECT_EQ(raises([&] { make(&om_type_list, {I(1)}); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { make(&om_type_list, {src, src}); }), &om_type_TypeError);
}

TEST_F(ListTest, SliceLoads) {
    om_obj_t l = list_of({0, 1, 2, 3, 4, 5});
    // Omitted bounds depend on the sign of the step: with -1 they run from the last item to the
    // first. In 4:0:-2 the stop index 0 is excluded, leaving 4 and 2. In -1:-100:-3 the stop is
    // clamped to before the first item, so indexes 5 and 2 are taken.
    struct { om_obj_t a, b, c; std::vector<om_int_t> want; } cases[] = {
        {I(1), I(3), N, {1, 2}},
        {N, N, N, {0, 1, 2, 3, 4, 5}},
        {I(-2), N, N, {4, 5}},
        {I(4), I(1), N, {}},
        {N, N, I(2), {0, 2, 4}},
        {N, N, I(-1), {5, 4, 3, 2, 1, 0}},
        {I(4), I(0), I(-2), {4, 2}},
        {I(-1), I(-100), I(-3), {5, 2}},
    };
    for (auto &c : cases) {
        om_obj_t r = load(l, slice(c.a, c.b, c.c));
        EXPECT_EQ(om_obj_get_type(r), &om_type_list);
        EXPECT_EQ(ints(r), c.want) << repr(slice(c.a, c.b, c.c));
        EXPECT_TRUE(list_tail_is_zero(r));
    }
    EXPECT_EQ(raises([&] { load(l, slice(N, N, I(0))); }), &om_type_ValueError);
    EXPECT_EQ(load(l, I(-1)), I(5));
    // Six items end at index 5. A slice bound past the end is clamped, but a plain index past it
    // raises.
    EXPECT_EQ(raises([&] { load(l, I(6)); }), &om_type_IndexError);
    EXPECT_EQ(raises([&] { load(l, om_const_none); }), &om_type_TypeError);
}

TEST_F(ListTest, SliceAssignmentAndDeletion) {
    om_obj_t l = list_of({1});
    // An empty slice at position 1 replaces nothing, so the two values are inserted there.
    om_obj_subscr(l, slice(I(1), I(1)), tuple_of({2, 3}));
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2, 3}));

    // Two items are replaced by one, so the 3 moves down and the slot it leaves must be zeroed.
    om_obj_subscr(l, slice(I(0), I(2)), list_of({7}));   // shrink
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{7, 3}));
    EXPECT_TRUE(list_tail_is_zero(l));

    om_obj_subscr(l, slice(N, N), list_of({1, 2, 3, 4, 5, 6, 7, 8, 9}));   // grow past alloc
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    om_obj_subscr(l, slice(I(2), I(-2)), OM_OBJ_NULL);   // del l[2:-2]
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2, 8, 9}));
    EXPECT_TRUE(list_tail_is_zero(l));

    // Deletion is a store of OM_OBJ_NULL. From [1, 2, 8, 9] this leaves [2, 8, 9], and the next
    // store replaces the 9 by 5.
    om_obj_subscr(l, I(0), OM_OBJ_NULL);   // del l[0]
    om_obj_subscr(l, I(-1), I(5));
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{2, 8, 5}));

    // Only step 1 can be assigned or deleted; only lists and tuples assigned.
    EXPECT_EQ(raises([&] { om_obj_subscr(l, slice(N, N, I(2)), list_of({0})); }), &om_type_NotImplementedError);
    EXPECT_EQ(raises([&] { om_obj_subscr(l, slice(N, N, I(2)), OM_OBJ_NULL); }), &om_type_NotImplementedError);
    EXPECT_EQ(raises([&] { om_obj_subscr(l, slice(N, N), make(&om_type_range, {I(2)})); }), &om_type_TypeError);
    // The rejected stores above must have left the list as it was.
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{2, 8, 5}));
}

// The source of extend, += and slice assignment may be the list itself,
// whose array moves when it grows: the result is a copy of the old items.
TEST_F(ListTest, SelfAsSourceOfExtendAndSliceAssignment) {
    om_obj_t a = list_of({1, 2, 3, 4});   // full: extending must move the array
    call(a, OM_QSTR_extend, {a});
    EXPECT_EQ(ints(a), (std::vector<om_int_t>{1, 2, 3, 4, 1, 2, 3, 4}));

    om_obj_t b = list_of({1, 2, 3});
    // The in-place operator has to return the left operand itself, since the result is what gets
    // bound to the name in Python.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_ADD, b, b), b);
    EXPECT_EQ(ints(b), (std::vector<om_int_t>{1, 2, 3, 1, 2, 3}));

    // In the fourth row items 1 and 2 are replaced by the whole old list: 1, then 1 2 3 4, then 4.
    // The six items outgrow the four slots, so the source array moves while it is being read. The
    // last row keeps the length, with source and target fully overlapping.
    struct { om_obj_t a, b; std::vector<om_int_t> want; } cases[] = {
        {I(0), I(0), {1, 2, 3, 4, 1, 2, 3, 4}},
        {I(1), I(1), {1, 1, 2, 3, 4, 2, 3, 4}},
        {I(4), I(4), {1, 2, 3, 4, 1, 2, 3, 4}},
        {I(1), I(3), {1, 1, 2, 3, 4, 4}},
        {N, N, {1, 2, 3, 4}},
    };
    for (auto &c : cases) {
        om_obj_t l = list_of({1, 2, 3, 4});
        om_obj_subscr(l, slice(c.a, c.b), l);
        EXPECT_EQ(ints(l), c.want);
        EXPECT_TRUE(list_tail_is_zero(l));
    }
}

TEST_F(ListTest, OperatorsAndComparisons) {
    om_obj_t a = list_of({1, 2}), b = list_of({1, 3});
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_ADD, a, b)), (std::vector<om_int_t>{1, 2, 1, 3}));
    // Plain addition wants a list on both sides, unlike the in-place form tested below.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_ADD, a, tuple_of({1})); }), &om_type_TypeError);
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(3))), (std::vector<om_int_t>{1, 2, 1, 2, 1, 2}));
    // The count may stand on either side, and a negative one counts as zero.
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_MULTIPLY, I(2), a)), (std::vector<om_int_t>{1, 2, 1, 2}));
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(-1))), std::vector<om_int_t>{});

    // *= repeats in place; += takes any iterable.
    om_obj_t m = list_of({5, 6});
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_MULTIPLY, m, I(3)), m);
    EXPECT_EQ(ints(m), (std::vector<om_int_t>{5, 6, 5, 6, 5, 6}));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_ADD, m, tuple_of({9})), m);
    EXPECT_EQ(rec(m)->len, 7u);
    // Repeating zero times empties the same list object, so its seven used slots must be zeroed.
    om_binary_op(OM_BINARY_OP_INPLACE_MULTIPLY, m, I(0));
    EXPECT_EQ(rec(m)->len, 0u);
    EXPECT_TRUE(list_tail_is_zero(m));

    // The first differing pair decides, so [2] is more than [1, 9] although it is shorter. If one
    // list is a prefix of the other, the shorter is less. An empty list and an empty tuple are
    // unequal because their types differ. For the IN rows x is the item and y the container.
    struct { om_binary_op_t op; om_obj_t x, y; bool want; } cmp[] = {
        {OM_BINARY_OP_LESS, list_of({1, 2}), list_of({1, 3}), true},
        {OM_BINARY_OP_LESS, list_of({1, 2}), list_of({1, 2, 0}), true},
        {OM_BINARY_OP_LESS, list_of({1, 2}), list_of({1, 2}), false},
        {OM_BINARY_OP_LESS_EQUAL, list_of({1, 2}), list_of({1, 2}), true},
        {OM_BINARY_OP_MORE, list_of({2}), list_of({1, 9}), true},
        {OM_BINARY_OP_MORE_EQUAL, list_of({}), list_of({}), true},
        {OM_BINARY_OP_EQUAL, list_of({1, 2}), list_of({1, 2}), true},
        {OM_BINARY_OP_EQUAL, list_of({1, 2}), list_of({1}), false},
        {OM_BINARY_OP_NOT_EQUAL, list_of({1, 2}), list_of({2, 1}), true},
        {OM_BINARY_OP_EQUAL, list_of({}), tuple_of({}), false},
        {OM_BINARY_OP_IN, I(2), list_of({1, 2}), true},
        {OM_BINARY_OP_IN, I(3), list_of({1, 2}), false},
    };
    for (auto &c : cmp) {
        EXPECT_EQ(om_binary_op(c.op, c.x, c.y), om_obj_new_bool(c.want)) << repr(c.x) << " op " << (int)c.op;
    }
    // Ordering a list against a tuple raises, whereas testing them for equality merely answers
    // False.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_LESS, list_of({1}), tuple_of({1})); }), &om_type_TypeError);
    // Lists are unhashable.
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_HASH, a); }), &om_type_TypeError);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, list_of({})), om_const_false);
    EXPECT_EQ(om_obj_len(a), I(2));
}

// Repetition sizes are checked before anything is allocated.
TEST_F(ListTest, RepetitionBeyondThirtyTwoBitsIsOverflowError) {
    om_obj_t l = list_of({1, 2});
    // Two items times 2^29 are 2^30 slots; at four bytes or more each they need at least 2^32
    // bytes, too many for a 32-bit size.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_MULTIPLY, l, I(1 << 29)); }), &om_type_OverflowError);
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_INPLACE_MULTIPLY, l, I(1 << 29)); }), &om_type_OverflowError);
    // The same 2^30 slots are reached here from a single item and a larger count.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_MULTIPLY, list_of({1}), om_obj_new_int(1 << 30)); }),
              &om_type_OverflowError);
    // A size that fits 32 bits but not the heap is MemoryError.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_MULTIPLY, list_of({1}), I(1 << 28)); }), &om_type_MemoryError);
    // The failed in-place repetition must leave the length and the items alone.
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2}));
}

TEST_F(ListTest, PrintsReprOfItemsAndJson) {
    om_obj_t inner = list_of({});
    om_obj_t l = list_of({1, -2});
    om_obj_list_append(l, inner);
    om_obj_list_append(l, om_const_none);
    om_obj_list_append(l, tuple_of({3}));
    EXPECT_EQ(repr(l), "[1, -2, [], None, (3,)]");
    EXPECT_EQ(objtest::print_to_string(l, PRINT_STR), "[1, -2, [], None, (3,)]");
    // In JSON None becomes null and the tuple becomes an array, so the trailing comma of (3,)
    // disappears.
    EXPECT_EQ(objtest::print_to_string(l, PRINT_JSON), "[1, -2, [], null, [3]]");
}

// The iterator reads the live list: appended items are yielded, and a list
// that shrinks ends the iteration early.
TEST_F(ListTest, IterationReadsTheLiveList) {
    om_obj_t l = list_of({1, 2});
    om_obj_iter_buf_t buf;
    // The iterator is built in buf, so buf has to stay alive for as long as the iterator is used.
    om_obj_t it = om_getiter(l, &buf);
    EXPECT_EQ(om_iternext(it), I(1));
    for (int i = 3; i <= 9; ++i) {
        om_obj_list_append(l, I(i));   // moves the array past 4 items
    }
    // The array has moved since the first item was yielded, so the iterator must look up the array
    // through the list each time; a saved item pointer would be stale.
    EXPECT_EQ(om_iternext(it), I(2));
    EXPECT_EQ(om_iternext(it), I(3));
    // Three items have been yielded and the length is now 3, so the next position is past the end
    // although nine items were there before.
    om_obj_list_set_len(l, 3);
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);

    // Without caller storage the iterator is allocated.
    om_obj_t heap_it = om_getiter(l, nullptr);
    EXPECT_EQ(om_iternext(heap_it), I(1));
}

// ---- Sorting ------------------------------------------------------------------------

static int key_calls;
// Negated keys turn an ascending sort into a descending order of the items. The value is read
// without a type check, so the items must be small integers. A test that looks at key_calls resets
// it first.
static om_obj_t counting_negate(om_obj_t x) {
    ++key_calls;
    return om_obj_new_small_int(-om_obj_small_int_value(x));
}
static OM_DEFINE_CONST_FUN_OBJ_1(counting_negate_obj, counting_negate);

// Calls the sort method with its options as name and value pairs; the last argument of call() is
// the number of pairs. A null key leaves the key option out altogether instead of passing None.
static om_obj_t sort(om_obj_t l, om_obj_t key, om_obj_t reverse) {
    if (key == OM_OBJ_NULL) {
        return call(l, OM_QSTR_sort, {Q(OM_QSTR_reverse), reverse}, 1);
    }
    return call(l, OM_QSTR_sort, {Q(OM_QSTR_key), key, Q(OM_QSTR_reverse), reverse}, 2);
}

// Input already in order, or in reverse order, splits evenly: the number of
// comparisons (key calls) stays near n log n, far from the n * n / 2 that a
// last-element pivot alone would need.
TEST_F(ListTest, SortOfOrderedInputIsNotQuadratic) {
    // With 1000 items, n log2 n is about 10,000 and n * n / 2 is 500,000. The bound of 40,000
    // leaves room for several key calls per comparison and still fails for quadratic behaviour.
    std::vector<om_int_t> up(1000), down(1000);
    for (int i = 0; i < 1000; ++i) {
        up[i] = i;
        down[i] = 999 - i;
    }
    for (const auto &values : {up, down}) {
        om_obj_t l = om_obj_new_list(0, nullptr);
        for (om_int_t v : values) {
            om_obj_list_append(l, om_obj_new_small_int(v));
        }
        key_calls = 0;
        sort(l, om_obj_from_ptr(&counting_negate_obj), om_const_false);
        EXPECT_LT(key_calls, 40000);
        // The smallest key is -999, so 999 comes first for both inputs.
        EXPECT_EQ(ints(l)[0], 999);
        EXPECT_EQ(ints(l)[999], 0);
    }
}

TEST_F(ListTest, SortOrdersAndReverses) {
    om_obj_t l = list_of({3, 1, 2});
    // Reverse order is tried without a key, then the plain call checks that ascending is the
    // default.
    sort(l, OM_OBJ_NULL, om_const_true);
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{3, 2, 1}));
    call(l, OM_QSTR_sort);
    EXPECT_EQ(ints(l), (std::vector<om_int_t>{1, 2, 3}));

    // The key is applied anew at every comparison, so more than once per item.
    key_calls = 0;
    om_obj_t six = list_of({4, 6, 1, 5, 2, 3});
    sort(six, om_obj_from_ptr(&counting_negate_obj), om_const_false);
    EXPECT_EQ(ints(six), (std::vector<om_int_t>{6, 5, 4, 3, 2, 1}));
    // Computing each key once and keeping it would give exactly six calls for the six items.
    EXPECT_GT(key_calls, 6);

    // Random lists with many duplicates, and already sorted ones, against std::sort.
    uint32_t seed = 12345;
    // Rounds 0 to 3 use random values and rounds 4 and 5 the ordered 0 to 299. Odd rounds sort in
    // reverse, and round 2 sorts by the negating key.
    for (int round = 0; round < 6; ++round) {
        std::vector<om_int_t> want;
        om_obj_t r = om_obj_new_list(0, nullptr);
        for (int i = 0; i < 300; ++i) {
            // Unsigned arithmetic wraps, which the generator relies on. The seed is fixed and
            // carried from round to round, so runs repeat exactly while the rounds differ. The
            // upper bits modulo 50, less 25, give values from -25 to 24, so 300 items must contain
            // duplicates.
            seed = seed * 1103515245u + 12345u;
            om_int_t v = round >= 4 ? i : (om_int_t)((seed >> 16) % 50) - 25;
            want.push_back(v);
            om_obj_list_append(r, I(v));
        }
        bool rev = round % 2 == 1;
        sort(r, round == 2 ? om_obj_from_ptr(&counting_negate_obj) : OM_OBJ_NULL, om_obj_new_bool(rev));
        if (round == 2) {
            // Ascending order of negated keys is descending order of the values, so the expected
            // list is sorted with "greater than" here too. Equal integers cannot be told apart, so
            // the comparison does not depend on the sort being stable.
            std::sort(want.begin(), want.end(), [](om_int_t x, om_int_t y) { return x > y; });
        } else if (rev) {
            std::sort(want.begin(), want.end(), [](om_int_t x, om_int_t y) { return x > y; });
        } else {
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(ints(r), want) << "round " << round;
    }

    // The options of sort can be given by keyword alone, and an unknown keyword is refused as
    // well.
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_sort, {I(1)}); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_sort, {Q(OM_QSTR_append), I(1)}, 1); }), &om_type_TypeError);
}

// Key functions that change the list being sorted: they see it empty, the
// sort result is put back, and the change is reported (ValueError) or the
// key's own exception propagates. The items are never lost or duplicated.
static om_obj_t victim;
// The added values 100 to 109 lie outside the 0 to 39 being sorted, so one left behind in the
// result would be noticed.
static om_obj_t key_appends(om_obj_t x) {
    for (int i = 0; i < 10; ++i) {
        om_obj_list_append(victim, I(100 + i));
    }
    return x;
}
// The list already looks empty to the key, yet clearing it still has to be reported as a change.
static om_obj_t key_clears(om_obj_t x) {
    om_obj_list_clear(victim);
    return x;
}
// Popping from the list that looks empty raises IndexError, which ends the sort from inside the
// key.
static om_obj_t key_pops(om_obj_t x) {
    om_obj_list_pop(victim, -1);
    return x;
}
// Combines growth, self-extension, self-insertion and a nested sort. Starting from the empty list,
// the first call goes from 1 item to 2 to 4, and the second from 5 to 10 to 20. After that the
// length check returns at once, which keeps the list from doubling at each key call.
static om_obj_t key_extends_self(om_obj_t x) {
    if (rec(victim)->len > 8) {
        return x;
    }
    om_obj_list_append(victim, I(7));
    om_binary_op(OM_BINARY_OP_INPLACE_ADD, victim, victim);
    om_obj_subscr(victim, slice(I(0), I(0)), victim);
    // This inner sort is given no key, so it does not come back into this function.
    om_obj_t sorted_again = call(victim, OM_QSTR_sort);
    (void)sorted_again;
    return x;
}
static OM_DEFINE_CONST_FUN_OBJ_1(key_appends_obj, key_appends);
static OM_DEFINE_CONST_FUN_OBJ_1(key_clears_obj, key_clears);
static OM_DEFINE_CONST_FUN_OBJ_1(key_pops_obj, key_pops);
static OM_DEFINE_CONST_FUN_OBJ_1(key_extends_self_obj, key_extends_self);

TEST_F(ListTest, SortWhoseKeyChangesTheListKeepsItConsistent) {
    SEQ_SCAN_THIS_FRAME();
    // The last field tells whether the items must end up in order. The popping key aborts the sort
    // with its own exception, so there just the set of items is checked; the other keys let the
    // sort finish before the change is reported.
    struct { const om_obj_fun_builtin_fixed_t *key; const om_obj_type_t *raised; bool sorted; } cases[] = {
        {&key_appends_obj, &om_type_ValueError, true},
        {&key_clears_obj, &om_type_ValueError, true},
        {&key_pops_obj, &om_type_IndexError, false},
        {&key_extends_self_obj, &om_type_ValueError, true},
    };
    for (bool stress : {false, true}) {
        for (auto &c : cases) {
            om_obj_t l = om_obj_new_list(0, nullptr);
            for (int i = 0; i < 40; ++i) {
                // 17 and 40 have no common factor, so this gives each of 0 to 39 once, in mixed
                // order: 0, 17, 34, 11 and so on.
                om_obj_list_append(l, I((i * 17) % 40));
            }
            // The key functions reach the list through this variable, so it must be set before the
            // sort starts.
            victim = l;
            // Stress mode covers the sort alone. The exception is caught inside raises(), so the
            // line that turns the mode off again is reached although the sort fails.
            gc_stress_set(stress);
            const om_obj_type_t *raised = raises([&] { sort(l, om_obj_from_ptr(c.key), om_const_false); });
            gc_stress_set(false);
            EXPECT_EQ(raised, c.raised) << (raised ? qstr_str(raised->name) : "nothing");
            std::vector<om_int_t> got = ints(l);
            std::vector<om_int_t> sorted_got = got;
            std::sort(sorted_got.begin(), sorted_got.end());
            std::vector<om_int_t> all(40);
            for (int i = 0; i < 40; ++i) {
                all[i] = i;
            }
            // Comparing a sorted copy with 0 to 39 finds lost, duplicated and foreign items
            // whatever order the sort left.
            EXPECT_EQ(sorted_got, all);
            if (c.sorted) {
                EXPECT_EQ(got, all);
            }
            EXPECT_TRUE(list_tail_is_zero(l));
            EXPECT_EQ(gc_verify(), nullptr);
            // The list works normally afterwards.
            om_obj_list_append(l, I(40));
            EXPECT_EQ(rec(l)->len, 41u);
        }
    }
}

// A failing comparison aborts the sort but leaves every item in the list.
TEST_F(ListTest, SortThatRaisesKeepsTheItems) {
    om_obj_t l = list_of({3, 1, 2});
    om_obj_list_append(l, om_const_none);
    om_obj_list_append(l, I(0));
    // None cannot be ordered against an integer, so the sort fails once it compares the two.
    EXPECT_EQ(raises([&] { call(l, OM_QSTR_sort); }), &om_type_TypeError);
    EXPECT_EQ(rec(l)->len, 5u);
    EXPECT_EQ(call(l, OM_QSTR_count, {om_const_none}), I(1));
    // The length of 5, one None and one each of 0 to 3 together account for all the items.
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(call(l, OM_QSTR_count, {I(v)}), I(1)) << v;
    }
}

// ---- Python code that resizes the list in the middle of an operation ----------------------

// An index object whose conversion to int empties `victim`.
static om_obj_t clearing_index_unary(om_unary_op_t op, om_obj_t) {
    // The list is emptied before the value is returned. Index 5 is valid for the 40 items present
    // when the operation starts and out of range by the time it can be used.
    if (op == OM_UNARY_OP_INT_MAYBE) {
        om_obj_list_clear(victim);
        return om_obj_new_small_int(5);
    }
    return OM_OBJ_NULL;
}
// An object whose equality test empties `victim` and answers False.
static om_obj_t clearing_equal(om_binary_op_t op, om_obj_t, om_obj_t) {
    // Answering False keeps the search going, so the caller has to notice that there are no items
    // left to compare.
    if (op == OM_BINARY_OP_EQUAL) {
        om_obj_list_clear(victim);
        return om_const_false;
    }
    return OM_OBJ_NULL;
}
}   // namespace
// The two type records are defined between the parts of the unnamed namespace, which is closed
// before them and reopened after.
OM_DEFINE_CONST_OBJ_TYPE(seq_test_clearing_index, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(unary_op, clearing_index_unary));
// The flag is needed because the tests compare this object with plain integers, and its own
// equality has to be asked across types.
OM_DEFINE_CONST_OBJ_TYPE(seq_test_clearing_eq, OM_QSTR_object, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(binary_op, clearing_equal));
namespace {

TEST_F(ListTest, IndexConversionThatEmptiesTheListIsCaught) {
    static const om_obj_base_t idx_rec = {&seq_test_clearing_index};
    om_obj_t idx = om_obj_from_ptr(&idx_rec);
    using op_t = void (*)(om_obj_t l, om_obj_t idx);
    // The lambdas capture nothing, so they convert to plain function pointers. They cover load,
    // store and delete by index, slice loads with and without a step, slice assignment and pop.
    op_t ops[] = {
        [](om_obj_t l, om_obj_t i) { load(l, i); },
        [](om_obj_t l, om_obj_t i) { om_obj_subscr(l, i, I(1)); },
        [](om_obj_t l, om_obj_t i) { om_obj_subscr(l, i, OM_OBJ_NULL); },
        [](om_obj_t l, om_obj_t i) { load(l, slice(I(0), i)); },
        [](om_obj_t l, om_obj_t i) { load(l, slice(I(0), i, I(2))); },
        [](om_obj_t l, om_obj_t i) { om_obj_subscr(l, slice(i, N), list_of({1})); },
        [](om_obj_t l, om_obj_t i) { call(l, OM_QSTR_pop, {i}); },
    };
    for (op_t op : ops) {
        om_obj_t l = om_obj_new_list(0, nullptr);
        for (int i = 0; i < 40; ++i) {
            om_obj_list_append(l, I(i));
        }
        victim = l;
        EXPECT_EQ(raises([&] { op(l, idx); }), &om_type_RuntimeError);
        // A length of 0 and a zero tail show that the operation wrote nothing into the emptied
        // list, such as the 1 stored at index 5.
        EXPECT_EQ(rec(l)->len, 0u);
        EXPECT_TRUE(list_tail_is_zero(l));
    }
}

TEST_F(ListTest, EqualityThatEmptiesTheListEndsTheSearch) {
    static const om_obj_base_t eq_rec = {&seq_test_clearing_eq};
    om_obj_t x = om_obj_from_ptr(&eq_rec);
    // Each check empties its list, so each needs a new one, and victim must point to it before the
    // comparison runs.
    auto fresh = [] {
        victim = om_obj_new_list(0, nullptr);
        for (int i = 0; i < 40; ++i) {
            om_obj_list_append(victim, I(i));
        }
        return victim;
    };
    // The very first comparison empties the list and answers False, so nothing is counted.
    EXPECT_EQ(call(fresh(), OM_QSTR_count, {x}), I(0));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, x, fresh()), om_const_false);
    EXPECT_EQ(raises([&] { call(fresh(), OM_QSTR_index, {x}); }), &om_type_ValueError);
    EXPECT_EQ(raises([&] { call(fresh(), OM_QSTR_remove, {x}); }), &om_type_ValueError);
    // The later fresh() call points victim at a second list, so this one keeps its 40 items while
    // the left operand is emptied. With x at index 0, the first pair compared already triggers the
    // clearing.
    om_obj_t other = fresh();
    om_obj_subscr(other, I(0), x);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, fresh(), other), om_const_false);
    // An empty victim proves that the equality of x was really called and that the False did not
    // come from elsewhere.
    EXPECT_EQ(rec(victim)->len, 0u);
}

}   // namespace
