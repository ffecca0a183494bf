// msgpack.ExtType: an extension value, its code (0..127 when made or set
// from Python; the reader also makes negative codes) and its payload.
// Printed in the default form, compared and hashed by identity.
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/__init__.h"

// Implements the Python type that carries a MessagePack extension value. The constructor parses
// and checks its arguments, then hands them to common_hal_msgpack_exttype_new; two properties
// afterwards read and replace the fields of the object in place. The 0 to 127 limit is applied
// separately in the constructor and in the code setter, so a change to it must be made in both.
static mod_msgpack_extype_obj_t *exttype_of(om_obj_t self) { return om_obj_to_ptr<mod_msgpack_extype_obj_t>(self); }

// ExtType(code, data)
static om_obj_t mod_msgpack_exttype_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const om_obj_t *all_args) {
    (void)type;
    // These indexes must follow the order of the entries in allowed, because the parsed values
    // land in args by position.
    enum { ARG_code, ARG_data };
    static const om_arg_t allowed[] = {
        {OM_QSTR_code, OM_ARG_REQUIRED | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_data, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed, args);
    // The range is checked here because the shared creation function accepts negative codes for
    // the reader.
    om_int_t code = om_arg_validate_int_range(args[ARG_code].u_int, 0, 127, OM_QSTR_code);
    return common_hal_msgpack_exttype_new(code, args[ARG_data].u_obj);
}

// May return a negative code for a value that came from the reader, though the setter would refuse
// that same number.
static om_obj_t exttype_get_code(om_obj_t self) { return om_obj_new_small_int(exttype_of(self)->code); }
static OM_DEFINE_CONST_FUN_OBJ_1(exttype_get_code_obj, exttype_get_code);

static om_obj_t exttype_set_code(om_obj_t self, om_obj_t value) {
    om_int_t code = om_obj_get_int(value);
    // The unsigned cast lets one comparison refuse both ends: -1 turns into the largest unsigned
    // value, which is above 127, just as 128 is.
    if ((om_uint_t)code > 127) {
        om_raise_AttributeError(OM_ERROR_TEXT("code outside range 0-127"));
    }
    exttype_of(self)->code = code;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(exttype_set_code_obj, exttype_set_code);

static OM_PROPERTY_GETSET(exttype_code_obj, &exttype_get_code_obj, &exttype_set_code_obj);

static om_obj_t exttype_get_data(om_obj_t self) { return exttype_of(self)->data; }
static OM_DEFINE_CONST_FUN_OBJ_1(exttype_get_data_obj, exttype_get_data);

static om_obj_t exttype_set_data(om_obj_t self, om_obj_t value) {
    // Any object is accepted; the buffer protocol only matters once the value is written.
    exttype_of(self)->data = value;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(exttype_set_data_obj, exttype_set_data);

static OM_PROPERTY_GETSET(exttype_data_obj, &exttype_get_data_obj, &exttype_set_data_obj);

static const om_rom_map_elem_t exttype_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_code), OM_ROM_PTR(&exttype_code_obj)},
    {OM_ROM_QSTR(OM_QSTR_data), OM_ROM_PTR(&exttype_data_obj)},
};
static OM_DEFINE_CONST_DICT(exttype_locals_dict, exttype_locals_table);

// The flag announces that the locals hold accessor objects, so that code and data act as
// properties instead of plain attributes.
OM_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, OM_QSTR_ExtType, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, mod_msgpack_exttype_make_new), OM_SLOT(locals_dict, &exttype_locals_dict));
