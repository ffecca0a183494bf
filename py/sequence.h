// Sequence helpers shared by str, bytes, tuple, list and the buffer types,
// and the slice and range objects.
#pragma once

#include "py/obj.h"

// ---- Slices ---------------------------------------------------------------------

// start, stop and step are object words, None when absent.
struct om_obj_slice_t {
    om_obj_base_t base;
    om_obj_t start;
    om_obj_t stop;
    om_obj_t step;
};

// A slice resolved against a length.
struct om_bound_slice_t {
    om_int_t start;
    om_int_t stop;
    om_int_t step;
};

extern const om_obj_type_t om_type_slice;
om_obj_t om_obj_new_slice(om_obj_t start, om_obj_t stop, om_obj_t step);
// Python's slice.indices: ValueError for a zero step. For a positive step
// start and stop lie in 0..length; for a negative one in -1..length-1.
void om_obj_slice_indices(om_obj_t self, om_int_t length, om_bound_slice_t *result);
// The same resolution in 64 bits, for ranges whose length exceeds 31 bits.
struct om_bound_slice_ll_t {
    long long start;
    long long stop;
    long long step;
};
void om_obj_slice_indices_ll(om_obj_t self, long long length, om_bound_slice_ll_t *result);
// How many indices start, start + step, ... lie before stop (step != 0).
static inline long long om_seq_slice_count(long long start, long long stop, long long step) {
    if (step > 0) {
        return stop > start ? (stop - start + step - 1) / step : 0;
    }
    return start > stop ? (start - stop - step - 1) / -step : 0;
}
// True only for step 1; then indexes holds start and stop clamped to 0..len
// (stop never below start).
bool om_seq_get_fast_slice_indexes(size_t len, om_obj_t slice, om_bound_slice_t *indexes);

// ---- Ranges ----------------------------------------------------------------------

struct om_obj_range_t {
    om_obj_base_t base;
    om_int_t start;
    om_int_t stop;
    om_int_t step;
};
extern const om_obj_type_t om_type_range;
extern const om_obj_type_t om_type_range_it;

// ---- Item arrays ----------------------------------------------------------------------

// item_size * count as a byte count; OverflowError when it does not fit 32 bits.
size_t om_seq_multiply_len(size_t item_size, size_t count);
// times copies of the len items (item_sz bytes each) at items, one after the
// other, into dest (room for len * times items, checked by the caller with
// om_seq_multiply_len).
void om_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
// A new list of the items src[indexes] (any step).
om_obj_t om_seq_extract_slice(const om_obj_t *seq, om_bound_slice_t *indexes);
// Lexicographic comparison under op (a comparison operator).
bool om_seq_cmp_bytes(om_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
bool om_seq_cmp_objs(om_binary_op_t op, const om_obj_t *items1, size_t len1, const om_obj_t *items2, size_t len2);
// seq.index(value[, start[, stop]]): args[0] is the value; start and stop
// are clamped like slice bounds. ValueError when absent. items must not
// change while the search runs (tuples; lists search their live array).
om_obj_t om_seq_index_obj(const om_obj_t *items, size_t len, size_t n_args, const om_obj_t *args);
om_obj_t om_seq_count_obj(const om_obj_t *items, size_t len, om_obj_t value);
