// The C side of the sys module: what the supervisor sets up for each run.
#pragma once

#include <cstddef>

// sys.path := a new content of count interned texts, in order.
void om_sys_set_path(const char *const *entries, size_t count);
// sys.argv := [].
void om_sys_clear_argv(void);
