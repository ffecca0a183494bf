// Shared set-up for the stream tests: a fresh interpreter state per test,
// method calls by name that report what they raised, and fake stream types
// whose protocol functions follow a script (data per call, the errno at the
// end of the data, room for writes, failing control requests).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "../obj/obj_test_support.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stream.h"

// The fake types (type records live at global namespace).
extern const om_obj_type_t fake_binary_type;    // bytes results
extern const om_obj_type_t fake_text_type;      // str results
extern const om_obj_type_t fake_readonly_type;  // no write, no control requests
extern const om_obj_type_t fake_buf_type;       // a writable buffer

namespace streamtest {

// A scripted stream. Reads hand out data[pos..len) at most `chunk` bytes a
// call (0: no limit), then end_err (0: end of stream). Writes take at most
// `chunk` bytes a call until `room` bytes are taken, then fail with
// write_err (0: they report 0 bytes). Control requests fail with ioctl_err
// unless it is 0; a seek moves pos.
struct fake_stream_t {
    om_obj_base_t base;
    const char *data;
    size_t len;
    size_t pos;
    size_t chunk;
    int end_err;
    size_t room;
    int write_err;
    int ioctl_err;
    int read_calls;
    int write_calls;
    int ioctl_calls;
    om_uint_t last_request;
    om_stream_seek_t last_seek;
    size_t out_len;
    char out[1024];
};

// A fresh fake over data (which must outlive it: literals).
fake_stream_t *fake_new(const om_obj_type_t *type, const char *data, size_t chunk = 0, int end_err = 0);
inline om_obj_t obj_of(fake_stream_t *f) { return om_obj_from_ptr(f); }
inline std::string written(const fake_stream_t *f) { return std::string(f->out, f->out_len); }

// A writable 32-byte buffer object (readinto targets, copied initial values).
struct fake_buf_t {
    om_obj_base_t base;
    size_t len;
    uint8_t data[32];
};
om_obj_t fake_buf_new(size_t len);

inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
inline om_obj_t S(const char *s) { return om_obj_new_str_from_cstr(s); }
inline om_obj_t B(const char *s, size_t n) { return om_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), n); }
inline om_obj_t B(const char *s) { return B(s, std::strlen(s)); }

// What a call ended with: its result, or the exception it raised.
struct outcome_t {
    om_obj_t value;   // null when it raised
    om_obj_t exc;     // null when it returned
};

// Calls obj.name(*args) under a handler.
outcome_t call_method(om_obj_t obj, const char *name, std::initializer_list<om_obj_t> args = {});
// The same, failing the test when it raises.
om_obj_t meth(om_obj_t obj, const char *name, std::initializer_list<om_obj_t> args = {});
// Calls fn under a handler.
outcome_t call_fn(om_obj_t fn, std::initializer_list<om_obj_t> args, size_t n_kw = 0);

// The errno an OSError carries, -1 for anything else (or no exception).
int errno_of(const outcome_t &o);
bool raised(const outcome_t &o, const om_obj_type_t *type);
inline std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }
inline std::string str_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_STR); }
// The bytes of a str or bytes result.
std::string data_of(om_obj_t o);

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::interpreter_up();
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
    }
    void TearDown() override {
        OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
        objtest::heap_down();
    }
};

}   // namespace streamtest
