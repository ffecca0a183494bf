// The lexer: Python source bytes to tokens, one token at a time, on demand
// of the parser.
//
// It tracks indentation (INDENT/DEDENT), joins lines inside brackets and
// after a backslash, drops comments, decodes string and bytes literals and
// joins adjacent ones, rewrites f-strings into a str.format call, and reads
// numbers, names, keywords and operators. Malformed input never raises: it
// becomes an error token that the parser reports. The only exceptions are
// NotImplementedError for a \N{...} escape and MemoryError from the heap.
//
// Invariants: chr0..chr2 always hold the current character and two of
// look-ahead (OM_LEXER_EOF past the end); every source ends with a newline
// before its end; while an f-string's argument text is injected the three
// source characters wait in chr0_saved..chr2_saved and the injected text can
// neither reach them nor change the source position or bracket depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/reader.h"

// The numbering is fixed: the operator table and the grammar tables store
// these numbers.
typedef enum : uint8_t {
    OM_TOKEN_END = 0,
    OM_TOKEN_INVALID = 1,
    OM_TOKEN_DEDENT_MISMATCH = 2,
    OM_TOKEN_LONELY_STRING_OPEN = 3,
    OM_TOKEN_MALFORMED_FSTRING = 4,
    OM_TOKEN_NEWLINE = 5,
    OM_TOKEN_INDENT = 6,
    OM_TOKEN_DEDENT = 7,
    OM_TOKEN_NAME = 8,
    OM_TOKEN_INTEGER = 9,
    OM_TOKEN_FLOAT_OR_IMAG = 10,
    OM_TOKEN_STRING = 11,
    OM_TOKEN_BYTES = 12,
    OM_TOKEN_ELLIPSIS = 13,

    // Keywords, in the byte-wise order of their texts.
    OM_TOKEN_KW_FALSE = 14,
    OM_TOKEN_KW_NONE = 15,
    OM_TOKEN_KW_TRUE = 16,
    OM_TOKEN_KW___DEBUG__ = 17,   // never delivered: __debug__ lexes as True
    OM_TOKEN_KW_AND = 18,
    OM_TOKEN_KW_AS = 19,
    OM_TOKEN_KW_ASSERT = 20,
    OM_TOKEN_KW_ASYNC = 21,
    OM_TOKEN_KW_AWAIT = 22,
    OM_TOKEN_KW_BREAK = 23,
    OM_TOKEN_KW_CLASS = 24,
    OM_TOKEN_KW_CONTINUE = 25,
    OM_TOKEN_KW_DEF = 26,
    OM_TOKEN_KW_DEL = 27,
    OM_TOKEN_KW_ELIF = 28,
    OM_TOKEN_KW_ELSE = 29,
    OM_TOKEN_KW_EXCEPT = 30,
    OM_TOKEN_KW_FINALLY = 31,
    OM_TOKEN_KW_FOR = 32,
    OM_TOKEN_KW_FROM = 33,
    OM_TOKEN_KW_GLOBAL = 34,
    OM_TOKEN_KW_IF = 35,
    OM_TOKEN_KW_IMPORT = 36,
    OM_TOKEN_KW_IN = 37,
    OM_TOKEN_KW_IS = 38,
    OM_TOKEN_KW_LAMBDA = 39,
    OM_TOKEN_KW_NONLOCAL = 40,
    OM_TOKEN_KW_NOT = 41,
    OM_TOKEN_KW_OR = 42,
    OM_TOKEN_KW_PASS = 43,
    OM_TOKEN_KW_RAISE = 44,
    OM_TOKEN_KW_RETURN = 45,
    OM_TOKEN_KW_TRY = 46,
    OM_TOKEN_KW_WHILE = 47,
    OM_TOKEN_KW_WITH = 48,
    OM_TOKEN_KW_YIELD = 49,

    // Operators.
    OM_TOKEN_OP_ASSIGN = 50,   // :=
    OM_TOKEN_OP_TILDE = 51,
    OM_TOKEN_OP_LESS = 52,
    OM_TOKEN_OP_MORE = 53,
    OM_TOKEN_OP_DBL_EQUAL = 54,
    OM_TOKEN_OP_LESS_EQUAL = 55,
    OM_TOKEN_OP_MORE_EQUAL = 56,
    OM_TOKEN_OP_NOT_EQUAL = 57,
    OM_TOKEN_OP_PIPE = 58,
    OM_TOKEN_OP_CARET = 59,
    OM_TOKEN_OP_AMPERSAND = 60,
    OM_TOKEN_OP_DBL_LESS = 61,
    OM_TOKEN_OP_DBL_MORE = 62,
    OM_TOKEN_OP_PLUS = 63,
    OM_TOKEN_OP_MINUS = 64,
    OM_TOKEN_OP_STAR = 65,
    OM_TOKEN_OP_AT = 66,
    OM_TOKEN_OP_DBL_SLASH = 67,
    OM_TOKEN_OP_SLASH = 68,
    OM_TOKEN_OP_PERCENT = 69,
    OM_TOKEN_OP_DBL_STAR = 70,

    // Delimiters, the augmented assignments first.
    OM_TOKEN_DEL_PIPE_EQUAL = 71,
    OM_TOKEN_DEL_CARET_EQUAL = 72,
    OM_TOKEN_DEL_AMPERSAND_EQUAL = 73,
    OM_TOKEN_DEL_DBL_LESS_EQUAL = 74,
    OM_TOKEN_DEL_DBL_MORE_EQUAL = 75,
    OM_TOKEN_DEL_PLUS_EQUAL = 76,
    OM_TOKEN_DEL_MINUS_EQUAL = 77,
    OM_TOKEN_DEL_STAR_EQUAL = 78,
    OM_TOKEN_DEL_AT_EQUAL = 79,
    OM_TOKEN_DEL_DBL_SLASH_EQUAL = 80,
    OM_TOKEN_DEL_SLASH_EQUAL = 81,
    OM_TOKEN_DEL_PERCENT_EQUAL = 82,
    OM_TOKEN_DEL_DBL_STAR_EQUAL = 83,
    OM_TOKEN_DEL_PAREN_OPEN = 84,
    OM_TOKEN_DEL_PAREN_CLOSE = 85,
    OM_TOKEN_DEL_BRACKET_OPEN = 86,
    OM_TOKEN_DEL_BRACKET_CLOSE = 87,
    OM_TOKEN_DEL_BRACE_OPEN = 88,
    OM_TOKEN_DEL_BRACE_CLOSE = 89,
    OM_TOKEN_DEL_COMMA = 90,
    OM_TOKEN_DEL_COLON = 91,
    OM_TOKEN_DEL_PERIOD = 92,
    OM_TOKEN_DEL_SEMICOLON = 93,
    OM_TOKEN_DEL_EQUAL = 94,
    OM_TOKEN_DEL_MINUS_MORE = 95,   // ->

    OM_TOKEN_NUMBER_OF = 96,   // count, not a token
} om_token_kind_t;

// chr0..chr2 past the end of the source.
#define OM_LEXER_EOF ((unichar)(-1))

struct om_lexer_t {
    qstr source_name;   // file name or a name such as <stdin>, for tracebacks
    om_reader_t reader;

    unichar chr0, chr1, chr2;   // current character and two of look-ahead
    unichar chr0_saved, chr1_saved, chr2_saved;   // source characters during f-string injection

    size_t line;     // 1-based line of chr0
    size_t column;   // 1-based column of chr0 (tab stops at 9, 17, ...)

    om_int_t emit_dent;              // >0 INDENTs, <0 DEDENTs still to deliver
    om_int_t nested_bracket_level;   // open ( [ {: newlines inside are whitespace

    size_t alloc_indent_level;
    size_t num_indent_level;   // at least 1; the bottom entry is 0
    uint16_t *indent_level;    // 0-based column of each open block

    size_t tok_line;     // position of the current token's first character
    size_t tok_column;
    om_token_kind_t tok_kind;
    vstr_t vstr;   // the current token's text: name, number text, decoded literal

    vstr_t fstring_args;       // ".format(...)" text of the pending f-string
    size_t fstring_args_idx;   // 0 when reading the source, else the read index in fstring_args

    om_int_t nested_bracket_level_saved;   // the source's depth during injection
};

// A lexer over reader, with the first token current. The lexer owns the
// reader from the call on: it is closed on every way out, including a
// MemoryError or NotImplementedError raised here.
om_lexer_t *om_lexer_new(qstr src_name, om_reader_t reader);

// A lexer over len bytes of memory; free_len as for om_reader_new_mem
// (the buffer's ownership passes to the lexer on every way out).
om_lexer_t *om_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);

// A lexer over the file filename (also the source name), read through the
// filesystem layer's reader; its errors opening the file propagate.
static inline om_lexer_t *om_lexer_new_from_file(qstr filename) {
    om_reader_t reader;
    om_reader_new_file(&reader, filename);
    return om_lexer_new(filename, reader);
}

// Advances to the next token: tok_kind, tok_line, tok_column and vstr then
// describe it. Raises NotImplementedError for \N{...} and MemoryError.
void om_lexer_to_next(om_lexer_t *lex);

// Closes the reader and frees the text buffers, the indentation stack and
// the lexer. Accepts null.
void om_lexer_free(om_lexer_t *lex);
