// The printed form of parse trees, for tests and debugging: one line of
// nested `(rule child ...)` groups (see py/parse.h).
#include "py/omprint.h"
#include "py/parse.h"

namespace {

// Turns a parse tree into text by a depth-first walk: the form of each word picks a branch, leaves
// are written directly, and a structured node prints its children by recursion. Two constant
// tables supply the names, one indexed by rule id, the other by token kind counted from
// OM_TOKEN_NEWLINE. Both lookups are range-checked and print a placeholder for an index outside
// the table.
#define OM_GRAMMAR_NAME_X(num, name, ...) #name,
#define OM_GRAMMAR_NONE_X(x)
const char *const rule_names[OM_RULE_NUMBER_OF] = {
    OM_GRAMMAR_RULES(OM_GRAMMAR_NAME_X, OM_GRAMMAR_NONE_X, OM_GRAMMAR_NONE_X, OM_GRAMMAR_NONE_X)};
#undef OM_GRAMMAR_NAME_X
#undef OM_GRAMMAR_NONE_X

// Source text of the tokens that can stand as leaves, indexed by kind from
// OM_TOKEN_NEWLINE on; the keywords in their table order.
const char *const token_texts[] = {
    "<newline>", "<indent>", "<dedent>", "<name>", "<integer>", "<float>", "<string>", "<bytes>", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
    "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%",
    "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=", "(", ")", "[", "]",
    "{", "}", ",", ":", ".", ";", "=", "->",
};
// Only the count is compared, so two entries in the wrong order still compile and print each
// other's text.
static_assert(sizeof(token_texts) / sizeof(token_texts[0]) == OM_TOKEN_NUMBER_OF - OM_TOKEN_NEWLINE);

}   // namespace

const char *om_parse_rule_name(size_t rule_id) { return rule_id < OM_RULE_NUMBER_OF ? rule_names[rule_id] : "?"; }

// The null test has to come before the last branch, which dereferences whatever word is left.
void om_parse_node_print(const om_print_t *print, om_parse_node_t pn, bool lines) {
    if (om_parse_node_is_null(pn)) {
        om_print_str(print, "-");
    } else if (om_parse_node_is_small_int(pn)) {
        om_printf(print, "%d", (int)om_parse_node_small_int_value(pn));
    } else if (om_parse_node_is_id(pn)) {
        om_printf(print, "%q", (qstr)om_parse_node_leaf_arg(pn));
    } else if (om_parse_node_is_string(pn)) {
        om_obj_print_helper(print, om_obj_new_qstr((qstr)om_parse_node_leaf_arg(pn)), PRINT_REPR);
    } else if (om_parse_node_is_token(pn)) {
        uintptr_t tok = om_parse_node_leaf_arg(pn);
        // Testing the lower bound first keeps the unsigned subtraction from wrapping;
        // OM_TOKEN_NEWLINE itself gives index 0.
        om_print_str(print, tok >= OM_TOKEN_NEWLINE && tok < OM_TOKEN_NUMBER_OF ? token_texts[tok - OM_TOKEN_NEWLINE]
                                                                                 : "<error>");
    } else if (om_parse_node_is_struct_kind(pn, OM_RULE_const_object)) {
        // Handled before the general branch because nodes[0] is an object word here, and recursing
        // would decode it as a parse node.
        om_print_str(print, "#");
        om_obj_print_helper(print, (om_obj_t)om_parse_node_struct(pn)->nodes[0], PRINT_REPR);
    } else {
        const om_parse_node_struct_t *pns = om_parse_node_struct(pn);
        om_printf(print, "(%s", om_parse_rule_name(om_parse_node_struct_kind(pns)));
        if (lines) {
            om_printf(print, "@%u", (unsigned)pns->source_line);
        }
        // The space goes before each child, so a node without children prints as `(rule)`. A
        // kind_num_nodes of 0x305 means three children of rule 5.
        for (size_t i = 0; i < om_parse_node_struct_num_nodes(pns); ++i) {
            om_print_str(print, " ");
            om_parse_node_print(print, pns->nodes[i], lines);
        }
        om_print_str(print, ")");
    }
}
