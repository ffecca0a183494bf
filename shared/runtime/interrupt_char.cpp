// The interrupt character. See shared/runtime/interrupt_char.h.
#include "shared/runtime/interrupt_char.h"

#include "py/scheduler.h"

// Publishes the armed character through an atomic release store; the interrupted query asks the
// scheduler instead, not this variable.
std::atomic<int> om_interrupt_char{-1};

void om_hal_set_interrupt_char(int c) { om_interrupt_char.store(c, std::memory_order_release); }

bool om_hal_is_interrupted(void) { return om_sched_exception_pending(); }
