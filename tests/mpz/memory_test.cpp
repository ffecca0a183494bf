// Memory behaviour of the digit layer: an allocation failure at any point
// leaves every operand (and dest) as it was; sizes beyond what a digit array
// can hold raise MemoryError instead of wrapping; digit arrays are not
// scanned by the collector; borrowed fixed arrays serve as operands and as
// destinations that fit.
#include <cstdint>

#include "mpz_test_support.h"
#include "py/gc.h"

namespace {

using namespace mpztest;
using objtest::raises;

using MpzMemory = MpzTest;

// Index of the first case of the table with at least min_len digits in both
// operands, for the given op.
size_t big_case(op_t op, uint32_t min_len) {
    for (size_t i = 0; i < std::size(kBinaryCases); ++i) {
        const binary_case_t &c = kBinaryCases[i];
        if (c.op == op && kNums[c.a].len >= min_len && kNums[c.b].len >= min_len && c.a != c.b) {
            return i;
        }
    }
    return SIZE_MAX;
}

// Runs op for the nth-allocation fault, n = 1, 2, ... until no fault fires,
// and then checks the result. Each run starts from fresh copies; aliasing
// selects the placement: 0 a fresh dest, 1 dest == lhs, 2 dest == rhs.
template <typename Op>
void fault_loop(uint32_t ia, uint32_t ib, uint32_t ir, int aliasing, Op op) {
    for (size_t nth = 1;; ++nth) {
        ASSERT_LT(nth, 100u) << "faults never stop firing";
        mpz_t a, b, d;
        load(&a, ia);
        load(&b, ib);
        mpz_init_from_int(&d, 99);
        mpz_t *dest = aliasing == 1 ? &a : aliasing == 2 ? &b : &d;
        gc_fault_set(nth, false);
        const om_obj_type_t *raised = raises([&] { op(dest, &a, &b); });
        bool fired = gc_fault_fired();
        gc_fault_set(0, false);
        ASSERT_EQ(gc_verify(), nullptr);
        if (!fired) {
            ASSERT_EQ(raised, nullptr);
            ASSERT_TRUE(holds(*dest, ir)) << "placement " << aliasing;
            return;
        }
        ASSERT_EQ(raised, &om_type_MemoryError) << "fault " << nth;
        ASSERT_TRUE(holds(a, ia)) << "fault " << nth << " placement " << aliasing;
        ASSERT_TRUE(holds(b, ib)) << "fault " << nth << " placement " << aliasing;
        om_int_t v;
        ASSERT_TRUE(mpz_as_int_checked(&d, &v) && v == 99);
    }
}

TEST_F(MpzMemory, FailedAllocationLeavesOperandsIntact) {
    static const struct {
        op_t op;
        void (*fun)(mpz_t *, const mpz_t *, const mpz_t *);
    } ops[] = {
        {OP_ADD, mpz_add_inpl}, {OP_SUB, mpz_sub_inpl}, {OP_MUL, mpz_mul_inpl},
        {OP_AND, mpz_and_inpl}, {OP_OR, mpz_or_inpl}, {OP_XOR, mpz_xor_inpl},
    };
    for (const auto &o : ops) {
        size_t i = big_case(o.op, 20);
        ASSERT_NE(i, SIZE_MAX);
        const binary_case_t &c = kBinaryCases[i];
        for (int aliasing = 0; aliasing < 3; ++aliasing) {
            SCOPED_TRACE(::testing::Message() << "op " << (int)o.op);
            fault_loop(c.a, c.b, c.r, aliasing, o.fun);
        }
    }
}

TEST_F(MpzMemory, FailedDivisionLeavesBothOperandsIntact) {
    size_t i = big_case(OP_FLOORDIV, 8);
    ASSERT_NE(i, SIZE_MAX);
    const binary_case_t &q = kBinaryCases[i], &r = kBinaryCases[i + 1];
    ASSERT_EQ(r.op, OP_MOD);
    // Quotient into lhs and remainder into rhs, under every fault.
    fault_loop(q.a, q.b, q.r, 1, [](mpz_t *dest, mpz_t *a, mpz_t *b) { mpz_divmod_inpl(dest, b, a, b); });
    fault_loop(q.a, q.b, r.r, 2, [](mpz_t *dest, mpz_t *a, mpz_t *b) { mpz_divmod_inpl(a, dest, a, b); });
}

TEST_F(MpzMemory, FailedPowerShiftAndParseLeaveOperandsIntact) {
    for (const pow_case_t &c : kPowCases) {
        if (kNums[c.r].len < 30 || c.exp < 5) {
            continue;
        }
        mpz_t e;
        mpz_init_from_int(&e, (om_int_t)c.exp);
        for (int aliasing = 0; aliasing < 2; ++aliasing) {
            fault_loop(c.a, c.a, c.r, aliasing, [&](mpz_t *dest, mpz_t *a, mpz_t *) { mpz_pow_inpl(dest, a, &e); });
        }
        mpz_deinit(&e);
        break;
    }
    for (const shift_case_t &c : kShiftCases) {
        if (kNums[c.a].len < 10 || c.n < 100) {
            continue;
        }
        uint32_t n = c.n;
        auto f = c.op == OP_SHL ? mpz_shl_inpl : mpz_shr_inpl;
        fault_loop(c.a, c.a, c.r, 1, [&](mpz_t *dest, mpz_t *a, mpz_t *) { f(dest, a, n); });
        if (c.op == OP_SHR) {
            break;
        }
    }
    for (const from_str_case_t &c : kFromStrCases) {
        if (c.length < 200) {
            continue;
        }
        // The record parsed into keeps its old value when the parse fails.
        fault_loop(c.r, c.r, c.r, 1, [&](mpz_t *dest, mpz_t *, mpz_t *) {
            mpz_set_from_str(dest, c.text, c.length, c.neg, c.base);
        });
        break;
    }
}

TEST_F(MpzMemory, SizesBeyondAnyArrayRaiseMemoryError) {
    mpz_t one, two, big, d;
    mpz_init_from_int(&one, 1);
    mpz_init_from_int(&two, -2);
    mpz_init_zero(&big);
    mpz_init_from_int(&d, 5);
    mpz_set_from_ll(&big, 1ll << 40, true);
    // Shifts whose digit count does not fit a size: nothing is allocated.
    EXPECT_EQ(raises([&] { mpz_shl_inpl(&d, &one, SIZE_MAX); }), &om_type_MemoryError);
    EXPECT_EQ(raises([&] { mpz_shl_inpl(&one, &one, SIZE_MAX - 15); }), &om_type_MemoryError);
    om_int_t v;
    ASSERT_TRUE(mpz_as_int_checked(&one, &v) && v == 1);
    ASSERT_TRUE(mpz_as_int_checked(&d, &v) && v == 5);
    // A power that would need more bits than any array has fails at once.
    EXPECT_EQ(raises([&] { mpz_pow_inpl(&d, &two, &big); }), &om_type_MemoryError);
    ASSERT_TRUE(mpz_as_int_checked(&d, &v) && v == 5);
    // Values whose size does not grow stay cheap: 0 << huge, x >> huge, (+-1) ** huge.
    const struct {
        int which;
        om_int_t value;
        om_int_t expect;
    } cheap[] = {{0, 0, 0}, {1, 12345, 0}, {1, -12345, -1}, {2, 1, 1}, {2, -1, 1}, {3, -1, -1}};
    for (const auto &c : cheap) {
        mpz_t x;
        mpz_init_from_int(&x, c.value);
        if (c.which == 0) {
            mpz_shl_inpl(&d, &x, SIZE_MAX);
        } else if (c.which == 1) {
            mpz_shr_inpl(&d, &x, SIZE_MAX);
        } else {
            mpz_t e;
            mpz_init_zero(&e);
            mpz_set_from_ll(&e, c.which == 2 ? 1ll << 40 : (1ll << 40) + 1, true);
            mpz_pow_inpl(&d, &x, &e);
            mpz_deinit(&e);
        }
        EXPECT_TRUE(mpz_as_int_checked(&d, &v) && v == c.expect) << c.which << " " << c.value;
        mpz_deinit(&x);
    }
    mpz_deinit(&one);
    mpz_deinit(&two);
    mpz_deinit(&big);
    mpz_deinit(&d);
}

// The address of a block, disguised so that no word of this frame holds it.
constexpr uint32_t kMask = 0x5a5a5a5au;
__attribute__((noinline)) uint32_t disguised_block(void) {
    return (uint32_t)(uintptr_t)m_malloc(16) ^ kMask;
}

TEST_F(MpzMemory, DigitsAreNotScannedByTheCollector) {
    // The block's address is rebuilt inside the digits only (by xor), so
    // the digits are the only place that holds it. Collections happen only
    // where this test asks for them.
    gc_stress_set(false);
    mpz_t z, mask;
    mpz_init_zero(&z);
    mpz_init_zero(&mask);
    uint32_t hidden = disguised_block();
    mpz_set_from_ll(&z, hidden, false);
    mpz_set_from_ll(&mask, kMask, false);
    mpz_xor_inpl(&z, &z, &mask);
    // Control: the same word in a scanned block keeps the block alive.
    uint32_t hidden2 = disguised_block();
    uint32_t *scanned = static_cast<uint32_t *>(m_malloc(16));
    scanned[0] = hidden2;
    scanned[0] ^= kMask;
    gc_collect();
    EXPECT_EQ(gc_nbytes((void *)(uintptr_t)(hidden2 ^ kMask)), 16u);
    EXPECT_EQ(gc_nbytes((void *)(uintptr_t)(hidden ^ kMask)), 0u);
    EXPECT_EQ(mpz_as_uint_truncated(&z), hidden ^ kMask);   // the digits themselves survive
    mpz_deinit(&z);
    mpz_deinit(&mask);
}

TEST_F(MpzMemory, FixedArraysAsOperandsAndDestinations) {
    // A small operand on a two-digit stack array meets big ones.
    mpz_dig_t small_dig[2];
    mpz_t small, big, d;
    mpz_init_fixed_from_int(&small, small_dig, 2, -70000);
    mpz_init_zero(&big);
    mpz_init_zero(&d);
    mpz_set_from_str(&big, "123456789012345678901234567890", 30, false, 10);
    mpz_add_inpl(&d, &small, &big);
    mpz_t want;
    mpz_init_zero(&want);
    mpz_set_from_str(&want, "123456789012345678901234497890", 30, false, 10);
    EXPECT_EQ(mpz_cmp(&d, &want), 0);
    mpz_mul_inpl(&d, &big, &small);
    mpz_set_from_str(&want, "8641975230864197523086419752300000", 34, true, 10);
    EXPECT_EQ(mpz_cmp(&d, &want), 0);
    // Results that fit stay in the borrowed array, also when it is aliased.
    mpz_t ten;
    mpz_init_from_int(&ten, 10);
    mpz_mul_inpl(&small, &small, &ten);   // -700000
    mpz_divmod_inpl(&d, &small, &small, &ten);   // remainder 0 into the fixed record
    om_int_t v;
    EXPECT_TRUE(mpz_as_int_checked(&d, &v) && v == -70000);
    EXPECT_TRUE(small.fixed_dig && small.dig == small_dig && small.len == 0 && !small.neg);
    mpz_not_inpl(&small, &small);
    EXPECT_TRUE(mpz_as_int_checked(&small, &v) && v == -1 && small.dig == small_dig);
    mpz_deinit(&small);   // leaves the borrowed array alone
    mpz_deinit(&big);
    mpz_deinit(&d);
    mpz_deinit(&want);
    mpz_deinit(&ten);
}

}   // namespace
