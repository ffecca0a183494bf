// Events, recursive mutexes and semaphores.
//
// Each object's record holds its state and one condition variable; the state
// of all of them is guarded by ks_kernel_mutex. Waits turn the timeout into a
// deadline first and re-check their condition after every wake-up, so
// spurious wake-ups and absolute timeouts need no special care. Setting,
// posting and giving never block and may be called from interrupt context.
#include <errno.h>
#include <string.h>

#include "kernel_internal.h"

namespace {

struct ks_event {
    ks_record hdr;
    uint32_t bits;
    pthread_cond_t cond;
};

struct ks_mutex {
    ks_record hdr;
    // Meaningful only while depth is above 0; the last unlock leaves the old value in place.
    pthread_t owner;
    uint32_t depth;   // 0 = free
    pthread_cond_t cond;
};

struct ks_sem {
    ks_record hdr;
    // Stays within 0..limit: init checks the range, give stops at the limit and take never goes
    // below 0.
    unsigned int count;
    unsigned int limit;
    pthread_cond_t cond;
};

// The record of the object at `owner`, cleared, with a fresh condition
// variable (an earlier object at that address is dead: nobody waits on it).
template <typename T>
T *claim_record(const void *owner, ks_record_kind kind) {
    // T needs members named hdr and cond, which the steps below use.
    T *r = (T *)ks_record_claim(owner, kind, sizeof(T));
    if (r == nullptr) {
        return nullptr;
    }
    // A reused record still holds an initialized condition variable, which has to be destroyed
    // before the memset wipes it; a new record has none.
    if (r->hdr.reused) {
        pthread_cond_destroy(&r->cond);
    }
    // The header is carried across the memset, so only the object's own state is cleared.
    ks_record hdr = r->hdr;
    memset((void *)r, 0, sizeof(T));
    r->hdr = hdr;
    ks_cond_init(&r->cond);
    return r;
}

}  // namespace

// ---- Events ----------------------------------------------------------------

void k_event_init(struct k_event *event) { event->impl = claim_record<ks_event>(event, KS_RECORD_EVENT); }

uint32_t k_event_set(struct k_event *event, uint32_t events) {
    ks_event *e = (ks_event *)event->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    uint32_t previous = e->bits;
    e->bits |= events;
    // Waiters may be waiting for different masks, so all of them are woken to test their own.
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&ks_kernel_mutex);
    return previous;
}

uint32_t k_event_post(struct k_event *event, uint32_t events) { return k_event_set(event, events); }

// Returns the bits from before the change: with 0x5 set, clearing 0x4 returns 0x5 and leaves 0x1.
// No wake-up is needed, since fewer bits cannot satisfy a waiter.
uint32_t k_event_clear(struct k_event *event, uint32_t events) {
    ks_event *e = (ks_event *)event->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    uint32_t previous = e->bits;
    e->bits &= ~events;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return previous;
}

// Any one of the requested bits ends the wait. The result holds only the matching bits, so 0x6 set
// and 0x3 requested gives 0x2, and 0 means timeout. Matched bits are not consumed; they stay set
// until cleared.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    ks_event *e = (ks_event *)event->impl;
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    // Drops all bits, not just the requested ones, so only events set from here on can end this
    // wait.
    if (reset) {
        e->bits = 0;
    }
    while ((e->bits & events) == 0 && ks_cond_wait_until(&e->cond, deadline, &released)) {
    }
    uint32_t matched = e->bits & events;
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
    return matched;
}

// ---- Mutexes ---------------------------------------------------------------

int k_mutex_init(struct k_mutex *mutex) {
    mutex->impl = claim_record<ks_mutex>(mutex, KS_RECORD_MUTEX);
    return mutex->impl != nullptr ? 0 : -ENOMEM;
}

int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    ks_mutex *m = (ks_mutex *)mutex->impl;
    pthread_t self = pthread_self();
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    // Without this case an owner locking again would wait for itself. Nothing has been released
    // yet, so returning without ks_crit_restore is correct.
    if (m->depth > 0 && pthread_equal(m->owner, self)) {
        m->depth++;
        pthread_mutex_unlock(&ks_kernel_mutex);
        return 0;
    }
    // A wake-up does not hand over ownership: another thread may lock first, in which case this
    // one waits again.
    while (m->depth > 0 && ks_cond_wait_until(&m->cond, deadline, &released)) {
    }
    int rc;
    if (m->depth == 0) {
        m->owner = self;
        m->depth = 1;
        rc = 0;
    } else {
        // A zero timeout that finds the mutex held reports -EBUSY; a wait that ran out reports
        // -EAGAIN.
        rc = timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
    return rc;
}

int k_mutex_unlock(struct k_mutex *mutex) {
    ks_mutex *m = (ks_mutex *)mutex->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    int rc = 0;
    // Depth is tested first because owner may be stale on a free mutex. A refused unlock changes
    // nothing.
    if (m->depth == 0 || !pthread_equal(m->owner, pthread_self())) {
        rc = -EPERM;
    } else if (--m->depth == 0) {
        // Reached only by the outermost unlock: from depth 2 the first unlock leaves 1 and wakes
        // nobody. One waiter is enough, since only one can become owner.
        pthread_cond_signal(&m->cond);
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    return rc;
}

// ---- Semaphores ------------------------------------------------------------

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    // Bad arguments are refused before a record is claimed.
    if (limit == 0 || initial_count > limit) {
        sem->impl = nullptr;
        return -EINVAL;
    }
    ks_sem *s = claim_record<ks_sem>(sem, KS_RECORD_SEM);
    sem->impl = s;
    if (s == nullptr) {
        return -ENOMEM;
    }
    s->count = initial_count;
    s->limit = limit;
    return 0;
}

void k_sem_give(struct k_sem *sem) {
    ks_sem *s = (ks_sem *)sem->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    // A give at the limit is dropped: with limit 1, two gives in a row allow one take.
    if (s->count < s->limit) {
        s->count++;
    }
    // One unit can satisfy one taker, so a signal is enough here. Pollers sleep on a different
    // condition and need the separate notification.
    pthread_cond_signal(&s->cond);
    ks_poll_notify_locked();
    pthread_mutex_unlock(&ks_kernel_mutex);
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    ks_sem *s = (ks_sem *)sem->impl;
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    // The count is tested before the deadline, so a zero timeout still takes an available unit. A
    // woken thread can lose the unit to another taker and then goes back to waiting.
    while (s->count == 0 && ks_cond_wait_until(&s->cond, deadline, &released)) {
    }
    int rc;
    if (s->count > 0) {
        s->count--;
        rc = 0;
    } else {
        rc = timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
    return rc;
}

// A snapshot that may be outdated on return; k_poll uses it to test readiness without taking a
// unit.
unsigned int k_sem_count_get(struct k_sem *sem) {
    ks_sem *s = (ks_sem *)sem->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    unsigned int count = s->count;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return count;
}

// The limit is kept. Pollers are not notified, as a zero count makes nothing ready.
void k_sem_reset(struct k_sem *sem) {
    ks_sem *s = (ks_sem *)sem->impl;
    pthread_mutex_lock(&ks_kernel_mutex);
    s->count = 0;
    pthread_mutex_unlock(&ks_kernel_mutex);
}
