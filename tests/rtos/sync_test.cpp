// Events, mutexes, semaphores and message queues.
#include <gtest/gtest.h>

#include <zephyr/kernel.h>

#include <atomic>
#include <thread>

#include "rtos_test_util.h"

using ks_test::ticks_since;
using ks_test::wait_for;

namespace {

// Runs fn in emulated interrupt context after `ms`, on its own host thread.
template <typename F>
std::thread isr_after(int ms, F fn) {
    // ms and fn are copied because this function returns before the thread is done. Whatever fn
    // refers to must live until the caller has joined the thread.
    return std::thread([ms, fn] {
        k_msleep(ms);
        // ks_irq_run gets a lambda without captures, so the callable is handed over through a
        // static. Each callable type has its own, so two threads running the same type at once
        // would share it.
        static F *pending;
        pending = new F(fn);
        ks_irq_run([](void *) { (*pending)(); }, nullptr);
        // The copy may be freed here only because the handler has finished when ks_irq_run
        // returns.
        delete pending;
    });
}

}  // namespace

TEST(Event, SetFromInterruptWakesAWaiter) {
    struct k_event ev;
    k_event_init(&ev);
    std::atomic<bool> was_isr{false};
    std::thread isr = isr_after(10, [&] {
        was_isr = k_is_in_isr();
        k_event_set(&ev, 1);
    });
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_SECONDS(5)), 1u);
    // 40000 ticks are 4 s, below the 5 s timeout, so the wait was ended by the event and not by
    // time.
    EXPECT_LT(ticks_since(t0), 40000);
    isr.join();
    EXPECT_TRUE(was_isr);
    // Matching bits stay set until cleared.
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_NO_WAIT), 1u);
    // Clearing returns the bits as they were before.
    EXPECT_EQ(k_event_clear(&ev, 1), 1u);
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_NO_WAIT), 0u);
}

TEST(Event, ReturnsOnlyMatchingBitsAndResetClearsBeforeWaiting) {
    struct k_event ev;
    k_event_init(&ev);
    EXPECT_EQ(k_event_post(&ev, 0x6), 0u);
    EXPECT_EQ(k_event_set(&ev, 0x1), 0x6u);   // set adds bits and returns the old ones
    // The event now holds 0x7, and the wait returns only the part inside its mask, 0x3.
    EXPECT_EQ(k_event_wait(&ev, 0x3, false, K_NO_WAIT), 0x3u);
    EXPECT_EQ(k_event_wait(&ev, 0x8, false, K_NO_WAIT), 0u);

    int64_t t0 = k_uptime_ticks();
    // The reset happens before the wait, so the 0x1 already held does not satisfy it. Nobody sets
    // it again, and the full 200 ticks pass.
    EXPECT_EQ(k_event_wait(&ev, 0x1, true, K_MSEC(20)), 0u);   // the old bit was reset
    EXPECT_GE(ticks_since(t0), 200);
    // Bits 0x6 were outside the mask of the wait that did the reset, yet they are gone as well.
    EXPECT_EQ(k_event_wait(&ev, 0x6, false, K_NO_WAIT), 0u);   // reset cleared every bit

    int64_t deadline = k_uptime_ticks() + 150;
    EXPECT_EQ(k_event_wait(&ev, 0x1, false, K_TIMEOUT_ABS_TICKS(deadline)), 0u);
    EXPECT_GE(k_uptime_ticks(), deadline);
}

TEST(Mutex, RecursiveForTheOwnerAndRefusedToOthers) {
    struct k_mutex m;
    ASSERT_EQ(k_mutex_init(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), -EPERM);   // not locked at all
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    // The second lock by the owner raises the depth to two, so two unlocks are needed before
    // another thread can get in.
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);

    std::thread other([&] {
        EXPECT_EQ(k_mutex_unlock(&m), -EPERM);
        // A try without waiting reports -EBUSY, while one whose time runs out reports -EAGAIN.
        EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), -EBUSY);
        int64_t t0 = k_uptime_ticks();
        EXPECT_EQ(k_mutex_lock(&m, K_MSEC(20)), -EAGAIN);
        EXPECT_GE(ticks_since(t0), 200);
    });
    // Joining here keeps the other thread's checks within the time that the mutex is held.
    other.join();

    EXPECT_EQ(k_mutex_unlock(&m), 0);
    // Still held once: the other thread cannot have it yet.
    std::thread still([&] { EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), -EBUSY); });
    still.join();

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = k_mutex_lock(&m, K_SECONDS(5)) == 0;
        EXPECT_EQ(k_mutex_unlock(&m), 0);
    });
    // The pause gives the waiter time to block, so the check below sees it waiting on a held
    // mutex.
    k_msleep(10);
    EXPECT_FALSE(got);
    EXPECT_EQ(k_mutex_unlock(&m), 0);   // last level: the waiter gets it
    waiter.join();
    EXPECT_TRUE(got);
    // The waiter took the mutex and released it, so this thread no longer owns anything to unlock.
    EXPECT_EQ(k_mutex_unlock(&m), -EPERM);
}

TEST(Semaphore, GiveFromInterruptEndsATakeAndTheLimitHolds) {
    struct k_sem s;
    ASSERT_EQ(k_sem_init(&s, 0, 2), 0);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), -EBUSY);
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_sem_take(&s, K_MSEC(20)), -EAGAIN);
    EXPECT_GE(ticks_since(t0), 200);

    std::thread isr = isr_after(10, [&] { k_sem_give(&s); });
    EXPECT_EQ(k_sem_take(&s, K_SECONDS(5)), 0);
    isr.join();
    // The give was used up by the waiting take and is not counted as well.
    EXPECT_EQ(k_sem_count_get(&s), 0u);

    for (int i = 0; i < 5; i++) {
        k_sem_give(&s);
    }
    // Gives beyond the limit are dropped: five gives with a limit of 2 leave a count of 2.
    EXPECT_EQ(k_sem_count_get(&s), 2u);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), 0);
    // One unit is still left after the take, and the reset discards it.
    k_sem_reset(&s);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), -EBUSY);

    struct k_sem bad;
    // An initial count above the limit is refused, and so is a limit of zero.
    EXPECT_EQ(k_sem_init(&bad, 3, 2), -EINVAL);
    EXPECT_EQ(k_sem_init(&bad, 0, 0), -EINVAL);
}

TEST(MessageQueue, FifoOrderAcrossWrapFullAndPurge) {
    char buffer[3 * sizeof(uint32_t)];
    struct k_msgq q;
    k_msgq_init(&q, buffer, sizeof(uint32_t), 3);
    uint32_t v = 0;
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(k_msgq_peek(&q, &v), -ENOMSG);

    // Interleave puts and gets so the ring wraps several times.
    uint32_t next_put = 1, next_get = 1;
    // A round puts two and gets one. The first leaves one message, the second reaches three and
    // then drains to none, and this repeats. Twelve messages thus pass through three slots, and
    // the queue is never too full for a put.
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < 2; i++, next_put++) {
            ASSERT_EQ(k_msgq_put(&q, &next_put, K_NO_WAIT), 0);
        }
        ASSERT_EQ(k_msgq_peek(&q, &v), 0);
        // Peek leaves the message in place, so the get that follows has to return the same value.
        EXPECT_EQ(v, next_get);
        ASSERT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
        EXPECT_EQ(v, next_get++);
        if (k_msgq_num_used_get(&q) == 2) {
            while (k_msgq_get(&q, &v, K_NO_WAIT) == 0) {
                EXPECT_EQ(v, next_get++);
            }
        }
    }

    k_msgq_purge(&q);
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(k_msgq_put(&q, &i, K_NO_WAIT), 0);
    }
    EXPECT_EQ(k_msgq_num_used_get(&q), 3u);
    EXPECT_EQ(k_msgq_num_free_get(&q), 0u);
    // On a full queue a put without waiting gives -ENOMSG, and one that times out gives -EAGAIN.
    EXPECT_EQ(k_msgq_put(&q, &v, K_NO_WAIT), -ENOMSG);
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_msgq_put(&q, &v, K_MSEC(20)), -EAGAIN);
    EXPECT_GE(ticks_since(t0), 200);

    // In interrupt context a put never waits, whatever its timeout.
    std::atomic<int> isr_rc{1};
    std::thread isr = isr_after(0, [&] { isr_rc = k_msgq_put(&q, &v, K_FOREVER); });
    isr.join();
    EXPECT_EQ(isr_rc, -ENOMSG);

    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), -ENOMSG);
}

TEST(MessageQueue, BlockedGetterAndPutterAreReleased) {
    char buffer[2];
    struct k_msgq q;
    k_msgq_init(&q, buffer, 1, 2);
    std::atomic<int> got{-1};
    std::thread getter([&] {
        char c = 0;
        if (k_msgq_get(&q, &c, K_SECONDS(5)) == 0) {
            got = c;
        }
    });
    // The pause lets the getter block on the empty queue, so that the put has a waiter to release.
    k_msleep(10);
    char c = 'x';
    ASSERT_EQ(k_msgq_put(&q, &c, K_NO_WAIT), 0);
    getter.join();
    EXPECT_EQ(got, 'x');

    ASSERT_EQ(k_msgq_put(&q, "a", K_NO_WAIT), 0);
    ASSERT_EQ(k_msgq_put(&q, "b", K_NO_WAIT), 0);
    std::atomic<int> put_rc{1};
    std::thread putter([&] { put_rc = k_msgq_put(&q, "c", K_SECONDS(5)); });
    k_msleep(10);
    // 1 is the starting value and not a result of the put, so it shows that the call has not
    // returned.
    EXPECT_EQ(put_rc, 1);   // still waiting for room
    // Taking "a" frees one slot for the blocked putter. Its "c" goes in behind "b", so the order
    // of arrival is kept.
    ASSERT_EQ(k_msgq_get(&q, &c, K_NO_WAIT), 0);
    EXPECT_EQ(c, 'a');
    putter.join();
    EXPECT_EQ(put_rc, 0);
    ASSERT_EQ(k_msgq_get(&q, &c, K_NO_WAIT), 0);
    EXPECT_EQ(c, 'b');
    ASSERT_EQ(k_msgq_get(&q, &c, K_NO_WAIT), 0);
    EXPECT_EQ(c, 'c');
}
