// set and frozenset objects over om_set_t.
//
// Both types share every function; the mutating methods appear only in the
// set's method table and also refuse a frozenset themselves, since a
// frozenset's hash must never change. Operations that walk one set while
// looking items up elsewhere keep a slot cursor and re-read the table at
// every step, so Python equality code that changes a set is never read out
// of bounds or after its table was freed.
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Passes the bytes up to the terminating NUL straight to the printer's callback, with no
// formatting. The text must therefore be NUL-terminated, and a percent sign in it would come out
// as it is.
static void put(const om_print_t *print, const char *s) { print->print_strn(print->data, s, std::strlen(s)); }

static om_obj_set_t *set_ptr(om_obj_t o) { return om_obj_to_ptr<om_obj_set_t>(o); }

// Compares exact types, so an object whose type merely derives from set answers false: as_set then
// copies it through iteration, and set_binary_op declines it as a right operand. A true answer is
// what makes set_ptr's unchecked cast valid.
static bool is_set_or_frozenset(om_obj_t o) {
    if (!om_obj_is_obj(o)) {
        return false;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    return type == &om_type_set || type == &om_type_frozenset;
}

// Has to run before the first change in a mutating method. Anything but an exact set is refused,
// not only a frozenset.
static void set_check_mutable(om_obj_t self) {
    if (om_obj_get_type(self) != &om_type_set) {
        om_raise_type(&om_type_TypeError);
    }
}

// The next element at or after *cur within the table's current size, or
// null; advances *cur past it.
static om_obj_t set_next(om_set_t *set, size_t *cur) {
    // The bound is read from the set on each call, not kept by the caller. With slots 1 and 4
    // filled out of 8, a cursor starting at 0 yields slot 1 (cursor 2), then slot 4 (cursor 5),
    // then null with the cursor at 8.
    for (size_t i = *cur; i < set->alloc; ++i) {
        if (om_set_slot_is_filled(set, i)) {
            *cur = i + 1;
            return set->table[i];
        }
    }
    *cur = set->alloc;
    return OM_OBJ_NULL;
}

// The type decides whether the result is a set or a frozenset; the record is the same for both. n
// is the expected number of elements, 0 when it is not known beforehand.
static om_obj_set_t *set_new_of_type(const om_obj_type_t *type, size_t n) {
    om_obj_set_t *o = om_obj_malloc(om_obj_set_t, type);
    om_set_init(&o->set, n);
    return o;
}

// Adds with "if not found", so of several equal items the first one stays. Nothing is rolled back:
// when the iterable or a hash raises halfway, the items added so far remain in the set. Callers
// keep the set's own object out of here, since the table would grow while being walked.
static void set_add_iterable(om_set_t *set, om_obj_t iterable) {
    om_obj_iter_buf_t buf;
    // The iterator may live inside buf, so it must not be used after this function returns.
    om_obj_t iter = om_getiter(iterable, &buf);
    for (om_obj_t item; (item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        om_set_lookup(set, item, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// Same type and table shape, slots copied as they are.
static om_obj_t set_copy_as(om_obj_t self, const om_obj_type_t *type) {
    // An element's slot depends on its hash and the table size. Keeping the same alloc lets the
    // slots be copied byte for byte, so no element is hashed or compared again and no Python code
    // of the elements runs.
    om_set_t *src = &set_ptr(self)->set;
    om_obj_set_t *dst = om_obj_malloc(om_obj_set_t, type);
    size_t alloc = src->alloc;
    // An empty table stays a null pointer with alloc 0, the state that set_find tests for, and
    // memcpy is never handed a null source.
    dst->set.table = alloc == 0 ? nullptr : static_cast<om_obj_t *>(m_malloc(alloc * sizeof(om_obj_t)));
    if (alloc != 0) {
        std::memcpy(dst->set.table, src->table, alloc * sizeof(om_obj_t));
    }
    dst->set.alloc = alloc;
    dst->set.used = src->used;
    return om_obj_from_ptr(dst);
}

// Keeps the type of self, so the algebra methods that start from a copy return a frozenset for a
// frozenset and a set for a set.
static om_obj_t set_copy(om_obj_t self) { return set_copy_as(self, om_obj_get_type(self)); }

// A set or frozenset as it is, or a temporary set of an iterable's items
// (*temp set; the caller clears it when done).
static om_set_t *as_set(om_obj_t o, om_obj_set_t **temp) {
    // The real set is borrowed, not copied. Callers may only read through the returned pointer,
    // because a change would show up in the user's object.
    if (is_set_or_frozenset(o)) {
        *temp = nullptr;
        return &set_ptr(o)->set;
    }
    *temp = set_new_of_type(&om_type_set, 0);
    // Collapses duplicates as well, so used counts distinct items. set_is_subset compares those
    // counts and the symmetric difference relies on seeing each item once.
    set_add_iterable(&(*temp)->set, o);
    return &(*temp)->set;
}

// Takes the temp pointer that as_set filled in. Null means the set was borrowed from a live object
// and must not be cleared.
static void release_temp(om_obj_set_t *temp) {
    if (temp != nullptr) {
        om_set_clear(&temp->set);
    }
}

// ---- Construction and the object functions ---------------------------------------------

static om_obj_t set_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("function takes at most 1 positional argument"));
    }
    // Serves both types. A frozenset is filled here through the low-level lookup, before anyone
    // else can see it; set_add would refuse it.
    om_obj_set_t *o = set_new_of_type(type, 0);
    if (n_args == 1) {
        set_add_iterable(&o->set, args[0]);
    }
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_set(size_t n_args, const om_obj_t *items) {
    // Sized for all items up front. Duplicates among them leave used below n_args.
    om_obj_set_t *o = set_new_of_type(&om_type_set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        om_set_lookup(&o->set, items[i], OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return om_obj_from_ptr(o);
}

// Skips set_check_mutable, so the caller must pass a set or frozenset that may still change, such
// as one under construction.
void om_obj_set_store(om_obj_t self, om_obj_t item) {
    om_set_lookup(&set_ptr(self)->set, item, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// A lookup or removal by a Python item. An empty table answers "absent"
// without hashing, so on a miss the item is hashed here: an unhashable item
// raises TypeError whatever the set holds.
static om_obj_t set_find(om_set_t *set, om_obj_t item, om_map_lookup_kind_t kind) {
    om_obj_t found = om_set_lookup(set, item, kind);
    // Only the missing table needs this. With a table present the lookup has already hashed the
    // item, and hashing again would run a user's __hash__ twice. The hash value is dropped; the
    // call is made for the exception it may raise.
    if (found == OM_OBJ_NULL && set->alloc == 0) {
        om_unary_op(OM_UNARY_OP_HASH, item);
    }
    return found;
}

// ---- Set algebra ---------------------------------------------------------------------------

// a <= b (a < b when proper), both real sets.
static bool set_is_subset(om_set_t *a, om_set_t *b, bool proper) {
    om_cstack_check();   // nested containers recurse through here
    // The counts settle many cases without a lookup. They also decide "proper": if every item of a
    // is in b and b holds more, b has something a lacks. For {1, 2} < {1, 2} the counts are equal,
    // so the answer is false at once, while <= goes on to look up both items.
    if (a->used > b->used || (proper && a->used == b->used)) {
        return false;
    }
    size_t cur = 0;
    for (om_obj_t item; (item = set_next(a, &cur)) != OM_OBJ_NULL;) {
        if (om_set_lookup(b, item, OM_MAP_LOOKUP) == OM_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

// a <= b for any two iterables.
static bool is_subset_any(om_obj_t a, om_obj_t b, bool proper) {
    // Each side gets its own temp, since either may be a plain iterable: issubset passes the
    // foreign object as b, issuperset as a. For {1, 2} against [1, 1] the temporary set holds one
    // item, so 2 > 1 answers false.
    om_obj_set_t *temp_a, *temp_b;
    om_set_t *sa = as_set(a, &temp_a);
    om_set_t *sb = as_set(b, &temp_b);
    bool r = set_is_subset(sa, sb, proper);
    release_temp(temp_a);
    release_temp(temp_b);
    return r;
}

static void set_update_one(om_obj_t self, om_obj_t other) {
    // A union with itself changes nothing, and skipping it avoids adding to a table while
    // iterating over it.
    if (other != self) {
        set_add_iterable(&set_ptr(self)->set, other);
    }
}

static void set_difference_update_one(om_obj_t self, om_obj_t other) {
    om_set_t *set = &set_ptr(self)->set;
    // Everything is removed when a set is subtracted from itself. Clearing directly avoids
    // removing items from the table that the iterator is walking.
    if (other == self) {
        om_set_clear(set);
        return;
    }
    om_obj_iter_buf_t buf;
    om_obj_t iter = om_getiter(other, &buf);
    for (om_obj_t item; (item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        // Goes through set_find rather than the bare lookup, so an unhashable item in other raises
        // even after the set has run empty.
        set_find(set, item, OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// A new set of self's type holding the items of other that self has.
static om_obj_t set_intersect(om_obj_t self, om_obj_t other) {
    if (other == self) {
        return set_copy(self);
    }
    // The result takes its type from self and its items from other: where two equal items are
    // different objects, the one from other is kept. Self is only read, which is why a frozenset
    // can use this too.
    om_obj_set_t *result = set_new_of_type(om_obj_get_type(self), 0);
    om_obj_iter_buf_t buf;
    om_obj_t iter = om_getiter(other, &buf);
    for (om_obj_t item; (item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        // The set is fetched from self again for each item, because advancing the iterator or
        // comparing items may run Python code that changes self.
        if (set_find(&set_ptr(self)->set, item, OM_MAP_LOOKUP) != OM_OBJ_NULL) {
            om_set_lookup(&result->set, item, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return om_obj_from_ptr(result);
}

// The complete result is built before self is touched, so an exception from iterating other or
// hashing its items leaves self's table in place.
static void set_intersection_update_one(om_obj_t self, om_obj_t other) {
    om_obj_t result = set_intersect(self, other);
    // Take over the result's table; the result object becomes garbage.
    om_set_t *set = &set_ptr(self)->set;
    // Freed only now, because set_intersect was still looking items up in this table.
    m_free(set->table);
    *set = set_ptr(result)->set;
    // Both records point to the same table after the assignment above. Emptying the result leaves
    // self as the sole owner, so the table cannot be released or changed through the other object.
    set_ptr(result)->set = om_set_t{0, 0, nullptr};
}

// Each distinct item of other toggles its presence in self.
static void set_symmetric_difference_update_one(om_obj_t self, om_obj_t other) {
    om_set_t *set = &set_ptr(self)->set;
    // Each element would cancel itself out, so the answer is the empty set. Toggling would also
    // remove items from the table being walked.
    if (other == self) {
        om_set_clear(set);
        return;
    }
    om_obj_set_t *temp;
    // Duplicates must be gone before toggling. For {2} and [1, 1], toggling the raw list would add
    // 1 and then remove it again; through the temporary set 1 is toggled once and the result is
    // {1, 2}.
    om_set_t *src = as_set(other, &temp);
    size_t cur = 0;
    for (om_obj_t item; (item = set_next(src, &cur)) != OM_OBJ_NULL;) {
        om_set_lookup(set, item, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    release_temp(temp);
}

// ---- Methods ----------------------------------------------------------------------------------

static om_obj_t set_add(om_obj_t self, om_obj_t item) {
    set_check_mutable(self);
    om_set_lookup(&set_ptr(self)->set, item, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static om_obj_t set_clear(om_obj_t self) {
    set_check_mutable(self);
    om_set_clear(&set_ptr(self)->set);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static OM_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static om_obj_t set_discard(om_obj_t self, om_obj_t item) {
    set_check_mutable(self);
    // The result is ignored, so an absent item is no error here, unlike in set_remove. An
    // unhashable item still raises TypeError.
    set_find(&set_ptr(self)->set, item, OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static om_obj_t set_difference(size_t n_args, const om_obj_t *args) {
    om_obj_t result = set_copy(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        // When self appears among the arguments, the copy stands in for it. That triggers the
        // identity shortcut, which clears the copy instead of iterating. With no further arguments
        // the result is a plain copy.
        set_difference_update_one(result, args[i] == args[0] ? result : args[i]);
    }
    return result;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static om_obj_t set_difference_update(size_t n_args, const om_obj_t *args) {
    set_check_mutable(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_difference_update_one(args[0], args[i]);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static OM_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersect);

static om_obj_t set_intersection_update(om_obj_t self, om_obj_t other) {
    set_check_mutable(self);
    set_intersection_update_one(self, other);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static om_obj_t set_isdisjoint(om_obj_t self, om_obj_t other) {
    om_obj_iter_buf_t buf;
    om_obj_t iter = om_getiter(other, &buf);
    for (om_obj_t item; (item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION;) {
        // Stops at the first common item, so the rest of a one-shot iterator passed as other is
        // left unconsumed.
        if (set_find(&set_ptr(self)->set, item, OM_MAP_LOOKUP) != OM_OBJ_NULL) {
            return om_const_false;
        }
    }
    return om_const_true;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static om_obj_t set_issubset(om_obj_t self, om_obj_t other) { return om_obj_new_bool(is_subset_any(self, other, false)); }
static OM_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static om_obj_t set_issuperset(om_obj_t self, om_obj_t other) {
    // Superset is the subset test with the operands swapped; here the foreign iterable is the left
    // side and may be the one copied into a temporary set.
    return om_obj_new_bool(is_subset_any(other, self, false));
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static om_obj_t set_pop(om_obj_t self) {
    set_check_mutable(self);
    om_obj_t item = om_set_remove_first(&set_ptr(self)->set);
    // Null can serve as the "empty" answer because it is never a Python value, so a stored None is
    // still popped normally.
    if (item == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_KeyError, OM_ERROR_TEXT("pop from an empty %q"), (qstr)OM_QSTR_set);
    }
    return item;
}
static OM_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static om_obj_t set_remove(om_obj_t self, om_obj_t item) {
    set_check_mutable(self);
    // An unhashable item raises TypeError inside set_find, before the KeyError for a missing item
    // can be reached. The KeyError carries the item itself.
    if (set_find(&set_ptr(self)->set, item, OM_MAP_LOOKUP_REMOVE_IF_FOUND) == OM_OBJ_NULL) {
        om_raise_type_arg(&om_type_KeyError, item);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static om_obj_t set_symmetric_difference(om_obj_t self, om_obj_t other) {
    om_obj_t result = set_copy(self);
    // Passing the copy in place of self keeps the identity test true, so s ^ s gives an empty set
    // without toggling anything.
    set_symmetric_difference_update_one(result, other == self ? result : other);
    return result;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static om_obj_t set_symmetric_difference_update(om_obj_t self, om_obj_t other) {
    set_check_mutable(self);
    set_symmetric_difference_update_one(self, other);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static om_obj_t set_union(size_t n_args, const om_obj_t *args) {
    om_obj_t result = set_copy(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        // The copy already holds all of self's items, so a repeated self turns into the no-op case
        // of set_update_one.
        set_update_one(result, args[i] == args[0] ? result : args[i]);
    }
    return result;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);

static om_obj_t set_update(size_t n_args, const om_obj_t *args) {
    set_check_mutable(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        // The arguments are merged one after another. If a later one raises, the items from the
        // earlier ones stay in the set.
        set_update_one(args[0], args[i]);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// ---- Slots ---------------------------------------------------------------------------------------

static void set_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_set_t *set = &set_ptr(self)->set;
    bool frozen = om_obj_get_type(self) == &om_type_frozenset;
    // An empty set needs its own spelling, because {} is an empty dict in Python. Otherwise the
    // output is {1, 2} for a set and frozenset({1, 2}) for a frozenset.
    if (set->used == 0) {
        put(print, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) {
        put(print, "frozenset(");
    }
    put(print, "{");
    size_t cur = 0;
    bool first = true;
    for (om_obj_t item; (item = set_next(set, &cur)) != OM_OBJ_NULL;) {
        if (!first) {
            put(print, ", ");
        }
        first = false;
        om_obj_print_helper(print, item, PRINT_REPR);
    }
    put(print, "}");
    if (frozen) {
        put(print, ")");
    }
}

// A frozenset's hash: a constant of the build plus every element's hash, so
// the order of the elements does not matter. A set has none.
static om_obj_t set_unary_op(om_unary_op_t op, om_obj_t self) {
    om_set_t *set = &set_ptr(self)->set;
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(set->used != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_small_int((om_int_t)set->used);
        case OM_UNARY_OP_HASH: {
            // Null declines the operator, which is how a mutable set counts as unhashable.
            if (om_obj_get_type(self) != &om_type_frozenset) {
                return OM_OBJ_NULL;
            }
            om_cstack_check();   // nested frozensets recurse through here
            om_uint_t h = (om_uint_t)(uintptr_t)&om_type_frozenset;
            size_t cur = 0;
            for (om_obj_t item; (item = set_next(set, &cur)) != OM_OBJ_NULL;) {
                // The sum is unsigned, so it wraps instead of overflowing. Addition gives the same
                // total in any order, which equal frozensets need, since their tables may hold the
                // same elements in different slots.
                h += (om_uint_t)om_obj_get_int_truncated(om_unary_op(OM_UNARY_OP_HASH, item));
            }
            // The wrapped sum may use every bit of the word, so it is first brought into the range
            // that a small integer can hold.
            return om_obj_new_small_int(om_hash_to_small_int_value(h));
        }
        case OM_UNARY_OP_SIZEOF:
            // Counts allocated slots, not elements, so the size can stay the same while items are
            // added to free slots.
            return om_obj_new_small_int((om_int_t)(sizeof(om_obj_set_t) + set->alloc * sizeof(om_obj_t)));
        default:
            return OM_OBJ_NULL;
    }
}

// Operators apply with a set or frozenset on the right; the in-place forms
// change a set and act like the plain forms for a frozenset.
static om_obj_t set_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    // Handled before the type test on rhs: for this operator lhs is the container and rhs the item
    // looked for, which may be of any type.
    if (op == OM_BINARY_OP_CONTAINS) {
        return om_obj_new_bool(set_find(&set_ptr(lhs)->set, rhs, OM_MAP_LOOKUP) != OM_OBJ_NULL);
    }
    if (!is_set_or_frozenset(rhs)) {
        return OM_OBJ_NULL;
    }
    bool in_place = op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER;
    if (in_place) {
        // Maps an in-place operator to its plain form by a constant offset, which requires both
        // groups of the enum to list their operators in the same order. One switch then serves
        // both.
        op = (om_binary_op_t)(op + (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR));
        // For a frozenset the flag is dropped, so the cases below build a new object and the
        // original keeps its value and hash.
        in_place = om_obj_get_type(lhs) == &om_type_set;
    }
    om_set_t *a = &set_ptr(lhs)->set;
    om_set_t *b = &set_ptr(rhs)->set;
    om_obj_t target;
    switch (op) {
        case OM_BINARY_OP_LESS:
            return om_obj_new_bool(set_is_subset(a, b, true));
        case OM_BINARY_OP_MORE:
            return om_obj_new_bool(set_is_subset(b, a, true));
        case OM_BINARY_OP_LESS_EQUAL:
            return om_obj_new_bool(set_is_subset(a, b, false));
        case OM_BINARY_OP_MORE_EQUAL:
            return om_obj_new_bool(set_is_subset(b, a, false));
        case OM_BINARY_OP_EQUAL:
            // With equal counts, a being contained in b already means both hold the same elements,
            // so no second pass is needed. The types are not compared: a set equals a frozenset
            // with the same elements.
            return om_obj_new_bool(a->used == b->used && set_is_subset(a, b, false));
        case OM_BINARY_OP_OR:
            target = in_place ? lhs : set_copy(lhs);
            // If both operands are the same object, target is passed twice, so the helper's
            // identity test also works when target is a copy. XOR and SUBTRACT depend on the same
            // substitution.
            set_update_one(target, rhs == lhs ? target : rhs);
            return target;
        case OM_BINARY_OP_XOR:
            target = in_place ? lhs : set_copy(lhs);
            set_symmetric_difference_update_one(target, rhs == lhs ? target : rhs);
            return target;
        case OM_BINARY_OP_SUBTRACT:
            target = in_place ? lhs : set_copy(lhs);
            set_difference_update_one(target, rhs == lhs ? target : rhs);
            return target;
        case OM_BINARY_OP_AND:
            if (in_place) {
                set_intersection_update_one(lhs, rhs);
                return lhs;
            }
            return set_intersect(lhs, rhs);
        default:
            return OM_OBJ_NULL;
    }
}

// The iterator stores the set object, not its table, so each step finds the current table even
// after it was reallocated. cur is a slot index, not a count of the items yielded.
struct set_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t set;
    size_t cur;
};
// set_getiter builds this record inside the caller's buffer; a larger record would write past its
// end.
static_assert(sizeof(set_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t set_it_iternext(om_obj_t self) {
    set_it_t *it = om_obj_to_ptr<set_it_t>(self);
    // At the end the cursor rests at the table size, so further calls keep answering "stop" unless
    // the table has grown since.
    om_obj_t item = set_next(&set_ptr(it->set)->set, &it->cur);
    return item == OM_OBJ_NULL ? OM_OBJ_STOP_ITERATION : item;
}

static om_obj_t set_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    // With a caller's buffer nothing is allocated, but the iterator is valid only as long as that
    // buffer.
    set_it_t *it = iter_buf != nullptr ? reinterpret_cast<set_it_t *>(iter_buf)
                                       : om_obj_malloc(set_it_t, &om_type_polymorph_iter);
    // Set on both paths, because a caller's buffer arrives without a type. The shared iterator
    // type finds the step function through the iternext field filled in next.
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = set_it_iternext;
    it->set = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

// ---- Types ------------------------------------------------------------------------------------------

static const om_rom_map_elem_t set_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_add), OM_ROM_PTR(&set_add_obj)},
    {OM_ROM_QSTR(OM_QSTR_clear), OM_ROM_PTR(&set_clear_obj)},
    {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_PTR(&set_copy_obj)},
    {OM_ROM_QSTR(OM_QSTR_discard), OM_ROM_PTR(&set_discard_obj)},
    {OM_ROM_QSTR(OM_QSTR_difference), OM_ROM_PTR(&set_difference_obj)},
    {OM_ROM_QSTR(OM_QSTR_difference_update), OM_ROM_PTR(&set_difference_update_obj)},
    {OM_ROM_QSTR(OM_QSTR_intersection), OM_ROM_PTR(&set_intersection_obj)},
    {OM_ROM_QSTR(OM_QSTR_intersection_update), OM_ROM_PTR(&set_intersection_update_obj)},
    {OM_ROM_QSTR(OM_QSTR_isdisjoint), OM_ROM_PTR(&set_isdisjoint_obj)},
    {OM_ROM_QSTR(OM_QSTR_issubset), OM_ROM_PTR(&set_issubset_obj)},
    {OM_ROM_QSTR(OM_QSTR_issuperset), OM_ROM_PTR(&set_issuperset_obj)},
    {OM_ROM_QSTR(OM_QSTR_pop), OM_ROM_PTR(&set_pop_obj)},
    {OM_ROM_QSTR(OM_QSTR_remove), OM_ROM_PTR(&set_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_symmetric_difference), OM_ROM_PTR(&set_symmetric_difference_obj)},
    {OM_ROM_QSTR(OM_QSTR_symmetric_difference_update), OM_ROM_PTR(&set_symmetric_difference_update_obj)},
    {OM_ROM_QSTR(OM_QSTR_union), OM_ROM_PTR(&set_union_obj)},
    {OM_ROM_QSTR(OM_QSTR_update), OM_ROM_PTR(&set_update_obj)},
    {OM_ROM_QSTR(OM_QSTR___contains__), OM_ROM_PTR(&om_op_contains_obj)},
};
static OM_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Only methods that leave self unchanged belong here. A method that alters self would change the
// hash of a frozenset that may already be a dict key or a set element.
static const om_rom_map_elem_t frozenset_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_PTR(&set_copy_obj)},
    {OM_ROM_QSTR(OM_QSTR_difference), OM_ROM_PTR(&set_difference_obj)},
    {OM_ROM_QSTR(OM_QSTR_intersection), OM_ROM_PTR(&set_intersection_obj)},
    {OM_ROM_QSTR(OM_QSTR_isdisjoint), OM_ROM_PTR(&set_isdisjoint_obj)},
    {OM_ROM_QSTR(OM_QSTR_issubset), OM_ROM_PTR(&set_issubset_obj)},
    {OM_ROM_QSTR(OM_QSTR_issuperset), OM_ROM_PTR(&set_issuperset_obj)},
    {OM_ROM_QSTR(OM_QSTR_symmetric_difference), OM_ROM_PTR(&set_symmetric_difference_obj)},
    {OM_ROM_QSTR(OM_QSTR_union), OM_ROM_PTR(&set_union_obj)},
    {OM_ROM_QSTR(OM_QSTR___contains__), OM_ROM_PTR(&om_op_contains_obj)},
};
static OM_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_set, OM_QSTR_set, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, set_make_new),
                         OM_SLOT(print, set_print), OM_SLOT(unary_op, set_unary_op),
                         OM_SLOT(binary_op, set_binary_op), OM_SLOT_GETITER(set_getiter),
                         OM_SLOT(locals_dict, &set_locals_dict));

// Shares its slot functions with set; they tell the two apart by the object's type where behaviour
// differs, as in hashing, printing and the in-place operators. The separate method table is what
// hides the mutating methods.
OM_DEFINE_CONST_OBJ_TYPE(om_type_frozenset, OM_QSTR_frozenset, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, set_make_new), OM_SLOT(print, set_print),
                         OM_SLOT(unary_op, set_unary_op), OM_SLOT(binary_op, set_binary_op),
                         OM_SLOT_GETITER(set_getiter), OM_SLOT(locals_dict, &frozenset_locals_dict));
