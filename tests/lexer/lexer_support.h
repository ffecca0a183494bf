// Shared by the lexer tests: lexing a source to a compact token listing,
// and a reader that counts its reads and closes.
//
// Listing: tokens separated by spaces. Names N:x, integers I:12, floats and
// imaginaries F:1e5, strings S:"text", bytes B:"text" (bytes outside
// printable ASCII as \xNN, quote and backslash escaped), keywords and
// operators by their own text, and NL, IND, DED, END, INVALID, MISMATCH,
// LONELY, MALFORMED. With positions each token gets @line:column.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "tests/obj/obj_test_support.h"

namespace lextest {

class LexerTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override {
        gc_fault_set(0, false);
        objtest::heap_down();
    }
};

// Name of every token kind as the listing prints it.
inline const char *kind_name(unsigned kind) {
    static const char *const names[OM_TOKEN_NUMBER_OF] = {
        "END", "INVALID", "MISMATCH", "LONELY", "MALFORMED", "NL", "IND", "DED", "N", "I", "F", "S", "B", "...",
        "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
        "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with",
        "yield", ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//",
        "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=", "(",
        ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
    };
    return kind < OM_TOKEN_NUMBER_OF ? names[kind] : "?";
}

inline bool kind_has_text(unsigned kind) {
    return kind == OM_TOKEN_NAME || kind == OM_TOKEN_INTEGER || kind == OM_TOKEN_FLOAT_OR_IMAG ||
           kind == OM_TOKEN_STRING || kind == OM_TOKEN_BYTES;
}

inline std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char b[8];
            std::snprintf(b, sizeof(b), "\\x%02x", c);
            out += b;
        }
    }
    return out + "\"";
}

struct token_t {
    unsigned kind;
    size_t line;
    size_t column;
    std::string text;
};

// A reader over a memory reader that counts reads past the end and closes.
struct counting_reader_t {
    om_reader_t inner;
    size_t reads_after_end = 0;
    size_t closes = 0;
    bool ended = false;

    om_reader_t reader() {
        return om_reader_t{this,
                           [](void *d) -> om_uint_t {
                               auto *self = static_cast<counting_reader_t *>(d);
                               om_uint_t b = self->inner.readbyte(self->inner.data);
                               if (b == OM_READER_EOF) {
                                   self->reads_after_end += self->ended;
                                   self->ended = true;
                               }
                               return b;
                           },
                           [](void *d) {
                               auto *self = static_cast<counting_reader_t *>(d);
                               self->closes += 1;
                               self->inner.close(self->inner.data);
                           }};
    }
};

// Longest token stream any test source may give: a lexer that runs on is
// reported instead of looping for ever.
constexpr size_t MAX_TOKENS = 100000;

// Lexes src completely (to END, or until an exception). Returns the type
// of the exception raised, nullptr when none; tokens are appended to out.
// Everything with a destructor lives outside the protected region.
inline const om_obj_type_t *lex_tokens(const std::string &src, std::vector<token_t> &out) {
    om_lexer_t *volatile lex = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        for (size_t i = 0; i < MAX_TOKENS; i++) {
            out.push_back(token_t{lex->tok_kind, lex->tok_line, lex->tok_column,
                                  std::string(lex->vstr.buf, lex->vstr.len)});
            if (lex->tok_kind == OM_TOKEN_END) {
                break;
            }
            om_lexer_to_next(lex);
        }
        om_lexer_free(lex);
        nlr_pop();
        return nullptr;
    }
    om_lexer_free(lex);
    return om_obj_get_type(nlr.ret_val);
}

inline std::string listing(const std::vector<token_t> &toks, bool positions) {
    std::string out;
    for (const token_t &t : toks) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kind_name(t.kind);
        if (kind_has_text(t.kind)) {
            out += ':';
            out += (t.kind == OM_TOKEN_STRING || t.kind == OM_TOKEN_BYTES) ? quoted(t.text) : t.text;
        }
        if (positions) {
            out += '@' + std::to_string(t.line) + ':' + std::to_string(t.column);
        }
    }
    return out;
}

// The listing of src, or "raised <Type>" after the tokens before the raise.
inline std::string lex(const std::string &src, bool positions = false) {
    std::vector<token_t> toks;
    const om_obj_type_t *raised = lex_tokens(src, toks);
    std::string out = listing(toks, positions);
    if (raised != nullptr) {
        out += std::string(out.empty() ? "" : " ") + "raised " + qstr_str(raised->name);
    }
    return out;
}

struct lex_case_t {
    const char *src;
    const char *tokens;
};

// Checks a table of cases; each failure names its source.
inline void check_cases(const lex_case_t *cases, size_t n, bool positions = false) {
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(lex(cases[i].src, positions), cases[i].tokens) << "source: " << quoted(cases[i].src);
    }
}

}   // namespace lextest
