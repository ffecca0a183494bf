// Shared set-up for the builtins tests: a fresh interpreter state per test
// (heap, qstrs, Python stack, __main__ as globals and locals), calls of a
// builtin by name through the generic call entry, the text of results and
// raised exceptions, and a capture of everything written to standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../obj/obj_test_support.h"
#include "main.h"
#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace bltest {

using objtest::raises;

inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
inline om_obj_t S(const char *s) { return om_obj_new_str_from_cstr(s); }
inline om_obj_t Q(qstr q) { return om_obj_new_qstr(q); }
inline om_obj_t F(float f) { return om_obj_new_float(f); }
inline om_obj_t P(const void *p) { return om_obj_from_ptr(p); }
inline om_obj_t B(const char *s) { return om_obj_new_bytes((const uint8_t *)s, std::strlen(s)); }
inline om_obj_t L(std::initializer_list<om_obj_t> items) { return om_obj_new_list(items.size(), items.begin()); }
inline om_obj_t T(std::initializer_list<om_obj_t> items) { return om_obj_new_tuple(items.size(), items.begin()); }

// The builtin of that name (fails the test when the table lacks it).
inline om_obj_t builtin(const char *name) {
    om_obj_t f = om_builtins_lookup(qstr_from_str(name));
    EXPECT_NE(f, OM_OBJ_NULL) << name;
    return f;
}

// args: n positionals, then n_kw (qstr word, value) pairs.
inline om_obj_t call(const char *name, size_t n, size_t n_kw, const om_obj_t *args) {
    return om_call_function_n_kw(builtin(name), n, n_kw, args);
}

inline std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// What a call ended with: its result, or the exception it raised.
struct outcome_t {
    om_obj_t value;      // null when it raised
    om_obj_t exc;        // null when it returned
};

inline outcome_t call_outcome(const char *name, size_t n, size_t n_kw, const om_obj_t *args) {
    om_obj_t fun = builtin(name);
    outcome_t out = {OM_OBJ_NULL, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        out.value = om_call_function_n_kw(fun, n, n_kw, args);
        nlr_pop();
    } else {
        out.exc = nlr.ret_val;
    }
    return out;
}

// The exception's message (its first argument in str kind), "" without one.
inline std::string message_of(om_obj_t exc) {
    om_obj_exception_t *e = om_obj_exception_get_native(exc);
    if (e->args->len == 0) {
        return "";
    }
    return objtest::print_to_string(e->args->items[0], PRINT_STR);
}

class BuiltinsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::interpreter_up();
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
        // Standard output is captured like boot.py's output, which sees every
        // byte the console printer sends.
        out_ = {out_buf_, 0, false};
        boot_output = &out_;
    }
    void TearDown() override {
        boot_output = nullptr;
        EXPECT_EQ(om_pystack_usage(), 0u);
        objtest::heap_down();
    }
    // Standard output so far, and start afresh.
    std::string take_output() {
        std::string s(out_buf_, out_.len);
        out_.len = 0;
        return s;
    }

  private:
    char out_buf_[BOOT_OUTPUT_CAP];
    boot_output_t out_;
};

}   // namespace bltest
