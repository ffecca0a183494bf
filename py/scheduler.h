// Pending asynchronous exceptions: how a keyboard interrupt or a reload
// request made by interrupt code or another thread reaches running Python.
//
// The requester stores the exception in the thread state's pending slot;
// the interpreter takes it at its next check point (jumps and method calls
// of the loop, console waits, long native waits) and raises it there. Taking
// and clearing happen with interrupts masked, so a request arriving in
// between is never lost. The pre-allocated exception's traceback is reset
// when the interpreter takes it, on the interpreter thread, so a requester
// never writes to an object the interpreter may be printing or unwinding.
#pragma once

#include "py/obj.h"

#define OM_HANDLE_PENDING_CALLBACKS_ONLY (0)
#define OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS (1)
#define OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS (2)

// Sets up the port's wake-up of blocked native waits (port_interrupt_wake,
// py/omhooks.h; once, later calls do nothing).
void om_sched_init(void);
// Makes the pre-allocated KeyboardInterrupt pending and wakes native code
// blocked in a wait of the port, so that the interrupt is raised soon.
// Callable from interrupt context and other threads.
void om_sched_keyboard_interrupt(void);
// Makes exc pending (the reload request uses the pre-allocated
// ReloadException). Callable from any context.
void om_sched_exception(om_obj_t exc);
// True while an exception is pending.
bool om_sched_exception_pending(void);

// behaviour 0: nothing. Otherwise takes and clears the pending exception,
// if any; behaviour 1 raises it, behaviour 2 drops it.
void om_handle_pending(int behaviour);
