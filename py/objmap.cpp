// map(function, *iterables): function applied to one item of every iterable
// at a time, ending when the shortest iterable ends.
#include "py/objiter.h"

#include "py/misc.h"
#include "py/objfun.h"
#include "py/runtime.h"

struct om_obj_map_t {
    om_obj_base_t base;
    size_t n_iters;
    om_obj_t fun;
    om_obj_t iters[];
};

static om_obj_t map_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 2, OM_OBJ_FUN_ARGS_MAX, false);
    om_obj_map_t *o = om_obj_malloc_var(om_obj_map_t, om_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; ++i) {
        o->iters[i] = om_getiter(args[i + 1], nullptr);
    }
    return om_obj_from_ptr(o);
}

// Each step gathers one item per iterable into a temporary array (on the
// machine stack for a few iterables, else on the heap) and calls the
// function with them.
static om_obj_t map_iternext(om_obj_t self) {
    om_obj_map_t *o = om_obj_to_ptr<om_obj_map_t>(self);
    om_obj_t small[4] = {};
    om_obj_t *items = o->n_iters <= 4 ? small : static_cast<om_obj_t *>(m_malloc(o->n_iters * sizeof(om_obj_t)));
    for (size_t i = 0; i < o->n_iters; ++i) {
        items[i] = om_iternext(o->iters[i]);
        if (items[i] == OM_OBJ_STOP_ITERATION) {
            if (items != small) {
                m_free(items);
            }
            return OM_OBJ_STOP_ITERATION;
        }
    }
    om_obj_t result = om_call_function_n_kw(o->fun, o->n_iters, 0, items);
    if (items != small) {
        m_free(items);
    }
    return result;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_map, OM_QSTR_map, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT(make_new, map_make_new),
                         OM_SLOT_ITERNEXT(map_iternext));
