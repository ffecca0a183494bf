// Pending asynchronous exceptions. See py/scheduler.h.
#include "py/scheduler.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omhooks.h"
#include "py/omstate.h"

void om_sched_init(void) { port_interrupt_wake_init(); }

// There is one slot and no queue: a second request made before the first is taken replaces it.
void om_sched_exception(om_obj_t exc) {
    unsigned int key = port_critical_enter();
    OM_STATE_THREAD(om_pending_exception) = exc;
    port_critical_exit(key);
}

void om_sched_keyboard_interrupt(void) {
    om_sched_exception(om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception)));
    // Wakes only after the slot is filled, so a wait that ends because of this finds the exception
    // already pending.
    port_interrupt_wake();
}

bool om_sched_exception_pending(void) { return OM_STATE_THREAD(om_pending_exception) != OM_OBJ_NULL; }

// The pre-allocated exceptions are raised again and again: each delivery
// starts from an empty traceback and no chained exceptions.
static bool is_preallocated(om_obj_t exc) {
    return exc == om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception)) ||
           exc == om_obj_from_ptr(&OM_STATE_VM(om_reload_exception));
}

void om_handle_pending(int behaviour) {
    // Cheap test without masking interrupts; the slot is read again under the critical section
    // below, and that read decides.
    if (behaviour == OM_HANDLE_PENDING_CALLBACKS_ONLY || OM_STATE_THREAD(om_pending_exception) == OM_OBJ_NULL) {
        return;
    }
    unsigned int key = port_critical_enter();
    om_obj_t exc = OM_STATE_THREAD(om_pending_exception);
    OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
    port_critical_exit(key);
    // The slot is already empty here, so behaviour 2 drops the exception just by returning.
    if (exc == OM_OBJ_NULL || behaviour == OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS) {
        return;
    }
    if (is_preallocated(exc)) {
        om_obj_exception_clear_traceback(exc);
    }
    // Raised after the critical section has ended: nlr_raise does not return, so interrupts would
    // otherwise stay masked.
    nlr_raise(exc);
}
