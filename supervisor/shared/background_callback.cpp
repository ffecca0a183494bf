// The background-callback queue: a doubly linked list of records owned by
// their queuers (usually statics), filled from any context and drained only
// on the main thread.
//
// Invariant: a record is queued exactly when it is the head or its prev is
// set; every link change happens inside the port's critical section
// (port_critical_enter, which also holds off the scheduler). Callbacks
// themselves run with the section left, so they may queue records
// (themselves included) and wait; what they queue runs at the next drain.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"

// The queue's head, also read by the interpreter's inline emptiness check
// (py/omhooks.h).
background_callback_t *background_callback_queue_head;

namespace {

background_callback_t *callback_tail;
// Non-zero while a drain runs: a drain started from a callback returns.
int background_prevention_count;

bool is_queued(const background_callback_t *cb) { return cb->prev != nullptr || cb == background_callback_queue_head; }

// Links cb in at the tail (inside the critical section).
void append_locked(background_callback_t *cb) {
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        __atomic_store_n(&background_callback_queue_head, cb, __ATOMIC_RELEASE);
    }
    callback_tail = cb;
}

}  // namespace

void background_callback_add_core(background_callback_t *cb) {
    unsigned int key = port_critical_enter();
    if (!is_queued(cb)) {
        append_locked(cb);
    }
    port_critical_exit(key);
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // Setting the fields of a queued record is harmless: the drain reads
    // them inside the section, so it sees either the old or the new pair.
    unsigned int key = port_critical_enter();
    cb->fun = fun;
    cb->data = data;
    port_critical_exit(key);
    background_callback_add_core(cb);
}

void background_callback_run_all(void) {
    port_background_task();
    // The interpreter calls this at every jump, call and return, and the
    // queue is nearly always empty: look at the head without the section
    // first. A record queued just after the look runs at the next call.
    if (__atomic_load_n(&background_callback_queue_head, __ATOMIC_ACQUIRE) == nullptr) {
        return;
    }
    unsigned int key = port_critical_enter();
    if (background_callback_queue_head == nullptr || background_prevention_count != 0) {
        port_critical_exit(key);
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = background_callback_queue_head;
    __atomic_store_n(&background_callback_queue_head, nullptr, __ATOMIC_RELEASE);
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        port_critical_exit(key);
        if (fun != nullptr) {
            fun(data);
        }
        key = port_critical_enter();
        cb = next;
    }
    background_prevention_count = 0;
    port_critical_exit(key);
}

// Records on the interpreter heap (or carrying heap data) must not outlive
// the heap that is about to go; static records keep their place in order.
void background_callback_reset(void) {
    unsigned int key = port_critical_enter();
    background_callback_t *cb = background_callback_queue_head;
    __atomic_store_n(&background_callback_queue_head, nullptr, __ATOMIC_RELEASE);
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            append_locked(cb);
        }
        cb = next;
    }
    background_prevention_count = 0;
    port_critical_exit(key);
}

bool background_callback_pending(void) { return __atomic_load_n(&background_callback_queue_head, __ATOMIC_ACQUIRE) != nullptr; }

void background_callback_gc_collect(void) {
    unsigned int key = port_critical_enter();
    for (background_callback_t *cb = background_callback_queue_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
    port_critical_exit(key);
}
