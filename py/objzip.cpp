// zip(*iterables): tuples of one item from every iterable, ending when the
// shortest ends; with no iterables it is exhausted at once.
#include "py/objiter.h"

#include "py/objtuple.h"
#include "py/objfun.h"
#include "py/runtime.h"

struct om_obj_zip_t {
    om_obj_base_t base;
    size_t n_iters;
    om_obj_t iters[];
};

static om_obj_t zip_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 0, OM_OBJ_FUN_ARGS_MAX, false);
    om_obj_zip_t *o = om_obj_malloc_var(om_obj_zip_t, om_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; ++i) {
        o->iters[i] = om_getiter(args[i], nullptr);
    }
    return om_obj_from_ptr(o);
}

static om_obj_t zip_iternext(om_obj_t self) {
    om_obj_zip_t *o = om_obj_to_ptr<om_obj_zip_t>(self);
    if (o->n_iters == 0) {
        return OM_OBJ_STOP_ITERATION;
    }
    om_obj_t tuple = om_obj_new_tuple(o->n_iters, nullptr);
    om_obj_t *items = om_obj_to_ptr<om_obj_tuple_t>(tuple)->items;
    for (size_t i = 0; i < o->n_iters; ++i) {
        om_obj_t next = om_iternext(o->iters[i]);
        if (next == OM_OBJ_STOP_ITERATION) {
            // Nothing else has seen the partly filled tuple.
            om_obj_tuple_del(tuple);
            return OM_OBJ_STOP_ITERATION;
        }
        items[i] = next;
    }
    return tuple;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_zip, OM_QSTR_zip, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT(make_new, zip_make_new),
                         OM_SLOT_ITERNEXT(zip_iternext));
