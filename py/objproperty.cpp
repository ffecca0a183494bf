// property objects: a getter, a setter and a deleter, each None when that
// operation is not allowed. Attribute lookup calls them (py/runtime.cpp for
// native types, the class layer for user classes); the object itself only
// holds them.
#include "py/objproperty.h"

#include "py/objfun.h"
#include "py/runtime.h"

// property(fget=None, fset=None, fdel=None, doc=None); the doc is not kept.
static om_obj_t property_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_fget, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_fset, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_fdel, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_doc, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    om_arg_val_t vals[4];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    om_obj_property_t *o = om_obj_malloc(om_obj_property_t, type);
    o->proxy[0] = vals[0].u_obj;
    o->proxy[1] = vals[1].u_obj;
    o->proxy[2] = vals[2].u_obj;
    return om_obj_from_ptr(o);
}

// A copy of self with accessor `which` replaced by fun.
static om_obj_t property_with(om_obj_t self_in, size_t which, om_obj_t fun) {
    const om_obj_property_t *self = om_obj_to_ptr<const om_obj_property_t>(self_in);
    om_obj_property_t *o = om_obj_malloc(om_obj_property_t, &om_type_property);
    o->proxy[0] = self->proxy[0];
    o->proxy[1] = self->proxy[1];
    o->proxy[2] = self->proxy[2];
    o->proxy[which] = fun;
    return om_obj_from_ptr(o);
}

static om_obj_t property_getter(om_obj_t self, om_obj_t fun) { return property_with(self, 0, fun); }
static om_obj_t property_setter(om_obj_t self, om_obj_t fun) { return property_with(self, 1, fun); }
static om_obj_t property_deleter(om_obj_t self, om_obj_t fun) { return property_with(self, 2, fun); }

static OM_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
static OM_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
static OM_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const om_rom_map_elem_t property_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_getter), OM_ROM_PTR(&property_getter_obj)},
    {OM_ROM_QSTR(OM_QSTR_setter), OM_ROM_PTR(&property_setter_obj)},
    {OM_ROM_QSTR(OM_QSTR_deleter), OM_ROM_PTR(&property_deleter_obj)},
};
static OM_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_property, OM_QSTR_property, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, property_make_new),
                         OM_SLOT(locals_dict, &property_locals_dict));

const om_obj_t *om_obj_property_get(om_obj_t self) { return om_obj_to_ptr<const om_obj_property_t>(self)->proxy; }
