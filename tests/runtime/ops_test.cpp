// Unary and binary operators: the small-integer fast paths and their limits,
// the generic dispatch with in-place and reflected fallbacks, CONTAINS by
// iteration, exception matching and the unsupported-operand errors.
#include <cmath>

#include "py/objexcept.h"
#include "py/objtuple.h"
#include "runtime_test_support.h"

using objtest::raises;
using rttest::int_value;
using rttest::is_big_int;

namespace {

class Ops : public rttest::RuntimeTest {};

om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }

constexpr om_int_t MIN = -0x40000000, MAX = 0x3fffffff;

// Results that are exact integers, small or big.
struct int_case {
    om_binary_op_t op;
    om_int_t a, b;
    long long expect;
    bool big;   // the result must be a heap integer
};

TEST_F(Ops, SmallIntArithmetic) {
    static const int_case cases[] = {
        {OM_BINARY_OP_ADD, 2, 3, 5, false},
        {OM_BINARY_OP_ADD, MAX, 1, 1LL << 30, true},
        {OM_BINARY_OP_SUBTRACT, MIN, 1, -(1LL << 30) - 1, true},
        {OM_BINARY_OP_MULTIPLY, 1 << 29, 4, 1LL << 31, true},          // (1 << 29) * 4
        {OM_BINARY_OP_MULTIPLY, MIN, MIN, 1LL << 60, true},
        {OM_BINARY_OP_MULTIPLY, -3, 7, -21, false},
        {OM_BINARY_OP_OR, 12, 3, 15, false},
        {OM_BINARY_OP_XOR, 12, 10, 6, false},
        {OM_BINARY_OP_AND, -1, 6, 6, false},
        {OM_BINARY_OP_LSHIFT, 1, 29, 1 << 29, false},
        {OM_BINARY_OP_LSHIFT, -1, 30, MIN, false},                     // exactly the lower limit
        {OM_BINARY_OP_RSHIFT, 5, 40, 0, false},
        {OM_BINARY_OP_RSHIFT, -5, 40, -1, false},
        {OM_BINARY_OP_RSHIFT, -5, 1, -3, false},
        // floor division and modulo for all sign pairs
        {OM_BINARY_OP_FLOOR_DIVIDE, 7, 2, 3, false},
        {OM_BINARY_OP_FLOOR_DIVIDE, -7, 2, -4, false},
        {OM_BINARY_OP_FLOOR_DIVIDE, 7, -2, -4, false},
        {OM_BINARY_OP_FLOOR_DIVIDE, -7, -2, 3, false},
        {OM_BINARY_OP_FLOOR_DIVIDE, -6, 3, -2, false},
        {OM_BINARY_OP_FLOOR_DIVIDE, MIN, -1, 1LL << 30, true},
        {OM_BINARY_OP_MODULO, 7, 2, 1, false},
        {OM_BINARY_OP_MODULO, -7, 2, 1, false},
        {OM_BINARY_OP_MODULO, 7, -2, -1, false},
        {OM_BINARY_OP_MODULO, -7, -2, -1, false},
        {OM_BINARY_OP_MODULO, 6, -3, 0, false},
        {OM_BINARY_OP_POWER, 0, 0, 1, false},
        {OM_BINARY_OP_POWER, 2, 10, 1024, false},
        {OM_BINARY_OP_POWER, -3, 3, -27, false},
        {OM_BINARY_OP_POWER, 2, 29, 1 << 29, false},
        // in-place forms act like the normal ones
        {OM_BINARY_OP_INPLACE_ADD, 2, 3, 5, false},
        {OM_BINARY_OP_INPLACE_FLOOR_DIVIDE, -7, 2, -4, false},
        {OM_BINARY_OP_INPLACE_LSHIFT, 3, 2, 12, false},
    };
    for (const int_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " a " << c.a << " b " << c.b);
        om_obj_t r = om_binary_op(c.op, I(c.a), I(c.b));
        EXPECT_EQ(int_value(r), c.expect);
        EXPECT_EQ(is_big_int(r), c.big);
        EXPECT_EQ(om_obj_is_small_int(r), !c.big);
    }
}

TEST_F(Ops, SmallIntComparisonsAndDivision) {
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS, I(-1), I(0)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MORE, I(-1), I(0)), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS_EQUAL, I(4), I(4)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MORE_EQUAL, I(3), I(4)), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, I(3), I(3)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_NOT_EQUAL, I(3), I(3)), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IS, I(3), I(3)), om_const_true);

    om_obj_t half = om_binary_op(OM_BINARY_OP_POWER, I(2), I(-1));   // 2 ** -1
    ASSERT_TRUE(om_obj_is_float(half));
    EXPECT_EQ(om_obj_float_value(half), 0.5f);
    om_obj_t q = om_binary_op(OM_BINARY_OP_TRUE_DIVIDE, I(7), I(2));
    ASSERT_TRUE(om_obj_is_float(q));
    EXPECT_EQ(om_obj_float_value(q), 3.5f);

    om_obj_t dm = om_binary_op(OM_BINARY_OP_DIVMOD, I(7), I(-2));
    om_obj_t *items;
    om_obj_get_array_fixed_n(dm, 2, &items);
    EXPECT_EQ(int_value(items[0]), -4);
    EXPECT_EQ(int_value(items[1]), -1);

    // small lhs with a float rhs uses the float type's operation
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS, I(1), om_obj_new_float(2.5f)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MORE, I(3), om_obj_new_float(2.5f)), om_const_true);
}

TEST_F(Ops, SmallIntErrors) {
    struct err_case {
        om_binary_op_t op;
        om_int_t a, b;
        const om_obj_type_t *raised;
    };
    const err_case cases[] = {
        {OM_BINARY_OP_FLOOR_DIVIDE, 7, 0, &om_type_ZeroDivisionError},
        {OM_BINARY_OP_MODULO, 7, 0, &om_type_ZeroDivisionError},
        {OM_BINARY_OP_TRUE_DIVIDE, 7, 0, &om_type_ZeroDivisionError},
        {OM_BINARY_OP_DIVMOD, 7, 0, &om_type_ZeroDivisionError},
        {OM_BINARY_OP_POWER, 0, -1, &om_type_ZeroDivisionError},
        {OM_BINARY_OP_LSHIFT, 1, -1, &om_type_ValueError},
        {OM_BINARY_OP_RSHIFT, 1, -1, &om_type_ValueError},
        {OM_BINARY_OP_MAT_MULTIPLY, 1, 2, &om_type_TypeError},
        {OM_BINARY_OP_IN, 3, 5, &om_type_TypeError},   // 3 in 5
    };
    for (const err_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op);
        EXPECT_EQ(raises([&] { om_binary_op(c.op, I(c.a), I(c.b)); }), c.raised);
    }
}

// Results beyond the small range that the fast path must not compute with
// wrapped machine arithmetic: they go to the int type's binary_op. Until the
// int type has one, that path ends in the unsupported-types TypeError.
TEST_F(Ops, NeedsBigIntegers) {
    struct big_case {
        om_binary_op_t op;
        om_int_t a, b;
        long long expect;
    };
    const big_case cases[] = {
        {OM_BINARY_OP_LSHIFT, 1, 30, 1LL << 30},   // 1 << 30
        {OM_BINARY_OP_LSHIFT, MIN, 1, -(1LL << 31)},
        {OM_BINARY_OP_LSHIFT, 3, 40, 3LL << 40},
        {OM_BINARY_OP_POWER, 2, 30, 1LL << 30},
        {OM_BINARY_OP_POWER, -2, 31, -(1LL << 31)},
        {OM_BINARY_OP_POWER, 3, 39, 4052555153018976267LL},
    };
    const bool int_has_binary_op = OM_OBJ_TYPE_HAS_SLOT(&om_type_int, binary_op);
    for (const big_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " a " << c.a << " b " << c.b);
        if (int_has_binary_op) {
            EXPECT_EQ(int_value(om_binary_op(c.op, I(c.a), I(c.b))), c.expect);
        } else {
            EXPECT_EQ(raises([&] { om_binary_op(c.op, I(c.a), I(c.b)); }), &om_type_TypeError);
        }
    }
}

TEST_F(Ops, SmallIntUnary) {
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_INVERT, I(5)), I(-6));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_INVERT, I(MIN)), I(MAX));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_POSITIVE, I(-5)), I(-5));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_NEGATIVE, I(MAX)), I(-MAX));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, I(-7)), I(-7));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, I(0)), om_const_false);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_NOT, I(0)), om_const_true);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_NOT, I(2)), om_const_false);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_ABS, I(-9)), I(9));
    // -(-2**30) and abs(-2**30) are the big integer 2**30
    for (om_unary_op_t op : {OM_UNARY_OP_NEGATIVE, OM_UNARY_OP_ABS}) {
        om_obj_t r = om_unary_op(op, I(MIN));
        EXPECT_TRUE(is_big_int(r));
        EXPECT_EQ(int_value(r), 1LL << 30);
    }
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, om_const_true), I(1));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, om_obj_new_float(2.0f)), om_unary_op(OM_UNARY_OP_HASH, I(2)));
}

// ---- Generic dispatch through small test types ------------------------------------------

// Every binary_op call of the test types is logged: operator and operands.
struct call_log_t {
    om_binary_op_t op[8];
    om_obj_t lhs[8], rhs[8];
    int n;
};
call_log_t calls;

void log_call(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (calls.n < 8) {
        calls.op[calls.n] = op, calls.lhs[calls.n] = lhs, calls.rhs[calls.n] = rhs;
    }
    ++calls.n;
}

// Answers only the reflected add: 100 + the other operand.
om_obj_t radd_only(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    log_call(op, lhs, rhs);
    return op == OM_BINARY_OP_REVERSE_ADD ? I(100 + om_obj_small_int_value(rhs)) : OM_OBJ_NULL;
}
// Answers only the normal add: 200 + the other operand.
om_obj_t add_only(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    log_call(op, lhs, rhs);
    return op == OM_BINARY_OP_ADD ? I(200 + om_obj_small_int_value(rhs)) : OM_OBJ_NULL;
}
// Answers in-place add itself.
om_obj_t iadd_too(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    log_call(op, lhs, rhs);
    if (op == OM_BINARY_OP_INPLACE_ADD) {
        return I(300);
    }
    return op == OM_BINARY_OP_ADD ? I(301) : OM_OBJ_NULL;
}
// Answers CONTAINS with True for the item 42 only.
om_obj_t contains_42(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    (void)lhs;
    return op == OM_BINARY_OP_CONTAINS ? om_obj_new_bool(rhs == I(42)) : OM_OBJ_NULL;
}
// Declines every unary operator.
om_obj_t unary_declines(om_unary_op_t, om_obj_t) { return OM_OBJ_NULL; }

// An iterable yielding 1, 2, 3 through an iterator built in the caller's buffer.
struct count_it_t {
    om_obj_base_t base;
    om_obj_t next;
};
om_obj_t count_iternext(om_obj_t self) {
    count_it_t *it = om_obj_to_ptr<count_it_t>(self);
    if (it->next == I(4)) {
        return OM_OBJ_STOP_ITERATION;
    }
    om_obj_t r = it->next;
    it->next = I(om_obj_small_int_value(r) + 1);
    return r;
}
om_obj_t counting_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf);

}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_radd, OM_QSTR_list, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, radd_only));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_add, OM_QSTR_tuple, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, add_only));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_iadd, OM_QSTR_set, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, iadd_too));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_contains, OM_QSTR_dict, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, contains_42));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_plain, OM_QSTR_object, OM_TYPE_FLAG_NONE);
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_unary_declines, OM_QSTR_slice, OM_TYPE_FLAG_NONE, OM_SLOT(unary_op, unary_declines));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_count_it, OM_QSTR_iter, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT_ITERNEXT(count_iternext));
OM_DEFINE_CONST_OBJ_TYPE(rt_ops_counting, OM_QSTR_range, OM_TYPE_FLAG_NONE, OM_SLOT_GETITER(counting_getiter));
namespace {

om_obj_t counting_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    (void)self;
    count_it_t *it = reinterpret_cast<count_it_t *>(iter_buf);
    it->base.type = &rt_ops_count_it;
    it->next = I(1);
    return om_obj_from_ptr(it);
}

om_obj_t new_obj(const om_obj_type_t *type) { return om_obj_from_ptr(om_obj_malloc(om_obj_base_t, type)); }

TEST_F(Ops, ReflectedAndInplaceFallback) {
    om_obj_t r = new_obj(&rt_ops_radd), a = new_obj(&rt_ops_add), ia = new_obj(&rt_ops_iadd);

    // 1 + r: int declines, so r's type is asked for the reflected add with r first
    calls.n = 0;
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, I(1), r), I(101));
    ASSERT_EQ(calls.n, 1);
    EXPECT_EQ(calls.op[0], OM_BINARY_OP_REVERSE_ADD);
    EXPECT_EQ(calls.lhs[0], r);
    EXPECT_EQ(calls.rhs[0], I(1));

    // a += 5 without in-place support acts as a = a + 5
    calls.n = 0;
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_ADD, a, I(5)), I(205));
    ASSERT_EQ(calls.n, 2);
    EXPECT_EQ(calls.op[0], OM_BINARY_OP_INPLACE_ADD);
    EXPECT_EQ(calls.op[1], OM_BINARY_OP_ADD);

    // a type with its own in-place add is not asked for the normal one
    calls.n = 0;
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_ADD, ia, I(5)), I(300));
    EXPECT_EQ(calls.n, 1);

    // r += a: r declines both forms, then a is asked for the reflected add, declines, and it fails
    calls.n = 0;
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_INPLACE_ADD, r, a); }), &om_type_TypeError);
    ASSERT_EQ(calls.n, 3);
    EXPECT_EQ(calls.op[2], OM_BINARY_OP_REVERSE_ADD);
    EXPECT_EQ(calls.lhs[2], a);

    // no reflected forms exist for comparisons: one question only
    calls.n = 0;
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_LESS, r, I(1)); }), &om_type_TypeError);
    EXPECT_EQ(calls.n, 1);
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_SUBTRACT, new_obj(&rt_ops_plain), I(1)); }),
              &om_type_TypeError);
}

TEST_F(Ops, ContainsByIterationOrByType) {
    om_obj_t counting = new_obj(&rt_ops_counting);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(2), counting), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(5), counting), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_NOT_IN, I(5), counting), om_const_true);
    // items are compared with ==, so the float 3.0 is found
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, om_obj_new_float(3.0f), counting), om_const_true);

    om_obj_t own = new_obj(&rt_ops_contains);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(42), own), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(1), own), om_const_false);

    // neither CONTAINS nor iterable
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_IN, I(1), new_obj(&rt_ops_plain)); }), &om_type_TypeError);
}

TEST_F(Ops, UnaryFallbacksAndHash) {
    om_obj_t plain = new_obj(&rt_ops_plain), declines = new_obj(&rt_ops_unary_declines);
    // no unary slot: hash is the address, bool is True, conversions are absent
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, plain), om_obj_new_small_int((om_int_t)plain));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, plain), om_const_true);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_INT_MAYBE, plain), OM_OBJ_NULL);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_FLOAT_MAYBE, plain), OM_OBJ_NULL);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_COMPLEX_MAYBE, plain), OM_OBJ_NULL);
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_NEGATIVE, plain); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_LEN, plain); }), &om_type_TypeError);
    // a slot that declines hash makes the object unhashable
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_HASH, declines); }), &om_type_TypeError);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, declines), om_const_true);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_NOT, declines), om_const_false);

    // an interned string hashes to its qstr hash
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, om_obj_new_qstr(OM_QSTR_keys)),
              om_obj_new_small_int((om_int_t)qstr_hash(OM_QSTR_keys)));
}

TEST_F(Ops, ExceptionMatch) {
    om_obj_t exc = om_obj_new_exception(&om_type_KeyError);
    om_obj_t lookup = om_obj_from_ptr(&om_type_LookupError), value = om_obj_from_ptr(&om_type_ValueError);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, lookup), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, value), om_const_false);

    om_obj_t both_items[2] = {value, lookup};
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, om_obj_new_tuple(2, both_items)), om_const_true);
    // except (KeyError, 5): matches before reaching the 5 ...
    om_obj_t bad_items[2] = {om_obj_from_ptr(&om_type_KeyError), I(5)};
    om_obj_t bad = om_obj_new_tuple(2, bad_items);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, bad), om_const_true);
    // ... but another exception reaches it and fails
    om_obj_t other = om_obj_new_exception(&om_type_ValueError);
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, other, bad); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, I(5)); }), &om_type_TypeError);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EXCEPTION_MATCH, exc, om_const_empty_tuple_obj), om_const_false);
}

}   // namespace
