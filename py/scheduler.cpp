// Pending asynchronous exceptions. See py/scheduler.h.
#include "py/scheduler.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omstate.h"

// An exception is handed over through one slot in the thread state: requesters fill it, and
// om_handle_pending empties it before raising. The slot holds a single exception, so a later
// request replaces one not yet taken.
struct k_sem om_interrupt_sem;

void om_sched_init(void) {
    // A set impl marks the semaphore as initialised; a second init would reset its count.
    if (om_interrupt_sem.impl == nullptr) {
        k_sem_init(&om_interrupt_sem, 0, 1);
    }
}

void om_sched_exception(om_obj_t exc) {
    unsigned int key = irq_lock();
    OM_STATE_THREAD(om_pending_exception) = exc;
    irq_unlock(key);
}

void om_sched_keyboard_interrupt(void) {
    // The exception is stored before the give, so a woken waiter already finds it pending.
    om_sched_exception(om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception)));
    if (om_interrupt_sem.impl != nullptr) {
        k_sem_give(&om_interrupt_sem);
    }
}

bool om_sched_exception_pending(void) { return OM_STATE_THREAD(om_pending_exception) != OM_OBJ_NULL; }

// The pre-allocated exceptions are raised again and again: each delivery
// starts from an empty traceback and no chained exceptions.
static bool is_preallocated(om_obj_t exc) {
    return exc == om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception)) ||
           exc == om_obj_from_ptr(&OM_STATE_VM(om_reload_exception));
}

void om_handle_pending(int behaviour) {
    if (behaviour == OM_HANDLE_PENDING_CALLBACKS_ONLY || OM_STATE_THREAD(om_pending_exception) == OM_OBJ_NULL) {
        return;
    }
    // The test above ran unlocked, so the slot is read again under the lock. Interrupts are
    // restored before nlr_raise, which would otherwise jump away with them masked.
    unsigned int key = irq_lock();
    om_obj_t exc = OM_STATE_THREAD(om_pending_exception);
    OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
    irq_unlock(key);
    if (exc == OM_OBJ_NULL || behaviour == OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS) {
        return;
    }
    if (is_preallocated(exc)) {
        om_obj_exception_clear_traceback(exc);
    }
    nlr_raise(exc);
}
