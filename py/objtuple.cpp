// tuple objects: an immutable array of items stored inline after the length.
//
// The slot functions are exported because named tuples and attribute tuples
// are tuples with their own type records: every type whose getiter is
// om_obj_tuple_getiter shares this layout (om_obj_get_array relies on it),
// so the functions here accept any such type, not only om_type_tuple.
#include "py/objtuple.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// True for tuples, named tuples and attribute tuples.
static bool is_tuple_like(om_obj_t o) {
    if (!om_obj_is_obj(o)) {
        return false;
    }
    const om_obj_type_t *t = om_obj_to_ptr<om_obj_base_t>(o)->type;
    if (t == &om_type_tuple) {
        return true;
    }
    return OM_OBJ_TYPE_HAS_SLOT(t, iter) && (t->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == 0 &&
           OM_OBJ_TYPE_ITER_SLOT(t).getiter == om_obj_tuple_getiter;
}

// ---- Construction --------------------------------------------------------------------

om_obj_t om_obj_new_tuple(size_t n, const om_obj_t *items) {
    if (n == 0) {
        return om_const_empty_tuple_obj;
    }
    size_t bytes = om_seq_multiply_len(sizeof(om_obj_t), n);
    if (__builtin_add_overflow(bytes, sizeof(om_obj_tuple_t), &bytes)) {
        om_raise_OverflowError(OM_ERROR_TEXT("result is too large"));
    }
    om_obj_tuple_t *o = static_cast<om_obj_tuple_t *>(om_obj_malloc_helper(bytes, &om_type_tuple));
    o->len = n;
    if (items != nullptr) {
        std::memcpy(o->items, items, n * sizeof(om_obj_t));
    }
    return om_obj_from_ptr(o);
}

void om_obj_tuple_get(om_obj_t self, size_t *len, om_obj_t **items) {
    om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    *len = o->len;
    *items = o->items;
}

void om_obj_tuple_del(om_obj_t self) {
    if (self != om_const_empty_tuple_obj) {
        m_free(om_obj_to_ptr<void>(self));
    }
}

// tuple(), tuple(iterable). A tuple is returned as it is; anything else is
// gathered into a growing temporary array (4 slots, doubling) and copied.
static om_obj_t tuple_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return om_const_empty_tuple_obj;
    }
    if (om_obj_is_obj(args[0]) && om_obj_get_type(args[0]) == &om_type_tuple) {
        return args[0];
    }
    size_t alloc = 4, len = 0;
    om_obj_t *items = static_cast<om_obj_t *>(m_malloc(alloc * sizeof(om_obj_t)));
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(args[0], &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            alloc *= 2;
            items = static_cast<om_obj_t *>(m_realloc(items, om_seq_multiply_len(sizeof(om_obj_t), alloc)));
        }
        items[len++] = item;
    }
    om_obj_t res = om_obj_new_tuple(len, items);
    m_free(items);
    return res;
}

// ---- Slots ------------------------------------------------------------------------------

// "(a, b)"; a single item gets a trailing comma. In JSON kind: "[a, b]"
// with the JSON item separator.
void om_obj_tuple_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    bool json = kind == PRINT_JSON;
    const char *item_sep = om_print_item_separator(print, kind);
    om_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            om_print_str(print, item_sep);
        }
        om_obj_print_helper(print, o->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    if (o->len == 1 && !json) {
        om_print_str(print, ",");
    }
    om_print_str(print, json ? "]" : ")");
}

// The hash is the sum of the item hashes, started from a constant of the
// build (the empty tuple's address), so it does not depend on item order.
static om_obj_t tuple_hash(const om_obj_tuple_t *o) {
    om_cstack_check();   // nested containers recurse through here
    om_uint_t h = (om_uint_t)om_const_empty_tuple_obj;
    for (size_t i = 0; i < o->len; ++i) {
        om_obj_t ih = om_unary_op(OM_UNARY_OP_HASH, o->items[i]);
        h += (om_uint_t)(om_obj_is_small_int(ih) ? om_obj_small_int_value(ih) : om_obj_get_int_truncated(ih));
    }
    return om_obj_new_small_int(om_hash_to_small_int_value(h));
}

om_obj_t om_obj_tuple_unary_op(om_unary_op_t op, om_obj_t self) {
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    switch (op) {
        case OM_UNARY_OP_BOOL: return om_obj_new_bool(o->len != 0);
        case OM_UNARY_OP_LEN: return om_obj_new_small_int((om_int_t)o->len);
        case OM_UNARY_OP_HASH: return tuple_hash(o);
        default: return OM_OBJ_NULL;
    }
}

// n copies of the items, or the empty tuple for n <= 0.
static om_obj_t tuple_repeat(const om_obj_tuple_t *o, om_int_t n) {
    if (n <= 0 || o->len == 0) {
        return om_const_empty_tuple_obj;
    }
    size_t count = om_seq_multiply_len(o->len, (size_t)n);
    om_obj_t res = om_obj_new_tuple(count, nullptr);
    om_seq_multiply(o->items, sizeof(om_obj_t), o->len, (size_t)n, om_obj_to_ptr<om_obj_tuple_t>(res)->items);
    return res;
}

// + and comparisons take any tuple-like right operand, * an integer; the
// result of + and * is a plain tuple.
om_obj_t om_obj_tuple_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(lhs);
    switch (op) {
        case OM_BINARY_OP_ADD:
        case OM_BINARY_OP_INPLACE_ADD: {
            if (!is_tuple_like(rhs)) {
                return OM_OBJ_NULL;
            }
            const om_obj_tuple_t *p = om_obj_to_ptr<om_obj_tuple_t>(rhs);
            om_obj_t res = om_obj_new_tuple(o->len + p->len, nullptr);
            om_obj_tuple_t *r = om_obj_to_ptr<om_obj_tuple_t>(res);
            std::memcpy(r->items, o->items, o->len * sizeof(om_obj_t));
            std::memcpy(r->items + o->len, p->items, p->len * sizeof(om_obj_t));
            return res;
        }
        case OM_BINARY_OP_MULTIPLY:
        case OM_BINARY_OP_INPLACE_MULTIPLY:
        case OM_BINARY_OP_REVERSE_MULTIPLY: {
            om_int_t n;
            if (!om_obj_get_int_maybe(rhs, &n)) {
                return OM_OBJ_NULL;
            }
            return tuple_repeat(o, n);
        }
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_LESS_EQUAL:
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_MORE_EQUAL: {
            if (!is_tuple_like(rhs)) {
                return OM_OBJ_NULL;
            }
            const om_obj_tuple_t *p = om_obj_to_ptr<om_obj_tuple_t>(rhs);
            return om_obj_new_bool(om_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        case OM_BINARY_OP_CONTAINS:
            for (size_t i = 0; i < o->len; ++i) {
                if (om_obj_equal(o->items[i], rhs)) {
                    return om_const_true;
                }
            }
            return om_const_false;
        default:
            return OM_OBJ_NULL;
    }
}

// Loads only: an item, or a new tuple for a slice of step 1.
om_obj_t om_obj_tuple_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value != OM_OBJ_SENTINEL) {
        return OM_OBJ_NULL;
    }
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    if (om_obj_get_type(index) == &om_type_slice) {
        om_bound_slice_t b;
        if (!om_seq_get_fast_slice_indexes(o->len, index, &b)) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        return om_obj_new_tuple((size_t)(b.stop - b.start), o->items + b.start);
    }
    return o->items[om_get_index(om_obj_get_type(self), o->len, index, false)];
}

// ---- Iteration --------------------------------------------------------------------------

struct tuple_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t tuple;
    size_t cur;
};
static_assert(sizeof(tuple_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t tuple_it_iternext(om_obj_t self) {
    tuple_it_t *it = om_obj_to_ptr<tuple_it_t>(self);
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(it->tuple);
    if (it->cur >= o->len) {
        return OM_OBJ_STOP_ITERATION;
    }
    return o->items[it->cur++];
}

om_obj_t om_obj_tuple_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it = iter_buf != nullptr ? reinterpret_cast<tuple_it_t *>(iter_buf)
                                         : om_obj_malloc(tuple_it_t, &om_type_polymorph_iter);
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = tuple_it_iternext;
    it->tuple = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

// ---- Methods ------------------------------------------------------------------------------

static om_obj_t tuple_count(om_obj_t self, om_obj_t value) {
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    return om_seq_count_obj(o->items, o->len, value);
}
static OM_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

// index(value[, start[, stop]]); args[0] is the tuple.
static om_obj_t tuple_index(size_t n_args, const om_obj_t *args) {
    const om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(args[0]);
    return om_seq_index_obj(o->items, o->len, n_args - 1, args + 1);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const om_rom_map_elem_t tuple_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_count), OM_ROM_PTR(&tuple_count_obj)},
    {OM_ROM_QSTR(OM_QSTR_index), OM_ROM_PTR(&tuple_index_obj)},
};
static OM_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_tuple, OM_QSTR_tuple, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(make_new, tuple_make_new),
                         OM_SLOT(print, om_obj_tuple_print), OM_SLOT(unary_op, om_obj_tuple_unary_op),
                         OM_SLOT(binary_op, om_obj_tuple_binary_op), OM_SLOT(subscr, om_obj_tuple_subscr),
                         OM_SLOT_GETITER(om_obj_tuple_getiter), OM_SLOT(locals_dict, &tuple_locals_dict));
