// Internal interface between the files of the RTOS layer (not for callers).
//
// Locks. Two locks guard the layer, always taken in this order:
//   1. the critical section (recursive, per-thread depth in ks_crit_depth):
//      irq_lock, k_sched_lock, ks_irq_run and the timer calls;
//   2. ks_kernel_mutex (plain): the state of every kernel object (timers,
//      events, mutexes, semaphores, queues, thread records). It is held only
//      for short updates and while waiting on an object's condition variable.
// Nothing takes the critical section while holding ks_kernel_mutex.
//
// Blocking with the critical section held. On the board a thread that blocks
// gives the CPU away together with its interrupt mask and scheduler lock. The
// host equivalent: a thread about to block releases the critical section
// completely (ks_crit_release) and takes it back to the same depth once it
// runs again (ks_crit_restore), so interrupts can reach a waiter that holds
// irq_lock. A call that does not block keeps the critical section throughout.
#pragma once

#include <pthread.h>

#include <cstdint>

#include <zephyr/kernel.h>

extern pthread_mutex_t ks_kernel_mutex;

// Nanoseconds of CLOCK_MONOTONIC at kernel start; uptime counts from here.
int64_t ks_kernel_epoch_ns(void);
// Nanoseconds of CLOCK_MONOTONIC now.
int64_t ks_monotonic_ns(void);

// Absolute uptime tick at which `timeout` expires when started now;
// K_TICKS_FOREVER for K_FOREVER.
int64_t ks_timeout_deadline(k_timeout_t timeout);

// A condition variable bound to CLOCK_MONOTONIC.
void ks_cond_init(pthread_cond_t *cond);

// Waits on `cond` (ks_kernel_mutex held) until it is signalled or the
// absolute tick `deadline` passes (K_TICKS_FOREVER: no limit). Returns false
// when the deadline has passed. Before the first real wait it releases the
// caller's critical section into *released (see above) and returns true at
// once so that the caller re-checks its condition; the caller must pass
// *released to ks_crit_restore after unlocking ks_kernel_mutex.
bool ks_cond_wait_until(pthread_cond_t *cond, int64_t deadline, int *released);

// Sleeps until the absolute tick `deadline`, with the critical section
// released meanwhile.
void ks_sleep_until(int64_t deadline);

// Critical-section depth of the calling thread.
int ks_crit_depth(void);
// Releases the calling thread's critical section completely; returns the
// depth it had. Must not be called with ks_kernel_mutex held.
int ks_crit_release(void);
// Takes the critical section back to `depth` levels.
void ks_crit_restore(int depth);

// Wakes k_poll and k_fifo_get waiters after a change that may make a polled
// object ready (a semaphore given, a message put ...); ks_kernel_mutex held.
void ks_poll_notify_locked(void);

// Starts the timer thread if it is not running yet.
void ks_timer_thread_start(void);

// Runs the registered before-reboot hooks once (later calls do nothing).
void ks_rtos_run_reboot_hooks_once(void);

// Records of kernel objects. The caller's object (k_sem, k_msgq, ...) only
// holds a pointer to the layer's record, and the RTOS has no call that
// destroys an object, so records are kept on one list for the life of the
// process and reused: initialising an object at an address where an object
// of the same kind was initialised before takes that record back. The number
// of records is thus bounded by the number of distinct object addresses.
enum ks_record_kind {
    KS_RECORD_EVENT,
    KS_RECORD_MUTEX,
    KS_RECORD_SEM,
    KS_RECORD_MSGQ,
    KS_RECORD_TIMER,
};

struct ks_record {
    const void *owner;
    int kind;
    bool reused;   // set by ks_record_claim when the record was used before
    ks_record *next;
};

// Returns a record of `size` bytes (starting with a ks_record) for `owner`,
// or null when out of memory. A new record is zeroed; a reused one keeps
// its contents (the caller resets its condition variables and fields).
ks_record *ks_record_claim(const void *owner, int kind, size_t size);
