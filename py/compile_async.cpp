// async def, async for and async with.
//
// Stack layouts at a finally handler, with h the depth when the block was
// set up (the emitter counts h + 2 there, room for the largest case):
//   normal path   (..h, None)
//   exception     (..h, exc)
//   return/jump   (..h, data, marker)
#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/stackctrl.h"

// async for target in it: the async iterator stays on the stack; each step
// awaits __anext__() inside an except block that ends the loop on
// StopAsyncIteration.
static void compile_async_for_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn = (om_parse_node_t)pns;
    unsigned l_else = comp_next_label(comp, pn);
    unsigned l_exception = comp_next_label(comp, pn);
    unsigned l_body = comp_next_label(comp, pn);
    unsigned l_reraise = comp_next_label(comp, pn);

    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, OM_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    uint16_t saved_break = comp->break_label;
    uint16_t saved_continue = comp->continue_label;
    uint16_t saved_level = comp->break_continue_except_level;
    unsigned l_break = comp_next_label(comp, pn);
    unsigned l_continue = comp_next_label(comp, pn);
    comp->break_label = (uint16_t)l_break;
    comp->continue_label = (uint16_t)l_continue;
    comp->break_continue_except_level = comp->cur_except_level;

    EMIT_ARG(label_assign, l_continue);
    EMIT_ARG(setup_block, l_exception, OM_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp);
    EMIT(dup_top);
    compile_await_object_method(comp, OM_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, l_body);

    EMIT_ARG(label_assign, l_exception);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, OM_QSTR_StopAsyncIteration, OM_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, OM_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, l_reraise);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l_else);
    EMIT_ARG(label_assign, l_reraise);
    EMIT_ARG(adjust_stack_size, 1);   // the exception that did not match
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, l_body);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l_continue);

    comp->break_label = saved_break;
    comp->continue_label = saved_continue;
    comp->break_continue_except_level = saved_level;

    EMIT_ARG(label_assign, l_else);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_break);
    EMIT(pop_top);   // the async iterator
}

// The exit of one async with item, entered at the end of its body with the
// context manager S below the block (see the layouts above). Every path
// ends at l_end with what END_FINALLY expects on top.
static void compile_async_with_exit(compiler_t *comp, unsigned l_finally, unsigned l_end, om_parse_node_t pn) {
    unsigned l_aexit_no_exc = comp_next_label(comp, pn);
    unsigned l_ret_unwind_jump = comp_next_label(comp, pn);
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally, l_ret_unwind_jump);

    // An exception: (S, exc). Call S.__aexit__(type(exc), exc, None) and await it.
    EMIT(dup_top);
    EMIT(rot_three);
    EMIT(rot_two);                                    // (exc, exc, S)
    EMIT_ARG(load_method, OM_QSTR___aexit__, false);  // (exc, exc, aexit, S)
    EMIT(rot_three);
    EMIT(rot_three);                                  // (exc, aexit, S, exc)
    EMIT(dup_top);
    EMIT_ARG(attr, OM_QSTR___class__, OM_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);       // (exc, aexit, S, type, exc, None)
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // A false result re-raises exc; a true one swallows it.
    EMIT_ARG(pop_jump_if, false, l_end);
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);

    // A return or jump in progress: (S, data, marker); move S to the top.
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    EMIT_ARG(adjust_stack_size, 1);   // the data word the exception path did not have
    EMIT(rot_three);
    EMIT(rot_three);

    // No exception: (None, S), or (data, marker, S). Call S.__aexit__(None, None, None).
    EMIT_ARG(label_assign, l_aexit_no_exc);
    EMIT_ARG(load_method, OM_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    EMIT(pop_top);
    EMIT_ARG(label_assign, l_end);
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, const om_parse_node_t *items,
                                           om_parse_node_t pn_body) {
    om_cstack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    unsigned l_finally = comp_next_label(comp, items[0]);
    unsigned l_end = comp_next_label(comp, items[0]);
    bool has_target = is_struct_kind(items[0], OM_RULE_with_item);
    compile_node(comp, has_target ? pns_of(items[0])->nodes[0] : items[0]);
    EMIT(dup_top);
    compile_await_object_method(comp, OM_QSTR___aenter__);
    if (has_target) {
        c_assign(comp, pns_of(items[0])->nodes[1], ASSIGN_STORE);
    } else {
        EMIT(pop_top);
    }
    EMIT_ARG(setup_block, l_finally, OM_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp);
    // Room for the unwinding state a jump out of the body leaves.
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    EMIT_ARG(adjust_stack_size, -3);
    compile_async_with_exit(comp, l_finally, l_end, items[0]);
    compile_decrease_except_level(comp);
}

void compile_async_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_struct_t *pns_inner = pns_of(pns->nodes[0]);
    size_t kind = pns_kind(pns_inner);
    if (kind == OM_RULE_funcdef) {
        compile_funcdef_async(comp, pns_inner);
        return;
    }
    if (!(comp->scope_cur->scope_flags & OM_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (kind == OM_RULE_for_stmt) {
        compile_async_for_stmt(comp, pns_inner);
        return;
    }
    OM_ASSERT(kind == OM_RULE_with_stmt);
    om_parse_node_t pn_items = pns_inner->nodes[0];
    om_parse_node_t *items;
    size_t n = om_parse_node_extract_list(&pn_items, OM_RULE_with_stmt_list, &items);
    compile_async_with_stmt_helper(comp, n, items, pns_inner->nodes[1]);
}
