// Fuzz target: json.loads over the input. Only ValueError, UnicodeError,
// RuntimeError and MemoryError may come out; a value that comes out is
// written with json.dumps and read back, and after one such round (floats
// and keys may change form once) it must read back equal to itself.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// The module table reaches every built-in module and through them the run
// cycle, whose own hooks (main.cpp) are linked in; no stand-ins here.

namespace {

om_obj_t json_function(qstr name) { return om_load_attr(om_module_get_builtin(OM_QSTR_json, true), name); }

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::interpreter_up();
    static const om_obj_type_t *const allowed[] = {&om_type_ValueError, &om_type_UnicodeError,
                                                   &om_type_RuntimeError, &om_type_MemoryError};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t text = om_obj_new_bytes(data, size);
        om_obj_t value = om_call_function_1(json_function(OM_QSTR_loads), text);
        // Floats and keys may change form in the first round; from then on
        // a value must read back equal to itself. (The text itself may
        // differ: dict items print in table order.)
        om_obj_t again = om_call_function_1(json_function(OM_QSTR_loads),
                                            om_call_function_1(json_function(OM_QSTR_dumps), value));
        om_obj_t third = om_call_function_1(json_function(OM_QSTR_loads),
                                            om_call_function_1(json_function(OM_QSTR_dumps), again));
        if (!om_obj_equal(again, third)) {
            fuzz::fail("json value does not read back to itself");
        }
        nlr_pop();
    } else {
        fuzz::check_exception(nlr.ret_val, allowed, sizeof(allowed) / sizeof(allowed[0]));
    }
    fuzz::interpreter_down();
    return 0;
}
