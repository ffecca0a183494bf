// The complex type: constructor forms, printing, arithmetic with complex,
// float and int operands on either side, the zero rules of division and
// power, the operators it refuses, attributes and the unary operations.
#include <cmath>
#include <limits>

#include "num_test_support.h"

namespace {

using numtest::C;
using numtest::F;
using numtest::I;
using numtest::raised_by;
using numtest::S;
using numtest::same_complex;
using numtest::same_float;

// Runs the complex type through the interpreter's own entry points: the type call, binary and
// unary operators, and attribute load and store. Results are compared as exact bits where the
// expected value is exact and within a tolerance for general powers; failures are compared by the
// exception line that raised_by catches. The fixture brings a heap up before a test and takes it
// down afterwards, so objects have to be made inside a test body and not kept between tests. The
// last test feeds printed text back into the constructor, tying printing and parsing together.
class Complex : public numtest::NumTest {};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// n decides how many of a and b reach the constructor: make(1, x) passes x alone, and the
// OM_OBJ_NULL left in the second slot is outside the count.
om_obj_t make(size_t n, om_obj_t a = OM_OBJ_NULL, om_obj_t b = OM_OBJ_NULL) {
    om_obj_t args[2] = {a, b};
    return numtest::call_type(&om_type_complex, n, args);
}

TEST_F(Complex, Printing) {
    // A real part of zero, whatever its sign, leaves out both the real part and the parentheses:
    // -0.0 with -2.5 prints as "-2.5j". The imaginary part is always printed and keeps the sign of
    // its zero, so 1 with -0.0 gives "(1-0j)".
    struct {
        float re, im;
        const char *expect;
    } cases[] = {
        {0.0f, 2.0f, "2j"},         {1.0f, 2.0f, "(1+2j)"},        {1.0f, -2.0f, "(1-2j)"},
        {0.0f, 0.0f, "0j"},         {-0.0f, -2.5f, "-2.5j"},       {-1.5f, 0.0f, "(-1.5+0j)"},
        {1.0f, -0.0f, "(1-0j)"},    {1.0f, kInf, "(1+infj)"},      {kNan, kNan, "(nan+nanj)"},
        {1e16f, 1e-5f, "(1e+16+1e-05j)"}, {0.1f, 0.2f, "(0.1+0.2j)"}, {0.0f, -kInf, "-infj"},
    };
    for (const auto &c : cases) {
        om_obj_t z = C(c.re, c.im);
        EXPECT_EQ(numtest::repr_of(z), c.expect);
        EXPECT_EQ(objtest::print_to_string(z, PRINT_STR), c.expect);
    }
}

TEST_F(Complex, Constructor) {
    // The comparison is by bits, so both default parts have to be +0.0; a -0.0 would fail.
    EXPECT_TRUE(same_complex(make(0), 0.0f, 0.0f));
    EXPECT_TRUE(same_complex(make(1, F(1.5f)), 1.5f, 0.0f));
    EXPECT_TRUE(same_complex(make(1, I(-3)), -3.0f, 0.0f));
    EXPECT_TRUE(same_complex(make(2, I(2), F(3.0f)), 2.0f, 3.0f));
    // a + b*j with complex a and b: (1+2j) + (3+4j)*j = -3+5j
    EXPECT_TRUE(same_complex(make(2, C(1.0f, 2.0f), C(3.0f, 4.0f)), -3.0f, 5.0f));
    EXPECT_TRUE(same_complex(make(1, S(" 1+2j ")), 1.0f, 2.0f));
    EXPECT_TRUE(same_complex(make(1, S("7")), 7.0f, 0.0f));
    om_obj_t z = C(1.0f, 2.0f);
    // This compares object words, so a lone complex argument has to come back as the same object,
    // not as an equal copy.
    EXPECT_EQ(make(1, z), z);
    // complex('1+2j') == 1+2j, built as a program would: 1 + 2j
    om_obj_t literal = om_binary_op(OM_BINARY_OP_ADD, I(1), om_parse_num_decimal("2j", 2, true, false, nullptr));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, make(1, S("1+2j")), literal), om_const_true);

    EXPECT_EQ(raised_by([] { return make(1, S("1+2")); }), "ValueError: invalid syntax for number");
    EXPECT_EQ(raised_by([] { return make(1, om_const_none); }), "TypeError: can't convert NoneType to complex");
    // With two arguments a string is not parsed as number text: even "1", valid on its own, ends
    // in a TypeError.
    EXPECT_EQ(raised_by([] { return make(2, S("1"), I(2)); }), "TypeError: can't convert str to float");
    EXPECT_EQ(raised_by([] { return make(1, om_obj_new_bytes((const uint8_t *)"1", 1)); }),
              "TypeError: can't convert bytes to complex");
}

// Operands are held as functions, so building the table creates no objects; they are made when the
// loop reaches their row.
struct op_case_t {
    om_obj_t (*lhs)();
    om_binary_op_t op;
    om_obj_t (*rhs)();
    float re, im;
};

// A lambda without captures converts to the plain function pointer in op_case_t, so v must not use
// local variables of the test.
#define NUM(v) [] { return (om_obj_t)(v); }

TEST_F(Complex, Arithmetic) {
    // General division multiplies by the conjugate in effect: (-5+10j)/(3+4j) has real part
    // (-15+40)/25 = 1 and imaginary part (30+20)/25 = 2. The zeros count with their sign, so 1/1j
    // must give +0 as its real part.
    const op_case_t cases[] = {
        {NUM(C(1, 2)), OM_BINARY_OP_ADD, NUM(C(3, -1)), 4, 1},
        {NUM(C(1, 2)), OM_BINARY_OP_SUBTRACT, NUM(C(3, -1)), -2, 3},
        {NUM(C(1, 2)), OM_BINARY_OP_MULTIPLY, NUM(C(3, 4)), -5, 10},
        {NUM(C(1, 2)), OM_BINARY_OP_INPLACE_MULTIPLY, NUM(I(2)), 2, 4},
        {NUM(C(4, 2)), OM_BINARY_OP_TRUE_DIVIDE, NUM(F(2.0f)), 2, 1},   // real divisor
        {NUM(C(4, 2)), OM_BINARY_OP_TRUE_DIVIDE, NUM(C(0, 2)), 1, -2},  // imaginary divisor
        {NUM(C(-5, 10)), OM_BINARY_OP_TRUE_DIVIDE, NUM(C(3, 4)), 1, 2},  // general divisor
        {NUM(C(1, -0.0f)), OM_BINARY_OP_ADD, NUM(F(0.5f)), 1.5f, 0.0f},   // the float's imaginary part is +0
        // a number on the left
        {NUM(I(2)), OM_BINARY_OP_MULTIPLY, NUM(C(1, 2)), 2, 4},
        {NUM(F(1.5f)), OM_BINARY_OP_SUBTRACT, NUM(C(1, 2)), 0.5f, -2},
        {NUM(I(1)), OM_BINARY_OP_TRUE_DIVIDE, NUM(C(0, 1)), 0, -1},
        {NUM(F(3.0f)), OM_BINARY_OP_INPLACE_ADD, NUM(C(0, 1)), 3, 1},
        {NUM(C(0, 1)), OM_BINARY_OP_REVERSE_SUBTRACT, NUM(I(5)), 5, -1},   // 5 - 1j
        // powers
        {NUM(C(0, 0)), OM_BINARY_OP_POWER, NUM(I(0)), 1, 0},
        {NUM(C(0, 0)), OM_BINARY_OP_POWER, NUM(F(2.5f)), 0, 0},
        {NUM(F(0.0f)), OM_BINARY_OP_POWER, NUM(C(0, 0)), 1, 0},
    };
    for (const auto &c : cases) {
        om_obj_t lhs = c.lhs(), rhs = c.rhs();
        om_obj_t r = om_binary_op(c.op, lhs, rhs);
        EXPECT_TRUE(same_complex(r, c.re, c.im))
            << numtest::repr_of(lhs) << " op " << (int)c.op << " " << numtest::repr_of(rhs) << " gave "
            << numtest::repr_of(r);
    }
}

TEST_F(Complex, PowersByPolarForm) {
    // Worked by modulus and angle: -8 has modulus 8 and angle pi, so its power 1/3 has modulus 2
    // and angle pi/3, which is 1+1.7320508j and not the real root -2. For 2 ** 1j the modulus is 1
    // and the angle is log(2).
    struct {
        float ar, ai, br, bi, re, im;
    } cases[] = {
        {0, 1, 2, 0, -1, 0},                      // 1j ** 2
        {1, 1, 2, 0, 0, 2},                       // (1+1j) ** 2
        {0, 1, 0, 1, std::exp(-1.5707964f), 0},   // 1j ** 1j = e^(-pi/2)
        {-8, 0, 1.0f / 3, 0, 1, 1.7320508f},
        {2, 0, 0, 1, std::cos(std::log(2.0f)), std::sin(std::log(2.0f))},
        {3, 4, 0.5f, 0, 2, 1},                    // principal square root
    };
    for (const auto &c : cases) {
        om_obj_t r = om_binary_op(OM_BINARY_OP_POWER, C(c.ar, c.ai), C(c.br, c.bi));
        float re, im;
        om_obj_complex_get(r, &re, &im);
        // The expected values involve rounded logarithms, roots and trigonometry, so the parts are
        // compared within 1e-5 instead of by bits.
        EXPECT_NEAR(re, c.re, 1e-5f) << c.ar << "+" << c.ai << "j ** " << c.br << "+" << c.bi << "j";
        EXPECT_NEAR(im, c.im, 1e-5f) << c.ar << "+" << c.ai << "j ** " << c.br << "+" << c.bi << "j";
    }
}

TEST_F(Complex, RefusedOperations) {
    const std::string zde = "ZeroDivisionError: division by zero";
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_TRUE_DIVIDE, C(1, 2), C(0, 0)); }), zde);
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_TRUE_DIVIDE, C(1, 2), I(0)); }), zde);
    // A divisor part of -0.0 counts as zero too.
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_TRUE_DIVIDE, F(1.0f), C(-0.0f, 0)); }), zde);
    // A zero base is refused when the exponent has a negative real part or a nonzero imaginary
    // part; 1+1j fails despite its positive real part. Exponents 0 and 2.5 are accepted in the
    // Arithmetic test.
    for (om_obj_t exp : {I(-1), C(0, 1), C(1, 1), F(-0.5f)}) {
        EXPECT_EQ(raised_by([&] { return om_binary_op(OM_BINARY_OP_POWER, C(0, 0), exp); }), zde);
    }
    // Floor division has a message of its own, whichever side the complex operand is on and also
    // in the in-place form.
    const std::string floor_msg = "TypeError: can't floor-divide a complex number";
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_FLOOR_DIVIDE, C(1, 2), I(1)); }), floor_msg);
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_FLOOR_DIVIDE, I(1), C(1, 2)); }), floor_msg);
    EXPECT_EQ(raised_by([] { return om_binary_op(OM_BINARY_OP_INPLACE_FLOOR_DIVIDE, F(1.0f), C(1, 2)); }), floor_msg);
    // %, divmod, ordering and bit operators: the runtime's unsupported-operand error.
    const om_binary_op_t refused[] = {OM_BINARY_OP_MODULO, OM_BINARY_OP_DIVMOD, OM_BINARY_OP_LESS,
                                      OM_BINARY_OP_MORE_EQUAL, OM_BINARY_OP_OR};
    for (om_binary_op_t op : refused) {
        // Side 0 puts the complex operand on the left of an int, side 1 puts it on the right of a
        // float, so both dispatch directions are covered.
        for (int side = 0; side < 2; ++side) {
            std::string err = raised_by([&] {
                return side == 0 ? om_binary_op(op, C(1, 2), I(1)) : om_binary_op(op, F(1.0f), C(1, 2));
            });
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the message is left open.
            EXPECT_EQ(err.rfind("TypeError: unsupported types for ", 0), 0u) << (int)op << " " << err;
        }
    }
    EXPECT_NE(raised_by([] { return om_binary_op(OM_BINARY_OP_ADD, C(1, 2), S("a")); }).find("TypeError"),
              std::string::npos);
}

TEST_F(Complex, EqualityAndHash) {
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, C(2, 0), I(2)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, I(2), C(2, 0)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, F(2.0f), C(2, 0)), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, C(2, 0), C(2, 1)), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_NOT_EQUAL, C(2, 1), C(2, 1)), om_const_false);
    // Equality with an unrelated type answers False, where addition with a string raises a
    // TypeError.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, C(1, 2), S("x")), om_const_false);
    om_obj_t n = C(kNan, 0);
    // Both operands are the same object, so a shortcut that treats identical words as equal would
    // fail here.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, n, n), om_const_false);
    // Equal numbers hash alike.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, C(2, 0)), om_unary_op(OM_UNARY_OP_HASH, I(2)));
    // A negative zero imaginary part must not disturb the hash, since 2.5-0j equals 2.5.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, C(2.5f, -0.0f)), om_unary_op(OM_UNARY_OP_HASH, F(2.5f)));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, C(1, 2)), om_unary_op(OM_UNARY_OP_HASH, C(1, 2)));
    // Swapped parts have to hash differently here, which a plain sum or exclusive-or of the two
    // parts would not achieve.
    EXPECT_NE(om_unary_op(OM_UNARY_OP_HASH, C(1, 2)), om_unary_op(OM_UNARY_OP_HASH, C(2, 1)));
}

TEST_F(Complex, AttributesAndUnary) {
    om_obj_t z = C(3, -4);
    EXPECT_TRUE(same_float(om_load_attr(z, OM_QSTR_real), 3.0f));
    EXPECT_TRUE(same_float(om_load_attr(z, OM_QSTR_imag), -4.0f));
    EXPECT_NE(raised_by([&] { return om_load_attr(z, OM_QSTR_append); }).find("AttributeError"), std::string::npos);
    EXPECT_NE(raised_by([&] {
                  // The store gives no value, while raised_by needs one from its callable, hence
                  // the None returned after it.
                  om_store_attr(z, OM_QSTR_real, I(1));
                  return om_const_none;
              }).find("AttributeError"),
              std::string::npos);
    EXPECT_TRUE(same_float(om_unary_op(OM_UNARY_OP_ABS, z), 5.0f));
    // Squaring the parts directly would give 9e60 and 16e60, far beyond the float maximum of about
    // 3.4e38, although the result 5e30 fits.
    EXPECT_TRUE(same_float(om_unary_op(OM_UNARY_OP_ABS, C(3e30f, 4e30f)), 5e30f));   // no overflow
    EXPECT_TRUE(same_complex(om_unary_op(OM_UNARY_OP_NEGATIVE, z), -3, 4));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_POSITIVE, z), z);
    // Truth is false when both parts are zero, and the sign of a zero does not matter; the
    // smallest subnormal below already counts as true.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, C(0, -0.0f)), om_const_false);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, C(0, 1e-45f)), om_const_true);
}

// complex(repr(z)) without the parentheses (which the text syntax does not
// take) reads back both parts as their stored float words.
TEST_F(Complex, ReprReadsBack) {
    // The fixed seed makes a failing case repeatable. It must not be zero, because the xorshift
    // steps would then yield zero forever.
    floattest::rng_t rng{77};
    for (int i = 0; i < 3000; ++i) {
        uint32_t a = rng.next(), b = rng.next();
        // An exponent field of 0xff means infinity or NaN; such pairs are skipped, so fewer than
        // 3000 values may be checked.
        if (((a >> 23) & 0xff) == 0xff || ((b >> 23) & 0xff) == 0xff) {
            continue;
        }
        // Going through the object word first drops the mantissa bits a float object does not
        // keep, so the comparisons below start from values that can be stored.
        float re = floattest::stored(floattest::from_bits(a)), im = floattest::stored(floattest::from_bits(b));
        std::string text = numtest::repr_of(C(re, im));
        if (text[0] == '(') {
            // Dropping two characters from the length removes both parentheses: "(1+2j)" of size 6
            // becomes the 4 characters "1+2j".
            text = text.substr(1, text.size() - 2);
        }
        om_obj_t back = make(1, om_obj_new_str(text.data(), text.size()));
        float r2, i2;
        om_obj_complex_get(back, &r2, &i2);
        // Printing leaves out a zero real part together with its sign, so -0.0 may come back as
        // +0.0. The imaginary part has no such allowance.
        ASSERT_TRUE(floattest::same_stored(r2, re) || (re == 0.0f && r2 == 0.0f)) << text;
        ASSERT_TRUE(floattest::same_stored(i2, im)) << text;
    }
}

}   // namespace
