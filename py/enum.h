// Enum members of the native modules. Numbered members carry a value that
// crosses into the implementation as a number and the member's own name;
// the class's locals dict maps each name to its member. Identity members are
// bare constant objects of their class, told apart by address.
#pragma once

#include "py/obj.h"
#include "py/omprint.h"

struct ks_enum_obj_t {
    om_obj_base_t base;
    int16_t value;
    int16_t name;   // qstr of the member's name
};

// A constant numbered member, prefix##_##member_name##_obj, of the type
// prefix##_type (declared before it):
//   KS_ENUM_VALUE(mcu_reset_reason, POWER_ON, OM_QSTR_POWER_ON, 0);
// The name is spelled out as a qstr so that the qstr scan sees it.
#define KS_ENUM_VALUE(prefix, member_name, qst, num)                     \
    const ks_enum_obj_t prefix##_##member_name##_obj = {                 \
        {&prefix##_type}, (int16_t)(num), (int16_t)(qst),               \
    }
// Its locals-dict entry.
#define KS_ENUM_MAP(prefix, member_name, qst) {OM_ROM_QSTR(qst), OM_ROM_PTR(&prefix##_##member_name##_obj)}

// The first member in type's locals dict (table order) whose value is value;
// None when no member matches.
om_obj_t ks_enum_find(const om_obj_type_t *type, int value);
// The value of obj, which must be a member of type (TypeError otherwise).
int ks_enum_value(const om_obj_type_t *type, om_obj_t obj, qstr arg_name);
// Prints "module.Class.member" for a numbered member.
void ks_enum_obj_print_helper(qstr module, const om_print_t *print, om_obj_t obj, om_print_kind_t kind);
