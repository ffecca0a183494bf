// Bound methods: a method together with the object it was looked up on.
// Calling one calls the method with self prepended; the combined argument
// array lives on the Python stack for the duration of the call.
#include "py/objfun.h"

#include <cstring>

#include "py/pystack.h"
#include "py/runtime.h"

om_obj_t om_call_method_self_n_kw(om_obj_t meth, om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    size_t n_words = n_args + 2 * n_kw;
    om_obj_t *args2 = static_cast<om_obj_t *>(om_pystack_alloc((n_words + 1) * sizeof(om_obj_t)));
    args2[0] = self;
    if (n_words != 0) {
        std::memcpy(args2 + 1, args, n_words * sizeof(om_obj_t));
    }
    om_obj_t result = om_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    om_pystack_free(args2);
    return result;
}

static om_obj_t bound_meth_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_obj_bound_meth_t *self = om_obj_to_ptr<om_obj_bound_meth_t>(self_in);
    return om_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

// Reads are answered by the method (its __name__ and the like); a bound
// method has no attributes of its own to store.
static void bound_meth_attr(om_obj_t self_in, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    om_load_method_maybe(om_obj_to_ptr<om_obj_bound_meth_t>(self_in)->meth, attr, dest);
}

// Hash: method and self addresses combined; equality: both identical.
static om_obj_t bound_meth_unary_op(om_unary_op_t op, om_obj_t self_in) {
    if (op != OM_UNARY_OP_HASH) {
        return OM_OBJ_NULL;
    }
    om_obj_bound_meth_t *self = om_obj_to_ptr<om_obj_bound_meth_t>(self_in);
    return om_obj_new_small_int((om_int_t)(self->meth ^ self->self));
}

static om_obj_t bound_meth_binary_op(om_binary_op_t op, om_obj_t lhs_in, om_obj_t rhs_in) {
    if (op != OM_BINARY_OP_EQUAL || om_obj_get_type(rhs_in) != &om_type_bound_meth) {
        return OM_OBJ_NULL;
    }
    om_obj_bound_meth_t *lhs = om_obj_to_ptr<om_obj_bound_meth_t>(lhs_in);
    om_obj_bound_meth_t *rhs = om_obj_to_ptr<om_obj_bound_meth_t>(rhs_in);
    return om_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_bound_meth, OM_QSTR_bound_method, OM_TYPE_FLAG_NONE, OM_SLOT(call, bound_meth_call),
                         OM_SLOT(unary_op, bound_meth_unary_op), OM_SLOT(binary_op, bound_meth_binary_op),
                         OM_SLOT(attr, bound_meth_attr));

om_obj_t om_obj_new_bound_meth(om_obj_t meth, om_obj_t self) {
    om_obj_bound_meth_t *o = om_obj_malloc(om_obj_bound_meth_t, &om_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return om_obj_from_ptr(o);
}
