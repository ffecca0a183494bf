// compile(), eval() and exec(), and the code objects compile() makes.
//
// A code object holds the module function of source compiled without being
// run. Running one never changes the module context it was compiled into:
// each run gets a copy of that context with the chosen globals (the constant
// tables are shared, they are read-only), so functions a previous run
// defined keep the globals of that run.
//
// Both eval() and exec() switch the interpreter's globals and locals to the
// chosen dicts for the duration of the run; a jump callback puts the
// caller's back on every way out, the exceptional one included.
#include "py/modbuiltins.h"

#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun_bc.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/runtime_names.h"

struct om_obj_code_t {
    om_obj_base_t base;
    om_obj_t module_fun;   // a bytecode function taking no arguments
};

static void code_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_printf(print, "<code object %q at %p>", (qstr)om_obj_fun_get_name(om_obj_to_ptr<om_obj_code_t>(self)->module_fun),
              OM_OBJ_TO_PTR(self));
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_code, OM_QSTR_code, OM_TYPE_FLAG_NONE, OM_SLOT(print, code_print));

// ---- compile ---------------------------------------------------------------------------

// compile(source, filename, mode, flags=0, dont_inherit=False, optimize=-1):
// the arguments after mode are accepted and ignored. SyntaxError carries
// filename in its traceback.
static om_obj_t builtin_compile(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    if (!om_obj_is_str(args[0])) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("compile() arg 1 must be a str, not %q"),
                          (qstr)om_obj_get_type_qstr(args[0]));
    }
    qstr filename = om_obj_str_get_qstr(args[1]);
    qstr mode = om_obj_str_get_qstr(args[2]);
    om_parse_input_kind_t kind;
    if (mode == OM_QSTR_exec) {
        kind = OM_PARSE_FILE_INPUT;
    } else if (mode == OM_QSTR_eval) {
        kind = OM_PARSE_EVAL_INPUT;
    } else if (mode == OM_QSTR_single) {
        kind = OM_PARSE_SINGLE_INPUT;
    } else {
        om_raise_ValueError(OM_ERROR_TEXT("bad compile mode"));
    }
    size_t len;
    const char *text = om_obj_str_get_data(args[0], &len);
    // The source object stays reachable through args while the lexer reads it.
    om_lexer_t *lex = om_lexer_new_from_str_len(filename, text, len, 0);
    om_parse_tree_t tree = om_parse(lex, kind);
    om_compiled_module_t cm = om_compile(&tree, filename, kind == OM_PARSE_SINGLE_INPUT);
    om_obj_code_t *code = om_obj_malloc(om_obj_code_t, &om_type_code);
    code->module_fun = om_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    return om_obj_from_ptr(code);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_compile_obj, 3, 6, builtin_compile);

// ---- eval and exec ---------------------------------------------------------------------

// The dict argument args[i], or null when it is absent or None. Anything but
// an exact dict is a TypeError without a message.
static om_obj_dict_t *dict_arg(size_t n_args, const om_obj_t *args, size_t i) {
    if (i >= n_args || args[i] == om_const_none) {
        return nullptr;
    }
    if (!om_obj_is_obj(args[i]) || om_obj_get_type(args[i]) != &om_type_dict) {
        om_raise_type(&om_type_TypeError);
    }
    return om_obj_to_ptr<om_obj_dict_t>(args[i]);
}

// Runs the code object's function in a copy of its module context whose
// globals are `globals`, with the interpreter's dicts switched meanwhile.
static om_obj_t run_code(const om_obj_code_t *code, om_obj_dict_t *globals, om_obj_dict_t *locals) {
    const om_obj_fun_bc_t *fun = om_obj_to_ptr<om_obj_fun_bc_t>(code->module_fun);
    om_module_context_t *context = om_module_context_new(globals);
    context->constants = fun->context->constants;
    om_obj_t run_fun = om_obj_new_fun_bc(nullptr, fun->bytecode, context, fun->child_table);

    om_dicts_swap_t swap;
    om_dicts_swap_enter(&swap, globals, locals);
    om_obj_t result = om_call_function_0(run_fun);
    om_dicts_swap_leave();
    return result;
}

// eval(source[, globals[, locals]]) and exec(...): kind is the parse of a
// source text (an expression or a module); code objects run as compiled.
static om_obj_t eval_exec(size_t n_args, const om_obj_t *args, om_parse_input_kind_t kind) {
    om_obj_dict_t *globals = dict_arg(n_args, args, 1);
    om_obj_dict_t *locals = dict_arg(n_args, args, 2);
    if (locals == nullptr) {
        locals = globals != nullptr ? globals : om_locals_get();
    }
    if (globals == nullptr) {
        globals = om_globals_get();
    }
    om_obj_t source = args[0];
    if (om_obj_is_obj(source) && om_obj_get_type(source) == &om_type_code) {
        return run_code(om_obj_to_ptr<om_obj_code_t>(source), globals, locals);
    }
    om_buffer_info_t info;
    om_get_buffer(source, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    const char *text = static_cast<const char *>(info.buf);
    size_t len = info.len;
    // An expression may be written with leading blanks (eval(' 1 + 1')):
    // they are no indentation, so they are skipped before lexing.
    while (kind == OM_PARSE_EVAL_INPUT && len > 0 && (*text == ' ' || *text == '\t')) {
        text++;
        len--;
    }
    om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, text, len, 0);
    return om_parse_compile_execute(lex, kind, globals, locals);
}

static om_obj_t builtin_eval(size_t n_args, const om_obj_t *args) {
    return eval_exec(n_args, args, OM_PARSE_EVAL_INPUT);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_eval_obj, 1, 3, builtin_eval);

static om_obj_t builtin_exec(size_t n_args, const om_obj_t *args) {
    eval_exec(n_args, args, OM_PARSE_FILE_INPUT);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_exec_obj, 1, 3, builtin_exec);
