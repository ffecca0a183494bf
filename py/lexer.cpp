// The lexer (see py/lexer.h for the token model).
//
// Characters arrive through next_char, which keeps three of them in
// chr0..chr2, normalises CR and CR LF to LF and supplies a final newline.
// An f-string is turned into an ordinary string with "{}" fields plus the
// text ".format((expr),...)"; once the string token is delivered that text
// is injected: chr0..chr2 are set aside and the following tokens are read
// from fstring_args. The injected text ends in LEX_INJECT_END, a value no
// byte or end marker can take: no loop steps past it, so a token of the
// injected text can never run on into the source behind it, and the next
// token fetch puts the source characters back. Injected characters do not
// move the source position, never end a logical line, and leave the
// source's bracket depth as it was.
#include "py/lexer.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// The end of the injected f-string argument text.
#define LEX_INJECT_END ((unichar)0x80000000u)

static bool lex_is_end(unichar c) { return c == OM_LEXER_EOF || c == LEX_INJECT_END; }

static bool lex_injecting(const om_lexer_t *lex) { return lex->fstring_args_idx != 0; }

// ---- Characters ---------------------------------------------------------------

static unichar lex_read_char(om_lexer_t *lex) {
    if (!lex_injecting(lex)) {
        om_uint_t b = lex->reader.readbyte(lex->reader.data);
        // Anything but a byte is taken as the end, so a faulty reader cannot
        // smuggle in a value with a meaning of its own.
        return b <= 0xff ? (unichar)b : OM_LEXER_EOF;
    }
    if (lex->fstring_args_idx < lex->fstring_args.len) {
        return (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
    }
    return LEX_INJECT_END;
}

// Steps past chr0. Never steps past the end of injected text.
static void next_char(om_lexer_t *lex) {
    if (lex->chr0 == LEX_INJECT_END) {
        return;
    }
    if (!lex_injecting(lex)) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            lex->column += 1;
        }
    }
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = lex_read_char(lex);
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = lex_read_char(lex);
        }
    }
    if (lex->chr2 == OM_LEXER_EOF && lex->chr1 != OM_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

static void lex_start_injection(om_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->nested_bracket_level_saved = lex->nested_bracket_level;
    // At least ".format()" is there, so three characters exist.
    const uint8_t *a = reinterpret_cast<const uint8_t *>(lex->fstring_args.buf);
    lex->chr0 = a[0];
    lex->chr1 = a[1];
    lex->chr2 = a[2];
    lex->fstring_args_idx = 3;
}

// Back to the source, dropping whatever of the injected text is left.
static void lex_end_injection(om_lexer_t *lex) {
    lex->chr0 = lex->chr0_saved;
    lex->chr1 = lex->chr1_saved;
    lex->chr2 = lex->chr2_saved;
    lex->nested_bracket_level = lex->nested_bracket_level_saved;
    vstr_reset(&lex->fstring_args);
    lex->fstring_args_idx = 0;
}

// ---- Text buffers ---------------------------------------------------------------

// Appends a byte, doubling the buffer when full so long literals cost
// linear time.
static void lex_add_byte(vstr_t *v, unichar c) {
    if (v->len == v->alloc) {
        vstr_extend(v, v->alloc < 16 ? 16 : v->alloc);
    }
    v->buf[v->len++] = (char)c;
}

static bool lex_is_brace(char c) { return c == '{' || c == '}'; }

// Doubles every brace in v from byte from on, so that str.format prints
// them as themselves.
static void lex_double_braces(vstr_t *v, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < v->len; i++) {
        n += lex_is_brace(v->buf[i]);
    }
    if (n == 0) {
        return;
    }
    size_t r = v->len;
    vstr_add_len(v, n);
    size_t w = v->len;
    char *b = v->buf;
    while (r > from) {
        char c = b[--r];
        b[--w] = c;
        if (lex_is_brace(c)) {
            b[--w] = c;
        }
    }
}

// ---- Whitespace -------------------------------------------------------------------

// Skips spaces, comments and backslash-newline joins. Returns true when it
// stopped at a newline that ends a logical line (stop_at_newline, outside
// brackets, in the source).
static bool skip_whitespace(om_lexer_t *lex, bool stop_at_newline) {
    while (!lex_is_end(lex->chr0)) {
        if (lex->chr0 == '\n') {
            if (stop_at_newline && lex->nested_bracket_level == 0 && !lex_injecting(lex)) {
                return true;
            }
            next_char(lex);
        } else if (unichar_isspace(lex->chr0)) {
            next_char(lex);
        } else if (lex->chr0 == '#') {
            while (!lex_is_end(lex->chr0) && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (lex->chr0 == '\\' && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- Indentation -----------------------------------------------------------------

static void lex_indent_push(om_lexer_t *lex, uint16_t col) {
    if (lex->num_indent_level == lex->alloc_indent_level) {
        size_t n = lex->alloc_indent_level + 8;
        lex->indent_level = static_cast<uint16_t *>(m_realloc(lex->indent_level, n * sizeof(uint16_t)));
        lex->alloc_indent_level = n;
    }
    lex->indent_level[lex->num_indent_level++] = col;
}

// A NEWLINE token, then the indentation of the next non-blank line against
// the stack: one INDENT, some DEDENTs, or DEDENT_MISMATCH for a column that
// matches no open block.
static void lex_newline_and_indent(om_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = OM_TOKEN_NEWLINE;
    // Columns beyond the stack's range compare as its largest value.
    size_t c = lex->column - 1;
    uint16_t col = c > 0xffff ? (uint16_t)0xffff : (uint16_t)c;
    uint16_t top = lex->indent_level[lex->num_indent_level - 1];
    if (col == top) {
        return;
    }
    if (col > top) {
        lex_indent_push(lex, col);
        lex->emit_dent += 1;
        return;
    }
    while (col < lex->indent_level[lex->num_indent_level - 1]) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (col != lex->indent_level[lex->num_indent_level - 1]) {
        lex->tok_kind = OM_TOKEN_DEDENT_MISMATCH;
    }
}

// ---- Names and numbers -------------------------------------------------------------

static const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal",
    "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == OM_TOKEN_OP_ASSIGN - OM_TOKEN_KW_FALSE);

static bool lex_is_name_start(unichar c) { return unichar_isalpha(c) || c == '_' || (c >= 0x80 && c <= 0xff); }
static bool lex_is_name_char(unichar c) { return lex_is_name_start(c) || unichar_isdigit(c); }

// Byte-wise comparison of the NUL-terminated kw with the len bytes at s.
static int lex_kw_cmp(const char *kw, const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uint8_t k = (uint8_t)kw[i];
        if (k != (uint8_t)s[i]) {
            return k < (uint8_t)s[i] ? -1 : 1;   // kw's NUL compares below any byte
        }
    }
    return kw[len] == '\0' ? 0 : 1;
}

static void lex_name(om_lexer_t *lex) {
    while (lex_is_name_char(lex->chr0)) {
        lex_add_byte(&lex->vstr, lex->chr0);
        next_char(lex);
    }
    lex->tok_kind = OM_TOKEN_NAME;
    for (size_t i = 0; i < sizeof(tok_kw) / sizeof(tok_kw[0]); i++) {
        int cmp = lex_kw_cmp(tok_kw[i], lex->vstr.buf, lex->vstr.len);
        if (cmp == 0) {
            lex->tok_kind = (om_token_kind_t)(OM_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == OM_TOKEN_KW___DEBUG__) {
                lex->tok_kind = OM_TOKEN_KW_TRUE;
            }
            break;
        }
        if (cmp > 0) {
            break;   // sorted: no later keyword can match
        }
    }
}

// Number text with underscores dropped and "E" written "e". Letters are
// swallowed; the number parsers reject what is not a number.
static void lex_number(om_lexer_t *lex) {
    vstr_t *v = &lex->vstr;
    lex->tok_kind = lex->chr0 == '.' ? OM_TOKEN_FLOAT_OR_IMAG : OM_TOKEN_INTEGER;
    bool forced_int = false;
    unichar b = lex->chr1;
    if (lex->chr0 == '0' && (b == 'b' || b == 'B' || b == 'o' || b == 'O' || b == 'x' || b == 'X')) {
        forced_int = true;   // "e" is a hex digit here, not an exponent
        lex_add_byte(v, lex->chr0);
        lex_add_byte(v, lex->chr1);
        next_char(lex);
        next_char(lex);
    }
    bool misplaced_underscore = false;
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_int && (c == 'e' || c == 'E')) {
            lex_add_byte(v, 'e');
            lex->tok_kind = OM_TOKEN_FLOAT_OR_IMAG;
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                lex_add_byte(v, lex->chr0);
                next_char(lex);
            }
        } else if (unichar_isalpha(c) || unichar_isdigit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = OM_TOKEN_FLOAT_OR_IMAG;
            }
            lex_add_byte(v, c);
            next_char(lex);
        } else if (c == '_') {
            // An underscore groups digits only between two of them (or
            // after a base prefix); anywhere else the number is invalid.
            unichar prev = v->len > 0 ? (unichar)(uint8_t)v->buf[v->len - 1] : 0;
            bool prev_ok = forced_int ? unichar_isxdigit(prev) || v->len == 2 : unichar_isdigit(prev);
            bool next_ok = forced_int ? unichar_isxdigit(lex->chr1) : unichar_isdigit(lex->chr1);
            misplaced_underscore |= !prev_ok || !next_ok;
            next_char(lex);
        } else {
            break;
        }
    }
    if (misplaced_underscore) {
        lex->tok_kind = OM_TOKEN_INVALID;
    }
}

// ---- Operators --------------------------------------------------------------------

// Each plain character starts an operator; "e" plus a character: it may
// continue with that character and then ends; "c" plus a character: it may
// continue with that character, and the pairs after it are tried next. Every
// accepted character takes the next kind of tok_enc_kind. "!" and "." have
// no kinds: they are handled apart.
static const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

static const uint8_t tok_enc_kind[] = {
    OM_TOKEN_DEL_PAREN_OPEN, OM_TOKEN_DEL_PAREN_CLOSE,
    OM_TOKEN_DEL_BRACKET_OPEN, OM_TOKEN_DEL_BRACKET_CLOSE,
    OM_TOKEN_DEL_BRACE_OPEN, OM_TOKEN_DEL_BRACE_CLOSE,
    OM_TOKEN_DEL_COMMA, OM_TOKEN_DEL_SEMICOLON, OM_TOKEN_OP_TILDE,
    OM_TOKEN_DEL_COLON, OM_TOKEN_OP_ASSIGN,
    OM_TOKEN_OP_LESS, OM_TOKEN_OP_LESS_EQUAL, OM_TOKEN_OP_DBL_LESS, OM_TOKEN_DEL_DBL_LESS_EQUAL,
    OM_TOKEN_OP_MORE, OM_TOKEN_OP_MORE_EQUAL, OM_TOKEN_OP_DBL_MORE, OM_TOKEN_DEL_DBL_MORE_EQUAL,
    OM_TOKEN_OP_STAR, OM_TOKEN_DEL_STAR_EQUAL, OM_TOKEN_OP_DBL_STAR, OM_TOKEN_DEL_DBL_STAR_EQUAL,
    OM_TOKEN_OP_PLUS, OM_TOKEN_DEL_PLUS_EQUAL,
    OM_TOKEN_OP_MINUS, OM_TOKEN_DEL_MINUS_EQUAL, OM_TOKEN_DEL_MINUS_MORE,
    OM_TOKEN_OP_AMPERSAND, OM_TOKEN_DEL_AMPERSAND_EQUAL,
    OM_TOKEN_OP_PIPE, OM_TOKEN_DEL_PIPE_EQUAL,
    OM_TOKEN_OP_SLASH, OM_TOKEN_DEL_SLASH_EQUAL, OM_TOKEN_OP_DBL_SLASH, OM_TOKEN_DEL_DBL_SLASH_EQUAL,
    OM_TOKEN_OP_PERCENT, OM_TOKEN_DEL_PERCENT_EQUAL,
    OM_TOKEN_OP_CARET, OM_TOKEN_DEL_CARET_EQUAL,
    OM_TOKEN_OP_AT, OM_TOKEN_DEL_AT_EQUAL,
    OM_TOKEN_DEL_EQUAL, OM_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44);

static void lex_operator(om_lexer_t *lex) {
    unichar c0 = lex->chr0;
    const char *t = tok_enc;
    size_t k = 0;
    while (*t != '\0') {
        if (*t == 'e' || *t == 'c') {
            t += 2;   // a continuation pair of the operator before
        } else if ((unichar)(uint8_t)*t == c0) {
            break;
        } else {
            t += 1;
        }
        k += 1;
    }
    next_char(lex);
    if (*t == '\0') {
        lex->tok_kind = OM_TOKEN_INVALID;
    } else if (*t == '!') {
        lex->tok_kind = OM_TOKEN_INVALID;
        if (lex->chr0 == '=') {
            lex->tok_kind = OM_TOKEN_OP_NOT_EQUAL;
            next_char(lex);
        }
    } else if (*t == '.') {
        lex->tok_kind = OM_TOKEN_DEL_PERIOD;
        if (lex->chr0 == '.' && lex->chr1 == '.') {
            lex->tok_kind = OM_TOKEN_ELLIPSIS;
            next_char(lex);
            next_char(lex);
        }
    } else {
        lex->tok_kind = (om_token_kind_t)tok_enc_kind[k];
        for (t++; *t == 'e' || *t == 'c'; t += 2) {
            k += 1;
            if ((unichar)(uint8_t)t[1] == lex->chr0) {
                lex->tok_kind = (om_token_kind_t)tok_enc_kind[k];
                next_char(lex);
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;   // the pairs after it belong to the longer operator
            }
        }
    }
    switch (lex->tok_kind) {
        case OM_TOKEN_DEL_PAREN_OPEN:
        case OM_TOKEN_DEL_BRACKET_OPEN:
        case OM_TOKEN_DEL_BRACE_OPEN:
            lex->nested_bracket_level += 1;
            break;
        case OM_TOKEN_DEL_PAREN_CLOSE:
        case OM_TOKEN_DEL_BRACKET_CLOSE:
        case OM_TOKEN_DEL_BRACE_CLOSE:
            // A stray closer is the parser's error; the depth stays sane.
            if (lex->nested_bracket_level > 0) {
                lex->nested_bracket_level -= 1;
            }
            break;
        default:
            break;
    }
}

// ---- Literals ---------------------------------------------------------------------

struct lex_prefix_t {
    uint8_t len;   // prefix characters before the quote
    bool raw;
    bool bytes;
    bool fstr;
};

// What went wrong inside the literals of one token; scanning goes on to
// the closing quote either way.
struct lex_lit_flags_t {
    bool invalid;     // a bad escape
    bool malformed;   // an f-string field without an expression
};

static bool lex_is_quote(unichar c) { return c == '\'' || c == '"'; }

static void lex_prefix_char(lex_prefix_t *p, unichar c) {
    p->raw |= c == 'r';
    p->bytes |= c == 'b';
    p->fstr |= c == 'f';
}

// True when a string or bytes literal starts at chr0; its prefix in *p.
// Prefixes are lower case only.
static bool lex_literal_start(const om_lexer_t *lex, lex_prefix_t *p) {
    lex_prefix_t r = {0, false, false, false};
    unichar c0 = lex->chr0;
    unichar c1 = lex->chr1;
    if (lex_is_quote(c0)) {
        r.len = 0;
    } else if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && lex_is_quote(c1)) {
        r.len = 1;
        lex_prefix_char(&r, c0);
    } else if (((c0 == 'r' && (c1 == 'b' || c1 == 'f')) || ((c0 == 'b' || c0 == 'f') && c1 == 'r')) &&
               lex_is_quote(lex->chr2)) {
        r.len = 2;
        lex_prefix_char(&r, c0);
        lex_prefix_char(&r, c1);
    } else {
        return false;
    }
    if (p != nullptr) {
        *p = r;
    }
    return true;
}

// Consumes up to n hex digits into *value; false when fewer than n came.
static bool lex_hex_digits(om_lexer_t *lex, size_t n, uint32_t *value) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!unichar_isxdigit(lex->chr0)) {
            return false;
        }
        v = (v << 4) | unichar_xdigit_value(lex->chr0);
        next_char(lex);
    }
    *value = v;
    return true;
}

// Decodes the escape whose backslash was just consumed (chr0 is the
// character after it and not an end). In a string the value is stored as
// UTF-8, in bytes as one byte; in an f-string a brace made by an escape is
// doubled so that it stays a character.
static void lex_escape(om_lexer_t *lex, const lex_prefix_t *p, lex_lit_flags_t *flags) {
    vstr_t *v = &lex->vstr;
    unichar c = lex->chr0;
    uint32_t value = 0;
    bool keep = false;   // an escape without meaning: backslash and character stay
    if (c >= '0' && c <= '7') {
        for (size_t i = 0; i < 3 && lex->chr0 >= '0' && lex->chr0 <= '7'; i++) {
            value = value * 8 + (lex->chr0 - '0');
            next_char(lex);
        }
    } else {
        next_char(lex);
        switch (c) {
            case '\n': return;   // a line joined inside the literal
            case '\\': case '\'': case '"': value = c; break;
            case 'a': value = 7; break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            case 'v': value = 11; break;
            case 'x':
                if (!lex_hex_digits(lex, 2, &value)) {
                    flags->invalid = true;
                    return;
                }
                break;
            case 'u':
            case 'U':
                if (p->bytes) {
                    keep = true;
                } else if (!lex_hex_digits(lex, c == 'u' ? 4 : 8, &value)) {
                    flags->invalid = true;
                    return;
                }
                break;
            case 'N':
                if (p->bytes) {
                    keep = true;   // bytes have no named escapes
                    break;
                }
                om_raise_NotImplementedError(OM_ERROR_TEXT("unicode name escapes"));
            default: keep = true; break;
        }
    }
    if (keep) {
        lex_add_byte(v, '\\');
        lex_add_byte(v, c);
        return;
    }
    if (p->bytes ? value > 0xff : value >= 0x110000) {
        flags->invalid = true;
        return;
    }
    if (p->bytes || value < 0x80) {
        lex_add_byte(v, value);
    } else {
        vstr_add_char(v, value);
    }
    if (p->fstr && (value == '{' || value == '}')) {
        lex_add_byte(v, value);
    }
}

// Copies one f-string replacement field's expression (its "{" consumed) to
// fstring_args as "(expr),", and puts "{" in the literal. The copy stops at
// ":", "}" or a "!r"/"!s" conversion outside brackets; the depth counts "["
// and "{" and never goes below 0. False when the literal ends first (end of
// input, or a newline of a single-quoted literal).
static bool lex_fstring_field(om_lexer_t *lex, size_t n_quotes, lex_lit_flags_t *flags) {
    vstr_t *args = &lex->fstring_args;
    lex_add_byte(args, '(');
    size_t start = args->len;
    size_t depth = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (lex_is_end(c) || (c == '\n' && n_quotes == 1)) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth -= 1;
        }
        lex_add_byte(args, c);
        next_char(lex);
    }
    if (args->len > start && args->buf[args->len - 1] == '=') {
        // Self-documenting field: the expression text and "=" are printed.
        size_t at = lex->vstr.len;
        vstr_add_strn(&lex->vstr, args->buf + start, args->len - start);
        lex_double_braces(&lex->vstr, at);
        args->len -= 1;
    }
    bool blank = true;
    for (size_t i = start; i < args->len; i++) {
        blank = blank && unichar_isspace((uint8_t)args->buf[i]);
    }
    flags->malformed |= blank;
    vstr_add_strn(args, "),", 2);
    lex_add_byte(&lex->vstr, '{');
    return true;
}

// One literal's characters after its opening quote(s), the closing quote(s)
// consumed. False when the literal is not closed.
static bool lex_literal_body(om_lexer_t *lex, unichar quote, size_t n_quotes, const lex_prefix_t *p,
                             lex_lit_flags_t *flags) {
    vstr_t *v = &lex->vstr;
    size_t n_closing = 0;
    while (n_closing < n_quotes) {
        unichar c = lex->chr0;
        if (lex_is_end(c) || (c == '\n' && n_quotes == 1)) {
            return false;
        }
        if (c == quote) {
            n_closing += 1;
            lex_add_byte(v, c);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (c == '\\') {
            next_char(lex);
            if (lex_is_end(lex->chr0)) {
                return false;
            }
            if (p->raw) {
                lex_add_byte(v, '\\');
                lex_add_byte(v, lex->chr0);
                next_char(lex);
            } else {
                lex_escape(lex, p, flags);
            }
        } else if (p->fstr && c == '{') {
            next_char(lex);
            if (lex->chr0 == '{') {
                lex_add_byte(v, '{');
                lex_add_byte(v, '{');
                next_char(lex);
            } else if (!lex_fstring_field(lex, n_quotes, flags)) {
                return false;
            }
        } else {
            lex_add_byte(v, c);
            next_char(lex);
        }
    }
    vstr_cut_tail_bytes(v, n_quotes);
    return true;
}

// One STRING or BYTES token from the literal at chr0 and every adjacent
// literal of the same kind. Once an f-string takes part, the braces of the
// plain parts are doubled so that str.format prints them as themselves.
static void lex_literals(om_lexer_t *lex) {
    vstr_t *v = &lex->vstr;
    lex_prefix_t p;
    lex_literal_start(lex, &p);
    bool is_bytes = p.bytes;
    bool has_fstr = false;
    lex_lit_flags_t flags = {false, false};
    for (;;) {
        if (p.fstr) {
            if (lex_injecting(lex)) {
                // An f-string inside a replacement field: not lexed; the
                // rest of the injected text is dropped.
                lex->tok_kind = OM_TOKEN_MALFORMED_FSTRING;
                lex_end_injection(lex);
                return;
            }
            if (!has_fstr) {
                lex_double_braces(v, 0);
                has_fstr = true;
            }
            if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
            }
        }
        for (size_t i = 0; i < p.len; i++) {
            next_char(lex);
        }
        unichar quote = lex->chr0;
        size_t n_quotes = (lex->chr1 == quote && lex->chr2 == quote) ? 3 : 1;
        for (size_t i = 0; i < n_quotes; i++) {
            next_char(lex);
        }
        size_t part_start = v->len;
        if (!lex_literal_body(lex, quote, n_quotes, &p, &flags)) {
            lex->tok_kind = OM_TOKEN_LONELY_STRING_OPEN;
            if (!lex_injecting(lex)) {
                vstr_reset(&lex->fstring_args);
            }
            return;
        }
        if (!p.fstr && has_fstr) {
            lex_double_braces(v, part_start);
        }
        skip_whitespace(lex, true);
        // A literal of the other kind starts the next token.
        if (!lex_literal_start(lex, &p) || p.bytes != is_bytes) {
            break;
        }
    }
    if (flags.malformed || flags.invalid) {
        lex->tok_kind = flags.malformed ? OM_TOKEN_MALFORMED_FSTRING : OM_TOKEN_INVALID;
        if (!lex_injecting(lex)) {
            vstr_reset(&lex->fstring_args);   // no call for a string that is not delivered
        }
    } else {
        lex->tok_kind = is_bytes ? OM_TOKEN_BYTES : OM_TOKEN_STRING;
    }
}

// ---- Tokens ---------------------------------------------------------------------

void om_lexer_to_next(om_lexer_t *lex) {
    bool had_newline;
    for (;;) {
        if (lex->chr0 == LEX_INJECT_END) {
            lex_end_injection(lex);
        }
        if (lex->fstring_args.len > 0 && !lex_injecting(lex)) {
            lex_start_injection(lex);
        }
        vstr_reset(&lex->vstr);
        had_newline = skip_whitespace(lex, true);
        if (lex->chr0 != LEX_INJECT_END) {
            break;   // else a comment ran to the end of the injected text
        }
    }
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = OM_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = OM_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        lex_newline_and_indent(lex);
    } else if (lex->chr0 == OM_LEXER_EOF) {
        lex->tok_kind = OM_TOKEN_END;
    } else if (lex_literal_start(lex, nullptr)) {
        lex_literals(lex);
    } else if (lex_is_name_start(lex->chr0)) {
        lex_name(lex);
    } else if (unichar_isdigit(lex->chr0) || (lex->chr0 == '.' && unichar_isdigit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

// ---- Life cycle -------------------------------------------------------------------

// Undoes a failed om_lexer_new: the lexer owns the reader from the call on,
// so the reader is closed whatever was raised.
struct lex_new_unwind_t {
    nlr_jump_callback_node_t node;   // first: the callback receives it
    om_reader_t reader;
    om_lexer_t *lex;
};

static void lex_free_buffers(om_lexer_t *lex) {
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_free(lex->indent_level);
    m_free(lex);
}

static void lex_new_unwind(nlr_jump_callback_node_t *node) {
    lex_new_unwind_t *u = reinterpret_cast<lex_new_unwind_t *>(node);
    if (u->lex != nullptr) {
        lex_free_buffers(u->lex);
    }
    u->reader.close(u->reader.data);
}

om_lexer_t *om_lexer_new(qstr src_name, om_reader_t reader) {
    lex_new_unwind_t unwind;
    unwind.reader = reader;
    unwind.lex = nullptr;
    nlr_push_jump_callback(&unwind.node, lex_new_unwind);

    // Zeroed: every buffer pointer is null until allocated, so the unwind
    // can free whatever exists.
    om_lexer_t *lex = static_cast<om_lexer_t *>(m_malloc(sizeof(om_lexer_t)));
    unwind.lex = lex;
    lex->source_name = src_name;
    lex->reader = reader;
    lex->indent_level = static_cast<uint16_t *>(m_malloc_without_collect(10 * sizeof(uint16_t)));
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 16);

    // Three reads fill chr0..chr2; the first character is then at 1:1.
    lex->chr0 = lex->chr1 = lex->chr2 = OM_LEXER_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);
    // A UTF-8 byte-order mark that editors put at the start of a file is not
    // part of the text.
    if (lex->chr0 == 0xef && lex->chr1 == 0xbb && lex->chr2 == 0xbf) {
        next_char(lex);
        next_char(lex);
        next_char(lex);
    }
    lex->line = 1;
    lex->column = 1;

    om_lexer_to_next(lex);
    // An indented first line: the parser reports the unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != OM_TOKEN_NEWLINE) {
        lex->tok_kind = OM_TOKEN_INDENT;
    }
    nlr_pop_jump_callback(false);
    return lex;
}

om_lexer_t *om_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    om_reader_t reader;
    om_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(str), len, free_len);
    return om_lexer_new(src_name, reader);
}

void om_lexer_free(om_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    lex_free_buffers(lex);
}
