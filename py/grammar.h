// The Python grammar the parser runs on: 176 rules, one line each, from which
// the rule numbers and the parser's three constant tables are laid down at
// compile time (nothing is built at run time).
//
// A rule is an or-rule (the first alternative that matches), an and-rule (every
// argument in order) or a list-rule (an item repeated, with or without a
// separator). Arguments are token kinds (py/lexer.h) or rules; an optional
// rule may match nothing and then leaves a null node.
//
// Numbering: rules 0..57 have a compile function of their own; 58 is the
// constant-object node, which no source text matches; 59..175 are taken apart
// by their parent's compile function. The numbers are part of the compiler's
// dispatch, so the list order is fixed (checked below).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "py/lexer.h"

// ---- Encoding of the tables -------------------------------------------------------

// rule_act_table: kind in bits 0x30, flags 0x40/0x80, argument count (or list
// form) in bits 0x0f.
#define OM_RULE_ACT_KIND_MASK (0x30)
// The three kinds are values of one two-bit field, not separate flags: 0x30 for a list-rule
// contains the bits of both 0x10 and 0x20. Compare for equality after masking with
// OM_RULE_ACT_KIND_MASK, since testing a single bit would take a list-rule for an or-rule.
#define OM_RULE_ACT_OR_RULE (0x10)
// This is the only kind that act() combines with the 0x40 and 0x80 flags. For example, funcdef
// with its eight arguments and the blank slot is 0x20 | 0x80 | 8 = 0xa8.
#define OM_RULE_ACT_AND_RULE (0x20)
// A list-rule keeps its form, not its argument count, in the low nibble, so or_test is 0x31
// although it has two arguments. Use n_args() to get the count.
#define OM_RULE_ACT_LIST_RULE (0x30)
// An and-rule with exactly one non-null child is replaced by that child.
#define OM_RULE_ACT_ALLOW_IDENT (0x40)
// An and-rule's node gets one extra null child (a scratch slot for the compiler).
#define OM_RULE_ACT_ADD_BLANK (0x80)
// Four bits limit an or-rule or and-rule to 15 arguments. The longest rule, augassign, has 13 and
// encodes as 0x10 | 13 = 0x1d.
#define OM_RULE_ACT_ARG_MASK (0x0f)

// List forms (low nibble of a list-rule).
#define OM_RULE_LIST_SEPARATED (1)      // item (separator item)*
// This is the one form without a separator argument, so it takes a single entry in the argument
// table where the other two take two.
#define OM_RULE_LIST_ONE_OR_MORE (2)    // item item*
// Choosing this form over OM_RULE_LIST_SEPARATED decides whether a trailing separator is accepted:
// simple_stmt_2 takes "a; b;", while dotted_name does not take "a.b." as a whole.
#define OM_RULE_LIST_WITH_END (3)       // item (separator item)* [separator]

// rule_arg_combined_table entries: kind in the top four bits, token kind or
// rule id in the low twelve.
#define OM_RULE_ARG_KIND_MASK (0xf000)
// The low twelve bits are a token kind or a rule id depending on the top four, so the same number
// can mean either. Look at the kind before using this part.
#define OM_RULE_ARG_ARG_MASK (0x0fff)
// Kinds are values to compare after masking with OM_RULE_ARG_KIND_MASK, not bits to test: the
// optional-rule kind 0x3000 also has the 0x1000 bit set.
#define OM_RULE_ARG_TOK (0x1000)
#define OM_RULE_ARG_RULE (0x2000)
// Only rules can be optional, as there is no optional form for a token. A grammar line that needs
// an optional token has to wrap it in a rule, as eval_input_2 does for NEWLINE.
#define OM_RULE_ARG_OPT_RULE (0x3000)

// ---- The grammar ----------------------------------------------------------------------

// X(number, name, kind, arguments...). Kinds: AND, AND_IDENT, AND_BLANK, OR,
// LIST, ONE_OR_MORE, LIST_WITH_END, SPECIAL. Arguments: T(token kind without
// its OM_TOKEN_ prefix), R(rule), O(optional rule).
#define OM_GRAMMAR_RULES(X, T, R, O) \
    X(0, file_input, AND_IDENT, O(file_input_2)) \
    X(1, file_input_2, ONE_OR_MORE, R(file_input_3)) \
    X(2, decorated, AND_IDENT, R(decorators), R(decorated_body)) \
    X(3, funcdef, AND_BLANK, T(KW_DEF), T(NAME), T(DEL_PAREN_OPEN), O(typedargslist), T(DEL_PAREN_CLOSE), O(funcdefrettype), T(DEL_COLON), R(suite)) \
    X(4, simple_stmt_2, LIST_WITH_END, R(small_stmt), T(DEL_SEMICOLON)) \
    X(5, expr_stmt, AND, R(testlist_star_expr), O(expr_stmt_2)) \
    X(6, testlist_star_expr, LIST_WITH_END, R(testlist_star_expr_2), T(DEL_COMMA)) \
    X(7, del_stmt, AND, T(KW_DEL), R(exprlist)) \
    X(8, pass_stmt, AND, T(KW_PASS)) \
    X(9, break_stmt, AND, T(KW_BREAK)) \
    X(10, continue_stmt, AND, T(KW_CONTINUE)) \
    X(11, return_stmt, AND, T(KW_RETURN), O(testlist)) \
    X(12, yield_stmt, AND, R(yield_expr)) \
    X(13, raise_stmt, AND, T(KW_RAISE), O(raise_stmt_arg)) \
    X(14, import_name, AND, T(KW_IMPORT), R(dotted_as_names)) \
    X(15, import_from, AND, T(KW_FROM), R(import_from_2), T(KW_IMPORT), R(import_from_3)) \
    X(16, global_stmt, AND, T(KW_GLOBAL), R(name_list)) \
    X(17, nonlocal_stmt, AND, T(KW_NONLOCAL), R(name_list)) \
    X(18, assert_stmt, AND, T(KW_ASSERT), R(test), O(assert_stmt_extra)) \
    X(19, async_stmt, AND, T(KW_ASYNC), R(async_stmt_2)) \
    X(20, if_stmt, AND, T(KW_IF), R(namedexpr_test), T(DEL_COLON), R(suite), O(if_stmt_elif_list), O(else_stmt)) \
    X(21, while_stmt, AND, T(KW_WHILE), R(namedexpr_test), T(DEL_COLON), R(suite), O(else_stmt)) \
    X(22, for_stmt, AND, T(KW_FOR), R(exprlist), T(KW_IN), R(testlist), T(DEL_COLON), R(suite), O(else_stmt)) \
    X(23, try_stmt, AND, T(KW_TRY), T(DEL_COLON), R(suite), R(try_stmt_2)) \
    X(24, with_stmt, AND, T(KW_WITH), R(with_stmt_list), T(DEL_COLON), R(suite)) \
    X(25, suite_block_stmts, ONE_OR_MORE, R(stmt)) \
    X(26, namedexpr_test, AND_IDENT, R(test), O(namedexpr_test_2)) \
    X(27, test_if_expr, AND_IDENT, R(or_test), O(test_if_else)) \
    X(28, lambdef, AND_BLANK, T(KW_LAMBDA), O(varargslist), T(DEL_COLON), R(test)) \
    X(29, lambdef_nocond, AND_BLANK, T(KW_LAMBDA), O(varargslist), T(DEL_COLON), R(test_nocond)) \
    X(30, or_test, LIST, R(and_test), T(KW_OR)) \
    X(31, and_test, LIST, R(not_test), T(KW_AND)) \
    X(32, not_test_2, AND, T(KW_NOT), R(not_test)) \
    X(33, comparison, LIST, R(expr), R(comp_op)) \
    X(34, star_expr, AND, T(OP_STAR), R(expr)) \
    X(35, expr, LIST, R(xor_expr), T(OP_PIPE)) \
    X(36, xor_expr, LIST, R(and_expr), T(OP_CARET)) \
    X(37, and_expr, LIST, R(shift_expr), T(OP_AMPERSAND)) \
    X(38, shift_expr, LIST, R(arith_expr), R(shift_op)) \
    X(39, arith_expr, LIST, R(term), R(arith_op)) \
    X(40, term, LIST, R(factor), R(term_op)) \
    X(41, factor_2, AND_IDENT, R(factor_op), R(factor)) \
    X(42, power, AND_IDENT, R(atom_expr), O(power_dbl_star)) \
    X(43, atom_expr_await, AND, T(KW_AWAIT), R(atom), O(atom_expr_trailers)) \
    X(44, atom_expr_normal, AND_IDENT, R(atom), O(atom_expr_trailers)) \
    X(45, atom_paren, AND, T(DEL_PAREN_OPEN), O(atom_2b), T(DEL_PAREN_CLOSE)) \
    X(46, atom_bracket, AND, T(DEL_BRACKET_OPEN), O(testlist_comp), T(DEL_BRACKET_CLOSE)) \
    X(47, atom_brace, AND, T(DEL_BRACE_OPEN), O(dictorsetmaker), T(DEL_BRACE_CLOSE)) \
    X(48, trailer_paren, AND, T(DEL_PAREN_OPEN), O(arglist), T(DEL_PAREN_CLOSE)) \
    X(49, trailer_bracket, AND, T(DEL_BRACKET_OPEN), R(subscriptlist), T(DEL_BRACKET_CLOSE)) \
    X(50, trailer_period, AND, T(DEL_PERIOD), T(NAME)) \
    X(51, subscriptlist, LIST_WITH_END, R(subscript), T(DEL_COMMA)) \
    X(52, subscript_2, AND_IDENT, R(test), O(subscript_3)) \
    X(53, subscript_3, AND, T(DEL_COLON), O(subscript_3b)) \
    X(54, testlist, LIST_WITH_END, R(test), T(DEL_COMMA)) \
    X(55, dictorsetmaker_item, AND_IDENT, R(test), O(generic_colon_test)) \
    X(56, classdef, AND_BLANK, T(KW_CLASS), T(NAME), O(classdef_2), T(DEL_COLON), R(suite)) \
    X(57, yield_expr, AND, T(KW_YIELD), O(yield_arg)) \
    X(58, const_object, SPECIAL) \
    X(59, generic_colon_test, AND_IDENT, T(DEL_COLON), R(test)) \
    X(60, generic_equal_test, AND_IDENT, T(DEL_EQUAL), R(test)) \
    X(61, single_input, OR, T(NEWLINE), R(simple_stmt), R(compound_stmt)) \
    X(62, file_input_3, OR, T(NEWLINE), R(stmt)) \
    X(63, eval_input, AND_IDENT, R(testlist), O(eval_input_2)) \
    X(64, eval_input_2, AND, T(NEWLINE)) \
    X(65, decorator, AND, T(OP_AT), R(dotted_name), O(trailer_paren), T(NEWLINE)) \
    X(66, decorators, ONE_OR_MORE, R(decorator)) \
    X(67, decorated_body, OR, R(classdef), R(funcdef), R(async_funcdef)) \
    X(68, async_funcdef, AND, T(KW_ASYNC), R(funcdef)) \
    X(69, funcdefrettype, AND_IDENT, T(DEL_MINUS_MORE), R(test)) \
    X(70, typedargslist, LIST_WITH_END, R(typedargslist_item), T(DEL_COMMA)) \
    X(71, typedargslist_item, OR, R(typedargslist_name), R(typedargslist_star), R(typedargslist_dbl_star)) \
    X(72, typedargslist_name, AND_IDENT, T(NAME), O(generic_colon_test), O(generic_equal_test)) \
    X(73, typedargslist_star, AND, T(OP_STAR), O(tfpdef)) \
    X(74, typedargslist_dbl_star, AND, T(OP_DBL_STAR), T(NAME), O(generic_colon_test)) \
    X(75, tfpdef, AND, T(NAME), O(generic_colon_test)) \
    X(76, varargslist, LIST_WITH_END, R(varargslist_item), T(DEL_COMMA)) \
    X(77, varargslist_item, OR, R(varargslist_name), R(varargslist_star), R(varargslist_dbl_star)) \
    X(78, varargslist_name, AND_IDENT, T(NAME), O(generic_equal_test)) \
    X(79, varargslist_star, AND, T(OP_STAR), O(vfpdef)) \
    X(80, varargslist_dbl_star, AND, T(OP_DBL_STAR), T(NAME)) \
    X(81, vfpdef, AND_IDENT, T(NAME)) \
    X(82, stmt, OR, R(compound_stmt), R(simple_stmt)) \
    X(83, simple_stmt, AND_IDENT, R(simple_stmt_2), T(NEWLINE)) \
    X(84, small_stmt, OR, R(del_stmt), R(pass_stmt), R(flow_stmt), R(import_stmt), R(global_stmt), R(nonlocal_stmt), R(assert_stmt), R(expr_stmt)) \
    X(85, expr_stmt_2, OR, R(annassign), R(expr_stmt_augassign), R(expr_stmt_assign_list)) \
    X(86, expr_stmt_augassign, AND_IDENT, R(augassign), R(expr_stmt_6)) \
    X(87, expr_stmt_assign_list, ONE_OR_MORE, R(expr_stmt_assign)) \
    X(88, expr_stmt_assign, AND_IDENT, T(DEL_EQUAL), R(expr_stmt_6)) \
    X(89, expr_stmt_6, OR, R(yield_expr), R(testlist_star_expr)) \
    X(90, testlist_star_expr_2, OR, R(star_expr), R(test)) \
    X(91, annassign, AND, T(DEL_COLON), R(test), O(expr_stmt_assign)) \
    X(92, augassign, OR, T(DEL_PLUS_EQUAL), T(DEL_MINUS_EQUAL), T(DEL_STAR_EQUAL), T(DEL_AT_EQUAL), T(DEL_SLASH_EQUAL), T(DEL_PERCENT_EQUAL), T(DEL_AMPERSAND_EQUAL), T(DEL_PIPE_EQUAL), T(DEL_CARET_EQUAL), T(DEL_DBL_LESS_EQUAL), T(DEL_DBL_MORE_EQUAL), T(DEL_DBL_STAR_EQUAL), T(DEL_DBL_SLASH_EQUAL)) \
    X(93, flow_stmt, OR, R(break_stmt), R(continue_stmt), R(return_stmt), R(raise_stmt), R(yield_stmt)) \
    X(94, raise_stmt_arg, AND_IDENT, R(test), O(raise_stmt_from)) \
    X(95, raise_stmt_from, AND_IDENT, T(KW_FROM), R(test)) \
    X(96, import_stmt, OR, R(import_name), R(import_from)) \
    X(97, import_from_2, OR, R(dotted_name), R(import_from_2b)) \
    X(98, import_from_2b, AND_IDENT, R(one_or_more_period_or_ellipsis), O(dotted_name)) \
    X(99, import_from_3, OR, T(OP_STAR), R(import_as_names_paren), R(import_as_names)) \
    X(100, import_as_names_paren, AND_IDENT, T(DEL_PAREN_OPEN), R(import_as_names), T(DEL_PAREN_CLOSE)) \
    X(101, one_or_more_period_or_ellipsis, ONE_OR_MORE, R(period_or_ellipsis)) \
    X(102, period_or_ellipsis, OR, T(DEL_PERIOD), T(ELLIPSIS)) \
    X(103, import_as_name, AND, T(NAME), O(as_name)) \
    X(104, dotted_as_name, AND_IDENT, R(dotted_name), O(as_name)) \
    X(105, as_name, AND_IDENT, T(KW_AS), T(NAME)) \
    X(106, import_as_names, LIST_WITH_END, R(import_as_name), T(DEL_COMMA)) \
    X(107, dotted_as_names, LIST, R(dotted_as_name), T(DEL_COMMA)) \
    X(108, dotted_name, LIST, T(NAME), T(DEL_PERIOD)) \
    X(109, name_list, LIST, T(NAME), T(DEL_COMMA)) \
    X(110, assert_stmt_extra, AND_IDENT, T(DEL_COMMA), R(test)) \
    X(111, compound_stmt, OR, R(if_stmt), R(while_stmt), R(for_stmt), R(try_stmt), R(with_stmt), R(funcdef), R(classdef), R(decorated), R(async_stmt)) \
    X(112, async_stmt_2, OR, R(funcdef), R(with_stmt), R(for_stmt)) \
    X(113, if_stmt_elif_list, ONE_OR_MORE, R(if_stmt_elif)) \
    X(114, if_stmt_elif, AND, T(KW_ELIF), R(namedexpr_test), T(DEL_COLON), R(suite)) \
    X(115, try_stmt_2, OR, R(try_stmt_except_and_more), R(try_stmt_finally)) \
    X(116, try_stmt_except_and_more, AND_IDENT, R(try_stmt_except_list), O(else_stmt), O(try_stmt_finally)) \
    X(117, try_stmt_except, AND, T(KW_EXCEPT), O(try_stmt_as_name), T(DEL_COLON), R(suite)) \
    X(118, try_stmt_as_name, AND_IDENT, R(test), O(as_name)) \
    X(119, try_stmt_except_list, ONE_OR_MORE, R(try_stmt_except)) \
    X(120, try_stmt_finally, AND, T(KW_FINALLY), T(DEL_COLON), R(suite)) \
    X(121, else_stmt, AND_IDENT, T(KW_ELSE), T(DEL_COLON), R(suite)) \
    X(122, with_stmt_list, LIST, R(with_item), T(DEL_COMMA)) \
    X(123, with_item, AND_IDENT, R(test), O(with_item_as)) \
    X(124, with_item_as, AND_IDENT, T(KW_AS), R(expr)) \
    X(125, suite, OR, R(suite_block), R(simple_stmt)) \
    X(126, suite_block, AND_IDENT, T(NEWLINE), T(INDENT), R(suite_block_stmts), T(DEDENT)) \
    X(127, namedexpr_test_2, AND_IDENT, T(OP_ASSIGN), R(test)) \
    X(128, test, OR, R(lambdef), R(test_if_expr)) \
    X(129, test_if_else, AND, T(KW_IF), R(or_test), T(KW_ELSE), R(test)) \
    X(130, test_nocond, OR, R(lambdef_nocond), R(or_test)) \
    X(131, not_test, OR, R(not_test_2), R(comparison)) \
    X(132, comp_op, OR, T(OP_LESS), T(OP_MORE), T(OP_DBL_EQUAL), T(OP_LESS_EQUAL), T(OP_MORE_EQUAL), T(OP_NOT_EQUAL), T(KW_IN), R(comp_op_not_in), R(comp_op_is)) \
    X(133, comp_op_not_in, AND, T(KW_NOT), T(KW_IN)) \
    X(134, comp_op_is, AND, T(KW_IS), O(comp_op_is_not)) \
    X(135, comp_op_is_not, AND, T(KW_NOT)) \
    X(136, shift_op, OR, T(OP_DBL_LESS), T(OP_DBL_MORE)) \
    X(137, arith_op, OR, T(OP_PLUS), T(OP_MINUS)) \
    X(138, term_op, OR, T(OP_STAR), T(OP_AT), T(OP_SLASH), T(OP_PERCENT), T(OP_DBL_SLASH)) \
    X(139, factor, OR, R(factor_2), R(power)) \
    X(140, factor_op, OR, T(OP_PLUS), T(OP_MINUS), T(OP_TILDE)) \
    X(141, atom_expr, OR, R(atom_expr_await), R(atom_expr_normal)) \
    X(142, atom_expr_trailers, ONE_OR_MORE, R(trailer)) \
    X(143, power_dbl_star, AND_IDENT, T(OP_DBL_STAR), R(factor)) \
    X(144, atom, OR, T(NAME), T(INTEGER), T(FLOAT_OR_IMAG), T(STRING), T(BYTES), T(ELLIPSIS), T(KW_NONE), T(KW_TRUE), T(KW_FALSE), R(atom_paren), R(atom_bracket), R(atom_brace)) \
    X(145, atom_2b, OR, R(yield_expr), R(testlist_comp)) \
    X(146, testlist_comp, AND_IDENT, R(testlist_comp_2), O(testlist_comp_3)) \
    X(147, testlist_comp_2, OR, R(star_expr), R(namedexpr_test)) \
    X(148, testlist_comp_3, OR, R(comp_for), R(testlist_comp_3b)) \
    X(149, testlist_comp_3b, AND_IDENT, T(DEL_COMMA), O(testlist_comp_3c)) \
    X(150, testlist_comp_3c, LIST_WITH_END, R(testlist_comp_2), T(DEL_COMMA)) \
    X(151, trailer, OR, R(trailer_paren), R(trailer_bracket), R(trailer_period)) \
    X(152, subscript, OR, R(subscript_3), R(subscript_2)) \
    X(153, subscript_3b, OR, R(subscript_3c), R(subscript_3d)) \
    X(154, subscript_3c, AND, T(DEL_COLON), O(test)) \
    X(155, subscript_3d, AND_IDENT, R(test), O(sliceop)) \
    X(156, sliceop, AND, T(DEL_COLON), O(test)) \
    X(157, exprlist, LIST_WITH_END, R(exprlist_2), T(DEL_COMMA)) \
    X(158, exprlist_2, OR, R(star_expr), R(expr)) \
    X(159, dictorsetmaker, AND_IDENT, R(dictorsetmaker_item), O(dictorsetmaker_tail)) \
    X(160, dictorsetmaker_tail, OR, R(comp_for), R(dictorsetmaker_list)) \
    X(161, dictorsetmaker_list, AND, T(DEL_COMMA), O(dictorsetmaker_list2)) \
    X(162, dictorsetmaker_list2, LIST_WITH_END, R(dictorsetmaker_item), T(DEL_COMMA)) \
    X(163, classdef_2, AND_IDENT, T(DEL_PAREN_OPEN), O(arglist), T(DEL_PAREN_CLOSE)) \
    X(164, arglist, LIST_WITH_END, R(arglist_2), T(DEL_COMMA)) \
    X(165, arglist_2, OR, R(arglist_star), R(arglist_dbl_star), R(argument)) \
    X(166, arglist_star, AND, T(OP_STAR), R(test)) \
    X(167, arglist_dbl_star, AND, T(OP_DBL_STAR), R(test)) \
    X(168, argument, AND_IDENT, R(test), O(argument_2)) \
    X(169, argument_2, OR, R(comp_for), R(generic_equal_test), R(argument_3)) \
    X(170, argument_3, AND, T(OP_ASSIGN), R(test)) \
    X(171, comp_iter, OR, R(comp_for), R(comp_if)) \
    X(172, comp_for, AND_BLANK, T(KW_FOR), R(exprlist), T(KW_IN), R(or_test), O(comp_iter)) \
    X(173, comp_if, AND, T(KW_IF), R(test_nocond), O(comp_iter)) \
    X(174, yield_arg, OR, R(yield_arg_from), R(testlist)) \
    X(175, yield_arg_from, AND, T(KW_FROM), R(test))

// ---- Rule numbers -----------------------------------------------------------------------

#define OM_GRAMMAR_ENUM_X(num, name, ...) OM_RULE_##name = num,
// Stands in for T, R and O in expansions that need only a rule's number or name. The arguments
// vanish, so the enum can be built before any OM_RULE_ name exists for them to refer to.
#define OM_GRAMMAR_NONE_(x)
// Each enumerator takes the number written in its grammar line, while the tables below are filled
// by position. The two agree only while the list is in order, which numbered_in_order() enforces.
// The one-byte type holds numbers up to 255.
enum om_parse_rule_id_t : uint8_t {
    OM_GRAMMAR_RULES(OM_GRAMMAR_ENUM_X, OM_GRAMMAR_NONE_, OM_GRAMMAR_NONE_, OM_GRAMMAR_NONE_)
};
#undef OM_GRAMMAR_ENUM_X
// Written by hand, so adding or removing a rule means changing it too. It sizes the offset table
// and is compared with the real length of the list; a mismatch stops the build.
#define OM_RULE_NUMBER_OF (176)
// Rules below this number have a compile function of their own.
#define OM_RULE_FIRST_WITHOUT_COMPILE (OM_RULE_const_object + 1)

// ---- The three tables --------------------------------------------------------------------

namespace om_grammar_detail {

// Counts a macro's arguments through the size of the parameter pack; their values are not used. An
// empty list is allowed and gives 0, which const_object relies on.
template <typename... A>
constexpr uint8_t count(A...) { return (uint8_t)sizeof...(A); }

// The act byte of a rule from its kind and its argument count.
constexpr uint8_t act(uint8_t kind, uint8_t n) {
    // The case numbers are the values of the KIND_ constants defined after this function and must
    // be kept in step with them. Where a kind fixes its argument count, a wrong count yields 0xff,
    // which numbered_in_order() turns into a build error. No valid byte is 0xff, because
    // list-rules carry no flags.
    switch (kind) {
        case 0: return (uint8_t)(OM_RULE_ACT_AND_RULE | n);
        // For example, file_input has one optional argument and becomes 0x20 | 0x40 | 1 = 0x61.
        case 1: return (uint8_t)(OM_RULE_ACT_AND_RULE | OM_RULE_ACT_ALLOW_IDENT | n);
        case 2: return (uint8_t)(OM_RULE_ACT_AND_RULE | OM_RULE_ACT_ADD_BLANK | n);
        // The count is not range-checked here. Sixteen alternatives would give 0x10 | 16 = 0x10,
        // which reads back as no arguments; the total compared at the end of offsets_fit() then no
        // longer matches and the build stops.
        case 3: return (uint8_t)(OM_RULE_ACT_OR_RULE | n);
        // The count is checked here because the result drops it: the low nibble is taken by the
        // list form, and n_args() later assumes exactly an item and a separator.
        case 4: return n == 2 ? (uint8_t)(OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_SEPARATED) : 0xff;
        case 5: return n == 1 ? (uint8_t)(OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_ONE_OR_MORE) : 0xff;
        case 6: return n == 2 ? (uint8_t)(OM_RULE_ACT_LIST_RULE | OM_RULE_LIST_WITH_END) : 0xff;
        // Reached for KIND_SPECIAL. Its byte is 0, with no kind bits set, so it equals none of the
        // three rule kinds, and n_args() reads it as having no arguments.
        default: return n == 0 ? 0 : 0xff;
    }
}
// OM_GRAMMAR_ACT_X forms these names by pasting KIND_ onto the kind word of a grammar line, so a
// misspelt kind does not compile. A new kind needs a constant here and a matching case in act().
constexpr uint8_t KIND_AND = 0, KIND_AND_IDENT = 1, KIND_AND_BLANK = 2, KIND_OR = 3, KIND_LIST = 4,
                  KIND_ONE_OR_MORE = 5, KIND_LIST_WITH_END = 6, KIND_SPECIAL = 7;

// The token kind must stay below 0x1000, or it would spill into the kind bits when the two are
// combined.
#define OM_GRAMMAR_ARG_T(tok) ((uint16_t)(OM_RULE_ARG_TOK | OM_TOKEN_##tok))
// The name is resolved through om_parse_rule_id_t, so a reference to a rule that is not in the
// list does not compile, and a rule may refer to one listed later. For example, R(decorators) is
// 0x2000 | 66 = 0x2042.
#define OM_GRAMMAR_ARG_R(rule) ((uint16_t)(OM_RULE_ARG_RULE | OM_RULE_##rule))
// Differs from the required form only in the top four bits: O(file_input_2) is 0x3001, where
// R(file_input_2) would be 0x2001.
#define OM_GRAMMAR_ARG_O(rule) ((uint16_t)(OM_RULE_ARG_OPT_RULE | OM_RULE_##rule))
#define OM_GRAMMAR_ACT_X(num, name, kind, ...) act(KIND_##kind, count(__VA_ARGS__)),
// The comma is added only when the rule has arguments. const_object has none and must expand to
// nothing, since a lone comma in the initialiser list would be a syntax error.
#define OM_GRAMMAR_ARGS_X(num, name, kind, ...) __VA_ARGS__ __VA_OPT__(, )
#define OM_GRAMMAR_NUM_X(num, name, ...) num,

// The length is left to the initialisers, so that it reflects the list itself and can be checked
// against OM_RULE_NUMBER_OF.
constexpr uint8_t act_table[] = {
    OM_GRAMMAR_RULES(OM_GRAMMAR_ACT_X, OM_GRAMMAR_ARG_T, OM_GRAMMAR_ARG_R, OM_GRAMMAR_ARG_O)};
// All arguments lie end to end with no marker between rules. Where a rule starts follows only from
// the argument counts of the rules before it, so one added argument shifts every later rule.
constexpr uint16_t arg_table[] = {
    OM_GRAMMAR_RULES(OM_GRAMMAR_ARGS_X, OM_GRAMMAR_ARG_T, OM_GRAMMAR_ARG_R, OM_GRAMMAR_ARG_O)};
// Holds the numbers as written in the list and is read only by numbered_in_order(). A number above
// 255 is rejected as a narrowing conversion.
constexpr uint8_t num_table[] = {
    OM_GRAMMAR_RULES(OM_GRAMMAR_NUM_X, OM_GRAMMAR_NONE_, OM_GRAMMAR_NONE_, OM_GRAMMAR_NONE_)};

#undef OM_GRAMMAR_ACT_X
#undef OM_GRAMMAR_ARGS_X
#undef OM_GRAMMAR_NUM_X

// Arguments of a rule as its act byte says: list forms 1 and 3 take an item
// and a separator, form 2 only the item.
constexpr size_t n_args(uint8_t a) {
    // The kind has to be tested first, because a list-rule's low nibble is not a count: 0x33 would
    // otherwise be read as three arguments instead of two.
    if ((a & OM_RULE_ACT_KIND_MASK) == OM_RULE_ACT_LIST_RULE) {
        return (a & OM_RULE_ACT_ARG_MASK) == OM_RULE_LIST_ONE_OR_MORE ? 1 : 2;
    }
    // The mask also drops the flags, so 0xa8 gives 8. The extra null child asked for by
    // OM_RULE_ACT_ADD_BLANK is not an argument and is not counted.
    return a & OM_RULE_ACT_ARG_MASK;
}

// First argument of each rule, one byte each: rules from 100 on store the
// offset less 256.
constexpr std::array<uint8_t, OM_RULE_NUMBER_OF> offsets() {
    std::array<uint8_t, OM_RULE_NUMBER_OF> t{};
    // Running total of the arguments of the rules before r. The first rules take 1, 1, 2 and 8
    // arguments, so rules 0 to 4 start at 0, 1, 2, 4 and 12.
    size_t off = 0;
    for (size_t r = 0; r < OM_RULE_NUMBER_OF; ++r) {
        // The cast would silently wrap an offset outside the expected range; offsets_fit() repeats
        // the sum and rejects such a grammar. Rule 100 starts at 256 and is stored as 0, rule 101
        // starts at 259 and is stored as 3.
        t[r] = (uint8_t)(r >= 100 ? off - 256 : off);
        off += n_args(act_table[r]);
    }
    return t;
}

// Walks the rules with the same sum as offsets() but keeps the full values, because the stored
// bytes can no longer show whether something was lost.
constexpr bool offsets_fit() {
    size_t off = 0;
    for (size_t r = 0; r < OM_RULE_NUMBER_OF; ++r) {
        // There is no slack on one side: rule 99 starts at 253 and rule 100 at exactly 256, so
        // taking a single argument away from the rules before 100 fails here. Two more could be
        // added before rule 99 passes its limit of 255. Moving the step to another rule means
        // changing the 100 here, in offsets() and in om_grammar_rule_args() together.
        if (r < 100 ? off > 255 : (off < 256 || off > 511)) {
            return false;
        }
        off += n_args(act_table[r]);
    }
    // The counts read back from the act bytes must add up to the entries really laid down. This
    // catches a rule with more than 15 arguments, whose count does not survive in the low nibble.
    return off == sizeof(arg_table) / sizeof(arg_table[0]);
}

// The tables are indexed by position but addressed by enum value, so each number must equal its
// position. A gap, a duplicate or a swapped pair fails at the first rule that is out of place.
constexpr bool numbered_in_order() {
    for (size_t r = 0; r < sizeof(num_table); ++r) {
        // Also picks up the 0xff that act() returns when a kind and its argument count disagree.
        if (num_table[r] != r || act_table[r] == 0xff) {
            return false;
        }
    }
    // The loop covers only the rules that are present, so a list that is correct but too short or
    // too long is caught by this comparison.
    return sizeof(num_table) == OM_RULE_NUMBER_OF;
}

}   // namespace om_grammar_detail

// When this fails, look for a rule out of sequence, an OM_RULE_NUMBER_OF that was not updated, or
// a list-rule with the wrong number of arguments.
static_assert(om_grammar_detail::numbered_in_order(), "rules numbered 0..175 in order, kinds match their arguments");
static_assert(om_grammar_detail::offsets_fit(), "argument offsets fit the one-byte table with the 256 step at rule 100");

// A reference, so the table is not copied. The bound is part of the type, and a table of any other
// length does not bind.
inline constexpr const uint8_t (&rule_act_table)[OM_RULE_NUMBER_OF] = om_grammar_detail::act_table;
// The deduced type keeps the array length, which a plain pointer would lose.
inline constexpr const auto &rule_arg_combined_table = om_grammar_detail::arg_table;
// From rule 100 on, an entry is not a usable index by itself. Go through om_grammar_rule_args(),
// which adds the 256 back.
inline constexpr std::array<uint8_t, OM_RULE_NUMBER_OF> rule_arg_offset_table = om_grammar_detail::offsets();

// The arguments of rule_id.
static inline const uint16_t *om_grammar_rule_args(size_t rule_id) {
    // rule_id is not checked and must be below OM_RULE_NUMBER_OF. For rule 101 the stored 3
    // becomes 3 + 256 = 259; for rule 4 the stored 12 is used as it is.
    size_t off = rule_arg_offset_table[rule_id] + (rule_id >= 100 ? 256 : 0);
    // Points into the constant table, so it stays valid and is not to be freed. It carries no
    // length: the caller takes the count from the rule's act byte. const_object has no entries, so
    // its pointer is that of rule 59 and must not be read as its own.
    return &rule_arg_combined_table[off];
}
