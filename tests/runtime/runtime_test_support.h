// Shared set-up for the runtime tests: a fresh heap, qstr state and Python
// stack per test, and readers for integer results that may be big.
#pragma once

#include <gtest/gtest.h>

#include "../obj/obj_test_support.h"
#include "py/objint.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace rttest {

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_and_pystack_up();
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
    }
    void TearDown() override {
        // Every call releases what it took from the Python stack.
        EXPECT_EQ(om_pystack_usage(), 0u);
        objtest::heap_down();
    }
};

// The value of a small or big integer that fits 64 bits, read from the
// digits directly (the int type's arithmetic is not needed).
inline long long int_value(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    const mpz_t *z = &om_obj_to_ptr<om_obj_int_t>(o)->mpz;
    unsigned long long mag = 0;
    for (size_t i = z->len; i > 0; --i) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    return z->neg ? -(long long)mag : (long long)mag;
}

inline bool is_big_int(om_obj_t o) {
    return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_int;
}

}   // namespace rttest
