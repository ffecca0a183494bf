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

// Swaps the thread's name dictionaries around one run of source text, which is compiled into a
// function and called without arguments. The saved pair lives in the caller's stack frame and is
// linked into the jump-callback chain, so enter and leave must pair up within that frame, the
// newest swap being left first.
void om_dicts_swap_enter(om_dicts_swap_t *swap, om_obj_dict_t *globals, om_obj_dict_t *locals) {
    swap->globals = OM_STATE_THREAD(dict_globals);
    swap->locals = OM_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&swap->node, [](nlr_jump_callback_node_t *node) {
        om_dicts_swap_t *saved = reinterpret_cast<om_dicts_swap_t *>(node);
        OM_STATE_THREAD(dict_globals) = saved->globals;
        OM_STATE_THREAD(dict_locals) = saved->locals;
    });
    OM_STATE_THREAD(dict_globals) = globals;
    OM_STATE_THREAD(dict_locals) = locals;
}

// Passing true runs the callback as it is popped, which is what restores the dictionaries on the
// normal path.
void om_dicts_swap_leave(void) { nlr_pop_jump_callback(true); }

om_obj_t om_parse_compile_execute(om_lexer_t *lex, int input_kind, om_obj_dict_t *globals, om_obj_dict_t *locals) {
    om_dicts_swap_t swap;
    om_dicts_swap_enter(&swap, globals, locals);

    // Taken while lex is still in hand, because om_parse takes the lexer over and it is not
    // touched afterwards.
    qstr source_file = lex->source_name;
    om_parse_tree_t tree = om_parse(lex, static_cast<om_parse_input_kind_t>(input_kind));
    om_compiled_module_t cm = om_compile(&tree, source_file, input_kind == OM_PARSE_SINGLE_INPUT);
    om_obj_t module_fun = om_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    om_obj_t result = om_call_function_0(module_fun);

    om_dicts_swap_leave();
    return result;
}
