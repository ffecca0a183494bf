// reversed(seq): the object's own __reversed__ when it has one, otherwise an
// iterator over a sequence with len and indexing, from the last item down.
#include "py/objiter.h"

#include "py/runtime.h"

struct om_obj_reversed_t {
    om_obj_base_t base;
    om_obj_t seq;
    size_t cur_index;   // items still to yield: the next is seq[cur_index - 1]
};

static om_obj_t reversed_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 1, 1, false);
    om_obj_t dest[2];
    om_load_method_maybe(args[0], OM_QSTR___reversed__, dest);
    if (dest[0] != OM_OBJ_NULL) {
        return om_call_method_n_kw(0, 0, dest);
    }
    // The length is read once; TypeError when the object has none.
    om_int_t len = om_obj_get_int(om_obj_len(args[0]));
    om_obj_reversed_t *o = om_obj_malloc(om_obj_reversed_t, type);
    o->seq = args[0];
    o->cur_index = len > 0 ? (size_t)len : 0;
    return om_obj_from_ptr(o);
}

static om_obj_t reversed_iternext(om_obj_t self) {
    om_obj_reversed_t *o = om_obj_to_ptr<om_obj_reversed_t>(self);
    if (o->cur_index == 0) {
        return OM_OBJ_STOP_ITERATION;
    }
    o->cur_index -= 1;
    return om_obj_subscr(o->seq, om_obj_new_small_int((om_int_t)o->cur_index), OM_OBJ_SENTINEL);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_reversed, OM_QSTR_reversed, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT(make_new, reversed_make_new), OM_SLOT_ITERNEXT(reversed_iternext));
