// The sys module, and the C side of it the supervisor and the runtime use.
//
// sys's globals are constant; what changes lives in the interpreter state:
// sys.modules (om_loaded_modules_dict), sys.argv (om_sys_argv_obj) and
// sys.path (sys_mutable[0], reached through the module's attribute
// delegation so that it can be replaced and deleted).
#pragma once

#include <cstddef>

#include "py/obj.h"

extern const om_obj_module_t om_module_sys;

// Per-run set-up, called by om_init: sys.argv = [], sys.path = [""], and the
// version texts from the firmware's version.
void om_sys_init(void);
// sys.path := a new content of count interned texts, in order.
void om_sys_set_path(const char *const *entries, size_t count);
// sys.argv := [].
void om_sys_clear_argv(void);
