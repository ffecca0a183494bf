// slice objects and their resolution against a sequence length.
//
// A slice keeps its three bounds as object words (None when absent); only
// resolution turns them into machine indices. Resolution follows Python's
// slice.indices: for a positive step the bounds end up in 0..length, for a
// negative step in -1..length-1, where -1 means "before the first item".
#include "py/sequence.h"

#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/runtime.h"

om_obj_t om_obj_new_slice(om_obj_t start, om_obj_t stop, om_obj_t step) {
    om_obj_slice_t *o = om_obj_malloc(om_obj_slice_t, &om_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return om_obj_from_ptr(o);
}

// ---- Resolution ------------------------------------------------------------------

// A bound given as an object: None takes the default, negative values count
// from the end, and the result is clamped into lo..hi.
static long long resolve_bound(om_obj_t bound, long long length, long long dflt, long long lo, long long hi) {
    if (bound == om_const_none) {
        return dflt;
    }
    long long v = om_obj_get_int(bound);
    if (v < 0) {
        v += length;
    }
    return v < lo ? lo : (v > hi ? hi : v);
}

void om_obj_slice_indices_ll(om_obj_t self, long long length, om_bound_slice_ll_t *result) {
    const om_obj_slice_t *s = om_obj_to_ptr<om_obj_slice_t>(self);
    long long step = 1;
    if (s->step != om_const_none) {
        step = om_obj_get_int(s->step);
        if (step == 0) {
            om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("%q step cannot be zero"), (qstr)OM_QSTR_slice);
        }
    }
    if (step > 0) {
        result->start = resolve_bound(s->start, length, 0, 0, length);
        result->stop = resolve_bound(s->stop, length, length, 0, length);
    } else {
        result->start = resolve_bound(s->start, length, length - 1, -1, length - 1);
        result->stop = resolve_bound(s->stop, length, -1, -1, length - 1);
    }
    result->step = step;
}

void om_obj_slice_indices(om_obj_t self, om_int_t length, om_bound_slice_t *result) {
    om_bound_slice_ll_t b;
    om_obj_slice_indices_ll(self, length, &b);
    // Every bound lies in -1..length and the step is a 32-bit integer.
    result->start = (om_int_t)b.start;
    result->stop = (om_int_t)b.stop;
    result->step = (om_int_t)b.step;
}

bool om_seq_get_fast_slice_indexes(size_t len, om_obj_t slice, om_bound_slice_t *indexes) {
    om_obj_slice_indices(slice, (om_int_t)len, indexes);
    if (indexes->step != 1) {
        return false;
    }
    if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return true;
}

// ---- The slice type ------------------------------------------------------------------

// slice(stop), slice(start, stop[, step]). A subclass of slice cannot be
// made: resolution reads the record directly and knows no other layout.
static om_obj_t slice_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    if (type != &om_type_slice) {
        om_raise_msg_varg(&om_type_NotImplementedError, OM_ERROR_TEXT("subclassing %q is not supported"),
                          (qstr)OM_QSTR_slice);
    }
    om_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return om_obj_new_slice(om_const_none, args[0], om_const_none);
    }
    return om_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : om_const_none);
}

static void slice_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const om_obj_slice_t *s = om_obj_to_ptr<om_obj_slice_t>(self);
    om_print_str(print, "slice(");
    om_obj_print_helper(print, s->start, PRINT_REPR);
    om_print_str(print, ", ");
    om_obj_print_helper(print, s->stop, PRINT_REPR);
    om_print_str(print, ", ");
    om_obj_print_helper(print, s->step, PRINT_REPR);
    om_print_str(print, ")");
}

// Slices are unhashable and have no length: every unary operator is declined.
static om_obj_t slice_unary_op(om_unary_op_t op, om_obj_t self) {
    (void)op;
    (void)self;
    return OM_OBJ_NULL;
}

// slice.indices(length): the resolved (start, stop, step).
static om_obj_t slice_indices(om_obj_t self, om_obj_t length_in) {
    om_int_t length = om_obj_get_int(length_in);
    if (length < 0) {
        om_raise_ValueError(OM_ERROR_TEXT("length should not be negative"));
    }
    om_bound_slice_t b;
    om_obj_slice_indices(self, length, &b);
    om_obj_t items[3] = {om_obj_new_int(b.start), om_obj_new_int(b.stop), om_obj_new_int(b.step)};
    return om_obj_new_tuple(3, items);
}
static OM_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

// Loads of start, stop, step and indices; stores and deletions are refused
// (dest[0] stays as it was, which the runtime reports as AttributeError).
static void slice_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    const om_obj_slice_t *s = om_obj_to_ptr<om_obj_slice_t>(self);
    if (attr == OM_QSTR_start) {
        dest[0] = s->start;
    } else if (attr == OM_QSTR_stop) {
        dest[0] = s->stop;
    } else if (attr == OM_QSTR_step) {
        dest[0] = s->step;
    } else if (attr == OM_QSTR_indices) {
        dest[0] = om_obj_from_ptr(&slice_indices_obj);
        dest[1] = self;
    }
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_slice, OM_QSTR_slice, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, slice_make_new),
                         OM_SLOT(print, slice_print), OM_SLOT(unary_op, slice_unary_op),
                         OM_SLOT(attr, slice_attr));
