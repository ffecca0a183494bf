// tuple: construction, hashing, printing, operators with tuple-like right
// operands, step-1 slices, methods; and the shared sequence helpers.
#include "seq_support.h"

#include "py/objstr.h"

namespace {

using namespace seqtest;
using objtest::raises;

using TupleTest = SeqTest;

// Comparing object words with EXPECT_EQ checks identity, while ints() compares contents. The empty
// tuple is checked by identity because each route that yields no items has to hand back the one
// shared constant.
TEST_F(TupleTest, Construction) {
    EXPECT_EQ(make(&om_type_tuple), om_const_empty_tuple_obj);
    EXPECT_EQ(om_obj_new_tuple(0, nullptr), om_const_empty_tuple_obj);
    om_obj_t t = tuple_of({1, 2});
    EXPECT_EQ(make(&om_type_tuple, {t}), t);   // returned as it is

    // Any other iterable is gathered (past the first 4 slots of the buffer).
    om_obj_t from_range = make(&om_type_tuple, {make(&om_type_range, {I(10)})});
    EXPECT_EQ(om_obj_get_type(from_range), &om_type_tuple);
    EXPECT_EQ(ints(from_range), (std::vector<om_int_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The list grows to 4, 5, 6 after the conversion and the tuple must still read 4, 5, so the
    // items have to be copied out of the list's storage.
    om_obj_t l = list_of({4, 5});
    om_obj_t from_list = make(&om_type_tuple, {l});
    om_obj_list_append(l, I(6));
    EXPECT_EQ(ints(from_list), (std::vector<om_int_t>{4, 5}));
    // An iterable that turns out to be empty ends at the shared constant too, not at a new tuple
    // of length zero.
    EXPECT_EQ(make(&om_type_tuple, {list_of({})}), om_const_empty_tuple_obj);
    EXPECT_EQ(raises([&] { make(&om_type_tuple, {I(3)}); }), &om_type_TypeError);

    // A tuple made with null items is filled by the caller.
    om_obj_t fill = om_obj_new_tuple(2, nullptr);
    size_t len;
    om_obj_t *items;
    // The returned pointer leads into the tuple's own storage, so the two writes below fill the
    // tuple itself and ints() then sees 8 and 9.
    om_obj_tuple_get(fill, &len, &items);
    EXPECT_EQ(len, 2u);
    items[0] = I(8);
    items[1] = I(9);
    EXPECT_EQ(ints(fill), (std::vector<om_int_t>{8, 9}));
    // The tuple must not be used after this. The length read after the second deletion shows that
    // the constant is still intact.
    om_obj_tuple_del(fill);
    om_obj_tuple_del(om_const_empty_tuple_obj);   // the shared constant is never freed
    EXPECT_EQ(om_obj_len(om_const_empty_tuple_obj), I(0));
}

TEST_F(TupleTest, HashIsOrderIndependentAndNeedsHashableItems) {
    auto h = [](om_obj_t o) { return om_unary_op(OM_UNARY_OP_HASH, o); };
    // Swapping the items keeps the hash, so unequal tuples can share one and equality still has to
    // be decided by comparing items.
    EXPECT_EQ(h(tuple_of({1, 2})), h(tuple_of({2, 1})));
    EXPECT_NE(h(tuple_of({1, 2})), h(tuple_of({1, 3})));
    // The two tuples are built separately, one item by item and one from a list, so equal hashes
    // here must come from the contents and not from the address.
    EXPECT_EQ(h(tuple_of({1})), h(make(&om_type_tuple, {list_of({1})})));
    EXPECT_TRUE(om_obj_is_small_int(h(om_const_empty_tuple_obj)));
    om_obj_t nested = om_obj_new_tuple(2, nullptr);
    om_obj_to_ptr<om_obj_tuple_t>(nested)->items[0] = tuple_of({1, 2});
    om_obj_to_ptr<om_obj_tuple_t>(nested)->items[1] = om_const_none;
    EXPECT_EQ(h(nested), h(nested));
    // The tuple has already been hashed above with None in this slot. Raising now shows that the
    // hash is worked out from the current items at each request, and that the item's own TypeError
    // passes through the nesting.
    om_obj_to_ptr<om_obj_tuple_t>(nested)->items[1] = list_of({});
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_HASH, nested); }), &om_type_TypeError);
}

TEST_F(TupleTest, Printing) {
    // A single item keeps its trailing comma in the Python forms, since (1) would only be a number
    // in brackets. JSON has no tuples, so there the items appear as an array and without that
    // comma.
    struct { om_obj_t t; const char *repr, *json; } cases[] = {
        {om_const_empty_tuple_obj, "()", "[]"},
        {tuple_of({1}), "(1,)", "[1]"},
        {tuple_of({1, -2, 3}), "(1, -2, 3)", "[1, -2, 3]"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.t), c.repr);
        EXPECT_EQ(objtest::print_to_string(c.t, PRINT_STR), c.repr);
        EXPECT_EQ(objtest::print_to_string(c.t, PRINT_JSON), c.json);
    }
    om_obj_t t = om_obj_new_tuple(2, nullptr);
    om_obj_to_ptr<om_obj_tuple_t>(t)->items[0] = om_obj_new_qstr(OM_QSTR_count);
    om_obj_to_ptr<om_obj_tuple_t>(t)->items[1] = om_const_true;
    // Items are printed in their repr form even when the tuple is printed as plain text, which is
    // why count keeps its quotes. JSON switches to double quotes and to lower-case true.
    EXPECT_EQ(objtest::print_to_string(t, PRINT_STR), "('count', True)");
    EXPECT_EQ(objtest::print_to_string(t, PRINT_JSON), "[\"count\", true]");
}

TEST_F(TupleTest, OperatorsComparisonsAndContains) {
    om_obj_t a = tuple_of({1, 2});
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_ADD, a, tuple_of({3}))), (std::vector<om_int_t>{1, 2, 3}));
    // A list on the right is refused although its items could be copied: concatenation wants a
    // tuple-like operand.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_ADD, a, list_of({3})); }), &om_type_TypeError);
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(2))), (std::vector<om_int_t>{1, 2, 1, 2}));
    // The tuple is the right operand here, so the integer's side has to hand the operation over to
    // the sequence.
    EXPECT_EQ(ints(om_binary_op(OM_BINARY_OP_MULTIPLY, I(2), a)), (std::vector<om_int_t>{1, 2, 1, 2}));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(0)), om_const_empty_tuple_obj);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(-5)), om_const_empty_tuple_obj);
    // Two items repeated 2^29 times make 2^30 items. At four bytes each that is 2^32 bytes, one
    // more than 32 bits can hold, so the size must be refused before anything is allocated.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_MULTIPLY, a, I(1 << 29)); }), &om_type_OverflowError);

    // Ordering goes by the first differing item and only then by length: (1, 2) is above (0, 9, 9)
    // because 1 > 0, yet below (1, 2, 0) because it is a prefix. In the two containment rows x is
    // the item sought and y the tuple.
    struct { om_binary_op_t op; om_obj_t x, y; bool want; } cmp[] = {
        {OM_BINARY_OP_LESS, tuple_of({1, 2}), tuple_of({1, 3}), true},
        {OM_BINARY_OP_LESS, tuple_of({1, 2}), tuple_of({1, 2, 0}), true},
        {OM_BINARY_OP_MORE_EQUAL, tuple_of({1, 2}), tuple_of({1, 2}), true},
        {OM_BINARY_OP_MORE, tuple_of({1, 2}), tuple_of({0, 9, 9}), true},
        {OM_BINARY_OP_EQUAL, tuple_of({1, 2}), tuple_of({1, 2}), true},
        {OM_BINARY_OP_NOT_EQUAL, tuple_of({1, 2}), tuple_of({2, 1}), true},
        {OM_BINARY_OP_EQUAL, tuple_of({1}), list_of({1}), false},
        {OM_BINARY_OP_IN, I(2), tuple_of({1, 2}), true},
        {OM_BINARY_OP_NOT_IN, I(5), tuple_of({1, 2}), true},
    };
    for (auto &c : cmp) {
        EXPECT_EQ(om_binary_op(c.op, c.x, c.y), om_obj_new_bool(c.want)) << repr(c.x) << " op " << (int)c.op;
    }
    // Equality with a list simply answers false in the table above, but an ordering between the
    // two kinds has no answer and raises.
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_LESS, tuple_of({1}), list_of({1})); }), &om_type_TypeError);
}

TEST_F(TupleTest, SubscriptionSupportsStepOneSlicesOnly) {
    om_obj_t t = tuple_of({0, 1, 2, 3});
    // A negative index counts from the end, so -1 becomes 4 - 1 = 3. Index 4, equal to the length,
    // is the first one out of range.
    EXPECT_EQ(load(t, I(-1)), I(3));
    EXPECT_EQ(raises([&] { load(t, I(4)); }), &om_type_IndexError);
    EXPECT_EQ(ints(load(t, slice(I(1), I(3)))), (std::vector<om_int_t>{1, 2}));
    // The start -2 becomes 4 - 2 = 2 and a stop of None means the end, which leaves items 2 and 3.
    EXPECT_EQ(ints(load(t, slice(I(-2), N))), (std::vector<om_int_t>{2, 3}));
    EXPECT_EQ(load(t, slice(I(3), I(1))), om_const_empty_tuple_obj);
    EXPECT_EQ(raises([&] { load(t, slice(N, N, I(2))); }), &om_type_NotImplementedError);
    // The third argument selects the operation: load() passes the sentinel to read, while a value
    // asks for a store and the null object for a deletion. Tuples cannot change, so both are
    // refused.
    EXPECT_EQ(raises([&] { om_obj_subscr(t, I(0), I(1)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_subscr(t, I(0), OM_OBJ_NULL); }), &om_type_TypeError);
}

TEST_F(TupleTest, MethodsCountAndIndex) {
    om_obj_t t = tuple_of({5, 6, 5, 7});
    EXPECT_EQ(call(t, OM_QSTR_count, {I(5)}), I(2));
    EXPECT_EQ(call(t, OM_QSTR_count, {I(9)}), I(0));
    EXPECT_EQ(call(t, OM_QSTR_index, {I(5)}), I(0));
    // Starting at 1 skips the 5 in slot 0. The answer 2 is still counted from the front of the
    // tuple, not from the start position.
    EXPECT_EQ(call(t, OM_QSTR_index, {I(5), I(1)}), I(2));
    // The start -1 becomes 3 and the stop 100 is cut to the length 4, so only the last slot is
    // searched.
    EXPECT_EQ(call(t, OM_QSTR_index, {I(7), I(-1), I(100)}), I(3));
    EXPECT_EQ(raises([&] { call(t, OM_QSTR_index, {I(5), I(3)}); }), &om_type_ValueError);
    EXPECT_EQ(raises([&] { call(t, OM_QSTR_index, {I(5), om_const_none}); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call(t, OM_QSTR_index); }), &om_type_TypeError);
}

// ---- Sequence helpers ----------------------------------------------------------------

TEST_F(TupleTest, SequenceHelpers) {
    EXPECT_EQ(om_seq_multiply_len(4, 1u << 29), 1u << 31);
    EXPECT_EQ(raises([] { om_seq_multiply_len(4, 1u << 30); }), &om_type_OverflowError);
    // The product is 2^32 + 2, which would wrap to a plausible 2 in 32 bits. The check therefore
    // has to catch the overflow itself and cannot rely on the result looking large.
    EXPECT_EQ(raises([] { om_seq_multiply_len(3, 0x55555556u); }), &om_type_OverflowError);

    uint8_t out[9] = {};
    // Three items of one byte, repeated three times, fill the nine bytes exactly. No NUL is added,
    // hence the explicit length when the result is read.
    om_seq_multiply("abc", 1, 3, 3, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 9), "abcabcabc");

    const uint8_t *x = reinterpret_cast<const uint8_t *>("abc");
    const uint8_t *y = reinterpret_cast<const uint8_t *>("abd");
    // A shorter run that is a prefix sorts first, so "a" is not above "abc". With both lengths
    // zero the pointers do not matter and the runs are equal.
    struct { om_binary_op_t op; const uint8_t *a; size_t la; const uint8_t *b; size_t lb; bool want; } bytes[] = {
        {OM_BINARY_OP_LESS, x, 3, y, 3, true},
        {OM_BINARY_OP_LESS, x, 2, x, 3, true},
        {OM_BINARY_OP_LESS_EQUAL, x, 3, x, 3, true},
        {OM_BINARY_OP_MORE, y, 1, x, 3, false},
        {OM_BINARY_OP_MORE_EQUAL, y, 3, x, 3, true},
        {OM_BINARY_OP_EQUAL, x, 3, x, 3, true},
        {OM_BINARY_OP_EQUAL, x, 2, x, 3, false},
        {OM_BINARY_OP_EQUAL, x, 0, y, 0, true},
    };
    for (auto &c : bytes) {
        EXPECT_EQ(om_seq_cmp_bytes(c.op, c.a, c.la, c.b, c.lb), c.want) << (int)c.op << " " << c.la << " " << c.lb;
    }

    om_obj_t items[] = {I(0), I(1), I(2), I(3), I(4), I(5)};
    // Bounds are already resolved here: the stop -1 means one before the first slot, not the last
    // item. The walk visits 5, 3 and 1, and the next position is the stop itself.
    om_bound_slice_t b = {5, -1, -2};
    EXPECT_EQ(ints(om_seq_extract_slice(items, &b)), (std::vector<om_int_t>{5, 3, 1}));
    b = {1, 6, 3};
    EXPECT_EQ(ints(om_seq_extract_slice(items, &b)), (std::vector<om_int_t>{1, 4}));
    // With a positive step and the start beyond the stop there is nothing to visit, and the result
    // is empty instead of an error.
    b = {4, 2, 1};
    EXPECT_EQ(ints(om_seq_extract_slice(items, &b)), std::vector<om_int_t>{});
}

}   // namespace
