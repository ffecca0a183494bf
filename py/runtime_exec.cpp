// Running source text: parse, compile and call it with given globals and
// locals. The script runner, the prompt and exec/eval/compile all come
// through here.
#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objfun_bc.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

// Restores the caller's name dictionaries when an exception leaves.
struct saved_dicts_t {
    nlr_jump_callback_node_t node;
    om_obj_dict_t *globals;
    om_obj_dict_t *locals;
};

void restore_dicts(nlr_jump_callback_node_t *node) {
    saved_dicts_t *saved = reinterpret_cast<saved_dicts_t *>(node);
    OM_STATE_THREAD(dict_globals) = saved->globals;
    OM_STATE_THREAD(dict_locals) = saved->locals;
}

}   // namespace

om_obj_t om_parse_compile_execute(om_lexer_t *lex, int input_kind, om_obj_dict_t *globals, om_obj_dict_t *locals) {
    saved_dicts_t saved;
    saved.globals = OM_STATE_THREAD(dict_globals);
    saved.locals = OM_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&saved.node, restore_dicts);
    OM_STATE_THREAD(dict_globals) = globals;
    OM_STATE_THREAD(dict_locals) = locals;

    qstr source_file = lex->source_name;
    om_parse_tree_t tree = om_parse(lex, static_cast<om_parse_input_kind_t>(input_kind));
    om_compiled_module_t cm = om_compile(&tree, source_file, input_kind == OM_PARSE_SINGLE_INPUT);
    om_obj_t module_fun = om_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    om_obj_t result = om_call_function_0(module_fun);

    // The same restore on the way out.
    nlr_pop_jump_callback(true);
    return result;
}
