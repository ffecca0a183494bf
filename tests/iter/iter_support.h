// Shared set-up for the iterator, deque and named-tuple tests: a heap whose
// collector scans the whole test thread's stack (so stress mode and explicit
// collections see the test body's locals), small builders, and calls by
// method name.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "../obj/obj_test_support.h"
#include "py/gc.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/runtime.h"

namespace itertest {

using objtest::raises;

class IterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_up();
        // heap_up records the stack top inside its own frame, which lies below
        // the test body; the collector must scan up to the thread's real top.
        pthread_attr_t attr;
        void *addr;
        size_t size;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
        pthread_attr_destroy(&attr);
        om_stack_set_top(static_cast<char *>(addr) + size);
        om_stack_set_limit(size / 2);
    }
    void TearDown() override {
        gc_stress_set(false);
        EXPECT_EQ(gc_verify(), nullptr);
        objtest::heap_down();
    }
};

inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }

inline om_obj_t list_of(std::initializer_list<om_int_t> values) {
    om_obj_t l = om_obj_new_list(values.size(), nullptr);
    size_t len;
    om_obj_t *items;
    om_obj_list_get(l, &len, &items);
    size_t i = 0;
    for (om_int_t v : values) {
        items[i++] = I(v);
    }
    return l;
}

inline om_obj_t str(const char *s) { return om_obj_new_str_from_cstr(s); }
inline om_obj_t qstr_word(const char *s) { return om_obj_new_str_via_qstr(s, std::strlen(s)); }
inline om_obj_t type_obj(const om_obj_type_t &t) { return om_obj_from_ptr(&t); }

// The items of an iterable gathered into a new list (through om_getiter).
inline om_obj_t drain(om_obj_t iterable) {
    om_obj_t out = om_obj_new_list(0, nullptr);
    om_obj_iter_buf_t buf;
    om_obj_t it = om_getiter(iterable, &buf);
    om_obj_t x;
    while ((x = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        om_obj_list_append(out, x);
    }
    return out;
}

inline std::string repr(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// obj.name(args...)
template <typename... A>
inline om_obj_t call_method(om_obj_t obj, qstr name, A... args) {
    om_obj_t frame[2 + sizeof...(A) + 1] = {OM_OBJ_NULL, OM_OBJ_NULL, args...};
    om_load_method(obj, name, frame);
    return om_call_method_n_kw(sizeof...(A), 0, frame);
}

// fun(args...)
template <typename... A>
inline om_obj_t call(om_obj_t fun, A... args) {
    om_obj_t a[sizeof...(A) + 1] = {args...};
    return om_call_function_n_kw(fun, sizeof...(A), 0, a);
}

}   // namespace itertest
