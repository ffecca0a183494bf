// Machine-stack bounds of the interpreter thread. The stack grows down, so
// usage is the recorded top minus the address of a local of the caller.
#include "py/stackctrl.h"

#include <cstdint>

#include "py/omstate.h"
#include "py/runtime.h"

// The address of a local in this frame: the current stack position, as far
// as the check needs it. Not inlined, so it is always a real frame below the
// caller's.
__attribute__((noinline)) static uintptr_t stack_position(void) {
    volatile char here = 0;
    return reinterpret_cast<uintptr_t>(&here);
}

void om_stack_ctrl_init(void) { OM_STATE_THREAD(stack_top) = reinterpret_cast<char *>(stack_position()); }

void om_stack_set_top(void *top) { OM_STATE_THREAD(stack_top) = static_cast<char *>(top); }

void om_stack_set_limit(size_t bytes) { OM_STATE_THREAD(stack_limit) = bytes; }

size_t om_stack_usage(void) {
    uintptr_t top = reinterpret_cast<uintptr_t>(OM_STATE_THREAD(stack_top));
    uintptr_t here = stack_position();
    return top > here ? top - here : 0;
}

void om_raise_recursion_depth(void) { om_raise_RuntimeError(OM_ERROR_TEXT("maximum recursion depth exceeded")); }

// The check runs at every call, resume and nested iteration: it reads the
// position from a local of its own frame, which lies below its caller's,
// rather than through two more calls.
void om_cstack_check(void) {
    volatile char here = 0;
    uintptr_t top = reinterpret_cast<uintptr_t>(OM_STATE_THREAD(stack_top));
    uintptr_t pos = reinterpret_cast<uintptr_t>(&here);
    if (top > pos && top - pos >= OM_STATE_THREAD(stack_limit)) {
        om_raise_recursion_depth();
    }
}

bool om_stack_ok(void) { return om_stack_usage() < OM_STATE_THREAD(stack_limit); }

bool om_stack_has_room(size_t bytes) {
    size_t limit = OM_STATE_THREAD(stack_limit);
    return bytes < limit && om_stack_usage() < limit - bytes;
}
