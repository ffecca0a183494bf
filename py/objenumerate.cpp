// enumerate(iterable, start=0): yields (count, item) tuples.
//
// The count is an int object word, so a start near the small-integer limit
// (or beyond it) keeps counting exactly instead of wrapping.
#include "py/objiter.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

struct om_obj_enumerate_t {
    om_obj_base_t base;
    om_obj_t iter;
    om_obj_t cur;        // an int: the count of the item yielded last (or of the first)
    bool yielded;        // false until the first item
};

static om_obj_t enumerate_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    static const om_arg_t allowed_args[] = {
        {OM_QSTR_iterable, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_INT(0)}},
    };
    om_arg_val_t vals[2];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    om_obj_t start = vals[1].u_obj;
    if (!om_obj_is_small_int(start) && om_obj_get_type(start) != &om_type_int) {
        // bool counts as an int; anything else is a TypeError from here.
        start = om_obj_new_int(om_obj_get_int(start));
    }
    // The iterator first: it reports a non-iterable before anything is allocated.
    om_obj_t iter = om_getiter(vals[0].u_obj, nullptr);
    om_obj_enumerate_t *o = om_obj_malloc(om_obj_enumerate_t, type);
    o->iter = iter;
    o->cur = start;
    return om_obj_from_ptr(o);
}

static om_obj_t enumerate_iternext(om_obj_t self) {
    om_obj_enumerate_t *o = om_obj_to_ptr<om_obj_enumerate_t>(self);
    om_obj_t next = om_iternext(o->iter);
    if (next == OM_OBJ_STOP_ITERATION) {
        return OM_OBJ_STOP_ITERATION;
    }
    // Counted only when another item arrived, so the last item costs no
    // addition. A small count plus one always fits a machine word (boxed
    // past the small range); a boxed count goes through the int type.
    if (o->yielded) {
        if (om_obj_is_small_int(o->cur)) {
            o->cur = om_obj_new_int(om_obj_small_int_value(o->cur) + 1);
        } else {
            o->cur = om_binary_op(OM_BINARY_OP_ADD, o->cur, om_obj_new_small_int(1));
        }
    }
    o->yielded = true;
    om_obj_t pair[2] = {o->cur, next};
    return om_obj_new_tuple(2, pair);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_enumerate, OM_QSTR_enumerate, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT(make_new, enumerate_make_new), OM_SLOT_ITERNEXT(enumerate_iternext));
