// The float type's print slot: repr text, ".0" on integral values only, and
// the same text for every print kind.
#include <gtest/gtest.h>

#include <cmath>

#include "../obj/obj_test_support.h"
#include "float_test_support.h"

namespace {

class FloatPrint : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

TEST_F(FloatPrint, ReprAddsPointOnlyWhereNeeded) {
    struct {
        float x;
        const char *expect;
    } cases[] = {
        {1.0f, "1.0"},       {-0.0f, "-0.0"},        {0.0f, "0.0"},         {1e16f, "1e+16"},
        {1e15f, "1000000000000000.0"}, {0.1f, "0.1"}, {-2.5f, "-2.5"},      {1e-5f, "1e-05"},
        {INFINITY, "inf"},   {-INFINITY, "-inf"},    {NAN, "nan"},          {123456.0f, "123456.0"},
        {3e38f, "3e+38"},
    };
    for (const auto &c : cases) {
        om_obj_t o = om_obj_new_float(c.x);
        EXPECT_EQ(objtest::print_to_string(o, PRINT_REPR), c.expect) << c.x;
        EXPECT_EQ(objtest::print_to_string(o, PRINT_STR), c.expect) << c.x;
        EXPECT_EQ(objtest::print_to_string(o, PRINT_JSON), c.expect) << c.x;
    }
}

// The longest repr texts (negative, nine digits, with exponent or sixteen
// integer digits) come out whole.
TEST_F(FloatPrint, LongestTexts) {
    floattest::rng_t rng{5};
    for (int i = 0; i < 2000; ++i) {
        uint32_t b = rng.next() | 0x80000000u;
        if (((b >> 23) & 0xff) == 0xff) {
            continue;
        }
        om_obj_t o = om_obj_new_float(floattest::from_bits(b));
        std::string text = objtest::print_to_string(o, PRINT_REPR);
        float back = 0.0f;
        ASSERT_EQ(text[0], '-');
        ASSERT_TRUE(floattest::parse_all(text.substr(1), &back)) << text;
        ASSERT_EQ(om_obj_new_float(-back), o) << text;
    }
    // Sixteen integer digits, eight of them significant (the most a value of
    // that size needs), the sign and ".0": 19 characters.
    EXPECT_EQ(objtest::print_to_string(om_obj_new_float(-1.2345678e15f), PRINT_REPR), "-1234567500000000.0");
}

}   // namespace
