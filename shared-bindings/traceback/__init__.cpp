// The traceback module: print_exception and format_exception through the
// exception printer (chained exceptions, the traceback, the exception line).
//
// The traceback printed is the exception's own, another traceback object, or
// none; with chain false the cause and context are hidden. Whatever the
// call changes on the exception for the print is put back afterwards, also
// when printing raises.
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/stream.h"

extern const om_obj_module_t traceback_module;

// What the print changes on the exception, put back by a jump callback.
struct saved_exception_t {
    nlr_jump_callback_node_t node;   // first: the callback receives it
    om_obj_exception_t *native;
    om_obj_traceback_t *traceback;
    om_obj_t cause;
    om_obj_t context;
};

static void restore_exception(nlr_jump_callback_node_t *node) {
    saved_exception_t *saved = reinterpret_cast<saved_exception_t *>(node);
    saved->native->traceback = saved->traceback;
    saved->native->cause = saved->cause;
    saved->native->context = saved->context;
}

// Shared by both functions; print is the sink.
static void traceback_print(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args, bool formatting,
                            vstr_t *vstr) {
    enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };
    static const om_arg_t allowed[] = {
        {OM_QSTR_exc, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_value, OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_tb, OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_limit, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_file, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_chain, OM_ARG_BOOL, {.u_bool = true}},
    };
    om_arg_val_t args[6];
    om_arg_parse_all(n_args, pos_args, kw_args, 6, allowed, args);

    om_obj_t exc = args[ARG_value].u_obj != OM_OBJ_NULL ? args[ARG_value].u_obj : args[ARG_exc].u_obj;
    if (!om_obj_is_exception_instance(exc)) {
        om_raise_TypeError(OM_ERROR_TEXT("invalid exception"));
    }

    om_print_t print;
    om_obj_t file = args[ARG_file].u_obj;
    if (formatting) {
        if (file != om_const_none) {
            om_raise_TypeError_varg(OM_ERROR_TEXT("unexpected keyword argument '%q'"), OM_QSTR_file);
        }
        vstr_init_print(vstr, 0, &print);
    } else if (file == om_const_none) {
        print = om_plat_print;
    } else {
        om_get_stream_raise(file, OM_STREAM_OP_WRITE);
        print.data = om_obj_to_ptr<void>(file);
        print.print_strn = om_stream_write_adaptor;
    }

    om_int_t limit = 0;
    bool limit_zero = false;
    if (args[ARG_limit].u_obj != om_const_none) {
        limit = om_obj_get_int(args[ARG_limit].u_obj);
        limit_zero = limit == 0;
    }

    om_obj_exception_t *native = om_obj_exception_get_native(exc);
    om_obj_traceback_t *traceback = native->traceback;
    om_obj_t tb = args[ARG_tb].u_obj;
    if (tb != OM_OBJ_NULL) {
        if (tb == om_const_none || limit_zero) {
            traceback = const_cast<om_obj_traceback_t *>(&om_const_empty_traceback_obj);
        } else if (om_obj_is_obj(tb) && om_obj_get_type(tb) == &om_type_traceback) {
            traceback = om_obj_to_ptr<om_obj_traceback_t>(tb);
        } else {
            om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be a traceback or None"), OM_QSTR_tb);
        }
    }

    saved_exception_t saved;
    saved.native = native;
    saved.traceback = native->traceback;
    saved.cause = native->cause;
    saved.context = native->context;
    nlr_push_jump_callback(&saved.node, restore_exception);
    native->traceback = traceback;
    if (!args[ARG_chain].u_bool) {
        native->cause = OM_OBJ_NULL;
        native->context = OM_OBJ_NULL;
    }
    om_obj_print_exception_with_limit(&print, exc, limit);
    nlr_pop_jump_callback(true);
}

// print_exception(exc, /, value, tb, limit=None, file=None, chain=True)
static om_obj_t traceback_print_exception(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    traceback_print(n_args, pos_args, kw_args, false, nullptr);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

// format_exception(...): a list holding the whole text as one str.
static om_obj_t traceback_format_exception(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    vstr_t vstr;
    traceback_print(n_args, pos_args, kw_args, true, &vstr);
    om_obj_t text = om_obj_new_str_from_vstr(&vstr);
    return om_obj_new_list(1, &text);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const om_rom_map_elem_t traceback_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_traceback)},
    {OM_ROM_QSTR(OM_QSTR_format_exception), OM_ROM_PTR(&traceback_format_exception_obj)},
    {OM_ROM_QSTR(OM_QSTR_print_exception), OM_ROM_PTR(&traceback_print_exception_obj)},
};
static OM_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

OM_DEFINE_CONST_MODULE(traceback_module, traceback_module_globals);
