// The native function types and the checked native method.
//
// A native function is a constant record of a type header and a C function
// pointer; the type says how it is called. The fixed-arity types check the
// exact positional count and reject keywords; the variable type checks the
// packed signature and, when keywords are accepted, hands the function a
// fixed map view over the call's keyword pairs (no copy is made: the view
// borrows the caller's argument array for the duration of the call).
//
// None of these types has a print slot: a native function carries no name,
// so it prints through the generic "<function>" form.
#include <cstring>

#include "py/objfun.h"
#include "py/objtype.h"

#include "py/map.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// ---- Fixed arity --------------------------------------------------------------------

static const om_obj_fun_builtin_fixed_t *fixed(om_obj_t self) { return om_obj_to_ptr<const om_obj_fun_builtin_fixed_t>(self); }

static om_obj_t fun_builtin_0_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)args;
    om_arg_check_num(n_args, n_kw, 0, 0, false);
    return fixed(self)->fun._0();
}

static om_obj_t fun_builtin_1_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 1, 1, false);
    return fixed(self)->fun._1(args[0]);
}

static om_obj_t fun_builtin_2_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 2, 2, false);
    return fixed(self)->fun._2(args[0], args[1]);
}

static om_obj_t fun_builtin_3_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 3, 3, false);
    return fixed(self)->fun._3(args[0], args[1], args[2]);
}

#define OM_FUN_BUILTIN_FLAGS (OM_TYPE_FLAG_BINDS_SELF | OM_TYPE_FLAG_BUILTIN_FUN)

OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_builtin_0, OM_QSTR_function, OM_FUN_BUILTIN_FLAGS, OM_SLOT(call, fun_builtin_0_call));
OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_builtin_1, OM_QSTR_function, OM_FUN_BUILTIN_FLAGS, OM_SLOT(call, fun_builtin_1_call));
OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_builtin_2, OM_QSTR_function, OM_FUN_BUILTIN_FLAGS, OM_SLOT(call, fun_builtin_2_call));
OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_builtin_3, OM_QSTR_function, OM_FUN_BUILTIN_FLAGS, OM_SLOT(call, fun_builtin_3_call));

// ---- Variable arity -------------------------------------------------------------------

static om_obj_t fun_builtin_var_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    const om_obj_fun_builtin_var_t *self = om_obj_to_ptr<const om_obj_fun_builtin_var_t>(self_in);
    om_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        om_map_t kw_args;
        om_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_builtin_var, OM_QSTR_function, OM_FUN_BUILTIN_FLAGS,
                         OM_SLOT(call, fun_builtin_var_call));

// ---- Checked native methods ----------------------------------------------------------------

// Called as a plain function (str.upper("a")): the first argument stands for
// self and must be exactly of the type the method was found on, since the
// native code reads it as that type's record.
static om_obj_t checked_fun_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    const om_obj_checked_fun_t *self = om_obj_to_ptr<const om_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const om_obj_type_t *given = om_obj_get_type(args[0]);
        if (given != self->type) {
            // An instance of a class derived from the native type is
            // accepted, and the native code gets its native sub-object
            // (list.append(instance_of_a_list_subclass, x)).
            om_obj_t native = om_obj_cast_to_native_base(args[0], self->type);
            if (native == OM_OBJ_NULL) {
                om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("argument '%q' must be '%q', not '%q'"),
                                  (qstr)OM_QSTR_self, (qstr)self->type->name, (qstr)given->name);
            }
            size_t n = n_args + 2 * n_kw;
            om_obj_t local[8];
            om_obj_t *copy = n <= 8 ? local : static_cast<om_obj_t *>(m_malloc(n * sizeof(om_obj_t)));
            std::memcpy(copy, args, n * sizeof(om_obj_t));
            copy[0] = native;
            om_obj_t result = om_call_function_n_kw(self->fun, n_args, n_kw, copy);
            if (copy != local) {
                m_free(copy);
            }
            return result;
        }
    }
    return om_call_function_n_kw(self->fun, n_args, n_kw, args);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_checked_fun, OM_QSTR_function, OM_TYPE_FLAG_BINDS_SELF, OM_SLOT(call, checked_fun_call));

om_obj_t om_obj_new_checked_fun(const om_obj_type_t *type, om_obj_t fun) {
    om_obj_checked_fun_t *o = om_obj_malloc(om_obj_checked_fun_t, &om_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return om_obj_from_ptr(o);
}
