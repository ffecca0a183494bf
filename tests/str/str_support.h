// Helpers for the str and bytes tests: building strings from C++ text,
// reading them back, calling constructors, and a mutable buffer type of the
// tests' own (a stand-in for bytearray-like objects).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "../obj/obj_test_support.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// A writable 16-byte buffer object.
struct test_buf_t {
    om_obj_base_t base;
    size_t len;
    uint8_t data[16];
};
extern const om_obj_type_t test_buf_type;

namespace strtest {

class StrTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

inline om_obj_t str(const std::string &s) { return om_obj_new_str(s.data(), s.size()); }
inline om_obj_t bytes(const std::string &s) {
    return om_obj_new_bytes(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
// The same without a std::string, for use inside raises() probes, where
// nothing with a destructor may be live across a raise.
inline om_obj_t str(const char *s) { return om_obj_new_str(s, std::strlen(s)); }
inline om_obj_t bytes(const char *s) { return om_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), std::strlen(s)); }
// A sink that drops everything (for printing inside raises() probes).
inline const om_print_t null_print = {nullptr, [](void *, const char *, size_t) {}};
// A heap str object even when the text is an existing qstr.
inline om_obj_t heap_str(const std::string &s) {
    return om_obj_new_str_copy(&om_type_str, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
inline std::string text(om_obj_t o) {
    size_t len;
    const char *d = om_obj_str_get_data(o, &len);
    return std::string(d, len);
}
inline std::string repr(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

inline om_obj_t make(const om_obj_type_t *type, std::initializer_list<om_obj_t> args, size_t n_kw = 0) {
    return OM_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}
inline om_obj_t small(om_int_t v) { return om_obj_new_small_int(v); }
inline om_obj_t slice(om_obj_t start, om_obj_t stop, om_obj_t step = om_const_none) {
    return om_obj_new_slice(start, stop, step);
}
inline om_obj_t load(om_obj_t o, om_obj_t index) { return om_obj_subscr(o, index, OM_OBJ_SENTINEL); }

inline test_buf_t *new_test_buf(const char *init) {
    test_buf_t *b = om_obj_malloc(test_buf_t, &test_buf_type);
    b->len = std::strlen(init);
    std::memcpy(b->data, init, b->len);
    return b;
}

}   // namespace strtest
