// The 1 ms tick and the supervisor's sleep: the timer runs exactly while a
// user has it enabled, the clock conversions, and om_hal_delay_ms idling,
// running callbacks, ending on time and ending at once on a pending
// exception.
#include <gtest/gtest.h>

#include "background_test_support.h"
#include "ports/zephyr-ks/supervisor/port_internal.h"
#include "py/omstate.h"
#include "py/scheduler.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

using bgtest::ms_since;

// True when a timer tick queues the background tick within the time limit.
bool tick_arrives(int limit_ms) {
    background_callback_run_all();
    auto start = bgtest::clock_type::now();
    while (ms_since(start) < limit_ms) {
        if (background_callback_pending()) {
            return true;
        }
        k_msleep(1);
    }
    return false;
}

// Only the 0 <-> 1 steps start and stop the timer; a disable with no user
// left must not count below zero (or the next enable would not start it).
TEST(Tick, TimerRunsWhileAnyUserHasItEnabled) {
    bgtest::on_main_thread([] {
        EXPECT_FALSE(tick_arrives(50)) << "no user, no timer";
        supervisor_enable_tick();
        supervisor_enable_tick();
        EXPECT_TRUE(tick_arrives(10000));
        supervisor_disable_tick();
        EXPECT_TRUE(tick_arrives(10000)) << "one user is left";
        supervisor_disable_tick();
        background_callback_run_all();
        EXPECT_FALSE(tick_arrives(50)) << "stopped with the last user";
        supervisor_disable_tick();  // at zero: stays at zero
        supervisor_enable_tick();
        EXPECT_TRUE(tick_arrives(10000)) << "the count did not go below zero";
        supervisor_disable_tick();
        background_callback_run_all();
        EXPECT_FALSE(tick_arrives(50));
    });
}

TEST(Tick, ConversionsAcrossThe32BitWrap) {
    struct {
        uint64_t raw_ticks, ms64;
        uint32_t ms32;
    } const ms_cases[] = {
        {0, 0, 0},
        {1, 0, 0},
        {2, 1, 1},
        {1023, 999, 999},
        {1024, 1000, 1000},
        {1025, 1000, 1000},
        {4398046511, 4294967295u, 4294967295u},  // the last millisecond before the wrap
        {4398046512, 4294967296ull, 0},
        {4398046513, 4294967297ull, 1},
    };
    for (const auto &c : ms_cases) {
        uint64_t ms = supervisor_raw_ticks_to_ms(c.raw_ticks);
        EXPECT_EQ(ms, c.ms64) << c.raw_ticks;
        EXPECT_EQ((uint32_t)ms, c.ms32) << c.raw_ticks;
    }
    struct {
        uint64_t ms, subticks;
    } const subtick_cases[] = {
        {0, 0}, {1, 33}, {10, 328}, {125, 4096}, {1000, 32768}, {4294967295u, 140737488323ull}, {4294967296ull, 140737488356ull},
    };
    for (const auto &c : subtick_cases) {
        EXPECT_EQ(supervisor_ms_to_subticks(c.ms), c.subticks) << c.ms;
    }
    // The live clock is the same conversion of the port's raw ticks.
    uint64_t before = supervisor_raw_ticks_to_ms(port_get_raw_ticks(nullptr));
    uint64_t now = supervisor_ticks_ms64();
    uint64_t after = supervisor_raw_ticks_to_ms(port_get_raw_ticks(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(supervisor_ticks_ms32(), (uint32_t)supervisor_ticks_ms32());
}

TEST(Delay, IdlesAndEndsOnTime) {
    bgtest::on_main_thread([] {
        struct {
            uint32_t ms;
        } const cases[] = {{10}, {100}, {300}};
        for (const auto &c : cases) {
            uint32_t idles = port_idle_wait_count();
            uint64_t start_ms = supervisor_ticks_ms64();
            auto start = bgtest::clock_type::now();
            om_hal_delay_ms(c.ms);
            double elapsed = ms_since(start);
            uint32_t waits = port_idle_wait_count() - idles;
            EXPECT_GE(supervisor_ticks_ms64() - start_ms, c.ms - 1) << c.ms;
            EXPECT_GE(elapsed, c.ms - 1.0) << c.ms;
            EXPECT_LT(elapsed, c.ms + 5000.0) << c.ms;
            // One idle to the deadline; a few more only if woken early.
            EXPECT_GE(waits, 1u) << c.ms;
            EXPECT_LE(waits, 8u) << c.ms << " ms: the wait polled instead of idling";
        }
        uint32_t idles = port_idle_wait_count();
        om_hal_delay_ms(0);
        EXPECT_EQ(port_idle_wait_count(), idles) << "a zero delay does not idle";
    });
}

int delay_callback_runs;
background_callback_t delay_callback;
void count_run(void *) { ++delay_callback_runs; }

// Work queued by another thread during a sleep runs during the sleep.
TEST(Delay, RunsCallbacksQueuedMeanwhile) {
    delay_callback_runs = 0;
    bgtest::on_main_thread([] {
        bgtest::start_later(30, [] { background_callback_add(&delay_callback, count_run, nullptr); });
        om_hal_delay_ms(2000);
        bgtest::join_later();
    });
    EXPECT_EQ(delay_callback_runs, 1);
}

// Ctrl-C (a pending KeyboardInterrupt, scheduled and the main thread woken
// as the console's receive handler does) ends a long sleep at once, and the
// delay leaves the exception pending for its caller.
TEST(Delay, PendingExceptionEndsTheSleepAtOnce) {
    om_sched_init();
    bgtest::on_main_thread([] {
        bgtest::start_later(50, [] {
            om_sched_keyboard_interrupt();
            port_wake_main_task();
        });
        auto start = bgtest::clock_type::now();
        om_hal_delay_ms(60000);
        EXPECT_LT(ms_since(start), 20000.0);
        EXPECT_TRUE(om_sched_exception_pending());
        bgtest::join_later();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        // Already pending at the start: no wait at all.
        om_sched_keyboard_interrupt();
        uint32_t idles = port_idle_wait_count();
        om_hal_delay_ms(60000);
        EXPECT_EQ(port_idle_wait_count(), idles);
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    });
}

}  // namespace
