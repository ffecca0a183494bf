// The builtins module: the constant module whose globals every global name
// lookup falls back to, and the built-in functions the interpreter core
// implements itself.
//
// Name resolution order for a global: the module's own globals, then the
// builtins override dict of the interpreter state (where the prompt keeps
// `_`), then the constant table om_module_builtins_globals.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// The module object and its constant globals dict (fixed, ordered, all keys
// qstrs). The table's 106 entries are in their published order; help,
// input and open come a second time at its end (lookups find the first).
extern const om_obj_module_t om_module_builtins;
extern const om_obj_dict_t om_module_builtins_globals;

// The builtin named q: the override dict's entry when it has one, else the
// constant table's; null when neither has the name. Never raises.
om_obj_t om_builtins_lookup(qstr q);

// The function objects other layers call directly.
extern const om_obj_fun_builtin_var_t om_builtin_print_obj;
extern const om_obj_fun_builtin_fixed_t om_builtin_repl_print_obj;
extern const om_obj_fun_builtin_fixed_t om_builtin_repr_obj;
extern const om_obj_fun_builtin_fixed_t om_builtin_len_obj;
extern const om_obj_fun_builtin_fixed_t om_builtin_isinstance_obj;
extern const om_obj_fun_builtin_fixed_t om_builtin_iter_obj;

// compile(), eval(), exec() and the code objects compile() returns
// (py/builtinevex.cpp); help() (py/builtinhelp.cpp).
extern const om_obj_type_t om_type_code;
extern const om_obj_fun_builtin_var_t om_builtin_compile_obj;
extern const om_obj_fun_builtin_var_t om_builtin_eval_obj;
extern const om_obj_fun_builtin_var_t om_builtin_exec_obj;
extern const om_obj_fun_builtin_var_t om_builtin_help_obj;
