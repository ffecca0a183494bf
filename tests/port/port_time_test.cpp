// Port time and idling: raw ticks, the stack bounds of the main thread, wake
// requests, wake-ups from threads and interrupts, and the 64-bit deadline.
//
// The supervisor calls these on the RTOS main thread, so the tests run each
// scenario on an RTOS thread they create (on_main_thread); other threads and
// a one-shot RTOS timer (interrupt context) play the wakers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include <zephyr/kernel.h>

#include "supervisor/port.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

K_THREAD_STACK_DEFINE(main_stack, 512 * 1024);
struct k_thread main_thread;

void run_function(void *p1, void *, void *) { (*(std::function<void()> *)p1)(); }

void on_main_thread(std::function<void()> body) {
    k_tid_t t = k_thread_create(&main_thread, main_stack, K_THREAD_STACK_SIZEOF(main_stack),
                                run_function, &body, nullptr, nullptr, 0, 0, K_NO_WAIT);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(k_thread_join(t, K_FOREVER), 0);
}

// ---- Wakers ----------------------------------------------------------------

K_THREAD_STACK_DEFINE(waker_stack, 256 * 1024);
struct k_thread waker_thread;

void wake_after(void *p1, void *, void *) {
    k_msleep((int32_t)(intptr_t)p1);
    port_wake_main_task();
}

struct k_timer wake_timer;
std::atomic<bool> woken_in_isr;

void wake_from_timer(struct k_timer *) {
    woken_in_isr = k_is_in_isr();
    port_wake_main_task();
}

enum class waker { thread, interrupt };

// Arranges a wake-up of the main thread `ms` from now; finish_waker() waits
// for it to be done.
void start_waker(waker kind, int ms) {
    if (kind == waker::thread) {
        k_thread_create(&waker_thread, waker_stack, K_THREAD_STACK_SIZEOF(waker_stack), wake_after,
                        (void *)(intptr_t)ms, nullptr, nullptr, 5, 0, K_NO_WAIT);
    } else {
        woken_in_isr = false;
        k_timer_init(&wake_timer, wake_from_timer, nullptr);
        k_timer_start(&wake_timer, K_MSEC(ms), K_NO_WAIT);
    }
}

void finish_waker(waker kind) {
    if (kind == waker::thread)
        k_thread_join(&waker_thread, K_FOREVER);
    else
        k_timer_stop(&wake_timer);
}

// ---- Ticks and stack -------------------------------------------------------

// Raw ticks and subticks are the uptime in 1/32768 s, split at 32.
TEST(PortTime, RawTicksFollowTheUptime) {
    for (int i = 0; i < 2000; ++i) {
        int64_t before = k_uptime_ticks() * 32768 / 10000;
        uint8_t sub = 0xff;
        uint64_t raw = port_get_raw_ticks(&sub);
        int64_t after = k_uptime_ticks() * 32768 / 10000;
        ASSERT_LT(sub, 32);
        int64_t subticks = (int64_t)raw * 32 + sub;
        ASSERT_GE(subticks, before);
        ASSERT_LE(subticks, after);
    }
    uint64_t start = port_get_raw_ticks(nullptr);
    port_task_sleep_ms(100);
    uint64_t elapsed = port_get_raw_ticks(nullptr) - start;
    EXPECT_GE(elapsed, 102u);   // 100 ms is 102.4 raw ticks
    EXPECT_LT(elapsed, 1024u);
}

TEST(PortTime, NegativeSleepReturnsAtOnce) {
    auto start = clock_type::now();
    port_task_sleep_ms(-5000);
    EXPECT_LT(ms_since(start), 500.0);
}

TEST(PortStart, InitSetsPriorityAndStackBoundsHoldTheFrames) {
    on_main_thread([] {
        EXPECT_EQ(port_init(), SAFE_MODE_NONE);
        EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
        uintptr_t limit = (uintptr_t)port_stack_get_limit();
        uintptr_t top = (uintptr_t)port_stack_get_top();
        uintptr_t here = (uintptr_t)__builtin_frame_address(0);
        EXPECT_EQ(limit, (uintptr_t)main_stack);
        EXPECT_LE(top, limit + sizeof(main_stack));
        EXPECT_GT(here, limit);
        EXPECT_LT(here, top);
    });
    EXPECT_EQ(port_stack_get_limit(), nullptr) << "the test runner is no RTOS thread";
}

// ---- Idling ----------------------------------------------------------------

// Of two requests before one idle the earlier wins, and after the idle the
// request is forgotten (a later short request is not cut short by it).
TEST(PortIdle, EarliestRequestWinsAndIsForgottenAfterTheIdle) {
    on_main_thread([] {
        port_init();
        port_interrupt_after_ticks(100);
        port_interrupt_after_ticks(10);
        port_interrupt_after_ticks(50);
        auto start = clock_type::now();
        port_idle_until_interrupt();
        double waited = ms_since(start);
        EXPECT_GE(waited, 8.0);    // 10 ticks = 9.8 ms, truncated to RTOS ticks
        EXPECT_LT(waited, 80.0);

        port_interrupt_after_ticks(30);
        start = clock_type::now();
        port_idle_until_interrupt();
        waited = ms_since(start);
        EXPECT_GE(waited, 25.0);
        EXPECT_LT(waited, 200.0);
    });
}

class PortWake : public ::testing::TestWithParam<waker> {};

// A wake from another thread or from interrupt context ends a long idle.
TEST_P(PortWake, EndsTheIdleAtOnce) {
    waker kind = GetParam();
    on_main_thread([kind] {
        port_init();
        port_interrupt_after_ticks(10 * 1024);   // 10 s
        start_waker(kind, 30);
        auto start = clock_type::now();
        port_idle_until_interrupt();
        double waited = ms_since(start);
        finish_waker(kind);
        EXPECT_GE(waited, 20.0);
        EXPECT_LT(waited, 2000.0);
        if (kind == waker::interrupt) {
            EXPECT_TRUE(woken_in_isr);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Wakers, PortWake, ::testing::Values(waker::thread, waker::interrupt));

// A wake posted just before the idle (after the caller's last look at its
// work) ends that idle at once, and is consumed by it.
TEST(PortIdle, WakePostedBeforeTheIdleIsNotLost) {
    on_main_thread([] {
        port_init();
        port_wake_main_task();
        port_interrupt_after_ticks(5 * 1024);
        auto start = clock_type::now();
        port_idle_until_interrupt();
        EXPECT_LT(ms_since(start), 1000.0);

        port_interrupt_after_ticks(20);
        start = clock_type::now();
        port_idle_until_interrupt();
        EXPECT_GE(ms_since(start), 15.0) << "the consumed wake ended a second idle";
    });
}

// Requests whose RTOS-tick product does not fit 32 bits still lie far in
// the future: the idle lasts until the waker, not a wrapped deadline.
TEST(PortIdle, LongRequestsDoNotWrap) {
    // 429497 ticks: the 32-bit product wraps to 2704 (0.2 ms);
    // 3000000 ticks: it wraps to a value that is negative as a signed word.
    for (uint32_t ticks : {429497u, 3000000u, 0xffffffffu}) {
        on_main_thread([ticks] {
            port_init();
            port_interrupt_after_ticks(ticks);
            start_waker(waker::thread, 60);
            auto start = clock_type::now();
            port_idle_until_interrupt();
            double waited = ms_since(start);
            finish_waker(waker::thread);
            EXPECT_GE(waited, 50.0) << ticks;
        });
    }
}

}  // namespace
