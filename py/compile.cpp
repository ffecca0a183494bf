// The compiler's driver: the four passes over the scope list, one scope's
// compilation, the dispatch of parse nodes to compile functions, names,
// labels and the recording of syntax errors.
//
// Invariant: the scope list holds parents before children (a child is
// appended while its parent's scope pass runs), so every scope's identifiers
// are complete before any child closes over them, and every scope's slots are
// numbered before any code that names them is measured.
#include <array>

#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/stackctrl.h"

// ---- Errors, labels, scopes ------------------------------------------------------------

void compile_syntax_error(compiler_t *comp, om_parse_node_t pn, om_rom_error_text_t msg) {
    if (comp_has_error(comp)) {
        return;
    }
    comp->compile_error = om_obj_new_exception_msg(&om_type_SyntaxError, msg);
    comp->compile_error_line = om_parse_node_is_struct(pn) ? pns_of(pn)->source_line : 0;
}

unsigned comp_next_label(compiler_t *comp, om_parse_node_t pn) {
    if (comp->next_label >= COMP_LABEL_MAX) {
        // A label must not reach the break mark nor the "no loop" value.
        compile_syntax_error(comp, pn, OM_ERROR_TEXT("too many branches in one function"));
        return 0;
    }
    return comp->next_label++;
}

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, om_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_tail == nullptr) {
        comp->scope_head = scope;
    } else {
        comp->scope_tail->next = scope;
    }
    comp->scope_tail = scope;
    return scope;
}

void compile_increase_except_level(compiler_t *comp) { comp->cur_except_level++; }

void compile_decrease_except_level(compiler_t *comp) {
    OM_ASSERT(comp->cur_except_level > 0);
    comp->cur_except_level--;
    EMIT(end_finally);
}

// ---- Names ---------------------------------------------------------------------------------

void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OM_PASS_SCOPE) {
        om_emit_common_get_id_for_load(comp->scope_cur, qst);
    } else {
        om_emit_common_id_op(comp->emit, &om_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OM_PASS_SCOPE) {
        om_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        om_emit_common_id_op(comp->emit, &om_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OM_PASS_SCOPE) {
        om_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        om_emit_common_id_op(comp->emit, &om_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---- Lists of nodes ------------------------------------------------------------------------

void apply_to_all(compiler_t *comp, om_parse_node_t pn, size_t list_kind,
                  void (*f)(compiler_t *comp, om_parse_node_t pn)) {
    om_parse_node_t *nodes;
    size_t n = om_parse_node_extract_list(&pn, list_kind, &nodes);
    for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
        f(comp, nodes[i]);
    }
}

void compile_generic_nodes(compiler_t *comp, const om_parse_node_t *nodes, size_t n) {
    for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
        compile_node(comp, nodes[i]);
    }
}

void compile_const_object(compiler_t *comp, om_parse_node_struct_t *pns) {
    EMIT_ARG(load_const_obj, (om_obj_t)pns->nodes[0]);
}

// ---- Dispatch ------------------------------------------------------------------------------

// The compile function of every rule that has one (rules below
// OM_RULE_FIRST_WITHOUT_COMPILE); the others are taken apart by their parents.
static constexpr std::array<compile_function_t, OM_RULE_FIRST_WITHOUT_COMPILE> compile_function = [] {
    std::array<compile_function_t, OM_RULE_FIRST_WITHOUT_COMPILE> t{};
    t[OM_RULE_file_input] = compile_generic_all_nodes;
    t[OM_RULE_file_input_2] = compile_generic_all_nodes;
    t[OM_RULE_decorated] = compile_decorated;
    t[OM_RULE_funcdef] = compile_funcdef;
    t[OM_RULE_simple_stmt_2] = compile_generic_all_nodes;
    t[OM_RULE_expr_stmt] = compile_expr_stmt;
    t[OM_RULE_testlist_star_expr] = compile_generic_tuple;
    t[OM_RULE_del_stmt] = compile_del_stmt;
    t[OM_RULE_pass_stmt] = compile_generic_all_nodes;
    t[OM_RULE_break_stmt] = compile_break_cont_stmt;
    t[OM_RULE_continue_stmt] = compile_break_cont_stmt;
    t[OM_RULE_return_stmt] = compile_return_stmt;
    t[OM_RULE_yield_stmt] = compile_yield_stmt;
    t[OM_RULE_raise_stmt] = compile_raise_stmt;
    t[OM_RULE_import_name] = compile_import_name;
    t[OM_RULE_import_from] = compile_import_from;
    t[OM_RULE_global_stmt] = compile_global_nonlocal_stmt;
    t[OM_RULE_nonlocal_stmt] = compile_global_nonlocal_stmt;
    t[OM_RULE_assert_stmt] = compile_assert_stmt;
    t[OM_RULE_async_stmt] = compile_async_stmt;
    t[OM_RULE_if_stmt] = compile_if_stmt;
    t[OM_RULE_while_stmt] = compile_while_stmt;
    t[OM_RULE_for_stmt] = compile_for_stmt;
    t[OM_RULE_try_stmt] = compile_try_stmt;
    t[OM_RULE_with_stmt] = compile_with_stmt;
    t[OM_RULE_suite_block_stmts] = compile_generic_all_nodes;
    t[OM_RULE_namedexpr_test] = compile_namedexpr;
    t[OM_RULE_test_if_expr] = compile_test_if_expr;
    t[OM_RULE_lambdef] = compile_lambdef;
    t[OM_RULE_lambdef_nocond] = compile_lambdef;
    t[OM_RULE_or_test] = compile_or_and_test;
    t[OM_RULE_and_test] = compile_or_and_test;
    t[OM_RULE_not_test_2] = compile_not_test_2;
    t[OM_RULE_comparison] = compile_comparison;
    t[OM_RULE_star_expr] = compile_star_expr;
    t[OM_RULE_expr] = compile_binary_op;
    t[OM_RULE_xor_expr] = compile_binary_op;
    t[OM_RULE_and_expr] = compile_binary_op;
    t[OM_RULE_shift_expr] = compile_term;
    t[OM_RULE_arith_expr] = compile_term;
    t[OM_RULE_term] = compile_term;
    t[OM_RULE_factor_2] = compile_factor_2;
    t[OM_RULE_power] = compile_power;
    t[OM_RULE_atom_expr_await] = compile_atom_expr_await;
    t[OM_RULE_atom_expr_normal] = compile_atom_expr_normal;
    t[OM_RULE_atom_paren] = compile_atom_paren;
    t[OM_RULE_atom_bracket] = compile_atom_bracket;
    t[OM_RULE_atom_brace] = compile_atom_brace;
    t[OM_RULE_trailer_paren] = compile_trailer_paren;
    t[OM_RULE_trailer_bracket] = compile_trailer_bracket;
    t[OM_RULE_trailer_period] = compile_trailer_period;
    t[OM_RULE_subscriptlist] = compile_generic_tuple;
    t[OM_RULE_subscript_2] = compile_subscript;
    t[OM_RULE_subscript_3] = compile_subscript;
    t[OM_RULE_testlist] = compile_generic_tuple;
    t[OM_RULE_dictorsetmaker_item] = compile_dictorsetmaker_item;
    t[OM_RULE_classdef] = compile_classdef;
    t[OM_RULE_yield_expr] = compile_yield_expr;
    t[OM_RULE_const_object] = compile_const_object;
    return t;
}();

void compile_node(compiler_t *comp, om_parse_node_t pn) {
    // Each nesting level of the source costs a few frames here.
    om_cstack_check();
    if (om_parse_node_is_null(pn)) {
        return;
    }
    if (om_parse_node_is_small_int(pn)) {
        EMIT_ARG(load_const_small_int, om_parse_node_small_int_value(pn));
    } else if (om_parse_node_is_id(pn)) {
        compile_load_id(comp, leaf_qstr(pn));
    } else if (om_parse_node_is_string(pn)) {
        EMIT_ARG(load_const_str, leaf_qstr(pn));
    } else if (om_parse_node_is_token(pn)) {
        uintptr_t tok = om_parse_node_leaf_arg(pn);
        if (tok != OM_TOKEN_NEWLINE) {
            EMIT_ARG(load_const_tok, (int)tok);
        }
    } else {
        om_parse_node_struct_t *pns = pns_of(pn);
        size_t outer_line = comp->cur_line;
        comp->cur_line = pns->source_line;
        EMIT_ARG(set_source_line, pns->source_line);
        size_t kind = pns_kind(pns);
        OM_ASSERT(kind < OM_RULE_FIRST_WITHOUT_COMPILE && compile_function[kind] != nullptr);
        compile_function[kind](comp, pns);
        if (comp_has_error(comp) && comp->compile_error_line == 0) {
            comp->compile_error_line = pns->source_line;
        }
        comp->cur_line = outer_line;
    }
}

// ---- One scope -------------------------------------------------------------------------------

static void compile_scope_module(compiler_t *comp, scope_t *scope) {
    if (is_struct_kind(scope->pn, OM_RULE_eval_input)) {
        compile_node(comp, pns_of(scope->pn)->nodes[0]);
    } else {
        compile_node(comp, scope->pn);
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    }
    EMIT(return_value);
}

static void compile_scope_function(compiler_t *comp, scope_t *scope) {
    om_parse_node_struct_t *pns = pns_of(scope->pn);
    OM_ASSERT(pns_kind(pns) == OM_RULE_funcdef);
    if (comp->pass == OM_PASS_SCOPE) {
        comp->have_star = false;
        apply_to_all(comp, pns->nodes[1], OM_RULE_typedargslist, compile_scope_func_param);
        if (comp_has_error(comp)) {
            if (comp->compile_error_line == 0) {
                comp->compile_error_line = pns->source_line;   // parameters are leaves
            }
            return;
        }
    }
    // The return annotation (nodes[2]) is never evaluated.
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    EMIT(return_value);
}

static void compile_scope_lambda(compiler_t *comp, scope_t *scope) {
    om_parse_node_struct_t *pns = pns_of(scope->pn);
    if (comp->pass == OM_PASS_SCOPE) {
        comp->have_star = false;
        apply_to_all(comp, pns->nodes[0], OM_RULE_varargslist, compile_scope_func_param);
        if (comp_has_error(comp)) {
            if (comp->compile_error_line == 0) {
                comp->compile_error_line = pns->source_line;   // parameters are leaves
            }
            return;
        }
    }
    compile_node(comp, pns->nodes[1]);
    if (scope->scope_flags & OM_SCOPE_FLAG_GENERATOR) {
        // A lambda holding a yield is a generator: its value is not returned.
        EMIT(pop_top);
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    }
    EMIT(return_value);
}

static void compile_scope_class(compiler_t *comp, scope_t *scope) {
    om_parse_node_struct_t *pns = pns_of(scope->pn);
    OM_ASSERT(pns_kind(pns) == OM_RULE_classdef);
    if (comp->pass == OM_PASS_SCOPE) {
        scope_find_or_add_id(scope, OM_QSTR___class__, ID_INFO_KIND_LOCAL);
    }
    compile_load_id(comp, OM_QSTR___name__);
    compile_store_id(comp, OM_QSTR___module__);
    EMIT_ARG(load_const_str, scope->simple_name);
    compile_store_id(comp, OM_QSTR___qualname__);
    compile_node(comp, pns->nodes[2]);
    // The class builder fills the __class__ cell the methods captured.
    const id_info_t *id = scope_find(scope, OM_QSTR___class__);
    OM_ASSERT(id != nullptr);
    if (id->kind == ID_INFO_KIND_LOCAL) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    } else {
        EMIT_ARG(load_local, OM_QSTR___class__, id->local_num, OM_EMIT_IDOP_LOCAL_FAST);
    }
    EMIT(return_value);
}

static void compile_scope_comprehension(compiler_t *comp, scope_t *scope) {
    om_parse_node_struct_t *pns = pns_of(scope->pn);
    om_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    OM_ASSERT(pns_kind(pns_comp_for) == OM_RULE_comp_for);
    if (comp->pass == OM_PASS_SCOPE) {
        scope_add_comp_param(scope);
    }
    switch (scope->kind) {
        case SCOPE_LIST_COMP:
            EMIT_ARG(build, 0, OM_EMIT_BUILD_LIST);
            break;
        case SCOPE_DICT_COMP:
            EMIT_ARG(build, 0, OM_EMIT_BUILD_MAP);
            break;
        case SCOPE_SET_COMP:
            EMIT_ARG(build, 0, OM_EMIT_BUILD_SET);
            break;
        default:
            break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The caller passes an iterator: lay it out as a separate-form stack iterator.
        EMIT(load_null);
        compile_load_id(comp, OM_QSTR_);
        EMIT(load_null);
        EMIT(load_null);
    } else {
        compile_load_id(comp, OM_QSTR_);
        EMIT_ARG(get_iter, true);
    }
    compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
    if (scope->kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    }
    EMIT(return_value);
}

// One pass over one scope; the emitter's end-of-pass result (false: pass 4
// must run again).
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = COMP_LABEL_NONE;
    comp->continue_label = COMP_LABEL_NONE;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    om_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == OM_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    switch (scope->kind) {
        case SCOPE_MODULE:
            compile_scope_module(comp, scope);
            break;
        case SCOPE_FUNCTION:
            compile_scope_function(comp, scope);
            break;
        case SCOPE_LAMBDA:
            compile_scope_lambda(comp, scope);
            break;
        case SCOPE_CLASS:
            compile_scope_class(comp, scope);
            break;
        default:
            compile_scope_comprehension(comp, scope);
            break;
    }
    if (comp_has_error(comp)) {
        return true;
    }
    OM_ASSERT(comp->cur_except_level == 0);
    return om_emit_bc_end_pass(comp->emit);
}

// ---- The whole compilation -----------------------------------------------------------------------

// Pass 1 over every scope (children are appended as they are found), closing
// over after each; then slot numbering. The largest label count is returned.
static size_t compile_scope_passes(compiler_t *comp) {
    size_t max_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && !comp_has_error(comp); s = s->next) {
        compile_scope(comp, s, OM_PASS_SCOPE);
        if (comp_has_error(comp)) {
            break;
        }
        scope_close_over_all(s);
        if (comp->next_label > max_labels) {
            max_labels = comp->next_label;
        }
    }
    if (!comp_has_error(comp)) {
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            comp->scope_cur = s;
            scope_compute_slots(s);
        }
    }
    return max_labels;
}

static void compile_code_passes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr && !comp_has_error(comp); s = s->next) {
        compile_scope(comp, s, OM_PASS_STACK_SIZE);
        if (comp_has_error(comp)) {
            break;
        }
        compile_scope(comp, s, OM_PASS_CODE_SIZE);
        while (!comp_has_error(comp) && !compile_scope(comp, s, OM_PASS_EMIT)) {
        }
    }
}

static void compile_free(compiler_t *comp) {
    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    comp->scope_tail = nullptr;
    comp->scope_cur = nullptr;
}

// The traceback entry of a compile error: file, line, and the scope it is in.
static void compile_error_add_traceback(compiler_t *comp, om_obj_t exc, qstr source_file, size_t line) {
    qstr block = comp->scope_cur != nullptr ? comp->scope_cur->simple_name : (qstr)OM_QSTR__lt_module_gt_;
    om_obj_exception_add_traceback(exc, source_file, line, block);
}

om_compiled_module_t om_compile(om_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    // On the machine stack, which the collector scans: the scope list, the
    // emitter and the emitter's common state stay reachable throughout.
    compiler_t comp = {};
    comp.is_repl = is_repl;
    comp.compile_error = OM_OBJ_NULL;
    comp.break_label = COMP_LABEL_NONE;
    comp.continue_label = COMP_LABEL_NONE;
    om_compiled_module_t result = {nullptr, nullptr};
    // Set after the jump back into this frame, so it must live in memory.
    volatile om_obj_t raised = OM_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result.context = om_module_context_new(OM_STATE_THREAD(dict_globals));
        om_emit_common_init(&comp.emit_common, source_file);
        scope_t *module_scope = scope_new_and_link(&comp, SCOPE_MODULE, parse_tree->root, OM_EMIT_OPT_NONE);
        comp.emit = emit_bc_new(&comp.emit_common);
        size_t max_labels = compile_scope_passes(&comp);
        if (!comp_has_error(&comp)) {
            emit_bc_set_max_num_labels(comp.emit, max_labels);
            compile_code_passes(&comp);
        }
        if (!comp_has_error(&comp)) {
            om_emit_common_populate_module_context(&comp.emit_common, result.context);
            result.rc = module_scope->raw_code;
        }
        nlr_pop();
    } else {
        // Raised by a layer below (the emitter's and the scopes' limits,
        // MemoryError, the machine-stack check): a SyntaxError gets the line
        // of the node being compiled.
        raised = nlr.ret_val;
        if (om_obj_exception_match(raised, &om_type_SyntaxError)) {
            compile_error_add_traceback(&comp, raised, source_file, comp.cur_line);
        }
    }
    if (raised == OM_OBJ_NULL) {
        if (comp_has_error(&comp)) {
            raised = comp.compile_error;
            compile_error_add_traceback(&comp, raised, source_file, comp.compile_error_line);
        }
        compile_free(&comp);
    }
    // After a raise (MemoryError above all) the emitter and scopes may be
    // half-updated; they are left to the collector, unreachable once this
    // frame is gone. The tree's chunks are independent of them.
    om_parse_tree_clear(parse_tree);
    if (raised != OM_OBJ_NULL) {
        nlr_raise(raised);
    }
    return result;
}
