// Kernel timers, driven by one host timer thread.
//
// Active timers sit on one list ordered by nothing (there are few). The
// timer thread sleeps until the earliest due time, then delivers an
// emulated interrupt (ks_irq_run) in which it runs every due expiry
// function. Start and stop take the critical section before the timer
// state, exactly like the dispatcher, so:
//  - a stop from a thread returns only after a running expiry has finished,
//    and no expiry of that timer runs after it;
//  - a stop or restart from inside an expiry function (same thread, nested
//    critical section) takes effect at once, and the dispatcher re-reads the
//    state after every expiry.
// A periodic timer keeps its phase (due += period); after a host stall of
// more than a few periods it skips ahead instead of firing a burst.
#include "kernel_internal.h"

namespace {

struct ks_timer {
    ks_record hdr;
    struct k_timer *timer;
    int64_t due;      // absolute tick of the next expiry
    int64_t period;   // ticks; 0 = one-shot
    uint32_t status;  // expiries since the last k_timer_status_get
    bool active;
    ks_timer *next;   // active list
};

// Guarded by ks_kernel_mutex.
ks_timer *active_list;
pthread_cond_t timer_cond;
pthread_once_t timer_once = PTHREAD_ONCE_INIT;
pthread_t timer_host;

constexpr int64_t kMaxLagPeriods = 8;

void unlink_timer(ks_timer *t) {
    for (ks_timer **p = &active_list; *p != nullptr; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    t->next = nullptr;
    t->active = false;
}

ks_timer *earliest_timer(void) {
    ks_timer *best = nullptr;
    for (ks_timer *t = active_list; t != nullptr; t = t->next) {
        if (best == nullptr || t->due < best->due) {
            best = t;
        }
    }
    return best;
}

// Interrupt handler: runs every expiry that is due now. Called with the
// critical section held, ks_kernel_mutex free.
void timer_dispatch(void *arg) {
    (void)arg;
    pthread_mutex_lock(&ks_kernel_mutex);
    for (;;) {
        int64_t now = k_uptime_ticks();
        ks_timer *t = earliest_timer();
        if (t == nullptr || t->due > now) {
            break;
        }
        if (t->period > 0) {
            t->due += t->period;
            if (t->due + kMaxLagPeriods * t->period < now) {
                t->due = now + t->period;
            }
        } else {
            unlink_timer(t);
        }
        t->status++;
        struct k_timer *timer = t->timer;
        pthread_mutex_unlock(&ks_kernel_mutex);
        if (timer->expiry_fn != nullptr) {
            timer->expiry_fn(timer);
        }
        pthread_mutex_lock(&ks_kernel_mutex);
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
}

void *timer_thread(void *arg) {
    (void)arg;
    int none = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    for (;;) {
        ks_timer *t = earliest_timer();
        if (t == nullptr) {
            ks_cond_wait_until(&timer_cond, K_TICKS_FOREVER, &none);
            continue;
        }
        if (t->due > k_uptime_ticks()) {
            ks_cond_wait_until(&timer_cond, t->due, &none);
            continue;
        }
        pthread_mutex_unlock(&ks_kernel_mutex);
        ks_irq_run(timer_dispatch, nullptr);
        pthread_mutex_lock(&ks_kernel_mutex);
    }
    return nullptr;
}

void timer_thread_init(void) {
    ks_cond_init(&timer_cond);
    // The timer thread blocks no signal on its own; the process entry has
    // blocked SIGINT/SIGTERM before the kernel starts, and threads inherit it.
    pthread_create(&timer_host, nullptr, timer_thread, nullptr);
    pthread_setname_np(timer_host, "ks-timer");
}

ks_timer *impl_of(struct k_timer *timer) { return (ks_timer *)timer->impl; }

}  // namespace

void ks_timer_thread_start(void) { pthread_once(&timer_once, timer_thread_init); }

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    ks_timer *t = (ks_timer *)ks_record_claim(timer, KS_RECORD_TIMER, sizeof(ks_timer));
    if (t->hdr.reused) {
        // A timer that died while running is taken off the list first.
        unsigned key = irq_lock();
        pthread_mutex_lock(&ks_kernel_mutex);
        if (t->active) {
            unlink_timer(t);
        }
        t->status = 0;
        pthread_mutex_unlock(&ks_kernel_mutex);
        irq_unlock(key);
    }
    t->timer = timer;
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->user_data = nullptr;
    timer->impl = t;
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    ks_timer_thread_start();
    ks_timer *t = impl_of(timer);
    int64_t due = ks_timeout_deadline(duration);
    if (due == K_TICKS_FOREVER) {
        k_timer_stop(timer);
        return;
    }
    // A forever or absolute period makes no sense; treat it as one-shot.
    int64_t every = period.ticks > 0 ? period.ticks : 0;
    unsigned key = irq_lock();
    pthread_mutex_lock(&ks_kernel_mutex);
    if (!t->active) {
        t->next = active_list;
        active_list = t;
        t->active = true;
    }
    t->due = due;
    t->period = every;
    t->status = 0;
    pthread_cond_signal(&timer_cond);
    pthread_mutex_unlock(&ks_kernel_mutex);
    irq_unlock(key);
}

void k_timer_stop(struct k_timer *timer) {
    ks_timer *t = impl_of(timer);
    unsigned key = irq_lock();
    pthread_mutex_lock(&ks_kernel_mutex);
    bool was_active = t->active;
    if (was_active) {
        unlink_timer(t);
        pthread_cond_signal(&timer_cond);
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    if (was_active && timer->stop_fn != nullptr) {
        timer->stop_fn(timer);
    }
    irq_unlock(key);
}

uint32_t k_timer_status_get(struct k_timer *timer) {
    ks_timer *t = impl_of(timer);
    pthread_mutex_lock(&ks_kernel_mutex);
    uint32_t status = t->status;
    t->status = 0;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return status;
}
