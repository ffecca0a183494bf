// Iterator adapters (enumerate, filter, map, zip, reversed), collections.deque
// and the generic iterators.
#pragma once

#include "py/obj.h"

extern const om_obj_type_t om_type_enumerate;
extern const om_obj_type_t om_type_filter;
extern const om_obj_type_t om_type_map;
extern const om_obj_type_t om_type_zip;
extern const om_obj_type_t om_type_reversed;
extern const om_obj_type_t om_type_deque;
// The iterator over an object that has __getitem__ but no __iter__.
extern const om_obj_type_t om_type_it;
// A polymorphic iterator with a third word: a finaliser run through its
// __del__ entry when the iterator is collected.
extern const om_obj_type_t om_type_polymorph_iter_with_finaliser;

struct om_obj_polymorph_with_finaliser_iter_t {
    om_obj_base_t base;
    om_iternext_fun_t iternext;
    om_obj_t (*finaliser)(om_obj_t self);
};

// An iterator calling getitem(0), getitem(1), ... until it raises exactly
// StopIteration or IndexError. getitem is (function, self) as from
// om_load_method. Built in iter_buf when given.
om_obj_t om_obj_new_getitem_iter(om_obj_t *getitem, om_obj_iter_buf_t *iter_buf);

// collections.deque(iterable, maxlen[, flags]); flags bit 0: raise IndexError
// when full instead of dropping the oldest item.
struct om_obj_deque_t {
    om_obj_base_t base;
    size_t alloc;   // maxlen + 1
    size_t i_get;
    size_t i_put;   // i_get == i_put means empty
    om_obj_t *items;
    uint32_t flags;
};
#define OM_DEQUE_FLAG_CHECK_OVERFLOW (1)

// collections.namedtuple as a native function object.
extern const struct om_obj_fun_builtin_fixed_t om_namedtuple_obj;
