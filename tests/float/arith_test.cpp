// Float arithmetic through the runtime's binary operation: results,
// signs of zeros, floor division and modulo against an exact reference,
// the zero-divisor and power rules, mixed int/float operands and the
// operators a float does not have.
#include <cmath>
#include <limits>

#include "num_test_support.h"
#include "py/objtuple.h"

namespace {

using numtest::F;
using numtest::I;
using numtest::raised_by;
using numtest::same_float;

// Adds nothing to NumTest. It gives these tests their own suite name and runs them with that
// fixture's set-up.
class FloatArith : public numtest::NumTest {};

constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so an expected kNan can't be checked with ==. The tables
// here go through same_float instead.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// One row: two functions that build the operands, the operator between them and the expected value
// as a plain float.
struct binop_case_t {
    om_obj_t (*lhs)();
    om_binary_op_t op;
    om_obj_t (*rhs)();
    float expect;
};

// Wraps an operand expression in a lambda that converts to the plain function pointer in
// binop_case_t. The conversion needs an empty capture list, so v may use constants and functions
// but no local variables. The operand is built when the row runs, not when the table is filled.
#define NUM(v) [] { return (om_obj_t)(v); }

// Floor division rounds towards minus infinity and modulo takes the divisor's sign: -7.5 // 2 is
// floor(-3.75) = -4, which leaves -7.5 + 8 = 0.5, and 5.0 % -3 is 5 - (-2 * -3) = -1. A zero
// remainder also takes the divisor's sign, so 6.0 % -3.0 is -0.0. In the REVERSE rows lhs holds
// the right-hand operand of the written expression, so 2.0 with -7 means -7 // 2.0 = -4.
TEST_F(FloatArith, Results) {
    const binop_case_t cases[] = {
        {NUM(F(-7.5f)), OM_BINARY_OP_FLOOR_DIVIDE, NUM(I(2)), -4.0f},
        {NUM(F(-7.5f)), OM_BINARY_OP_MODULO, NUM(I(2)), 0.5f},
        {NUM(F(5.0f)), OM_BINARY_OP_MODULO, NUM(I(-3)), -1.0f},
        {NUM(F(1.5f)), OM_BINARY_OP_ADD, NUM(F(2.25f)), 3.75f},
        {NUM(F(1.5f)), OM_BINARY_OP_SUBTRACT, NUM(om_const_true), 0.5f},
        {NUM(F(0.1f)), OM_BINARY_OP_MULTIPLY, NUM(I(3)), 0.3f},   // rounded to the stored word
        {NUM(F(1.0f)), OM_BINARY_OP_TRUE_DIVIDE, NUM(I(3)), 1.0f / 3.0f},
        {NUM(F(2.0f)), OM_BINARY_OP_INPLACE_ADD, NUM(F(0.5f)), 2.5f},
        {NUM(F(2.0f)), OM_BINARY_OP_INPLACE_POWER, NUM(I(10)), 1024.0f},
        {NUM(F(2.0f)), OM_BINARY_OP_REVERSE_SUBTRACT, NUM(I(5)), 3.0f},   // 5 - 2.0
        {NUM(F(2.0f)), OM_BINARY_OP_REVERSE_POWER, NUM(I(3)), 9.0f},      // 3 ** 2.0
        {NUM(F(2.0f)), OM_BINARY_OP_REVERSE_FLOOR_DIVIDE, NUM(I(-7)), -4.0f},
        // small int on the left
        {NUM(I(7)), OM_BINARY_OP_FLOOR_DIVIDE, NUM(F(2.0f)), 3.0f},
        {NUM(I(-7)), OM_BINARY_OP_MODULO, NUM(F(2.0f)), 1.0f},
        {NUM(I(2)), OM_BINARY_OP_POWER, NUM(F(0.5f)), std::sqrt(2.0f)},
        {NUM(I(1)), OM_BINARY_OP_INPLACE_TRUE_DIVIDE, NUM(F(4.0f)), 0.25f},
        // big int on either side
        {NUM(om_obj_new_int_from_ll(1LL << 40)), OM_BINARY_OP_MULTIPLY, NUM(F(0.5f)), 549755813888.0f},
        {NUM(F(-1.0f)), OM_BINARY_OP_TRUE_DIVIDE, NUM(om_obj_new_int_from_ll(1LL << 40)), -1.0f / 1099511627776.0f},
        // powers
        {NUM(F(-8.0f)), OM_BINARY_OP_POWER, NUM(F(3.0f)), -512.0f},   // integral exponent stays real
        {NUM(F(-2.0f)), OM_BINARY_OP_POWER, NUM(F(-2.0f)), 0.25f},
        {NUM(F(0.0f)), OM_BINARY_OP_POWER, NUM(I(0)), 1.0f},
        {NUM(F(0.0f)), OM_BINARY_OP_POWER, NUM(F(-kInf)), kInf},    // not finite: no error
        {NUM(F(-8.0f)), OM_BINARY_OP_POWER, NUM(F(kNan)), kNan},
        {NUM(F(-8.0f)), OM_BINARY_OP_POWER, NUM(F(kInf)), kInf},
        {NUM(F(1.0f)), OM_BINARY_OP_POWER, NUM(F(kNan)), 1.0f},
        // signed zeros and infinities
        {NUM(F(-0.0f)), OM_BINARY_OP_FLOOR_DIVIDE, NUM(F(3.0f)), -0.0f},
        {NUM(F(0.0f)), OM_BINARY_OP_MODULO, NUM(F(-3.0f)), -0.0f},
        {NUM(F(-6.0f)), OM_BINARY_OP_MODULO, NUM(F(3.0f)), 0.0f},
        {NUM(F(6.0f)), OM_BINARY_OP_MODULO, NUM(F(-3.0f)), -0.0f},
        {NUM(F(-5.0f)), OM_BINARY_OP_MODULO, NUM(F(kInf)), kInf},
        {NUM(F(5.0f)), OM_BINARY_OP_MODULO, NUM(F(kInf)), 5.0f},
        {NUM(F(-5.0f)), OM_BINARY_OP_FLOOR_DIVIDE, NUM(F(kInf)), -1.0f},
        {NUM(F(kInf)), OM_BINARY_OP_FLOOR_DIVIDE, NUM(F(2.0f)), kNan},
        {NUM(F(kInf)), OM_BINARY_OP_SUBTRACT, NUM(F(kInf)), kNan},
        {NUM(F(1e38f)), OM_BINARY_OP_MULTIPLY, NUM(I(10)), kInf},
    };
    for (const auto &c : cases) {
        // Each operand is built once and kept, so the failure message prints the same objects the
        // operation was given.
        om_obj_t lhs = c.lhs(), rhs = c.rhs();
        om_obj_t r = om_binary_op(c.op, lhs, rhs);
        EXPECT_TRUE(same_float(r, c.expect)) << numtest::repr_of(lhs) << " op " << (int)c.op << " "
                                             << numtest::repr_of(rhs) << " gave " << numtest::repr_of(r);
    }
}

// The results are compared with the True and False objects themselves, so a result that is merely
// truthy or falsy fails.
TEST_F(FloatArith, ComparisonsAreIeee) {
    om_obj_t nan = F(kNan);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS, F(1.5f), I(2)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MORE_EQUAL, I(2), F(2.0f)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, I(1), F(1.0f)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, F(-0.0f), F(0.0f)), om_const_true);
    for (om_binary_op_t op : {OM_BINARY_OP_LESS, OM_BINARY_OP_MORE, OM_BINARY_OP_EQUAL, OM_BINARY_OP_LESS_EQUAL,
                              OM_BINARY_OP_MORE_EQUAL}) {
        // Both operands are the same object here, so an equality shortcut based on identity would
        // wrongly answer True for NaN.
        EXPECT_EQ(om_binary_op(op, nan, nan), om_const_false) << (int)op;
        EXPECT_EQ(om_binary_op(op, nan, I(1)), om_const_false) << (int)op;
    }
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_NOT_EQUAL, nan, nan), om_const_true);
}

// Every case of a zero divisor, and 0.0 to a finite negative power.
TEST_F(FloatArith, ZeroDivision) {
    const om_binary_op_t ops[] = {OM_BINARY_OP_TRUE_DIVIDE, OM_BINARY_OP_FLOOR_DIVIDE, OM_BINARY_OP_MODULO,
                                  OM_BINARY_OP_DIVMOD, OM_BINARY_OP_INPLACE_MODULO};
    for (om_binary_op_t op : ops) {
        // The divisor counts as zero in either sign, as a small int and as False.
        for (om_obj_t zero : {F(0.0f), F(-0.0f), I(0), om_const_false}) {
            EXPECT_EQ(raised_by([&] { return om_binary_op(op, F(1.5f), zero); }),
                      "ZeroDivisionError: division by zero")
                << (int)op;
        }
        // With an int on the left, the float divisor still has to bring in the zero check.
        EXPECT_EQ(raised_by([&] { return om_binary_op(op, I(3), F(0.0f)); }), "ZeroDivisionError: division by zero");
    }
    // The exponents are finite on purpose: 0.0 to the power -inf gives inf without an error, as
    // the Results table checks.
    for (om_obj_t exp : {I(-1), F(-0.5f), F(-1e30f)}) {
        EXPECT_EQ(raised_by([&] { return om_binary_op(OM_BINARY_OP_POWER, F(0.0f), exp); }),
                  "ZeroDivisionError: division by zero");
        EXPECT_EQ(raised_by([&] { return om_binary_op(OM_BINARY_OP_POWER, F(-0.0f), exp); }),
                  "ZeroDivisionError: division by zero");
    }
    EXPECT_EQ(raised_by([&] { return om_binary_op(OM_BINARY_OP_POWER, I(0), F(-2.0f)); }),
              "ZeroDivisionError: division by zero");
}

// The result is the principal root. For -8 ** (1/3) the magnitude is 2 and the angle 60 degrees,
// giving 2 * cos 60 = 1 and 2 * sin 60 = sqrt(3). Both 1/3 and the angle are rounded, so the parts
// are compared with a tolerance.
TEST_F(FloatArith, NegativeBaseWithFractionalExponentIsComplex) {
    om_obj_t r = om_binary_op(OM_BINARY_OP_POWER, F(-8.0f), om_binary_op(OM_BINARY_OP_TRUE_DIVIDE, I(1), I(3)));
    ASSERT_TRUE(numtest::is_complex(r)) << numtest::repr_of(r);
    float re, im;
    om_obj_complex_get(r, &re, &im);
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, std::sqrt(3.0f), 1e-5f);
    r = om_binary_op(OM_BINARY_OP_POWER, F(-4.0f), F(0.5f));
    ASSERT_TRUE(numtest::is_complex(r));
    om_obj_complex_get(r, &re, &im);
    EXPECT_NEAR(re, 0.0f, 1e-6f);
    EXPECT_NEAR(im, 2.0f, 1e-6f);
}

// divmod, // and % over a grid of quarter-integers of both signs, checked
// against floor of the quotient taken in double precision (exact here: every
// quotient is a ratio of integers below 100, so it is either integral or at
// least 1/100 from one) and the remainder x - q*y computed exactly.
TEST_F(FloatArith, FloorDivisionAndModuloSignTable) {
    for (int a = -40; a <= 40; ++a) {
        for (int b = -24; b <= 24; ++b) {
            if (b == 0) {
                continue;
            }
            // Quarters are exact in binary, so x and y carry no rounding error. The factor 0.25
            // cancels in the quotient, which is why q can be taken from a and b.
            float x = a * 0.25f, y = b * 0.25f;
            double q = std::floor((double)a / (double)b);
            // For a = -30 and b = 8, x is -7.5 and y is 2; q is floor(-3.75) = -4 and m is -7.5 +
            // 8 = 0.5.
            double m = (double)x - q * (double)y;
            // A zero remainder carries the divisor's sign: 2.0 % -1.0 is -0.0.
            float expect_mod = m == 0.0 ? std::copysign(0.0f, y) : (float)m;
            // A zero quotient takes the sign of x / y. On this grid it is negative only for x = 0
            // with a negative y, since any other negative quotient floors to -1 or below.
            float expect_div = q == 0.0 ? std::copysign(0.0f, x / y) : (float)q;
            om_obj_t pair = om_binary_op(OM_BINARY_OP_DIVMOD, F(x), F(y));
            // The type is checked before the pair is unpacked as a two-item tuple.
            ASSERT_EQ(om_obj_get_type(pair), &om_type_tuple);
            om_obj_t *items;
            om_obj_get_array_fixed_n(pair, 2, &items);
            ASSERT_TRUE(same_float(items[0], expect_div)) << x << " divmod " << y << " div " << numtest::repr_of(items[0]);
            ASSERT_TRUE(same_float(items[1], expect_mod)) << x << " divmod " << y << " mod " << numtest::repr_of(items[1]);
            // The separate operators must agree with divmod, including the signs of zeros.
            ASSERT_TRUE(same_float(om_binary_op(OM_BINARY_OP_FLOOR_DIVIDE, F(x), F(y)), expect_div)) << x << " // " << y;
            ASSERT_TRUE(same_float(om_binary_op(OM_BINARY_OP_MODULO, F(x), F(y)), expect_mod)) << x << " % " << y;
        }
    }
}

// divmod at the edges: signed zeros, infinities and a remainder far smaller
// than the divisor (the values Python's double-precision divmod gives).
TEST_F(FloatArith, DivmodEdges) {
    // A tiny negative dividend still floors to -1: for -1e-30 and 3 the remainder is 3 - 1e-30,
    // which rounds to 3.0, the divisor itself. An infinite divisor of the opposite sign works
    // alike, giving -1 and the infinity.
    struct {
        float x, y, div, mod;
    } cases[] = {
        {0.0f, 3.0f, 0.0f, 0.0f},       {-0.0f, 3.0f, -0.0f, 0.0f},     {0.0f, -3.0f, -0.0f, -0.0f},
        {-0.0f, -3.0f, 0.0f, -0.0f},    {5.0f, kInf, 0.0f, 5.0f},       {-5.0f, kInf, -1.0f, kInf},
        {5.0f, -kInf, -1.0f, -kInf},    {-5.0f, -kInf, 0.0f, -5.0f},    {kInf, 2.0f, kNan, kNan},
        {1e-30f, 3.0f, 0.0f, 1e-30f},   {-1e-30f, 3.0f, -1.0f, 3.0f},   {7.5f, -2.0f, -4.0f, -0.5f},
        {-7.5f, -2.0f, 3.0f, -1.5f},    {-1.0f, 1e30f, -1.0f, 1e30f},
    };
    for (const auto &c : cases) {
        float x = c.x, y = c.y;
        // Works in place: x comes back as the quotient and y as the remainder. The copies keep c.x
        // and c.y intact for the runtime call below.
        om_obj_float_divmod(&x, &y);
        om_obj_t pair = om_binary_op(OM_BINARY_OP_DIVMOD, F(c.x), F(c.y));
        om_obj_t *items;
        om_obj_get_array_fixed_n(pair, 2, &items);
        EXPECT_TRUE(same_float(items[0], c.div)) << c.x << " " << c.y << " div " << numtest::repr_of(items[0]);
        EXPECT_TRUE(same_float(items[1], c.mod)) << c.x << " " << c.y << " mod " << numtest::repr_of(items[1]);
        EXPECT_TRUE(same_float(F(x), c.div) && same_float(F(y), c.mod)) << c.x << " " << c.y;
    }
}

TEST_F(FloatArith, UnsupportedOperands) {
    for (om_binary_op_t op : {OM_BINARY_OP_OR, OM_BINARY_OP_AND, OM_BINARY_OP_LSHIFT, OM_BINARY_OP_MAT_MULTIPLY}) {
        std::string err = raised_by([&] { return om_binary_op(op, F(1.0f), I(1)); });
        // rfind with position 0 can match only at the start, so this tests the message's prefix
        // and leaves the type names open.
        EXPECT_EQ(err.rfind("TypeError: unsupported types for ", 0), 0u) << err;
    }
    EXPECT_NE(raised_by([] { return om_binary_op(OM_BINARY_OP_ADD, F(1.0f), numtest::S("a")); }).find("TypeError"),
              std::string::npos);
    EXPECT_NE(raised_by([] { return om_binary_op(OM_BINARY_OP_MULTIPLY, numtest::S("ab"), F(2.0f)); }).find("TypeError"),
              std::string::npos);
    // The direct entry declines instead of raising.
    EXPECT_EQ(om_obj_float_binary_op(OM_BINARY_OP_ADD, 1.0f, numtest::S("a")), OM_OBJ_NULL);
    // Here the operand is a float, so it is the operator that is declined.
    EXPECT_EQ(om_obj_float_binary_op(OM_BINARY_OP_XOR, 1.0f, F(1.0f)), OM_OBJ_NULL);
}

TEST_F(FloatArith, UnaryOps) {
    // Negation must flip the sign bit; computing 0 - x would give +0.0.
    EXPECT_TRUE(same_float(om_unary_op(OM_UNARY_OP_NEGATIVE, F(0.0f)), -0.0f));
    // A test such as x < 0 would miss -0.0, since it compares equal to zero.
    EXPECT_TRUE(same_float(om_unary_op(OM_UNARY_OP_ABS, F(-0.0f)), 0.0f));
    EXPECT_TRUE(same_float(om_unary_op(OM_UNARY_OP_ABS, F(-kInf)), kInf));
    om_obj_t x = F(2.5f);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_ABS, x), x);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_POSITIVE, x), x);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, F(-0.0f)), om_const_false);
    // NaN is true because it is not equal to zero.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, F(kNan)), om_const_true);
    // 2.0 == 2, so both need the same hash to work as one dictionary key.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, F(2.0f)), I(2));
}

}   // namespace
