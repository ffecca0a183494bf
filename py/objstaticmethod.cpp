// staticmethod and classmethod: a type header and the wrapped function. The
// binding itself (unwrap, or bind the class) happens in member lookup
// (om_convert_member_lookup).
#include "py/objfun.h"

#include "py/runtime.h"

// staticmethod(f) and classmethod(f): exactly one positional argument.
static om_obj_t static_class_method_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 1, 1, false);
    om_obj_static_class_method_t *o = om_obj_malloc(om_obj_static_class_method_t, type);
    o->fun = args[0];
    return om_obj_from_ptr(o);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_staticmethod, OM_QSTR_staticmethod, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, static_class_method_make_new));
OM_DEFINE_CONST_OBJ_TYPE(om_type_classmethod, OM_QSTR_classmethod, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, static_class_method_make_new));
