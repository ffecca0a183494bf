// The iterator over an object that defines __getitem__ but not __iter__:
// it calls __getitem__ with 0, 1, 2, ... and ends when a call raises an
// exception whose type is exactly StopIteration or IndexError. Instances of
// their subclasses, and every other exception, propagate: a subclass is a
// deliberate signal of its own, not the end of the sequence.
#include "py/objiter.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// args is a method call frame: the function, self, then the index.
struct om_obj_getitem_iter_t {
    om_obj_base_t base;
    om_obj_t args[3];
};
static_assert(sizeof(om_obj_getitem_iter_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t it_iternext(om_obj_t self) {
    om_obj_getitem_iter_t *it = om_obj_to_ptr<om_obj_getitem_iter_t>(self);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t value = om_call_method_n_kw(1, 0, it->args);
        nlr_pop();
        it->args[2] = om_obj_new_small_int(om_obj_small_int_value(it->args[2]) + 1);
        return value;
    }
    const om_obj_type_t *t = om_obj_get_type(nlr.ret_val);
    if (t == &om_type_StopIteration || t == &om_type_IndexError) {
        return OM_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_it, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT_ITERNEXT(it_iternext));

om_obj_t om_obj_new_getitem_iter(om_obj_t *getitem, om_obj_iter_buf_t *iter_buf) {
    om_obj_getitem_iter_t *it = iter_buf != nullptr ? reinterpret_cast<om_obj_getitem_iter_t *>(iter_buf)
                                                    : om_obj_malloc(om_obj_getitem_iter_t, &om_type_it);
    it->base.type = &om_type_it;
    it->args[0] = getitem[0];
    it->args[1] = getitem[1];
    it->args[2] = om_obj_new_small_int(0);
    return om_obj_from_ptr(it);
}
