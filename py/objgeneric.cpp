// Generic sequence and container operations: item arrays of tuples and
// lists, index normalisation, length, subscription, the polymorphic iterator
// over subscriptable objects, and the buffer protocol.
#include "py/obj.h"

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

OM_WEAK_TYPE_REF(tuple_type_ref, om_type_tuple);
OM_WEAK_TYPE_REF(list_type_ref, om_type_list);

// ---- Item arrays -------------------------------------------------------------------

// A tuple is any object whose type iterates the way the tuple type does, so
// named tuples and attribute tuples share the tuple layout and are accepted.
static bool is_tuple_like(const om_obj_type_t *type) {
    const om_obj_type_t *tuple = &tuple_type_ref;
    if (tuple == nullptr) {
        return false;
    }
    if (type == tuple) {
        return true;
    }
    return OM_OBJ_TYPE_HAS_SLOT(type, iter) && OM_OBJ_TYPE_HAS_SLOT(tuple, iter) &&
           (type->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == (tuple->flags & OM_TYPE_FLAG_ITER_IS_STREAM) &&
           OM_OBJ_TYPE_ITER_SLOT(type).getiter == OM_OBJ_TYPE_ITER_SLOT(tuple).getiter;
}

void om_obj_get_array(om_obj_t o, size_t *len, om_obj_t **items) {
    o = om_obj_native_sub_object(o);   // a subclass of tuple or list: its native object
    const om_obj_type_t *type = om_obj_get_type(o);
    if (om_obj_is_obj(o) && is_tuple_like(type)) {
        om_obj_tuple_t *t = om_obj_to_ptr<om_obj_tuple_t>(o);
        *len = t->len;
        *items = t->items;
        return;
    }
    if (om_obj_is_obj(o) && type == &list_type_ref) {
        om_obj_list_t *l = om_obj_to_ptr<om_obj_list_t>(o);
        *len = l->len;
        *items = l->items;
        return;
    }
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("object '%q' isn't a tuple or list"), (qstr)type->name);
}

void om_obj_get_array_fixed_n(om_obj_t o, size_t n, om_obj_t **items) {
    size_t len;
    om_obj_get_array(o, &len, items);
    if (len != n) {
        om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("requested length %d but object has length %d"), (int)n,
                          (int)len);
    }
}

// ---- Indices ---------------------------------------------------------------------------

// A Python index (negative counts from the end) as a machine index into a
// sequence of len items of `type`. Slice bounds are clamped to 0..len;
// element indices must name an item, else IndexError.
size_t om_get_index(const om_obj_type_t *type, size_t len, om_obj_t index, bool is_slice) {
    om_int_t i;
    if (om_obj_is_small_int(index)) {
        i = om_obj_small_int_value(index);
    } else if (!om_obj_get_int_maybe(index, &i)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q indices must be integers, not %q"), (qstr)type->name,
                          (qstr)om_obj_get_type(index)->name);
    }
    // len is below 2^31 (it counts items in memory), so the signed sum cannot overflow.
    om_int_t n = (om_int_t)len;
    if (i < 0) {
        i += n;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (i > n) {
            i = n;
        }
    } else if (i < 0 || i >= n) {
        om_raise_msg_varg(&om_type_IndexError, OM_ERROR_TEXT("%q must be %d-%d"), (qstr)OM_QSTR_index, 0, (int)(n - 1));
    }
    return (size_t)i;
}

// ---- Length and subscription ----------------------------------------------------------------

// bytes objects have no unary_op: they answer from their length field.
om_obj_t om_obj_len_maybe(om_obj_t o) {
    const om_obj_type_t *type = om_obj_get_type(o);
    if (type == &om_type_bytes) {
        return om_obj_new_small_int((om_int_t)om_obj_to_ptr<om_obj_str_t>(o)->len);
    }
    if (!OM_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return OM_OBJ_NULL;
    }
    return OM_OBJ_TYPE_GET_SLOT(type, unary_op)(OM_UNARY_OP_LEN, o);
}

om_obj_t om_obj_len(om_obj_t o) {
    om_obj_t len = om_obj_len_maybe(o);
    if (len == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("object of type '%q' has no len()"),
                          (qstr)om_obj_get_type(o)->name);
    }
    return len;
}

// value: OM_OBJ_SENTINEL loads, OM_OBJ_NULL deletes, anything else stores.
om_obj_t om_obj_subscr(om_obj_t o, om_obj_t index, om_obj_t value) {
    const om_obj_type_t *type = om_obj_get_type(o);
    if (OM_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (r != OM_OBJ_NULL) {
            return r;
        }
    }
    om_rom_error_text_t msg;
    if (value == OM_OBJ_NULL) {
        msg = OM_ERROR_TEXT("'%q' object doesn't support item deletion");
    } else if (value == OM_OBJ_SENTINEL) {
        msg = OM_ERROR_TEXT("'%q' object isn't subscriptable");
    } else {
        msg = OM_ERROR_TEXT("'%q' object doesn't support item assignment");
    }
    om_raise_msg_varg(&om_type_TypeError, msg, (qstr)type->name);
}

// ---- The polymorphic iterator ------------------------------------------------------------------

static om_obj_t polymorph_it_iternext(om_obj_t self) {
    return om_obj_to_ptr<om_obj_polymorph_iter_t>(self)->iternext(self);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_polymorph_iter, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(polymorph_it_iternext));

// Iterates an object with subscr and len by index: the length is read anew
// at each step, so a sequence that shrinks during iteration ends early.
struct generic_subscript_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t obj;
    om_obj_t cur;   // small int
};
static_assert(sizeof(generic_subscript_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t generic_subscript_it_iternext(om_obj_t self) {
    generic_subscript_it_t *it = om_obj_to_ptr<generic_subscript_it_t>(self);
    om_obj_t len = om_obj_len(it->obj);
    if (om_obj_small_int_value(it->cur) >= om_obj_get_int(len)) {
        return OM_OBJ_STOP_ITERATION;
    }
    om_obj_t item = om_obj_subscr(it->obj, it->cur, OM_OBJ_SENTINEL);
    it->cur = om_obj_new_small_int(om_obj_small_int_value(it->cur) + 1);
    return item;
}

om_obj_t om_obj_generic_subscript_getiter(om_obj_t o, om_obj_iter_buf_t *iter_buf) {
    generic_subscript_it_t *it = reinterpret_cast<generic_subscript_it_t *>(iter_buf);
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = generic_subscript_it_iternext;
    it->obj = o;
    it->cur = om_obj_new_small_int(0);
    return om_obj_from_ptr(it);
}

// ---- Buffers ----------------------------------------------------------------------------------------

// True when o exposes a buffer for the flags; otherwise false, or TypeError
// when OM_BUFFER_RAISE_IF_UNSUPPORTED is given.
bool om_get_buffer(om_obj_t o, om_buffer_info_t *bufinfo, om_uint_t flags) {
    const om_obj_type_t *type = om_obj_get_type(o);
    if (OM_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        OM_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & OM_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & OM_BUFFER_RAISE_IF_UNSUPPORTED) {
        om_raise_TypeError(OM_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}
