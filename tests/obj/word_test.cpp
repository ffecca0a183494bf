// The object word: every kind's encoding, the order of the kind tests, the
// float round-trip rule and NaN canonicalisation, and om_obj_get_type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py/obj.h"

namespace {

// memcpy copies the representation without breaking the aliasing rules. Comparing bits rather than
// floats matters here, because == calls 0.0 and -0.0 equal and a NaN unequal to itself.
static uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
static float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Exactly one kind test holds for every value word.
static int kinds(om_obj_t w) {
    // Each test counts as 0 or 1, so the sum shows both kinds of mistake: 2 or more means that two
    // encodings overlap, 0 that no test claims the word.
    return om_obj_is_small_int(w) + om_obj_is_obj(w) + om_obj_is_qstr(w) + om_obj_is_immediate_obj(w) +
           om_obj_is_float(w);
}

// The table holds both ends of the signed 31-bit range and the first value beyond each: 0x3fffffff
// fits and 0x40000000 does not, -0x40000000 fits and -0x40000001 does not.
TEST(ObjWord, SmallIntegerLimitsAndRoundTrip) {
    struct {
        om_int_t v;
        bool fits;
    } cases[] = {
        {0, true}, {1, true}, {-1, true}, {0x3fffffff, true}, {-0x40000000, true},
        {0x40000000, false}, {-0x40000001, false}, {INT32_MAX, false}, {INT32_MIN, false}, {0x20000000, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(om_small_int_fits(c.v), c.fits) << c.v;
        if (c.fits) {
            om_obj_t w = om_obj_new_small_int(c.v);
            EXPECT_EQ(kinds(w), 1);
            EXPECT_TRUE(om_obj_is_small_int(w));
            EXPECT_EQ(om_obj_small_int_value(w), c.v);
            // The value sits above a set lowest bit. For example, -1 gives 2 * -1 + 1 = -1, a word
            // with all bits set, and 0x3fffffff gives 0x7fffffff.
            EXPECT_EQ(w, (om_obj_t)(2 * (int64_t)c.v + 1));
        }
    }
    // The unsigned check has only an upper limit. 0xffffffff must be refused, although the same
    // bits read as a signed number would be -1, which fits.
    EXPECT_TRUE(om_small_int_fits_unsigned(0x3fffffffu));
    EXPECT_FALSE(om_small_int_fits_unsigned(0x40000000u));
    EXPECT_FALSE(om_small_int_fits_unsigned(0xffffffffu));
}

TEST(ObjWord, QstrAndImmediateWords) {
    // 216 and 217 lie on either side of the border between the static and the main string pool,
    // and 0x7ffff is the largest number that 19 bits hold. Number 0 also encodes as an ordinary
    // qstr word.
    for (qstr q : {0u, 1u, 216u, 217u, 1000u, 0x7ffffu}) {
        om_obj_t w = om_obj_new_qstr(q);
        EXPECT_EQ(kinds(w), 1) << q;
        EXPECT_TRUE(om_obj_is_qstr(w)) << q;
        EXPECT_EQ(om_obj_qstr_value(w), q);
    }
    // One past the 19-bit range would spill into the mask bits.
    EXPECT_FALSE(om_obj_is_qstr(om_obj_new_qstr(0x80000u)));

    // The three words share the low bits 1110 and differ only above them; false and true are one
    // bit apart (0x1e and 0x3e). The even values keep them apart from small integers, whose lowest
    // bit is set.
    EXPECT_EQ(om_const_none, 0x0000000eu);
    EXPECT_EQ(om_const_false, 0x0000001eu);
    EXPECT_EQ(om_const_true, 0x0000003eu);
    for (om_obj_t w : {om_const_none, om_const_false, om_const_true}) {
        EXPECT_EQ(kinds(w), 1);
        EXPECT_TRUE(om_obj_is_immediate_obj(w));
    }
    EXPECT_EQ(om_obj_new_bool(true), om_const_true);
    EXPECT_EQ(om_obj_new_bool(false), om_const_false);
    // The special words are no values.
    EXPECT_EQ(kinds(OM_OBJ_NULL), 0);
    EXPECT_EQ(kinds(OM_OBJ_SENTINEL), 0);
}

// Round trip: the two lowest mantissa bits are replaced by mantissa bits 2
// and 3, nothing else changes; values whose low bits already equal those
// survive exactly. Swept over every exponent, both signs, several mantissas.
TEST(ObjWord, FloatRoundTripAcrossExponents) {
    // The low four bits decide the outcome. Five of these mantissas survive (0x2aaaaa ends in
    // 1010, where both pairs are 10) and seven change: 0x123456 ends in 0110, so its low pair
    // becomes 01 and it returns as 0x123455.
    const uint32_t mantissas[] = {0x000000, 0x000001, 0x000002, 0x000003, 0x00000c, 0x00000d,
                                  0x2aaaaa, 0x555555, 0x7ffffc, 0x7fffff, 0x123456, 0x400000};
    int exact = 0, changed = 0;
    for (uint32_t sign = 0; sign < 2; ++sign) {
        // Exponent 0 brings in the zeros and subnormals. The sweep stops before 0xff, which marks
        // infinities and NaNs; NaNs do not follow the round-trip rule and have their own test.
        for (uint32_t exp = 0; exp < 0xff; ++exp) {
            for (uint32_t m : mantissas) {
                uint32_t b = (sign << 31) | (exp << 23) | m;
                om_obj_t w = om_obj_new_float(float_of(b));
                ASSERT_EQ(kinds(w), 1) << std::hex << b;
                ASSERT_TRUE(om_obj_is_float(w)) << std::hex << b;
                uint32_t back = bits_of(om_obj_float_value(w));
                // The right-hand term moves bits 2 and 3 down into the cleared places: a mantissa
                // of 0x00000c returns as 0x00000f, and 0x000003 returns as 0.
                uint32_t expect = (b & ~3u) | ((b >> 2) & 3u);
                ASSERT_EQ(back, expect) << std::hex << b;
                (back == b ? exact : changed)++;
            }
        }
    }
    // Both counters must move, otherwise the sweep would have exercised only one side of the rule.
    EXPECT_GT(exact, 0);
    EXPECT_GT(changed, 0);
    // 0.1 ends in binary ...1101: its low bits (01) differ from bits 2-3 (11).
    EXPECT_EQ(bits_of(om_obj_float_value(om_obj_new_float(0.1f))), bits_of(0.1f) | 3u);
    // 1.0 and 2.5 have zeros in their low four bits, so they come back exactly and may be compared
    // as floats.
    EXPECT_EQ(om_obj_float_value(om_obj_new_float(1.0f)), 1.0f);
    EXPECT_EQ(om_obj_float_value(om_obj_new_float(2.5f)), 2.5f);
}

TEST(ObjWord, FloatSpecialValues) {
    // Quiet, signalling and negative NaNs with different payloads all collapse into one word, so
    // sign and payload are lost. The decoded value is compared by its bits, since no NaN equals
    // itself.
    for (uint32_t nan : {0x7fc00000u, 0x7f800001u, 0xffc00001u, 0x7fffffffu, 0xff800003u}) {
        om_obj_t w = om_obj_new_float(float_of(nan));
        EXPECT_EQ(w, OM_OBJ_FLOAT_NAN_WORD) << std::hex << nan;
        EXPECT_TRUE(om_obj_is_float(w));
        EXPECT_EQ(bits_of(om_obj_float_value(w)), 0x7fc00000u);
    }
    // An infinity has the same exponent as a NaN but a zero mantissa, so it must keep its sign and
    // not be folded into the NaN word.
    for (float inf : {INFINITY, -INFINITY}) {
        om_obj_t w = om_obj_new_float(inf);
        EXPECT_TRUE(om_obj_is_float(w));
        EXPECT_EQ(om_obj_float_value(w), inf);
    }
    om_obj_t nz = om_obj_new_float(-0.0f);
    EXPECT_TRUE(om_obj_is_float(nz));
    EXPECT_EQ(bits_of(om_obj_float_value(nz)), 0x80000000u);
    EXPECT_NE(nz, om_obj_new_float(0.0f));
}

TEST(ObjWord, TypeOfEachKind) {
    // This record consists of nothing but the type header, which is all that the type lookup needs
    // from a pointer word.
    static const om_obj_base_t obj = {&om_type_object};
    EXPECT_EQ(om_obj_get_type(om_obj_new_small_int(-5)), &om_type_int);
    EXPECT_EQ(om_obj_get_type(om_const_none), &om_type_NoneType);
    EXPECT_EQ(om_obj_get_type(om_const_false), &om_type_bool);
    EXPECT_EQ(om_obj_get_type(om_const_true), &om_type_bool);
    EXPECT_EQ(om_obj_get_type(om_obj_new_float(1.5f)), &om_type_float);
    EXPECT_EQ(om_obj_get_type(OM_OBJ_FLOAT_NAN_WORD), &om_type_float);
    EXPECT_EQ(om_obj_get_type(om_obj_from_ptr(&obj)), &om_type_object);
    EXPECT_EQ(om_obj_get_type(om_const_ellipsis_obj), &om_type_singleton);
    EXPECT_STREQ(om_obj_get_type_str(om_const_true), "bool");
    EXPECT_STREQ(om_obj_get_type_str(om_obj_new_small_int(3)), "int");
    EXPECT_STREQ(om_obj_get_type_str(om_obj_new_float(0.5f)), "float");
    EXPECT_STREQ(om_obj_get_type_str(om_const_none), "NoneType");
}

// The core records carry the flags and slots of the core-type table.
TEST(ObjWord, CoreTypeRecords) {
    struct {
        const om_obj_type_t *t;
        uint16_t flags;
        const char *name;
    } cases[] = {
        {&om_type_NoneType, 0x0800, "NoneType"}, {&om_type_bool, 0x0808, "bool"},
        {&om_type_int, 0x0800, "int"},           {&om_type_float, 0x080c, "float"},
        {&om_type_type, 0x0000, "type"},         {&om_type_object, 0x0000, "object"},
        {&om_type_singleton, 0x0000, ""},        {&om_type_polymorph_iter, 0x0080, "iterator"},
    };
    // Each record is itself an object whose type is om_type_type. That includes om_type_type,
    // whose header points back to itself.
    for (auto &c : cases) {
        EXPECT_EQ(c.t->flags, c.flags) << c.name;
        EXPECT_STREQ(qstr_str(c.t->name), c.name);
        EXPECT_EQ(c.t->base.type, &om_type_type) << c.name;
    }
    EXPECT_TRUE(OM_OBJ_TYPE_HAS_SLOT(&om_type_NoneType, print));
    EXPECT_FALSE(OM_OBJ_TYPE_HAS_SLOT(&om_type_NoneType, unary_op));
    // The slots are tested as one group, so a failure says that the set is wrong but not which
    // slot; split the condition to find out.
    for (const om_obj_type_t *t : {&om_type_bool}) {
        EXPECT_TRUE(OM_OBJ_TYPE_HAS_SLOT(t, make_new) && OM_OBJ_TYPE_HAS_SLOT(t, print) &&
                    OM_OBJ_TYPE_HAS_SLOT(t, unary_op) && OM_OBJ_TYPE_HAS_SLOT(t, binary_op));
        EXPECT_FALSE(OM_OBJ_TYPE_HAS_SLOT(t, call) || OM_OBJ_TYPE_HAS_SLOT(t, attr));
    }
    EXPECT_TRUE(OM_OBJ_TYPE_HAS_SLOT(&om_type_type, call));
}

}   // namespace
