// Set-up shared by the C++ benchmarks: a fresh interpreter state whose
// collector scans this thread's whole stack, the port heap, and the heap
// area the benchmark supplies. Host-only code (benchmarks never run on the
// board).
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"

inline void bench_heap_up(uint8_t *heap, size_t size) {
    pthread_attr_t attr;
    void *stack_addr;
    size_t stack_size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &stack_addr, &stack_size);
    pthread_attr_destroy(&attr);
    std::memset(&om_state_ctx, 0, sizeof(om_state_ctx));
    OM_STATE_THREAD(stack_top) = static_cast<char *>(stack_addr) + stack_size;
    port_heap_init();
    gc_init(heap, heap + size);
}

// bench_heap_up plus what the front end needs: the interned-string pools
// and a machine-stack limit (counted from the thread's top, which
// bench_heap_up records, so main's own frame is scanned too).
inline void bench_front_end_up(uint8_t *heap, size_t size) {
    bench_heap_up(heap, size);
    qstr_init();
    om_stack_set_limit(256 * 1024);
}

// Seconds elapsed since t0 on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
