// Helpers of the float and complex object tests: a heap per test, number
// words, calls of the float and complex constructors, and the text of
// whatever an operation raised.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../obj/obj_test_support.h"
#include "float_test_support.h"
#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace numtest {

class NumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_and_pystack_up();
    }
    void TearDown() override { objtest::heap_down(); }
};

inline om_obj_t F(float x) { return om_obj_new_float(x); }
inline om_obj_t I(int v) { return om_obj_new_small_int(v); }
inline om_obj_t C(float re, float im) { return om_obj_new_complex(re, im); }
inline om_obj_t S(const char *text) { return om_obj_new_str(text, std::strlen(text)); }

inline bool is_complex(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_complex; }

inline om_obj_t call_type(const om_obj_type_t *type, size_t n, const om_obj_t *args) {
    return om_call_function_n_kw(om_obj_from_ptr(type), n, 0, args);
}

inline std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// The exception line ("ValueError: ...") of what f raised, or "" when it
// returned. The result of f, if any, goes to *out.
template <typename Fn>
inline std::string raised_by(Fn f, om_obj_t *out = nullptr) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t r = f();
        nlr_pop();
        if (out != nullptr) {
            *out = r;
        }
        return "";
    }
    return objtest::print_to_string(nlr.ret_val, PRINT_EXC);
}

// Same bits, so -0.0 differs from 0.0 and every NaN equals the canonical one
// (floats are compared by their object words).
inline bool same_float(om_obj_t o, float expect) { return om_obj_is_float(o) && o == om_obj_new_float(expect); }

inline bool same_complex(om_obj_t o, float re, float im) {
    if (!is_complex(o)) {
        return false;
    }
    float r, i;
    om_obj_complex_get(o, &r, &i);
    auto same = [](float a, float b) { return (a != a && b != b) || floattest::bits_of(a) == floattest::bits_of(b); };
    return same(r, re) && same(i, im);
}

}   // namespace numtest
