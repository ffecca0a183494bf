// collections.deque: a fixed-capacity ring of object words.
//
// The ring has alloc = maxlen + 1 slots; i_get is the oldest item, i_put the
// slot the next append writes. i_get == i_put means empty, so at most maxlen
// slots are ever live. Slots outside i_get..i_put are kept null: a dropped or
// popped item is not kept alive by the ring, and an iterator that has run
// past a shrunken end meets a null slot and stops.
#include "py/objiter.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/sequence.h"

static om_obj_deque_t *deque_of(om_obj_t self) { return om_obj_to_ptr<om_obj_deque_t>(self); }

static size_t deque_len(const om_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

static size_t ring_next(const om_obj_deque_t *d, size_t i) { return i + 1 == d->alloc ? 0 : i + 1; }
static size_t ring_prev(const om_obj_deque_t *d, size_t i) { return i == 0 ? d->alloc - 1 : i - 1; }

// ---- Adding and removing -----------------------------------------------------------

static om_obj_t deque_append(om_obj_t self, om_obj_t arg) {
    om_obj_deque_t *d = deque_of(self);
    size_t new_i_put = ring_next(d, d->i_put);
    if ((d->flags & OM_DEQUE_FLAG_CHECK_OVERFLOW) && new_i_put == d->i_get) {
        om_raise_IndexError(OM_ERROR_TEXT("full"));
    }
    d->items[d->i_put] = arg;
    d->i_put = new_i_put;
    if (d->i_put == d->i_get) {
        // Full beyond maxlen: the oldest item goes.
        d->items[d->i_get] = OM_OBJ_NULL;
        d->i_get = ring_next(d, d->i_get);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static om_obj_t deque_appendleft(om_obj_t self, om_obj_t arg) {
    om_obj_deque_t *d = deque_of(self);
    size_t new_i_get = ring_prev(d, d->i_get);
    if ((d->flags & OM_DEQUE_FLAG_CHECK_OVERFLOW) && new_i_get == d->i_put) {
        om_raise_IndexError(OM_ERROR_TEXT("full"));
    }
    d->i_get = new_i_get;
    d->items[d->i_get] = arg;
    if (d->i_get == d->i_put) {
        // Full beyond maxlen: the newest item (the right end) goes.
        d->i_put = ring_prev(d, d->i_put);
        d->items[d->i_put] = OM_OBJ_NULL;
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

// Appends every item of arg. A deque extended with itself appends a snapshot
// of its items: walking the live ring while appending to it would chase its
// own end for ever.
static om_obj_t deque_extend(om_obj_t self, om_obj_t arg) {
    if (arg == self) {
        om_obj_deque_t *d = deque_of(self);
        size_t n = deque_len(d);
        om_obj_t *snapshot = static_cast<om_obj_t *>(m_malloc(n * sizeof(om_obj_t)));
        for (size_t i = 0, pos = d->i_get; i < n; ++i, pos = ring_next(d, pos)) {
            snapshot[i] = d->items[pos];
        }
        for (size_t i = 0; i < n; ++i) {
            deque_append(self, snapshot[i]);
        }
        m_free(snapshot);
        return om_const_none;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(arg, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        deque_append(self, item);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

static om_obj_t deque_pop(om_obj_t self) {
    om_obj_deque_t *d = deque_of(self);
    if (d->i_get == d->i_put) {
        om_raise_IndexError(OM_ERROR_TEXT("empty"));
    }
    d->i_put = ring_prev(d, d->i_put);
    om_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = OM_OBJ_NULL;
    return item;
}
static OM_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static om_obj_t deque_popleft(om_obj_t self) {
    om_obj_deque_t *d = deque_of(self);
    if (d->i_get == d->i_put) {
        om_raise_IndexError(OM_ERROR_TEXT("empty"));
    }
    om_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = OM_OBJ_NULL;
    d->i_get = ring_next(d, d->i_get);
    return item;
}
static OM_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

// ---- Construction ----------------------------------------------------------------------

// deque(iterable, maxlen[, flags]).
static om_obj_t deque_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 2, 3, false);
    om_int_t maxlen = om_obj_get_int(args[1]);
    if (maxlen < 0) {
        om_raise_type(&om_type_ValueError);
    }
    om_obj_deque_t *d = om_obj_malloc(om_obj_deque_t, type);
    d->alloc = (size_t)maxlen + 1;
    // The byte count is checked first: a maxlen near 2^30 would wrap it.
    d->items = static_cast<om_obj_t *>(m_malloc(om_seq_multiply_len(sizeof(om_obj_t), d->alloc)));
    d->i_get = 0;
    d->i_put = 0;
    d->flags = n_args > 2 ? (uint32_t)om_obj_get_int(args[2]) : 0;
    om_obj_t self = om_obj_from_ptr(d);
    if (args[0] != om_const_empty_tuple_obj) {
        deque_extend(self, args[0]);
    }
    return self;
}

// ---- Length, truth and indexing -------------------------------------------------------------

static om_obj_t deque_unary_op(om_unary_op_t op, om_obj_t self) {
    size_t len = deque_len(deque_of(self));
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(len != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_small_int((om_int_t)len);
        default:
            return OM_OBJ_NULL;
    }
}

// Loads and stores by index (negative from the end); deletion is declined.
static om_obj_t deque_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value == OM_OBJ_NULL) {
        return OM_OBJ_NULL;
    }
    om_obj_deque_t *d = deque_of(self);
    size_t i = om_get_index(d->base.type, deque_len(d), index, false);
    size_t pos = d->i_get + i;
    if (pos >= d->alloc) {
        pos -= d->alloc;
    }
    if (value == OM_OBJ_SENTINEL) {
        return d->items[pos];
    }
    d->items[pos] = value;
    return om_const_none;
}

// ---- Iteration ------------------------------------------------------------------------------

// Walks from i_get towards i_put without checking for modification.
struct deque_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t deque;
    size_t cur;
};
static_assert(sizeof(deque_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t deque_it_iternext(om_obj_t self) {
    deque_it_t *it = om_obj_to_ptr<deque_it_t>(self);
    om_obj_deque_t *d = deque_of(it->deque);
    if (it->cur == d->i_put || it->cur >= d->alloc) {
        return OM_OBJ_STOP_ITERATION;
    }
    // A null slot means the ring shrank behind the iterator: stop there, and
    // stay there so that later calls stop too.
    om_obj_t item = d->items[it->cur];
    if (item != OM_OBJ_NULL) {
        it->cur = ring_next(d, it->cur);
    }
    return item;
}

static om_obj_t deque_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    deque_it_t *it = iter_buf != nullptr ? reinterpret_cast<deque_it_t *>(iter_buf)
                                         : om_obj_malloc(deque_it_t, &om_type_polymorph_iter);
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = deque_it_iternext;
    it->deque = self;
    it->cur = deque_of(self)->i_get;
    return om_obj_from_ptr(it);
}

static const om_rom_map_elem_t deque_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_append), OM_ROM_PTR(&deque_append_obj)},
    {OM_ROM_QSTR(OM_QSTR_appendleft), OM_ROM_PTR(&deque_appendleft_obj)},
    {OM_ROM_QSTR(OM_QSTR_extend), OM_ROM_PTR(&deque_extend_obj)},
    {OM_ROM_QSTR(OM_QSTR_pop), OM_ROM_PTR(&deque_pop_obj)},
    {OM_ROM_QSTR(OM_QSTR_popleft), OM_ROM_PTR(&deque_popleft_obj)},
};
static OM_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_deque, OM_QSTR_deque, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, deque_make_new),
                         OM_SLOT(unary_op, deque_unary_op), OM_SLOT(subscr, deque_subscr),
                         OM_SLOT_GETITER(deque_getiter), OM_SLOT(locals_dict, &deque_locals_dict));
