// filter(function, iterable): the items for which function(item) is true,
// or, with None as the function, the items that are true themselves.
#include "py/objiter.h"

#include "py/runtime.h"

// State of a running filter: the source is read only as results are asked for, so no items are
// stored here.
struct om_obj_filter_t {
    om_obj_base_t base;
    om_obj_t fun;
    om_obj_t iter;
};

static om_obj_t filter_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 2, 2, false);
    om_obj_t iter = om_getiter(args[1], nullptr);
    om_obj_filter_t *o = om_obj_malloc(om_obj_filter_t, type);
    o->fun = args[0];
    o->iter = iter;
    return om_obj_from_ptr(o);
}

// One call may consume several source items: over [0, 3] with None as the function, the first call
// drops 0 and returns 3.
static om_obj_t filter_iternext(om_obj_t self) {
    om_obj_filter_t *o = om_obj_to_ptr<om_obj_filter_t>(self);
    om_obj_t next;
    while ((next = om_iternext(o->iter)) != OM_OBJ_STOP_ITERATION) {
        // The verdict only decides; the item itself is returned, whatever fun gave back.
        om_obj_t verdict = o->fun == om_const_none ? next : om_call_function_1(o->fun, next);
        if (om_obj_is_true(verdict)) {
            return next;
        }
    }
    // The end is not recorded, so a further call asks the source iterator again.
    return OM_OBJ_STOP_ITERATION;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_filter, OM_QSTR_filter, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT(make_new, filter_make_new), OM_SLOT_ITERNEXT(filter_iternext));
