// The key/value map and the value set behind every table of the interpreter.
//
// Hash mode is open addressing with linear probing. Invariant: a live entry
// whose probe starts at slot s sits at slot p with no empty slot in s..p-1
// (wrapping). Additions therefore go into the first deleted slot of the
// probe or else into the empty slot that ended it, and a removal may turn
// its slot empty only when the next slot is already empty (no probe can pass
// through it then); otherwise it leaves a deleted marker. A table grows only
// when an addition finds neither an empty nor a deleted slot, so every slot
// is used before it grows. Ordered mode keeps live entries packed in slots
// 0..used-1 and all other keys null.
//
// Where a probe starts: a hash below the table size is its own slot, any
// other hash is taken modulo the size, so small integers sit in the slot of
// their value. Strings carry only an 8-bit hash, which alone would put every
// string key of a table above 255 slots into its first 255 slots; in such
// tables the 8-bit hash, the length and a few bytes of the text are mixed
// into a 32-bit number that is scaled onto the whole table (a multiply and a
// shift, no division). Probes step without a division.
//
// Equality of keys may run Python code that changes the very map being
// searched (even empty it); a search that sees the table moved or resized
// starts again, and a table emptied meanwhile is treated like one never
// allocated.
#include "py/map.h"

#include "py/misc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Sizes a hash table takes as it grows: primes and near-primes, roughly
// x1.3 apart beyond the small sizes.
static const uint16_t hash_allocation_sizes[] = {
    0,   2,   4,   6,   8,   10,   12,   17,   23,   29,   37,   47,   59,    73,    97,    127,   167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Beyond the table: grow by half and keep the size odd.
    return (x + x / 2) | 1;
}

// A qstr word or an object of exactly type str.
static inline bool is_exact_str(om_obj_t o) {
    return om_obj_is_qstr(o) || (om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &om_type_str);
}

// A small integer or a qstr: two such distinct words are never equal.
static inline bool is_plain_word(om_obj_t o) { return om_obj_is_small_int(o) || om_obj_is_qstr(o); }

// The probe start of a string: its 8-bit hash, length and up to three
// bytes (last, second last, middle) mixed into 32 bits, then scaled onto
// [0, alloc).
static uint32_t string_spread(size_t hash, const uint8_t *data, size_t len) {
    uint32_t w = (uint32_t)hash ^ ((uint32_t)len << 8);
    if (len > 0) {
        w ^= (uint32_t)data[len - 1] << 16;
        w ^= (uint32_t)data[len / 2] << 24;
    }
    if (len > 1) {
        w ^= (uint32_t)data[len - 2] << 12;
    }
    w *= 0x9e3779b1u;
    w ^= w >> 15;
    w *= 0x85ebca77u;
    w ^= w >> 13;
    return w;
}

static inline size_t scale_onto(uint32_t w, size_t alloc) { return (size_t)(((uint64_t)w * alloc) >> 32); }

// A key's probe description: its Python hash as an unsigned number and,
// for strings, the text that spreads it in large tables.
struct key_place_t {
    size_t hash;
    om_obj_t text;   // a qstr or str object, or null
};

static key_place_t key_place(om_obj_t key) {
    if (om_obj_is_qstr(key)) {
        return {qstr_hash(om_obj_qstr_value(key)), key};
    }
    if (is_exact_str(key)) {
        return {om_obj_str_get_hash(key), key};
    }
    om_obj_t h = om_unary_op(OM_UNARY_OP_HASH, key);
    size_t hash = om_obj_is_small_int(h) ? (size_t)(om_uint_t)om_obj_small_int_value(h)
                                         : (size_t)(om_uint_t)om_obj_get_int_truncated(h);
    // An instance of a str subclass that keeps the string hash must find the
    // equal plain string, so it is placed by its text.
    if (om_obj_is_obj(key) && om_obj_is_instance_type(om_obj_get_type(key))) {
        om_obj_t text = om_obj_cast_to_native_base(key, &om_type_str);
        if (text != OM_OBJ_NULL && om_obj_is_str(text) && om_obj_str_get_hash(text) == hash) {
            return {hash, text};
        }
    }
    return {hash, OM_OBJ_NULL};
}

// Tables of up to 255 slots place every key by its hash modulo the size and
// grow only when every slot is taken. Larger tables, where a probe through a
// full or densely clustered table would cost hundreds of comparisons, spread
// every key over the table (strings by their text, since the 8-bit string
// hash cannot cover it; other keys by their mixed hash, since runs of
// consecutive integers would otherwise form one long cluster) and grow once
// they are seven-eighths full, so that every probe stays short.
static constexpr size_t kSpreadAbove = 255;

static inline bool table_is_spread(size_t alloc) { return alloc > kSpreadAbove; }

// Whether adding one more key to a table of this size and use must grow it
// first (only spread tables grow before they are full).
static inline bool needs_room(size_t used, size_t alloc) {
    return table_is_spread(alloc) && used + 1 > alloc - alloc / 8;
}

static inline uint32_t hash_spread(size_t hash) {
    uint32_t w = (uint32_t)hash * 0x9e3779b1u;
    w ^= w >> 16;
    return w * 0x85ebca77u;
}

static size_t probe_start(key_place_t place, size_t alloc) {
    if (table_is_spread(alloc)) {
        if (place.text != OM_OBJ_NULL) {
            size_t len;
            const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(place.text, &len));
            return scale_onto(string_spread(place.hash, data, len), alloc);
        }
        return scale_onto(hash_spread(place.hash), alloc);
    }
    return place.hash < alloc ? place.hash : place.hash % alloc;
}

static inline size_t probe_next(size_t pos, size_t alloc) { return pos + 1 == alloc ? 0 : pos + 1; }

// A live key matches when identical, or equal unless only identity counts.
// Distinct small integers and qstrs never match each other, and two exact
// strings are compared without the generic dispatch.
static inline bool keys_match(om_obj_t stored, om_obj_t key, bool identity_only) {
    if (stored == key) {
        return true;
    }
    if (identity_only || (is_plain_word(stored) && is_plain_word(key))) {
        return false;
    }
    if (is_exact_str(stored) && is_exact_str(key)) {
        return om_obj_str_equal(stored, key);
    }
    return om_obj_equal(stored, key);
}

// keys_match for a probe of an exact string key whose 8-bit hash is
// key_hash: a stored string object whose hash is known and differs is
// passed over without the call (and without touching its text).
static inline bool str_key_matches(om_obj_t stored, om_obj_t key, size_t key_hash, bool identity_only) {
    if (stored == key) {
        return true;
    }
    if (identity_only) {
        return false;
    }
    if (om_obj_is_obj(stored)) {
        const om_obj_str_t *s = om_obj_to_ptr<om_obj_str_t>(stored);
        if (s->base.type == &om_type_str) {
            size_t h = s->hash & OM_STR_HASH_MASK;
            if (h != 0 && h != key_hash) {
                return false;
            }
            return om_obj_str_equal(stored, key);
        }
    } else if (om_obj_is_qstr(stored) && om_obj_is_qstr(key)) {
        return false;
    }
    return keys_match(stored, key, false);
}

static bool table_moved(const om_map_t *map, const om_map_elem_t *table, size_t alloc) {
    return map->table != table || map->alloc != alloc;
}

// ---- Set-up and tear-down -------------------------------------------------------

void om_map_init(om_map_t *map, size_t n) {
    map->alloc = n;
    // The size is checked: n may come from outside (a count read from a
    // stream), and a product that wrapped would give a table too small.
    map->table = n == 0 ? nullptr : static_cast<om_map_elem_t *>(m_malloc(om_seq_multiply_len(sizeof(om_map_elem_t), n)));
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void om_map_init_fixed_table(om_map_t *map, size_t n, const om_obj_t *table) {
    map->alloc = n;
    map->used = (uint32_t)n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = reinterpret_cast<om_map_elem_t *>(const_cast<om_obj_t *>(table));
}

void om_map_deinit(om_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void om_map_clear(om_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

// Moves every live entry into a table of the next size. The entries are
// distinct already, so each goes into the first empty slot of its probe
// without comparing keys (no __eq__ runs). The old table is freed only
// after the move, so a hash that raises part-way leaves the old entries
// reachable from nowhere but does not corrupt memory.
void om_map_rehash(om_map_t *map) {
    OM_ASSERT(!map->is_fixed);
    size_t old_alloc = map->alloc;
    om_map_elem_t *old_table = map->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    map->table = static_cast<om_map_elem_t *>(m_malloc(new_alloc * sizeof(om_map_elem_t)));
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    for (size_t i = 0; i < old_alloc; ++i) {
        om_obj_t key = old_table[i].key;
        if (key != OM_OBJ_NULL && key != OM_OBJ_SENTINEL) {
            size_t pos = probe_start(key_place(key), new_alloc);
            while (map->table[pos].key != OM_OBJ_NULL) {
                pos = probe_next(pos, new_alloc);
            }
            map->table[pos].key = key;
            map->table[pos].value = old_table[i].value;
            map->used += 1;
            if (!om_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
        }
    }
    m_free(old_table);
}

// ---- Lookup ---------------------------------------------------------------------------

static om_map_elem_t *ordered_lookup(om_map_t *map, om_obj_t key, om_map_lookup_kind_t kind, bool identity_only) {
restart:
    om_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    for (size_t i = 0; i < map->used; ++i) {
        bool match = keys_match(map->table[i].key, key, identity_only);
        if (table_moved(map, table, alloc)) {
            goto restart;
        }
        if (!match) {
            continue;
        }
        om_map_elem_t *slot = &map->table[i];
        if (kind == OM_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // Close the gap; the freed end slot hands back the removed value.
            om_obj_t value = slot->value;
            map->used -= 1;
            std::memmove(slot, slot + 1, (map->used - i) * sizeof(om_map_elem_t));
            slot = &map->table[map->used];
            slot->key = OM_OBJ_NULL;
            slot->value = value;
        }
        return slot;
    }
    if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc + 4;
        map->table = static_cast<om_map_elem_t *>(
            map->table == nullptr ? m_malloc(new_alloc * sizeof(om_map_elem_t))
                                  : m_realloc(map->table, new_alloc * sizeof(om_map_elem_t)));
        std::memset(&map->table[map->alloc], 0, 4 * sizeof(om_map_elem_t));
        map->alloc = new_alloc;
    }
    om_map_elem_t *slot = &map->table[map->used];
    map->used += 1;
    slot->key = key;
    slot->value = OM_OBJ_NULL;
    if (!om_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

static om_map_elem_t *claim_slot(om_map_t *map, om_map_elem_t *slot, om_obj_t key) {
    map->used += 1;
    slot->key = key;
    slot->value = OM_OBJ_NULL;
    if (!om_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

om_map_elem_t *om_map_lookup(om_map_t *map, om_obj_t key, om_map_lookup_kind_t kind) {
    OM_ASSERT(kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    // Python-facing code refuses stores into constant tables before this.
    OM_ASSERT(!map->is_fixed || kind == OM_MAP_LOOKUP);

    // An all-qstr map compares by identity; a str object must still be
    // compared by text, and nothing else can be present at all.
    bool identity_only = map->all_keys_are_qstrs;
    if (identity_only && !om_obj_is_qstr(key)) {
        if (om_obj_is_str(key)) {
            identity_only = false;
        } else if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, key, kind, identity_only);
    }

    if (map->alloc == 0) {
        if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        om_map_rehash(map);
    }

    key_place_t place = key_place(key);
    bool key_is_str = place.text == key && is_exact_str(key);
restart:
    if (map->alloc == 0) {
        // Emptied by a key's __eq__ while the search ran.
        if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        om_map_rehash(map);
    }
    om_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    size_t start = probe_start(place, alloc);
    size_t pos = start;
    om_map_elem_t *avail = nullptr;   // first deleted slot passed
    for (;;) {
        om_map_elem_t *slot = &table[pos];
        if (slot->key == OM_OBJ_NULL) {
            if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail == nullptr && needs_room(map->used, alloc)) {
                om_map_rehash(map);
                goto restart;
            }
            return claim_slot(map, avail != nullptr ? avail : slot, key);
        }
        if (slot->key == OM_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = slot;
            }
        } else {
            bool match = key_is_str ? str_key_matches(slot->key, key, place.hash, identity_only)
                                    : keys_match(slot->key, key, identity_only);
            if (table_moved(map, table, alloc)) {
                goto restart;
            }
            if (match) {
                if (kind == OM_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used -= 1;
                    slot->key = table[probe_next(pos, alloc)].key == OM_OBJ_NULL ? OM_OBJ_NULL : OM_OBJ_SENTINEL;
                }
                // A matching key already stored stays: only the value changes.
                return slot;
            }
        }
        pos = probe_next(pos, alloc);
        if (pos == start) {
            if (kind != OM_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail != nullptr) {
                return claim_slot(map, avail, key);
            }
            om_map_rehash(map);
            goto restart;
        }
    }
}

// ---- Sets -------------------------------------------------------------------------------

void om_set_init(om_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : static_cast<om_obj_t *>(m_malloc(n * sizeof(om_obj_t)));
}

void om_set_rehash(om_set_t *set) {
    size_t old_alloc = set->alloc;
    om_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    set->table = static_cast<om_obj_t *>(m_malloc(new_alloc * sizeof(om_obj_t)));
    set->alloc = new_alloc;
    set->used = 0;
    for (size_t i = 0; i < old_alloc; ++i) {
        om_obj_t item = old_table[i];
        if (item != OM_OBJ_NULL && item != OM_OBJ_SENTINEL) {
            size_t pos = probe_start(key_place(item), new_alloc);
            while (set->table[pos] != OM_OBJ_NULL) {
                pos = probe_next(pos, new_alloc);
            }
            set->table[pos] = item;
            set->used += 1;
        }
    }
    m_free(old_table);
}

om_obj_t om_set_lookup(om_set_t *set, om_obj_t item, om_map_lookup_kind_t kind) {
    bool may_add = kind == OM_MAP_LOOKUP_ADD_IF_NOT_FOUND || kind == OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    bool may_remove = kind == OM_MAP_LOOKUP_REMOVE_IF_FOUND || kind == OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    if (set->alloc == 0) {
        if (!may_add) {
            return OM_OBJ_NULL;
        }
        om_set_rehash(set);
    }
    key_place_t place = key_place(item);
restart:
    if (set->alloc == 0) {
        // Emptied by an item's __eq__ while the search ran.
        if (!may_add) {
            return OM_OBJ_NULL;
        }
        om_set_rehash(set);
    }
    om_obj_t *table = set->table;
    size_t alloc = set->alloc;
    size_t start = probe_start(place, alloc);
    size_t pos = start;
    om_obj_t *avail = nullptr;
    for (;;) {
        om_obj_t *slot = &table[pos];
        if (*slot == OM_OBJ_NULL) {
            if (!may_add) {
                return OM_OBJ_NULL;
            }
            if (avail == nullptr && needs_room(set->used, alloc)) {
                om_set_rehash(set);
                goto restart;
            }
            slot = avail != nullptr ? avail : slot;
            set->used += 1;
            *slot = item;
            return item;
        }
        if (*slot == OM_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = slot;
            }
        } else {
            bool match = keys_match(*slot, item, false);
            if (set->table != table || set->alloc != alloc) {
                goto restart;
            }
            if (match) {
                om_obj_t found = *slot;
                if (may_remove) {
                    set->used -= 1;
                    *slot = table[probe_next(pos, alloc)] == OM_OBJ_NULL ? OM_OBJ_NULL : OM_OBJ_SENTINEL;
                }
                return found;
            }
        }
        pos = probe_next(pos, alloc);
        if (pos == start) {
            if (!may_add) {
                return OM_OBJ_NULL;
            }
            if (avail != nullptr) {
                set->used += 1;
                *avail = item;
                return item;
            }
            om_set_rehash(set);
            goto restart;
        }
    }
}

om_obj_t om_set_remove_first(om_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (om_set_slot_is_filled(set, pos)) {
            om_obj_t item = set->table[pos];
            set->used -= 1;
            set->table[pos] = set->table[probe_next(pos, set->alloc)] == OM_OBJ_NULL ? OM_OBJ_NULL : OM_OBJ_SENTINEL;
            return item;
        }
    }
    return OM_OBJ_NULL;
}

void om_set_clear(om_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
