// range: construction limits, lengths at the 32-bit extremes, indexing,
// slices giving ranges, iteration, printing and attributes. slice:
// construction, resolution against a length, attributes and indices().
#include "seq_support.h"

#include "py/objint.h"

namespace {

using namespace seqtest;
using objtest::raises;

using RangeTest = SeqTest;

// The limits are held as long long so that kMax + 1 and kMin - 1 can be formed without overflow.
constexpr long long kMin = INT32_MIN;
constexpr long long kMax = INT32_MAX;

// Builds the range through its constructor with all three arguments given. Values outside 32 bits
// can be passed on, which the tests of the limits use.
om_obj_t R(long long a, long long b, long long c = 1) {
    return make(&om_type_range, {om_obj_new_int_from_ll(a), om_obj_new_int_from_ll(b), om_obj_new_int_from_ll(c)});
}

// The value of a non-negative int word below 2^32 (small or big).
unsigned long long uvalue(om_obj_t o) { return (uint32_t)om_obj_get_int_truncated(o); }

TEST_F(RangeTest, LengthsAtTheThirtyTwoBitExtremes) {
    // The length is the distance divided by the step, rounded up. From kMin to kMax the distance
    // is 2^32 - 1, so step 2 gives 2^31; step kMax goes in twice with 1 left over, giving 3. A
    // step that points away from the stop gives 0.
    struct { long long start, stop, step, len; } cases[] = {
        {kMin, kMax, 1, 0xffffffffLL},
        {kMax, kMin, -1, 0xffffffffLL},
        {kMin, kMax, 2, 0x80000000LL},
        {kMin, kMax, kMax, 3},
        {kMax, kMin, kMin, 2},
        {kMin, kMax, kMin, 0},
        {0, kMax, 1 << 30, 2},
        {0, -10, -3, 4},
        {0, 10, 3, 4},
        {5, 5, 1, 0},
        {10, 0, 1, 0},
        {0, 10, -1, 0},
        {-1, 0, 1, 1},
    };
    for (auto &c : cases) {
        om_obj_t r = R(c.start, c.stop, c.step);
        om_obj_t len = om_obj_len(r);
        // The length must change to a big integer exactly where it passes the small integer limit.
        EXPECT_EQ(om_obj_is_small_int(len), c.len <= OM_SMALL_INT_MAX) << repr(r);
        EXPECT_EQ(uvalue(len), (unsigned long long)c.len) << repr(r);
        EXPECT_EQ(om_obj_is_true(r), c.len != 0) << repr(r);
        // Iteration yields exactly len elements, the last one start + (len - 1) * step.
        if (c.len < 100) {
            // Long ranges are left out here, as walking up to 2^32 - 1 elements would take far too
            // long.
            om_obj_iter_buf_t buf;
            om_obj_t it = om_getiter(r, &buf);
            long long n = 0, last = 0;
            for (om_obj_t x; (x = om_iternext(it)) != OM_OBJ_STOP_ITERATION; ++n) {
                last = om_obj_get_int(x);
            }
            EXPECT_EQ(n, c.len) << repr(r);
            if (n > 0) {
                // For kMin to kMax by kMax the third element is -2147483648 + 2 * 2147483647 =
                // 2147483646. One more step would leave 32 bits, so the iteration has to end
                // without yielding such a value.
                EXPECT_EQ(last, c.start + (n - 1) * c.step) << repr(r);
            }
        }
    }
}

TEST_F(RangeTest, ConstructionLimits) {
    EXPECT_EQ(raises([] { R(0, 10, 0); }), &om_type_ValueError);
    // The value 2^31 is the first one too large for a bound, and kMin - 1 on the next line the
    // first one too small.
    EXPECT_EQ(raises([] { make(&om_type_range, {om_obj_new_int_from_ll(kMax + 1)}); }), &om_type_OverflowError);
    EXPECT_EQ(raises([] { R(kMin - 1, 0); }), &om_type_OverflowError);
    EXPECT_EQ(raises([] { make(&om_type_range); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_range, {I(1), I(2), I(3), I(4)}); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_range, {om_const_none}); }), &om_type_TypeError);
    // A single argument is the stop, with start 0; two are start and stop.
    EXPECT_EQ(ints(make(&om_type_range, {I(3)})), (std::vector<om_int_t>{0, 1, 2}));
    EXPECT_EQ(ints(make(&om_type_range, {I(2), I(5)})), (std::vector<om_int_t>{2, 3, 4}));
}

TEST_F(RangeTest, IndexingAndSlices) {
    om_obj_t r = R(0, 10);
    EXPECT_EQ(load(r, I(3)), I(3));
    EXPECT_EQ(load(r, I(-1)), I(9));
    EXPECT_EQ(raises([&] { load(r, I(10)); }), &om_type_IndexError);
    // Adding the length to -11 gives -1, still before the first element.
    EXPECT_EQ(raises([&] { load(r, I(-11)); }), &om_type_IndexError);
    EXPECT_EQ(raises([&] { load(r, om_const_none); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_subscr(r, I(0), I(1)); }), &om_type_TypeError);

    // Elements of a range longer than 2^31 are reached from either end.
    om_obj_t wide = R(kMin, kMax);
    // The length is 2^32 - 1, so index -1 becomes 2^32 - 2, which does not fit a signed 32-bit
    // word. Added to kMin it gives 2^31 - 2, that is kMax - 1.
    EXPECT_EQ(om_obj_get_int(load(wide, I(-1))), kMax - 1);
    EXPECT_EQ(om_obj_get_int(load(wide, I(0))), kMin);

    // Steps multiply, and the bounds are elements looked up by index. Range(0, 20, 3) has 7
    // elements, so 1:-1 covers indexes 1 to 5: it starts at 3 and stops at element 6, which is 18.
    // Reversing kMin to kMax would need the stop kMin - 1, so that slice must raise.
    struct { om_obj_t r, s; const char *want; } cases[] = {
        {R(0, 10), slice(I(2), I(8), I(2)), "range(2, 8, 2)"},
        {R(0, 10), slice(N, N, I(-1)), "range(9, -1, -1)"},
        {R(0, 20, 3), slice(I(1), I(-1)), "range(3, 18, 3)"},
        {R(10, 0, -2), slice(N, N, I(2)), "range(10, 0, -4)"},
        {R(0, 10), slice(I(20), N), "range(10, 10)"},
        // The natural stop would leave 32 bits; the same elements are kept.
        {R(0, kMax, 2), slice(N, N), "range(0, 2147483647, 2)"},
        // range(1, 2**31) cannot be held in 32 bits.
        {R(kMax, 0, -1), slice(N, N, I(-1)), nullptr},
        {R(kMin, kMax), slice(N, N, I(-1)), nullptr},
    };
    for (auto &c : cases) {
        // A null text marks the rows whose result cannot be represented.
        if (c.want == nullptr) {
            EXPECT_EQ(raises([&] { load(c.r, c.s); }), &om_type_OverflowError) << repr(c.r);
            continue;
        }
        om_obj_t got = load(c.r, c.s);
        EXPECT_EQ(om_obj_get_type(got), &om_type_range);
        EXPECT_EQ(repr(got), c.want) << repr(c.r) << "[" << repr(c.s) << "]";
    }
    EXPECT_EQ(ints(load(R(0, 10), slice(I(2), I(8), I(2)))), (std::vector<om_int_t>{2, 4, 6}));
    om_obj_t full = load(R(0, kMax, 2), slice(N, N));
    // The distance 2^31 - 1 divided by 2 and rounded up is 2^30, so the adjusted stop has dropped
    // no element.
    EXPECT_EQ(uvalue(om_obj_len(full)), 1u << 30);
    EXPECT_EQ(raises([&] { load(r, slice(N, N, I(0))); }), &om_type_ValueError);
}

TEST_F(RangeTest, PrintingAttributesAndIdentity) {
    // A step of 1 is left out of the text, while other steps are printed.
    EXPECT_EQ(repr(R(0, 10)), "range(0, 10)");
    EXPECT_EQ(repr(R(-5, 10, 3)), "range(-5, 10, 3)");
    EXPECT_EQ(repr(R(kMin, kMax, -7)), "range(-2147483648, 2147483647, -7)");

    om_obj_t r = R(kMin, 7, 3);
    EXPECT_EQ(om_obj_get_int(om_load_attr(r, OM_QSTR_start)), kMin);
    EXPECT_EQ(om_load_attr(r, OM_QSTR_stop), I(7));
    EXPECT_EQ(om_load_attr(r, OM_QSTR_step), I(3));
    // The three attributes can be read but not replaced.
    EXPECT_EQ(raises([&] { om_store_attr(r, OM_QSTR_start, I(0)); }), &om_type_AttributeError);

    // No equality of their own: ranges compare by identity; `in` iterates.
    om_obj_t a = R(0, 3), b = R(0, 3);
    EXPECT_FALSE(om_obj_equal(a, b));
    EXPECT_TRUE(om_obj_equal(a, a));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, a), om_unary_op(OM_UNARY_OP_HASH, a));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(2), a), om_const_true);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, I(3), a), om_const_false);
}

// ---- slice ------------------------------------------------------------------------------

using SliceTest = SeqTest;

TEST_F(SliceTest, ResolutionAgainstALength) {
    // With a negative step a resolved stop of -1 means "before the first item" and must not be
    // read as the last one. For length 10, -11 becomes -1 that way, while a given stop of -1
    // becomes 9. In the row 3:-1:-1 the stop 9 lies above the start, so the slice is empty.
    struct { om_obj_t a, b, c; om_int_t len; om_bound_slice_t want; } cases[] = {
        {N, N, N, 10, {0, 10, 1}},
        {I(-3), N, N, 10, {7, 10, 1}},
        {I(-20), I(20), N, 10, {0, 10, 1}},
        {I(5), I(2), N, 10, {5, 2, 1}},
        {N, N, I(-1), 10, {9, -1, -1}},
        {I(20), I(-20), I(-1), 10, {9, -1, -1}},
        {I(-1), I(-11), I(-2), 10, {9, -1, -2}},
        {I(3), I(-1), I(-1), 10, {3, 9, -1}},
        {N, N, I(-1), 0, {-1, -1, -1}},
        {N, N, I(3), 0, {0, 0, 3}},
    };
    for (auto &c : cases) {
        om_obj_t s = slice(c.a, c.b, c.c);
        om_bound_slice_t got;
        om_obj_slice_indices(s, c.len, &got);
        EXPECT_EQ(got.start, c.want.start) << repr(s) << " len " << c.len;
        EXPECT_EQ(got.stop, c.want.stop) << repr(s) << " len " << c.len;
        EXPECT_EQ(got.step, c.want.step) << repr(s) << " len " << c.len;
        // indices() gives the same as a tuple.
        om_obj_t t = call(s, OM_QSTR_indices, {I(c.len)});
        EXPECT_EQ(repr(t), "(" + std::to_string(c.want.start) + ", " + std::to_string(c.want.stop) + ", " +
                               std::to_string(c.want.step) + ")");
        // The fast form answers only for step 1, with stop never below start.
        om_bound_slice_t fast;
        // For 5:2 the general form keeps stop 2, while the fast form raises it to 5, so stop minus
        // start can be used as a length without going negative.
        bool is_fast = om_seq_get_fast_slice_indexes((size_t)c.len, s, &fast);
        EXPECT_EQ(is_fast, c.want.step == 1);
        if (is_fast) {
            EXPECT_EQ(fast.start, c.want.start);
            EXPECT_EQ(fast.stop, c.want.stop < c.want.start ? c.want.start : c.want.stop);
        }
    }
    om_bound_slice_t b;
    EXPECT_EQ(raises([&] { om_obj_slice_indices(slice(N, N, I(0)), 5, &b); }), &om_type_ValueError);
    // A negative length is refused by indices() itself, whatever the slice holds.
    EXPECT_EQ(raises([&] { call(slice(N, N), OM_QSTR_indices, {I(-1)}); }), &om_type_ValueError);
}

TEST_F(SliceTest, ConstructionAttributesAndPrinting) {
    // As with range, a single argument is the stop; the parts left out are None.
    om_obj_t s1 = make(&om_type_slice, {I(5)});
    EXPECT_EQ(repr(s1), "slice(None, 5, None)");
    om_obj_t s3 = make(&om_type_slice, {I(1), I(2), I(3)});
    EXPECT_EQ(repr(s3), "slice(1, 2, 3)");
    EXPECT_EQ(repr(make(&om_type_slice, {I(1), I(2)})), "slice(1, 2, None)");
    EXPECT_EQ(om_load_attr(s3, OM_QSTR_start), I(1));
    EXPECT_EQ(om_load_attr(s3, OM_QSTR_stop), I(2));
    EXPECT_EQ(om_load_attr(s3, OM_QSTR_step), I(3));
    EXPECT_EQ(om_load_attr(s1, OM_QSTR_start), om_const_none);
    EXPECT_EQ(raises([&] { make(&om_type_slice); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { make(&om_type_slice, {I(1), I(2), I(3), I(4)}); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_store_attr(s3, OM_QSTR_start, I(0)); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_unary_op(OM_UNARY_OP_HASH, s3); }), &om_type_TypeError);

    // A subclass reaches the constructor with its own type record.
    const om_obj_type_t *slice_type = &om_type_slice;
    // The constructor is called straight from its slot, with one positional and no keyword
    // argument, but with the range type in place of its own. It has to refuse the foreign type
    // even though the argument itself is valid.
    EXPECT_EQ(raises([&] {
                  om_obj_t one = I(1);
                  OM_OBJ_TYPE_GET_SLOT(slice_type, make_new)(&om_type_range, 1, 0, &one);
              }),
              &om_type_NotImplementedError);
}

}   // namespace
