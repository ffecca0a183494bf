// Shared set-up for the value-model tests: a fresh heap and qstr state per
// test, a capturing print sink, and a probe that runs a function under a
// non-local-return handler and reports the type of what it raised.
#pragma once

#include <pthread.h>

#include <cstdlib>

#include <string>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace objtest {

// The collector scans the machine stack from the recorded top down: record
// the thread's real top, so that the locals of the test body (which runs in
// a frame beside SetUp's, not below it) are scanned too.
inline void heap_up() {
    alignas(16) static uint8_t heap[256 * 1024];
    gc_init(heap, heap + sizeof(heap));
    qstr_init();
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    om_stack_set_top(static_cast<char *>(addr) + size);
    // Deep operations check the machine stack against a limit, as in a run.
    om_stack_set_limit(256 * 1024);
    // KS_GC_STRESS=1 runs every test with a collection before each
    // allocation, which finds objects that are not reachable from a root.
    if (const char *stress = getenv("KS_GC_STRESS"); stress != nullptr && stress[0] == '1') {
        gc_stress_set(true);
    }
}

inline void heap_down() { gc_deinit(); }

// heap_up plus the 16 KiB Python stack that compiled code and the runtime
// use for their temporary buffers.
inline void heap_and_pystack_up() {
    heap_up();
    alignas(8) static uint8_t pystack[16 * 1024];
    om_pystack_init(pystack, pystack + sizeof(pystack));
}

// A started interpreter (loaded-modules dict, __main__, sys.path) over a
// fresh heap and Python stack.
inline void interpreter_up() {
    heap_and_pystack_up();
    om_init();
}

// Keeps o alive until the heap goes down, for objects a test holds only in a
// static (capture-free lambdas reach statics, and statics are not roots):
// a tracked allocation is itself a root.
inline om_obj_t pin(om_obj_t o) {
    om_obj_t *slot = static_cast<om_obj_t *>(m_tracked_calloc(1, sizeof(om_obj_t)));
    *slot = o;
    return o;
}

// Everything printed to it, in order.
struct capture_t {
    std::string text;
    om_print_t print{this, [](void *data, const char *s, size_t len) {
                         static_cast<capture_t *>(data)->text.append(s, len);
                     }};
};

// In PRINT_JSON kind the sink carries the json module's default separators.
inline std::string print_to_string(om_obj_t o, om_print_kind_t kind) {
    capture_t cap;
    om_print_ext_t ext{cap.print, ", ", ": "};
    om_obj_print_helper(&ext.base, o, kind);
    return cap.text;
}

// Runs fn(ctx) under a handler. Returns the type of the raised object, or
// nullptr when fn returned normally. Nothing with a destructor lives in the
// protected region.
inline const om_obj_type_t *raised_type(void (*fn)(void *), void *ctx) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(ctx);
        nlr_pop();
        return nullptr;
    }
    return om_obj_get_type(nlr.ret_val);
}

template <typename F>
inline const om_obj_type_t *raises(F f) {
    return raised_type([](void *c) { (*static_cast<F *>(c))(); }, &f);
}

}   // namespace objtest
