// The built-in interned-string tables and their lookup: static pool order,
// the hash function, the sorted main pool, and bisection with prefixes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "obj_test_support.h"
#include "py/qstr.h"

namespace {

class Qstr : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

static qstr find(const std::string &s) { return qstr_find_strn(s.data(), s.size()); }

TEST_F(Qstr, StaticPoolNumbersAreFixed) {
    struct {
        qstr q;
        const char *text;
    } cases[] = {
        {0, ""}, {1, ""}, {2, "__dir__"}, {3, "\n"}, {4, " "}, {5, "*"}, {6, "/"}, {7, "<module>"}, {8, "_"},
        {9, "__call__"}, {30, "ArithmeticError"}, {46, "NoneType"}, {115, "ombrel"}, {161, "utf-8"},
        {170, "<setcomp>"}, {171, "__abs__"}, {216, "__xor__"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(qstr_str(c.q), c.text) << c.q;
        EXPECT_EQ(qstr_len(c.q), std::strlen(c.text));
    }
    EXPECT_EQ(OM_QSTRnull, 0);
    EXPECT_EQ(OM_QSTR_, 1);
    EXPECT_EQ(OM_QSTR___dir__, 2);
    EXPECT_EQ(OM_QSTR__0x0a_, 3);
    EXPECT_EQ(OM_QSTR__space_, 4);
    EXPECT_EQ(OM_QSTR__lt_module_gt_, 7);
    EXPECT_EQ(OM_QSTR_utf_dash_8, 161);
    EXPECT_EQ(OM_QSTR___xor__, 216);
    EXPECT_EQ(OM_QSTRnumber_of_static, 217);
    EXPECT_EQ(om_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(om_qstr_const_pool.total_prev_len, 217u);
    EXPECT_EQ(om_qstr_const_pool.prev, &om_qstr_const_pool_static);
    EXPECT_TRUE(om_qstr_const_pool.is_sorted);
    EXPECT_FALSE(om_qstr_const_pool_static.is_sorted);
    EXPECT_EQ(om_qstr_const_pool.alloc, 10u);   // always full: run-time pools start at 20
    EXPECT_EQ(om_qstr_const_pool.len, (size_t)((int)OM_QSTRnumber_of - (int)OM_QSTRnumber_of_static));
    EXPECT_EQ(qstr_last_pool(), &om_qstr_const_pool);
}

TEST_F(Qstr, HashFunction) {
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>("a"), 1), 196u);
    EXPECT_EQ(qstr_compute_hash(nullptr, 0), 5u);
    // A text whose running hash ends at 0 is given 1 (never 0): search for one.
    bool found_zero_case = false;
    for (int c0 = 0; c0 < 256 && !found_zero_case; ++c0) {
        uint8_t c = (uint8_t)c0;
        if ((((5 * 33) ^ c) & 0xff) == 0) {
            EXPECT_EQ(qstr_compute_hash(&c, 1), 1u);
            found_zero_case = true;
        }
    }
    EXPECT_TRUE(found_zero_case);
    // The stored hashes and lengths are those of the texts.
    for (qstr q = 1; q < OM_QSTRnumber_of; ++q) {
        size_t len;
        const char *s = qstr_data(q, &len);
        ASSERT_EQ(len, std::strlen(s)) << q;
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(reinterpret_cast<const uint8_t *>(s), len)) << q;
    }
}

TEST_F(Qstr, EveryBuiltInTextIsFoundWithItsNumber) {
    const qstr_pool_t &main = om_qstr_const_pool;
    for (size_t i = 1; i < main.len; ++i) {
        ASSERT_LT(std::strcmp(main.qstrs[i - 1], main.qstrs[i]), 0) << "main pool not strictly sorted at " << i;
    }
    for (qstr q = 2; q < OM_QSTRnumber_of; ++q) {
        EXPECT_EQ(find(qstr_str(q)), q) << qstr_str(q);
    }
    EXPECT_EQ(find(""), OM_QSTR_);
    EXPECT_EQ(find("<stdin>"), OM_QSTR__lt_stdin_gt_);
}

// The bisection compares only the searched length, so an entry that begins
// with the text compares equal; the final scan must still demand the exact
// length. Every proper prefix of every built-in text is found exactly when
// it is itself built in.
TEST_F(Qstr, PrefixesAreFoundOnlyWhenInterned) {
    EXPECT_EQ(find("__ge"), OM_QSTRnull);
    EXPECT_EQ(find("__ge__"), OM_QSTR___ge__);
    EXPECT_EQ(find("__getattr__x"), OM_QSTRnull);
    EXPECT_EQ(find(std::string("int\0", 4)), OM_QSTRnull);
    int prefixes_interned = 0;
    for (qstr q = 2; q < OM_QSTRnumber_of; ++q) {
        std::string text = qstr_str(q);
        for (size_t n = 1; n < text.size(); ++n) {
            std::string prefix = text.substr(0, n);
            qstr got = find(prefix);
            if (got != OM_QSTRnull) {
                ++prefixes_interned;
                ASSERT_STREQ(qstr_str(got), prefix.c_str());
            }
            // Linear reference search over both pools.
            qstr expect = OM_QSTRnull;
            for (qstr r = 2; r < OM_QSTRnumber_of && expect == OM_QSTRnull; ++r) {
                if (prefix == qstr_str(r)) {
                    expect = r;
                }
            }
            ASSERT_EQ(got, expect) << prefix;
        }
    }
    EXPECT_GT(prefixes_interned, 0);   // at least "_", a prefix of "__dir__"
}

TEST_F(Qstr, ResetKeepsTheConstantPools) {
    qstr_reset();
    EXPECT_EQ(qstr_last_pool(), &om_qstr_const_pool);
    EXPECT_EQ(find("NoneType"), OM_QSTR_NoneType);
}

}   // namespace
