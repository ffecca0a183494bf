// Native function objects, bound methods, static and class methods.
//
// Every built-in function and method of a native type is a constant record:
// a type header and a C function pointer. Fixed-arity functions receive
// exactly 0 to 3 objects (a method's self counts); variable ones receive a
// count and an array, and check it against a packed signature before the
// call: bit 0 keywords accepted, bits 1..16 the maximum positional count,
// bits 17..31 the minimum. Keyword-taking functions receive a fixed map over
// the keyword pairs of the call.
#pragma once

#include "py/obj.h"

#define OM_OBJ_FUN_ARGS_MAX (0xffff)
#define OM_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)(((uint32_t)(n_args_min) << 17) | ((uint32_t)(n_args_max) << 1) | ((takes_kw) ? 1 : 0)))

typedef om_obj_t (*om_fun_0_t)(void);
typedef om_obj_t (*om_fun_1_t)(om_obj_t);
typedef om_obj_t (*om_fun_2_t)(om_obj_t, om_obj_t);
typedef om_obj_t (*om_fun_3_t)(om_obj_t, om_obj_t, om_obj_t);
typedef om_obj_t (*om_fun_var_t)(size_t n_args, const om_obj_t *args);
// kw_args is a fixed map (never null) over the call's keyword pairs.
typedef om_obj_t (*om_fun_kw_t)(size_t n_args, const om_obj_t *args, om_map_t *kw_args);

// Types om_type_fun_builtin_0 .. _3: which member is live follows the type.
struct om_obj_fun_builtin_fixed_t {
    om_obj_base_t base;
    union {
        om_fun_0_t _0;
        om_fun_1_t _1;
        om_fun_2_t _2;
        om_fun_3_t _3;
    } fun;
};

// Type om_type_fun_builtin_var: kw is live when bit 0 of sig is set.
struct om_obj_fun_builtin_var_t {
    om_obj_base_t base;
    uint32_t sig;
    union {
        om_fun_var_t var;
        om_fun_kw_t kw;
    } fun;
};

extern const om_obj_type_t om_type_fun_builtin_0;
extern const om_obj_type_t om_type_fun_builtin_1;
extern const om_obj_type_t om_type_fun_builtin_2;
extern const om_obj_type_t om_type_fun_builtin_3;
extern const om_obj_type_t om_type_fun_builtin_var;

// Constant function objects. Prefix with `static` for file-local ones, or
// declare `extern const om_obj_fun_builtin_fixed_t obj_name;` in a header.
#define OM_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const om_obj_fun_builtin_fixed_t obj_name = {{&om_type_fun_builtin_0}, {._0 = (fun_name)}}
#define OM_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const om_obj_fun_builtin_fixed_t obj_name = {{&om_type_fun_builtin_1}, {._1 = (fun_name)}}
#define OM_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const om_obj_fun_builtin_fixed_t obj_name = {{&om_type_fun_builtin_2}, {._2 = (fun_name)}}
#define OM_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const om_obj_fun_builtin_fixed_t obj_name = {{&om_type_fun_builtin_3}, {._3 = (fun_name)}}
// At least n_args_min positionals, no keywords.
#define OM_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                 \
    const om_obj_fun_builtin_var_t obj_name = {{&om_type_fun_builtin_var},                         \
                                               OM_OBJ_FUN_MAKE_SIG(n_args_min, OM_OBJ_FUN_ARGS_MAX, false), \
                                               {.var = (fun_name)}}
#define OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)                     \
    const om_obj_fun_builtin_var_t obj_name = {                                                             \
        {&om_type_fun_builtin_var}, OM_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = (fun_name)}}
// At least n_args_min positionals and any keywords (the function checks them).
#define OM_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                 \
    const om_obj_fun_builtin_var_t obj_name = {{&om_type_fun_builtin_var},                        \
                                               OM_OBJ_FUN_MAKE_SIG(n_args_min, OM_OBJ_FUN_ARGS_MAX, true), \
                                               {.kw = (fun_name)}}

// ---- Bound methods -----------------------------------------------------------

// A method with its receiver: calling it calls meth with self prepended.
struct om_obj_bound_meth_t {
    om_obj_base_t base;
    om_obj_t meth;
    om_obj_t self;
};
extern const om_obj_type_t om_type_bound_meth;
om_obj_t om_obj_new_bound_meth(om_obj_t meth, om_obj_t self);
// Calls meth with self prepended to the n_args positionals and n_kw pairs.
om_obj_t om_call_method_self_n_kw(om_obj_t meth, om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args);

// ---- Checked native methods ---------------------------------------------------

// A native method looked up on its class (str.upper): calling it first checks
// that the first argument's type is exactly `type`.
struct om_obj_checked_fun_t {
    om_obj_base_t base;
    const om_obj_type_t *type;
    om_obj_t fun;
};
extern const om_obj_type_t om_type_checked_fun;
om_obj_t om_obj_new_checked_fun(const om_obj_type_t *type, om_obj_t fun);

// ---- Static and class methods --------------------------------------------------

// staticmethod(f) and classmethod(f): a type header and the wrapped function.
struct om_obj_static_class_method_t {
    om_obj_base_t base;
    om_obj_t fun;
};
extern const om_obj_type_t om_type_staticmethod;
extern const om_obj_type_t om_type_classmethod;

#define OM_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_name) \
    const om_obj_static_class_method_t obj_name = {{&om_type_staticmethod}, OM_ROM_PTR(fun_name)}
#define OM_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_name) \
    const om_obj_static_class_method_t obj_name = {{&om_type_classmethod}, OM_ROM_PTR(fun_name)}
