// Compound statements: if, while, for (general and counted), try with its
// except/else/finally parts, with, and the async for/with forms.
//
// Handler blocks: every setup_block is matched by compile_increase_except_level,
// and closed by compile_decrease_except_level (END_FINALLY) or, for an except
// block, by end_except_handler; cur_except_level therefore counts the blocks
// an unwinding jump from here has to leave.
#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/stackctrl.h"

// ---- Dropped code ---------------------------------------------------------------------------------

// Whether a function is a generator depends on the yield in its text, not on
// the code emitted: a branch dropped as constant-false that holds a yield
// (outside nested definitions) still makes the function a generator.
static bool contains_yield(om_parse_node_t pn) {
    // Leaf nodes (names, small ints, tokens) and the null node have no children, so callers may
    // pass an absent else part directly.
    if (!om_parse_node_is_struct(pn)) {
        return false;
    }
    // The walk recurses once per level of tree nesting, so the depth is checked before going
    // further down.
    om_cstack_check();
    om_parse_node_struct_t *pns = pns_of(pn);
    switch (pns_kind(pns)) {
        case OM_RULE_yield_expr:
            return true;
        case OM_RULE_funcdef:
        case OM_RULE_lambdef:
        case OM_RULE_lambdef_nocond:
        case OM_RULE_classdef:
            return false;   // their own scopes
        default:
            break;
    }
    for (size_t i = 0; i < pns_len(pns); i++) {
        if (contains_yield(pns->nodes[i])) {
            return true;
        }
    }
    return false;
}

// Stands in for compile_node on a body that gets no code. It emits nothing and sets at most one
// scope flag, so repeating it in each pass does no harm. Module and class scopes are left
// unflagged.
static void drop_code(compiler_t *comp, om_parse_node_t pn) {
    if (scope_kind_is_func_like(comp->scope_cur->kind) && contains_yield(pn)) {
        comp->scope_cur->scope_flags |= OM_SCOPE_FLAG_GENERATOR;
    }
}

// ---- if -----------------------------------------------------------------------------------------

// One `if`/`elif` branch; returns true when the chain ends here (a constant
// true test: the later branches are not compiled).
static bool compile_if_branch(compiler_t *comp, om_parse_node_t pn_cond, om_parse_node_t pn_body, bool more,
                              unsigned l_end) {
    // No test, label or jump is emitted here; the caller goes on to the next branch as if this one
    // were not written.
    if (om_parse_node_is_const_false(pn_cond)) {
        drop_code(comp, pn_body);
        return false;
    }
    if (om_parse_node_is_const_true(pn_cond)) {
        compile_node(comp, pn_body);
        return true;
    }
    // l_fail is where a false test lands: the start of the next branch, or the end of the chain.
    unsigned l_fail = comp_next_label(comp, pn_cond);
    c_if_cond(comp, pn_cond, false, l_fail);
    compile_node(comp, pn_body);
    // Without a later branch l_fail and l_end mark the same place, so the jump is left out. In `if
    // a: x` / `elif b: y` the first body jumps to l_end and the second falls through to it.
    if (more) {
        EMIT_ARG(jump, l_end);
    }
    EMIT_ARG(label_assign, l_fail);
    return false;
}

void compile_if_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    unsigned l_end = comp_next_label(comp, (om_parse_node_t)pns);
    om_parse_node_t pn_elifs = pns->nodes[2];
    om_parse_node_t *elifs;
    size_t n_elif = om_parse_node_extract_list(&pn_elifs, OM_RULE_if_stmt_elif_list, &elifs);
    bool has_else = !om_parse_node_is_null(pns->nodes[3]);
    bool done = compile_if_branch(comp, pns->nodes[0], pns->nodes[1], n_elif > 0 || has_else, l_end);
    // i outlives the loop, so that after a constant-true test it indexes the first branch not
    // compiled. With three elifs of which the second is constant true, the loop leaves i at 2, and
    // elifs[2] and the else part are dropped.
    size_t i = 0;
    for (; i < n_elif && !done && !comp_has_error(comp); i++) {
        om_parse_node_struct_t *pns_elif = pns_of(elifs[i]);
        done = compile_if_branch(comp, pns_elif->nodes[0], pns_elif->nodes[1], i + 1 < n_elif || has_else, l_end);
    }
    if (!done) {
        compile_node(comp, pns->nodes[3]);
    } else {
        // The branches after a constant-true test.
        for (; i < n_elif; i++) {
            drop_code(comp, pns_of(elifs[i])->nodes[1]);
        }
        drop_code(comp, pns->nodes[3]);
    }
    EMIT_ARG(label_assign, l_end);
}

// ---- Loops ----------------------------------------------------------------------------------------

struct loop_saved_t {
    uint16_t break_label;
    uint16_t continue_label;
    // Handler depth at loop entry; cur_except_level minus this is the number of blocks opened
    // inside the loop so far, which a break or continue has to leave.
    uint16_t break_continue_except_level;
};

// Makes a fresh pair of labels the current targets and hands back the enclosing loop's. The caller
// keeps those in a local variable, so nested loops restore in the right order without a separate
// stack.
static loop_saved_t start_break_continue_block(compiler_t *comp, om_parse_node_t pn) {
    loop_saved_t saved = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = (uint16_t)comp_next_label(comp, pn);
    comp->continue_label = (uint16_t)comp_next_label(comp, pn);
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

// Callers run this after the loop body but before the else clause: a break or continue written in
// the else clause belongs to the enclosing loop.
static void end_break_continue_block(compiler_t *comp, const loop_saved_t *saved) {
    comp->break_label = saved->break_label;
    comp->continue_label = saved->continue_label;
    comp->break_continue_except_level = saved->break_continue_except_level;
}

// The test sits below the body, so an iteration costs one conditional jump. Control enters at
// l_continue, runs the test, and goes back to l_top while it holds. When it fails, control falls
// into the else clause; break goes to l_break and skips that clause.
void compile_while_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    loop_saved_t saved = start_break_continue_block(comp, (om_parse_node_t)pns);
    unsigned l_break = comp->break_label;
    unsigned l_continue = comp->continue_label;
    om_parse_node_t pn_cond = pns->nodes[0];
    if (!om_parse_node_is_const_false(pn_cond)) {
        unsigned l_top = comp_next_label(comp, (om_parse_node_t)pns);
        // A constant-true loop can fall straight into its body, so the first jump to the test is
        // not needed.
        if (!om_parse_node_is_const_true(pn_cond)) {
            EMIT_ARG(jump, l_continue);
        }
        EMIT_ARG(label_assign, l_top);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, l_continue);
        c_if_cond(comp, pn_cond, true, l_top);
    } else {
        // The body can't run, but the else clause below still does, as the test is false at once.
        drop_code(comp, pns->nodes[1]);
    }
    end_break_continue_block(comp, &saved);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, l_break);
}

// The arguments of `range(...)` in `for NAME in range(...)` when the loop can
// be counted: one to three plain positionals, a constant non-zero step.
static bool counted_range_args(om_parse_node_struct_t *pns_for, om_parse_node_t *start, om_parse_node_t *end,
                               om_parse_node_t *step) {
    // The target must be a plain name and the iterable a direct call of the name `range`. On a
    // false return the outputs may be unset or partly meaningful; compile_for_stmt reads them
    // after a true one.
    if (!om_parse_node_is_id(pns_for->nodes[0]) || !is_struct_kind(pns_for->nodes[1], OM_RULE_atom_expr_normal)) {
        return false;
    }
    om_parse_node_struct_t *pns_call = pns_of(pns_for->nodes[1]);
    if (!is_id(pns_call->nodes[0], OM_QSTR_range) || !is_struct_kind(pns_call->nodes[1], OM_RULE_trailer_paren)) {
        return false;
    }
    om_parse_node_t pn_args = pns_of(pns_call->nodes[1])->nodes[0];
    om_parse_node_t *args;
    size_t n = om_parse_node_extract_list(&pn_args, OM_RULE_arglist, &args);
    // A wrong number of arguments takes the general path, where the call itself reports the error
    // at run time.
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // Star arguments have a count unknown at compile time, and keywords are left for the real
        // call to deal with.
        if (is_struct_kind(args[i], OM_RULE_arglist_star) || is_struct_kind(args[i], OM_RULE_arglist_dbl_star) ||
            is_struct_kind(args[i], OM_RULE_argument)) {
            return false;
        }
    }
    *start = n == 1 ? om_parse_node_new_small_int(0) : args[0];
    *end = n == 1 ? args[0] : args[1];
    *step = om_parse_node_new_small_int(1);
    // The step must be a literal because its sign picks the comparison at compile time; a zero
    // step goes to the general path, where range() raises. By now `range(7)` has given 0, 7, 1 and
    // `range(2, 9)` has given 2, 9, 1 as start, end and step.
    if (n == 3) {
        if (!om_parse_node_is_small_int(args[2]) || om_parse_node_small_int_value(args[2]) == 0) {
            return false;
        }
        *step = args[2];
    }
    return true;
}

// A counted loop: the counter (and the end value unless it is a small-int
// constant) stay on the stack; no iterator is made.
static void compile_for_stmt_counted(compiler_t *comp, om_parse_node_struct_t *pns, om_parse_node_t pn_start,
                                     om_parse_node_t pn_end, om_parse_node_t pn_step) {
    loop_saved_t saved = start_break_continue_block(comp, (om_parse_node_t)pns);
    unsigned l_break = comp->break_label;
    unsigned l_continue = comp->continue_label;
    unsigned l_top = comp_next_label(comp, (om_parse_node_t)pns);
    unsigned l_test = comp_next_label(comp, (om_parse_node_t)pns);
    bool end_is_const = om_parse_node_is_small_int(pn_end);
    // Number of stack slots the loop holds while it runs; both ways out must pop exactly this
    // many.
    int n_kept = end_is_const ? 1 : 2;
    if (!end_is_const) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first test must come before the step is added, so entry skips the increment. For
    // `range(0, 5, 2)` the body sees 0, 2 and 4; the counter then becomes 6, 6 < 5 fails, and the
    // loop ends.
    EMIT_ARG(jump, l_test);
    EMIT_ARG(label_assign, l_top);
    // The name gets a copy of the counter, so assigning to it in the body does not change the
    // number of iterations.
    EMIT(dup_top);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    // continue lands on the increment, not on the test, or the loop would repeat the same value.
    EMIT_ARG(label_assign, l_continue);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, OM_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, l_test);
    // Both forms leave counter, end on top for the comparison and the kept slots below. A constant
    // end is pushed anew: (i) becomes (i, i, end). Otherwise (end, i) is doubled to (end, i, end,
    // i) and swapped to (end, i, i, end).
    if (end_is_const) {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    } else {
        EMIT(dup_top_two);
        EMIT(rot_two);
    }
    // A rising loop runs while counter < end, a falling one while counter > end; step 0 was ruled
    // out by counted_range_args.
    EMIT_ARG(binary_op, om_parse_node_small_int_value(pn_step) >= 0 ? OM_BINARY_OP_LESS : OM_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, l_top);
    end_break_continue_block(comp, &saved);
    unsigned l_after = 0;
    // The kept slots go before the else clause runs, so that its code, including a break to an
    // enclosing loop, finds the stack as it was before this loop. The clause then jumps over the
    // pops meant for break. Without an else clause both exits share those pops.
    if (!om_parse_node_is_null(pns->nodes[3])) {
        l_after = comp_next_label(comp, (om_parse_node_t)pns);
        for (int i = 0; i < n_kept; i++) {
            EMIT(pop_top);
        }
        compile_node(comp, pns->nodes[3]);
        EMIT_ARG(jump, l_after);
        EMIT_ARG(adjust_stack_size, n_kept);   // a break arrives with the counter kept
    }
    EMIT_ARG(label_assign, l_break);
    for (int i = 0; i < n_kept; i++) {
        EMIT(pop_top);
    }
    if (!om_parse_node_is_null(pns->nodes[3])) {
        EMIT_ARG(label_assign, l_after);
    }
}

void compile_for_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_start;
    om_parse_node_t pn_end;
    om_parse_node_t pn_step;
    if (counted_range_args(pns, &pn_start, &pn_end, &pn_step)) {
        compile_for_stmt_counted(comp, pns, pn_start, pn_end, pn_step);
        return;
    }
    loop_saved_t saved = start_break_continue_block(comp, (om_parse_node_t)pns);
    // Taken before the flag is added below: label_assign needs the bare label number, while break
    // statements need the flagged one.
    unsigned l_break = comp->break_label;
    unsigned l_continue = comp->continue_label;
    // Breaking out also drops the loop's stack iterator.
    comp->break_label |= OM_EMIT_BREAK_FROM_FOR;
    // l_pop is reached when the iterator is exhausted and leads into the else clause; a break goes
    // to l_break, past that clause.
    unsigned l_pop = comp_next_label(comp, (om_parse_node_t)pns);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, l_continue);
    EMIT_ARG(for_iter, l_pop);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l_continue);
    EMIT_ARG(label_assign, l_pop);
    EMIT(for_iter_end);
    end_break_continue_block(comp, &saved);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_break);
}

// ---- try ----------------------------------------------------------------------------------------------

// One except clause: test (unless bare), bind or drop the exception, run
// the body; `as name` wraps the body so that the name is cleared after it.
static void compile_except_clause(compiler_t *comp, om_parse_node_struct_t *pns_except, bool is_last,
                                  unsigned l_end) {
    // A clause starts with the exception on top of the stack. A failed match goes to l_next with
    // it still there, ready for the next clause or the final re-raise.
    unsigned l_next = comp_next_label(comp, (om_parse_node_t)pns_except);
    om_parse_node_t pn_type = pns_except->nodes[0];
    qstr name = OM_QSTRnull;
    if (om_parse_node_is_null(pn_type)) {
        if (!is_last) {
            compile_syntax_error(comp, (om_parse_node_t)pns_except, OM_ERROR_TEXT("default 'except' must be last"));
            return;
        }
    } else {
        if (is_struct_kind(pn_type, OM_RULE_try_stmt_as_name)) {
            name = leaf_qstr(pns_of(pn_type)->nodes[1]);
            pn_type = pns_of(pn_type)->nodes[0];
        }
        // The match uses up a copy: (exc, exc, type) becomes (exc, result), and the jump pops the
        // result.
        EMIT(dup_top);
        compile_node(comp, pn_type);
        EMIT_ARG(binary_op, OM_BINARY_OP_EXCEPTION_MATCH);
        EMIT_ARG(pop_jump_if, false, l_next);
    }
    unsigned l_clear = 0;
    if (name == OM_QSTRnull) {
        EMIT(pop_top);
    } else {
        // The store takes the exception off the stack, just as the pop does for a clause without a
        // name.
        compile_store_id(comp, name);
        l_clear = comp_next_label(comp, (om_parse_node_t)pns_except);
        // A finally block makes the clearing run however the body is left: by its end, an
        // exception, or a return, break or continue.
        EMIT_ARG(setup_block, l_clear, OM_EMIT_SETUP_BLOCK_FINALLY);
        compile_increase_except_level(comp);
    }
    compile_node(comp, pns_except->nodes[1]);
    if (name != OM_QSTRnull) {
        // This None marks the normal path for the finally handler; the one after the label is the
        // value stored into the name.
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
        EMIT_ARG(label_assign, l_clear);
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
        // Storing None first makes sure that the name is bound, so the delete can't fail when the
        // body has already done `del name`.
        compile_store_id(comp, name);
        compile_delete_id(comp, name);
        compile_decrease_except_level(comp);
    }
    // A handled exception goes to l_end, past both the re-raise and the else clause.
    EMIT_ARG(pop_except_jump, l_end);
    EMIT_ARG(label_assign, l_next);
    EMIT_ARG(adjust_stack_size, 1);   // the exception, kept by a failed match
}

static void compile_try_except(compiler_t *comp, om_parse_node_t pn_body, size_t n_except,
                               const om_parse_node_t *excepts, om_parse_node_t pn_else) {
    unsigned l_handler = comp_next_label(comp, pn_body);
    unsigned l_success = comp_next_label(comp, pn_body);
    unsigned l_end = comp_next_label(comp, pn_body);
    EMIT_ARG(setup_block, l_handler, OM_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp);
    compile_node(comp, pn_body);
    // The block is left before the else clause at l_success, so an exception raised there is not
    // caught by this statement's own clauses.
    EMIT_ARG(pop_except_jump, l_success);
    EMIT_ARG(label_assign, l_handler);
    EMIT(start_except_handler);
    // The clauses are tested in source order, and the first match wins because its body ends with
    // a jump to l_end.
    for (size_t i = 0; i < n_except && !comp_has_error(comp); i++) {
        OM_ASSERT(is_struct_kind(excepts[i], OM_RULE_try_stmt_except));
        compile_except_clause(comp, pns_of(excepts[i]), i + 1 == n_except, l_end);
    }
    // No clause matched: re-raise.
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    EMIT_ARG(label_assign, l_success);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l_end);
}

static void compile_try_finally(compiler_t *comp, om_parse_node_t pn_body, size_t n_except,
                                const om_parse_node_t *excepts, om_parse_node_t pn_else, om_parse_node_t pn_finally) {
    unsigned l_finally = comp_next_label(comp, pn_body);
    EMIT_ARG(setup_block, l_finally, OM_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp);
    if (n_except == 0) {
        // Room for the unwinding state a jump out of the body leaves while
        // the finally block runs.
        EMIT_ARG(adjust_stack_size, 3);
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        // The whole try/except/else is nested in the finally block, so exceptions from a handler
        // or the else clause also pass through the finally part.
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    }
    // None marks the normal path into the finally block.
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    // The finally body is emitted once and serves normal, exception and jump paths alike; what
    // lies on top of the stack tells END_FINALLY how to go on afterwards.
    EMIT_ARG(label_assign, l_finally);
    compile_node(comp, pn_finally);
    compile_decrease_except_level(comp);
}

// Sorts out three tree shapes: a finally part alone, except clauses with else and/or finally, and
// except clauses alone. In the last shape pn_rest is itself the clause or clause list.
void compile_try_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_body = pns->nodes[0];
    om_parse_node_t pn_rest = pns->nodes[1];
    if (is_struct_kind(pn_rest, OM_RULE_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, 0, nullptr, OM_PARSE_NODE_NULL, pns_of(pn_rest)->nodes[0]);
        return;
    }
    om_parse_node_t pn_excepts = pn_rest;
    om_parse_node_t pn_else = OM_PARSE_NODE_NULL;
    om_parse_node_t pn_finally = OM_PARSE_NODE_NULL;
    if (is_struct_kind(pn_rest, OM_RULE_try_stmt_except_and_more)) {
        om_parse_node_struct_t *pns_more = pns_of(pn_rest);
        pn_excepts = pns_more->nodes[0];
        pn_else = pns_more->nodes[1];
        // The finally part is wrapped in a node of its own; its first child is the body.
        if (!om_parse_node_is_null(pns_more->nodes[2])) {
            pn_finally = pns_of(pns_more->nodes[2])->nodes[0];
        }
    }
    om_parse_node_t *excepts;
    size_t n_except = om_parse_node_extract_list(&pn_excepts, OM_RULE_try_stmt_except_list, &excepts);
    if (!om_parse_node_is_null(pn_finally)) {
        compile_try_finally(comp, pn_body, n_except, excepts, pn_else, pn_finally);
    } else {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    }
}

// ---- with -------------------------------------------------------------------------------------------------

// Recursive per item, so a long item list costs machine stack as nesting does.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, const om_parse_node_t *items,
                                     om_parse_node_t pn_body) {
    om_cstack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    unsigned l_end = comp_next_label(comp, items[0]);
    if (is_struct_kind(items[0], OM_RULE_with_item)) {
        om_parse_node_struct_t *pns_item = pns_of(items[0]);
        compile_node(comp, pns_item->nodes[0]);
        EMIT_ARG(setup_block, l_end, OM_EMIT_SETUP_BLOCK_WITH);
        // The block is open before the target is assigned, so an exception in the assignment still
        // reaches the context manager's __exit__.
        compile_increase_except_level(comp);
        c_assign(comp, pns_item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        EMIT_ARG(setup_block, l_end, OM_EMIT_SETUP_BLOCK_WITH);
        compile_increase_except_level(comp);
        // Without a target the value from __enter__ is unused, but it must still leave the stack.
        EMIT(pop_top);
    }
    // Later items and the body are nested inside this item's block, so `with a, b:` enters a then
    // b and exits b then a, like two nested with statements.
    compile_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_items = pns->nodes[0];
    om_parse_node_t *items;
    size_t n = om_parse_node_extract_list(&pn_items, OM_RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}
