// dict and OrderedDict objects, their views and the view iterator.
//
// A dict is a header and an om_map_t: hash mode for dict (iteration, printing
// and popitem follow slot order), ordered mode for OrderedDict. Constant
// dicts (module globals, type locals) have fixed maps; every Python-facing
// path that would change one raises TypeError before the map is touched.
//
// Iteration and printing never hold on to a table: they keep the dict and
// a slot cursor and re-read the table and its size at every step, so a dict
// that grows, shrinks or is cleared meanwhile is never read out of bounds or
// after its table was freed.
#include <cstring>

#include "py/map.h"
#include "py/objtype.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// The shared empty dict. It is marked fixed, so dict_check_mutable rejects every store into it,
// and its size of 0 ends each table walk before the null table pointer is read.
const om_obj_dict_t om_const_empty_dict_obj_ = {{&om_type_dict}, {1, 1, 1, 0, 0, nullptr}};

static void put(const om_print_t *print, const char *s) { print->print_strn(print->data, s, std::strlen(s)); }

static om_obj_dict_t *dict_ptr(om_obj_t self) { return om_obj_to_ptr<om_obj_dict_t>(self); }

// Constant tables are never changed from Python: TypeError without a message.
static void dict_check_mutable(om_obj_t self) {
    // Callers run this before any adding or removing lookup, since such a lookup already changes
    // the table by itself.
    if (dict_ptr(self)->map.is_fixed) {
        om_raise_type(&om_type_TypeError);
    }
}

// True for OrderedDict and types derived from it.
static bool type_is_ordered(const om_obj_type_t *type) {
    // Climbs the parent slots from the type itself. A class whose only base is OrderedDict reaches
    // om_type_ordereddict on the second round and gives true; plain dict stops on the first round
    // with false.
    while (type != nullptr) {
        if (type == &om_type_ordereddict) {
            return true;
        }
        if (type == &om_type_dict || !OM_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const om_obj_type_t *parent = static_cast<const om_obj_type_t *>(OM_OBJ_TYPE_GET_SLOT(type, parent));
        // The parent slot may hold something other than a type when there are several bases, so
        // the object's own type is tested before the pointer is followed as a type.
        if (parent->base.type != &om_type_type) {
            return false;   // several bases: only a single chain is followed
        }
        type = parent;
    }
    return false;
}

// The next live entry at or after *cur, bounded by the table's current size;
// null at the end. Advances *cur past it.
static om_map_elem_t *dict_next_entry(om_obj_dict_t *dict, size_t *cur) {
    // The map is read afresh on each call, so a cursor left beyond a table that has since shrunk
    // skips the loop and ends the walk. With 8 slots and entries in slots 2 and 5, successive
    // calls return slot 2 (cursor 3), slot 5 (cursor 6), then null (cursor 8). The returned
    // pointer points into the table, so callers copy what they need before doing anything that
    // could change the dict.
    om_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; ++i) {
        if (om_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// ---- Object functions ----------------------------------------------------------------

static om_obj_dict_t *dict_new_of_type(const om_obj_type_t *type, size_t n) {
    // The type decides the map's mode, and the mode is set before the first entry goes in because
    // it governs how slots are laid out. n is only the initial size; later stores may grow the
    // table.
    om_obj_dict_t *dict = om_obj_malloc(om_obj_dict_t, type);
    om_map_init(&dict->map, n);
    dict->map.is_ordered = type_is_ordered(type);
    return dict;
}

// Sets up a header whose storage the caller already has. The type is always plain dict, so a
// caller wanting an OrderedDict must go through the type's constructor.
void om_obj_dict_init(om_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &om_type_dict;
    om_map_init(&dict->map, n_args);
}

om_obj_t om_obj_new_dict(size_t n_args) { return om_obj_from_ptr(dict_new_of_type(&om_type_dict, n_args)); }

// Counts live entries, not slots, so deleted slots do not add to the length.
size_t om_obj_dict_len(om_obj_t self) { return dict_ptr(self)->map.used; }

// A lookup or removal by a Python key. The map answers "absent" without
// hashing when no key can match (an empty table, an all-qstr table and a key
// of another kind), so on a miss the key is hashed here: an unhashable key
// raises TypeError whatever the dict holds.
static om_map_elem_t *dict_find(om_obj_t self, om_obj_t key, om_map_lookup_kind_t kind) {
    om_map_elem_t *elem = om_map_lookup(&dict_ptr(self)->map, key, kind);
    if (elem == nullptr && !om_obj_is_qstr(key)) {
        om_unary_op(OM_UNARY_OP_HASH, key);
    }
    return elem;
}

om_obj_t om_obj_dict_get(om_obj_t self, om_obj_t index) {
    om_map_elem_t *elem = dict_find(self, index, OM_MAP_LOOKUP);
    if (elem == nullptr) {
        om_raise_type_arg(&om_type_KeyError, index);
    }
    return elem->value;
}

om_obj_t om_obj_dict_store(om_obj_t self, om_obj_t key, om_obj_t value) {
    dict_check_mutable(self);
    // The lookup returns the slot of the existing or newly added key, and the value is written
    // straight through that pointer. The pointer must not be kept, because a later store can move
    // the table.
    om_map_lookup(&dict_ptr(self)->map, key, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

om_obj_t om_obj_dict_delete(om_obj_t self, om_obj_t key) {
    dict_check_mutable(self);
    if (dict_find(self, key, OM_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        om_raise_type_arg(&om_type_KeyError, key);
    }
    return self;
}

// Same type and table shape, slots copied as they are; never fixed.
om_obj_t om_obj_dict_copy(om_obj_t self) {
    om_obj_dict_t *src = dict_ptr(self);
    om_obj_dict_t *dst = om_obj_malloc(om_obj_dict_t, src->base.type);
    size_t alloc = src->map.alloc;
    // An empty source keeps a null table, which avoids both a zero-sized allocation and a memcpy
    // from a null pointer.
    om_map_elem_t *table = alloc == 0 ? nullptr : static_cast<om_map_elem_t *>(m_malloc(alloc * sizeof(om_map_elem_t)));
    // The allocation may have run Python-free collection only; src is unchanged.
    if (alloc != 0) {
        // Copying whole slots, deleted markers included, is valid only because the new table has
        // the same size: each entry keeps its position and no rehash is needed.
        std::memcpy(table, src->map.table, alloc * sizeof(om_map_elem_t));
    }
    dst->map.alloc = alloc;
    dst->map.table = table;
    dst->map.used = src->map.used;
    dst->map.all_keys_are_qstrs = src->map.all_keys_are_qstrs;
    // Taken from the map and not from the type, because a constant dict is a plain dict over an
    // ordered table and its slots can only be read in that mode.
    dst->map.is_ordered = src->map.is_ordered;
    // Lets the result be changed even when the source is constant, which the | operator relies on
    // when it updates the copy.
    dst->map.is_fixed = 0;
    return om_obj_from_ptr(dst);
}

// Declared early because the next function compares a type's constructor slot with this address.
static om_obj_t dict_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args);

bool om_obj_is_dict_or_ordereddict(om_obj_t o) {
    // Values such as small ints are not heap objects, so they are turned away before the type is
    // inspected.
    if (!om_obj_is_obj(o)) {
        return false;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    // dict and OrderedDict share one constructor, so a single pointer comparison recognises both
    // without walking the parent chain.
    return OM_OBJ_TYPE_HAS_SLOT(type, make_new) && OM_OBJ_TYPE_GET_SLOT(type, make_new) == dict_make_new;
}

// ---- update and construction ------------------------------------------------------------

// Adds the entries of other: a dict's in its slot order (nothing when it is
// self), else the (key, value) pairs of an iterable.
static void dict_update_from(om_obj_t self, om_obj_t other) {
    // An instance of a class derived from dict is read through its dict.
    other = om_obj_native_sub_object(other);
    if (om_obj_is_dict_or_ordereddict(other)) {
        // Updating from itself would only store each value back under its own key, so the walk is
        // skipped.
        if (other == self) {
            return;
        }
        om_obj_dict_t *src = dict_ptr(other);
        size_t cur = 0;
        for (om_map_elem_t *e; (e = dict_next_entry(src, &cur)) != nullptr;) {
            // Key and value are passed as copies and e is not used again, so a store that moves a
            // table cannot leave a stale pointer in use. An existing key gets the new value.
            om_obj_dict_store(self, e->key, e->value);
        }
        return;
    }
    // The outer iterator may live in this buffer, so it has to stay in scope for the whole loop.
    // Each item gets a buffer of its own, as both iterators are active at once.
    om_obj_iter_buf_t outer_buf;
    om_obj_t iter = om_getiter(other, &outer_buf);
    for (om_obj_t item; (item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        om_obj_iter_buf_t inner_buf;
        om_obj_t pair = om_getiter(item, &inner_buf);
        om_obj_t key = om_iternext(pair);
        // Once the pair has run out it is not asked for another item, so an empty item goes
        // directly to the length error.
        om_obj_t value = key == OM_OBJ_STOP_ITERATION ? OM_OBJ_STOP_ITERATION : om_iternext(pair);
        // The third pull must find the end, which makes exactly two elements the rule: "ab" stores
        // 'a': 'b', while "a" and "abc" raise ValueError. Pairs stored before the bad one remain
        // in the dict.
        if (value == OM_OBJ_STOP_ITERATION || om_iternext(pair) != OM_OBJ_STOP_ITERATION) {
            om_raise_ValueError(OM_ERROR_TEXT("dict update sequence has wrong length"));
        }
        om_obj_dict_store(self, key, value);
    }
}

static void dict_update_kw_map(om_obj_t self, om_map_t *kw) {
    // Every slot is visited because a keyword map may have gaps; the count of used entries would
    // not be a valid bound.
    for (size_t i = 0; i < kw->alloc; ++i) {
        if (om_map_slot_is_filled(kw, i)) {
            om_obj_dict_store(self, kw->table[i].key, kw->table[i].value);
        }
    }
}

static om_obj_t dict_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    if (n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("function takes at most 1 positional argument"));
    }
    // Starts with no reserved space and the mode that the requested type calls for, then fills up
    // through the ordinary store path.
    om_obj_t self = om_obj_from_ptr(dict_new_of_type(type, 0));
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    for (size_t i = 0; i < n_kw; ++i) {
        // Keywords follow the positional arguments as key, value pairs: with one positional
        // argument, the first pair is args[1] and args[2], the second args[3] and args[4]. They
        // are stored last, so dict({'a': 1}, a=2) gives {'a': 2}.
        om_obj_dict_store(self, args[n_args + 2 * i], args[n_args + 2 * i + 1]);
    }
    return self;
}

// ---- Slots --------------------------------------------------------------------------------

static void dict_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    om_obj_dict_t *dict = dict_ptr(self);
    bool json = kind == PRINT_JSON;
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    if (json) {
        const om_print_ext_t *ext = reinterpret_cast<const om_print_ext_t *>(print);
        item_sep = ext->item_separator;
        key_sep = ext->key_separator;
    }
    om_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    bool wrapped = !json && dict->base.type != &om_type_dict;
    if (wrapped) {
        put(print, qstr_str(dict->base.type->name));
        put(print, "(");
    }
    put(print, "{");
    size_t cur = 0;
    bool first = true;
    for (om_map_elem_t *e; (e = dict_next_entry(dict, &cur)) != nullptr;) {
        // Read both words before printing: printing may run Python code
        // that changes the dict.
        om_obj_t key = e->key;
        om_obj_t value = e->value;
        if (!first) {
            put(print, item_sep);
        }
        first = false;
        bool quote_key = json && !om_obj_is_str(key);
        if (quote_key) {
            put(print, "\"");
        }
        om_obj_print_helper(print, key, item_kind);
        if (quote_key) {
            put(print, "\"");
        }
        put(print, key_sep);
        om_obj_print_helper(print, value, item_kind);
    }
    put(print, "}");
    if (wrapped) {
        put(print, ")");
    }
}

static om_obj_t dict_unary_op(om_unary_op_t op, om_obj_t self) {
    om_obj_dict_t *dict = dict_ptr(self);
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(dict->map.used != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_small_int((om_int_t)dict->map.used);
        case OM_UNARY_OP_SIZEOF:
            // Counts the header and every slot, filled or not, since the whole table takes up
            // memory.
            return om_obj_new_small_int((om_int_t)(sizeof(om_obj_dict_t) + dict->map.alloc * sizeof(om_map_elem_t)));
        default:
            return OM_OBJ_NULL;   // unhashable
    }
}

// Equality follows the type, not the map's mode (a constant dict is a dict
// over an ordered table): two OrderedDicts compare pairwise in order, two
// dicts by size and per-key value, and a dict never equals an OrderedDict.
static bool dict_equal(om_obj_dict_t *a, om_obj_dict_t *b) {
    om_cstack_check();   // nested containers recurse through here
    bool ordered = type_is_ordered(a->base.type);
    if (a->map.used != b->map.used || ordered != type_is_ordered(b->base.type)) {
        return false;
    }
    size_t cur = 0;
    if (ordered) {
        size_t cur_b = 0;
        for (om_map_elem_t *e; (e = dict_next_entry(a, &cur)) != nullptr;) {
            om_obj_t key = e->key;
            om_obj_t value = e->value;
            om_map_elem_t *f = dict_next_entry(b, &cur_b);
            if (f == nullptr) {
                return false;
            }
            om_obj_t fvalue = f->value;
            if (!om_obj_equal(key, f->key) || !om_obj_equal(value, fvalue)) {
                return false;
            }
        }
        return dict_next_entry(b, &cur_b) == nullptr;
    }
    for (om_map_elem_t *e; (e = dict_next_entry(a, &cur)) != nullptr;) {
        om_obj_t value = e->value;
        om_map_elem_t *f = om_map_lookup(&b->map, e->key, OM_MAP_LOOKUP);
        if (f == nullptr || !om_obj_equal(value, f->value)) {
            return false;
        }
    }
    return true;
}

static om_obj_t dict_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_obj_dict_t *dict = dict_ptr(lhs);
    switch (op) {
        case OM_BINARY_OP_CONTAINS:
            return om_obj_new_bool(dict_find(lhs, rhs, OM_MAP_LOOKUP) != nullptr);
        case OM_BINARY_OP_EQUAL:
            if (!om_obj_is_dict_or_ordereddict(rhs)) {
                return OM_OBJ_NULL;
            }
            return om_obj_new_bool(dict_equal(dict, dict_ptr(rhs)));
        case OM_BINARY_OP_OR: {
            om_obj_t result = om_obj_dict_copy(lhs);
            dict_update_from(result, rhs);
            return result;
        }
        case OM_BINARY_OP_INPLACE_OR:
            dict_check_mutable(lhs);
            dict_update_from(lhs, rhs);
            return lhs;
        default:
            return OM_OBJ_NULL;
    }
}

// value: OM_OBJ_SENTINEL loads, OM_OBJ_NULL deletes, anything else stores.
static om_obj_t dict_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value == OM_OBJ_SENTINEL) {
        return om_obj_dict_get(self, index);
    }
    if (value == OM_OBJ_NULL) {
        om_obj_dict_delete(self, index);
    } else {
        om_obj_dict_store(self, index, value);
    }
    // A store or delete has no result of its own; None tells the caller it was handled, whereas
    // null would mean it was declined.
    return om_const_none;
}

// ---- Views and their iterator -------------------------------------------------------------

typedef enum : uint8_t {
    // The values index dict_view_names, so the two lists must keep the same order.
    DICT_VIEW_ITEMS = 0,
    DICT_VIEW_KEYS = 1,
    DICT_VIEW_VALUES = 2,
} dict_view_kind_t;

struct om_obj_dict_view_t {
    om_obj_base_t base;
    // A reference to the dict, not a copy of its entries, so a view shows later changes and keeps
    // the dict alive.
    om_obj_t dict;
    dict_view_kind_t kind;
};

// Holds the dict, never its table (see the top of the file).
struct om_obj_dict_view_it_t {
    om_obj_base_t base;
    dict_view_kind_t kind;
    om_obj_t dict;
    // A slot index, not a count of entries returned, as dict_next_entry skips empty and deleted
    // slots.
    size_t cur;
};
// The iterator is built in place inside the caller's buffer, so a field that made it larger would
// write past the buffer's end.
static_assert(sizeof(om_obj_dict_view_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t dict_view_it_iternext(om_obj_t self) {
    om_obj_dict_view_it_t *it = om_obj_to_ptr<om_obj_dict_view_it_t>(self);
    // The entry pointer is used at once and dropped; only the cursor survives between calls.
    om_map_elem_t *e = dict_next_entry(dict_ptr(it->dict), &it->cur);
    if (e == nullptr) {
        return OM_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
        case DICT_VIEW_KEYS:
            return e->key;
        case DICT_VIEW_VALUES:
            return e->value;
        default: {
            // Both words are copied out before the tuple is allocated. Only an items view
            // allocates at each step; keys and values return the stored word.
            om_obj_t pair[2] = {e->key, e->value};
            return om_obj_new_tuple(2, pair);
        }
    }
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_dict_view_it, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(dict_view_it_iternext));

static om_obj_t dict_view_it_new(om_obj_t dict, dict_view_kind_t kind, om_obj_iter_buf_t *iter_buf) {
    // With a buffer the iterator costs no heap allocation, but it is valid only while that buffer
    // is. Without one it is allocated and can outlive the call.
    om_obj_dict_view_it_t *it = iter_buf != nullptr ? reinterpret_cast<om_obj_dict_view_it_t *>(iter_buf)
                                                    : om_obj_malloc(om_obj_dict_view_it_t, &om_type_dict_view_it);
    // Needed for the buffer case, where no allocator has filled in the header.
    it->base.type = &om_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

static om_obj_t dict_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    // Iterating a dict directly gives its keys, the same as iterating its keys view.
    return dict_view_it_new(self, DICT_VIEW_KEYS, iter_buf);
}

static om_obj_t dict_view_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    om_obj_dict_view_t *view = om_obj_to_ptr<om_obj_dict_view_t>(self);
    return dict_view_it_new(view->dict, view->kind, iter_buf);
}

static const qstr dict_view_names[] = {OM_QSTR_dict_items, OM_QSTR_dict_keys, OM_QSTR_dict_values};

static void dict_view_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_obj_dict_view_t *view = om_obj_to_ptr<om_obj_dict_view_t>(self);
    put(print, qstr_str(dict_view_names[view->kind]));
    put(print, "([");
    // A private iterator on the stack, so printing neither allocates one nor disturbs iterators
    // already running over the view.
    om_obj_iter_buf_t buf;
    om_obj_t it = dict_view_it_new(view->dict, view->kind, &buf);
    bool first = true;
    for (om_obj_t item; (item = dict_view_it_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
        if (!first) {
            put(print, ", ");
        }
        first = false;
        // An items view prints each entry as a tuple, giving for example dict_items([('a', 1)]).
        om_obj_print_helper(print, item, PRINT_REPR);
    }
    put(print, "])");
}

static om_obj_t dict_view_unary_op(om_unary_op_t op, om_obj_t self) {
    om_obj_dict_view_t *view = om_obj_to_ptr<om_obj_dict_view_t>(self);
    // Hashing is settled here first, because the dict's own handler would decline it for every
    // kind of view.
    if (op == OM_UNARY_OP_HASH) {
        // Only a values view is hashable, by identity.
        if (view->kind == DICT_VIEW_VALUES) {
            return om_obj_new_small_int(om_hash_to_small_int_value((om_uint_t)self));
        }
        return OM_OBJ_NULL;
    }
    // Truth and length come from the live dict, so they follow changes made after the view was
    // created.
    return dict_unary_op(op, view->dict);
}

static om_obj_t dict_view_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_obj_dict_view_t *view = om_obj_to_ptr<om_obj_dict_view_t>(lhs);
    // Membership has a direct lookup only for keys. Items and values views decline, since the
    // table cannot be searched by value.
    if (op == OM_BINARY_OP_CONTAINS && view->kind == DICT_VIEW_KEYS) {
        return dict_binary_op(OM_BINARY_OP_CONTAINS, view->dict, rhs);
    }
    return OM_OBJ_NULL;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_dict_view, OM_QSTR_dict_view, OM_TYPE_FLAG_NONE, OM_SLOT(print, dict_view_print),
                         OM_SLOT(unary_op, dict_view_unary_op), OM_SLOT(binary_op, dict_view_binary_op),
                         OM_SLOT_GETITER(dict_view_getiter));

static om_obj_t dict_view_new(om_obj_t dict, dict_view_kind_t kind) {
    om_obj_dict_view_t *view = om_obj_malloc(om_obj_dict_view_t, &om_type_dict_view);
    view->dict = dict;
    view->kind = kind;
    return om_obj_from_ptr(view);
}

// ---- Methods ---------------------------------------------------------------------------------

static om_obj_t dict_clear(om_obj_t self) {
    dict_check_mutable(self);
    om_map_clear(&dict_ptr(self)->map);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static om_obj_t dict_copy(om_obj_t self) { return om_obj_dict_copy(self); }
static OM_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);

// fromkeys(iterable, value=None) on the class it is called through; the new
// dict is sized by the iterable's length when it has one. A user subclass is
// called to make its instance, and each key is stored by subscription.
static om_obj_t dict_fromkeys(size_t n_args, const om_obj_t *args) {
    const om_obj_type_t *type = om_obj_to_ptr<const om_obj_type_t>(args[0]);
    om_obj_t iterable = args[1];
    om_obj_t value = n_args > 2 ? args[2] : om_const_none;
    if (om_obj_is_instance_type(type)) {
        om_obj_t self = om_call_function_0(args[0]);
        om_obj_iter_buf_t buf;
        om_obj_t iter = om_getiter(iterable, &buf);
        for (om_obj_t key; (key = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
            om_obj_subscr(self, key, value);
        }
        return self;
    }
    om_obj_t len = om_obj_len_maybe(iterable);
    size_t n = len != OM_OBJ_NULL && om_obj_is_small_int(len) ? (size_t)om_obj_small_int_value(len) : 0;
    om_obj_t self = om_obj_from_ptr(dict_new_of_type(type, n));
    om_obj_iter_buf_t buf;
    om_obj_t iter = om_getiter(iterable, &buf);
    for (om_obj_t key; (key = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        om_obj_dict_store(self, key, value);
    }
    return self;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static OM_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

static om_obj_t dict_get(size_t n_args, const om_obj_t *args) {
    om_map_elem_t *e = dict_find(args[0], args[1], OM_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    return n_args > 2 ? args[2] : om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static om_obj_t dict_items(om_obj_t self) { return dict_view_new(self, DICT_VIEW_ITEMS); }
static OM_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static om_obj_t dict_keys(om_obj_t self) { return dict_view_new(self, DICT_VIEW_KEYS); }
static OM_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static om_obj_t dict_values(om_obj_t self) { return dict_view_new(self, DICT_VIEW_VALUES); }
static OM_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// move_to_end(key, last=True): OrderedDict only; shifts the others to keep
// their order.
static om_obj_t dict_move_to_end(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    // The positions must match the order of the entries in allowed, as the parsed values are read
    // back by these indexes.
    enum { ARG_key, ARG_last };
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_last, OM_ARG_BOOL, {.u_bool = true}},
    };
    om_obj_t self = args[0];
    // Tests the type and not the map's ordered flag, because a constant plain dict has an ordered
    // table as well.
    if (!type_is_ordered(om_obj_get_type(self))) {
        om_raise_type(&om_type_TypeError);
    }
    dict_check_mutable(self);
    om_arg_val_t vals[2];
    // args[0] is the dict itself, so parsing starts one argument later.
    om_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed, vals);
    om_map_t *map = &dict_ptr(self)->map;
    om_map_elem_t *e = om_map_lookup(map, vals[ARG_key].u_obj, OM_MAP_LOOKUP);
    if (e == nullptr) {
        om_raise_type_arg(&om_type_KeyError, vals[ARG_key].u_obj);
    }
    // An ordered table holds its entries without gaps in slots 0 to used - 1, so the pointer
    // difference is also the entry's place in the order.
    size_t pos = (size_t)(e - map->table);
    // Saved before the shift, which overwrites this slot.
    om_map_elem_t moved = *e;
    if (vals[ARG_last].u_bool) {
        // Closes the gap from the right. With a, b, c, d and b at position 1, two entries move
        // down and b goes into slot 3, giving a, c, d, b.
        std::memmove(&map->table[pos], &map->table[pos + 1], (map->used - 1 - pos) * sizeof(om_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // Opens slot 0 by moving the entries before the key up by one. With a, b, c, d and c at
        // position 2, the result is c, a, b, d; entries after the key stay put.
        std::memmove(&map->table[1], &map->table[0], pos * sizeof(om_map_elem_t));
        map->table[0] = moved;
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

static om_obj_t dict_pop(size_t n_args, const om_obj_t *args) {
    dict_check_mutable(args[0]);
    om_map_elem_t *e = dict_find(args[0], args[1], OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e != nullptr) {
        return e->value;
    }
    if (n_args > 2) {
        return args[2];
    }
    om_raise_type_arg(&om_type_KeyError, args[1]);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

// An OrderedDict gives its newest pair, a dict the pair in the lowest slot,
// which becomes a deleted slot.
static om_obj_t dict_popitem(om_obj_t self) {
    dict_check_mutable(self);
    om_map_t *map = &dict_ptr(self)->map;
    // Ruled out first because the code below assumes an entry exists: used - 1 would wrap around
    // at 0, and the walk would return null.
    if (map->used == 0) {
        om_raise_msg_varg(&om_type_KeyError, OM_ERROR_TEXT("popitem(): %q is empty"), (qstr)OM_QSTR_dict);
    }
    om_map_elem_t *e;
    if (map->is_ordered) {
        e = &map->table[map->used - 1];
    } else {
        size_t cur = 0;
        e = dict_next_entry(dict_ptr(self), &cur);
    }
    om_obj_t pair[2] = {e->key, e->value};
    om_obj_t tuple = om_obj_new_tuple(2, pair);
    // The tuple is made first: if it raises MemoryError the dict is unchanged.
    map->used -= 1;
    // In an ordered map the last entry goes, so a null key simply shortens the run of live
    // entries. In hash mode the slot may lie between others, and the sentinel keeps it distinct
    // from one that was never used.
    e->key = map->is_ordered ? OM_OBJ_NULL : OM_OBJ_SENTINEL;
    e->value = OM_OBJ_NULL;
    return tuple;
}
static OM_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static om_obj_t dict_setdefault(size_t n_args, const om_obj_t *args) {
    // Required even if the key turns out to be present, since the lookup below adds it when it is
    // not.
    dict_check_mutable(args[0]);
    om_map_elem_t *e = om_map_lookup(&dict_ptr(args[0])->map, args[1], OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry that the lookup has just added, as stored values are never null.
    // It must be filled in at once, so that no later reader meets the half-made entry.
    if (e->value == OM_OBJ_NULL) {
        e->value = n_args > 2 ? args[2] : om_const_none;
    }
    return e->value;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static om_obj_t dict_update(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    om_obj_t self = args[0];
    dict_check_mutable(self);
    // n_args includes the dict itself, so 2 means one positional argument.
    if (n_args > 2) {
        om_raise_TypeError(OM_ERROR_TEXT("function takes at most 1 positional argument"));
    }
    if (n_args == 2) {
        dict_update_from(self, args[1]);
    }
    // Applied after the positional source, so a keyword replaces the same key given there.
    dict_update_kw_map(self, kw_args);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

static const om_rom_map_elem_t dict_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_clear), OM_ROM_PTR(&dict_clear_obj)},
    {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_PTR(&dict_copy_obj)},
    {OM_ROM_QSTR(OM_QSTR_fromkeys), OM_ROM_PTR(&dict_fromkeys_obj)},
    {OM_ROM_QSTR(OM_QSTR_get), OM_ROM_PTR(&dict_get_obj)},
    {OM_ROM_QSTR(OM_QSTR_items), OM_ROM_PTR(&dict_items_obj)},
    {OM_ROM_QSTR(OM_QSTR_keys), OM_ROM_PTR(&dict_keys_obj)},
    {OM_ROM_QSTR(OM_QSTR_move_to_end), OM_ROM_PTR(&dict_move_to_end_obj)},
    {OM_ROM_QSTR(OM_QSTR_pop), OM_ROM_PTR(&dict_pop_obj)},
    {OM_ROM_QSTR(OM_QSTR_popitem), OM_ROM_PTR(&dict_popitem_obj)},
    {OM_ROM_QSTR(OM_QSTR_setdefault), OM_ROM_PTR(&dict_setdefault_obj)},
    {OM_ROM_QSTR(OM_QSTR_update), OM_ROM_PTR(&dict_update_obj)},
    {OM_ROM_QSTR(OM_QSTR_values), OM_ROM_PTR(&dict_values_obj)},
    {OM_ROM_QSTR(OM_QSTR___getitem__), OM_ROM_PTR(&om_op_getitem_obj)},
    {OM_ROM_QSTR(OM_QSTR___setitem__), OM_ROM_PTR(&om_op_setitem_obj)},
    {OM_ROM_QSTR(OM_QSTR___delitem__), OM_ROM_PTR(&om_op_delitem_obj)},
};
// Shared by both dict types, so move_to_end can be looked up on a plain dict too and refuses it at
// run time.
static OM_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_dict, OM_QSTR_dict, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(make_new, dict_make_new),
                         OM_SLOT(print, dict_print), OM_SLOT(unary_op, dict_unary_op),
                         OM_SLOT(binary_op, dict_binary_op), OM_SLOT(subscr, dict_subscr),
                         OM_SLOT_GETITER(dict_getiter), OM_SLOT(locals_dict, &dict_locals_dict));

// Uses the same functions as dict throughout; the differences come from type_is_ordered and the
// map's mode. The parent slot makes it a subclass of dict and ends the chain that type_is_ordered
// climbs.
OM_DEFINE_CONST_OBJ_TYPE(om_type_ordereddict, OM_QSTR_OrderedDict, OM_TYPE_FLAG_PRINT_JSON,
                         OM_SLOT(make_new, dict_make_new), OM_SLOT(print, dict_print),
                         OM_SLOT(unary_op, dict_unary_op), OM_SLOT(binary_op, dict_binary_op),
                         OM_SLOT(subscr, dict_subscr), OM_SLOT_GETITER(dict_getiter),
                         OM_SLOT(locals_dict, &dict_locals_dict), OM_SLOT(parent, &om_type_dict));
