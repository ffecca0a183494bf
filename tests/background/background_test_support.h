// Shared helpers for the background-work tests: running a body on an RTOS
// thread (the supervisor's waits idle on the kernel, as the main thread
// does) and running something on another thread a little later.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <zephyr/kernel.h>

#include "supervisor/port.h"

namespace bgtest {

using clock_type = std::chrono::steady_clock;

inline double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

alignas(16) inline k_thread_stack_t main_stack[256 * 1024];
inline struct k_thread main_thread;
alignas(16) inline k_thread_stack_t later_stack[128 * 1024];
inline struct k_thread later_thread;
inline std::function<void()> later_body;

inline void run_function(void *p1, void *, void *) { (*(std::function<void()> *)p1)(); }

// Runs body on a fresh RTOS thread of the main thread's priority and waits
// for it to end.
inline void on_main_thread(std::function<void()> body) {
    port_init();
    k_tid_t t = k_thread_create(&main_thread, main_stack, sizeof(main_stack), run_function, &body, nullptr,
                                nullptr, 14, 0, K_NO_WAIT);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(k_thread_join(t, K_FOREVER), 0);
}

inline void later_entry(void *p1, void *, void *) {
    k_msleep((int32_t)(intptr_t)p1);
    later_body();
}

// Runs body on another RTOS thread after ms milliseconds; join_later()
// waits for it. One at a time.
inline void start_later(int ms, std::function<void()> body) {
    later_body = std::move(body);
    k_thread_create(&later_thread, later_stack, sizeof(later_stack), later_entry, (void *)(intptr_t)ms, nullptr,
                    nullptr, 5, 0, K_NO_WAIT);
}
inline void join_later() { k_thread_join(&later_thread, K_FOREVER); }

}  // namespace bgtest
