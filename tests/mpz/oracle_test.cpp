// The digit layer against the generated case tables: every operation into
// a fresh record, into a record that already holds digits, and into each of
// its own operands (dest == lhs, dest == rhs, dest == lhs == rhs).
#include "mpz_test_support.h"

namespace {

using namespace mpztest;

// Runs each row of the generated case tables through the digit layer and compares what comes back
// with the pool value the row names. Rows carry pool indexes rather than numbers: load turns an
// index into an operand record, and holds checks both the value and the form of a result. Aliased
// calls overwrite an operand, so the tests reload it before using it as input again. Records live
// on the heap that the fixture sets up for one test, and each is released before the next row
// starts.
typedef void (*binary_fun_t)(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);

// Fits the two-result mpz_divmod_inpl into binary_fun_t by sending the remainder to a scratch
// record. That record is local, so it never coincides with dest, lhs or rhs, whatever placement
// the caller is testing.
void floordiv(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t rem;
    mpz_init_zero(&rem);
    mpz_divmod_inpl(dest, &rem, lhs, rhs);
    mpz_deinit(&rem);
}

// Mirror of floordiv: here the quotient is the discarded half and dest receives the remainder.
void mod(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t quo;
    mpz_init_zero(&quo);
    mpz_divmod_inpl(&quo, dest, lhs, rhs);
    mpz_deinit(&quo);
}

// Callers use the returned pointer unchecked, so an operator that appears in kBinaryCases needs
// its own case here. The default only covers op_t values that belong to other tables.
binary_fun_t binary_fun(op_t op) {
    switch (op) {
        case OP_ADD: return mpz_add_inpl;
        case OP_SUB: return mpz_sub_inpl;
        case OP_MUL: return mpz_mul_inpl;
        case OP_FLOORDIV: return floordiv;
        case OP_MOD: return mod;
        case OP_AND: return mpz_and_inpl;
        case OP_OR: return mpz_or_inpl;
        case OP_XOR: return mpz_xor_inpl;
        default: return nullptr;
    }
}

using MpzOracle = MpzTest;

TEST_F(MpzOracle, BinaryOperationsInEveryPlacement) {
    for (const binary_case_t &c : kBinaryCases) {
        binary_fun_t f = binary_fun(c.op);
        SCOPED_TRACE(::testing::Message() << "op " << (int)c.op << " " << show(c.a) << " " << show(c.b));
        mpz_t a, b, d;
        load(&a, c.a);
        load(&b, c.b);
        mpz_init_zero(&d);
        f(&d, &a, &b);
        // The exact flag also pins the allocation: a fresh dest must end with as many digits as
        // the result has, but at least 2. A one-digit result needs alloc 2, and a zero that never
        // got an array needs alloc 0. The later placements drop the flag, because a reused array
        // may be larger than the result.
        ASSERT_TRUE(holds(d, c.r, true));
        ASSERT_TRUE(holds(a, c.a));
        ASSERT_TRUE(holds(b, c.b));
        // A dest that already holds digits of its own (reused when they suffice).
        mpz_add_inpl(&d, &b, &a);   // any value; then the real case over it
        f(&d, &a, &b);
        ASSERT_TRUE(holds(d, c.r));
        mpz_deinit(&d);
        // dest == lhs, then dest == rhs.
        f(&a, &a, &b);
        ASSERT_TRUE(holds(a, c.r));
        ASSERT_TRUE(holds(b, c.b));
        // The aliased call left the result in a, so the operand has to be rebuilt before the dest
        // == rhs case.
        mpz_deinit(&a);
        load(&a, c.a);
        f(&b, &a, &b);
        ASSERT_TRUE(holds(b, c.r));
        ASSERT_TRUE(holds(a, c.a));
        // Equal pool indexes mean equal values, so one record can stand for both operands. It
        // needs no reload: the assertion just above showed that a still holds its operand.
        if (c.a == c.b) {
            f(&a, &a, &a);
            ASSERT_TRUE(holds(a, c.r));
        }
        mpz_deinit(&a);
        mpz_deinit(&b);
    }
}

// Quotient and remainder together, each written over an operand.
TEST_F(MpzOracle, DivmodIntoItsOwnOperands) {
    size_t checked = 0;
    // The bound is written as i + 1 so that the look-ahead to r stays inside the table.
    for (size_t i = 0; i + 1 < std::size(kBinaryCases); ++i) {
        const binary_case_t &q = kBinaryCases[i], &r = kBinaryCases[i + 1];
        if (q.op != OP_FLOORDIV) {
            continue;
        }
        ASSERT_TRUE(r.op == OP_MOD && r.a == q.a && r.b == q.b);   // the generator pairs them
        SCOPED_TRACE(::testing::Message() << show(q.a) << " divmod " << show(q.b));
        mpz_t a, b;
        load(&a, q.a);
        load(&b, q.b);
        // Both outputs land on inputs that the division still has to read. The second round swaps
        // the outputs, so each operand is overwritten once by the quotient and once by the
        // remainder.
        mpz_divmod_inpl(&a, &b, &a, &b);
        ASSERT_TRUE(holds(a, q.r));
        ASSERT_TRUE(holds(b, r.r));
        mpz_deinit(&a);
        mpz_deinit(&b);
        load(&a, q.a);
        load(&b, q.b);
        mpz_divmod_inpl(&b, &a, &a, &b);
        ASSERT_TRUE(holds(b, q.r));
        ASSERT_TRUE(holds(a, r.r));
        mpz_deinit(&a);
        mpz_deinit(&b);
        ++checked;
    }
    // Without this floor the test would pass silently if the table held few or no floor divisions.
    EXPECT_GT(checked, 1000u);
}

TEST_F(MpzOracle, Comparisons) {
    for (const cmp_case_t &c : kCmpCases) {
        mpz_t a, b;
        load(&a, c.a);
        load(&b, c.b);
        int got = mpz_cmp(&a, &b);
        // Only the sign of mpz_cmp counts, so its result is reduced to -1, 0 or 1 first; a return
        // of 7 becomes 1 - 0 = 1.
        ASSERT_EQ((got > 0) - (got < 0), c.sign) << show(c.a) << " <=> " << show(c.b);
        mpz_deinit(&a);
        mpz_deinit(&b);
    }
}

TEST_F(MpzOracle, PowerIntoFreshAndAliasedRecords) {
    for (const pow_case_t &c : kPowCases) {
        SCOPED_TRACE(::testing::Message() << show(c.a) << " ** " << c.exp);
        mpz_t a, e, d;
        load(&a, c.a);
        mpz_init_from_int(&e, (om_int_t)c.exp);
        mpz_init_zero(&d);
        mpz_pow_inpl(&d, &a, &e);
        ASSERT_TRUE(holds(d, c.r, true));
        ASSERT_TRUE(holds(a, c.a));
        mpz_pow_inpl(&a, &a, &e);
        ASSERT_TRUE(holds(a, c.r));
        mpz_deinit(&a);
        load(&a, c.a);
        // The exponent record is the dest this time. It comes last because e is overwritten here,
        // while both earlier calls still needed it.
        mpz_pow_inpl(&e, &a, &e);
        ASSERT_TRUE(holds(e, c.r));
        mpz_deinit(&a);
        mpz_deinit(&e);
        mpz_deinit(&d);
    }
}

TEST_F(MpzOracle, ShiftsAndUnaryOperations) {
    for (const shift_case_t &c : kShiftCases) {
        SCOPED_TRACE(::testing::Message() << show(c.a) << (c.op == OP_SHL ? " << " : " >> ") << c.n);
        auto f = c.op == OP_SHL ? mpz_shl_inpl : mpz_shr_inpl;
        mpz_t a, d;
        load(&a, c.a);
        mpz_init_zero(&d);
        f(&d, &a, c.n);
        ASSERT_TRUE(holds(d, c.r, true));
        f(&a, &a, c.n);
        ASSERT_TRUE(holds(a, c.r));
        mpz_deinit(&a);
        mpz_deinit(&d);
    }
    for (const unary_case_t &c : kUnaryCases) {
        SCOPED_TRACE(::testing::Message() << "op " << (int)c.op << " " << show(c.a));
        // Any unary operator other than negation and inversion is run as the absolute value.
        auto f = c.op == OP_NEG ? mpz_neg_inpl : c.op == OP_NOT ? mpz_not_inpl : mpz_abs_inpl;
        mpz_t a, d;
        load(&a, c.a);
        mpz_init_zero(&d);
        f(&d, &a);
        ASSERT_TRUE(holds(d, c.r, true));
        ASSERT_TRUE(holds(a, c.a));
        f(&a, &a);
        ASSERT_TRUE(holds(a, c.r));
        mpz_deinit(&a);
        mpz_deinit(&d);
    }
}

TEST_F(MpzOracle, MachineWordAndFloatViews) {
    for (const info_case_t &c : kInfoCases) {
        SCOPED_TRACE(show(c.a));
        mpz_t a;
        load(&a, c.a);
        EXPECT_EQ(mpz_bit_length(&a), c.bit_length);
        EXPECT_EQ(mpz_as_uint_truncated(&a), c.truncated);
        EXPECT_EQ((om_uint_t)mpz_hash(&a), c.truncated);
        // 12345 is a marker: when the value does not fit, the conversion must report false and
        // leave v as it was.
        om_int_t v = 12345;
        EXPECT_EQ(mpz_as_int_checked(&a, &v), c.fits);
        EXPECT_EQ(v, c.fits ? c.value : 12345);
        om_float_t f = mpz_as_float(&a);
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        // Comparing bit patterns demands the exact rounding and tells 0.0 from -0.0, which compare
        // equal as floats.
        EXPECT_EQ(bits, c.float_bits);
        mpz_deinit(&a);
    }
}

TEST_F(MpzOracle, TwosComplementBytes) {
    for (const to_bytes_case_t &c : kToBytesCases) {
        SCOPED_TRACE(::testing::Message() << show(c.a) << " in " << c.length << (c.big_endian ? " big" : " little"));
        mpz_t a;
        load(&a, c.a);
        // For a length of 2 the buffer is guard, two bytes, guard, and writing starts at buf[1].
        // For a length of 0 both guards must survive untouched.
        std::string buf(c.length + 2, '\x5a');   // a guard byte on each side
        mpz_as_bytes(&a, c.big_endian, c.is_signed, c.length, reinterpret_cast<uint8_t *>(&buf[1]));
        EXPECT_EQ(buf, "\x5a" + std::string(c.bytes, c.length) + "\x5a");
        mpz_deinit(&a);
    }
    for (const from_bytes_case_t &c : kFromBytesCases) {
        SCOPED_TRACE(::testing::Message() << c.length << " bytes" << (c.big_endian ? " big" : " little"));
        mpz_t d;
        mpz_init_zero(&d);
        mpz_set_from_bytes(&d, c.big_endian, c.length, reinterpret_cast<const uint8_t *>(c.bytes));
        ASSERT_TRUE(holds(d, c.r, true));
        // The second conversion finds digits already in d, so only the value is checked, not the
        // size of the array.
        mpz_set_from_bytes(&d, c.big_endian, c.length, reinterpret_cast<const uint8_t *>(c.bytes));
        ASSERT_TRUE(holds(d, c.r));
        mpz_deinit(&d);
    }
}

TEST_F(MpzOracle, TextAndFloatSources) {
    for (const from_str_case_t &c : kFromStrCases) {
        SCOPED_TRACE(::testing::Message() << "'" << std::string(c.text, c.length) << "' base " << c.base);
        mpz_t d;
        // Starting from -7 rather than zero shows that the parser replaces both the old digits and
        // the old sign.
        mpz_init_from_int(&d, -7);
        EXPECT_EQ(mpz_set_from_str(&d, c.text, c.length, c.neg, c.base), c.used);
        ASSERT_TRUE(holds(d, c.r));
        mpz_deinit(&d);
    }
    for (const from_float_case_t &c : kFromFloatCases) {
        om_float_t f;
        // The table stores floats as bit patterns, so the input reaches the conversion without
        // passing through decimal text.
        memcpy(&f, &c.bits, sizeof(f));
        SCOPED_TRACE(::testing::Message() << "float " << f);
        mpz_t d;
        mpz_init_zero(&d);
        mpz_set_from_float(&d, f);
        ASSERT_TRUE(holds(d, c.r, true));
        mpz_deinit(&d);
    }
}

}   // namespace
