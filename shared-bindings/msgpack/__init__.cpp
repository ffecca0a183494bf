// The msgpack module's Python face: argument checks and the module table.
// The writer and the reader are in shared-module/msgpack.
#include "shared-bindings/msgpack/__init__.h"

#include "py/objfun.h"
#include "py/runtime.h"

// A hook must be a plain function or a bound method: closures, classes and
// other callables are refused.
static bool is_hook_function(om_obj_t o) {
    // Values not held as object pointers, such as small integers, are refused before their type is
    // looked up.
    if (!om_obj_is_obj(o)) {
        return false;
    }
    // The type is matched by its interned name, not by the address of a type object, so the test
    // is two integer comparisons.
    qstr name = (qstr)om_obj_get_type(o)->name;
    return name == OM_QSTR_function || name == OM_QSTR_bound_method;
}

// pack(obj, stream, *, default=None)
static om_obj_t msgpack_pack(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    // These indexes must keep the order of the allowed table, since the parser fills args by
    // position.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const om_arg_t allowed[] = {
        {OM_QSTR_obj, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_stream, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_default, OM_ARG_KW_ONLY | OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    om_arg_val_t args[3];
    om_arg_parse_all(n_args, pos_args, kw_args, 3, allowed, args);
    om_obj_t hook = args[ARG_default].u_obj;
    // None means no hook and skips the test. The test comes before the writer is called, so a bad
    // hook raises with nothing yet written to the stream.
    if (hook != om_const_none && !is_hook_function(hook)) {
        om_raise_ValueError(OM_ERROR_TEXT("default must be a function"));
    }
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, hook);
    return om_const_none;
}
// The 0 is the minimum number of positional arguments, which leaves the parser to enforce the
// required ones and lets obj and stream be given by keyword too.
static OM_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

// unpack(stream, *, ext_hook=None, use_list=True)
static om_obj_t msgpack_unpack(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    // As in pack, the order here and in the table must agree.
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const om_arg_t allowed[] = {
        {OM_QSTR_stream, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_ext_hook, OM_ARG_KW_ONLY | OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_use_list, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = true}},
    };
    om_arg_val_t args[3];
    om_arg_parse_all(n_args, pos_args, kw_args, 3, allowed, args);
    om_obj_t hook = args[ARG_ext_hook].u_obj;
    // Checked before the reader starts, so a refused hook consumes no bytes of the stream.
    if (hook != om_const_none && !is_hook_function(hook)) {
        om_raise_ValueError(OM_ERROR_TEXT("ext_hook must be a function"));
    }
    // The decoded value is returned to the caller as it is; unlike pack, this call has a result.
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

// pack and unpack appear as function objects and ExtType as the type itself, so a script can both
// construct it and use it in isinstance tests.
static const om_rom_map_elem_t msgpack_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_msgpack)},
    {OM_ROM_QSTR(OM_QSTR_ExtType), OM_ROM_PTR(&mod_msgpack_exttype_type)},
    {OM_ROM_QSTR(OM_QSTR_pack), OM_ROM_PTR(&msgpack_pack_obj)},
    {OM_ROM_QSTR(OM_QSTR_unpack), OM_ROM_PTR(&msgpack_unpack_obj)},
};
static OM_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

OM_DEFINE_CONST_MODULE(msgpack_module, msgpack_module_globals);
