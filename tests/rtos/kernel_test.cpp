// Uptime, timeouts, threads and the main thread.
#include <gtest/gtest.h>

#include <ks_rtos/boot.h>
#include <zephyr/kernel.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rtos_test_util.h"

using ks_test::ticks_since;

TEST(Uptime, RunsAtTenThousandTicksPerSecondAndNeverGoesBack) {
    auto host0 = std::chrono::steady_clock::now();
    int64_t t0 = k_uptime_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t t1 = k_uptime_ticks();
    // The real elapsed time is measured instead of assuming 100 ms, so a late wake-up does no
    // harm. One tick is 100 microseconds, hence the division by 100 below.
    auto host_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - host0)
                       .count();
    // 10 ticks per host millisecond, within a couple of ticks of reading skew.
    EXPECT_NEAR((double)(t1 - t0), host_us / 100.0, 5.0);
    // The millisecond clock is read just before the tick clock, and the tolerance of 2 ms covers
    // rounding and the gap between the two calls.
    EXPECT_NEAR((double)k_uptime_get(), k_uptime_ticks() / 10.0, 2.0);

    int64_t last = k_uptime_ticks();
    for (int i = 0; i < 100000; i++) {
        int64_t now = k_uptime_ticks();
        // Many readings fall within one tick, so equal values are fine and only a step back fails.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Uptime, TimepointsRoundTrip) {
    k_timepoint_t tp = sys_timepoint_calc(K_MSEC(50));
    k_timeout_t left = sys_timepoint_timeout(tp);
    EXPECT_GT(left.ticks, 0);
    // 50 ms are 500 ticks. The remainder equals 500 if no tick has passed since the calculation
    // and is smaller otherwise.
    EXPECT_LE(left.ticks, 500);

    // Forever and no-wait have to come back as themselves and not as a number of ticks.
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(sys_timepoint_calc(K_FOREVER)), K_FOREVER));
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(sys_timepoint_calc(K_NO_WAIT)), K_NO_WAIT));

    k_timepoint_t past = sys_timepoint_calc(K_TICKS(5));
    // Sleeping 2 ms passes the 5-tick (0.5 ms) timepoint, and what is left is then K_NO_WAIT, not
    // a negative time.
    k_msleep(2);
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(past), K_NO_WAIT));

    int64_t target = k_uptime_ticks() + 1000;
    k_timepoint_t abs = sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(target));
    // An absolute timeout is kept as the tick it names, without adding the current uptime.
    EXPECT_EQ(abs.tick, target);
}

TEST(Sleep, RelativeAndAbsoluteTimeoutsLastAtLeastTheirTime) {
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_msleep(20), 0);
    // Sleeps are checked against a lower bound only, because a busy host may wake the thread late.
    // 20 ms are 200 ticks, and the 1500 microseconds below are 15.
    EXPECT_GE(ticks_since(t0), 200);

    int64_t target = k_uptime_ticks() + 300;
    k_sleep(K_TIMEOUT_ABS_TICKS(target));
    EXPECT_GE(k_uptime_ticks(), target);

    t0 = k_uptime_ticks();
    k_usleep(1500);
    EXPECT_GE(ticks_since(t0), 15);
    // An absolute time in the past does not sleep at all.
    t0 = k_uptime_ticks();
    k_sleep(K_TIMEOUT_ABS_TICKS(0));
    // 5000 ticks are half a second, enough slack for a loaded host.
    EXPECT_LT(ticks_since(t0), 5000);
}

namespace {

// Both thread tests run their worker on this one stack, so each must join its thread before it
// returns.
K_THREAD_STACK_DEFINE(worker_stack, 256 * 1024);

// The worker fills this in for the test to compare. A null block lets the worker run straight
// through; otherwise it waits on that semaphore before it stores its result.
struct worker_report {
    k_tid_t self;
    uintptr_t local_address;
    int64_t started;
    struct k_sem *block;
};

void worker_entry(void *p1, void *p2, void *p3) {
    (void)p3;
    auto *r = (worker_report *)p1;
    // The address of this local shows which stack the thread is really running on.
    int local = 0;
    r->self = k_current_get();
    r->local_address = (uintptr_t)&local;
    r->started = k_uptime_ticks();
    if (r->block != nullptr) {
        k_sem_take(r->block, K_FOREVER);
    }
    *(int *)p2 = 7;
}

}  // namespace

TEST(Thread, RunsOnTheCallersStackAndJoins) {
    struct k_thread thread;
    worker_report report = {};
    int result = 0;
    EXPECT_EQ(k_current_get(), nullptr);   // the test's own thread is not an RTOS thread
    k_tid_t tid = k_thread_create(&thread, worker_stack, K_THREAD_STACK_SIZEOF(worker_stack), worker_entry,
                                  &report, &result, nullptr, 5, 0, K_NO_WAIT);
    ASSERT_EQ(tid, &thread);
    EXPECT_EQ(k_thread_priority_get(tid), 5);
    k_thread_priority_set(tid, 9);
    EXPECT_EQ(k_thread_priority_get(tid), 9);
    EXPECT_EQ(k_thread_name_set(tid, "worker"), 0);
    EXPECT_STREQ(k_thread_name_get(tid), "worker");
    ASSERT_TRUE(ks_test::wait_for([&] { return __atomic_load_n(&result, __ATOMIC_ACQUIRE) == 7; }));

    EXPECT_EQ(report.self, &thread);
    uintptr_t start = thread.stack_info.start;
    EXPECT_EQ(start, (uintptr_t)worker_stack);
    EXPECT_EQ(thread.stack_info.size, sizeof(worker_stack));
    EXPECT_LT(thread.stack_info.delta, 64u * 1024u);
    EXPECT_GE(report.local_address, start);
    // delta is taken off the top of the stack, so usable addresses run from start up to, but not
    // including, start + size - delta.
    EXPECT_LT(report.local_address, start + thread.stack_info.size - thread.stack_info.delta);
    EXPECT_EQ(k_thread_join(&thread, K_FOREVER), 0);
}

TEST(Thread, JoinTimesOutWhileTheThreadRunsAndDelayedStartWaits) {
    struct k_sem block;
    ASSERT_EQ(k_sem_init(&block, 0, 1), 0);
    struct k_thread thread;
    worker_report report = {};
    report.block = &block;
    int result = 0;
    int64_t created = k_uptime_ticks();
    ASSERT_NE(k_thread_create(&thread, worker_stack, sizeof(worker_stack), worker_entry, &report, &result,
                              nullptr, 0, 0, K_MSEC(30)),
              nullptr);
    // The start is delayed by 30 ms, and a thread that has not begun yet counts as busy for a join
    // without waiting.
    EXPECT_EQ(k_thread_join(&thread, K_NO_WAIT), -EBUSY);
    int64_t t0 = k_uptime_ticks();
    // The worker starts during this wait and then blocks on the semaphore, so the join runs out
    // its 50 ms. A timed-out join gives -EAGAIN, while one that does not wait gives -EBUSY.
    EXPECT_EQ(k_thread_join(&thread, K_MSEC(50)), -EAGAIN);
    EXPECT_GE(ticks_since(t0), 500);
    k_sem_give(&block);
    EXPECT_EQ(k_thread_join(&thread, K_SECONDS(5)), 0);
    EXPECT_EQ(result, 7);
    // The creation time was read before the thread was created, so the 30 ms delay must show up as
    // at least 300 ticks.
    EXPECT_GE(report.started - created, 300);
}

namespace {

// main_probe takes no arguments and its return value is itself under test, so its findings travel
// through this flag.
std::atomic<bool> main_checks_ok;

int main_probe(void) {
    int local = 0;
    k_tid_t self = k_current_get();
    if (self == nullptr) {
        return -1;
    }
    const _thread_stack_info &s = self->stack_info;
    uintptr_t top = s.start + s.size - s.delta;
    // The size check also applies to the second run below, so KS_RTOS_MAIN_STACK_SIZE must be at
    // least 256 KiB.
    bool ok = s.size >= 256 * 1024 && s.delta < 64 * 1024 && (uintptr_t)&local >= s.start &&
              (uintptr_t)&local < top && k_thread_priority_get(self) == 0 &&
              strcmp(k_thread_name_get(self), "main") == 0;
    // The priority is expected to be 0 on entry in both runs, so this change to 14 must not carry
    // over into the second.
    k_thread_priority_set(self, 14);
    ok = ok && k_thread_priority_get(self) == 14;
    main_checks_ok = ok;
    return 42;
}

}  // namespace

TEST(MainThread, RunsAppMainOnAReadableStackAndReturnsItsResult) {
    main_checks_ok = false;
    EXPECT_EQ(ks_rtos_run_main(main_probe, 256 * 1024), 42);
    EXPECT_TRUE(main_checks_ok);
    // A second run in the same process works as well.
    main_checks_ok = false;
    EXPECT_EQ(ks_rtos_run_main(main_probe, KS_RTOS_MAIN_STACK_SIZE), 42);
    EXPECT_TRUE(main_checks_ok);
}
