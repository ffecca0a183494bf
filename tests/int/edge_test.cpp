// The int type's edges: where values change between small and big, floor
// signs, shifts and bit operations of negatives, the operand kinds beside
// ints (bool, float, sequences), integer text rules, the constructor, the
// methods and their errors, hashing and machine-word extraction.
#include <cmath>

#include "int_test_support.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omprint.h"

using inttest::I;
using inttest::is_big;
using inttest::N;
using inttest::outcome;
using inttest::raised_message;
using inttest::repr;
using objtest::raises;

namespace {

class IntEdge : public inttest::IntTest {};

// Goes through the general operator dispatch, so small operands, bools and reflected forms are
// covered too, not just the int type's own slot.
om_obj_t op(om_binary_op_t o, om_obj_t a, om_obj_t b) { return om_binary_op(o, a, b); }

TEST_F(IntEdge, SmallAndBigBoundary) {
    om_obj_t two30 = op(OM_BINARY_OP_POWER, I(2), I(30));
    // Both operands are small, but 1073741824 is one above the largest small int, so the result
    // has to change kind.
    EXPECT_TRUE(is_big(two30));
    EXPECT_EQ(repr(two30), "1073741824");
    // 2**30 - 1 from a big operand comes back small
    EXPECT_EQ(op(OM_BINARY_OP_SUBTRACT, two30, I(1)), I(OM_SMALL_INT_MAX));
    // (2**40) - (2**40 - 5) from two big operands
    EXPECT_EQ(op(OM_BINARY_OP_SUBTRACT, N("1099511627776"), N("1099511627771")), I(5));
    // -(2**30) is small; -(-2**30) is big
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_NEGATIVE, two30), I(OM_SMALL_INT_MIN));
    // The small range runs from -1073741824 to 1073741823, so its minimum has no small counterpart
    // with the opposite sign.
    EXPECT_TRUE(is_big(om_unary_op(OM_UNARY_OP_NEGATIVE, I(OM_SMALL_INT_MIN))));
    // ~(-2**30 - 1) is 2**30, big; ~(2**30) is small
    EXPECT_TRUE(is_big(om_unary_op(OM_UNARY_OP_INVERT, N("-1073741825"))));
    // Inverting x gives -x - 1, so 1073741824 becomes -1073741825.
    EXPECT_EQ(repr(om_unary_op(OM_UNARY_OP_INVERT, two30)), "-1073741825");
    // -2**30 // -1 is big; divmod of small operands keeps both small
    om_obj_t q = op(OM_BINARY_OP_FLOOR_DIVIDE, I(OM_SMALL_INT_MIN), I(-1));
    // Dividing the minimum by -1 is the one small floor division whose quotient, 1073741824,
    // leaves the small range.
    EXPECT_TRUE(is_big(q));
    EXPECT_EQ(repr(q), "1073741824");
    // The quotient is floored and the remainder takes the divisor's sign: -4 * 2 + 1 = -7.
    EXPECT_EQ(repr(op(OM_BINARY_OP_DIVMOD, I(-7), I(2))), "(-4, 1)");
    EXPECT_EQ(repr(op(OM_BINARY_OP_DIVMOD, I(OM_SMALL_INT_MIN), I(-1))), "(1073741824, 0)");
    // text at the edges of the small range
    EXPECT_EQ(N("-1073741824"), I(OM_SMALL_INT_MIN));
    // One step outside either edge, parsing has to produce a big int.
    EXPECT_TRUE(is_big(N("1073741824")));
    EXPECT_TRUE(is_big(N("-1073741825")));
}

TEST_F(IntEdge, FloorSignsAndShifts) {
    struct c_t {
        const char *a;
        om_binary_op_t op;
        const char *b, *expect;
    };
    // Division rounds toward minus infinity, so -7 // 2 is -4 and -7 % 2 is 1, while 7 % -2 is -1.
    // Right shifts floor in the same way: -1099511627777 >> 40 is -2, and a count larger than the
    // number's width leaves 0 or, for a negative value, -1. Bit operations treat negatives as
    // endless two's complement, so -2**40 has sixteen zero low bits and ANDs with 65535 to 0.
    const c_t cases[] = {
        {"-7", OM_BINARY_OP_FLOOR_DIVIDE, "2", "-4"},
        {"-7", OM_BINARY_OP_MODULO, "2", "1"},
        {"7", OM_BINARY_OP_MODULO, "-2", "-1"},
        {"-1099511627776", OM_BINARY_OP_FLOOR_DIVIDE, "3", "-366503875926"},
        {"-1099511627776", OM_BINARY_OP_MODULO, "3", "2"},
        {"1099511627776", OM_BINARY_OP_MODULO, "-3", "-2"},
        {"-1099511627776", OM_BINARY_OP_DIVMOD, "-1099511627776", "(1, 0)"},
        {"-1", OM_BINARY_OP_RSHIFT, "100", "-1"},
        {"-1099511627776", OM_BINARY_OP_RSHIFT, "1", "-549755813888"},
        {"-1099511627777", OM_BINARY_OP_RSHIFT, "40", "-2"},
        {"-1099511627776", OM_BINARY_OP_AND, "65535", "0"},
        {"-1099511627776", OM_BINARY_OP_OR, "1", "-1099511627775"},
        {"5", OM_BINARY_OP_RSHIFT, "40", "0"},
        {"1099511627776", OM_BINARY_OP_RSHIFT, "1099511627776", "0"},   // a count beyond a machine word
        {"-1099511627776", OM_BINARY_OP_RSHIFT, "1099511627776", "-1"},
        {"-3", OM_BINARY_OP_INPLACE_RSHIFT, "1099511627776", "-1"},
        {"-5", OM_BINARY_OP_RSHIFT, "40", "-1"},
        {"1", OM_BINARY_OP_LSHIFT, "40", "1099511627776"},
        {"536870912", OM_BINARY_OP_MULTIPLY, "4", "2147483648"},
        {"0", OM_BINARY_OP_POWER, "0", "1"},
        {"1099511627776", OM_BINARY_OP_POWER, "0", "1"},
        {"-1099511627776", OM_BINARY_OP_INPLACE_ADD, "1099511627776", "0"},
    };
    for (const c_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " op " << (int)c.op << " " << c.b);
        // The operands are parsed inside the lambda, so an exception there also turns into a
        // "!Type" text that fails the comparison. outcome() checks besides that the result, or
        // each item of a divmod tuple, is small exactly when its value fits.
        EXPECT_EQ(outcome([&] { return op(c.op, N(c.a), N(c.b)); }), c.expect);
    }
    EXPECT_EQ(repr(om_unary_op(OM_UNARY_OP_INVERT, N("1099511627776"))), "-1099511627777");
}

TEST_F(IntEdge, ErrorsAndMessages) {
    om_obj_t big = N("1099511627776");
    EXPECT_EQ(raised_message([&] { op(OM_BINARY_OP_LSHIFT, big, I(-1)); }), "negative shift count");
    // The sign of the count is reported even when the count itself is too large for a machine
    // word.
    EXPECT_EQ(raised_message([&] { op(OM_BINARY_OP_RSHIFT, big, N("-1099511627776")); }), "negative shift count");
    // A left shift needs its count as a machine word and so fails here, whereas a right shift by
    // the same count has a plain answer of 0 or -1.
    EXPECT_EQ(raised_message([&] { op(OM_BINARY_OP_LSHIFT, I(1), big); }),
              "overflow converting long int to machine word");
    for (om_binary_op_t o : {OM_BINARY_OP_FLOOR_DIVIDE, OM_BINARY_OP_MODULO, OM_BINARY_OP_DIVMOD,
                             OM_BINARY_OP_TRUE_DIVIDE}) {
        SCOPED_TRACE((int)o);
        EXPECT_EQ(raises([&] { op(o, big, I(0)); }), &om_type_ZeroDivisionError);
        // False stands for 0 as a divisor and must raise just as the small int does.
        EXPECT_EQ(raises([&] { op(o, big, om_const_false); }), &om_type_ZeroDivisionError);
    }
    // A negative power is a division by the base, so a zero base raises, even with a big exponent.
    EXPECT_EQ(raises([&] { op(OM_BINARY_OP_POWER, I(0), N("-1099511627776")); }), &om_type_ZeroDivisionError);
    EXPECT_EQ(raises([&] { op(OM_BINARY_OP_ADD, big, om_const_none); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { op(OM_BINARY_OP_MAT_MULTIPLY, big, big); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { op(OM_BINARY_OP_LESS, big, om_obj_new_str_from_cstr("a")); }), &om_type_TypeError);
}

TEST_F(IntEdge, FloatResults) {
    om_obj_t big = N("1099511627776");   // 2**40
    // 2**40 / 2**20 is 2**20, which a float holds exactly, so the value is compared without
    // tolerance.
    om_obj_t r = op(OM_BINARY_OP_TRUE_DIVIDE, big, N("1048576"));
    ASSERT_TRUE(om_obj_is_float(r));
    EXPECT_EQ(om_obj_float_value(r), 1048576.0f);
    // A negative exponent moves the result from int to float: 2**40 to the power -1 is 2**-40.
    r = op(OM_BINARY_OP_POWER, big, I(-1));
    ASSERT_TRUE(om_obj_is_float(r));
    EXPECT_FLOAT_EQ(om_obj_float_value(r), 1.0f / 1099511627776.0f);
    r = op(OM_BINARY_OP_POWER, I(2), N("-1"));
    EXPECT_EQ(om_obj_float_value(r), 0.5f);
    r = op(OM_BINARY_OP_TRUE_DIVIDE, I(1), big);
    EXPECT_FLOAT_EQ(om_obj_float_value(r), 1.0f / 1099511627776.0f);
    // operands beyond the float range still divide to their quotient
    om_obj_t two200 = op(OM_BINARY_OP_POWER, I(2), I(200));
    om_obj_t two199 = op(OM_BINARY_OP_POWER, I(2), I(199));
    struct c_t {
        om_obj_t a, b;
        float expect;
    };
    // A single-precision float ends just below 2**128, so converting 2**200 and 2**199 first would
    // divide infinity by infinity and give NaN instead of 2. The limits apply to the quotient: 1 /
    // 2**200 is too small and becomes 0, and 2**200 / 3 is too large and becomes infinity without
    // raising.
    const c_t cases[] = {
        {two200, two199, 2.0f},
        {om_unary_op(OM_UNARY_OP_NEGATIVE, two199), two200, -0.5f},
        {op(OM_BINARY_OP_POWER, I(3), I(100)), op(OM_BINARY_OP_POWER, I(3), I(98)), 9.0f},
        {op(OM_BINARY_OP_POWER, I(10), I(60)), op(OM_BINARY_OP_POWER, I(10), I(30)), 1e30f},
        {I(1), two200, 0.0f},
        {two200, I(3), INFINITY},
    };
    for (const c_t &c : cases) {
        SCOPED_TRACE(c.expect);
        r = op(OM_BINARY_OP_TRUE_DIVIDE, c.a, c.b);
        // The value may be read as a float once the type is confirmed; an int result would end the
        // test here.
        ASSERT_TRUE(om_obj_is_float(r));
        EXPECT_FLOAT_EQ(om_obj_float_value(r), c.expect);
    }
}

TEST_F(IntEdge, OperandsBesideInts) {
    om_obj_t big = N("1099511627776");
    EXPECT_EQ(repr(op(OM_BINARY_OP_ADD, big, om_const_true)), "1099511627777");
    // Comparing with I(0) checks the representation as well: a product of a big int that shrinks
    // to zero must come back small.
    EXPECT_EQ(op(OM_BINARY_OP_MULTIPLY, big, om_const_false), I(0));
    EXPECT_EQ(op(OM_BINARY_OP_MORE, big, om_const_true), om_const_true);
    // a bool on the left: the reflected form reaches the int type
    EXPECT_EQ(repr(op(OM_BINARY_OP_ADD, om_const_true, big)), "1099511627777");
    EXPECT_EQ(repr(op(OM_BINARY_OP_LSHIFT, om_const_true, I(40))), "1099511627776");
    EXPECT_EQ(op(OM_BINARY_OP_FLOOR_DIVIDE, om_const_true, big), I(0));
    // Subtraction shows that the reflected form keeps the operand order: 0 - 2**40, not 2**40 - 0.
    EXPECT_EQ(repr(op(OM_BINARY_OP_SUBTRACT, om_const_false, big)), "-1099511627776");
    // the int slot takes a bool on the left as 0 or 1
    EXPECT_EQ(repr(om_obj_int_binary_op(OM_BINARY_OP_SUBTRACT, om_const_true, big)), "-1099511627775");
    // n * sequence repeats the sequence
    om_obj_t ab = om_obj_new_str_from_cstr("ab");
    EXPECT_EQ(objtest::print_to_string(op(OM_BINARY_OP_MULTIPLY, I(3), ab), PRINT_STR), "ababab");
    om_obj_t pair[2] = {I(1), I(2)};
    EXPECT_EQ(repr(op(OM_BINARY_OP_MULTIPLY, I(2), om_obj_new_tuple(2, pair))), "(1, 2, 1, 2)");
    // The list takes just the first element of pair, so [1] repeated twice is [1, 1].
    EXPECT_EQ(repr(op(OM_BINARY_OP_INPLACE_MULTIPLY, I(2), om_obj_new_list(1, pair))), "[1, 1]");
    // A repeat count has to fit a machine word, and 2**40 does not.
    EXPECT_EQ(raises([&] { op(OM_BINARY_OP_MULTIPLY, big, ab); }), &om_type_OverflowError);
    // a float on the right: the float operation with the int converted
    EXPECT_EQ(op(OM_BINARY_OP_LESS, big, om_obj_new_float(1.5f)), om_const_false);
    // 2**40 is a power of two and therefore exact as a float, which makes equality a fair check.
    EXPECT_EQ(op(OM_BINARY_OP_EQUAL, big, om_obj_new_float(1099511627776.0f)), om_const_true);
    om_obj_t sum = op(OM_BINARY_OP_ADD, big, om_obj_new_float(0.0f));
    ASSERT_TRUE(om_obj_is_float(sum));
    EXPECT_EQ(om_obj_float_value(sum), 1099511627776.0f);
}

TEST_F(IntEdge, Text) {
    struct c_t {
        const char *text;
        int base;
        const char *expect;   // repr, or "!Error message"
    };
    // Base 0 lets the prefix choose the base, and without a prefix a leading zero is accepted only
    // if the number is zero: "00" and "0_0" parse, "010" does not. In base 16 the text "0b101" is
    // the hex number b101, 45313. The error names the base in force after prefix detection, so
    // "0x" with base 0 reports 16 and "0b2" reports 2, while "010" still reports 0.
    const c_t cases[] = {
        {"0x1f", 0, "31"},
        {"0X1F", 16, "31"},
        {"0o17", 0, "15"},
        {"-0b101", 0, "-5"},
        {"0b101", 16, "45313"},   // not a prefix in base 16: hex digits
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"0", 0, "0"},
        {"-0", 10, "0"},
        {"+5", 10, "5"},
        {"1_000", 10, "1000"},
        {" 12 ", 10, "12"},
        {"\t\n12\r ", 10, "12"},
        {"z", 36, "35"},
        {"1_000_000_000_000", 10, "1000000000000"},
        {"-1_000_000_000_000_000_000", 0, "-1000000000000000000"},
        {"0x_ffff_ffff_ffff", 0, "281474976710655"},
        {"010", 0, "!invalid syntax for integer with base 0"},
        {"12a", 10, "!invalid syntax for integer with base 10"},
        {"0x1f", 10, "!invalid syntax for integer with base 10"},
        {"0b2", 0, "!invalid syntax for integer with base 2"},
        {"", 10, "!invalid syntax for integer with base 10"},
        {"  ", 10, "!invalid syntax for integer with base 10"},
        {"-", 10, "!invalid syntax for integer with base 10"},
        {"_", 10, "!invalid syntax for integer with base 10"},
        {"0x", 0, "!invalid syntax for integer with base 16"},
        {"1 2", 10, "!invalid syntax for integer with base 10"},
        {"99999999999999999999x", 10, "!invalid syntax for integer with base 10"},
        {"1", 1, "!base must be 0 or 2-36"},
        {"1", 37, "!base must be 0 or 2-36"},
        {"1", -1, "!base must be 0 or 2-36"},
    };
    for (const c_t &c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
        std::string got;
        // Here the text after the mark is the message, not the type name that outcome() would
        // give, so failing rows are parsed twice: once for the exception type and once for its
        // message.
        if (c.expect[0] == '!') {
            EXPECT_EQ(raises([&] { om_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); }),
                      &om_type_ValueError);
            got = "!" + raised_message([&] { om_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); });
        } else {
            got = outcome([&] { return om_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); });
        }
        EXPECT_EQ(got, c.expect);
    }
    // only the given length is read
    EXPECT_EQ(om_parse_num_integer("12345", 2, 10, nullptr), I(12));
}

TEST_F(IntEdge, PrefixDetection) {
    struct c_t {
        const char *text;
        int base_in, base_out;
        size_t skipped;
    };
    // A prefix is skipped when it fits the requested base or when that base is 0: "0x1" in base 8
    // keeps its characters, and so does "0b1" in base 16, where b is a digit. "07" with base 0
    // yields 1, a value that is not a valid base for parsing, while a lone "0" yields 10.
    const c_t cases[] = {
        {"0x1", 0, 16, 2}, {"0B1", 0, 2, 2}, {"0o7", 8, 8, 2}, {"0x1", 8, 8, 0}, {"07", 0, 1, 0},
        {"0", 0, 10, 0},   {"7", 0, 10, 0},  {"0x", 16, 16, 2}, {"0b1", 16, 16, 0},
    };
    for (const c_t &c : cases) {
        SCOPED_TRACE(c.text);
        // The function reads the requested base and writes the detected one through the same
        // pointer, so it gets a copy of the constant row's value.
        int base = c.base_in;
        EXPECT_EQ(om_parse_num_base(c.text, std::strlen(c.text), &base), c.skipped);
        EXPECT_EQ(base, c.base_out);
    }
}

TEST_F(IntEdge, LiteralErrorsAreSyntaxErrors) {
    // Passing a lexer turns the ValueError into a SyntaxError located in the source. The name and
    // line set here are the values expected in the traceback below.
    om_lexer_t lex{};
    lex.source_name = OM_QSTR_int;
    lex.tok_line = 7;
    nlr_buf_t nlr;
    om_obj_t exc = OM_OBJ_NULL;
    // A raise inside the parse jumps back here with a nonzero result and skips nlr_pop, so the pop
    // belongs on the normal path alone. exc is assigned after the jump and does not rely on a
    // local changed before it.
    if (nlr_push(&nlr) == 0) {
        om_parse_num_integer("12a", 3, 10, &lex);
        nlr_pop();
    } else {
        exc = nlr.ret_val;
    }
    ASSERT_NE(exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(exc), &om_type_SyntaxError);
    EXPECT_EQ(objtest::print_to_string(exc, PRINT_STR), "invalid syntax for integer with base 10");
    size_t n;
    size_t *tb;
    om_obj_exception_get_traceback(exc, &n, &tb);
    // n counts words, not entries: a single entry takes three, of which the first is the source
    // name and the second the line.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], (size_t)OM_QSTR_int);
    EXPECT_EQ(tb[1], 7u);
}

// Calls the type object itself, as int(...) does in Python. args may be null when n is 0.
om_obj_t int_call(size_t n, const om_obj_t *args) {
    return om_call_function_n_kw(om_obj_from_ptr(&om_type_int), n, 0, args);
}

TEST_F(IntEdge, Constructor) {
    EXPECT_EQ(int_call(0, nullptr), I(0));
    om_obj_t big = N("1099511627776");
    // An argument that is already an int is returned as the same object.
    EXPECT_EQ(int_call(1, &big), big);
    struct c_t {
        om_obj_t arg, base;   // base null: one argument
        const char *expect;
    };
    // Floats are cut toward zero, so -3.9 gives -3 where floor division would give -4. Infinity
    // and NaN fail with different types, OverflowError and ValueError. A base is accepted with
    // text but not with a number, hence the TypeError for int(5, 10).
    const c_t cases[] = {
        {om_obj_new_str_from_cstr("  42 "), OM_OBJ_NULL, "42"},
        {om_obj_new_bytes((const uint8_t *)"17", 2), OM_OBJ_NULL, "17"},
        {om_obj_new_str_from_cstr("ff"), I(16), "255"},
        {om_obj_new_str_from_cstr("0x10"), I(0), "16"},
        {om_obj_new_str_from_cstr("1_000_000_000_000"), OM_OBJ_NULL, "1000000000000"},
        {om_obj_new_float(3.9f), OM_OBJ_NULL, "3"},
        {om_obj_new_float(-3.9f), OM_OBJ_NULL, "-3"},
        {om_obj_new_float(1099511627776.0f), OM_OBJ_NULL, "1099511627776"},
        {om_const_true, OM_OBJ_NULL, "1"},
        {om_const_none, OM_OBJ_NULL, "!TypeError"},
        {om_obj_new_float(INFINITY), OM_OBJ_NULL, "!OverflowError"},
        {om_obj_new_float(-INFINITY), OM_OBJ_NULL, "!OverflowError"},
        {om_obj_new_float(NAN), OM_OBJ_NULL, "!ValueError"},
        {om_obj_new_str_from_cstr("12a"), OM_OBJ_NULL, "!ValueError"},
        {om_obj_new_str_from_cstr("z"), I(37), "!ValueError"},
        {I(5), I(10), "!TypeError"},
    };
    for (const c_t &c : cases) {
        SCOPED_TRACE(repr(c.arg));
        om_obj_t args[2] = {c.arg, c.base};
        // The count keeps a null base out of the call; the null is a mark in the table, not an
        // argument.
        EXPECT_EQ(outcome([&] { return int_call(c.base == OM_OBJ_NULL ? 1 : 2, args); }), c.expect);
    }
    om_obj_t three[3] = {I(1), I(2), I(3)};
    EXPECT_EQ(raises([&] { int_call(3, three); }), &om_type_TypeError);
    EXPECT_EQ(raised_message([&] { om_obj_new_int_from_float(NAN); }), "can't convert NaN to int");
    // The message has no sign, even for minus infinity.
    EXPECT_EQ(raised_message([&] { om_obj_new_int_from_float(-INFINITY); }), "can't convert inf to int");
}

// The attribute load binds self, so args leaves it out. It holds n_args positional values followed
// by n_kw name and value pairs, which makes n_args + 2 * n_kw elements in all.
om_obj_t call_method(om_obj_t self, qstr name, size_t n_args, size_t n_kw, const om_obj_t *args) {
    return om_call_function_n_kw(om_load_attr(self, name), n_args, n_kw, args);
}

std::string bytes_text(om_obj_t b) { return repr(b); }

TEST_F(IntEdge, Bytes) {
    om_obj_t little = om_obj_new_qstr(OM_QSTR_little), big_order = om_obj_new_qstr(OM_QSTR_big);
    om_obj_t a[4] = {I(2), little};
    // 1024 is 0x0400, so the low byte 00 comes first. Just the first two elements of a are passed.
    EXPECT_EQ(bytes_text(call_method(I(1024), OM_QSTR_to_bytes, 2, 0, a)), "b'\\x00\\x04'");
    om_obj_t b[4] = {I(2), big_order, om_obj_new_qstr(OM_QSTR_signed), om_const_true};
    EXPECT_EQ(bytes_text(call_method(I(-1), OM_QSTR_to_bytes, 2, 1, b)), "b'\\xff\\xff'");
    om_obj_t b6[4] = {I(6), little, om_obj_new_qstr(OM_QSTR_signed), om_const_true};
    // In two's complement -2**40 has forty zero bits, which fill the five low bytes, and the sixth
    // is all ones.
    EXPECT_EQ(bytes_text(call_method(N("-1099511627776"), OM_QSTR_to_bytes, 2, 1, b6)),
              "b'\\x00\\x00\\x00\\x00\\x00\\xff'");
    // With no arguments the length defaults to 1.
    EXPECT_EQ(bytes_text(call_method(I(5), OM_QSTR_to_bytes, 0, 0, nullptr)), "b'\\x05'");
    // any byte order other than "little" is big-endian
    om_obj_t c[2] = {I(2), om_obj_new_str_from_cstr("middle")};
    EXPECT_EQ(bytes_text(call_method(I(258), OM_QSTR_to_bytes, 2, 0, c)), "b'\\x01\\x02'");
    om_obj_t d[2] = {I(1), big_order};
    // 256 needs nine bits, one more than a single byte offers.
    EXPECT_EQ(raised_message([&] { call_method(I(256), OM_QSTR_to_bytes, 2, 0, d); }),
              "value must fit in 1 byte(s)");
    // Without signed=True a negative value cannot be represented, whatever the length.
    EXPECT_EQ(raises([&] { call_method(I(-1), OM_QSTR_to_bytes, 2, 0, d); }), &om_type_OverflowError);
    om_obj_t e[1] = {I(-1)};
    EXPECT_EQ(raises([&] { call_method(I(1), OM_QSTR_to_bytes, 1, 0, e); }), &om_type_ValueError);
    // raised_message() also returns "" when nothing is raised, so the type check before it is what
    // proves the exception; this line shows that it carries no text.
    EXPECT_EQ(raised_message([&] { call_method(I(1), OM_QSTR_to_bytes, 1, 0, e); }), "");
    // zero needs no bytes, anything else at least one
    om_obj_t z[1] = {I(0)};
    EXPECT_EQ(bytes_text(call_method(I(0), OM_QSTR_to_bytes, 1, 0, z)), "b''");
    EXPECT_EQ(raises([&] { call_method(I(1), OM_QSTR_to_bytes, 1, 0, z); }), &om_type_OverflowError);

    // from_bytes is looked up on an instance (the class method binds its
    // type): attribute lookup on type objects belongs to the class layer.
    om_obj_t cls = I(0);
    // The length is passed explicitly because the data contains a zero byte.
    om_obj_t f[2] = {om_obj_new_bytes((const uint8_t *)"\x01\x00", 2), little};
    EXPECT_EQ(call_method(cls, OM_QSTR_from_bytes, 2, 0, f), I(1));
    om_obj_t ff[1] = {om_obj_new_bytes((const uint8_t *)"\xff\xff\xff\xff\xff\xff\xff\xff", 8)};
    // Eight bytes of ff make 2**64 - 1. The byte order is left out, and since the bytes are all
    // equal the result does not depend on it.
    EXPECT_EQ(repr(call_method(cls, OM_QSTR_from_bytes, 1, 0, ff)), "18446744073709551615");
    om_obj_t g[4] = {f[0], big_order, om_obj_new_qstr(OM_QSTR_signed), om_const_true};
    EXPECT_EQ(raises([&] { call_method(cls, OM_QSTR_from_bytes, 2, 1, g); }), &om_type_NotImplementedError);
    EXPECT_EQ(raised_message([&] { call_method(cls, OM_QSTR_from_bytes, 2, 1, g); }), "signed=True not implemented");
    om_obj_t h[2] = {f[0], om_obj_new_str_from_cstr("middle")};
    // Unlike to_bytes, which took "middle" as big-endian above, from_bytes rejects an unknown
    // order.
    EXPECT_EQ(raised_message([&] { call_method(cls, OM_QSTR_from_bytes, 2, 0, h); }),
              "byteorder must be 'little' or 'big'");
    om_obj_t k[1] = {I(5)};
    EXPECT_EQ(raises([&] { call_method(cls, OM_QSTR_from_bytes, 1, 0, k); }), &om_type_TypeError);
}

TEST_F(IntEdge, BitLength) {
    struct c_t {
        const char *v;
        om_int_t bits;
    };
    // The length is that of the magnitude, without the sign: -1 needs 1 bit, and -1073741824,
    // whose magnitude is 2**30, needs 31 where 1073741823 needs 30.
    const c_t cases[] = {{"0", 0},  {"1", 1},  {"-1", 1}, {"1073741823", 30}, {"-1073741824", 31},
                         {"1073741824", 31}, {"1099511627776", 41}, {"-1099511627776", 41},
                         {"18446744073709551615", 64}, {"18446744073709551616", 65}};
    for (const c_t &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(call_method(N(c.v), OM_QSTR_bit_length, 0, 0, nullptr), I(c.bits));
    }
}

TEST_F(IntEdge, HashSignAndMachineWords) {
    // equal values hash alike, whatever their kind
    om_obj_t big = N("1099511627776");
    // 2**40 converts to float without rounding, so the int and the float are equal and a dict must
    // be able to find one by the other.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, big), om_unary_op(OM_UNARY_OP_HASH, om_obj_new_float(1099511627776.0f)));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, N("-1099511627776")),
              om_unary_op(OM_UNARY_OP_HASH, om_obj_new_float(-1099511627776.0f)));
    // The value is 2**128 - 1; the hash has to be folded down to a small int however large the
    // number is.
    EXPECT_TRUE(om_obj_is_small_int(om_unary_op(OM_UNARY_OP_HASH, N("340282366920938463463374607431768211455"))));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_BOOL, big), om_const_true);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_ABS, big), big);   // no new object when not negative
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_POSITIVE, big), big);

    EXPECT_EQ(om_obj_int_sign(big), 1);
    EXPECT_EQ(om_obj_int_sign(N("-1099511627776")), -1);
    EXPECT_EQ(om_obj_int_sign(I(0)), 0);
    EXPECT_EQ(om_obj_int_sign(I(-3)), -1);

    // -2**31 is a big int that fits a machine word; 2**31 does not
    om_obj_t min32 = op(OM_BINARY_OP_POWER, I(-2), I(31));
    EXPECT_TRUE(is_big(min32));
    // The machine word is wider than a small int, so extraction must accept big ints up to the
    // 32-bit limits and raise one step beyond, at 2147483648.
    EXPECT_EQ(om_obj_get_int(min32), INT32_MIN);
    EXPECT_EQ(om_obj_get_int(N("2147483647")), INT32_MAX);
    EXPECT_EQ(raises([&] { om_obj_get_int(N("2147483648")); }), &om_type_OverflowError);
    // The truncating form keeps the low 32 bits instead of raising: 4294967297 is 2**32 + 1, which
    // leaves 1.
    EXPECT_EQ(om_obj_get_int_truncated(N("4294967297")), 1);
}

TEST_F(IntEdge, PrintedText) {
    struct c_t {
        const char *v;
        unsigned int base;
        unsigned int flags;
        const char *expect;
    };
    // The separator character travels inside the flags word, shifted up to PF_FLAG_SEP_POS, and
    // can be combined with the other flags.
    const unsigned int comma = (unsigned int)',' << PF_FLAG_SEP_POS;
    const unsigned int under = (unsigned int)'_' << PF_FLAG_SEP_POS;
    // A comma groups decimal digits by three, an underscore groups hex digits by four. The minus
    // sign comes before the digits and is not counted in a group.
    const c_t cases[] = {
        {"1099511627776", 10, comma, "1,099,511,627,776"},
        {"18446744073709551616", 16, PF_FLAG_SHOW_PREFIX, "0x10000000000000000"},
        {"-18446744073709551616", 16, under, "-1_0000_0000_0000_0000"},
        {"-1099511627776", 10, 0, "-1099511627776"},
        {"1099511627776", 2, PF_FLAG_SHOW_PREFIX, "0b10000000000000000000000000000000000000000"},
    };
    for (const c_t &c : cases) {
        // A new capture for each row keeps the text of one case from running into the next.
        objtest::capture_t cap;
        om_print_om_int(&cap.print, N(c.v), c.base, 'a', c.flags, ' ', 0, 0);
        EXPECT_EQ(cap.text, c.expect);
    }
    // a text longer than the formatter's stack buffer, through the print slot
    EXPECT_EQ(repr(op(OM_BINARY_OP_POWER, I(10), I(60))), "1" + std::string(60, '0'));
}

}   // namespace
