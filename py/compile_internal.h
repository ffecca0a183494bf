// State and helpers shared by the parts of the compiler (py/compile.cpp:
// passes, scopes and dispatch; py/compile_expr.cpp: expressions;
// py/compile_stmt.cpp: statements and assignment; py/compile_block.cpp:
// loops, try, with and async forms; py/compile_func.cpp: functions, classes,
// comprehensions and decorators). Not for use outside the compiler.
//
// Every compile function runs in every pass with the same control flow, so
// that labels, children and stack effects line up pass by pass; only the
// scope pass records identifiers, creates child scopes (kept in the parse
// node's scratch slot) and reports syntax errors first.
#pragma once

#include "py/bc.h"
#include "py/compile.h"
#include "py/emit.h"
#include "py/grammar.h"
#include "py/parse.h"
#include "py/scope.h"

// No loop is active.
#define COMP_LABEL_NONE (0xffff)
// Labels stay below the break mark of py/emit.h, which shares their word.
#define COMP_LABEL_MAX (OM_EMIT_BREAK_FROM_FOR)
// The bitmap of starred positional arguments is a small integer.
#define COMP_STAR_ARGS_MAX (30)
// UNPACK_EX packs both counts into one byte each; UNWIND_JUMP counts handlers in 7 bits.
#define COMP_UNPACK_EX_MAX (0xff)
#define COMP_UNWIND_DEPTH_MAX (0x7f)
#define COMP_CALL_ARGS_MAX (0xff)

typedef enum : uint8_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,
    ASSIGN_AUG_STORE = 2,
} assign_kind_t;

struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;               // pass_kind_t
    bool have_star;             // a * seen in the parameter list being recorded
    om_obj_t compile_error;     // the first SyntaxError, or null
    size_t compile_error_line;  // 0 until known
    unsigned next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;       // may carry OM_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    om_emit_common_t emit_common;
    // Not part of the passes' state:
    scope_t *scope_tail;        // where scope_new_and_link appends
    size_t cur_line;            // line of the structured node entered last
};

#define EMIT(op) om_emit_bc_##op(comp->emit)
#define EMIT_ARG(op, ...) om_emit_bc_##op(comp->emit, __VA_ARGS__)

typedef void (*compile_function_t)(compiler_t *comp, om_parse_node_struct_t *pns);

// ---- py/compile.cpp ------------------------------------------------------------------------

void compile_node(compiler_t *comp, om_parse_node_t pn);
// Records msg as the compile error unless one is recorded; the line is the
// node's own when it is structured, else filled in by the enclosing node.
void compile_syntax_error(compiler_t *comp, om_parse_node_t pn, om_rom_error_text_t msg);
static inline bool comp_has_error(const compiler_t *comp) { return comp->compile_error != OM_OBJ_NULL; }
// A fresh label of the current scope.
unsigned comp_next_label(compiler_t *comp, om_parse_node_t pn);
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, om_parse_node_t pn, uint16_t emit_options);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
// Calls f for each node of pn taken as a list of rule list_kind; stops at an error.
void apply_to_all(compiler_t *comp, om_parse_node_t pn, size_t list_kind,
                  void (*f)(compiler_t *comp, om_parse_node_t pn));
// Compiles each node in order; stops at an error.
void compile_generic_nodes(compiler_t *comp, const om_parse_node_t *nodes, size_t n);

static inline om_parse_node_struct_t *pns_of(om_parse_node_t pn) { return om_parse_node_struct(pn); }
static inline size_t pns_kind(const om_parse_node_struct_t *pns) { return om_parse_node_struct_kind(pns); }
static inline size_t pns_len(const om_parse_node_struct_t *pns) { return om_parse_node_struct_num_nodes(pns); }
static inline bool is_struct_kind(om_parse_node_t pn, size_t kind) { return om_parse_node_is_struct_kind(pn, kind); }
static inline qstr leaf_qstr(om_parse_node_t pn) { return (qstr)om_parse_node_leaf_arg(pn); }
static inline bool is_id(om_parse_node_t pn, qstr q) { return om_parse_node_is_id(pn) && leaf_qstr(pn) == q; }
// The scratch slot the parser appends to funcdef, lambdef, classdef and
// comp_for nodes (their last child) holds the node's scope from pass 1 on.
static inline scope_t *scratch_scope(const om_parse_node_struct_t *pns) {
    return reinterpret_cast<scope_t *>(pns->nodes[om_parse_node_struct_num_nodes(pns) - 1]);
}
static inline void set_scratch_scope(om_parse_node_struct_t *pns, scope_t *scope) {
    pns->nodes[om_parse_node_struct_num_nodes(pns) - 1] = (om_parse_node_t)scope;
}
// The except-level bookkeeping of a handler block opened with setup_block.
void compile_increase_except_level(compiler_t *comp);
// Closes the innermost handler block: END_FINALLY.
void compile_decrease_except_level(compiler_t *comp);

// ---- py/compile_expr.cpp -------------------------------------------------------------------

void c_if_cond(compiler_t *comp, om_parse_node_t pn, bool jump_if, unsigned label);
// The call's arguments (null, one argument or an arglist), then CALL_FUNCTION
// or CALL_METHOD; n_extra positionals are already on the stack.
void compile_trailer_paren_helper(compiler_t *comp, om_parse_node_t pn_arglist, bool is_method, size_t n_extra);
void compile_namedexpr_helper(compiler_t *comp, om_parse_node_t pn_name, om_parse_node_t pn_expr);
// Loads the method `method` of TOS, calls it and awaits the result.
void compile_await_object_method(compiler_t *comp, qstr method);
void compile_yield_from(compiler_t *comp);

void compile_generic_tuple(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_namedexpr(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_or_and_test(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_binary_op(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_subscript(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, om_parse_node_struct_t *pns);

// ---- py/compile_stmt.cpp -------------------------------------------------------------------

void c_assign(compiler_t *comp, om_parse_node_t pn, assign_kind_t kind);

void compile_generic_all_nodes(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_expr_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_del_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_break_cont_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_return_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_yield_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_raise_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_import_name(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_import_from(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_global_nonlocal_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_assert_stmt(compiler_t *comp, om_parse_node_struct_t *pns);

// ---- py/compile_block.cpp ------------------------------------------------------------------

void compile_if_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_while_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_for_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_try_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_with_stmt(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_async_stmt(compiler_t *comp, om_parse_node_struct_t *pns);

// ---- py/compile_func.cpp -------------------------------------------------------------------

// Makes the function, lambda, class body or comprehension of this_scope:
// MAKE_FUNCTION, or MAKE_CLOSURE over the cells it captures from here.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults);
void compile_comprehension(compiler_t *comp, om_parse_node_struct_t *pns, scope_kind_t kind);
// The body of a comprehension scope from its comp_for node.
void compile_scope_comp_iter(compiler_t *comp, om_parse_node_struct_t *pns_comp_for, om_parse_node_t pn_inner_expr,
                             size_t for_depth);
void compile_scope_func_param(compiler_t *comp, om_parse_node_t pn);
// Makes the function of a funcdef node and returns its name.
qstr compile_funcdef_helper(compiler_t *comp, om_parse_node_struct_t *pns, uint16_t emit_options);
void compile_funcdef_async(compiler_t *comp, om_parse_node_struct_t *pns_funcdef);

void compile_decorated(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_funcdef(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, om_parse_node_struct_t *pns);
void compile_classdef(compiler_t *comp, om_parse_node_struct_t *pns);
