// The shared __enter__ and __exit__ of native classes used in `with`
// statements: leaving the block deinitialises the object.
#pragma once

#include "py/objfun.h"

// __enter__(self): returns self.
extern const om_obj_fun_builtin_fixed_t om_identity_obj;
// __exit__(self, exc_type, exc_value, traceback): calls self.deinit() and
// returns None, so an exception raised in the block propagates.
extern const om_obj_fun_builtin_var_t default___exit___obj;
