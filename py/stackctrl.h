// Bounds of the machine stack the interpreter runs on. Deep recursion (of
// Python calls, printing, sorting, nested format fields) checks the used
// stack against the limit and raises RuntimeError while there is still room
// to raise and report it. The Python stack is in py/pystack.h.
#pragma once

#include <cstddef>

#include "py/pystack.h"

// Records the current stack position as the top (the interpreter never reads
// the machine stack above it).
void om_stack_ctrl_init(void);
void om_stack_set_top(void *top);
// Bytes of machine stack the interpreter may use before it raises RuntimeError.
void om_stack_set_limit(size_t bytes);
// Bytes in use: the recorded top minus the current stack position.
size_t om_stack_usage(void);
// Raises RuntimeError (maximum recursion depth exceeded) when the usage has
// reached the limit.
void om_cstack_check(void);
[[noreturn]] void om_raise_recursion_depth(void);
// True while the usage is below the limit (for code that must not raise).
bool om_stack_ok(void);
// True while bytes more of stack would still stay below the limit: the
// check for a recursive step that must not start unless it can finish.
bool om_stack_has_room(size_t bytes);
