// FIFOs, poll signals and k_poll.
//
// k_poll waits on one condition variable of the layer: every change that
// can make a polled object ready (a semaphore given, a message put, a FIFO
// item put, a signal raised) bumps a generation count and wakes it, under
// ks_kernel_mutex. A poller notes the generation, looks at its objects
// without the lock, and sleeps only while the generation has not moved, so
// no change between the look and the sleep is missed.
#include <errno.h>

#include "kernel_internal.h"

namespace {

pthread_cond_t poll_cond;
pthread_once_t poll_once = PTHREAD_ONCE_INIT;
// Guarded by ks_kernel_mutex and compared only for equality, so a poller learns that something
// changed, not what.
uint64_t poll_generation;

void poll_init(void) { ks_cond_init(&poll_cond); }

}   // namespace

// The caller must hold ks_kernel_mutex. The once guard matters because a semaphore or FIFO can
// report a change before anyone has polled.
void ks_poll_notify_locked(void) {
    pthread_once(&poll_once, poll_init);
    poll_generation++;
    // FIFO getters and pollers of unrelated objects share this condition, so a single signal could
    // wake a thread that has no use for the change.
    pthread_cond_broadcast(&poll_cond);
}

// ---- FIFOs ---------------------------------------------------------------------

void k_fifo_init(struct k_fifo *fifo) {
    pthread_mutex_lock(&ks_kernel_mutex);
    fifo->head = nullptr;
    fifo->tail = nullptr;
    pthread_mutex_unlock(&ks_kernel_mutex);
}

// The item is linked in place: its first pointer-sized word becomes the next pointer. It must stay
// valid and untouched until it is taken out, and must not be put again while queued.
void k_fifo_put(struct k_fifo *fifo, void *data) {
    pthread_mutex_lock(&ks_kernel_mutex);
    *(void **)data = nullptr;
    if (fifo->tail == nullptr) {
        fifo->head = data;
    } else {
        *(void **)fifo->tail = data;
    }
    fifo->tail = data;
    ks_poll_notify_locked();
    pthread_mutex_unlock(&ks_kernel_mutex);
}

void *k_fifo_get(struct k_fifo *fifo, k_timeout_t timeout) {
    // Getters sleep on poll_cond directly, so it must be initialized even if nothing has been put
    // yet.
    pthread_once(&poll_once, poll_init);
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    // The head is tested before the deadline, so a queued item is returned even with a zero or
    // expired timeout; null comes back only if the queue is still empty then.
    while (fifo->head == nullptr && ks_cond_wait_until(&poll_cond, deadline, &released)) {
    }
    void *item = fifo->head;
    if (item != nullptr) {
        fifo->head = *(void **)item;
        // Taking the last item must clear the tail too, or the next put would link behind the
        // removed item and leave the head null.
        if (fifo->head == nullptr) {
            fifo->tail = nullptr;
        }
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    // Restored only after the mutex is free, because the critical section is taken before
    // ks_kernel_mutex elsewhere; the opposite order could deadlock.
    ks_crit_restore(released);
    return item;
}

bool k_fifo_is_empty(struct k_fifo *fifo) {
    pthread_mutex_lock(&ks_kernel_mutex);
    bool empty = fifo->head == nullptr;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return empty;
}

// ---- Signals ---------------------------------------------------------------------

void k_poll_signal_init(struct k_poll_signal *sig) { k_poll_signal_reset(sig); }

// Nobody is notified, since a reset cannot make an object ready. A raised signal stays raised
// until this is called; k_poll does not clear it.
void k_poll_signal_reset(struct k_poll_signal *sig) {
    pthread_mutex_lock(&ks_kernel_mutex);
    sig->signaled = 0;
    sig->result = 0;
    pthread_mutex_unlock(&ks_kernel_mutex);
}

void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    pthread_mutex_lock(&ks_kernel_mutex);
    *signaled = sig->signaled;
    *result = sig->result;
    pthread_mutex_unlock(&ks_kernel_mutex);
}

int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    pthread_mutex_lock(&ks_kernel_mutex);
    // Both fields change under one lock, so a check never pairs a new flag with an old result. A
    // second raise overwrites the first result.
    sig->result = result;
    sig->signaled = 1;
    ks_poll_notify_locked();
    pthread_mutex_unlock(&ks_kernel_mutex);
    return 0;
}

// ---- k_poll ------------------------------------------------------------------------

void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj) {
    event->type = type;
    event->state = K_POLL_STATE_NOT_READY;
    event->mode = mode;
    event->obj = obj;
}

namespace {

// The signal, semaphore and FIFO queries lock ks_kernel_mutex themselves, so k_poll calls this
// with it free.
uint32_t ready_state(struct k_poll_event *e) {
    switch (e->type) {
        case K_POLL_TYPE_SIGNAL: {
            unsigned int signaled;
            int result;
            k_poll_signal_check(e->signal, &signaled, &result);
            return signaled ? K_POLL_STATE_SIGNALED : K_POLL_STATE_NOT_READY;
        }
        case K_POLL_TYPE_SEM_AVAILABLE:
            return k_sem_count_get(e->sem) > 0 ? K_POLL_STATE_SEM_AVAILABLE : K_POLL_STATE_NOT_READY;
        case K_POLL_TYPE_DATA_AVAILABLE:
            return !k_fifo_is_empty(e->fifo) ? K_POLL_STATE_FIFO_DATA_AVAILABLE : K_POLL_STATE_NOT_READY;
        case K_POLL_TYPE_MSGQ_DATA_AVAILABLE:
            return k_msgq_num_used_get(e->msgq) > 0 ? K_POLL_STATE_MSGQ_DATA_AVAILABLE : K_POLL_STATE_NOT_READY;
        // An unknown type is never ready, so polling only such events runs into the timeout.
        default:
            return K_POLL_STATE_NOT_READY;
    }
}

}   // namespace

int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout) {
    pthread_once(&poll_once, poll_init);
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    int rc = -EAGAIN;
    for (;;) {
        pthread_mutex_lock(&ks_kernel_mutex);
        // Must be read before the scan. If it is 7 here and a give during the scan makes it 8, the
        // wait below is skipped and the objects are scanned again.
        uint64_t generation = poll_generation;
        pthread_mutex_unlock(&ks_kernel_mutex);
        bool any = false;
        // There is no early exit, so every event gets a fresh state. Nothing is consumed: the
        // caller still has to take the semaphore or item, and another thread may get there first.
        for (int i = 0; i < num_events; i++) {
            events[i].state = ready_state(&events[i]);
            any |= events[i].state != K_POLL_STATE_NOT_READY;
        }
        if (any) {
            rc = 0;
            break;
        }
        pthread_mutex_lock(&ks_kernel_mutex);
        bool in_time = true;
        // A moved generation ends the loop with in_time still true, which leads to a rescan; only
        // an expired deadline with no change clears it.
        while (poll_generation == generation && (in_time = ks_cond_wait_until(&poll_cond, deadline, &released))) {
        }
        pthread_mutex_unlock(&ks_kernel_mutex);
        if (!in_time) {
            break;
        }
    }
    ks_crit_restore(released);
    return rc;
}
