// Expressions: operators, conditions, calls and trailers, displays, slices,
// yield and await.
#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/stackctrl.h"

// Turns expression nodes of the parse tree into stack-machine code: a handler compiles its
// operands through compile_node, which leaves their values on the stack, then emits the
// instruction that consumes them. Conditions can instead go through c_if_cond, which emits jumps
// and leaves no value behind. Atoms are compiled first and their trailers (calls, subscripts,
// attributes) are then applied left to right to the value on top. Errors are recorded on the
// compiler state, so loops poll comp_has_error to stop early. Operator numbers are derived from
// rule and token numbers by fixed offsets, which the asserts here pin down.
static_assert(OM_BINARY_OP_OR == OM_RULE_expr - 13 && OM_BINARY_OP_AND == OM_RULE_and_expr - 13,
              "| ^ & take their operator numbers from their rule numbers");
static_assert(OM_BINARY_OP_OR == OM_TOKEN_OP_PIPE - 36 && OM_BINARY_OP_POWER == OM_TOKEN_OP_DBL_STAR - 36,
              "binary operator tokens map to operator numbers by an offset");
// Only the two ends of the range are checked; comparison_op relies on the comparison tokens
// between them having the same order as their operators.
static_assert(OM_BINARY_OP_LESS == OM_TOKEN_OP_LESS - 52 && OM_BINARY_OP_NOT_EQUAL == OM_TOKEN_OP_NOT_EQUAL - 52,
              "comparison tokens map to operator numbers by an offset");

// Elements are pushed left to right and the build instruction then collects that many values, so
// the count must equal the number of nodes compiled.
void compile_generic_tuple(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_generic_nodes(comp, pns->nodes, pns_len(pns));
    EMIT_ARG(build, pns_len(pns), OM_EMIT_BUILD_TUPLE);
}

// ---- Conditions -------------------------------------------------------------------------------

void c_if_cond(compiler_t *comp, om_parse_node_t pn, bool jump_if, unsigned label) {
    om_cstack_check();   // recurses on nested not/and/or without compile_node
    // The emitted code jumps to label when the truth of pn equals jump_if and otherwise falls
    // through, with the stack depth unchanged either way. A constant needs no test: a false one
    // jumps unconditionally when jump_if is false and emits nothing when it is true.
    if (om_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (om_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (om_parse_node_is_struct(pn)) {
        om_parse_node_struct_t *pns = pns_of(pn);
        size_t n = pns_len(pns);
        size_t kind = pns_kind(pns);
        if (kind == OM_RULE_or_test || kind == OM_RULE_and_test) {
            // `or` jumping on true (and `and` jumping on false): every operand
            // goes to the label. Otherwise all but the last go past the test.
            bool direct = (kind == OM_RULE_or_test) == jump_if;
            // With jump_if true, `a or b` becomes "if a jump label; if b jump label": any one
            // operand settles the outcome, so no extra label is needed.
            if (direct) {
                for (size_t i = 0; i < n && !comp_has_error(comp); i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
                return;
            }
            // With jump_if false, `a or b` needs both operands false. A true `a` jumps to l_past,
            // skipping the rest, and only the last operand `b` may jump to label. The sense is
            // therefore inverted for the operands before the last.
            unsigned l_past = comp_next_label(comp, pn);
            for (size_t i = 0; i + 1 < n && !comp_has_error(comp); i++) {
                c_if_cond(comp, pns->nodes[i], !jump_if, l_past);
            }
            c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
            EMIT_ARG(label_assign, l_past);
            return;
        }
        // Negation costs no instruction here: the wanted outcome is flipped and the operand tested
        // directly, so `not not a` flips twice and ends up as a plain test of `a`.
        if (kind == OM_RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Anything else is computed as a value, which the jump instruction pops whether or not it
    // jumps.
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---- Operators ----------------------------------------------------------------------------------

void compile_namedexpr_helper(compiler_t *comp, om_parse_node_t pn_name, om_parse_node_t pn_expr) {
    // Shared by `name := value` expressions and by the same form written as a call argument. The
    // target must be a plain identifier, so an attribute or subscript is rejected before any code
    // is emitted.
    if (!om_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, OM_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr target = leaf_qstr(pn_name);
    scope_t *scope = comp->scope_cur;
    // Name kinds are settled during the scope pass alone; later passes skip this block and store
    // through the entry it prepared.
    if (comp->pass == OM_PASS_SCOPE && scope_kind_is_comp(scope->kind)) {
        // Inside a comprehension the name binds in the enclosing scope,
        // honouring a global declaration there.
        scope_t *parent = scope->parent;
        id_info_t *pid = om_emit_common_get_id_for_modification(parent, target);
        id_info_t *id = scope_find(scope, target);
        // When the enclosing scope is the module, or declares the name global, the comprehension
        // must store to the global too. For example, `[y := x for x in a]` at module level marks y
        // as an explicit global in the comprehension's scope.
        if (pid->kind == ID_INFO_KIND_GLOBAL_EXPLICIT || parent->kind == SCOPE_MODULE) {
            // An entry that already has a non-global kind is a name the comprehension itself binds
            // or captures, and it cannot also be global.
            if (id != nullptr && id->kind != ID_INFO_KIND_GLOBAL_IMPLICIT && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
                compile_syntax_error(comp, pn_name, OM_ERROR_TEXT("identifier redefined as global"));
                return;
            }
            // The entry may already exist as an implicit global, so the kind is assigned after the
            // lookup to make it explicit in both cases.
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        } else if (id != nullptr && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            // Used before in the comprehension: now captured instead.
            scope_check_to_close_over(scope, id);
            // A kind that is still implicit global means no enclosing binding was found to
            // capture.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                compile_syntax_error(comp, pn_name, OM_ERROR_TEXT("no binding for nonlocal found"));
                return;
            }
        } else {
            // The helper returns null on success and otherwise the message to report.
            om_rom_error_text_t msg = scope_declare_nonlocal(scope, target);
            if (msg != nullptr) {
                compile_syntax_error(comp, pn_name, msg);
                return;
            }
        }
    }
    compile_node(comp, pn_expr);
    // The store consumes one copy; the other stays as the value of the whole expression.
    EMIT(dup_top);
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// In `x if c else y`, x is nodes[0], while c and y sit in the else node. The condition is compiled
// first although it is written second, so only the chosen branch is evaluated at run time.
void compile_test_if_expr(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_struct_t *pns_else = pns_of(pns->nodes[1]);
    OM_ASSERT(pns_kind(pns_else) == OM_RULE_test_if_else);
    unsigned l_fail = comp_next_label(comp, pns->nodes[1]);
    unsigned l_end = comp_next_label(comp, pns->nodes[1]);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1);   // the first branch's value is not there
    compile_node(comp, pns_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// Value form of the short-circuit operators. In `a or b or c`, a true `a` jumps to l_end and stays
// on the stack as the result; otherwise it is popped and `b` is evaluated. The last operand needs
// no test, as it is the result whatever its truth.
void compile_or_and_test(compiler_t *comp, om_parse_node_struct_t *pns) {
    bool cond = pns_kind(pns) == OM_RULE_or_test;
    unsigned l_end = comp_next_label(comp, (om_parse_node_t)pns);
    size_t n = pns_len(pns);
    for (size_t i = 0; i + 1 < n && !comp_has_error(comp); i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(jump_if_or_pop, cond, l_end);
    }
    compile_node(comp, pns->nodes[n - 1]);
    EMIT_ARG(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, OM_UNARY_OP_NOT);
}

// An operator is either a single token or, for the two-word forms and `is`, a small node. KW_IN is
// handled first because it does not belong to the consecutive run of comparison tokens that the
// offset of 52 covers.
static om_binary_op_t comparison_op(om_parse_node_t pn_op) {
    if (om_parse_node_is_token(pn_op)) {
        uintptr_t tok = om_parse_node_leaf_arg(pn_op);
        if (tok == OM_TOKEN_KW_IN) {
            return OM_BINARY_OP_IN;
        }
        OM_ASSERT(tok >= OM_TOKEN_OP_LESS && tok <= OM_TOKEN_OP_NOT_EQUAL);
        return (om_binary_op_t)(tok - 52);
    }
    om_parse_node_struct_t *pns = pns_of(pn_op);
    if (pns_kind(pns) == OM_RULE_comp_op_not_in) {
        return OM_BINARY_OP_NOT_IN;
    }
    OM_ASSERT(pns_kind(pns) == OM_RULE_comp_op_is);
    // `is` and `is not` share one rule; the child is null for plain `is` and present when `not`
    // follows.
    return om_parse_node_is_null(pns->nodes[0]) ? OM_BINARY_OP_IS : OM_BINARY_OP_IS_NOT;
}

// a < b < c: each inner operand is kept below the result for the next test;
// a failing test leaves through the fail path, which drops it.
void compile_comparison(compiler_t *comp, om_parse_node_struct_t *pns) {
    size_t n = pns_len(pns);
    compile_node(comp, pns->nodes[0]);
    // Nodes alternate operand, operator, operand: `a < b` has 3 and `a < b < c` has 5. Only a
    // chain needs the fail path, so a single comparison allocates no labels.
    bool multi = n > 3;
    unsigned l_fail = multi ? comp_next_label(comp, (om_parse_node_t)pns) : 0;
    for (size_t i = 1; i + 1 < n && !comp_has_error(comp); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        bool more = i + 2 < n;
        if (more) {
            // With a and b on the stack, duplicating gives a b b and rotating gives b a b. The
            // comparison then consumes a and the upper b, leaving b under the result. A true
            // result is popped, and b becomes the left operand of the next test.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (more) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        unsigned l_end = comp_next_label(comp, (om_parse_node_t)pns);
        // A chain that reaches its last test has only the result on the stack, so it must jump
        // over the clean-up below.
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        EMIT_ARG(adjust_stack_size, 1);   // the spare operand under the result
        // A failing test arrives with b and the result; swapping them puts b on top, where it can
        // be dropped. Both paths then meet at l_end with one value.
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

// Reached when a starred expression is compiled as a value, which is an error here. Starred call
// arguments have a rule of their own, arglist_star, and do not come through this handler.
void compile_star_expr(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op(compiler_t *comp, om_parse_node_struct_t *pns) {
    // The node holds operands only, since its rule already names the operator. `a | b | c`
    // compiles a, b, OR, c, OR, which makes it left-associative.
    om_binary_op_t op = (om_binary_op_t)(pns_kind(pns) - 13);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < pns_len(pns) && !comp_has_error(comp); i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

// Operators of different kinds can be mixed at this level, so the tokens are kept between the
// operands. For `a * b / c`, i = 1 compiles b and emits the first operator, then i = 3 compiles c
// and emits the second, applied to the earlier result.
void compile_term(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < pns_len(pns) && !comp_has_error(comp); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        uintptr_t tok = om_parse_node_leaf_arg(pns->nodes[i]);
        // The subtraction of 36 below is meaningful only inside this token range.
        OM_ASSERT(tok >= OM_TOKEN_OP_PIPE && tok <= OM_TOKEN_OP_DBL_STAR);
        EMIT_ARG(binary_op, (om_binary_op_t)(tok - 36));
    }
}

// The operator is nodes[0] and the operand nodes[1]. A token that is neither plus nor minus is
// taken as invert, without a check.
void compile_factor_2(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    uintptr_t tok = om_parse_node_leaf_arg(pns->nodes[0]);
    om_unary_op_t op = tok == OM_TOKEN_OP_PLUS    ? OM_UNARY_OP_POSITIVE
                       : tok == OM_TOKEN_OP_MINUS ? OM_UNARY_OP_NEGATIVE
                                                  : OM_UNARY_OP_INVERT;
    EMIT_ARG(unary_op, op);
}

// The base is pushed before the exponent, so the operation finds them in written order.
void compile_power(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, OM_BINARY_OP_POWER);
}

// ---- Calls -----------------------------------------------------------------------------------------

// The arguments of a call. The call takes the positionals (plain or starred)
// from the stack first and the keyword pairs (k=v, **x) after them, so the
// positionals are compiled first, in order, and then the keyword arguments,
// in order: a `*x` written after a keyword argument is evaluated before it.
struct call_args_t {
    // Also gives the index of the next positional, used as its bit number in star_args. A starred
    // argument counts as one, however many values it expands to at run time.
    size_t n_positional;
    // Counts key and value pairs on the stack; a `**x` counts as one pair.
    size_t n_keyword;
    unsigned star_flags;
    // Bit i is set when positional i is starred: with no extra arguments, `f(a, *b, c, *d)` sets
    // bits 1 and 3, giving 2 + 8 = 10.
    om_uint_t star_args;
    bool seen_keyword;    // a k=v so far, in source order
    bool seen_dbl_star;   // a **x so far, in source order
    size_t n_args;        // arguments written (a bare generator must be alone)
};

// The argument rule covers three forms that differ in the second child: a comp_for makes it a
// generator expression, argument_3 makes it `name := value`, and anything else makes it `k=v`. The
// first two are positional.
static bool is_keyword_arg(om_parse_node_t pn) {
    if (is_struct_kind(pn, OM_RULE_arglist_dbl_star)) {
        return true;
    }
    return is_struct_kind(pn, OM_RULE_argument) && !is_struct_kind(pns_of(pn)->nodes[1], OM_RULE_comp_for) &&
           !is_struct_kind(pns_of(pn)->nodes[1], OM_RULE_argument_3);
}

// A positional argument (first pass, which also checks the order of all
// arguments).
static void compile_call_arg_positional(compiler_t *comp, om_parse_node_t pn, call_args_t *a) {
    // Keyword arguments emit nothing in this pass; noting that they occurred is enough to check
    // the order of what follows.
    if (is_keyword_arg(pn)) {
        if (is_struct_kind(pn, OM_RULE_arglist_dbl_star)) {
            a->seen_dbl_star = true;
        } else {
            a->seen_keyword = true;
        }
        return;
    }
    bool starred = is_struct_kind(pn, OM_RULE_arglist_star);
    // After `**x` neither a plain nor a starred positional may follow. After `k=v` only a plain
    // one is refused, so `f(k=1, *a)` is accepted and `f(k=1, a)` is not.
    if (a->seen_dbl_star) {
        compile_syntax_error(comp, pn, starred ? OM_ERROR_TEXT("* arg after **") : OM_ERROR_TEXT("positional arg after **"));
        return;
    }
    if (!starred && a->seen_keyword) {
        compile_syntax_error(comp, pn, OM_ERROR_TEXT("positional arg after keyword arg"));
        return;
    }
    if (starred) {
        // The argument's index becomes a shift count below, so it must stay within the mask. Plain
        // arguments set no bit and are not limited here.
        if (a->n_positional >= COMP_STAR_ARGS_MAX) {
            compile_syntax_error(comp, pn, OM_ERROR_TEXT("too many args for a starred call"));
            return;
        }
        a->star_flags |= OM_EMIT_STAR_FLAG_SINGLE;
        a->star_args |= (om_uint_t)1 << a->n_positional;
        compile_node(comp, pns_of(pn)->nodes[0]);
    } else if (is_struct_kind(pn, OM_RULE_argument)) {
        om_parse_node_struct_t *pns = pns_of(pn);
        if (is_struct_kind(pns->nodes[1], OM_RULE_comp_for)) {
            // `f(x for x in y)` may omit its own parentheses only as the sole argument; n_args
            // counts keyword arguments as well.
            if (a->n_args > 1) {
                compile_syntax_error(comp, pn, OM_ERROR_TEXT("generator expression must be parenthesized"));
                return;
            }
            // An argument node of this form has the element and its comp_for as its two children,
            // so it can be passed on as the comprehension itself.
            compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
        } else {
            compile_namedexpr_helper(comp, pns->nodes[0], pns_of(pns->nodes[1])->nodes[0]);
        }
    } else {
        compile_node(comp, pn);
    }
    // Incremented only after the argument is compiled, because the star mask above uses the old
    // value as this argument's index.
    a->n_positional++;
}

// A keyword argument (second pass).
static void compile_call_arg_keyword(compiler_t *comp, om_parse_node_t pn, call_args_t *a) {
    // Positionals were compiled in the first pass; compiling them again would push them twice.
    if (!is_keyword_arg(pn)) {
        return;
    }
    if (is_struct_kind(pn, OM_RULE_arglist_dbl_star)) {
        a->star_flags |= OM_EMIT_STAR_FLAG_DOUBLE;
        // The null fills the slot where a `k=v` has its name, so `**x` also occupies a key and
        // value pair and the call can walk the pairs uniformly.
        EMIT(load_null);
        compile_node(comp, pns_of(pn)->nodes[0]);
    } else {
        om_parse_node_struct_t *pns = pns_of(pn);
        // The grammar lets an expression stand on the left, so something like `f(a.b=1)` is
        // refused here.
        if (!om_parse_node_is_id(pns->nodes[0])) {
            compile_syntax_error(comp, pn, OM_ERROR_TEXT("LHS of keyword arg must be an id"));
            return;
        }
        EMIT_ARG(load_const_str, leaf_qstr(pns->nodes[0]));
        compile_node(comp, pns->nodes[1]);
    }
    a->n_keyword++;
}

void compile_trailer_paren_helper(compiler_t *comp, om_parse_node_t pn_arglist, bool is_method, size_t n_extra) {
    om_parse_node_t *args;
    // Presents the argument list as an array whatever its shape, so the loops below need no
    // separate case for an empty or single argument.
    size_t n_args = om_parse_node_extract_list(&pn_arglist, OM_RULE_arglist, &args);
    // n_extra seeds the positional count: values the caller has already pushed count as the first
    // positionals and take the lowest bit numbers in the star mask.
    call_args_t a = {n_extra, 0, 0, 0, false, false, n_args};
    for (size_t i = 0; i < n_args && !comp_has_error(comp); i++) {
        compile_call_arg_positional(comp, args[i], &a);
    }
    for (size_t i = 0; i < n_args && !comp_has_error(comp); i++) {
        compile_call_arg_keyword(comp, args[i], &a);
    }
    // After an error the counts may not match what was pushed, so no call is emitted.
    if (comp_has_error(comp)) {
        return;
    }
    if (a.n_positional > COMP_CALL_ARGS_MAX || a.n_keyword > COMP_CALL_ARGS_MAX) {
        // The call instruction packs each count into one byte.
        compile_syntax_error(comp, n_args > 0 ? args[0] : pn_arglist, OM_ERROR_TEXT("too many arguments"));
        return;
    }
    // The mask goes on top of the arguments and is pushed whenever any star flag is set. A call
    // with only `**x` therefore still pushes a mask, of value 0.
    if (a.star_flags) {
        EMIT_ARG(load_const_small_int, (om_int_t)a.star_args);
    }
    // call_method must be paired with an earlier load_method, which lays out the stack differently
    // from a plain load of the callee.
    if (is_method) {
        EMIT_ARG(call_method, a.n_positional, a.n_keyword, a.star_flags);
    } else {
        EMIT_ARG(call_function, a.n_positional, a.n_keyword, a.star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

// The object is already on the stack from the atom or the previous trailer; the index is pushed
// above it and both are replaced by the element.
void compile_trailer_bracket(compiler_t *comp, om_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, OM_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, om_parse_node_struct_t *pns) {
    EMIT_ARG(attr, leaf_qstr(pns->nodes[0]), OM_EMIT_ATTR_LOAD);
}

// super() inside a function: super, __class__ and the first parameter, then
// either a super method call (super().name(...)) or super(__class__, self).
// Returns the number of trailers consumed.
static size_t compile_super_call(compiler_t *comp, om_parse_node_t pn_super, om_parse_node_t *trailers, size_t n) {
    compile_node(comp, pn_super);
    compile_load_id(comp, OM_QSTR___class__);
    const scope_t *scope = comp->scope_cur;
    const id_info_t *first = nullptr;
    // Takes the first parameter in table order, so parameters must be recorded in the order they
    // are declared. A free entry is captured from an enclosing function and is passed over.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if ((scope->id_info[i].flags & ID_FLAG_IS_PARAM) && scope->id_info[i].kind != ID_INFO_KIND_FREE) {
            first = &scope->id_info[i];
            break;
        }
    }
    if (first == nullptr) {
        compile_syntax_error(comp, trailers[0], OM_ERROR_TEXT("super() can't find self"));
        // Claiming that all trailers are consumed keeps the caller's loop from compiling them
        // after the error.
        return n;
    }
    compile_load_id(comp, first->qst);
    // The three trailers of `super().name(...)` are the empty call, the attribute and the argument
    // list. Handling them together avoids creating a super object just to look up one method.
    if (n >= 3 && is_struct_kind(trailers[1], OM_RULE_trailer_period) &&
        is_struct_kind(trailers[2], OM_RULE_trailer_paren)) {
        EMIT_ARG(load_method, leaf_qstr(pns_of(trailers[1])->nodes[0]), true);
        compile_trailer_paren_helper(comp, pns_of(trailers[2])->nodes[0], true, 0);
        return 3;
    }
    // For other uses, such as `super().x`, only the empty call is consumed; super is called with
    // the class and first parameter, and the caller applies `.x` to the result.
    EMIT_ARG(call_function, 2, 0, 0);
    return 1;
}

// The dict display of OrderedDict({...}), or null.
static om_parse_node_struct_t *ordered_dict_display(om_parse_node_t pn_atom, om_parse_node_t *trailers, size_t n) {
    // Matches on the written name and on a non-empty display that is the only argument.
    // `OrderedDict({})`, a comprehension or a second argument gives null, and the ordinary call
    // path handles it.
    if (!is_id(pn_atom, OM_QSTR_OrderedDict) || n < 1 || !is_struct_kind(trailers[0], OM_RULE_trailer_paren)) {
        return nullptr;
    }
    om_parse_node_t arg = pns_of(trailers[0])->nodes[0];
    if (!is_struct_kind(arg, OM_RULE_atom_brace)) {
        return nullptr;
    }
    om_parse_node_t body = pns_of(arg)->nodes[0];
    if (is_struct_kind(body, OM_RULE_dictorsetmaker_item)) {
        return pns_of(arg);
    }
    // With several items only the first is examined here; compile_ordered_dict checks the others
    // as it stores them.
    if (is_struct_kind(body, OM_RULE_dictorsetmaker) &&
        is_struct_kind(pns_of(body)->nodes[0], OM_RULE_dictorsetmaker_item) &&
        is_struct_kind(pns_of(body)->nodes[1], OM_RULE_dictorsetmaker_list)) {
        return pns_of(arg);
    }
    return nullptr;
}

// OrderedDict() called bare, then each display item stored in source order.
static void compile_ordered_dict(compiler_t *comp, om_parse_node_struct_t *pns_brace) {
    // The empty mapping returned by this call stays on the stack while store_map consumes one key
    // and value at a time. Passing the display as an ordinary argument would first build a plain
    // dict and depend on that dict's order.
    EMIT_ARG(call_function, 0, 0, 0);
    om_parse_node_t body = pns_brace->nodes[0];
    if (is_struct_kind(body, OM_RULE_dictorsetmaker_item)) {
        compile_node(comp, body);
        EMIT(store_map);
        return;
    }
    om_parse_node_struct_t *pns = pns_of(body);
    om_parse_node_t *rest;
    om_parse_node_t pn_rest = pns_of(pns->nodes[1])->nodes[0];
    size_t n_rest = om_parse_node_extract_list(&pn_rest, OM_RULE_dictorsetmaker_list2, &rest);
    compile_node(comp, pns->nodes[0]);
    EMIT(store_map);
    for (size_t i = 0; i < n_rest && !comp_has_error(comp); i++) {
        if (!is_struct_kind(rest[i], OM_RULE_dictorsetmaker_item)) {
            compile_syntax_error(comp, rest[i], OM_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        compile_node(comp, rest[i]);
        EMIT(store_map);
    }
}

void compile_atom_expr_normal(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn_trailers = pns->nodes[1];
    om_parse_node_t *trailers;
    size_t n = om_parse_node_extract_list(&pn_trailers, OM_RULE_atom_expr_trailers, &trailers);
    size_t i = 0;
    om_parse_node_struct_t *od;
    // Only an empty `super()` directly in a function scope is special. `super(A, b)` has arguments
    // and takes the ordinary path.
    if (is_id(pns->nodes[0], OM_QSTR_super) && comp->scope_cur->kind == SCOPE_FUNCTION && n >= 1 &&
        is_struct_kind(trailers[0], OM_RULE_trailer_paren) && om_parse_node_is_null(pns_of(trailers[0])->nodes[0])) {
        i = compile_super_call(comp, pns->nodes[0], trailers, n);
    } else if ((od = ordered_dict_display(pns->nodes[0], trailers, n)) != nullptr) {
        compile_node(comp, pns->nodes[0]);
        compile_ordered_dict(comp, od);
        // The call trailer has been used up by the display, so the loop resumes with whatever
        // follows it.
        i = 1;
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    // The index starts after any trailers consumed above. In `a.b(c)[d]`, `.b` and `(c)` are
    // compiled as one method call and `[d]` then applies to its result; an attribute not followed
    // by a call is an ordinary load.
    for (; i < n && !comp_has_error(comp); i++) {
        if (i + 1 < n && is_struct_kind(trailers[i], OM_RULE_trailer_period) &&
            is_struct_kind(trailers[i + 1], OM_RULE_trailer_paren)) {
            // .name(...) calls the method without making a bound method.
            EMIT_ARG(load_method, leaf_qstr(pns_of(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_of(trailers[i + 1])->nodes[0], true, 0);
            // Skips the argument list just compiled; the loop's own step skips the attribute.
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// ---- Yield and await ------------------------------------------------------------------------------

static bool in_function_or_lambda(const compiler_t *comp) {
    // Looks only at the innermost scope, so a comprehension inside a function does not qualify.
    return comp->scope_cur->kind == SCOPE_FUNCTION || comp->scope_cur->kind == SCOPE_LAMBDA;
}

// Expects the iterator to delegate to on top of the stack. The None pushed above it is the first
// value sent in.
void compile_yield_from(compiler_t *comp) {
    EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    EMIT_ARG(yield, OM_EMIT_YIELD_FROM);
}

// Calls the named method, without arguments, on the object on top of the stack, then delegates to
// what it returns.
void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_yield_from(comp);
}

void compile_atom_expr_await(compiler_t *comp, om_parse_node_struct_t *pns) {
    if (!in_function_or_lambda(comp)) {
        compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("'await' outside function"));
        return;
    }
    // Same layout as atom_expr_normal: the atom and its trailers.
    compile_atom_expr_normal(comp, pns);
    // For `await f(x)`, the result of f(x) is on top here; its `__await__()` supplies the iterator
    // to delegate to.
    compile_await_object_method(comp, OM_QSTR___await__);
}

void compile_yield_expr(compiler_t *comp, om_parse_node_struct_t *pns) {
    if (!in_function_or_lambda(comp)) {
        compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("'yield' outside function"));
        return;
    }
    om_parse_node_t arg = pns->nodes[0];
    // A bare `yield` produces None, so the yield instruction has a value to take in each form.
    if (om_parse_node_is_null(arg)) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
        EMIT_ARG(yield, OM_EMIT_YIELD_VALUE);
    } else if (is_struct_kind(arg, OM_RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & OM_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (om_parse_node_t)pns, OM_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pns_of(arg)->nodes[0]);
        // The operand may be any iterable, whereas the delegation needs an iterator.
        EMIT_ARG(get_iter, false);
        compile_yield_from(comp);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(yield, OM_EMIT_YIELD_VALUE);
    }
}

// ---- Displays -----------------------------------------------------------------------------------------

// True when a testlist_comp holds an element and its comp_for.
static bool is_comprehension(om_parse_node_struct_t *pns) {
    // The length is tested first, so the second child is read only when there is one. A
    // two-element display also has length 2, and only the child's kind tells them apart.
    return pns_len(pns) == 2 && is_struct_kind(pns->nodes[1], OM_RULE_comp_for);
}

// An empty pair is the empty tuple, and a testlist_comp is either a generator expression or a
// tuple. Anything else is a parenthesized expression, compiled as itself with no tuple around it.
void compile_atom_paren(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn = pns->nodes[0];
    if (om_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, OM_EMIT_BUILD_TUPLE);
    } else if (is_struct_kind(pn, OM_RULE_testlist_comp)) {
        om_parse_node_struct_t *pns_list = pns_of(pn);
        if (is_comprehension(pns_list)) {
            compile_comprehension(comp, pns_list, SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, pns_list);
        }
    } else {
        compile_node(comp, pn);
    }
}

void compile_atom_bracket(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn = pns->nodes[0];
    if (om_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, OM_EMIT_BUILD_LIST);
    } else if (is_struct_kind(pn, OM_RULE_testlist_comp)) {
        om_parse_node_struct_t *pns_list = pns_of(pn);
        if (is_comprehension(pns_list)) {
            compile_comprehension(comp, pns_list, SCOPE_LIST_COMP);
        } else {
            compile_generic_nodes(comp, pns_list->nodes, pns_len(pns_list));
            EMIT_ARG(build, pns_len(pns_list), OM_EMIT_BUILD_LIST);
        }
    } else {
        // Unlike parentheses, brackets around a single expression still build something: a list of
        // one.
        compile_node(comp, pn);
        EMIT_ARG(build, 1, OM_EMIT_BUILD_LIST);
    }
}

// A dict or set display of the items first, rest[0..n_rest): the first item
// decides which; a mix is an error.
static void compile_dict_or_set(compiler_t *comp, om_parse_node_t first, om_parse_node_t *rest, size_t n_rest) {
    bool is_dict = is_struct_kind(first, OM_RULE_dictorsetmaker_item);
    // A map is created before its items, because store_map adds each pair to the map beneath it;
    // the count is passed as its size. A set is the reverse: its values pile up on the stack and
    // are collected at the end.
    if (is_dict) {
        EMIT_ARG(build, 1 + n_rest, OM_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i <= n_rest && !comp_has_error(comp); i++) {
        om_parse_node_t item = i == 0 ? first : rest[i - 1];
        // The first item always agrees with is_dict, so an error can only come from a later one:
        // `{1: 2, 3}` fails at 3.
        if (is_struct_kind(item, OM_RULE_dictorsetmaker_item) != is_dict) {
            compile_syntax_error(comp, item,
                                 is_dict ? OM_ERROR_TEXT("expecting key:value for dict")
                                         : OM_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, item);
        if (is_dict) {
            EMIT(store_map);
        }
    }
    if (!is_dict) {
        EMIT_ARG(build, 1 + n_rest, OM_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, om_parse_node_struct_t *pns) {
    om_parse_node_t pn = pns->nodes[0];
    // Empty braces mean a dict, not a set.
    if (om_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, OM_EMIT_BUILD_MAP);
        return;
    }
    if (!is_struct_kind(pn, OM_RULE_dictorsetmaker)) {
        compile_dict_or_set(comp, pn, nullptr, 0);
        return;
    }
    om_parse_node_struct_t *pns_maker = pns_of(pn);
    om_parse_node_t tail = pns_maker->nodes[1];
    if (is_struct_kind(tail, OM_RULE_comp_for)) {
        // Both comprehension forms share this rule; a key and value element makes it a dict
        // comprehension, a single value a set comprehension.
        bool is_dict = is_struct_kind(pns_maker->nodes[0], OM_RULE_dictorsetmaker_item);
        compile_comprehension(comp, pns_maker, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    OM_ASSERT(is_struct_kind(tail, OM_RULE_dictorsetmaker_list));
    om_parse_node_t pn_rest = pns_of(tail)->nodes[0];
    om_parse_node_t *rest;
    size_t n_rest = om_parse_node_extract_list(&pn_rest, OM_RULE_dictorsetmaker_list2, &rest);
    compile_dict_or_set(comp, pns_maker->nodes[0], rest, n_rest);
}

// As a result, `{f(): g()}` calls g before f at run time.
void compile_dictorsetmaker_item(compiler_t *comp, om_parse_node_struct_t *pns) {
    // Value first: STORE_MAP and the dict comprehension want the key on top.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// ---- Slices --------------------------------------------------------------------------------------------

// subscript_2 is `start subscript_3`; subscript_3 alone has no start. A
// missing bound loads None; a step makes a 3-item slice.
void compile_subscript(compiler_t *comp, om_parse_node_struct_t *pns) {
    // Pushes start, stop and an optional step in that order, then builds the slice. `x[1:]` gives
    // 1, None and a 2-item build; `x[::2]` gives None, None, 2 and a 3-item build.
    if (pns_kind(pns) == OM_RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        OM_ASSERT(is_struct_kind(pns->nodes[1], OM_RULE_subscript_3));
        // From here on both forms are read through the subscript_3 node, which describes what
        // follows the first colon.
        pns = pns_of(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    }
    om_parse_node_t pn = pns->nodes[0];
    om_parse_node_t pn_step = OM_PARSE_NODE_NULL;
    if (om_parse_node_is_null(pn)) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
    } else if (is_struct_kind(pn, OM_RULE_subscript_3c)) {
        EMIT_ARG(load_const_tok, OM_TOKEN_KW_NONE);
        pn_step = pns_of(pn)->nodes[0];
    } else if (is_struct_kind(pn, OM_RULE_subscript_3d)) {
        om_parse_node_struct_t *pns_d = pns_of(pn);
        compile_node(comp, pns_d->nodes[0]);
        // A second colon may have nothing after it: in `x[1:2:]` the step stays null and the slice
        // is built from two items.
        if (is_struct_kind(pns_d->nodes[1], OM_RULE_sliceop)) {
            pn_step = pns_of(pns_d->nodes[1])->nodes[0];
        }
    } else {
        compile_node(comp, pn);
    }
    if (om_parse_node_is_null(pn_step)) {
        EMIT_ARG(build, 2, OM_EMIT_BUILD_SLICE);
    } else {
        compile_node(comp, pn_step);
        EMIT_ARG(build, 3, OM_EMIT_BUILD_SLICE);
    }
}
