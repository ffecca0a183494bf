// list objects.
//
// Storage: the items array is a separate scanned heap block of `alloc`
// slots, of which the first `len` are items and the rest are kept zero. A
// new list has max(n, 4) slots; appending to a full list doubles them;
// extending with a list grows to exactly len + other + 4; after a pop the
// array halves while fewer than half of it is used; clear leaves 4 slots.
// While the list is being sorted its array is detached (items null, alloc
// and len 0), so every path below accepts an empty list without an array.
//
// Anything that can run Python code (equality, conversions of index
// objects, key functions) may resize the list and move its array, so code
// here never keeps the items pointer or the length across such a call: it
// reads them again from the record, or checks that the length held.
#include "py/objlist.h"

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objfun_bc.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

#define LIST_MIN_ALLOC (4)

static om_obj_list_t *list_of(om_obj_t o) { return om_obj_to_ptr<om_obj_list_t>(o); }

static bool is_list(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_list; }

// memmove that accepts an empty range at a null array.
static void move_items(om_obj_t *dest, const om_obj_t *src, size_t n) {
    if (n != 0) {
        std::memmove(dest, src, n * sizeof(om_obj_t));
    }
}

static void zero_items(om_obj_t *dest, size_t n) {
    if (n != 0) {
        std::memset(dest, 0, n * sizeof(om_obj_t));
    }
}

// ---- Storage -------------------------------------------------------------------------

// Resizes the array to exactly alloc slots (alloc >= len). Grown memory
// comes zeroed from the heap, which keeps the slots past len zero.
static void list_set_alloc(om_obj_list_t *l, size_t alloc) {
    l->items = static_cast<om_obj_t *>(m_realloc(l->items, om_seq_multiply_len(sizeof(om_obj_t), alloc)));
    l->alloc = alloc;
}

// Shrinking is only an economy: when the heap cannot do it now (locked),
// the list keeps its larger array.
static void list_try_shrink(om_obj_list_t *l, size_t alloc) {
    void *p = m_realloc_maybe(l->items, alloc * sizeof(om_obj_t), false);
    if (p != nullptr) {
        l->items = static_cast<om_obj_t *>(p);
        l->alloc = alloc;
    }
}

void om_obj_list_init(om_obj_list_t *o, size_t n) {
    o->base.type = &om_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = static_cast<om_obj_t *>(m_malloc(om_seq_multiply_len(sizeof(om_obj_t), o->alloc)));
}

om_obj_t om_obj_new_list(size_t n, const om_obj_t *items) {
    om_obj_list_t *o = om_obj_malloc(om_obj_list_t, &om_type_list);
    om_obj_list_init(o, n);
    if (items != nullptr) {
        move_items(o->items, items, n);
    }
    return om_obj_from_ptr(o);
}

void om_obj_list_get(om_obj_t self, size_t *len, om_obj_t **items) {
    om_obj_list_t *l = list_of(self);
    *len = l->len;
    *items = l->items;
}

void om_obj_list_set_len(om_obj_t self, size_t len) {
    om_obj_list_t *l = list_of(self);
    if (len > l->alloc) {
        list_set_alloc(l, len);
    }
    if (len < l->len) {
        zero_items(l->items + len, l->len - len);
    }
    l->len = len;
}

// Raised when Python code run in the middle of an operation resized the
// list, so that positions computed before it no longer hold.
static void check_len_held(const om_obj_list_t *l, size_t len) {
    if (l->len != len) {
        om_raise_RuntimeError(OM_ERROR_TEXT("list changed size during operation"));
    }
}

// The position of an item index. Converting the index object may run
// Python code, so the length is checked again afterwards.
static size_t list_item_index(om_obj_list_t *l, om_obj_t index) {
    size_t len = l->len;
    size_t i = om_get_index(&om_type_list, len, index, false);
    check_len_held(l, len);
    return i;
}

// ---- Adding and removing ----------------------------------------------------------------

om_obj_t om_obj_list_append(om_obj_t self, om_obj_t arg) {
    om_obj_list_t *l = list_of(self);
    if (l->len >= l->alloc) {
        list_set_alloc(l, l->alloc == 0 ? LIST_MIN_ALLOC : l->alloc * 2);
    }
    l->items[l->len++] = arg;
    return om_const_none;
}

// A list argument is copied in one step (it may be self: its length is
// read before the growth and its array after it, which is the copy of the
// items as they were). Other iterables are appended one by one.
static void list_extend(om_obj_t self, om_obj_t other) {
    om_obj_list_t *l = list_of(self);
    if (is_list(other)) {
        om_obj_list_t *src = list_of(other);
        size_t n = src->len;
        if (l->len + n > l->alloc) {
            list_set_alloc(l, l->len + n + 4);
        }
        move_items(l->items + l->len, src->items, n);
        l->len += n;
        return;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(other, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        om_obj_list_append(self, item);
    }
}

void om_obj_list_insert(om_obj_t self, om_int_t index, om_obj_t arg) {
    om_obj_list_t *l = list_of(self);
    om_int_t len = (om_int_t)l->len;
    if (index < 0) {
        index = index + len < 0 ? 0 : index + len;
    }
    if (index > len) {
        index = len;
    }
    om_obj_list_append(self, om_const_none);
    move_items(l->items + index + 1, l->items + index, (size_t)(len - index));
    l->items[index] = arg;
}

// Removes the item at a Python index (an object); IndexError for an empty
// list or an index out of range.
static om_obj_t list_pop_at(om_obj_t self, om_obj_t index) {
    om_obj_list_t *l = list_of(self);
    if (l->len == 0) {
        om_raise_IndexError(OM_ERROR_TEXT("pop from empty list"));
    }
    size_t i = list_item_index(l, index);
    om_obj_t v = l->items[i];
    l->len--;
    move_items(l->items + i, l->items + i + 1, l->len - i);
    l->items[l->len] = OM_OBJ_NULL;
    if (l->alloc > LIST_MIN_ALLOC && 2 * l->len < l->alloc) {
        list_try_shrink(l, l->alloc / 2);
    }
    return v;
}

om_obj_t om_obj_list_pop(om_obj_t self, om_int_t index) { return list_pop_at(self, om_obj_new_int(index)); }

om_obj_t om_obj_list_clear(om_obj_t self) {
    om_obj_list_t *l = list_of(self);
    zero_items(l->items, l->len);
    l->len = 0;
    if (l->alloc > LIST_MIN_ALLOC) {
        list_try_shrink(l, LIST_MIN_ALLOC);
    } else if (l->alloc < LIST_MIN_ALLOC) {
        list_set_alloc(l, LIST_MIN_ALLOC);
    }
    return om_const_none;
}

void om_obj_list_store(om_obj_t self, om_obj_t index, om_obj_t value) {
    om_obj_list_t *l = list_of(self);
    size_t i = list_item_index(l, index);
    l->items[i] = value;
}

// ---- Searching ----------------------------------------------------------------------------

// The first position in start..stop-1 holding an item equal to value, or
// SIZE_MAX. The live list is read at every step.
static size_t list_find(om_obj_list_t *l, om_obj_t value, size_t start, size_t stop) {
    for (size_t i = start; i < stop && i < l->len; ++i) {
        if (om_obj_equal(l->items[i], value)) {
            return i;
        }
    }
    return SIZE_MAX;
}

om_obj_t om_obj_list_remove(om_obj_t self, om_obj_t value) {
    size_t i = list_find(list_of(self), value, 0, SIZE_MAX);
    if (i == SIZE_MAX) {
        om_raise_ValueError(OM_ERROR_TEXT("object not in sequence"));
    }
    list_pop_at(self, om_obj_new_small_int((om_int_t)i));
    return om_const_none;
}

// ---- Sorting --------------------------------------------------------------------------------

static om_obj_t sort_key(om_obj_t key, om_obj_t x) {
    if (key == om_const_none) {
        return x;
    }
    // The key runs at every comparison: a bytecode function is called directly.
    if (om_obj_is_obj(key) && om_obj_to_ptr<om_obj_base_t>(key)->type == &om_type_fun_bc) {
        return fun_bc_call(key, 1, 0, &x);
    }
    return om_call_function_1(key, x);
}

// Whether `a < b` came out as `want` (True normally, False when reversed).
static bool sort_less_is(om_obj_t a, om_obj_t b, bool want) {
    if (om_obj_is_small_int(a & b)) {
        // Two small integers: their tagged words compare as their values.
        return ((om_int_t)a < (om_int_t)b) == want;
    }
    return om_obj_is_true(om_binary_op(OM_BINARY_OP_LESS, a, b)) == want;
}

// In-place quicksort of items[head..tail], not stable. The pivot is the
// last element, after the middle element has been swapped there: input that
// is already in order (or in reverse order, as a dict with int keys lists
// its items) then splits evenly instead of taking quadratic time, at no
// extra comparison. The key is applied anew at every comparison. The
// smaller part is sorted by recursion and the larger by the loop, so the
// depth stays logarithmic; each level checks the machine stack.
static void quicksort(om_obj_t *items, ptrdiff_t head, ptrdiff_t tail, om_obj_t key, bool want) {
    om_cstack_check();
    while (head < tail) {
        ptrdiff_t mid = head + (tail - head) / 2;
        om_obj_t m = items[mid];
        items[mid] = items[tail];
        items[tail] = m;
        ptrdiff_t h = head - 1;
        ptrdiff_t t = tail;
        om_obj_t pivot = sort_key(key, items[tail]);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less_is(sort_key(key, items[h]), pivot, want));
            do {
                --t;
            } while (h < t && sort_less_is(pivot, sort_key(key, items[t]), want));
            if (h >= t) {
                break;
            }
            om_obj_t x = items[h];
            items[h] = items[t];
            items[t] = x;
        }
        om_obj_t x = items[h];
        items[h] = items[tail];
        items[tail] = x;
        if (h - head < tail - h) {
            quicksort(items, head, h - 1, key, want);
            head = h + 1;
        } else {
            quicksort(items, h + 1, tail, key, want);
            tail = h - 1;
        }
    }
}

// Ascending sort of small integers by their tagged words, which compare as
// their values. Equal small integers are the same word, so neither order
// nor stability can be seen; no key runs and nothing can raise, so the
// work stays in plain loops: insertion sort for short runs, otherwise a
// median-of-three quicksort that recurses into the smaller part.
static void sort_small_ints(om_int_t *a, ptrdiff_t lo, ptrdiff_t hi) {
    om_cstack_check();
    while (hi - lo > 16) {
        ptrdiff_t mid = lo + (hi - lo) / 2;
        if (a[mid] < a[lo]) {
            om_int_t x = a[mid]; a[mid] = a[lo]; a[lo] = x;
        }
        if (a[hi] < a[lo]) {
            om_int_t x = a[hi]; a[hi] = a[lo]; a[lo] = x;
        }
        if (a[hi] < a[mid]) {
            om_int_t x = a[hi]; a[hi] = a[mid]; a[mid] = x;
        }
        om_int_t pivot = a[mid];
        ptrdiff_t i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) {
                i++;
            }
            while (pivot < a[j]) {
                j--;
            }
            if (i <= j) {
                om_int_t x = a[i]; a[i] = a[j]; a[j] = x;
                i++;
                j--;
            }
        }
        if (j - lo < hi - i) {
            sort_small_ints(a, lo, j);
            lo = i;
        } else {
            sort_small_ints(a, i, hi);
            hi = j;
        }
    }
    for (ptrdiff_t i = lo + 1; i <= hi; i++) {
        om_int_t v = a[i];
        ptrdiff_t k = i - 1;
        while (k >= lo && v < a[k]) {
            a[k + 1] = a[k];
            k--;
        }
        a[k + 1] = v;
    }
}

// Sorts items as small integers when every one is and no key is given;
// false (nothing touched) otherwise.
static bool sort_if_small_ints(om_obj_t *items, size_t len, om_obj_t key, bool reverse) {
    if (key != om_const_none) {
        return false;
    }
    om_obj_t all = 1;
    for (size_t i = 0; i < len; i++) {
        all &= items[i];
    }
    if (!om_obj_is_small_int(all)) {
        return false;
    }
    static_assert(sizeof(om_int_t) == sizeof(om_obj_t), "tagged words sort as signed integers");
    om_int_t *a = reinterpret_cast<om_int_t *>(items);
    sort_small_ints(a, 0, (ptrdiff_t)len - 1);
    if (reverse) {
        for (size_t i = 0, j = len - 1; i < j; i++, j--) {
            om_int_t x = a[i]; a[i] = a[j]; a[j] = x;
        }
    }
    return true;
}

// The list's array while it is detached for sorting. On every way out,
// normal or by an exception, the array is put back.
struct sort_guard_t {
    nlr_jump_callback_node_t node;   // first: the callback receives the node
    om_obj_list_t *list;
    om_obj_t *items;
    size_t len;
    size_t alloc;
};

static void sort_reattach(nlr_jump_callback_node_t *node) {
    sort_guard_t *g = reinterpret_cast<sort_guard_t *>(node);
    g->list->items = g->items;
    g->list->len = g->len;
    g->list->alloc = g->alloc;
}

// Key functions and __lt__ see an empty list and may change it freely; the
// sorted array then replaces whatever they left, and ValueError reports
// that their changes were dropped.
static void list_sort_detached(om_obj_list_t *l, om_obj_t key, bool reverse) {
    if (l->len > 1 && sort_if_small_ints(l->items, l->len, key, reverse)) {
        return;
    }
    sort_guard_t g = {{nullptr, nullptr}, l, l->items, l->len, l->alloc};
    l->items = nullptr;
    l->len = 0;
    l->alloc = 0;
    nlr_push_jump_callback(&g.node, sort_reattach);
    quicksort(g.items, 0, (ptrdiff_t)g.len - 1, key, !reverse);
    bool modified = l->items != nullptr || l->len != 0;
    nlr_pop_jump_callback(true);
    if (modified) {
        om_raise_ValueError(OM_ERROR_TEXT("list modified during sort"));
    }
}

om_obj_t om_obj_list_sort(size_t n_args, const om_obj_t *args, om_map_t *kwargs) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = om_const_none}},
        {OM_QSTR_reverse, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_BOOL), {.u_bool = false}},
    };
    om_arg_val_t vals[2];
    om_arg_parse_all(n_args - 1, args + 1, kwargs, 2, allowed, vals);
    om_obj_list_t *l = list_of(args[0]);
    if (l->len > 1) {
        list_sort_detached(l, vals[0].u_obj, vals[1].u_bool);
    }
    return om_const_none;
}

// ---- Slices -------------------------------------------------------------------------------

// l[start:stop] = value (a list or tuple), or deletion when value is null.
// Only step 1; the list grows or shrinks in place. When value is the list
// itself its items are copied first, since the move below rewrites them.
static void list_assign_slice(om_obj_t self, om_obj_t slice, om_obj_t value) {
    om_obj_list_t *l = list_of(self);
    size_t len = l->len;
    om_bound_slice_t b;
    bool fast = om_seq_get_fast_slice_indexes(len, slice, &b);
    check_len_held(l, len);
    if (!fast) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    size_t n_new = 0;
    om_obj_t *src = nullptr;
    if (value != OM_OBJ_NULL) {
        om_obj_get_array(value, &n_new, &src);
    }
    om_obj_t *copy = nullptr;
    if (value == self && n_new != 0) {
        copy = static_cast<om_obj_t *>(m_malloc(n_new * sizeof(om_obj_t)));
        move_items(copy, src, n_new);
        src = copy;
    }
    size_t start = (size_t)b.start, stop = (size_t)b.stop, n_old = stop - start;
    if (n_new > n_old && len + (n_new - n_old) > l->alloc) {
        list_set_alloc(l, len + (n_new - n_old));
    }
    move_items(l->items + start + n_new, l->items + stop, len - stop);
    if (n_new < n_old) {
        zero_items(l->items + len - (n_old - n_new), n_old - n_new);
    }
    move_items(l->items + start, src, n_new);
    l->len = len - n_old + n_new;
    if (copy != nullptr) {
        m_free(copy);
    }
}

// A new list of the selected items: a copy of a range for step 1, the
// items collected one by one otherwise.
static om_obj_t list_load_slice(om_obj_list_t *l, om_obj_t slice) {
    size_t len = l->len;
    om_bound_slice_t b;
    bool fast = om_seq_get_fast_slice_indexes(len, slice, &b);
    check_len_held(l, len);
    if (fast) {
        return om_obj_new_list((size_t)(b.stop - b.start), l->items + b.start);
    }
    return om_seq_extract_slice(l->items, &b);
}

static om_obj_t list_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    om_obj_list_t *l = list_of(self);
    bool slice = om_obj_get_type(index) == &om_type_slice;
    if (value == OM_OBJ_SENTINEL) {
        if (slice) {
            return list_load_slice(l, index);
        }
        size_t i = list_item_index(l, index);
        return l->items[i];
    }
    if (slice) {
        list_assign_slice(self, index, value);
    } else if (value == OM_OBJ_NULL) {
        list_pop_at(self, index);
    } else {
        om_obj_list_store(self, index, value);
    }
    return om_const_none;
}

// ---- Operators ------------------------------------------------------------------------------

static bool cmp_lengths(om_binary_op_t op, size_t len1, size_t len2) {
    switch (op) {
        case OM_BINARY_OP_LESS: return len1 < len2;
        case OM_BINARY_OP_LESS_EQUAL: return len1 <= len2;
        case OM_BINARY_OP_MORE: return len1 > len2;
        case OM_BINARY_OP_MORE_EQUAL: return len1 >= len2;
        default: return len1 == len2;
    }
}

// Elementwise over the live lists: equality up to the first difference,
// which then decides by op; a common prefix is decided by the lengths.
static bool list_cmp(om_binary_op_t op, om_obj_list_t *a, om_obj_list_t *b) {
    om_cstack_check();   // nested containers recurse through here
    if (op == OM_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    for (size_t i = 0; i < a->len && i < b->len; ++i) {
        om_obj_t x = a->items[i], y = b->items[i];
        if (om_obj_equal(x, y)) {
            continue;
        }
        return op != OM_BINARY_OP_EQUAL && om_obj_is_true(om_binary_op(op, x, y));
    }
    return cmp_lengths(op, a->len, b->len);
}

// The items repeated n times into a new list (empty for n <= 0), or in
// place for *=.
static om_obj_t list_repeat(om_obj_t self, om_int_t n, bool in_place) {
    om_obj_list_t *l = list_of(self);
    size_t len = l->len;
    size_t total = n <= 0 ? 0 : om_seq_multiply_len(len, (size_t)n);
    if (!in_place) {
        om_obj_t res = om_obj_new_list(total, nullptr);
        if (total != 0) {
            om_seq_multiply(l->items, sizeof(om_obj_t), len, (size_t)n, list_of(res)->items);
        }
        return res;
    }
    if (total == 0) {
        zero_items(l->items, len);
        l->len = 0;
        return self;
    }
    if (total > l->alloc) {
        list_set_alloc(l, total);
    }
    for (om_int_t k = 1; k < n; ++k) {
        move_items(l->items + (size_t)k * len, l->items, len);
    }
    l->len = total;
    return self;
}

static om_obj_t list_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_obj_list_t *l = list_of(lhs);
    switch (op) {
        case OM_BINARY_OP_ADD: {
            if (!is_list(rhs)) {
                return OM_OBJ_NULL;
            }
            om_obj_list_t *p = list_of(rhs);
            om_obj_t res = om_obj_new_list(l->len + p->len, nullptr);
            move_items(list_of(res)->items, l->items, l->len);
            move_items(list_of(res)->items + l->len, p->items, p->len);
            return res;
        }
        case OM_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs);
            return lhs;
        case OM_BINARY_OP_MULTIPLY:
        case OM_BINARY_OP_REVERSE_MULTIPLY:
        case OM_BINARY_OP_INPLACE_MULTIPLY: {
            om_int_t n;
            if (!om_obj_get_int_maybe(rhs, &n)) {
                return OM_OBJ_NULL;
            }
            return list_repeat(lhs, n, op == OM_BINARY_OP_INPLACE_MULTIPLY);
        }
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_LESS_EQUAL:
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_MORE_EQUAL:
            if (!is_list(rhs)) {
                return OM_OBJ_NULL;
            }
            return om_obj_new_bool(list_cmp(op, l, list_of(rhs)));
        case OM_BINARY_OP_CONTAINS:
            return om_obj_new_bool(list_find(l, rhs, 0, SIZE_MAX) != SIZE_MAX);
        default:
            return OM_OBJ_NULL;
    }
}

static om_obj_t list_unary_op(om_unary_op_t op, om_obj_t self) {
    om_obj_list_t *l = list_of(self);
    switch (op) {
        case OM_UNARY_OP_BOOL: return om_obj_new_bool(l->len != 0);
        case OM_UNARY_OP_LEN: return om_obj_new_small_int((om_int_t)l->len);
        default: return OM_OBJ_NULL;
    }
}

// "[a, b]" with the items in repr form (JSON form and the JSON item
// separator in JSON kind).
static void list_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    om_obj_list_t *l = list_of(self);
    om_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
    const char *item_sep = om_print_item_separator(print, kind);
    om_print_str(print, "[");
    for (size_t i = 0; i < l->len; ++i) {
        if (i > 0) {
            om_print_str(print, item_sep);
        }
        om_obj_print_helper(print, l->items[i], item_kind);
    }
    om_print_str(print, "]");
}

// ---- Construction and iteration ----------------------------------------------------------------

// list(), list(iterable): lists and tuples are copied directly.
static om_obj_t list_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return om_obj_new_list(0, nullptr);
    }
    const om_obj_type_t *t = om_obj_get_type(args[0]);
    if (om_obj_is_obj(args[0]) && (t == &om_type_list || (OM_OBJ_TYPE_HAS_SLOT(t, iter) &&
                                                           (t->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == 0 &&
                                                           OM_OBJ_TYPE_ITER_SLOT(t).getiter == om_obj_tuple_getiter))) {
        size_t len;
        om_obj_t *items;
        om_obj_get_array(args[0], &len, &items);
        return om_obj_new_list(len, items);
    }
    om_obj_t res = om_obj_new_list(0, nullptr);
    list_extend(res, args[0]);
    return res;
}

// Reads the live list at every step: items appended during the iteration
// are yielded, and a list that shrinks ends the iteration early.
struct list_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t list;
    size_t cur;
};
static_assert(sizeof(list_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t list_it_iternext(om_obj_t self) {
    list_it_t *it = om_obj_to_ptr<list_it_t>(self);
    om_obj_list_t *l = list_of(it->list);
    if (it->cur >= l->len) {
        return OM_OBJ_STOP_ITERATION;
    }
    return l->items[it->cur++];
}

static om_obj_t list_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    list_it_t *it = iter_buf != nullptr ? reinterpret_cast<list_it_t *>(iter_buf)
                                        : om_obj_malloc(list_it_t, &om_type_polymorph_iter);
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = list_it_iternext;
    it->list = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

// ---- Methods ---------------------------------------------------------------------------------------

static om_obj_t list_copy(om_obj_t self) {
    om_obj_list_t *l = list_of(self);
    return om_obj_new_list(l->len, l->items);
}

static om_obj_t list_count(om_obj_t self, om_obj_t value) {
    om_obj_list_t *l = list_of(self);
    om_int_t n = 0;
    for (size_t i = 0; i < l->len; ++i) {
        if (om_obj_equal(l->items[i], value)) {
            ++n;
        }
    }
    return om_obj_new_small_int(n);
}

static om_obj_t list_extend_meth(om_obj_t self, om_obj_t other) {
    list_extend(self, other);
    return om_const_none;
}

// index(value[, start[, stop]]); start and stop are clamped like slice bounds.
static om_obj_t list_index(size_t n_args, const om_obj_t *args) {
    om_obj_list_t *l = list_of(args[0]);
    size_t start = n_args >= 3 ? om_get_index(&om_type_slice, l->len, args[2], true) : 0;
    size_t stop = n_args >= 4 ? om_get_index(&om_type_slice, l->len, args[3], true) : SIZE_MAX;
    size_t i = list_find(l, args[1], start, stop);
    if (i == SIZE_MAX) {
        om_raise_ValueError(OM_ERROR_TEXT("object not in sequence"));
    }
    return om_obj_new_small_int((om_int_t)i);
}

static om_obj_t list_insert(om_obj_t self, om_obj_t index, om_obj_t value) {
    om_obj_list_insert(self, om_obj_get_int(index), value);
    return om_const_none;
}

static om_obj_t list_pop(size_t n_args, const om_obj_t *args) {
    return list_pop_at(args[0], n_args == 2 ? args[1] : om_obj_new_small_int(-1));
}

static om_obj_t list_reverse(om_obj_t self) {
    om_obj_list_t *l = list_of(self);
    for (size_t i = 0, j = l->len; i + 1 < j; ++i, --j) {
        om_obj_t x = l->items[i];
        l->items[i] = l->items[j - 1];
        l->items[j - 1] = x;
    }
    return om_const_none;
}

static OM_DEFINE_CONST_FUN_OBJ_2(list_append_obj, om_obj_list_append);
static OM_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, om_obj_list_clear);
static OM_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static OM_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static OM_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_meth);
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static OM_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
static OM_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, om_obj_list_remove);
static OM_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static OM_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, om_obj_list_sort);

static const om_rom_map_elem_t list_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_append), OM_ROM_PTR(&list_append_obj)},
    {OM_ROM_QSTR(OM_QSTR_clear), OM_ROM_PTR(&list_clear_obj)},
    {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_PTR(&list_copy_obj)},
    {OM_ROM_QSTR(OM_QSTR_count), OM_ROM_PTR(&list_count_obj)},
    {OM_ROM_QSTR(OM_QSTR_extend), OM_ROM_PTR(&list_extend_obj)},
    {OM_ROM_QSTR(OM_QSTR_index), OM_ROM_PTR(&list_index_obj)},
    {OM_ROM_QSTR(OM_QSTR_insert), OM_ROM_PTR(&list_insert_obj)},
    {OM_ROM_QSTR(OM_QSTR_pop), OM_ROM_PTR(&list_pop_obj)},
    {OM_ROM_QSTR(OM_QSTR_remove), OM_ROM_PTR(&list_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_reverse), OM_ROM_PTR(&list_reverse_obj)},
    {OM_ROM_QSTR(OM_QSTR_sort), OM_ROM_PTR(&list_sort_obj)},
};
static OM_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_list, OM_QSTR_list, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(make_new, list_make_new),
                         OM_SLOT(print, list_print), OM_SLOT(unary_op, list_unary_op),
                         OM_SLOT(binary_op, list_binary_op), OM_SLOT(subscr, list_subscr),
                         OM_SLOT_GETITER(list_getiter), OM_SLOT(locals_dict, &list_locals_dict));
