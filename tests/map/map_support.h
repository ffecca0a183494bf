// Helpers for the map, dict and set tests: building keys and containers from
// C++ values, calling methods the way the interpreter does (method lookup on
// the object, then a call), and reading containers back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "../obj/obj_test_support.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace maptest {

class MapTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
// An interned string word.
inline om_obj_t Q(const char *s) { return om_obj_new_qstr(qstr_from_str(s)); }
// A heap str object, never a qstr word, even when the text is interned.
inline om_obj_t heap_str(const char *s) {
    return om_obj_new_str_copy(&om_type_str, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

// obj.name(args...): positionals, then n_kw (qstr word, value) pairs.
inline om_obj_t call(om_obj_t obj, const char *name, std::initializer_list<om_obj_t> args = {}, size_t n_kw = 0) {
    om_obj_t a[10];
    om_load_method(obj, qstr_from_str(name), a);
    size_t n = 0;
    for (om_obj_t x : args) {
        a[2 + n++] = x;
    }
    return om_call_method_n_kw(n - 2 * n_kw, n_kw, a);
}

// A class method of a native type called through the class (dict.fromkeys).
inline om_obj_t call_on_type(const om_obj_type_t *type, const char *name, std::initializer_list<om_obj_t> args) {
    const om_obj_dict_t *locals = OM_OBJ_TYPE_GET_SLOT(type, locals_dict);
    om_map_elem_t *e = om_map_lookup(const_cast<om_map_t *>(&locals->map), Q(name), OM_MAP_LOOKUP);
    om_obj_t a[10] = {};
    om_convert_member_lookup(OM_OBJ_NULL, type, e->value, a);
    size_t n = 0;
    for (om_obj_t x : args) {
        a[2 + n++] = x;
    }
    return om_call_method_n_kw(n, 0, a);
}

inline om_obj_t tup(std::initializer_list<om_obj_t> items) { return om_obj_new_tuple(items.size(), items.begin()); }

inline om_obj_t make(const om_obj_type_t *type, std::initializer_list<om_obj_t> args = {}, size_t n_kw = 0) {
    return OM_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}

// A dict of the given type from (key, value) pairs in order.
inline om_obj_t dict_of(const om_obj_type_t *type, std::initializer_list<std::pair<om_obj_t, om_obj_t>> kv) {
    om_obj_t d = make(type);
    for (auto &p : kv) {
        om_obj_dict_store(d, p.first, p.second);
    }
    return d;
}

inline om_obj_t set_of(const om_obj_type_t *type, std::initializer_list<om_int_t> items) {
    om_obj_t s = make(type);
    for (om_int_t v : items) {
        om_set_lookup(&om_obj_to_ptr<om_obj_set_t>(s)->set, I(v), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return s;
}

// The small-integer elements of a set or frozenset (by iteration).
inline std::set<om_int_t> ints_of(om_obj_t container) {
    std::set<om_int_t> out;
    om_obj_t it = om_getiter(container, nullptr);
    for (om_obj_t x; (x = om_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
        out.insert(om_obj_small_int_value(x));
    }
    return out;
}

inline std::string repr(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

inline om_map_t *map_of(om_obj_t dict) { return om_obj_dict_get_map(dict); }

}   // namespace maptest
