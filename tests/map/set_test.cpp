// set and frozenset: equality across the two types, the frozenset hash,
// the algebra as operators and methods (including an operand that is the
// receiver itself), errors, and printing.
#include "map_support.h"
#include "py/objint.h"

using namespace maptest;
using objtest::raises;

namespace {

// Expected contents are held in an ordered std::set, so the checks compare items only and do not
// depend on the slot order inside the set object.
typedef std::set<om_int_t> ints;

TEST_F(MapTest, FrozensetEqualsSetBothWays) {
    // This is a tuple, whatever its name says: it feeds the constructor here and serves as the
    // non-set operand at the end.
    om_obj_t list12 = tup({I(1), I(2)});
    om_obj_t fs = make(&om_type_frozenset, {list12});
    om_obj_t s = set_of(&om_type_set, {2, 1});
    EXPECT_TRUE(om_obj_equal(fs, s));
    EXPECT_TRUE(om_obj_equal(s, fs));
    // The two unequal pairs fail for different reasons: {1, 2} against {1, 2, 3} is a subset of
    // another size, while {1, 3} against {1, 2} has the same size but another item. A length check
    // or a one-way subset check alone would not pass both.
    EXPECT_FALSE(om_obj_equal(s, set_of(&om_type_frozenset, {1, 2, 3})));
    EXPECT_FALSE(om_obj_equal(set_of(&om_type_frozenset, {1, 3}), s));
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, s, fs), om_const_false);
    // A set is not equal to a tuple with the same items.
    EXPECT_FALSE(om_obj_equal(s, list12));
}

TEST_F(MapTest, FrozensetHashIsOrderFreeAndSetIsUnhashable) {
    om_obj_t empty = make(&om_type_frozenset);
    // With no elements to mix in, the hash is just the address of the type object reduced to the
    // small-int range.
    om_obj_t h0 = om_unary_op(OM_UNARY_OP_HASH, empty);
    EXPECT_EQ(h0, om_obj_new_small_int(om_hash_to_small_int_value((om_uint_t)(uintptr_t)&om_type_frozenset)));
    // Same elements added in different orders (and so in different slot
    // histories) hash alike.
    om_obj_t a = set_of(&om_type_frozenset, {1, 2, 3, 40});
    om_obj_t b = set_of(&om_type_frozenset, {40, 3, 2, 1});
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, a), om_unary_op(OM_UNARY_OP_HASH, b));
    // A hash that ignored the elements would also pass the order check above; this rules it out.
    EXPECT_NE(om_unary_op(OM_UNARY_OP_HASH, a), h0);
    // So a frozenset can be a dict key, found through an equal one.
    om_obj_t d = make(&om_type_dict);
    om_obj_dict_store(d, a, I(1));
    // The lookup uses b, a different object from the stored key a, so it needs equal hashes as
    // well as equality.
    EXPECT_EQ(om_obj_dict_get(d, b), I(1));

    // Static, because a lambda with an empty capture list can name a static local but not an
    // automatic one.
    static om_obj_t s;
    s = objtest::pin(set_of(&om_type_set, {1}));
    EXPECT_EQ(raises([] { om_unary_op(OM_UNARY_OP_HASH, s); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_obj_dict_store(make(&om_type_dict), s, I(1)); }), &om_type_TypeError);
}

struct AlgebraCase {
    // Holds the plain operator. The test derives the in-place one by subtracting the distance
    // between OR and INPLACE_OR, which works only while both groups list these operators in the
    // same order.
    om_binary_op_t op;
    ints left, right, result;
};

TEST_F(MapTest, OperatorsGiveTheLeftType) {
    const AlgebraCase cases[] = {
        {OM_BINARY_OP_OR, {1, 2}, {2, 3}, {1, 2, 3}},
        {OM_BINARY_OP_AND, {1, 2, 4}, {2, 3, 4}, {2, 4}},
        {OM_BINARY_OP_SUBTRACT, {1, 2, 4}, {2, 3}, {1, 4}},
        {OM_BINARY_OP_XOR, {1, 2, 4}, {2, 3}, {1, 3, 4}},
        {OM_BINARY_OP_AND, {1, 2}, {}, {}},
        {OM_BINARY_OP_SUBTRACT, {}, {1}, {}},
    };
    for (const AlgebraCase &c : cases) {
        for (const om_obj_type_t *lt : {&om_type_set, &om_type_frozenset}) {
            for (const om_obj_type_t *rt : {&om_type_set, &om_type_frozenset}) {
                // Both operands are rebuilt for each pairing of types, because the in-place step
                // below changes l when it is a set.
                om_obj_t l = make(lt), r = make(rt);
                for (om_int_t v : c.left) om_obj_set_store(l, I(v));
                for (om_int_t v : c.right) om_obj_set_store(r, I(v));
                om_obj_t res = om_binary_op(c.op, l, r);
                // A new object is due even when the result has the same items as the left operand,
                // as in {} - {1}.
                EXPECT_NE(res, l);
                EXPECT_EQ(om_obj_get_type(res), lt);
                EXPECT_EQ(ints_of(res), c.result) << (int)c.op;
                // This has to run before the in-place operator, which may change l.
                EXPECT_EQ(ints_of(l), c.left) << "the operands stay as they were";

                // In place: a set changes itself, a frozenset makes a new one.
                om_obj_t inplace = om_binary_op((om_binary_op_t)(c.op - (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR)), l, r);
                EXPECT_EQ(inplace == l, lt == &om_type_set);
                EXPECT_EQ(ints_of(inplace), c.result);
            }
        }
    }
}

TEST_F(MapTest, OperandThatIsTheReceiver) {
    // One set serves all the calls on s, so their order matters: first those that return a new
    // set, then the updates that leave {1, 2, 3} unchanged, and last difference_update, which
    // empties it.
    om_obj_t s = set_of(&om_type_set, {1, 2, 3});
    EXPECT_EQ(ints_of(om_binary_op(OM_BINARY_OP_SUBTRACT, s, s)), ints{});
    EXPECT_EQ(ints_of(om_binary_op(OM_BINARY_OP_XOR, s, s)), ints{});
    EXPECT_EQ(ints_of(om_binary_op(OM_BINARY_OP_AND, s, s)), (ints{1, 2, 3}));
    EXPECT_EQ(ints_of(om_binary_op(OM_BINARY_OP_OR, s, s)), (ints{1, 2, 3}));
    EXPECT_EQ(ints_of(call(s, "difference", {s})), ints{});
    om_obj_t inter = call(s, "intersection", {s});
    // Returning s itself would have the right items, but a later change to the result would then
    // alter s.
    EXPECT_NE(inter, s);
    EXPECT_EQ(ints_of(inter), (ints{1, 2, 3}));
    EXPECT_EQ(ints_of(call(s, "symmetric_difference", {s})), ints{});
    EXPECT_EQ(ints_of(call(s, "union", {s})), (ints{1, 2, 3}));
    call(s, "update", {s});
    EXPECT_EQ(ints_of(s), (ints{1, 2, 3}));
    call(s, "intersection_update", {s});
    EXPECT_EQ(ints_of(s), (ints{1, 2, 3}));
    EXPECT_EQ(ints_of(s), (ints{1, 2, 3}));
    // The argument being read is the set being emptied, so removing items must not make the walk
    // miss any.
    call(s, "difference_update", {s});
    EXPECT_EQ(ints_of(s), ints{});
    om_obj_t t = set_of(&om_type_set, {4});
    om_binary_op(OM_BINARY_OP_INPLACE_SUBTRACT, t, t);
    EXPECT_EQ(om_obj_len(t), I(0));
}

TEST_F(MapTest, ComparisonsAreSubsetTests) {
    om_obj_t a = set_of(&om_type_set, {1, 2});
    om_obj_t b = set_of(&om_type_frozenset, {1, 2, 3});
    om_obj_t a2 = set_of(&om_type_frozenset, {2, 1});
    // a and a2 hold the same items, which separates the strict operators from the others: a < a2
    // is false, a <= a2 is true. Each row pairs a set with a frozenset.
    struct {
        om_binary_op_t op;
        om_obj_t l, r;
        bool want;
    } cases[] = {
        {OM_BINARY_OP_LESS, a, b, true},       {OM_BINARY_OP_LESS, a, a2, false},
        {OM_BINARY_OP_LESS_EQUAL, a, a2, true}, {OM_BINARY_OP_LESS_EQUAL, b, a, false},
        {OM_BINARY_OP_MORE, b, a, true},       {OM_BINARY_OP_MORE, a2, a, false},
        {OM_BINARY_OP_MORE_EQUAL, a2, a, true}, {OM_BINARY_OP_MORE_EQUAL, a, b, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(om_binary_op(c.op, c.l, c.r), om_obj_new_bool(c.want)) << (int)c.op;
    }
    // The container is the left operand and the item the right one, the reverse of how "3 in b" is
    // written.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_CONTAINS, b, I(3)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_CONTAINS, a, I(3)), om_const_false);
    EXPECT_EQ(call(a, "__contains__", {I(1)}), om_const_true);
    // Operators want a set on the right; the methods take any iterable.
    static om_obj_t s, t;
    s = objtest::pin(a);
    // It shares 1 and 2 with a and adds 5, so a is a subset of it, not a superset, and not
    // disjoint.
    t = objtest::pin(tup({I(1), I(2), I(5)}));
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_OR, s, t); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_LESS, s, t); }), &om_type_TypeError);
    EXPECT_EQ(call(a, "issubset", {t}), om_const_true);
    EXPECT_EQ(call(a, "issuperset", {t}), om_const_false);
    // The repeated 3 counts as one item.
    EXPECT_EQ(call(b, "issuperset", {tup({I(3), I(3)})}), om_const_true);
    EXPECT_EQ(call(a, "isdisjoint", {tup({I(7), I(8)})}), om_const_true);
    EXPECT_EQ(call(a, "isdisjoint", {t}), om_const_false);
}

TEST_F(MapTest, MethodsWithIterables) {
    om_obj_t s = set_of(&om_type_set, {1, 2, 3, 4});
    // The iterables are applied in turn: 1 goes, then 2, and the absent 9 is ignored, leaving {3,
    // 4}.
    EXPECT_EQ(ints_of(call(s, "difference", {tup({I(1)}), tup({I(2), I(9)})})), (ints{3, 4}));
    EXPECT_EQ(ints_of(call(s, "union", {tup({I(5)}), tup({I(6)})})), (ints{1, 2, 3, 4, 5, 6}));
    // A repeated item toggles once, not twice.
    EXPECT_EQ(ints_of(call(s, "symmetric_difference", {tup({I(4), I(5), I(5)})})), (ints{1, 2, 3, 5}));
    EXPECT_EQ(ints_of(call(s, "intersection", {tup({I(2), I(3), I(7)})})), (ints{2, 3}));
    call(s, "update", {tup({I(8)}), tup({I(9), I(1)})});
    EXPECT_EQ(ints_of(s), (ints{1, 2, 3, 4, 8, 9}));
    // This takes out 8 and 9, giving {1, 2, 3, 4}; the intersection then drops 4, and 77 is not
    // added because s lacks it.
    call(s, "difference_update", {tup({I(8)}), tup({I(9)})});
    call(s, "intersection_update", {tup({I(1), I(2), I(3), I(77)})});
    EXPECT_EQ(ints_of(s), (ints{1, 2, 3}));
    // 3 is present and goes; 4 is absent and is added once despite appearing twice.
    call(s, "symmetric_difference_update", {tup({I(3), I(4), I(4)})});
    EXPECT_EQ(ints_of(s), (ints{1, 2, 4}));
    call(s, "add", {I(10)});
    call(s, "discard", {I(10)});
    // The second discard finds nothing and must not raise, unlike remove on a missing item below.
    call(s, "discard", {I(10)});
    call(s, "remove", {I(4)});
    EXPECT_EQ(ints_of(s), (ints{1, 2}));
    om_obj_t c = call(s, "copy");
    EXPECT_NE(c, s);
    EXPECT_TRUE(om_obj_equal(c, s));
    EXPECT_EQ(call(s, "pop"), I(1));   // lowest slot
    EXPECT_EQ(call(s, "pop"), I(2));
    static om_obj_t e, fz;
    // e is the same object as s, which the two pops have just emptied.
    e = objtest::pin(s);
    EXPECT_EQ(raises([] { call(e, "pop"); }), &om_type_KeyError);
    EXPECT_EQ(raises([] { call(e, "remove", {I(1)}); }), &om_type_KeyError);
    call(c, "clear");
    EXPECT_EQ(om_obj_len(c), I(0));
    // A frozenset has no mutating methods.
    fz = objtest::pin(set_of(&om_type_frozenset, {1}));
    EXPECT_EQ(raises([] { call(fz, "add", {I(2)}); }), &om_type_AttributeError);
    EXPECT_EQ(ints_of(fz), ints{1});
    EXPECT_EQ(raises([] { make(&om_type_set, {om_const_empty_tuple_obj, om_const_empty_tuple_obj}); }),
              &om_type_TypeError);
}

TEST_F(MapTest, SetPrinting) {
    // An empty set prints as a call, since {} denotes an empty dict in Python.
    EXPECT_EQ(repr(make(&om_type_set)), "set()");
    EXPECT_EQ(repr(make(&om_type_frozenset)), "frozenset()");
    // Slot order: in a 2-slot table 1 takes slot 1 and 2 slot 0.
    EXPECT_EQ(repr(set_of(&om_type_set, {1, 2})), "{2, 1}");
    EXPECT_EQ(repr(set_of(&om_type_frozenset, {3})), "frozenset({3})");
    om_obj_t s = make(&om_type_set, {tup({heap_str("a")})});
    // Even in PRINT_STR mode the item is printed with its quotes.
    EXPECT_EQ(objtest::print_to_string(s, PRINT_STR), "{'a'}");
    // A null item pointer is accepted here with a count of zero.
    EXPECT_EQ(repr(om_obj_new_set(0, nullptr)), "set()");
}

}   // namespace
