// State shared by the scopes of one compilation: the module's qstr map and
// constant list, and the name operations chosen by identifier kind.
#include <cmath>
#include <cstring>

#include "py/emit.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/objexcept.h"
#include "py/objtuple.h"

void om_emit_common_init(om_emit_common_t *ec, qstr source_file) {
    ec->pass = 0;
    ec->ct_cur_child = 0;
    ec->children = nullptr;
    om_map_init(&ec->qstr_map, 1);
    ec->const_obj_list = om_obj_new_list(0, nullptr);
    om_emit_common_use_qstr(ec, source_file);
}

size_t om_emit_common_use_qstr(om_emit_common_t *ec, qstr q) {
    if (q > UINT16_MAX) {
        // The module qstr table holds 16-bit numbers.
        om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("too many interned strings to compile"));
    }
    om_map_elem_t *elem = om_map_lookup(&ec->qstr_map, om_obj_new_qstr(q), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == OM_OBJ_NULL) {
        elem->value = om_obj_new_small_int((om_int_t)(ec->qstr_map.used - 1));
    }
    return (size_t)om_obj_small_int_value(elem->value);
}

// ---- Constant sharing ------------------------------------------------------------------------

// The complex type belongs to the float layer; null until that is linked.
OM_WEAK_TYPE_REF(om_type_complex_for_consts_, om_type_complex);

static bool float_sign(om_float_t f) { return std::signbit(f); }

// True when a and b may share one constant entry: the same object, or the
// same type and equal, tuples item by item; equal floats (and complex
// parts) must also have the same signs so 0.0 and -0.0 stay apart.
static bool const_obj_same(om_obj_t a, om_obj_t b) {
    if (a == b) {
        return true;
    }
    const om_obj_type_t *type = om_obj_get_type(a);
    if (type != om_obj_get_type(b)) {
        return false;
    }
    if (type == &om_type_tuple) {
        size_t len_a;
        size_t len_b;
        om_obj_t *items_a;
        om_obj_t *items_b;
        om_obj_tuple_get(a, &len_a, &items_a);
        om_obj_tuple_get(b, &len_b, &items_b);
        if (len_a != len_b) {
            return false;
        }
        for (size_t i = 0; i < len_a; i++) {
            if (!const_obj_same(items_a[i], items_b[i])) {
                return false;
            }
        }
        return true;
    }
    if (type == &om_type_float) {
        om_float_t fa = om_obj_float_value(a);
        om_float_t fb = om_obj_float_value(b);
        return fa == fb && float_sign(fa) == float_sign(fb);
    }
    if (!om_obj_equal(a, b)) {
        return false;
    }
    if (type == &om_type_complex_for_consts_) {
        const om_obj_complex_t *ca = om_obj_to_ptr<om_obj_complex_t>(a);
        const om_obj_complex_t *cb = om_obj_to_ptr<om_obj_complex_t>(b);
        return float_sign(ca->real) == float_sign(cb->real) && float_sign(ca->imag) == float_sign(cb->imag);
    }
    return true;
}

size_t om_emit_common_use_const_obj(om_emit_common_t *ec, om_obj_t obj) {
    size_t len;
    om_obj_t *items;
    om_obj_list_get(ec->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (const_obj_same(items[i], obj)) {
            return i;
        }
    }
    om_obj_list_append(ec->const_obj_list, obj);
    return len;
}

void om_emit_common_populate_module_context(om_emit_common_t *ec, om_module_context_t *context) {
    size_t n_obj;
    om_obj_t *items;
    om_obj_list_get(ec->const_obj_list, &n_obj, &items);
    om_module_context_alloc_tables(context, ec->qstr_map.used, n_obj);
    for (size_t i = 0; i < ec->qstr_map.alloc; i++) {
        if (om_map_slot_is_filled(&ec->qstr_map, i)) {
            size_t index = (size_t)om_obj_small_int_value(ec->qstr_map.table[i].value);
            context->constants.qstr_table[index] = (uint16_t)om_obj_qstr_value(ec->qstr_map.table[i].key);
        }
    }
    // The list may have moved its items during the allocation above only if
    // it grew, which it did not; read it again all the same.
    om_obj_list_get(ec->const_obj_list, &n_obj, &items);
    if (n_obj > 0) {
        std::memcpy(context->constants.obj_table, items, n_obj * sizeof(om_obj_t));
    }
}

// ---- Name operations by identifier kind -------------------------------------------------------

id_info_t *om_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    return scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
}

id_info_t *om_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_kind_is_func_like(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void om_emit_common_id_op(emit_t *emit, const om_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst) {
    const id_info_t *id = scope_find(scope, qst);
    OM_ASSERT(id != nullptr);
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            ops->global(emit, qst, OM_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, OM_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, qst, id->local_num, OM_EMIT_IDOP_LOCAL_FAST);
            break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            ops->local(emit, qst, id->local_num, OM_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:
            OM_ASSERT(false);   // undecided records never reach emission
    }
}
