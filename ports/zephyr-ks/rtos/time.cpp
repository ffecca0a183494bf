// Uptime and timeouts.
//
// Uptime is CLOCK_MONOTONIC relative to the kernel epoch, taken once at the
// first use in the process, at 10,000 ticks per second. A timeout is a
// relative tick count, K_FOREVER, or an absolute tick encoded as -2 - t; the
// layer turns every timeout into an absolute deadline tick at the start of a
// call, so a wait that wakes spuriously still ends on time.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace {

constexpr int64_t kNsPerTick = 1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;

pthread_once_t epoch_once = PTHREAD_ONCE_INIT;
int64_t epoch_ns;

void epoch_init(void) { epoch_ns = ks_monotonic_ns(); }

}  // namespace

int64_t ks_monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t ks_kernel_epoch_ns(void) {
    pthread_once(&epoch_once, epoch_init);
    return epoch_ns;
}

int64_t k_uptime_ticks(void) {
    int64_t epoch = ks_kernel_epoch_ns();
    return (ks_monotonic_ns() - epoch) / kNsPerTick;
}

int64_t k_uptime_get(void) { return k_uptime_ticks() / (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000); }

int64_t ks_timeout_deadline(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return K_TICKS_FOREVER;
    }
    if (timeout.ticks <= -2) {
        return -2 - timeout.ticks;
    }
    return k_uptime_ticks() + timeout.ticks;
}

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    k_timepoint_t tp;
    if (timeout.ticks == K_TICKS_FOREVER) {
        tp.tick = K_TICKS_FOREVER;
    } else if (timeout.ticks == 0) {
        tp.tick = 0;   // already expired
    } else {
        tp.tick = ks_timeout_deadline(timeout);
    }
    return tp;
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == K_TICKS_FOREVER) {
        return K_FOREVER;
    }
    int64_t left = timepoint.tick - k_uptime_ticks();
    return left > 0 ? K_TICKS(left) : K_NO_WAIT;
}

// Deadline (uptime ticks) to a CLOCK_MONOTONIC timespec.
static struct timespec deadline_to_timespec(int64_t deadline) {
    int64_t ns = ks_kernel_epoch_ns() + deadline * kNsPerTick;
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    return ts;
}

void ks_cond_init(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

bool ks_cond_wait_until(pthread_cond_t *cond, int64_t deadline, int *released) {
    if (deadline != K_TICKS_FOREVER && k_uptime_ticks() >= deadline) {
        return false;
    }
    if (*released == 0 && ks_crit_depth() > 0) {
        // Give the critical section away before blocking, then let the
        // caller re-check its condition (it may have changed meanwhile).
        pthread_mutex_unlock(&ks_kernel_mutex);
        *released = ks_crit_release();
        pthread_mutex_lock(&ks_kernel_mutex);
        return true;
    }
    if (deadline == K_TICKS_FOREVER) {
        pthread_cond_wait(cond, &ks_kernel_mutex);
        return true;
    }
    struct timespec ts = deadline_to_timespec(deadline);
    pthread_cond_timedwait(cond, &ks_kernel_mutex, &ts);
    return true;   // the caller re-checks; the next call sees the deadline
}

// Sleeps the calling thread until the absolute tick `deadline`.
void ks_sleep_until(int64_t deadline) {
    int released = ks_crit_release();
    if (deadline == K_TICKS_FOREVER) {
        for (;;) {
            pause();
        }
    }
    struct timespec ts = deadline_to_timespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    ks_crit_restore(released);
}
