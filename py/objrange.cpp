// range objects and their iterator.
//
// A range holds start, stop and step as signed 32-bit words. Its length can
// reach 2^32 - 1 (range(-2**31, 2**31 - 1)), so lengths and element
// positions are computed in 64 bits and a length beyond the small-integer
// range comes back as an int object. Ranges have no equality of their own:
// they compare, and hash, by identity; `in` iterates.
#include "py/sequence.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/omprint.h"
#include "py/runtime.h"

static long long range_len(const om_obj_range_t *r) {
    return om_seq_slice_count(r->start, r->stop, r->step);
}

static bool fits_32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

static om_obj_t new_range(om_int_t start, om_int_t stop, om_int_t step) {
    om_obj_range_t *o = om_obj_malloc(om_obj_range_t, &om_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return om_obj_from_ptr(o);
}

// range(stop), range(start, stop[, step]). An argument beyond 32 bits raises
// OverflowError through the integer conversion.
static om_obj_t range_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 1, 3, false);
    om_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = om_obj_get_int(args[0]);
    } else {
        start = om_obj_get_int(args[0]);
        stop = om_obj_get_int(args[1]);
        if (n_args == 3) {
            step = om_obj_get_int(args[2]);
            if (step == 0) {
                om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("%q must not be zero"), (qstr)OM_QSTR_step);
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const om_obj_range_t *r = om_obj_to_ptr<om_obj_range_t>(self);
    om_printf(print, "range(%d, %d", (int)r->start, (int)r->stop);
    if (r->step == 1) {
        om_print_str(print, ")");
    } else {
        om_printf(print, ", %d)", (int)r->step);
    }
}

static om_obj_t range_unary_op(om_unary_op_t op, om_obj_t self) {
    const om_obj_range_t *r = om_obj_to_ptr<om_obj_range_t>(self);
    switch (op) {
        case OM_UNARY_OP_BOOL: return om_obj_new_bool(range_len(r) != 0);
        case OM_UNARY_OP_LEN: return om_obj_new_int_from_ll(range_len(r));
        // Equality is identity, so the hash is the identity too.
        case OM_UNARY_OP_HASH: return om_obj_new_small_int((om_int_t)(self >> 1) & OM_SMALL_INT_MAX);
        default: return OM_OBJ_NULL;
    }
}

static void range_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;   // read-only
    }
    const om_obj_range_t *r = om_obj_to_ptr<om_obj_range_t>(self);
    if (attr == OM_QSTR_start) {
        dest[0] = om_obj_new_int(r->start);
    } else if (attr == OM_QSTR_stop) {
        dest[0] = om_obj_new_int(r->stop);
    } else if (attr == OM_QSTR_step) {
        dest[0] = om_obj_new_int(r->step);
    }
}

// A slice of a range is the range of the selected elements. The natural
// stop (start + step * slice stop) can leave 32 bits although every element
// fits; then the stop just past the last element is used instead, which
// selects the same elements. OverflowError when even that does not fit.
static om_obj_t range_slice(const om_obj_range_t *r, om_obj_t slice) {
    om_bound_slice_ll_t s;
    om_obj_slice_indices_ll(slice, range_len(r), &s);
    long long n = om_seq_slice_count(s.start, s.stop, s.step);
    long long step = (long long)r->step * s.step;
    long long start = r->start + (long long)r->step * s.start;
    long long stop;
    if (n == 0) {
        start = start < INT32_MIN ? INT32_MIN : (start > INT32_MAX ? INT32_MAX : start);
        stop = start;
    } else {
        stop = r->start + (long long)r->step * s.stop;
        if (!fits_32(stop)) {
            stop = start + (n - 1) * step + (step > 0 ? 1 : -1);
        }
    }
    if (!fits_32(start) || !fits_32(stop) || !fits_32(step)) {
        om_raise_OverflowError(OM_ERROR_TEXT("range too large"));
    }
    return new_range((om_int_t)start, (om_int_t)stop, (om_int_t)step);
}

// Loads only: an element (start + index * step) or a slice.
static om_obj_t range_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value != OM_OBJ_SENTINEL) {
        return OM_OBJ_NULL;
    }
    const om_obj_range_t *r = om_obj_to_ptr<om_obj_range_t>(self);
    if (om_obj_get_type(index) == &om_type_slice) {
        return range_slice(r, index);
    }
    long long len = range_len(r);
    om_int_t i;
    if (!om_obj_get_int_maybe(index, &i)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q indices must be integers, not %q"),
                          (qstr)OM_QSTR_range, (qstr)om_obj_get_type(index)->name);
    }
    long long at = i < 0 ? i + len : i;
    if (at < 0 || at >= len) {
        om_raise_msg_varg(&om_type_IndexError, OM_ERROR_TEXT("%q index out of range"), (qstr)OM_QSTR_range);
    }
    return om_obj_new_int((om_int_t)(r->start + at * r->step));
}

// ---- Iteration -----------------------------------------------------------------------

// Counts the remaining elements instead of comparing with stop, so the
// position never steps past the last element (and out of 32 bits).
struct om_obj_range_it_t {
    om_obj_base_t base;
    om_int_t cur;
    om_uint_t remaining;
    om_int_t step;
};
static_assert(sizeof(om_obj_range_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t range_it_iternext(om_obj_t self) {
    om_obj_range_it_t *it = om_obj_to_ptr<om_obj_range_it_t>(self);
    if (it->remaining == 0) {
        return OM_OBJ_STOP_ITERATION;
    }
    om_int_t v = it->cur;
    if (--it->remaining != 0) {
        it->cur = (om_int_t)((om_uint_t)v + (om_uint_t)it->step);
    }
    return om_obj_new_int(v);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_range_it, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(range_it_iternext));

static om_obj_t range_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    const om_obj_range_t *r = om_obj_to_ptr<om_obj_range_t>(self);
    om_obj_range_it_t *it = iter_buf != nullptr ? reinterpret_cast<om_obj_range_it_t *>(iter_buf)
                                                : om_obj_malloc(om_obj_range_it_t, &om_type_range_it);
    it->base.type = &om_type_range_it;
    it->cur = r->start;
    it->remaining = (om_uint_t)range_len(r);
    it->step = r->step;
    return om_obj_from_ptr(it);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_range, OM_QSTR_range, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, range_make_new),
                         OM_SLOT(print, range_print), OM_SLOT(unary_op, range_unary_op),
                         OM_SLOT(attr, range_attr), OM_SLOT(subscr, range_subscr),
                         OM_SLOT_GETITER(range_getiter));
