// Attribute tuples: tuples whose items can also be read as attributes, for
// records the firmware hands out (sys.implementation, native module
// results). The tuple is allocated with one hidden word after its len items
// pointing to the field qstrs, so it needs no type record of its own: one
// constant type serves every field list. Named tuples print through the
// same helper.
#include "py/objtuple.h"

#include "py/map.h"
#include "py/omprint.h"
#include "py/runtime.h"

void om_obj_attrtuple_print_helper(const om_print_t *print, const qstr *fields, om_obj_tuple_t *o) {
    om_print_str(print, "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            om_print_str(print, ", ");
        }
        om_print_str(print, qstr_str(fields[i]));
        om_print_str(print, "=");
        om_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    om_print_str(print, ")");
}

void om_obj_tuple_load_method(om_obj_t self, qstr attr, om_obj_t *dest) {
    const om_obj_type_t *tuple = &om_type_tuple;
    if (!OM_OBJ_TYPE_HAS_SLOT(tuple, locals_dict)) {
        return;
    }
    // A plain lookup never changes the map, so the constant table is not written.
    om_map_t *locals = const_cast<om_map_t *>(&OM_OBJ_TYPE_GET_SLOT(tuple, locals_dict)->map);
    om_map_elem_t *elem = om_map_lookup(locals, om_obj_new_qstr(attr), OM_MAP_LOOKUP);
    if (elem != nullptr) {
        om_convert_member_lookup(self, tuple, elem->value, dest);
    }
}

static const qstr *attrtuple_fields(om_obj_tuple_t *o) { return om_obj_to_ptr<const qstr>(o->items[o->len]); }

static void attrtuple_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    om_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

// Loads of field names, then of the tuple methods; stores are declined.
static void attrtuple_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    const qstr *fields = attrtuple_fields(o);
    for (size_t i = 0; i < o->len; ++i) {
        if (fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
    om_obj_tuple_load_method(self, attr, dest);
}

om_obj_t om_obj_new_attrtuple(const qstr *fields, size_t n, const om_obj_t *items) {
    om_obj_tuple_t *o = om_obj_malloc_var(om_obj_tuple_t, om_obj_t, n + 1, &om_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; ++i) {
        o->items[i] = items[i];
    }
    o->items[n] = om_obj_from_ptr(fields);
    return om_obj_from_ptr(o);
}

// Like named tuples, equal to any tuple with equal items, whichever side asks.
OM_DEFINE_CONST_OBJ_TYPE(om_type_attrtuple, OM_QSTR_tuple, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, OM_SLOT(print, attrtuple_print),
                         OM_SLOT(unary_op, om_obj_tuple_unary_op), OM_SLOT(binary_op, om_obj_tuple_binary_op),
                         OM_SLOT(attr, attrtuple_attr), OM_SLOT(subscr, om_obj_tuple_subscr),
                         OM_SLOT_GETITER(om_obj_tuple_getiter));
