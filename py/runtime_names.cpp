// Name binding and sequence unpacking. See py/runtime_names.h.
#include "py/runtime_names.h"

#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Resolves, binds and deletes names in the current dictionaries, and spreads sequences into an
// array supplied by the caller. A lookup falls through from locals to globals to builtins, while a
// store or delete works on one dictionary. Both unpackers index tuples and lists directly and
// drive other objects through an iterator. Errors leave by a jump, so an iterator that fails
// midway can leave the array partly filled.
[[noreturn]] static void raise_name_error(qstr qst) {
    om_raise_msg_varg(&om_type_NameError, OM_ERROR_TEXT("name '%q' isn't defined"), qst);
}

om_obj_t om_load_name(qstr qst) {
    // When both are the same dictionary, as om_init sets them up, the first lookup is skipped
    // because om_load_global would just repeat it.
    if (om_locals_get() != om_globals_get()) {
        om_map_elem_t *e = om_map_lookup(&om_locals_get()->map, om_obj_new_qstr(qst), OM_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
    }
    return om_load_global(qst);
}

om_obj_t om_load_global(qstr qst) {
    om_map_elem_t *e = om_map_lookup(&om_globals_get()->map, om_obj_new_qstr(qst), OM_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    om_obj_t o = om_builtins_lookup(qst);
    if (o == OM_OBJ_NULL) {
        raise_name_error(qst);
    }
    return o;
}

void om_store_name(qstr qst, om_obj_t obj) {
    // With locals and globals being the same dictionary, this binding is also a global one.
    om_obj_dict_store(om_obj_from_ptr(om_locals_get()), om_obj_new_qstr(qst), obj);
}

void om_store_global(qstr qst, om_obj_t obj) {
    om_obj_dict_store(om_obj_from_ptr(om_globals_get()), om_obj_new_qstr(qst), obj);
}

void om_delete_name(qstr qst) { om_obj_dict_delete(om_obj_from_ptr(om_locals_get()), om_obj_new_qstr(qst)); }

void om_delete_global(qstr qst) { om_obj_dict_delete(om_obj_from_ptr(om_globals_get()), om_obj_new_qstr(qst)); }

om_obj_t om_load_build_class(void) {
    om_obj_t o = om_builtins_lookup(OM_QSTR___build_class__);
    if (o == OM_OBJ_NULL) {
        raise_name_error(OM_QSTR___build_class__);
    }
    return o;
}

// ---- Unpacking ---------------------------------------------------------------------------

[[noreturn]] static void raise_too_few(size_t n) {
    // Here n is the number of items that were found, whereas raise_too_many is given the number
    // wanted.
    om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("need more than %d values to unpack"), (int)n);
}

[[noreturn]] static void raise_too_many(size_t n) {
    om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("too many values to unpack (expected %d)"), (int)n);
}

static bool is_tuple_or_list(om_obj_t o) {
    const om_obj_type_t *t = om_obj_get_type(o);
    return t == &om_type_tuple || t == &om_type_list;
}

void om_unpack_sequence(om_obj_t seq, size_t n, om_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        om_obj_t *src;
        om_obj_get_array(seq, &len, &src);
        if (len < n) {
            raise_too_few(len);
        }
        if (len > n) {
            raise_too_many(n);
        }
        for (size_t i = 0; i < n; i++) {
            // For n = 3, src[0] goes to items[2] and src[2] to items[0].
            items[n - 1 - i] = src[i];
        }
        return;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t it = om_getiter(seq, &iter_buf);
    for (size_t i = 0; i < n; i++) {
        om_obj_t item = om_iternext(it);
        if (item == OM_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[n - 1 - i] = item;
    }
    // One extra step is the only way to learn that an iterator has a surplus, so on failure that
    // extra item has been consumed too.
    if (om_iternext(it) != OM_OBJ_STOP_ITERATION) {
        raise_too_many(n);
    }
}

void om_unpack_ex(om_obj_t seq, size_t n_in, om_obj_t *items) {
    // Each count has eight bits, so at most 255. For a, b, *c, d, n_in is 0x102: n_left 2, n_right
    // 1, n_total 4. Unpacking (1, 2, 3, 4, 5) then gives items[3] = 1, items[2] = 2, items[1] =
    // [3, 4] and items[0] = 5.
    size_t n_left = n_in & 0xff;
    size_t n_right = (n_in >> 8) & 0xff;
    size_t n_total = n_left + 1 + n_right;
    // Everything goes through a list first: its items are then the starred
    // part once the left and right items are taken out.
    om_obj_t list;
    if (is_tuple_or_list(seq)) {
        size_t len;
        om_obj_t *src;
        om_obj_get_array(seq, &len, &src);
        if (len < n_left + n_right) {
            raise_too_few(len);
        }
        // The length check above keeps this unsigned subtraction from wrapping; a result of zero
        // gives an empty starred list.
        list = om_obj_new_list(len - n_left - n_right, src + n_left);
        for (size_t i = 0; i < n_left; i++) {
            items[n_total - 1 - i] = src[i];
        }
        for (size_t i = 0; i < n_right; i++) {
            items[n_right - 1 - i] = src[len - n_right + i];
        }
        items[n_right] = list;
        return;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t it = om_getiter(seq, &iter_buf);
    for (size_t i = 0; i < n_left; i++) {
        om_obj_t item = om_iternext(it);
        if (item == OM_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[n_total - 1 - i] = item;
    }
    list = om_obj_new_list(0, nullptr);
    items[n_right] = list;   // kept reachable while the rest is read
    om_obj_t item;
    while ((item = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        om_obj_list_append(list, item);
    }
    om_obj_list_t *l = om_obj_to_ptr<om_obj_list_t>(list);
    // The list now holds all that followed the left items, so the total found is n_left plus its
    // length. For a, *b, c with a single item that is 1 + 0.
    if (l->len < n_right) {
        raise_too_few(n_left + l->len);
    }
    for (size_t i = 0; i < n_right; i++) {
        items[n_right - 1 - i] = l->items[l->len - n_right + i];
    }
    // Dropping the tail leaves just the starred part. It has to follow the loop, which counts back
    // from the full length.
    l->len -= n_right;
}
