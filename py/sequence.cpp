// Helpers shared by the sequence types: checked repetition sizes, slice
// extraction, lexicographic comparison, and index/count searches over item
// arrays.
//
// The searches and comparisons here walk a raw item array and may call
// Python-level __eq__ or __lt__ between steps, so they are for arrays that
// cannot change meanwhile (tuples, bytes). Lists, whose items array moves
// when the list is resized, do their own searches over the live list.
#include "py/sequence.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---- Repetition -------------------------------------------------------------------

size_t om_seq_multiply_len(size_t item_size, size_t count) {
    size_t bytes;
    if (__builtin_mul_overflow(item_size, count, &bytes)) {
        om_raise_OverflowError(OM_ERROR_TEXT("result is too large"));
    }
    return bytes;
}

void om_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t stride = item_sz * len;
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; ++i) {
        std::memcpy(d, items, stride);
        d += stride;
    }
}

// ---- Slices ---------------------------------------------------------------------------

om_obj_t om_seq_extract_slice(const om_obj_t *seq, om_bound_slice_t *indexes) {
    om_int_t step = indexes->step;
    size_t n = (size_t)om_seq_slice_count(indexes->start, indexes->stop, step);
    om_obj_t res = om_obj_new_list(n, nullptr);
    om_obj_list_t *list = om_obj_to_ptr<om_obj_list_t>(res);
    om_int_t at = indexes->start;
    for (size_t i = 0; i < n; ++i, at += step) {
        list->items[i] = seq[at];
    }
    return res;
}

// ---- Comparison -------------------------------------------------------------------------

// The answer of a comparison once one sequence is a prefix of the other.
static bool cmp_lengths(om_binary_op_t op, size_t len1, size_t len2) {
    switch (op) {
        case OM_BINARY_OP_LESS: return len1 < len2;
        case OM_BINARY_OP_LESS_EQUAL: return len1 <= len2;
        case OM_BINARY_OP_MORE: return len1 > len2;
        case OM_BINARY_OP_MORE_EQUAL: return len1 >= len2;
        case OM_BINARY_OP_NOT_EQUAL: return len1 != len2;
        default: return len1 == len2;
    }
}

bool om_seq_cmp_bytes(om_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if ((op == OM_BINARY_OP_EQUAL || op == OM_BINARY_OP_NOT_EQUAL) && len1 != len2) {
        return op == OM_BINARY_OP_NOT_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    int c = n == 0 ? 0 : std::memcmp(data1, data2, n);
    if (c == 0) {
        return cmp_lengths(op, len1, len2);
    }
    switch (op) {
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_LESS_EQUAL: return c < 0;
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_MORE_EQUAL: return c > 0;
        case OM_BINARY_OP_NOT_EQUAL: return true;
        default: return false;
    }
}

// Elementwise equality up to the first difference, which then decides by op;
// a common prefix is decided by the lengths.
bool om_seq_cmp_objs(om_binary_op_t op, const om_obj_t *items1, size_t len1, const om_obj_t *items2, size_t len2) {
    om_cstack_check();   // nested containers recurse through here
    if ((op == OM_BINARY_OP_EQUAL || op == OM_BINARY_OP_NOT_EQUAL) && len1 != len2) {
        return op == OM_BINARY_OP_NOT_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    const bool eq_ne = op == OM_BINARY_OP_EQUAL || op == OM_BINARY_OP_NOT_EQUAL;
    for (size_t i = 0; i < n; ++i) {
        om_obj_t a = items1[i];
        om_obj_t b = items2[i];
        if (om_obj_is_small_int(a & b)) {
            // Two small integers (the common sort key) decide without a call:
            // their tagged words compare as their values.
            if (a == b) {
                continue;
            }
            if (eq_ne) {
                return op == OM_BINARY_OP_NOT_EQUAL;
            }
            om_int_t x = (om_int_t)a;
            om_int_t y = (om_int_t)b;
            switch (op) {
                case OM_BINARY_OP_LESS:
                case OM_BINARY_OP_LESS_EQUAL: return x < y;
                default: return x > y;
            }
        }
        if (om_obj_equal(a, b)) {
            continue;
        }
        if (eq_ne) {
            return op == OM_BINARY_OP_NOT_EQUAL;
        }
        return om_obj_is_true(om_binary_op(op, a, b));
    }
    return cmp_lengths(op, len1, len2);
}

// ---- Searches ------------------------------------------------------------------------------

om_obj_t om_seq_index_obj(const om_obj_t *items, size_t len, size_t n_args, const om_obj_t *args) {
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 2) {
        start = om_get_index(&om_type_slice, len, args[1], true);
    }
    if (n_args >= 3) {
        stop = om_get_index(&om_type_slice, len, args[2], true);
    }
    for (size_t i = start; i < stop; ++i) {
        if (om_obj_equal(items[i], args[0])) {
            return om_obj_new_small_int((om_int_t)i);
        }
    }
    om_raise_ValueError(OM_ERROR_TEXT("object not in sequence"));
}

om_obj_t om_seq_count_obj(const om_obj_t *items, size_t len, om_obj_t value) {
    om_int_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (om_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return om_obj_new_small_int(n);
}
