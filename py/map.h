// Key/value maps, value sets, and the dict, OrderedDict, set and frozenset
// objects built on them.
//
// om_map_t (py/obj.h) has two modes: an open-addressing hash table whose
// empty slots (OM_OBJ_NULL) end a probe and whose deleted slots
// (OM_OBJ_SENTINEL) do not, and an insertion-ordered array searched
// linearly (OrderedDict and every constant table). A hash table fills every
// slot before it grows, and tables never shrink. A fixed map is never
// changed: the lookup asserts on any add or remove, so every Python-facing
// store path checks is_fixed first and raises TypeError.
#pragma once

#include "py/obj.h"

typedef enum {
    OM_MAP_LOOKUP = 0,
    OM_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    OM_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,   // sets only
} om_map_lookup_kind_t;

// A live slot of a hash table (neither empty nor deleted).
static inline bool om_map_slot_is_filled(const om_map_t *map, size_t pos) {
    return map->table[pos].key != OM_OBJ_NULL && map->table[pos].key != OM_OBJ_SENTINEL;
}

// The first entry of the size table that is >= x; beyond the table x + x/2
// with the lowest bit set.
size_t get_hash_alloc_greater_or_equal_to(size_t x);

void om_map_init(om_map_t *map, size_t n);
void om_map_init_fixed_table(om_map_t *map, size_t n, const om_obj_t *table);
void om_map_deinit(om_map_t *map);
void om_map_clear(om_map_t *map);
void om_map_rehash(om_map_t *map);
// The entry for key, or null. A new entry has value OM_OBJ_NULL for the
// caller to fill; a removed entry is returned with its old value readable.
om_map_elem_t *om_map_lookup(om_map_t *map, om_obj_t key, om_map_lookup_kind_t kind);

// ---- Sets ----------------------------------------------------------------------

struct om_set_t {
    size_t alloc;
    size_t used;
    om_obj_t *table;
};

static inline bool om_set_slot_is_filled(const om_set_t *set, size_t pos) {
    return set->table[pos] != OM_OBJ_NULL && set->table[pos] != OM_OBJ_SENTINEL;
}

void om_set_init(om_set_t *set, size_t n);
// The item (as stored) or OM_OBJ_NULL; kind 3 removes if present, else adds.
om_obj_t om_set_lookup(om_set_t *set, om_obj_t item, om_map_lookup_kind_t kind);
void om_set_rehash(om_set_t *set);
// Removes and returns the element in the lowest occupied slot, or OM_OBJ_NULL.
om_obj_t om_set_remove_first(om_set_t *set);
void om_set_clear(om_set_t *set);

// ---- dict and OrderedDict --------------------------------------------------------

extern const om_obj_type_t om_type_dict;
extern const om_obj_type_t om_type_ordereddict;
extern const om_obj_type_t om_type_dict_view;
extern const om_obj_type_t om_type_dict_view_it;

// The shared empty constant dict: a fixed, ordered map without entries.
extern const om_obj_dict_t om_const_empty_dict_obj_;
#define om_const_empty_dict_obj (om_obj_from_ptr(&om_const_empty_dict_obj_))

om_obj_t om_obj_new_dict(size_t n_args);
void om_obj_dict_init(om_obj_dict_t *dict, size_t n_args);
size_t om_obj_dict_len(om_obj_t self);
// KeyError (with the key) when absent.
om_obj_t om_obj_dict_get(om_obj_t self, om_obj_t index);
om_obj_t om_obj_dict_store(om_obj_t self, om_obj_t key, om_obj_t value);
om_obj_t om_obj_dict_delete(om_obj_t self, om_obj_t key);
om_obj_t om_obj_dict_copy(om_obj_t self);
static inline om_map_t *om_obj_dict_get_map(om_obj_t dict) { return &om_obj_to_ptr<om_obj_dict_t>(dict)->map; }
// True for objects whose type's make_new is the dict constructor (dict,
// OrderedDict and their subclasses).
bool om_obj_is_dict_or_ordereddict(om_obj_t o);

// ---- set and frozenset -------------------------------------------------------------

struct om_obj_set_t {
    om_obj_base_t base;
    om_set_t set;
};

extern const om_obj_type_t om_type_set;
extern const om_obj_type_t om_type_frozenset;

om_obj_t om_obj_new_set(size_t n_args, const om_obj_t *items);
void om_obj_set_store(om_obj_t self, om_obj_t item);

// ---- Methods shared by several types ------------------------------------------------

// __getitem__, __setitem__, __delitem__ through the subscr slot and
// __contains__ through binary_op CONTAINS.
extern const struct om_obj_fun_builtin_fixed_t om_op_getitem_obj;
extern const struct om_obj_fun_builtin_fixed_t om_op_setitem_obj;
extern const struct om_obj_fun_builtin_fixed_t om_op_delitem_obj;
extern const struct om_obj_fun_builtin_fixed_t om_op_contains_obj;
