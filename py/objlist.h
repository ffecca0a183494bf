// list objects (the record om_obj_list_t is in py/obj.h). The items array is
// a separate scanned heap block of `alloc` words; slots past `len` are kept
// zero.
#pragma once

#include "py/obj.h"

extern const om_obj_type_t om_type_list;

// A list of n items copied from items, or n null slots for the caller to
// fill when items is null.
om_obj_t om_obj_new_list(size_t n, const om_obj_t *items);
// Sets up a list record in place (for lists in static storage) with n zero items.
void om_obj_list_init(om_obj_list_t *o, size_t n);
om_obj_t om_obj_list_append(om_obj_t self, om_obj_t arg);
void om_obj_list_insert(om_obj_t self, om_int_t index, om_obj_t arg);
om_obj_t om_obj_list_remove(om_obj_t self, om_obj_t value);
// Removes and returns the item at index (negative counts from the end).
om_obj_t om_obj_list_pop(om_obj_t self, om_int_t index);
om_obj_t om_obj_list_clear(om_obj_t self);
void om_obj_list_get(om_obj_t self, size_t *len, om_obj_t **items);
// Truncates (or extends with null slots) to len items.
void om_obj_list_set_len(om_obj_t self, size_t len);
void om_obj_list_store(om_obj_t self, om_obj_t index, om_obj_t value);
// In-place sort; args[0] is the list, then the keyword map holds key/reverse.
om_obj_t om_obj_list_sort(size_t n_args, const om_obj_t *args, om_map_t *kwargs);
