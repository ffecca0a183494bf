// The parser: tokens from the lexer to a compact parse tree for one source
// unit (a module, one interactive statement or one expression).
//
// A parse node is one word. Leaves carry their value in the word (small
// integers, identifiers, interned strings, tokens); every other node is a
// pointer to a structured node that names its grammar rule and holds its
// children. All structured nodes of a tree live in a chain of heap chunks
// that the compiler reads and then frees with om_parse_tree_clear.
//
//   form             test                 meaning
//   null             word == 0            an absent optional part
//   small integer    bit 0 set            value v as (v << 1) | 1
//   identifier       low 4 bits 0x2       (qstr << 4) | 0x2
//   string           low 4 bits 0x6       (qstr << 4) | 0x6, an interned str
//   token            low 4 bits 0xa       (token kind << 4) | 0xa
//   structured       low 2 bits 0         om_parse_node_struct_t *
//
// While building the tree the parser simplifies it: single-child rules
// collapse, redundant parentheses vanish, numeric constant expressions are
// folded (within a size bound, see OM_PARSE_FOLD_MAX_BITS), constant tuples
// become objects, const() names are substituted and lone constant
// statements (docstrings) are dropped outside the interactive prompt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t om_parse_node_t;

#define OM_PARSE_NODE_NULL ((om_parse_node_t)0)
#define OM_PARSE_NODE_SMALL_INT (0x1)
#define OM_PARSE_NODE_ID (0x02)
#define OM_PARSE_NODE_STRING (0x06)
#define OM_PARSE_NODE_TOKEN (0x0a)

// A rule's node: the line of the token current when the rule started, the
// rule id in the low 8 bits of kind_num_nodes and the child count above.
struct om_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    om_parse_node_t nodes[];
};

// Chunks of node space. While a chunk is being filled its second word counts
// the bytes used; once retired it links to the next (older) chunk.
struct om_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        om_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct om_parse_tree_t {
    om_parse_node_t root;
    om_parse_chunk_t *chunk;   // head of the chain holding every structured node
};

typedef enum {
    OM_PARSE_SINGLE_INPUT = 0,   // one interactive statement (start rule single_input)
    OM_PARSE_FILE_INPUT = 1,     // a module (file_input)
    OM_PARSE_EVAL_INPUT = 2,     // an expression (eval_input)
} om_parse_input_kind_t;

// Constant folding keeps an integer result only when it has at most this
// many bits (1024 bits, about 308 decimal digits); a larger value is left to
// run time, so `2 ** 10 ** 8` compiles at once and costs only when run. An
// operation is not even attempted when an upper bound of its result from the
// operand sizes (a * b: the sum of their bits; a ** n: n times the bits of
// a; a << n: the bits of a plus n) exceeds twice the bound, so folding never
// computes more than 2048 bits. Only numbers are ever folded, so no sequence
// is repeated at compile time.
#define OM_PARSE_FOLD_MAX_BITS (1024)

// ---- Node access ---------------------------------------------------------------------

static inline bool om_parse_node_is_null(om_parse_node_t pn) { return pn == OM_PARSE_NODE_NULL; }
static inline bool om_parse_node_is_small_int(om_parse_node_t pn) { return (pn & 1) != 0; }
static inline bool om_parse_node_is_id(om_parse_node_t pn) { return (pn & 0x0f) == OM_PARSE_NODE_ID; }
static inline bool om_parse_node_is_string(om_parse_node_t pn) { return (pn & 0x0f) == OM_PARSE_NODE_STRING; }
static inline bool om_parse_node_is_token(om_parse_node_t pn) { return (pn & 0x0f) == OM_PARSE_NODE_TOKEN; }
static inline bool om_parse_node_is_token_kind(om_parse_node_t pn, om_token_kind_t k) {
    return pn == (((om_parse_node_t)k << 4) | OM_PARSE_NODE_TOKEN);
}
// Any non-null word that is not a structured node.
static inline bool om_parse_node_is_leaf(om_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool om_parse_node_is_struct(om_parse_node_t pn) { return pn != OM_PARSE_NODE_NULL && (pn & 3) == 0; }

// Unchecked decoders: the matching test must have passed.
static inline om_int_t om_parse_node_small_int_value(om_parse_node_t pn) { return ((om_int_t)pn) >> 1; }
// The qstr of an identifier or string leaf, the token kind of a token leaf.
static inline uintptr_t om_parse_node_leaf_arg(om_parse_node_t pn) { return pn >> 4; }
static inline om_parse_node_t om_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) { return (arg << 4) | kind; }
// v must fit a small integer.
static inline om_parse_node_t om_parse_node_new_small_int(om_int_t v) { return ((om_parse_node_t)v << 1) | 1; }

static inline om_parse_node_struct_t *om_parse_node_struct(om_parse_node_t pn) {
    return reinterpret_cast<om_parse_node_struct_t *>(pn);
}
static inline size_t om_parse_node_struct_kind(const om_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
static inline size_t om_parse_node_struct_num_nodes(const om_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
static inline bool om_parse_node_is_struct_kind(om_parse_node_t pn, size_t kind) {
    return om_parse_node_is_struct(pn) && om_parse_node_struct_kind(om_parse_node_struct(pn)) == kind;
}

// True for a small integer, a string leaf, the tokens ..., False, None and
// True, a const_object node, and an atom_paren node with a null child (the
// empty tuple).
bool om_parse_node_is_const(om_parse_node_t pn);
// A constant whose truth value is false (0, "", (), False, None, 0.0, b"").
bool om_parse_node_is_const_false(om_parse_node_t pn);
bool om_parse_node_is_const_true(om_parse_node_t pn);
// The object of a constant node (om_parse_node_is_const must hold).
om_obj_t om_parse_node_convert_to_obj(om_parse_node_t pn);
// True, with the object, for a small integer or a const_object holding an
// integer or a float.
bool om_parse_node_get_number_maybe(om_parse_node_t pn, om_obj_t *o);
// The children of pn taken as a list of rule pn_kind: a null node has none,
// a node of that rule its children, any other node is a list of itself.
// *nodes points at them (into the tree, or at *pn).
size_t om_parse_node_extract_list(om_parse_node_t *pn, size_t pn_kind, om_parse_node_t **nodes);

// ---- Parsing ---------------------------------------------------------------------------

// Parses the whole input of lex as input_kind. Takes ownership of lex: it is
// freed before this returns and on every exception. Raises SyntaxError or
// IndentationError (with a traceback entry at the offending line),
// MemoryError, and the number parsers' errors for bad literals.
om_parse_tree_t om_parse(om_lexer_t *lex, om_parse_input_kind_t input_kind);

// Frees every chunk of the tree and sets chunk to null (root is then stale).
void om_parse_tree_clear(om_parse_tree_t *tree);

// ---- Printed form (py/parse_print.cpp) --------------------------------------------------

// Compact text of a tree: `(rule child ...)` for structured nodes, `-` for
// null, numbers and names as they are, strings quoted, tokens by their
// source text (`<newline>` for NEWLINE), constant objects as `#repr`. With
// lines, every structured node's name is followed by `@line`.
void om_parse_node_print(const om_print_t *print, om_parse_node_t pn, bool lines);
// The name of rule id (a rule number below OM_RULE_NUMBER_OF).
const char *om_parse_rule_name(size_t rule_id);
