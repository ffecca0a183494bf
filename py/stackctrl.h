// Bounds of the machine stack and the Python stack of the running interpreter.
#pragma once

#include <cstddef>

// The address above which the interpreter never reads the machine stack.
void om_stack_set_top(void *top);
// Bytes of machine stack the interpreter may use before it raises RuntimeError.
void om_stack_set_limit(size_t bytes);
// The Python stack: frames and argument arrays are bump-allocated in [start, end).
void om_pystack_init(void *start, void *end);
