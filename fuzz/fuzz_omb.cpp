// Fuzz target: the input is a .omb file for the loader. Whatever it holds,
// the loader raises a Python exception or returns a module whose every
// function passed the bytecode verifier; a loaded module is then checked
// again (the verifier over the loaded tables, the disassembler over every
// function, which follows no index outside them).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "py/bc.h"
#include "py/bc_verify.h"
#include "py/persistentcode.h"

namespace {

void discard(void *, const char *, size_t) {}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::interpreter_up();
    // ValueError: rejected files and malformed number text; RuntimeError:
    // nesting deeper than the stack allows or a text too long to intern;
    // UnicodeError, MemoryError, OverflowError from the constructors.
    static const om_obj_type_t *const allowed[] = {&om_type_ValueError, &om_type_RuntimeError,
                                                   &om_type_MemoryError, &om_type_UnicodeError,
                                                   &om_type_OverflowError};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_compiled_module_t cm = {om_module_context_new(nullptr), nullptr};
        om_raw_code_load_mem(data, size, &cm);
        if (cm.rc == nullptr) {
            fuzz::fail("loaded without a raw code");
        }
        if (om_bc_verify_raw_code(cm.rc, &cm.context->constants) != nullptr) {
            fuzz::fail("loaded a function the verifier rejects");
        }
        om_print_t sink = {nullptr, discard};
        om_bc_disassemble_raw_code(&sink, cm.rc, &cm.context->constants);
        nlr_pop();
    } else {
        fuzz::check_exception(nlr.ret_val, allowed, sizeof(allowed) / sizeof(allowed[0]));
    }
    fuzz::interpreter_down();
    return 0;
}
