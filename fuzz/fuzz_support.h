// Shared by the fuzz targets: a fresh interpreter heap and interned-string
// state for every input, and the rule that only Python exceptions may come
// out (anything else, a sanitizer report or a broken heap aborts).
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "main.h"

namespace fuzz {

inline void heap_up() {
    alignas(16) static uint8_t heap[256 * 1024];
    gc_init(heap, heap + sizeof(heap));
    qstr_init();
    static char *stack_top = nullptr;
    if (stack_top == nullptr) {
        pthread_attr_t attr;
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        stack_top = static_cast<char *>(addr) + size;
    }
    om_stack_set_top(stack_top);
    om_stack_set_limit(256 * 1024);
}

[[noreturn]] inline void fail(const char *what) {
    fprintf(stderr, "fuzz: %s\n", what);
    abort();
}

inline void heap_down() {
    if (const char *bad = gc_verify(); bad != nullptr) {
        fail(bad);
    }
    gc_deinit();
}

// A whole interpreter (heap, Python stack, runtime state) for targets that
// call modules; torn down with interpreter_down.
inline void interpreter_up() {
    heap_up();
    alignas(8) static uint8_t pystack[16 * 1024];
    om_pystack_init(pystack, pystack + sizeof(pystack));
    om_init();
}

inline void interpreter_down() {
    om_deinit();
    heap_down();
}

// The exception must be an instance of one of the allowed classes.
inline void check_exception(om_obj_t exc, const om_obj_type_t *const *allowed, size_t n_allowed) {
    if (!om_obj_is_exception_instance(exc)) {
        fail("raised something that is not an exception");
    }
    for (size_t i = 0; i < n_allowed; ++i) {
        if (om_obj_exception_match(exc, allowed[i])) {
            return;
        }
    }
    fprintf(stderr, "fuzz: unexpected %s\n", qstr_str(om_obj_get_type(exc)->name));
    abort();
}

}   // namespace fuzz

// The fuzz targets stand in for the supervisor: an exception that escapes
// every handler is a failure of the target itself.
[[noreturn]] inline void fuzz_unhandled_exception() { fuzz::fail("exception escaped every handler"); }

// The targets link the interpreter without the run cycle: they define the
// run cycle's symbols that the console glue refers to (boot output capture,
// never active here) and the unhandled-exception hook.
#define FUZZ_DEFINE_SUPERVISOR_HOOKS                                                  \
    [[noreturn]] void nlr_jump_fail(om_obj_t) { fuzz_unhandled_exception(); }        \
    boot_output_t *boot_output = nullptr;                                             \
    void boot_output_append(boot_output_t *, const char *, size_t) { fuzz::fail("boot output"); }
