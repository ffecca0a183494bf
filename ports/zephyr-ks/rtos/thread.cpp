// RTOS threads as host threads on caller-owned stacks.
//
// k_thread_create starts a pthread whose stack is exactly the caller's
// buffer (pthread_attr_setstack). The C library keeps the thread's own
// control block and static TLS at the top of that buffer, so the thread's
// first frame lies below them; the trampoline measures that reservation and
// reports it as stack_info.delta, making [start, start + size - delta) the
// part the thread's code really uses. Priorities are recorded only: the host
// scheduler runs every thread as it sees fit.
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <zephyr/logging/log.h>

#include "kernel_internal.h"

LOG_MODULE_REGISTER(kernel);

namespace {

struct ks_thread {
    pthread_t host;
    struct k_thread *thread;
    k_thread_entry_t entry;
    void *p1, *p2, *p3;
    int64_t start_tick;   // absolute start deadline; K_TICKS_FOREVER: never
    int prio;
    bool done;            // entry returned; guarded by ks_kernel_mutex
    pthread_cond_t done_cond;
    char name[32];
};

thread_local struct k_thread *current_thread;

ks_thread *impl_of(k_tid_t t) { return t != nullptr ? (ks_thread *)t->impl : nullptr; }

void *thread_trampoline(void *arg) {
    ks_thread *self = (ks_thread *)arg;
    struct k_thread *t = self->thread;
    // Everything above this frame belongs to the C library and this
    // trampoline; round down so the entry's frames start below the mark.
    uintptr_t mark = (uintptr_t)__builtin_frame_address(0) & ~(uintptr_t)15;
    t->stack_info.delta = t->stack_info.start + t->stack_info.size - mark;
    current_thread = t;
    if (self->start_tick != 0) {
        ks_sleep_until(self->start_tick);
    }
    self->entry(self->p1, self->p2, self->p3);
    pthread_mutex_lock(&ks_kernel_mutex);
    self->done = true;
    pthread_cond_broadcast(&self->done_cond);
    pthread_mutex_unlock(&ks_kernel_mutex);
    return nullptr;
}

}  // namespace

k_tid_t k_thread_create(struct k_thread *thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int prio,
                        uint32_t options, k_timeout_t delay) {
    (void)options;
    ks_thread *self = (ks_thread *)calloc(1, sizeof(ks_thread));
    if (self == nullptr) {
        LOG_ERR("k_thread_create: out of memory");
        return nullptr;
    }
    self->thread = thread;
    self->entry = entry;
    self->p1 = p1;
    self->p2 = p2;
    self->p3 = p3;
    self->prio = prio;
    self->start_tick = delay.ticks == 0 ? 0 : ks_timeout_deadline(delay);
    ks_cond_init(&self->done_cond);
    thread->impl = self;
    thread->stack_info.start = (uintptr_t)stack;
    thread->stack_info.size = stack_size;
    thread->stack_info.delta = 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstack(&attr, stack, stack_size);
    if (rc == 0) {
        rc = pthread_create(&self->host, &attr, thread_trampoline, self);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOG_ERR("k_thread_create: cannot start thread (stack %u bytes): %s", (unsigned)stack_size, strerror(rc));
        thread->impl = nullptr;
        pthread_cond_destroy(&self->done_cond);
        free(self);
        return nullptr;
    }
    return thread;
}

int k_thread_join(struct k_thread *thread, k_timeout_t timeout) {
    ks_thread *self = impl_of(thread);
    if (self == nullptr) {
        return -EINVAL;
    }
    if (thread == current_thread) {
        return -EDEADLK;
    }
    int64_t deadline = ks_timeout_deadline(timeout);
    int released = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    while (!self->done && ks_cond_wait_until(&self->done_cond, deadline, &released)) {
    }
    bool done = self->done;
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
    if (!done) {
        return timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    // The entry has returned; reap the host thread and drop the record.
    pthread_join(self->host, nullptr);
    thread->impl = nullptr;
    pthread_cond_destroy(&self->done_cond);
    free(self);
    return 0;
}

k_tid_t k_current_get(void) { return current_thread; }

void k_thread_priority_set(k_tid_t thread, int prio) {
    ks_thread *self = impl_of(thread);
    if (self != nullptr) {
        __atomic_store_n(&self->prio, prio, __ATOMIC_RELAXED);
    }
}

int k_thread_priority_get(k_tid_t thread) {
    ks_thread *self = impl_of(thread);
    return self != nullptr ? __atomic_load_n(&self->prio, __ATOMIC_RELAXED) : 0;
}

int k_thread_name_set(k_tid_t thread, const char *name) {
    ks_thread *self = impl_of(thread);
    if (self == nullptr || name == nullptr) {
        return -EINVAL;
    }
    pthread_mutex_lock(&ks_kernel_mutex);
    strncpy(self->name, name, sizeof(self->name) - 1);
    pthread_mutex_unlock(&ks_kernel_mutex);
    // Host thread names are limited to 15 characters.
    char host_name[16];
    strncpy(host_name, name, sizeof(host_name) - 1);
    host_name[sizeof(host_name) - 1] = '\0';
    pthread_setname_np(self->host, host_name);
    return 0;
}

// The name given with k_thread_name_set ("" when none); for diagnostics.
const char *k_thread_name_get(k_tid_t thread) {
    ks_thread *self = impl_of(thread);
    return self != nullptr ? self->name : "";
}

int32_t k_sleep(k_timeout_t timeout) {
    ks_sleep_until(ks_timeout_deadline(timeout));
    return 0;
}

int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms < 0 ? 0 : ms)); }

int32_t k_usleep(int32_t us) { return k_sleep(K_USEC(us < 0 ? 0 : us)); }

void k_yield(void) {
    int released = ks_crit_release();
    sched_yield();
    ks_crit_restore(released);
}
