// The int objects against the big-integer case tables shared with the
// digit-layer tests (values as decimal text): every case goes through the
// int-level entry points (om_binary_op, om_unary_op, the methods and the
// constructors), and results are compared by value and checked canonical.
#include <cstdio>

#include "int_shared_cases.generated.h"
#include "int_test_support.h"
#include "py/objstr.h"

using inttest::N;
using inttest::outcome;

namespace {

// Replays tables of precomputed cases in which operands and expected results are mostly indexes
// into one table of numbers, kNums. num() turns such an index into an int object and text() gives
// the decimal text that the result must match. Most checks run the operation inside a lambda
// handed to outcome() and compare what that gives with the text. The tests share no state, and
// every loop opens a trace for its case, so a failure shows which row broke.
class IntShared : public inttest::IntTest {};

om_obj_t num(uint32_t i) { return N(int_cases::kNums[i].text); }
const char *text(uint32_t i) { return int_cases::kNums[i].text; }

// Every operation in the tables that is not a right shift needs its own case here, because any
// unlisted value falls through to the right shift.
om_binary_op_t binary_of(int_cases::op_t op) {
    switch (op) {
        case int_cases::OP_ADD: return OM_BINARY_OP_ADD;
        case int_cases::OP_SUB: return OM_BINARY_OP_SUBTRACT;
        case int_cases::OP_MUL: return OM_BINARY_OP_MULTIPLY;
        case int_cases::OP_FLOORDIV: return OM_BINARY_OP_FLOOR_DIVIDE;
        case int_cases::OP_MOD: return OM_BINARY_OP_MODULO;
        case int_cases::OP_AND: return OM_BINARY_OP_AND;
        case int_cases::OP_OR: return OM_BINARY_OP_OR;
        case int_cases::OP_XOR: return OM_BINARY_OP_XOR;
        case int_cases::OP_SHL: return OM_BINARY_OP_LSHIFT;
        default: return OM_BINARY_OP_RSHIFT;
    }
}

TEST_F(IntShared, BinaryAndShifts) {
    for (const auto &c : int_cases::kBinaryCases) {
        SCOPED_TRACE(testing::Message() << text(c.a) << " op " << (int)c.op << " " << text(c.b));
        // The operands are built inside the lambda, so making them is part of the run that
        // outcome() observes. c.a, c.b and c.r all index kNums.
        EXPECT_EQ(outcome([&] { return om_binary_op(binary_of(c.op), num(c.a), num(c.b)); }), text(c.r));
    }
    for (const auto &c : int_cases::kShiftCases) {
        SCOPED_TRACE(testing::Message() << text(c.a) << " shift " << (int)c.op << " " << c.n);
        // Unlike c.b above, c.n is the shift count itself and not an index, so it becomes a small
        // int directly.
        EXPECT_EQ(outcome([&] { return om_binary_op(binary_of(c.op), num(c.a), om_obj_new_small_int(c.n)); }),
                  text(c.r));
    }
    for (const auto &c : int_cases::kPowCases) {
        SCOPED_TRACE(testing::Message() << text(c.a) << " ** " << c.exp);
        EXPECT_EQ(outcome([&] { return om_binary_op(OM_BINARY_OP_POWER, num(c.a), om_obj_new_small_int(c.exp)); }),
                  text(c.r));
    }
}

TEST_F(IntShared, Comparisons) {
    for (const auto &c : int_cases::kCmpCases) {
        SCOPED_TRACE(testing::Message() << text(c.a) << " vs " << text(c.b));
        om_obj_t a = num(c.a), b = num(c.b);
        // These compare object handles, so the operator must return the shared True or False
        // object. A sign of 0 expects False for less, True for more-or-equal, and equality.
        EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS, a, b), om_obj_new_bool(c.sign < 0));
        EXPECT_EQ(om_binary_op(OM_BINARY_OP_MORE_EQUAL, a, b), om_obj_new_bool(c.sign >= 0));
        EXPECT_EQ(om_obj_equal(a, b), c.sign == 0);
    }
}

TEST_F(IntShared, Unary) {
    for (const auto &c : int_cases::kUnaryCases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " " << text(c.a));
        // Any operation other than negate and invert is run as the absolute value.
        om_unary_op_t op = c.op == int_cases::OP_NEG   ? OM_UNARY_OP_NEGATIVE
                           : c.op == int_cases::OP_NOT ? OM_UNARY_OP_INVERT
                                                       : OM_UNARY_OP_ABS;
        EXPECT_EQ(outcome([&] { return om_unary_op(op, num(c.a)); }), text(c.r));
    }
}

TEST_F(IntShared, MachineWordsBitLengthAndFloat) {
    for (const auto &c : int_cases::kInfoCases) {
        SCOPED_TRACE(text(c.a));
        om_obj_t a = num(c.a);
        om_obj_t bl = om_call_function_n_kw(om_load_attr(a, OM_QSTR_bit_length), 0, 0, nullptr);
        EXPECT_EQ(bl, om_obj_new_small_int((om_int_t)c.bit_length));
        // The cast compares bit patterns, so a negative value matches its two's complement form:
        // -1 is expected as 0xffffffff.
        EXPECT_EQ((uint32_t)om_obj_get_int_truncated(a), c.truncated);
        om_int_t v = 0;
        // raises() gives null when nothing was raised, so the value fits exactly when the
        // conversion returns normally. Only then has v been written, which is why it is compared
        // under the condition below.
        bool fits = !objtest::raises([&] { v = om_obj_get_int(a); });
        EXPECT_EQ(fits, c.fits);
        if (fits) {
            EXPECT_EQ(v, c.value);
        }
        om_float_t f = om_obj_int_as_float_impl(a);
        uint32_t bits;
        // Comparing the raw bits demands the exact rounding, which a comparison with a tolerance
        // would not. The copy assumes a four-byte float.
        std::memcpy(&bits, &f, sizeof(bits));
        EXPECT_EQ(bits, c.float_bits);
    }
}

TEST_F(IntShared, Bytes) {
    for (const auto &c : int_cases::kToBytesCases) {
        SCOPED_TRACE(testing::Message() << text(c.a) << " length " << c.length);
        // Two positional arguments come first, then one keyword as a name and value pair. That is
        // why four slots are passed with the counts 2 and 1.
        om_obj_t args[4] = {om_obj_new_small_int((om_int_t)c.length),
                            om_obj_new_qstr(c.big_endian ? OM_QSTR_big : OM_QSTR_little),
                            om_obj_new_qstr(OM_QSTR_signed), om_obj_new_bool(c.is_signed)};
        om_obj_t r = om_call_function_n_kw(om_load_attr(num(c.a), OM_QSTR_to_bytes), 2, 1, args);
        size_t len;
        const char *data = om_obj_str_get_data(r, &len);
        // A wrong length ends the test here, before memcmp reads len bytes from the table entry.
        ASSERT_EQ(len, c.length);
        EXPECT_EQ(std::memcmp(data, c.bytes, len), 0);
    }
    for (const auto &c : int_cases::kFromBytesCases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        EXPECT_EQ(outcome([&] {
                      return om_obj_int_from_bytes_impl(c.big_endian, c.length,
                                                        reinterpret_cast<const uint8_t *>(c.bytes));
                  }),
                  text(c.r));
    }
}

TEST_F(IntShared, DigitsAndFloats) {
    for (const auto &c : int_cases::kFromStrCases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " length " << c.length);
        const char *p = c.text;
        EXPECT_EQ(outcome([&] { return om_obj_new_int_from_str_len(&p, c.length, c.neg, c.base); }), text(c.r));
        // The parser moves p past the digits it consumed, so this must follow the call: if it
        // stops after three characters, the difference is 3.
        EXPECT_EQ((uint32_t)(p - c.text), c.used);
    }
    for (const auto &c : int_cases::kFromFloatCases) {
        om_float_t f;
        // The input is rebuilt from stored bits, so no decimal rounding can alter the case.
        std::memcpy(&f, &c.bits, sizeof(f));
        SCOPED_TRACE(testing::Message() << f);
        EXPECT_EQ(outcome([&] { return om_obj_new_int_from_float(f); }), text(c.r));
    }
}

}   // namespace
