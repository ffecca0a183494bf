// Shared set-up for the int tests: a fresh heap, qstr state and Python
// stack per test, integers made from decimal text, results read back as
// their printed text, and the record types of the generated case tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../obj/obj_test_support.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/parsenumbase.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace inttest {

class IntTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_and_pystack_up();
    }
    void TearDown() override { objtest::heap_down(); }
};

// The int of decimal (or signed, prefixed) text.
inline om_obj_t N(const char *text) { return om_parse_num_integer(text, std::strlen(text), 0, nullptr); }
inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }

inline std::string repr(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

inline bool is_big(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_int; }

// Whether decimal text names a value of the small-integer range.
inline bool text_in_small_range(const std::string &t) {
    long long v;
    try {
        size_t used;
        v = std::stoll(t, &used);
        if (used != t.size()) {
            return false;
        }
    } catch (...) {
        return false;   // beyond 64 bits, or not a number
    }
    return v >= OM_SMALL_INT_MIN && v <= OM_SMALL_INT_MAX;
}

// An int result is small exactly when its value fits (big ints never hold
// small values).
inline void expect_canonical(om_obj_t r) {
    if (om_obj_is_small_int(r) || is_big(r)) {
        EXPECT_EQ(om_obj_is_small_int(r), text_in_small_range(repr(r))) << repr(r);
    }
}

// "!TypeName" for what fn raised, or the repr of its result.
template <typename F>
inline std::string outcome(F fn) {
    struct ctx_t {
        F *fn;
        om_obj_t result;
    } ctx{&fn, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ctx.result = (*ctx.fn)();
        nlr_pop();
    } else {
        return std::string("!") + qstr_str(om_obj_get_type(nlr.ret_val)->name);
    }
    if (om_obj_get_type(ctx.result) == &om_type_tuple) {
        size_t n;
        om_obj_t *items;
        om_obj_get_array(ctx.result, &n, &items);
        for (size_t i = 0; i < n; ++i) {
            expect_canonical(items[i]);
        }
    } else {
        expect_canonical(ctx.result);
    }
    return repr(ctx.result);
}

// The message text of the exception fn raises ("" when none is raised).
template <typename F>
inline std::string raised_message(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return "";
    }
    return objtest::print_to_string(nlr.ret_val, PRINT_STR);
}

}   // namespace inttest

struct int_op_case {
    const char *a;
    om_binary_op_t op;
    const char *b;
    const char *expect;   // repr of the result, or "!Error"
};
struct int_unary_case {
    const char *a;
    om_unary_op_t op;
    const char *expect;
};
struct int_text_case {
    const char *text;
    int base;
    const char *expect;
};
struct int_to_bytes_case {
    const char *value;
    int length;
    bool little, is_signed;
    const char *expect;   // hex of the bytes, or "!OverflowError"
};
struct int_from_bytes_case {
    const char *hex;
    bool little;
    const char *expect;
};
struct int_format_case {
    const char *value;
    int base;
    bool upper, prefix;
    char comma;
    const char *expect;
};
struct int_float_case {
    uint32_t bits;
    const char *expect;
};
