// Property objects: a getter, a setter and a deleter, each a function object
// or None when that operation is not allowed. A native class whose locals
// table holds properties carries OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, so that
// attribute lookup looks for them.
#pragma once

#include "py/obj.h"

struct om_obj_property_t {
    om_obj_base_t base;
    om_obj_t proxy[3];   // getter (fixed 1: self), setter (fixed 2: self, value), deleter
};

extern const om_obj_type_t om_type_property;

// A constant property over constant function objects.
#define OM_PROPERTY_GETTER(obj_name, getter) \
    const om_obj_property_t obj_name = {{&om_type_property}, {OM_ROM_PTR(getter), om_const_none, om_const_none}}
#define OM_PROPERTY_GETSET(obj_name, getter, setter) \
    const om_obj_property_t obj_name = {{&om_type_property}, {OM_ROM_PTR(getter), OM_ROM_PTR(setter), om_const_none}}

// The three accessors of a property.
const om_obj_t *om_obj_property_get(om_obj_t self);
