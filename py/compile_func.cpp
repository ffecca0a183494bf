// Functions, lambdas, classes, comprehensions and decorators: the child
// scopes, their parameters and defaults, and the closures that make them.
#include "py/compile_internal.h"
#include "py/misc.h"

// ---- Closures -------------------------------------------------------------------------------------

static void load_closed_cell(void *ctx, const id_info_t *id) {
    // The context is the compiler that close_over_variables_etc hands to scope_closed_over, which
    // calls back here for the captured variables. The pushes pile up the cells that MAKE_CLOSURE
    // then gathers.
    compiler_t *comp = static_cast<compiler_t *>(ctx);
    // The cell object itself, not its contents.
    EMIT_ARG(load_local, id->qst, id->local_num, OM_EMIT_IDOP_LOCAL_FAST);
}

// Defaults must already be on the stack if either count is non-zero: the positional tuple or a
// null, then the keyword dict or a null. The cells go above them. Classes and comprehensions pass
// 0 and 0 and push nothing first.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    size_t n_closed = 0;
    // In the scope pass the child scope has only just been created and its identifiers are not
    // recorded yet, so its captures can't be asked for. Later passes know them and may choose
    // MAKE_CLOSURE instead.
    if (comp->pass != OM_PASS_SCOPE) {
        n_closed = scope_closed_over(comp->scope_cur, this_scope, load_closed_cell, comp);
    }
    if (n_closed == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_closure, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    }
}

// ---- Parameters ---------------------------------------------------------------------------------------

// Records one parameter in the scope being compiled (its scope pass).
void compile_scope_func_param(compiler_t *comp, om_parse_node_t pn) {
    scope_param_kind_t kind = SCOPE_PARAM_PLAIN;
    qstr qst = OM_QSTRnull;
    if (om_parse_node_is_id(pn)) {
        qst = leaf_qstr(pn);
    } else {
        om_parse_node_struct_t *pns = pns_of(pn);
        switch (pns_kind(pns)) {
            case OM_RULE_typedargslist_name:
            case OM_RULE_varargslist_name:
                qst = leaf_qstr(pns->nodes[0]);
                break;
            case OM_RULE_typedargslist_star:
            case OM_RULE_varargslist_star: {
                kind = SCOPE_PARAM_STAR;
                om_parse_node_t pn_name = pns->nodes[0];
                // An annotated `*args: T` wraps the name in a tfpdef node, whose first child is
                // the name. A bare `*` has a null here and leaves qst at OM_QSTRnull, which is all
                // that tells it apart from `*args` in scope_add_param.
                if (is_struct_kind(pn_name, OM_RULE_tfpdef)) {
                    pn_name = pns_of(pn_name)->nodes[0];
                }
                if (!om_parse_node_is_null(pn_name)) {
                    qst = leaf_qstr(pn_name);
                }
                break;
            }
            default:
                OM_ASSERT(pns_kind(pns) == OM_RULE_typedargslist_dbl_star ||
                          pns_kind(pns) == OM_RULE_varargslist_dbl_star);
                kind = SCOPE_PARAM_DBL_STAR;
                qst = leaf_qstr(pns->nodes[0]);
                break;
        }
    }
    // have_star is passed by address because it carries over from one parameter to the next. A
    // rejected parameter comes back as a message, reported against that parameter's own node.
    om_rom_error_text_t msg = scope_add_param(comp->scope_cur, kind, qst, &comp->have_star);
    if (msg != nullptr) {
        compile_syntax_error(comp, pn, msg);
    }
}

// One parameter's default, compiled in the enclosing scope: positional
// defaults are counted on the stack; keyword-only ones go into a dict that
// the first of them creates (after the positional tuple, or a null).
static void compile_funcdef_lambdef_param(compiler_t *comp, om_parse_node_t pn) {
    om_parse_node_t pn_default = OM_PARSE_NODE_NULL;
    qstr name = OM_QSTRnull;
    if (om_parse_node_is_id(pn)) {
        name = leaf_qstr(pn);
    } else {
        om_parse_node_struct_t *pns = pns_of(pn);
        switch (pns_kind(pns)) {
            // A def parameter has its annotation between the name and the default, so the default
            // is child 2. A lambda parameter has no annotation, so there it is child 1.
            case OM_RULE_typedargslist_name:
                name = leaf_qstr(pns->nodes[0]);
                pn_default = pns->nodes[2];
                break;
            case OM_RULE_varargslist_name:
                name = leaf_qstr(pns->nodes[0]);
                pn_default = pns->nodes[1];
                break;
            case OM_RULE_typedargslist_star:
            case OM_RULE_varargslist_star:
                // Both `*args` and a bare `*` end the positional parameters: from here on a
                // default is keyword-only and goes into the dict instead of being counted for the
                // tuple.
                comp->have_star = true;
                return;
            default:
                return;   // **kwargs
        }
    }
    if (om_parse_node_is_null(pn_default)) {
        // In `def f(a=1, b)` the count is 1 when b is reached, so b is rejected. In `def f(a=1, *,
        // b)` have_star is already set, and b is simply a required keyword argument.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, OM_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        // The value just stays on the stack. The tuple is built over all of them later, by the
        // first keyword-only default or, failing that, by compile_funcdef_lambdef.
        comp->num_default_params++;
        compile_node(comp, pn_default);
        return;
    }
    // For `def f(a=1, b=2, *, c=3)` the stack holds 1 and 2 here; they become the tuple (1, 2), an
    // empty map goes above it, then 3 and 'c' are pushed and stored. This has to happen before the
    // first dict value is compiled, or that value would end up among the positional ones.
    if (comp->num_dict_params == 0) {
        if (comp->num_default_params > 0) {
            EMIT_ARG(build, comp->num_default_params, OM_EMIT_BUILD_TUPLE);
        } else {
            EMIT(load_null);
        }
        EMIT_ARG(build, 0, OM_EMIT_BUILD_MAP);
    }
    comp->num_dict_params++;
    // Value first, then key: that is the order in which store_map finds them. The map stays below,
    // ready for the next keyword-only default.
    compile_node(comp, pn_default);
    EMIT_ARG(load_const_str, name);
    EMIT(store_map);
}

// A bare `*` only marks where the keyword-only parameters start, so at
// least one named parameter must follow it (`**kw` does not count).
static bool bare_star_has_no_names(om_parse_node_t pn_params, size_t list_kind) {
    om_parse_node_t *nodes;
    size_t n = om_parse_node_extract_list(&pn_params, list_kind, &nodes);
    bool after_bare_star = false;
    for (size_t i = 0; i < n; i++) {
        om_parse_node_t pn = nodes[i];
        if (is_struct_kind(pn, OM_RULE_typedargslist_star) || is_struct_kind(pn, OM_RULE_varargslist_star)) {
            om_parse_node_t pn_name = pns_of(pn)->nodes[0];
            if (is_struct_kind(pn_name, OM_RULE_tfpdef)) {
                pn_name = pns_of(pn_name)->nodes[0];
            }
            // A named `*args` sets this to false, since it may stand last. After a bare `*` the
            // flag stays true until a plain or defaulted name turns up, so `(*, a)` passes while
            // `(*)` and `(*, **kw)` are reported.
            after_bare_star = om_parse_node_is_null(pn_name);
        } else if (after_bare_star && (om_parse_node_is_id(pn) || is_struct_kind(pn, OM_RULE_typedargslist_name) ||
                                       is_struct_kind(pn, OM_RULE_varargslist_name))) {
            return false;
        }
    }
    return after_bare_star;
}

// The defaults of a function or lambda, then the function itself. The
// counters are saved around it: a default may itself hold a lambda.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, om_parse_node_t pn_params, size_t list_kind) {
    // This test comes before the counters are saved, so the early return has nothing to restore.
    if (bare_star_has_no_names(pn_params, list_kind)) {
        compile_syntax_error(comp, pn_params, OM_ERROR_TEXT("named arguments must follow bare *"));
        return;
    }
    bool saved_have_star = comp->have_star;
    uint16_t saved_dict = comp->num_dict_params;
    uint16_t saved_default = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_all(comp, pn_params, list_kind, compile_funcdef_lambdef_param);
    if (!comp_has_error(comp)) {
        // With only positional defaults no parameter has built the tuple yet, so it is built here
        // and a null stands in for the missing dict. If there were keyword-only defaults, both are
        // already on the stack; if there were no defaults at all, nothing is pushed.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT_ARG(build, comp->num_default_params, OM_EMIT_BUILD_TUPLE);
            EMIT(load_null);
        }
        scope->num_def_pos_args = comp->num_default_params;
        if (comp->num_dict_params > 0) {
            scope->scope_flags |= OM_SCOPE_FLAG_DEFKWARGS;
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }
    // Restored after an error too, so an enclosing parameter list that was halfway through its own
    // defaults gets its counts back.
    comp->have_star = saved_have_star;
    comp->num_dict_params = saved_dict;
    comp->num_default_params = saved_default;
}

// ---- def, lambda, class --------------------------------------------------------------------------------

// funcdef: NAME, parameters, return annotation, body, scratch slot.
qstr compile_funcdef_helper(compiler_t *comp, om_parse_node_struct_t *pns, uint16_t emit_options) {
    OM_ASSERT(pns_kind(pns) == OM_RULE_funcdef);
    // The scope is created once and kept in the node. Later passes must find the same one, because
    // it holds the identifiers recorded in the scope pass.
    if (comp->pass == OM_PASS_SCOPE) {
        set_scratch_scope(pns, scope_new_and_link(comp, SCOPE_FUNCTION, (om_parse_node_t)pns, emit_options));
    }
    scope_t *fscope = scratch_scope(pns);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], OM_RULE_typedargslist);
    return fscope->simple_name;
}

// Only the plain statement stores the name here. compile_decorated calls the helper instead, so
// that it can apply the decorators before the store.
void compile_funcdef(compiler_t *comp, om_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, OM_EMIT_OPT_NONE);
    compile_store_id(comp, name);
}

// async def: a generator that is also marked async.
static qstr compile_funcdef_async_helper(compiler_t *comp, om_parse_node_struct_t *pns, uint16_t emit_options) {
    qstr name = compile_funcdef_helper(comp, pns, emit_options);
    // The flags are set after the helper because in the scope pass the scope does not exist before
    // it. Setting them again in later passes changes nothing.
    scratch_scope(pns)->scope_flags |= OM_SCOPE_FLAG_GENERATOR | OM_SCOPE_FLAG_ASYNC;
    return name;
}

void compile_funcdef_async(compiler_t *comp, om_parse_node_struct_t *pns_funcdef) {
    qstr name = compile_funcdef_async_helper(comp, pns_funcdef, OM_EMIT_OPT_NONE);
    compile_store_id(comp, name);
}

// lambdef: parameters, body, scratch slot.
void compile_lambdef(compiler_t *comp, om_parse_node_struct_t *pns) {
    // A lambda is an expression, so its function is left on the stack and no name is stored. The
    // parameters are child 0, as there is no name in front of them.
    if (comp->pass == OM_PASS_SCOPE) {
        set_scratch_scope(pns, scope_new_and_link(comp, SCOPE_LAMBDA, (om_parse_node_t)pns, OM_EMIT_OPT_NONE));
    }
    compile_funcdef_lambdef(comp, scratch_scope(pns), pns->nodes[0], OM_RULE_varargslist);
}

// classdef: NAME, bases (null, classdef_2 for `()`, one argument or an
// arglist), body, scratch slot. The class builder is called with the body's
// function, the name, then the bases and keywords.
static qstr compile_classdef_helper(compiler_t *comp, om_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == OM_PASS_SCOPE) {
        set_scratch_scope(pns, scope_new_and_link(comp, SCOPE_CLASS, (om_parse_node_t)pns, emit_options));
    }
    scope_t *cscope = scratch_scope(pns);
    // The builder has to lie below its arguments, so it is loaded before the body's function and
    // the name.
    EMIT(load_build_class);
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    om_parse_node_t pn_bases = pns->nodes[1];
    // `class A():` arrives wrapped in classdef_2. Its child is passed on even when null, which the
    // call helper takes as no further arguments.
    if (is_struct_kind(pn_bases, OM_RULE_classdef_2)) {
        pn_bases = pns_of(pn_bases)->nodes[0];
    }
    // The 2 counts the body's function and the class name, already pushed. For `class A(B)` the
    // builder is therefore called with three positional arguments.
    compile_trailer_paren_helper(comp, pn_bases, false, 2);
    return cscope->simple_name;
}

void compile_classdef(compiler_t *comp, om_parse_node_struct_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, OM_EMIT_OPT_NONE);
    compile_store_id(comp, name);
}

// ---- Decorators ------------------------------------------------------------------------------------------

// A decorator naming the firmware's own module: only @ombrel.bytecode exists,
// and it only selects the emitter. Returns true when handled (or rejected).
static bool compile_built_in_decorator(compiler_t *comp, om_parse_node_struct_t *pns_dec, const om_parse_node_t *names,
                                       size_t n_names, uint16_t *emit_options) {
    // The first name alone decides: a decorator that starts with it is settled at compile time and
    // never looked up as a variable.
    if (!is_id(names[0], OM_QSTR_ombrel)) {
        return false;
    }
    // Child 1 is the call trailer, so `@ombrel.bytecode()` is rejected, as are `@ombrel` alone and
    // any longer dotted name.
    if (n_names != 2 || !is_id(names[1], OM_QSTR_bytecode) || !om_parse_node_is_null(pns_dec->nodes[1])) {
        compile_syntax_error(comp, (om_parse_node_t)pns_dec, OM_ERROR_TEXT("invalid built-in decorator"));
        return true;
    }
    *emit_options = OM_EMIT_OPT_BYTECODE;
    return true;
}

void compile_decorated(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_decs = pns->nodes[0];
    om_parse_node_t *decs;
    size_t n = om_parse_node_extract_list(&pn_decs, OM_RULE_decorators, &decs);
    uint16_t emit_options = OM_EMIT_OPT_NONE;
    size_t n_built_in = 0;
    // Decorator expressions are evaluated from top to bottom, before the function or class is
    // made, and their values wait on the stack.
    for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
        om_parse_node_struct_t *pns_dec = pns_of(decs[i]);
        om_parse_node_t pn_name = pns_dec->nodes[0];
        om_parse_node_t *names;
        size_t n_names = om_parse_node_extract_list(&pn_name, OM_RULE_dotted_name, &names);
        // A built-in decorator pushes nothing. It is counted so that the loop at the end emits one
        // call fewer; an extra call would take a value that is not a decorator.
        if (compile_built_in_decorator(comp, pns_dec, names, n_names, &emit_options)) {
            n_built_in++;
            continue;
        }
        compile_node(comp, names[0]);
        for (size_t j = 1; j < n_names; j++) {
            EMIT_ARG(attr, leaf_qstr(names[j]), OM_EMIT_ATTR_LOAD);
        }
        if (!om_parse_node_is_null(pns_dec->nodes[1])) {
            compile_node(comp, pns_dec->nodes[1]);   // the call's trailer
        }
    }
    // A rejected decorator also ends the loop above, so this check has to come before the body is
    // compiled and the calls are emitted.
    if (comp_has_error(comp)) {
        return;
    }
    om_parse_node_struct_t *pns_body = pns_of(pns->nodes[1]);
    qstr name;
    switch (pns_kind(pns_body)) {
        case OM_RULE_funcdef:
            name = compile_funcdef_helper(comp, pns_body, emit_options);
            break;
        case OM_RULE_async_funcdef:
            name = compile_funcdef_async_helper(comp, pns_of(pns_body->nodes[0]), emit_options);
            break;
        default:
            OM_ASSERT(pns_kind(pns_body) == OM_RULE_classdef);
            name = compile_classdef_helper(comp, pns_body, emit_options);
            break;
    }
    // Innermost decorator first: it was evaluated last.
    for (size_t i = n_built_in; i < n; i++) {
        // For `@a`, `@b`, `def f` the stack is a, b, f. The first call makes b(f), the second
        // a(b(f)), and that result is what the name is bound to.
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

// ---- Comprehensions -------------------------------------------------------------------------------------

// pns: the element and its comp_for (a testlist_comp, dictorsetmaker or
// argument node). The outermost iterable is evaluated here and passed in.
void compile_comprehension(compiler_t *comp, om_parse_node_struct_t *pns, scope_kind_t kind) {
    om_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    OM_ASSERT(pns_kind(pns_comp_for) == OM_RULE_comp_for);
    if (comp->pass == OM_PASS_SCOPE) {
        set_scratch_scope(pns_comp_for, scope_new_and_link(comp, kind, (om_parse_node_t)pns, OM_EMIT_OPT_NONE));
    }
    scope_t *this_scope = scratch_scope(pns_comp_for);
    // The function goes below its one argument. The iterable is compiled while the enclosing scope
    // is still current, so names in it, as in `[x for x in x]`, are looked up outside the
    // comprehension.
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression receives a ready iterator, so a value that can't be iterated fails
    // where the expression is evaluated, not at the first next().
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// comp_for: target, iterable, comp_iter (null, comp_if or comp_for),
// scratch slot. The loop's stack iterator is on the stack; the collection
// lies below all the loops' iterators.
void compile_scope_comp_iter(compiler_t *comp, om_parse_node_struct_t *pns_comp_for, om_parse_node_t pn_inner_expr,
                             size_t for_depth) {
    unsigned l_top = comp_next_label(comp, (om_parse_node_t)pns_comp_for);
    unsigned l_end = comp_next_label(comp, (om_parse_node_t)pns_comp_for);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    om_parse_node_t pn_iter = pns_comp_for->nodes[2];
    while (is_struct_kind(pn_iter, OM_RULE_comp_if) && !comp_has_error(comp)) {
        om_parse_node_struct_t *pns_if = pns_of(pn_iter);
        // A false condition jumps to l_top, which fetches the next item of this loop. Chained
        // conditions `if p if q` are tested in order, and the element is compiled only after all
        // of them pass.
        c_if_cond(comp, pns_if->nodes[0], false, l_top);
        pn_iter = pns_if->nodes[1];
    }
    if (om_parse_node_is_null(pn_iter)) {
        compile_node(comp, pn_inner_expr);
        if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(yield, OM_EMIT_YIELD_VALUE);
            EMIT(pop_top);
        } else {
            // Each enclosing loop keeps its iterator between the collection and the new element,
            // so the offset grows by four per level: 5 with one loop, 9 with two.
            EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
        }
    } else if (!comp_has_error(comp)) {
        om_parse_node_struct_t *pns_inner_for = pns_of(pn_iter);
        OM_ASSERT(pns_kind(pns_inner_for) == OM_RULE_comp_for);
        // An inner iterable is compiled inside the outer loop, after the outer target is stored,
        // so it may use that target and is evaluated afresh for each outer item.
        compile_node(comp, pns_inner_for->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_inner_for, pn_inner_expr, for_depth + 1);
    }
    // After an inner loop ends, control arrives here too and goes on with this loop's next item.
    // When the items run out, for_iter leaves through l_end.
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}
