// Helpers for the sequence tests: building lists, tuples and ranges from C++
// values, calling methods the way the interpreter does (method lookup on the
// object, then a call), and reading sequences back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../obj/obj_test_support.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace seqtest {

// The collector scans the machine stack up to the recorded top; a test body
// runs above the frame that recorded it in SetUp, so a test that collects
// while its locals hold the only references moves the top to its own frame.
#define SEQ_SCAN_THIS_FRAME() om_stack_set_top(__builtin_frame_address(0))

class SeqTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override {
        gc_stress_set(false);
        objtest::heap_down();
    }
};

inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
inline om_obj_t Q(qstr q) { return om_obj_new_qstr(q); }

inline om_obj_t list_of(std::initializer_list<om_int_t> v) {
    om_obj_t l = om_obj_new_list(0, nullptr);
    for (om_int_t x : v) {
        om_obj_list_append(l, I(x));
    }
    return l;
}

inline om_obj_t tuple_of(std::initializer_list<om_int_t> v) {
    om_obj_t t = om_obj_new_tuple(v.size(), nullptr);
    size_t i = 0;
    for (om_int_t x : v) {
        om_obj_to_ptr<om_obj_tuple_t>(t)->items[i++] = I(x);
    }
    return t;
}

inline om_obj_list_t *rec(om_obj_t list) { return om_obj_to_ptr<om_obj_list_t>(list); }

// Calls a type the way `type(args...)` does: positionals, then n_kw
// (qstr word, value) pairs.
inline om_obj_t make(const om_obj_type_t *type, std::initializer_list<om_obj_t> args = {}, size_t n_kw = 0) {
    return om_call_function_n_kw(om_obj_from_ptr(type), args.size() - 2 * n_kw, n_kw, args.begin());
}

// obj.name(args...): positionals, then n_kw (qstr word, value) pairs.
inline om_obj_t call(om_obj_t obj, qstr name, std::initializer_list<om_obj_t> args = {}, size_t n_kw = 0) {
    om_obj_t a[12];
    om_load_method(obj, name, a);
    size_t n = 0;
    for (om_obj_t x : args) {
        a[2 + n++] = x;
    }
    return om_call_method_n_kw(n - 2 * n_kw, n_kw, a);
}

inline om_obj_t load(om_obj_t o, om_obj_t index) { return om_obj_subscr(o, index, OM_OBJ_SENTINEL); }
inline om_obj_t slice(om_obj_t a, om_obj_t b, om_obj_t c = om_const_none) { return om_obj_new_slice(a, b, c); }
constexpr om_obj_t N = om_const_none;

// The small-integer items of any iterable, by iteration.
inline std::vector<om_int_t> ints(om_obj_t seq) {
    std::vector<om_int_t> out;
    om_obj_iter_buf_t buf;
    om_obj_t it = om_getiter(seq, &buf);
    for (om_obj_t x; (x = om_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
        out.push_back(om_obj_get_int(x));
    }
    return out;
}

inline std::string repr(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// Slots past len of a list are zero, and len fits alloc.
inline bool list_tail_is_zero(om_obj_t l) {
    om_obj_list_t *r = rec(l);
    if (r->len > r->alloc) {
        return false;
    }
    for (size_t i = r->len; i < r->alloc; ++i) {
        if (r->items[i] != OM_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

}   // namespace seqtest
