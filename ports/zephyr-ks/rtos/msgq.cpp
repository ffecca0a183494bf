// Message queues: fixed-size messages in a caller-owned ring buffer.
//
// Invariant (under ks_kernel_mutex): `used` messages are stored starting at
// index `head`, wrapping at max_msgs. In interrupt context a put never
// waits, whatever timeout it is given.
#include <errno.h>
#include <string.h>

#include "kernel_internal.h"

namespace {

// Layer-side record behind a k_msgq. hdr has to stay first, because ks_record_claim hands back a
// ks_record pointer that is cast to this type.
struct ks_msgq {
    ks_record hdr;
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t head;
    uint32_t used;
    pthread_cond_t not_full;
    pthread_cond_t not_empty;
};

ks_msgq *impl_of(struct k_msgq *q) { return (ks_msgq *)q->impl; }

// Wraps the index, so callers may pass head + used unreduced: with max_msgs 4, head 3 and used 2,
// index 5 lands in slot 1.
char *slot(ks_msgq *q, uint32_t index) { return q->buffer + (size_t)(index % q->max_msgs) * q->msg_size; }

}  // namespace

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    ks_msgq *q = (ks_msgq *)ks_record_claim(msgq, KS_RECORD_MSGQ, sizeof(ks_msgq));
    msgq->impl = q;
    if (q == nullptr) {
        return;
    }
    // A reused record still holds the condition variables of its earlier initialisation, which
    // must be destroyed before they are set up again; a new record is zeroed and has none.
    if (q->hdr.reused) {
        pthread_cond_destroy(&q->not_full);
        pthread_cond_destroy(&q->not_empty);
    }
    q->head = 0;
    q->used = 0;
    q->buffer = buffer;
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    ks_cond_init(&q->not_full);
    ks_cond_init(&q->not_empty);
}

int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    ks_msgq *q = impl_of(msgq);
    if (k_is_in_isr()) {
        timeout = K_NO_WAIT;
    }
    // Fixed once before the loop, so repeated wake-ups do not extend the timeout.
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    // The first call may return true without having waited, after giving up the critical section,
    // so fullness is tested again on every pass.
    while (q->used == q->max_msgs && ks_cond_wait_until(&q->not_full, deadline, &released)) {
    }
    int rc;
    // Decided by the count, not by how the wait ended: a slot freed just as the deadline passes is
    // still used.
    if (q->used < q->max_msgs) {
        memcpy(slot(q, q->head + q->used), data, q->msg_size);
        q->used++;
        pthread_cond_signal(&q->not_empty);
        ks_poll_notify_locked();
        rc = 0;
    } else {
        // -ENOMSG when no waiting was allowed, -EAGAIN when the wait timed out.
        rc = timeout.ticks == 0 ? -ENOMSG : -EAGAIN;
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    // Only after the unlock, since the critical section comes before ks_kernel_mutex in the lock
    // order.
    ks_crit_restore(released);
    return rc;
}

int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    ks_msgq *q = impl_of(msgq);
    if (k_is_in_isr()) {
        timeout = K_NO_WAIT;
    }
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    while (q->used == 0 && ks_cond_wait_until(&q->not_empty, deadline, &released)) {
    }
    int rc;
    if (q->used > 0) {
        memcpy(data, slot(q, q->head), q->msg_size);
        q->head = (q->head + 1) % q->max_msgs;
        q->used--;
        pthread_cond_signal(&q->not_full);
        rc = 0;
    } else {
        rc = timeout.ticks == 0 ? -ENOMSG : -EAGAIN;
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
    return rc;
}

// Copies the oldest message but leaves head and used alone, so the next get returns the same one.
int k_msgq_peek(struct k_msgq *msgq, void *data) {
    ks_msgq *q = impl_of(msgq);
    pthread_mutex_lock(&ks_kernel_mutex);
    int rc = -ENOMSG;
    if (q->used > 0) {
        memcpy(data, slot(q, q->head), q->msg_size);
        rc = 0;
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    return rc;
}

void k_msgq_purge(struct k_msgq *msgq) {
    ks_msgq *q = impl_of(msgq);
    pthread_mutex_lock(&ks_kernel_mutex);
    q->head = 0;
    q->used = 0;
    // Every slot is now free, so all blocked putters are woken, not just one.
    pthread_cond_broadcast(&q->not_full);
    pthread_mutex_unlock(&ks_kernel_mutex);
}

uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    ks_msgq *q = impl_of(msgq);
    pthread_mutex_lock(&ks_kernel_mutex);
    uint32_t used = q->used;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return used;
}

uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    ks_msgq *q = impl_of(msgq);
    pthread_mutex_lock(&ks_kernel_mutex);
    // Cannot wrap below zero, as a put stores only while used is below max_msgs.
    uint32_t free_count = q->max_msgs - q->used;
    pthread_mutex_unlock(&ks_kernel_mutex);
    return free_count;
}
