// Shared set-up for the heap tests: a fresh interpreter state, a first area
// over a static buffer, the real port heap for growth, and helpers that keep
// pointers out of sight of the conservative stack scan.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "supervisor/port.h"

constexpr size_t kTestHeapBytes = 64 * 1024;

// A pointer stored so that no word of the stack equals it.
struct Hidden {
    uintptr_t v = 0;
    static constexpr uintptr_t kMask = 0xa5a5a5a5u;
    Hidden() = default;
    explicit Hidden(const void *p) : v(reinterpret_cast<uintptr_t>(p) ^ kMask) {}
    // A volatile load each time, so an optimised caller cannot keep the
    // unmasked pointer in a register across a collection.
    void *get() const { return reinterpret_cast<void *>(*static_cast<const volatile uintptr_t *>(&v) ^ kMask); }
};

// Overwrites the unused stack below the caller so that stale pointers left by
// earlier calls are not found by the scan. Not instrumented, so that no
// unwritten redzone sits between the buffer and the caller's frame.
// The arguments overwrite the caller's outgoing-argument slots.
__attribute__((noinline, no_sanitize("address"))) inline void scrub_stack(int = 0, int = 0, int = 0, int = 0,
                                                                       int = 0, int = 0, int = 0, int = 0) {
    volatile uint8_t buf[32 * 1024];
    for (size_t i = 0; i < sizeof(buf); ++i) {
        buf[i] = 0;
    }
}

// Root slots in the state's root range (otherwise unused by these tests).
inline om_obj_t &root_slot(size_t i) { return OM_STATE_VM(readline_hist)[i]; }
inline void set_root(size_t i, const void *p) { root_slot(i) = om_obj_from_ptr(p); }

inline size_t area_count() {
    size_t n = 0;
    for (om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        ++n;
    }
    return n;
}

inline size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Collects with a scrubbed stack below the caller's frame (a macro, so that
// no frame of its own keeps stale words from earlier calls).
#define clean_collect() \
    do {                \
        scrub_stack();  \
        gc_collect();   \
    } while (0)

class GcHeap : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap_buf[kTestHeapBytes];

    void SetUp() override {
        std::memset(&om_state_ctx, 0, sizeof(om_state_ctx));
        pthread_attr_t attr;
        void *stack_addr;
        size_t stack_size;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstack(&attr, &stack_addr, &stack_size), 0);
        pthread_attr_destroy(&attr);
        OM_STATE_THREAD(stack_top) = static_cast<char *>(stack_addr) + stack_size;
        port_heap_init();
        gc_stress_set(false);
        gc_fault_set(0, false);
        gc_init(heap_buf, heap_buf + sizeof(heap_buf));
        // The test body's frame reuses this depth: leave no pool address there.
        scrub_stack();
    }

    void TearDown() override {
        gc_stress_set(false);
        gc_fault_set(0, false);
        EXPECT_EQ(gc_verify(), nullptr);
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
    }
};
