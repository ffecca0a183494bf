// Simple statements: expression statements and every form of assignment,
// del, break/continue, return, raise, imports, declarations and assert.
#include <cstring>

#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/stackctrl.h"
#include "py/pystack.h"
#include "py/qstr.h"

void compile_generic_all_nodes(compiler_t *comp, om_parse_node_struct_t *pns) {
    for (size_t i = 0; i < pns_len(pns); i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp_has_error(comp)) {
            // The line is still 0 when the error was reported on a node that carries none, such as
            // a bare name. The innermost list fills it in first, and outer lists then leave it
            // alone, so the closest known line wins.
            if (comp->compile_error_line == 0 && om_parse_node_is_struct(pns->nodes[i])) {
                comp->compile_error_line = pns_of(pns->nodes[i])->source_line;
            }
            return;
        }
    }
}

// ---- Assignment targets ------------------------------------------------------------------------

static void cannot_assign(compiler_t *comp, om_parse_node_t pn) {
    compile_syntax_error(comp, pn, OM_ERROR_TEXT("can't assign to expression"));
}

// a.b or a[i] as a target: the object and all trailers but the last are
// evaluated, then the last is stored into (or, for an augmented assignment,
// loaded with what the store needs kept below it).
static void c_assign_atom_expr(compiler_t *comp, om_parse_node_struct_t *pns, assign_kind_t kind) {
    // A target such as `a.b[i]` has `a` as child 0 and the trailers `.b` and `[i]`. Only the last
    // trailer decides whether it can be assigned: `f().x` is accepted, `x.f()` is not.
    om_parse_node_t pn_trailers = pns->nodes[1];
    om_parse_node_t *trailers;
    size_t n = om_parse_node_extract_list(&pn_trailers, OM_RULE_atom_expr_trailers, &trailers);
    om_parse_node_t last = n > 0 ? trailers[n - 1] : OM_PARSE_NODE_NULL;
    bool bracket = is_struct_kind(last, OM_RULE_trailer_bracket);
    // This return also covers an empty trailer list, so n - 1 further down can't wrap around.
    if (!bracket && !is_struct_kind(last, OM_RULE_trailer_period)) {
        cannot_assign(comp, (om_parse_node_t)pns);
        return;
    }
    if (kind == ASSIGN_AUG_STORE) {
        // The object (and index) are below the new value.
        if (bracket) {
            // The stack is object, index, new value. Rotating gives value, object, index, the same
            // layout a plain store has, where the value was there first.
            EMIT(rot_three);
            EMIT_ARG(subscr, OM_EMIT_SUBSCR_STORE);
        } else {
            EMIT(rot_two);
            EMIT_ARG(attr, leaf_qstr(pns_of(last)->nodes[0]), OM_EMIT_ATTR_STORE);
        }
        return;
    }
    // For a plain store the value is already on the stack, and the object and index are evaluated
    // above it.
    compile_node(comp, pns->nodes[0]);
    compile_generic_nodes(comp, trailers, n - 1);
    if (bracket) {
        compile_node(comp, pns_of(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // The copies are consumed by the load, so object, index and old value remain. In
            // `a[f()] += 1` this is why f runs only once: the store reuses the kept pair instead
            // of compiling the target again.
            EMIT(dup_top_two);
            EMIT_ARG(subscr, OM_EMIT_SUBSCR_LOAD);
        } else {
            EMIT_ARG(subscr, OM_EMIT_SUBSCR_STORE);
        }
    } else {
        qstr attr = leaf_qstr(pns_of(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top);
            EMIT_ARG(attr, attr, OM_EMIT_ATTR_LOAD);
        } else {
            EMIT_ARG(attr, attr, OM_EMIT_ATTR_STORE);
        }
    }
}

// Unpacks TOS into n targets, one of which may be starred.
static void c_assign_tuple(compiler_t *comp, om_parse_node_t pn_whole, const om_parse_node_t *nodes, size_t n) {
    // SIZE_MAX means no starred target so far. It can't equal a real index, so the comparison with
    // i in the last loop is simply never true then.
    size_t star = SIZE_MAX;
    for (size_t i = 0; i < n; i++) {
        if (is_struct_kind(nodes[i], OM_RULE_star_expr)) {
            if (star != SIZE_MAX) {
                compile_syntax_error(comp, nodes[i], OM_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == SIZE_MAX) {
        EMIT_ARG(unpack_sequence, n);
    } else {
        // For `a, *b, c` the star is at 1 of 3, which gives one target on the left and one on the
        // right; b takes whatever lies between.
        size_t n_left = star;
        size_t n_right = n - star - 1;
        if (n_left > COMP_UNPACK_EX_MAX || n_right > COMP_UNPACK_EX_MAX) {
            // UNPACK_EX holds each count in one byte.
            compile_syntax_error(comp, pn_whole, OM_ERROR_TEXT("too many targets in starred assignment"));
            return;
        }
        EMIT_ARG(unpack_ex, n_left, n_right);
    }
    // Targets are stored left to right, each taking the top of the stack, so the unpacking must
    // leave the first item uppermost. A starred target is replaced by the expression under its
    // star, and nested lists unpack in turn.
    for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
        c_assign(comp, i == star ? pns_of(nodes[i])->nodes[0] : nodes[i], ASSIGN_STORE);
    }
}

// A parenthesised or bracketed target list; `()` is no target.
static void c_assign_display(compiler_t *comp, om_parse_node_struct_t *pns, assign_kind_t kind, bool is_list) {
    om_parse_node_t pn = pns->nodes[0];
    if (om_parse_node_is_null(pn)) {
        // An empty `[]` is accepted in a plain assignment and unpacks into zero targets. An
        // augmented assignment to it is rejected.
        if (!is_list || kind != ASSIGN_STORE) {
            cannot_assign(comp, (om_parse_node_t)pns);
            return;
        }
        c_assign_tuple(comp, (om_parse_node_t)pns, nullptr, 0);
        return;
    }
    if (is_struct_kind(pn, OM_RULE_testlist_comp)) {
        om_parse_node_struct_t *pns_list = pns_of(pn);
        // Two children with a comp_for as the second are a comprehension, not a pair of targets.
        // Augmented assignment can't work on several targets, so it is refused here as well.
        if (kind != ASSIGN_STORE ||
            (pns_len(pns_list) == 2 && is_struct_kind(pns_list->nodes[1], OM_RULE_comp_for))) {
            cannot_assign(comp, (om_parse_node_t)pns);
            return;
        }
        c_assign_tuple(comp, pn, pns_list->nodes, pns_len(pns_list));
        return;
    }
    if (!is_list) {
        c_assign(comp, pn, kind);   // parentheses around one target
        return;
    }
    if (kind != ASSIGN_STORE) {
        cannot_assign(comp, (om_parse_node_t)pns);
        return;
    }
    // Brackets around one target still unpack: `[a] = v` needs exactly one item in v, while `(a) =
    // v` stores v itself.
    c_assign_tuple(comp, (om_parse_node_t)pns, &pns->nodes[0], 1);
}

// Emits the store for one target, or for ASSIGN_AUG_LOAD the load that comes before it. For the
// two store kinds the value must be on the stack already. An augmented assignment calls this twice
// with the same node, first to load and then to store.
void c_assign(compiler_t *comp, om_parse_node_t pn, assign_kind_t kind) {
    om_cstack_check();   // recurses on nested target lists
    if (om_parse_node_is_id(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (!om_parse_node_is_struct(pn)) {
        cannot_assign(comp, pn);
        return;
    }
    om_parse_node_struct_t *pns = pns_of(pn);
    switch (pns_kind(pns)) {
        case OM_RULE_atom_expr_normal:
            c_assign_atom_expr(comp, pns, kind);
            break;
        case OM_RULE_testlist_star_expr:
        case OM_RULE_exprlist:
            if (kind != ASSIGN_STORE) {
                cannot_assign(comp, pn);
                return;
            }
            c_assign_tuple(comp, pn, pns->nodes, pns_len(pns));
            break;
        case OM_RULE_atom_paren:
            c_assign_display(comp, pns, kind, false);
            break;
        case OM_RULE_atom_bracket:
            c_assign_display(comp, pns, kind, true);
            break;
        default:
            cannot_assign(comp, pn);
            break;
    }
}

// ---- Expression statements and assignments -------------------------------------------------------

static void compile_expression_statement(compiler_t *comp, om_parse_node_t pn) {
    // At the prompt the value goes through __repl_print__, whose own result is dropped. This comes
    // before the constant test, so a constant typed at module level is still printed. Statements
    // inside a function take the ordinary path.
    if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
        EMIT_ARG(load_global, OM_QSTR___repl_print__, OM_EMIT_IDOP_GLOBAL_GLOBAL);
        compile_node(comp, pn);
        EMIT_ARG(call_function, 1, 0, 0);
        EMIT(pop_top);
        return;
    }
    if (om_parse_node_is_const(pn)) {
        return;   // nothing to evaluate
    }
    compile_node(comp, pn);
    EMIT(pop_top);
}

// a, b = c, d with exactly two plain targets and two values: no tuple.
static bool is_swap_form(om_parse_node_t lhs, om_parse_node_t rhs) {
    if (!is_struct_kind(lhs, OM_RULE_testlist_star_expr) || !is_struct_kind(rhs, OM_RULE_testlist_star_expr)) {
        return false;
    }
    om_parse_node_struct_t *l = pns_of(lhs);
    om_parse_node_struct_t *r = pns_of(rhs);
    return pns_len(l) == 2 && pns_len(r) == 2 && !is_struct_kind(l->nodes[0], OM_RULE_star_expr) &&
           !is_struct_kind(l->nodes[1], OM_RULE_star_expr);
}

// An annotation applies to one target: a name, an attribute or an item,
// possibly in parentheses; never a tuple or list of targets.
static bool is_single_annotation_target(om_parse_node_t pn) {
    for (;;) {
        if (om_parse_node_is_id(pn) || is_struct_kind(pn, OM_RULE_atom_expr_normal)) {
            return true;
        }
        if (!is_struct_kind(pn, OM_RULE_atom_paren)) {
            return false;
        }
        pn = pns_of(pn)->nodes[0];
        if (om_parse_node_is_null(pn) || is_struct_kind(pn, OM_RULE_testlist_comp)) {
            return false;
        }
    }
}

// The right-hand child's kind selects the form: none, an annotation, an augmented assignment, a
// chain, or a single value. Values are compiled before plain targets, so the right side runs
// first.
void compile_expr_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t lhs = pns->nodes[0];
    om_parse_node_t rhs = pns->nodes[1];
    if (om_parse_node_is_null(rhs)) {
        compile_expression_statement(comp, lhs);
        return;
    }
    if (is_struct_kind(rhs, OM_RULE_annassign)) {
        om_parse_node_struct_t *pns_ann = pns_of(rhs);
        // Checked before looking for a value, so `a, b: T` is an error with or without one.
        if (!is_single_annotation_target(lhs)) {
            compile_syntax_error(comp, lhs, OM_ERROR_TEXT("only a single target can be annotated"));
            return;
        }
        if (om_parse_node_is_null(pns_ann->nodes[1])) {
            // x: T alone binds nothing and evaluates nothing, but makes x local in a function.
            if (comp->pass == OM_PASS_SCOPE && om_parse_node_is_id(lhs) &&
                scope_kind_is_func_like(comp->scope_cur->kind)) {
                om_emit_common_get_id_for_modification(comp->scope_cur, leaf_qstr(lhs));
            }
            return;
        }
        // Only the value is compiled; the annotation itself is not evaluated in this form either.
        compile_node(comp, pns_ann->nodes[1]);
        c_assign(comp, lhs, ASSIGN_STORE);
        return;
    }
    if (is_struct_kind(rhs, OM_RULE_expr_stmt_augassign)) {
        om_parse_node_struct_t *pns_aug = pns_of(rhs);
        uintptr_t tok = om_parse_node_leaf_arg(pns_aug->nodes[0]);
        OM_ASSERT(tok >= OM_TOKEN_DEL_PIPE_EQUAL && tok <= OM_TOKEN_DEL_DBL_STAR_EQUAL);
        // For `x.n += v` the stack goes from x, x.n to x, x.n, v and then to x, result, which is
        // the layout the ASSIGN_AUG_STORE step expects.
        c_assign(comp, lhs, ASSIGN_AUG_LOAD);
        compile_node(comp, pns_aug->nodes[1]);
        // One subtraction maps the token to its operator, so the augmented-assignment tokens and
        // the binary operators must be kept in the same order.
        EMIT_ARG(binary_op, (om_binary_op_t)(tok - 62));
        c_assign(comp, lhs, ASSIGN_AUG_STORE);
        return;
    }
    if (is_struct_kind(rhs, OM_RULE_expr_stmt_assign_list)) {
        // a = b = v: v once, stored into the targets left to right.
        om_parse_node_struct_t *pns_list = pns_of(rhs);
        // The last child is the value and those before it are the further targets; the first
        // target is lhs. For `a = b = c = v` the list is b, c, v and n_mid is 2.
        size_t n_mid = pns_len(pns_list) - 1;
        compile_node(comp, pns_list->nodes[n_mid]);
        if (n_mid > 0) {
            EMIT(dup_top);
        }
        c_assign(comp, lhs, ASSIGN_STORE);
        for (size_t i = 0; i < n_mid && !comp_has_error(comp); i++) {
            // Each store uses up one copy, so another is made while more targets follow. With b
            // and c left, b gets a fresh copy and c takes the last one, which leaves the stack as
            // it was before the statement.
            if (i + 1 < n_mid) {
                EMIT(dup_top);
            }
            c_assign(comp, pns_list->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    if (is_swap_form(lhs, rhs)) {
        om_parse_node_struct_t *l = pns_of(lhs);
        om_parse_node_struct_t *r = pns_of(rhs);
        compile_node(comp, r->nodes[0]);
        compile_node(comp, r->nodes[1]);
        // After `a, b = c, d` has pushed c and d, rotating puts c on top, so a is stored first and
        // b second. Both values are read before either store, which is what makes `a, b = b, a`
        // swap.
        EMIT(rot_two);
        c_assign(comp, l->nodes[0], ASSIGN_STORE);
        c_assign(comp, l->nodes[1], ASSIGN_STORE);
        return;
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs, ASSIGN_STORE);
}

// ---- del ---------------------------------------------------------------------------------------

static void c_del_stmt(compiler_t *comp, om_parse_node_t pn);

// Deletes the targets from left to right and stops at the first one that raises a compile error.
static void c_del_each(compiler_t *comp, const om_parse_node_t *nodes, size_t n) {
    for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
        c_del_stmt(comp, nodes[i]);
    }
}

static void cannot_delete(compiler_t *comp, om_parse_node_t pn) {
    compile_syntax_error(comp, pn, OM_ERROR_TEXT("can't delete expression"));
}

static void c_del_atom_expr(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_trailers = pns->nodes[1];
    om_parse_node_t *trailers;
    size_t n = om_parse_node_extract_list(&pn_trailers, OM_RULE_atom_expr_trailers, &trailers);
    om_parse_node_t last = n > 0 ? trailers[n - 1] : OM_PARSE_NODE_NULL;
    bool bracket = is_struct_kind(last, OM_RULE_trailer_bracket);
    // As for assignment, only the last trailer counts: `del f().x` is accepted and `del x.f()` is
    // not. An empty trailer list returns here too, before n - 1 is used.
    if (!bracket && !is_struct_kind(last, OM_RULE_trailer_period)) {
        cannot_delete(comp, (om_parse_node_t)pns);
        return;
    }
    // Everything up to the last trailer is evaluated as an ordinary load; only the last one
    // becomes a delete.
    compile_node(comp, pns->nodes[0]);
    compile_generic_nodes(comp, trailers, n - 1);
    if (bracket) {
        compile_node(comp, pns_of(last)->nodes[0]);
        EMIT_ARG(subscr, OM_EMIT_SUBSCR_DELETE);
    } else {
        EMIT_ARG(attr, leaf_qstr(pns_of(last)->nodes[0]), OM_EMIT_ATTR_DELETE);
    }
}

static void c_del_stmt(compiler_t *comp, om_parse_node_t pn) {
    om_cstack_check();   // recurses on nested target lists
    if (om_parse_node_is_id(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (!om_parse_node_is_struct(pn)) {
        cannot_delete(comp, pn);
        return;
    }
    om_parse_node_struct_t *pns = pns_of(pn);
    switch (pns_kind(pns)) {
        case OM_RULE_atom_expr_normal:
            c_del_atom_expr(comp, pns);
            return;
        case OM_RULE_exprlist:
            c_del_each(comp, pns->nodes, pns_len(pns));
            return;
        case OM_RULE_atom_paren:
        case OM_RULE_atom_bracket: {
            om_parse_node_t inner = pns->nodes[0];
            if (is_struct_kind(inner, OM_RULE_testlist_comp)) {
                om_parse_node_struct_t *pns_list = pns_of(inner);
                // A list or generator comprehension has the same node kind as a target list and is
                // told apart by its comp_for child.
                if (pns_len(pns_list) == 2 && is_struct_kind(pns_list->nodes[1], OM_RULE_comp_for)) {
                    cannot_delete(comp, pn);
                    return;
                }
                c_del_each(comp, pns_list->nodes, pns_len(pns_list));
            } else if (!om_parse_node_is_null(inner)) {
                c_del_stmt(comp, inner);
            }
            return;
        }
        default:
            cannot_delete(comp, pn);
            return;
    }
}

void compile_del_stmt(compiler_t *comp, om_parse_node_struct_t *pns) { c_del_stmt(comp, pns->nodes[0]); }

// ---- Flow ----------------------------------------------------------------------------------------

void compile_break_cont_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    bool is_break = pns_kind(pns) == OM_RULE_break_stmt;
    // Both labels belong to the innermost loop. The break label may carry the
    // OM_EMIT_BREAK_FROM_FOR mark, so it is handed on unchanged.
    uint16_t label = is_break ? comp->break_label : comp->continue_label;
    if (label == COMP_LABEL_NONE) {
        compile_syntax_error(comp, (om_parse_node_t)pns,
                             is_break ? OM_ERROR_TEXT("'break' outside loop")
                                      : OM_ERROR_TEXT("'continue' outside loop"));
        return;
    }
    // Counts the handler blocks entered since the loop began. If the loop started at level 1 and
    // the statement sits inside two more try blocks, the level is 3 and two handlers are unwound.
    size_t depth = (size_t)(comp->cur_except_level - comp->break_continue_except_level);
    if (depth > COMP_UNWIND_DEPTH_MAX) {
        // The unwinding jump counts the handlers it leaves in seven bits.
        compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("too many nested blocks to leave"));
        return;
    }
    EMIT_ARG(unwind_jump, label, depth);
}

void compile_return_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    // A lambda, a class body and a comprehension have scope kinds of their own, so only a def body
    // passes.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (om_parse_node_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    if (comp->cur_except_level > 0) {
        // Returning through a finally or with handler pushes the value
        // again and a marker above it while the handler runs.
        EMIT_ARG(adjust_stack_size, 2);
        EMIT_ARG(adjust_stack_size, -2);
    }
    EMIT(return_value);
}

void compile_yield_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    // `yield` is an expression whose value is whatever was sent in; as a statement it has no use
    // for it and drops it.
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t arg = pns->nodes[0];
    // A bare `raise` passes no operand, `raise X` one, and `raise X from Y` two, with X pushed
    // before Y.
    if (om_parse_node_is_null(arg)) {
        EMIT_ARG(raise_varargs, 0);
    } else if (is_struct_kind(arg, OM_RULE_raise_stmt_arg)) {
        compile_node(comp, pns_of(arg)->nodes[0]);
        compile_node(comp, pns_of(arg)->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(raise_varargs, 1);
    }
}

void compile_assert_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    // Passes must take the same path here, because the label below is allocated only when
    // assertions are on. The setting must therefore not change while a module is being compiled.
    if (OM_STATE_VM(om_optimise_value) != 0) {
        return;   // optimised: no assertions
    }
    unsigned l_end = comp_next_label(comp, (om_parse_node_t)pns);
    // A true condition jumps over the raise. Otherwise AssertionError is raised, called with the
    // message if there is one and as the bare class if not; the message is evaluated only on
    // failure.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, OM_QSTR_AssertionError, OM_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!om_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---- Imports -------------------------------------------------------------------------------------

// The interned text of a NAME or dotted_name node ("a.b.c"), assembled in a
// buffer on the Python stack.
static qstr dotted_name_qstr(om_parse_node_t pn) {
    if (om_parse_node_is_id(pn)) {
        return leaf_qstr(pn);
    }
    om_parse_node_struct_t *pns = pns_of(pn);
    OM_ASSERT(pns_kind(pns) == OM_RULE_dotted_name);
    size_t n = pns_len(pns);
    // Starts with the dots between the parts: for `foo.ba` that is 1, and the names add 3 and 2 to
    // make 6. There is no room for a terminating zero, so the length is passed along with the
    // buffer.
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(leaf_qstr(pns->nodes[i]));
    }
    char *buf = static_cast<char *>(om_pystack_alloc(len));
    char *p = buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *p++ = '.';
        }
        qstr q = leaf_qstr(pns->nodes[i]);
        std::memcpy(p, qstr_str(q), qstr_len(q));
        p += qstr_len(q);
    }
    // Interning may raise; the buffer is then released by the jump.
    qstr q = qstr_from_strn(buf, len);
    om_pystack_free(buf);
    return q;
}

// import a.b.c [as d]: level 0, no from-list; binds a (or d, after loading b and c).
static void compile_dotted_as_name(compiler_t *comp, om_parse_node_t pn) {
    om_parse_node_t pn_name = pn;
    om_parse_node_t pn_alias = OM_PARSE_NODE_NULL;
    if (is_struct_kind(pn, OM_RULE_dotted_as_name)) {
        pn_name = pns_of(pn)->nodes[0];
        pn_alias = pns_of(pn)->nodes[1];
    }
    // IMPORT_NAME takes the level and the from-list from the stack, pushed in this order.
    EMIT_ARG(load_const_small_int, 0);
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    EMIT_ARG(import, dotted_name_qstr(pn_name), OM_EMIT_IMPORT_NAME);
    if (om_parse_node_is_null(pn_alias)) {
        // Without an alias the name bound is the first part, so `import a.b.c` makes only `a`
        // visible and the rest is reached through it.
        qstr top = om_parse_node_is_id(pn_name) ? leaf_qstr(pn_name) : leaf_qstr(pns_of(pn_name)->nodes[0]);
        compile_store_id(comp, top);
        return;
    }
    // With an alias the remaining parts are followed as attributes from the top module, so `import
    // a.b.c as d` stores c itself. A name without dots has nothing to follow.
    if (om_parse_node_is_struct(pn_name)) {
        om_parse_node_struct_t *pns = pns_of(pn_name);
        for (size_t i = 1; i < pns_len(pns); i++) {
            EMIT_ARG(attr, leaf_qstr(pns->nodes[i]), OM_EMIT_ATTR_LOAD);
        }
    }
    compile_store_id(comp, leaf_qstr(pn_alias));
}

void compile_import_name(compiler_t *comp, om_parse_node_struct_t *pns) {
    // Each comma-separated item is an import of its own, run and bound from left to right.
    apply_to_all(comp, pns->nodes[0], OM_RULE_dotted_as_names, compile_dotted_as_name);
}

// The level of a run of `.` and `...` tokens.
static size_t import_level(om_parse_node_t pn) {
    om_parse_node_t *dots;
    size_t n = om_parse_node_extract_list(&pn, OM_RULE_one_or_more_period_or_ellipsis, &dots);
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        // Three dots in a row arrive as one ellipsis token, so `....` is an ellipsis and a period,
        // 3 + 1 = 4 levels.
        level += om_parse_node_is_token_kind(dots[i], OM_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    return level;
}

void compile_import_from(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_module = pns->nodes[0];
    size_t level = 0;
    qstr module = OM_QSTR_;
    // "from . import" and "from .. import" (the dots alone: a token, or a
    // list of them once the empty module name has collapsed away).
    if (om_parse_node_is_token(pn_module) || is_struct_kind(pn_module, OM_RULE_one_or_more_period_or_ellipsis)) {
        // For `from .. import x` the dots are counted and module keeps its initial value. For
        // `from ..pkg import x` the next branch gives level 2 and module pkg; with no dots the
        // level stays 0.
        level = import_level(pn_module);
    } else if (is_struct_kind(pn_module, OM_RULE_import_from_2b)) {
        level = import_level(pns_of(pn_module)->nodes[0]);
        if (!om_parse_node_is_null(pns_of(pn_module)->nodes[1])) {
            module = dotted_name_qstr(pns_of(pn_module)->nodes[1]);
        }
    } else {
        module = dotted_name_qstr(pn_module);
    }
    EMIT_ARG(load_const_small_int, (om_int_t)level);
    if (om_parse_node_is_token_kind(pns->nodes[1], OM_TOKEN_OP_STAR)) {
        // The names a star import binds aren't known at compile time, so it is refused wherever
        // local variables would have to be resolved ahead of time.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_str, OM_QSTR__star_);
        EMIT_ARG(build, 1, OM_EMIT_BUILD_TUPLE);
        EMIT_ARG(import, module, OM_EMIT_IMPORT_NAME);
        // Takes the module that the previous instruction left. Unlike the form with names, no
        // pop_top follows, so this instruction must leave nothing behind.
        EMIT_ARG(import, module, OM_EMIT_IMPORT_STAR);
        return;
    }
    om_parse_node_t pn_names = pns->nodes[1];
    om_parse_node_t *names;
    size_t n = om_parse_node_extract_list(&pn_names, OM_RULE_import_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        // The from-list holds the names as written in the module, not their aliases. Each entry is
        // read as a structured node, even when there is only one.
        EMIT_ARG(load_const_str, leaf_qstr(pns_of(names[i])->nodes[0]));
    }
    EMIT_ARG(build, n, OM_EMIT_BUILD_TUPLE);
    EMIT_ARG(import, module, OM_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; i++) {
        om_parse_node_struct_t *pns_name = pns_of(names[i]);
        qstr name = leaf_qstr(pns_name->nodes[0]);
        // The module stays on the stack while its names are fetched one at a time; each store uses
        // up the fetched value, and the final pop_top drops the module.
        EMIT_ARG(import, name, OM_EMIT_IMPORT_FROM);
        compile_store_id(comp, om_parse_node_is_null(pns_name->nodes[1]) ? name : leaf_qstr(pns_name->nodes[1]));
    }
    EMIT(pop_top);
}

// ---- Declarations ----------------------------------------------------------------------------------

void compile_global_nonlocal_stmt(compiler_t *comp, om_parse_node_struct_t *pns) {
    // A declaration only changes how the scope classifies the name and produces no code, so later
    // passes have nothing to do.
    if (comp->pass != OM_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == OM_RULE_global_stmt;
    om_parse_node_t pn_names = pns->nodes[0];
    om_parse_node_t *names;
    size_t n = om_parse_node_extract_list(&pn_names, OM_RULE_name_list, &names);
    for (size_t i = 0; i < n; i++) {
        qstr q = leaf_qstr(names[i]);
        om_rom_error_text_t msg =
            is_global ? scope_declare_global(comp->scope_cur, q) : scope_declare_nonlocal(comp->scope_cur, q);
        // The first conflicting name is reported and the rest of the list is skipped; names before
        // it stay declared.
        if (msg != nullptr) {
            compile_syntax_error(comp, (om_parse_node_t)pns, msg);
            return;
        }
    }
}
