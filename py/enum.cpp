// Numbered enum members: lookup by value, value by member, printing.
#include "py/enum.h"

#include "py/runtime.h"

// Walks the class's locals dict linearly and returns the stored member object itself, so no member
// is allocated.
om_obj_t ks_enum_find(const om_obj_type_t *type, int value) {
    const om_obj_dict_t *locals = OM_OBJ_TYPE_GET_SLOT_OR_NULL(type, locals_dict);
    if (locals == nullptr) {
        return om_const_none;
    }
    const om_map_t *map = &locals->map;
    // Only the first used slots are read, so the entries must be packed from the front; a hashed
    // table with gaps could hide members.
    for (size_t i = 0; i < map->used; ++i) {
        om_obj_t v = map->table[i].value;
        // The exact type test must precede the cast, since other dict entries need not have a
        // value field.
        if (om_obj_is_obj(v) && om_obj_get_type(v) == type && om_obj_to_ptr<ks_enum_obj_t>(v)->value == value) {
            return v;
        }
    }
    return om_const_none;
}

int ks_enum_value(const om_obj_type_t *type, om_obj_t obj, qstr arg_name) {
    // Raises on a mismatch, so the cast below only sees members.
    om_arg_validate_type(obj, type, arg_name);
    return om_obj_to_ptr<ks_enum_obj_t>(obj)->value;
}

void ks_enum_obj_print_helper(qstr module, const om_print_t *print, om_obj_t obj, om_print_kind_t kind) {
    (void)kind;
    const ks_enum_obj_t *e = om_obj_to_ptr<ks_enum_obj_t>(obj);
    om_printf(print, "%q.%q.%q", module, om_obj_get_type_qstr(obj), (qstr)e->name);
}
