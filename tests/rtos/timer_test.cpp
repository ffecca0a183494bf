// Timers, emulated interrupt context and the critical section.
#include <gtest/gtest.h>

#include <zephyr/kernel.h>

#include <atomic>
#include <thread>

#include "rtos_test_util.h"

using ks_test::busy_wait_ms;
using ks_test::ticks_since;
using ks_test::wait_for;

namespace {

// What expiry functions saw; one per test (each test runs in its own process
// under ctest, but the records are reset anyway).
struct probe {
    std::atomic<int> count{0};
    std::atomic<int> not_in_isr{0};
    std::atomic<int> stops{0};
    std::atomic<int64_t> first_tick{-1};
    int stop_after = 0;      // stop from within the expiry at this count
    int restart_until = 0;   // restart a one-shot from within until this count
    struct k_sem *give = nullptr;
    struct k_event *post = nullptr;
};

void expiry(struct k_timer *timer) {
    probe *p = (probe *)k_timer_user_data_get(timer);
    int n = ++p->count;
    if (n == 1) {
        p->first_tick = k_uptime_ticks();
    }
    if (!k_is_in_isr()) {
        p->not_in_isr++;
    }
    if (p->give != nullptr) {
        k_sem_give(p->give);
    }
    if (p->post != nullptr) {
        k_event_set(p->post, 1);
    }
    if (p->stop_after != 0 && n == p->stop_after) {
        k_timer_stop(timer);
    }
    if (n < p->restart_until) {
        k_timer_start(timer, K_TICKS(10), K_NO_WAIT);
    }
}

void on_stop(struct k_timer *timer) { ((probe *)k_timer_user_data_get(timer))->stops++; }

void init_timer(struct k_timer *t, probe *p) {
    k_timer_init(t, expiry, on_stop);
    k_timer_user_data_set(t, p);
}

}  // namespace

TEST(Timer, PeriodicExpiryRunsInInterruptContextAtAboutTheRate) {
    probe p;
    struct k_timer t;
    init_timer(&t, &p);
    EXPECT_FALSE(k_is_in_isr());
    int64_t t0 = k_uptime_ticks();
    k_timer_start(&t, K_TICKS(10), K_TICKS(10));
    k_msleep(200);
    k_timer_stop(&t);
    int n = p.count;
    // 200 expiries nominally; generous bounds for a loaded host.
    EXPECT_GE(n, 80);
    EXPECT_LE(n, 220);
    EXPECT_GE(p.first_tick - t0, 10);
    EXPECT_EQ(p.not_in_isr, 0);
    EXPECT_EQ(p.stops, 1);
    EXPECT_GT(k_timer_status_get(&t), 0u);
    EXPECT_EQ(k_timer_status_get(&t), 0u);   // reading resets it
    k_msleep(20);
    EXPECT_EQ(p.count, n);   // nothing runs after stop returned
}

TEST(Timer, StopAndRestartFromWithinTheExpiry) {
    probe stopper;
    stopper.stop_after = 3;
    struct k_timer a;
    init_timer(&a, &stopper);
    k_timer_start(&a, K_TICKS(10), K_TICKS(10));

    probe restarter;
    restarter.restart_until = 5;
    struct k_timer b;
    init_timer(&b, &restarter);
    k_timer_start(&b, K_TICKS(10), K_NO_WAIT);

    ASSERT_TRUE(wait_for([&] { return restarter.count >= 5; }));
    k_msleep(30);
    EXPECT_EQ(stopper.count, 3);
    EXPECT_EQ(stopper.stops, 1);
    EXPECT_EQ(restarter.count, 5);
    EXPECT_EQ(restarter.stops, 0);   // one-shots that ran out were not stopped
    k_timer_stop(&b);                // stopping an idle timer calls no stop function
    EXPECT_EQ(restarter.stops, 0);
}

TEST(Timer, HeldCriticalSectionDelaysTheExpiry) {
    for (int depth : {1, 2}) {
        probe p;
        struct k_timer t;
        init_timer(&t, &p);
        // irq_lock and k_sched_lock are one lock and nest in any order.
        unsigned key = irq_lock();
        if (depth == 2) {
            k_sched_lock();
        }
        k_timer_start(&t, K_TICKS(10), K_NO_WAIT);
        busy_wait_ms(40);
        EXPECT_EQ(p.count, 0) << "depth " << depth;
        if (depth == 2) {
            k_sched_unlock();
            busy_wait_ms(20);
            EXPECT_EQ(p.count, 0) << "still masked by irq_lock";
        }
        irq_unlock(key);
        EXPECT_TRUE(wait_for([&] { return p.count == 1; }));
    }
}

TEST(Timer, ABlockingWaitGivesTheCriticalSectionAwayAndTakesItBack) {
    struct k_sem sem;
    ASSERT_EQ(k_sem_init(&sem, 0, 1), 0);
    probe p;
    p.give = &sem;
    struct k_timer t;
    init_timer(&t, &p);
    unsigned key = irq_lock();
    k_timer_start(&t, K_MSEC(2), K_NO_WAIT);
    EXPECT_EQ(k_sem_take(&sem, K_SECONDS(5)), 0);
    // Held again: a second expiry cannot run while we spin.
    k_timer_start(&t, K_TICKS(10), K_NO_WAIT);
    busy_wait_ms(30);
    EXPECT_EQ(p.count, 1);
    irq_unlock(key);
    EXPECT_TRUE(wait_for([&] { return p.count == 2; }));

    // arch_cpu_idle lets interrupts in as well.
    key = irq_lock();
    k_timer_start(&t, K_MSEC(2), K_NO_WAIT);
    int64_t t0 = k_uptime_ticks();
    while (p.count < 3 && ticks_since(t0) < 20000) {
        arch_cpu_idle();
    }
    EXPECT_EQ(p.count, 3);
    irq_unlock(key);
}

TEST(Isr, IrqRunMarksInterruptContextAndExcludesOtherHolders) {
    static std::atomic<bool> inside;
    static std::atomic<bool> saw_isr;
    inside = false;
    saw_isr = false;
    std::thread isr([] {
        ks_irq_run(
            [](void *) {
                saw_isr = k_is_in_isr();
                inside = true;
                busy_wait_ms(50);
                inside = false;
            },
            nullptr);
    });
    ASSERT_TRUE(wait_for([] { return inside.load(); }));
    EXPECT_FALSE(k_is_in_isr());
    // The handler holds the critical section: irq_lock waits for it to end.
    unsigned key = irq_lock();
    EXPECT_FALSE(inside);
    irq_unlock(key);
    isr.join();
    EXPECT_TRUE(saw_isr);
}
