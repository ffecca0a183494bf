// The parser: a table-driven, non-recursive, backtracking recursive-descent
// parser over the grammar of py/grammar.h.
//
// Two stacks replace recursion: the rule stack holds the rules being matched
// (each with the index of its next argument), the result stack the nodes
// built so far. A rule that fails before consuming any token "backtracks":
// its parent tries the next alternative, takes a null for an optional part,
// or fails in turn. A failure after tokens were consumed is a syntax error,
// so the parser never re-reads a token. Nesting depth is bounded by heap
// space for the two stacks, not by the machine stack.
//
// Nodes are simplified as they are built (push_result_rule): single-child
// rules collapse, constant expressions fold, constant tuples become objects.
//
// Ownership: the lexer belongs to the parser from the call on; a jump
// callback frees it when an exception leaves om_parse, and the success path
// runs the same callback. Stacks and chunks left behind by an exception are
// ordinary heap blocks that the collector reclaims.
#include "py/parse.h"

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenumbase.h"
#include "py/runtime.h"

// Operator numbers follow the token and rule numbers (as the compiler also
// relies on): binary operator = token kind - 36, and for the three bitwise
// list rules = rule id - 13.
static_assert(OM_BINARY_OP_OR == OM_TOKEN_OP_PIPE - 36);
static_assert(OM_BINARY_OP_LSHIFT == OM_TOKEN_OP_DBL_LESS - 36);
static_assert(OM_BINARY_OP_ADD == OM_TOKEN_OP_PLUS - 36);
static_assert(OM_BINARY_OP_MODULO == OM_TOKEN_OP_PERCENT - 36);
static_assert(OM_BINARY_OP_POWER == OM_TOKEN_OP_DBL_STAR - 36);
static_assert(OM_BINARY_OP_OR == OM_RULE_expr - 13);
static_assert(OM_BINARY_OP_XOR == OM_RULE_xor_expr - 13);
static_assert(OM_BINARY_OP_AND == OM_RULE_and_expr - 13);

namespace {

// Initial stack sizes and their growth step, in entries.
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
// Smallest node space of a new chunk, in bytes.
constexpr size_t CHUNK_MIN = 16;
// String literals up to this many bytes are interned; longer ones only reuse
// an existing interned text.
constexpr size_t STRING_INTERN_MAX = 10;

// One rule being matched: line (24 bits) and rule id (8 bits) in one word,
// and the index of the rule's next argument.
struct rule_stack_t {
    uint32_t src_line_rule;
    size_t arg_i;
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    om_parse_node_t *result_stack;

    om_lexer_t *lexer;
    om_parse_tree_t tree;
    om_parse_chunk_t *cur_chunk;
    om_map_t consts;   // const() names (qstr words) to their values
    om_parse_input_kind_t input_kind;
};

// The jump callback that frees the lexer, with its context.
struct lexer_cleanup_t {
    nlr_jump_callback_node_t node;
    om_lexer_t *lexer;
};

void lexer_cleanup(nlr_jump_callback_node_t *node) {
    lexer_cleanup_t *c = reinterpret_cast<lexer_cleanup_t *>(node);
    om_lexer_free(c->lexer);
    c->lexer = nullptr;
}

// ---- Errors ----------------------------------------------------------------------------

[[noreturn]] void raise_with_line(om_obj_t exc, qstr source, size_t line) {
    om_obj_exception_add_traceback(exc, source, line, OM_QSTRnull);
    nlr_raise(exc);
}

// The syntax error for the current token: indentation tokens give
// IndentationError, everything else SyntaxError.
[[noreturn]] void raise_syntax_error(parser_t *p) {
    om_lexer_t *lex = p->lexer;
    om_obj_t exc;
    switch (lex->tok_kind) {
        case OM_TOKEN_INDENT:
            exc = om_obj_new_exception_msg(&om_type_IndentationError, OM_ERROR_TEXT("unexpected indent"));
            break;
        case OM_TOKEN_DEDENT_MISMATCH:
            exc = om_obj_new_exception_msg(&om_type_IndentationError,
                                           OM_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case OM_TOKEN_MALFORMED_FSTRING:
            exc = om_obj_new_exception_msg(&om_type_SyntaxError, OM_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = om_obj_new_exception_msg(&om_type_SyntaxError, OM_ERROR_TEXT("invalid syntax"));
            break;
    }
    OM_STATE_VM(syntax_error_column) = lex->tok_column;
    raise_with_line(exc, lex->source_name, lex->tok_line);
}

// ---- Stacks ------------------------------------------------------------------------------

// An initial stack of up to want entries: halved on failure while the size
// tried was above 3; MemoryError when even that fails.
void *alloc_stack(size_t want, size_t entry_size, size_t *got) {
    for (size_t n = want;; n /= 2) {
        void *s = m_malloc_maybe(n * entry_size);
        if (s != nullptr) {
            *got = n;
            return s;
        }
        if (n <= 3) {
            om_raise_msg(&om_type_MemoryError, OM_ERROR_TEXT("parser could not allocate enough memory"));
        }
    }
}

void push_rule(parser_t *p, size_t src_line, size_t rule_id, size_t arg_i) {
    if (p->rule_stack_top >= p->rule_stack_alloc) {
        size_t n = p->rule_stack_alloc + STACK_GROW;
        p->rule_stack = static_cast<rule_stack_t *>(m_realloc(p->rule_stack, n * sizeof(rule_stack_t)));
        p->rule_stack_alloc = n;
    }
    rule_stack_t *rs = &p->rule_stack[p->rule_stack_top++];
    rs->src_line_rule = (uint32_t)((src_line << 8) | rule_id);
    rs->arg_i = arg_i;
}

// Pushes the rule named by a rule argument, starting at the current token.
void push_rule_from_arg(parser_t *p, size_t arg) {
    push_rule(p, p->lexer->tok_line, arg & OM_RULE_ARG_ARG_MASK, 0);
}

void pop_rule(parser_t *p, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &p->rule_stack[--p->rule_stack_top];
    *rule_id = rs->src_line_rule & 0xff;
    *src_line = rs->src_line_rule >> 8;
    *arg_i = rs->arg_i;
}

// The rule pos entries below the top of the rule stack, or -1 beyond its bottom.
int peek_rule(const parser_t *p, size_t pos) {
    if (p->rule_stack_top <= pos) {
        return -1;
    }
    return (int)(p->rule_stack[p->rule_stack_top - 1 - pos].src_line_rule & 0xff);
}

void push_result_node(parser_t *p, om_parse_node_t pn) {
    if (p->result_stack_top >= p->result_stack_alloc) {
        size_t n = p->result_stack_alloc + STACK_GROW;
        p->result_stack = static_cast<om_parse_node_t *>(m_realloc(p->result_stack, n * sizeof(om_parse_node_t)));
        p->result_stack_alloc = n;
    }
    p->result_stack[p->result_stack_top++] = pn;
}

om_parse_node_t pop_result(parser_t *p) {
    OM_ASSERT(p->result_stack_top > 0);
    return p->result_stack[--p->result_stack_top];
}

om_parse_node_t peek_result(const parser_t *p, size_t pos) {
    OM_ASSERT(p->result_stack_top > pos);
    return p->result_stack[p->result_stack_top - 1 - pos];
}

// ---- Chunks -------------------------------------------------------------------------------

// Retires the current chunk: shrinks it to its used size and links it in as
// the chain's new head.
void retire_chunk(parser_t *p) {
    om_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    size_t used = chunk->union_.used;
    // Shrinking in place cannot fail; the result is the same block.
    (void)m_realloc_maybe(chunk, sizeof(om_parse_chunk_t) + used, false);
    chunk->alloc = used;
    chunk->union_.next = p->tree.chunk;
    p->tree.chunk = chunk;
    p->cur_chunk = nullptr;
}

// num_bytes of node space from the current chunk, which grows in place when
// it can; otherwise a new chunk becomes current. MemoryError on failure.
void *parser_alloc(parser_t *p, size_t num_bytes) {
    om_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t grown = chunk->alloc + num_bytes;
        if (m_realloc_maybe(chunk, sizeof(om_parse_chunk_t) + grown, false) != nullptr) {
            chunk->alloc = grown;
        } else {
            retire_chunk(p);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN ? num_bytes : CHUNK_MIN;
        chunk = static_cast<om_parse_chunk_t *>(m_malloc(sizeof(om_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        p->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_size(size_t num_nodes) { return sizeof(om_parse_node_struct_t) + num_nodes * sizeof(om_parse_node_t); }

// Gives the space of a dropped node back when it is the last thing in the
// current chunk.
void parser_free_node(parser_t *p, om_parse_node_t pn) {
    om_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk == nullptr || !om_parse_node_is_struct(pn)) {
        return;
    }
    om_parse_node_struct_t *pns = om_parse_node_struct(pn);
    size_t size = struct_size(om_parse_node_struct_num_nodes(pns));
    if (reinterpret_cast<uint8_t *>(pns) + size == chunk->data + chunk->union_.used) {
        chunk->union_.used -= size;
    }
}

om_parse_node_struct_t *new_struct(parser_t *p, size_t src_line, size_t rule_id, size_t num_nodes) {
    om_parse_node_struct_t *pns = static_cast<om_parse_node_struct_t *>(parser_alloc(p, struct_size(num_nodes)));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return pns;
}

// A constant-object node holding obj.
om_parse_node_t make_node_const_object(parser_t *p, size_t src_line, om_obj_t obj) {
    om_parse_node_struct_t *pns = new_struct(p, src_line, OM_RULE_const_object, 1);
    pns->nodes[0] = (om_parse_node_t)obj;
    return (om_parse_node_t)pns;
}

// A small-int leaf when obj is a small integer, else a constant-object node.
om_parse_node_t make_node_from_obj(parser_t *p, size_t src_line, om_obj_t obj) {
    if (om_obj_is_small_int(obj)) {
        return om_parse_node_new_small_int(om_obj_small_int_value(obj));
    }
    return make_node_const_object(p, src_line, obj);
}

// ---- Token results --------------------------------------------------------------------------

// Names and strings must be valid UTF-8: str objects and names rely on it.
void check_utf8(parser_t *p) {
    vstr_t *v = &p->lexer->vstr;
    if (!utf8_check(reinterpret_cast<const uint8_t *>(v->buf), v->len)) {
        raise_syntax_error(p);
    }
}

// The node of the current token. In the atom rule a const() name is replaced
// by its value.
void push_result_token(parser_t *p, size_t rule_id) {
    om_lexer_t *lex = p->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    om_parse_node_t pn;
    switch (lex->tok_kind) {
        case OM_TOKEN_NAME: {
            check_utf8(p);
            qstr id = qstr_from_strn(text, len);
            om_map_elem_t *elem = nullptr;
            if (rule_id == OM_RULE_atom && p->consts.used > 0) {
                elem = om_map_lookup(&p->consts, om_obj_new_qstr(id), OM_MAP_LOOKUP);
            }
            pn = elem != nullptr ? make_node_from_obj(p, lex->tok_line, elem->value)
                                 : om_parse_node_new_leaf(OM_PARSE_NODE_ID, id);
            break;
        }
        case OM_TOKEN_INTEGER:
            pn = make_node_from_obj(p, lex->tok_line, om_parse_num_integer(text, len, 0, lex));
            break;
        case OM_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(p, lex->tok_line, om_parse_num_decimal(text, len, true, false, lex));
            break;
        case OM_TOKEN_STRING: {
            check_utf8(p);
            qstr q = len <= STRING_INTERN_MAX ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != OM_QSTRnull) {
                pn = om_parse_node_new_leaf(OM_PARSE_NODE_STRING, q);
            } else {
                om_obj_t s = om_obj_new_str_copy(&om_type_str, reinterpret_cast<const uint8_t *>(text), len);
                pn = make_node_const_object(p, lex->tok_line, s);
            }
            break;
        }
        case OM_TOKEN_BYTES:
            pn = make_node_const_object(p, lex->tok_line,
                                        om_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), len));
            break;
        default:
            pn = om_parse_node_new_leaf(OM_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(p, pn);
}

// ---- Folding ---------------------------------------------------------------------------------

bool is_int_obj(om_obj_t o) {
    return om_obj_is_small_int(o) || (om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_int);
}

// Bits of the magnitude of an integer object.
size_t int_bits(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        om_int_t v = om_obj_small_int_value(o);
        om_uint_t m = v < 0 ? (om_uint_t)-v : (om_uint_t)v;
        return m == 0 ? 0 : 32 - (size_t)__builtin_clz(m);
    }
    return mpz_bit_length(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

// True when op on two numbers is worth trying: the upper bound of the
// integer result's size from the operand sizes is within twice the fold
// bound. That bound is at most twice the true size, so every result that
// fits the fold bound is tried, and nothing larger than 2 x 1024 bits is
// ever computed. Results that are floats always qualify.
bool fold_worth_trying(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (!is_int_obj(lhs) || !is_int_obj(rhs)) {
        return true;
    }
    uint64_t a = int_bits(lhs), b = int_bits(rhs);
    uint64_t bits;
    switch (op) {
        case OM_BINARY_OP_MULTIPLY:
            bits = a + b;
            break;
        case OM_BINARY_OP_ADD:
        case OM_BINARY_OP_SUBTRACT:
            bits = (a > b ? a : b) + 1;
            break;
        case OM_BINARY_OP_POWER:
        case OM_BINARY_OP_LSHIFT: {
            if (!om_obj_is_small_int(rhs)) {
                return false;
            }
            om_int_t n = om_obj_small_int_value(rhs);
            if (n < 0 || (op == OM_BINARY_OP_POWER && a <= 1)) {
                return true;   // a float, an error, or a power of 0, 1 or -1
            }
            bits = op == OM_BINARY_OP_POWER ? a * (uint64_t)n : a + (uint64_t)n;
            break;
        }
        default:
            bits = a > b ? a : b;
            break;
    }
    return bits <= 2 * OM_PARSE_FOLD_MAX_BITS;
}

// A folded value must again be a number: an int or a float, not a complex.
bool is_number_obj(om_obj_t o) { return is_int_obj(o) || om_obj_is_float(o); }

// A folded value is kept when it is a number within the fold bound.
om_obj_t fold_result(om_obj_t r) {
    if (!is_number_obj(r) || (is_int_obj(r) && int_bits(r) > OM_PARSE_FOLD_MAX_BITS)) {
        return OM_OBJ_NULL;
    }
    return r;
}

// op applied under a handler: null when it raises or gives no number.
om_obj_t binary_op_protected(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (!fold_worth_trying(op, lhs, rhs)) {
        return OM_OBJ_NULL;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t r = om_binary_op(op, lhs, rhs);
        nlr_pop();
        return fold_result(r);
    }
    return OM_OBJ_NULL;
}

om_obj_t unary_op_protected(om_unary_op_t op, om_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t r = om_unary_op(op, arg);
        nlr_pop();
        return fold_result(r);
    }
    return OM_OBJ_NULL;
}

// The value of a binary-operator list (operands and, for rule separators,
// operator tokens in between), or null when it does not fold. Every operand
// must be a number; no partial folding.
om_obj_t fold_binary_list(parser_t *p, size_t rule_id, size_t num_args) {
    size_t step = (rule_id == OM_RULE_expr || rule_id == OM_RULE_xor_expr || rule_id == OM_RULE_and_expr) ? 1 : 2;
    om_obj_t val;
    for (size_t i = 0; i < num_args; i += step) {
        if (!om_parse_node_get_number_maybe(peek_result(p, num_args - 1 - i), &val)) {
            return OM_OBJ_NULL;
        }
    }
    om_parse_node_get_number_maybe(peek_result(p, num_args - 1), &val);
    for (size_t i = step; i < num_args && val != OM_OBJ_NULL; i += step) {
        om_binary_op_t op;
        if (step == 1) {
            op = (om_binary_op_t)(rule_id - 13);
        } else {
            op = (om_binary_op_t)(om_parse_node_leaf_arg(peek_result(p, num_args - 1 - (i - 1))) - 36);
        }
        om_obj_t rhs;
        om_parse_node_get_number_maybe(peek_result(p, num_args - 1 - i), &rhs);
        val = binary_op_protected(op, val, rhs);
    }
    return val;
}

// The value of `+x`, `-x` or `~x` (children: operator token, operand).
om_obj_t fold_factor(parser_t *p) {
    om_obj_t arg;
    if (!om_parse_node_get_number_maybe(peek_result(p, 0), &arg)) {
        return OM_OBJ_NULL;
    }
    om_parse_node_t op_tok = peek_result(p, 1);
    om_unary_op_t op;
    if (om_parse_node_is_token_kind(op_tok, OM_TOKEN_OP_PLUS)) {
        op = OM_UNARY_OP_POSITIVE;
    } else if (om_parse_node_is_token_kind(op_tok, OM_TOKEN_OP_MINUS)) {
        op = OM_UNARY_OP_NEGATIVE;
    } else {
        if (!is_int_obj(arg)) {
            return OM_OBJ_NULL;
        }
        op = OM_UNARY_OP_INVERT;
    }
    return unary_op_protected(op, arg);
}

// Modules whose numeric attributes are constants at parse time.
const om_rom_map_elem_t parse_const_modules[] = {
    {OM_ROM_QSTR(OM_QSTR_errno), OM_ROM_PTR(&om_module_errno)},
};

// The value of `module.NAME` for a constant module and a numeric attribute
// (children: the atom, a single trailer), or null.
om_obj_t fold_module_attr(parser_t *p) {
    om_parse_node_t atom = peek_result(p, 1);
    om_parse_node_t trailer = peek_result(p, 0);
    if (!om_parse_node_is_id(atom) || !om_parse_node_is_struct_kind(trailer, OM_RULE_trailer_period)) {
        return OM_OBJ_NULL;
    }
    qstr module = om_parse_node_leaf_arg(atom);
    for (const om_rom_map_elem_t &m : parse_const_modules) {
        if (om_obj_qstr_value(m.key) != module) {
            continue;
        }
        const om_obj_module_t *mod = om_obj_to_ptr<const om_obj_module_t>(m.value);
        om_parse_node_t attr = om_parse_node_struct(trailer)->nodes[0];
        om_map_elem_t *elem = om_map_lookup(&mod->globals->map,
                                            om_obj_new_qstr(om_parse_node_leaf_arg(attr)), OM_MAP_LOOKUP);
        if (elem != nullptr && is_number_obj(elem->value)) {
            return elem->value;
        }
    }
    return OM_OBJ_NULL;
}

// Folds the node about to be built when its operands are numbers; the
// children are then replaced by the value. Returns true when it folded.
bool fold_constants(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    om_obj_t val = OM_OBJ_NULL;
    switch (rule_id) {
        case OM_RULE_expr:
        case OM_RULE_xor_expr:
        case OM_RULE_and_expr:
        case OM_RULE_shift_expr:
        case OM_RULE_arith_expr:
        case OM_RULE_term:
            val = fold_binary_list(p, rule_id, num_args);
            break;
        case OM_RULE_power: {
            om_obj_t base, exp;
            if (om_parse_node_get_number_maybe(peek_result(p, 1), &base) &&
                om_parse_node_get_number_maybe(peek_result(p, 0), &exp)) {
                val = binary_op_protected(OM_BINARY_OP_POWER, base, exp);
            }
            break;
        }
        case OM_RULE_factor_2:
            val = fold_factor(p);
            break;
        case OM_RULE_atom_expr_normal:
            val = fold_module_attr(p);
            break;
        default:
            return false;
    }
    if (val == OM_OBJ_NULL) {
        return false;
    }
    for (size_t i = 0; i < num_args; ++i) {
        parser_free_node(p, pop_result(p));
    }
    push_result_node(p, make_node_from_obj(p, src_line, val));
    return true;
}

// `a or b or ...` and `a and b and ...`: drops operands that cannot decide
// the result and stops at one that decides it; the last operand is always
// kept. Leaves the kept operands on the stack; returns their number.
size_t fold_logical(parser_t *p, size_t rule_id, size_t num_args) {
    bool is_or = rule_id == OM_RULE_or_test;
    size_t base = p->result_stack_top - num_args;
    size_t kept = 0;
    for (size_t i = 0; i < num_args; ++i) {
        om_parse_node_t pn = p->result_stack[base + i];
        bool last = i + 1 == num_args;
        bool decides = is_or ? om_parse_node_is_const_true(pn) : om_parse_node_is_const_false(pn);
        bool neutral = is_or ? om_parse_node_is_const_false(pn) : om_parse_node_is_const_true(pn);
        if (!last && neutral) {
            continue;
        }
        p->result_stack[base + kept++] = pn;
        if (decides) {
            break;
        }
    }
    p->result_stack_top = base + kept;
    return kept;
}

// A tuple object for a list of constants in a tuple position; true when built.
bool fold_tuple(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    bool tuple_position;
    bool in_paren_3c = false;
    switch (rule_id) {
        case OM_RULE_testlist_comp:
            tuple_position = peek_rule(p, 0) == OM_RULE_atom_paren;
            break;
        case OM_RULE_testlist_comp_3c:
            in_paren_3c = peek_rule(p, 0) == OM_RULE_testlist_comp_3b && peek_rule(p, 1) == OM_RULE_testlist_comp &&
                          peek_rule(p, 2) == OM_RULE_atom_paren;
            tuple_position = in_paren_3c;
            break;
        case OM_RULE_testlist_star_expr:
        case OM_RULE_testlist:
        case OM_RULE_subscriptlist:
            tuple_position = true;
            break;
        default:
            tuple_position = false;
            break;
    }
    if (!tuple_position) {
        return false;
    }
    for (size_t i = 0; i < num_args; ++i) {
        if (!om_parse_node_is_const(peek_result(p, i))) {
            return false;
        }
    }
    om_obj_t tuple = om_obj_new_tuple(num_args, nullptr);
    om_obj_tuple_t *t = om_obj_to_ptr<om_obj_tuple_t>(tuple);
    for (size_t i = 0; i < num_args; ++i) {
        t->items[i] = om_parse_node_convert_to_obj(peek_result(p, num_args - 1 - i));
    }
    for (size_t i = 0; i < num_args; ++i) {
        parser_free_node(p, pop_result(p));
    }
    if (in_paren_3c) {
        // The testlist_comp_3b and testlist_comp entries have nothing left
        // to do: the tuple goes straight to the atom_paren.
        p->rule_stack_top -= 2;
    }
    push_result_node(p, make_node_const_object(p, src_line, tuple));
    return true;
}

// `NAME = const(value)`: records NAME as a constant. A name starting with an
// underscore is not bound at all (the statement becomes an empty pass);
// otherwise the call is replaced by its argument. True when the statement
// was replaced entirely.
bool handle_const(parser_t *p, size_t src_line) {
    om_parse_node_t target = peek_result(p, 1);
    om_parse_node_t value = peek_result(p, 0);
    if (!om_parse_node_is_id(target) || !om_parse_node_is_struct_kind(value, OM_RULE_atom_expr_normal)) {
        return false;
    }
    om_parse_node_struct_t *call = om_parse_node_struct(value);
    if (!om_parse_node_is_id(call->nodes[0]) || om_parse_node_leaf_arg(call->nodes[0]) != OM_QSTR_const ||
        !om_parse_node_is_struct_kind(call->nodes[1], OM_RULE_trailer_paren)) {
        return false;
    }
    om_parse_node_t arg = om_parse_node_struct(call->nodes[1])->nodes[0];
    if (!om_parse_node_is_const(arg)) {
        om_obj_t exc = om_obj_new_exception_msg(&om_type_SyntaxError,
                                                OM_ERROR_TEXT("the value of const() must be a constant"));
        raise_with_line(exc, p->lexer->source_name, src_line);
    }
    qstr id = om_parse_node_leaf_arg(target);
    om_obj_t obj = om_parse_node_convert_to_obj(arg);
    om_map_lookup(&p->consts, om_obj_new_qstr(id), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = obj;
    if (qstr_str(id)[0] == '_') {
        pop_result(p);
        pop_result(p);
        push_result_node(p, (om_parse_node_t)new_struct(p, 0, OM_RULE_pass_stmt, 0));
        return true;
    }
    pop_result(p);
    push_result_node(p, arg);
    return false;
}

// ---- Building rule nodes ------------------------------------------------------------------------

// Builds the node of rule_id from the top num_args results, applying the
// simplifications in order: parentheses, testlist_comp shapes, logical and
// numeric folding, constant tuples, const(), then the plain node.
void push_result_rule(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    switch (rule_id) {
        case OM_RULE_atom_paren: {
            om_parse_node_t pn = peek_result(p, 0);
            if (!om_parse_node_is_null(pn) && !om_parse_node_is_struct_kind(pn, OM_RULE_testlist_comp)) {
                return;   // a parenthesised expression stands for itself
            }
            break;
        }
        case OM_RULE_testlist_comp: {
            om_parse_node_t pn = peek_result(p, 0);
            if (om_parse_node_is_struct_kind(pn, OM_RULE_testlist_comp_3b)) {
                // `(a,)`: the comma's node goes, the item stays alone.
                parser_free_node(p, pop_result(p));
                num_args = 1;
            } else if (om_parse_node_is_struct_kind(pn, OM_RULE_testlist_comp_3c)) {
                // The 3c node already holds every item: it becomes the
                // testlist_comp, and its second copy (standing in for the
                // first item) goes.
                pop_result(p);
                om_parse_node_struct_t *pns = om_parse_node_struct(pn);
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | OM_RULE_testlist_comp;
                return;
            }
            break;
        }
        case OM_RULE_testlist_comp_3c:
            ++num_args;   // the first item of the enclosing testlist_comp
            break;
        case OM_RULE_or_test:
        case OM_RULE_and_test:
            num_args = fold_logical(p, rule_id, num_args);
            if (num_args == 1) {
                return;
            }
            break;
        case OM_RULE_not_test_2: {
            om_parse_node_t pn = peek_result(p, 0);
            if (om_parse_node_is_const_false(pn) || om_parse_node_is_const_true(pn)) {
                bool val = om_parse_node_is_const_false(pn);
                parser_free_node(p, pop_result(p));
                push_result_node(p, om_parse_node_new_leaf(OM_PARSE_NODE_TOKEN, val ? OM_TOKEN_KW_TRUE : OM_TOKEN_KW_FALSE));
                return;
            }
            break;
        }
        case OM_RULE_expr_stmt:
            if (handle_const(p, src_line)) {
                return;
            }
            break;
        default:
            break;
    }
    if (fold_constants(p, src_line, rule_id, num_args) || fold_tuple(p, src_line, rule_id, num_args)) {
        return;
    }
    om_parse_node_struct_t *pns = new_struct(p, src_line, rule_id, num_args);
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(p);
    }
    push_result_node(p, (om_parse_node_t)pns);
    if (rule_id == OM_RULE_testlist_comp_3c) {
        push_result_node(p, (om_parse_node_t)pns);
    }
}

// Finishes an and-rule: counts its children, drops lone constant statements,
// collapses an identity rule to its one child, else builds the node.
void finish_and_rule(parser_t *p, size_t src_line, size_t rule_id, const uint16_t *rule_arg, size_t n) {
    size_t num_children = 0;
    for (size_t x = 0; x < n; ++x) {
        if ((rule_arg[x] & OM_RULE_ARG_KIND_MASK) != OM_RULE_ARG_TOK ||
            (rule_arg[x] & OM_RULE_ARG_ARG_MASK) == OM_TOKEN_NAME) {
            ++num_children;
        }
    }
    if (p->input_kind != OM_PARSE_SINGLE_INPUT && rule_id == OM_RULE_expr_stmt &&
        om_parse_node_is_null(peek_result(p, 0))) {
        om_parse_node_t pn = peek_result(p, 1);
        if ((om_parse_node_is_leaf(pn) && !om_parse_node_is_id(pn)) ||
            om_parse_node_is_struct_kind(pn, OM_RULE_const_object)) {
            pop_result(p);
            parser_free_node(p, pop_result(p));
            push_result_rule(p, src_line, OM_RULE_pass_stmt, 0);
            return;
        }
    }
    if (rule_act_table[rule_id] & OM_RULE_ACT_ALLOW_IDENT) {
        size_t non_null = 0;
        om_parse_node_t only = OM_PARSE_NODE_NULL;
        for (size_t i = 0; i < num_children; ++i) {
            om_parse_node_t pn = peek_result(p, i);
            if (!om_parse_node_is_null(pn)) {
                ++non_null;
                only = pn;
            }
        }
        if (non_null == 1) {
            p->result_stack_top -= num_children;
            push_result_node(p, only);
            return;
        }
    }
    if (rule_act_table[rule_id] & OM_RULE_ACT_ADD_BLANK) {
        push_result_node(p, OM_PARSE_NODE_NULL);
        ++num_children;
    }
    push_result_rule(p, src_line, rule_id, num_children);
}

// ---- The main loop ---------------------------------------------------------------------------------

// Runs the rule stack empty. Each pass pops one rule entry and advances it
// by its kind; `backtrack` says the rule just abandoned failed without
// consuming a token.
void parse_rules(parser_t *p) {
    om_lexer_t *lex = p->lexer;
    bool backtrack = false;
    while (p->rule_stack_top > 0) {
        size_t rule_id, i, src_line;
        pop_rule(p, &rule_id, &i, &src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *rule_arg = om_grammar_rule_args(rule_id);
        size_t n = act & OM_RULE_ACT_ARG_MASK;

        switch (act & OM_RULE_ACT_KIND_MASK) {
            case OM_RULE_ACT_OR_RULE: {
                if (i > 0 && !backtrack) {
                    break;   // an alternative matched
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & OM_RULE_ARG_KIND_MASK) == OM_RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & OM_RULE_ARG_ARG_MASK)) {
                            push_result_token(p, rule_id);
                            om_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        if (i + 1 < n) {
                            push_rule(p, src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(p, arg);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case OM_RULE_ACT_AND_RULE: {
                if (backtrack) {
                    OM_ASSERT(i > 0);
                    if ((rule_arg[i - 1] & OM_RULE_ARG_KIND_MASK) == OM_RULE_ARG_OPT_RULE) {
                        push_result_node(p, OM_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        raise_syntax_error(p);
                    } else {
                        break;   // the first argument failed: so does this rule
                    }
                }
                bool descended = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & OM_RULE_ARG_KIND_MASK) == OM_RULE_ARG_TOK) {
                        size_t tok = arg & OM_RULE_ARG_ARG_MASK;
                        if (lex->tok_kind != tok) {
                            if (i > 0) {
                                raise_syntax_error(p);
                            }
                            backtrack = true;
                            break;
                        }
                        if (tok == OM_TOKEN_NAME) {
                            push_result_token(p, rule_id);
                        }
                        om_lexer_to_next(lex);
                    } else {
                        push_rule(p, src_line, rule_id, i + 1);
                        push_rule_from_arg(p, arg);
                        descended = true;
                        break;
                    }
                }
                if (!backtrack && !descended) {
                    finish_and_rule(p, src_line, rule_id, rule_arg, n);
                }
                break;
            }

            default: {   // list rule
                size_t form = n;
                bool separators_are_tokens =
                    form != OM_RULE_LIST_ONE_OR_MORE && (rule_arg[1] & OM_RULE_ARG_KIND_MASK) == OM_RULE_ARG_TOK;
                bool had_trailing_sep = false;
                bool done = false;
                bool failed = backtrack;   // the argument i - 1 (a rule) failed
                backtrack = false;
                while (!done) {
                    if (!failed) {
                        bool want_item = form == OM_RULE_LIST_ONE_OR_MORE || (i & 1) == 0;
                        uint16_t arg = want_item ? rule_arg[0] : rule_arg[1];
                        if ((arg & OM_RULE_ARG_KIND_MASK) == OM_RULE_ARG_TOK) {
                            if (lex->tok_kind == (arg & OM_RULE_ARG_ARG_MASK)) {
                                if (want_item) {
                                    push_result_token(p, rule_id);
                                }
                                om_lexer_to_next(lex);
                                ++i;
                                continue;
                            }
                            ++i;   // count the failed token like a failed rule
                            failed = true;
                        } else {
                            push_rule(p, src_line, rule_id, i + 1);
                            push_rule_from_arg(p, arg);
                            break;
                        }
                    }
                    // The argument i - 1 failed without consuming anything.
                    if (i == 1) {
                        backtrack = true;   // not even one item
                    } else if (form == OM_RULE_LIST_ONE_OR_MORE) {
                        // the list ends
                    } else if (((i - 1) & 1) == 0) {
                        // an item after a separator
                        if (form == OM_RULE_LIST_WITH_END) {
                            had_trailing_sep = true;
                        } else {
                            raise_syntax_error(p);
                        }
                    }
                    done = true;
                }
                if (!done || backtrack) {
                    break;
                }
                size_t num = i - 1;
                if (separators_are_tokens) {
                    num = (num + 1) / 2;
                }
                if (num > 1 || had_trailing_sep) {
                    push_result_rule(p, src_line, rule_id, num);
                }
                break;
            }
        }
    }
    if (backtrack || lex->tok_kind != OM_TOKEN_END || p->result_stack_top != 1) {
        raise_syntax_error(p);
    }
}

}   // namespace

// ---- Entry points -------------------------------------------------------------------------------------

om_parse_tree_t om_parse(om_lexer_t *lex, om_parse_input_kind_t input_kind) {
    // The lexer is ours from here on: the callback frees it on every way out.
    lexer_cleanup_t cleanup;
    cleanup.lexer = lex;
    nlr_push_jump_callback(&cleanup.node, lexer_cleanup);

    parser_t parser;
    parser_t *p = &parser;
    p->rule_stack = nullptr;
    p->result_stack = nullptr;
    p->lexer = lex;
    p->tree.root = OM_PARSE_NODE_NULL;
    p->tree.chunk = nullptr;
    p->cur_chunk = nullptr;
    p->input_kind = input_kind;
    om_map_init(&p->consts, 0);
    p->rule_stack_top = 0;
    p->result_stack_top = 0;
    p->rule_stack = static_cast<rule_stack_t *>(alloc_stack(RULE_STACK_INIT, sizeof(rule_stack_t), &p->rule_stack_alloc));
    p->result_stack =
        static_cast<om_parse_node_t *>(alloc_stack(RESULT_STACK_INIT, sizeof(om_parse_node_t), &p->result_stack_alloc));

    size_t top_rule;
    switch (input_kind) {
        case OM_PARSE_SINGLE_INPUT:
            top_rule = OM_RULE_single_input;
            break;
        case OM_PARSE_EVAL_INPUT:
            top_rule = OM_RULE_eval_input;
            break;
        default:
            top_rule = OM_RULE_file_input;
            break;
    }
    push_rule(p, lex->tok_line, top_rule, 0);
    parse_rules(p);

    p->tree.root = p->result_stack[0];
    retire_chunk(p);
    m_free(p->rule_stack);
    m_free(p->result_stack);
    om_map_deinit(&p->consts);
    nlr_pop_jump_callback(true);
    return p->tree;
}

void om_parse_tree_clear(om_parse_tree_t *tree) {
    om_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        om_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// ---- Node functions ---------------------------------------------------------------------------------------

bool om_parse_node_is_const(om_parse_node_t pn) {
    if (om_parse_node_is_small_int(pn) || om_parse_node_is_string(pn)) {
        return true;
    }
    if (om_parse_node_is_token(pn)) {
        uintptr_t tok = om_parse_node_leaf_arg(pn);
        return tok == OM_TOKEN_ELLIPSIS || tok == OM_TOKEN_KW_FALSE || tok == OM_TOKEN_KW_NONE ||
               tok == OM_TOKEN_KW_TRUE;
    }
    if (om_parse_node_is_struct_kind(pn, OM_RULE_const_object)) {
        return true;
    }
    return om_parse_node_is_struct_kind(pn, OM_RULE_atom_paren) &&
           om_parse_node_is_null(om_parse_node_struct(pn)->nodes[0]);
}

bool om_parse_node_is_const_false(om_parse_node_t pn) {
    return om_parse_node_is_const(pn) && !om_obj_is_true(om_parse_node_convert_to_obj(pn));
}

bool om_parse_node_is_const_true(om_parse_node_t pn) {
    return om_parse_node_is_const(pn) && om_obj_is_true(om_parse_node_convert_to_obj(pn));
}

om_obj_t om_parse_node_convert_to_obj(om_parse_node_t pn) {
    if (om_parse_node_is_small_int(pn)) {
        return om_obj_new_small_int(om_parse_node_small_int_value(pn));
    }
    if (om_parse_node_is_string(pn)) {
        return om_obj_new_qstr(om_parse_node_leaf_arg(pn));
    }
    if (om_parse_node_is_token(pn)) {
        switch (om_parse_node_leaf_arg(pn)) {
            case OM_TOKEN_KW_FALSE:
                return om_const_false;
            case OM_TOKEN_KW_TRUE:
                return om_const_true;
            case OM_TOKEN_KW_NONE:
                return om_const_none;
            default:
                OM_ASSERT(om_parse_node_leaf_arg(pn) == OM_TOKEN_ELLIPSIS);
                return om_const_ellipsis_obj;
        }
    }
    OM_ASSERT(om_parse_node_is_struct(pn));
    om_parse_node_struct_t *pns = om_parse_node_struct(pn);
    if (om_parse_node_struct_kind(pns) == OM_RULE_const_object) {
        return (om_obj_t)pns->nodes[0];
    }
    OM_ASSERT(om_parse_node_struct_kind(pns) == OM_RULE_atom_paren);
    return om_const_empty_tuple_obj;
}

bool om_parse_node_get_number_maybe(om_parse_node_t pn, om_obj_t *o) {
    if (om_parse_node_is_small_int(pn)) {
        *o = om_obj_new_small_int(om_parse_node_small_int_value(pn));
        return true;
    }
    if (om_parse_node_is_struct_kind(pn, OM_RULE_const_object)) {
        om_obj_t obj = (om_obj_t)om_parse_node_struct(pn)->nodes[0];
        if (is_number_obj(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

size_t om_parse_node_extract_list(om_parse_node_t *pn, size_t pn_kind, om_parse_node_t **nodes) {
    if (om_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (om_parse_node_is_struct_kind(*pn, pn_kind)) {
        om_parse_node_struct_t *pns = om_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return om_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}
