// Shared set-up for the digit-layer tests: values of the generated case
// pool turned into mpz records, and checks of a record against a pool value
// together with the layer's invariants.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mpz_cases.generated.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "tests/obj/obj_test_support.h"

namespace mpztest {

using namespace int_cases;

// z (not yet initialised) as pool value i, on its own unscanned heap array
// of exactly its digits, built without the layer under test.
inline void load(mpz_t *z, uint32_t i) {
    const num_t &n = kNums[i];
    mpz_init_zero(z);
    if (n.len != 0) {
        size_t alloc = n.len < 2 ? 2 : n.len;
        z->dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(alloc * sizeof(mpz_dig_t)));
        memcpy(z->dig, &kDigits[n.off], n.len * sizeof(mpz_dig_t));
        z->alloc = alloc;
    }
    z->len = n.len;
    z->neg = n.neg;
}

inline std::string show(bool neg, const mpz_dig_t *dig, size_t len) {
    std::string s = neg ? "-0x" : "0x";
    char buf[8];
    for (size_t i = len; i > 0; --i) {
        snprintf(buf, sizeof(buf), i == len ? "%x" : "%04x", dig[i - 1]);
        s += buf;
    }
    return len == 0 ? s + "0" : s;
}

inline std::string show(const mpz_t &z) { return show(z.neg, z.dig, z.len); }
inline std::string show(uint32_t i) { return show(kNums[i].neg, &kDigits[kNums[i].off], kNums[i].len); }

// z holds pool value i, trimmed, with no negative zero. With exact, its
// array is also exactly the digits it needs (at least 2, none for zero).
inline ::testing::AssertionResult holds(const mpz_t &z, uint32_t i, bool exact = false) {
    const num_t &n = kNums[i];
    if (z.len != 0 && z.dig[z.len - 1] == 0) {
        return ::testing::AssertionFailure() << "untrimmed " << show(z);
    }
    if (z.len == 0 && z.neg) {
        return ::testing::AssertionFailure() << "negative zero";
    }
    if (z.len > z.alloc) {
        return ::testing::AssertionFailure() << "len " << z.len << " beyond alloc " << z.alloc;
    }
    if (z.neg != n.neg || z.len != n.len || (n.len != 0 && memcmp(z.dig, &kDigits[n.off], n.len * 2) != 0)) {
        return ::testing::AssertionFailure() << show(z) << " instead of " << show(i);
    }
    if (exact && !z.fixed_dig && z.alloc != (z.len == 0 && z.dig == nullptr ? 0 : z.len < 2 ? 2 : z.len)) {
        return ::testing::AssertionFailure() << "alloc " << z.alloc << " for " << z.len << " digits";
    }
    return ::testing::AssertionSuccess();
}

class MpzTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

}   // namespace mpztest
