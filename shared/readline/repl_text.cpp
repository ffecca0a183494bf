// The prompt's two looks at Python text: whether a typed block needs more
// lines, and completion of the dotted name before the cursor.
#include <cstring>

#include "py/map.h"
#include "py/objmodule.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"

namespace {

// ---- Continuation ------------------------------------------------------------

bool is_ident_char(char c) { return unichar_isident((uint8_t)c); }

// True when text starts a compound statement.
bool starts_compound(const char *text) {
    static const char *const words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    if (text[0] == '@') {
        return true;
    }
    // The character after the word must not continue an identifier, so "if(x)" counts but "iffy =
    // 1" does not. Reading text[n] stays in bounds: the n bytes before it matched, so at worst it
    // is the terminator.
    for (const char *w : words) {
        size_t n = strlen(w);
        if (strncmp(text, w, n) == 0 && !is_ident_char(text[n])) {
            return true;
        }
    }
    return false;
}

enum quote_t { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };

// Updates the quote state for the quote character at *p; returns the bytes
// it consumed (3 for a triple quote).
size_t scan_quote(const char *p, quote_t *q) {
    char c = *p;
    quote_t one = c == '\'' ? Q_1_SINGLE : Q_1_DOUBLE;
    quote_t three = c == '\'' ? Q_3_SINGLE : Q_3_DOUBLE;
    // The tests run left to right, so p[2] is not read when p[1] is already the terminator. Inside
    // a one-quote string a triple is not looked for, and the quotes are taken singly.
    if ((*q == Q_NONE || *q == three) && p[1] == c && p[2] == c) {
        *q = *q == Q_NONE ? three : Q_NONE;
        return 3;
    }
    // A quote of the other kind changes nothing: the apostrophe in "it's" leaves Q_1_DOUBLE in
    // force.
    if (*q == Q_NONE || *q == one) {
        *q = *q == Q_NONE ? one : Q_NONE;
    }
    return 1;
}

// ---- Completion ------------------------------------------------------------

constexpr size_t WORD_SLOT_LEN = 16;
constexpr size_t MAX_LINE_LEN = 4 * WORD_SLOT_LEN;

// Where names are looked up: the __main__ module (its globals), an object,
// or the table of modules.
struct lookup_t {
    om_obj_t obj;   // OM_OBJ_NULL for __main__
    bool modules;
};

// The attribute q of where, or null; exceptions of the lookup are swallowed
// (a keyboard interrupt, reload or SystemExit still propagates) and warnings
// are silenced while it runs.
om_obj_t lookup_name(const lookup_t &where, qstr q) {
    if (where.modules) {
        // Modules already imported, then the built-in ones (which are never
        // entered into sys.modules). The tables are read directly: resolving
        // a built-in module may run its initialiser.
        om_obj_t key = om_obj_new_qstr(q);
        om_map_elem_t *e = om_map_lookup(&OM_STATE_VM(om_loaded_modules_dict).map, key, OM_MAP_LOOKUP);
        static const om_obj_dict_t *const tables[] = {&om_builtin_module_table, &om_builtin_extensible_module_table};
        for (const om_obj_dict_t *table : tables) {
            if (e == nullptr) {
                e = om_map_lookup(const_cast<om_map_t *>(&table->map), key, OM_MAP_LOOKUP);
            }
        }
        return e == nullptr ? OM_OBJ_NULL : e->value;
    }
    if (where.obj == OM_OBJ_NULL) {
        om_map_elem_t *e = om_map_lookup(&OM_STATE_VM(dict_main).map, om_obj_new_qstr(q), OM_MAP_LOOKUP);
        return e == nullptr ? OM_OBJ_NULL : e->value;
    }
    om_uint_t saved_warnings = OM_STATE_THREAD(warnings_action);
    OM_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    om_obj_t dest[2] = {OM_OBJ_NULL, OM_OBJ_NULL};
    om_load_method_protected(where.obj, q, dest, true);
    OM_STATE_THREAD(warnings_action) = saved_warnings;
    return dest[0];
}

// The candidates among all interned names, oldest pool first.
struct candidates_t {
    lookup_t where;
    const char *prefix;
    size_t prefix_len;
    size_t count;
    // Points at the interned name itself, not at a copy; the completion handed to the caller is a
    // slice of it.
    const char *first;
    size_t match_len;   // bytes common to all candidates
    const om_print_t *print;   // non-null on the listing pass
    size_t line_len;
};

// Serves both passes: with print null it counts matches and narrows match_len, with print set it
// only lists. The text tests come first so that the object is asked only about names that could be
// shown.
void consider(candidates_t *c, qstr q) {
    size_t len;
    const char *name = qstr_data(q, &len);
    if (len < c->prefix_len || strncmp(name, c->prefix, c->prefix_len) != 0) {
        return;
    }
    if (c->prefix_len == 0 && name[0] == '_') {
        return;
    }
    if (lookup_name(c->where, q) == OM_OBJ_NULL) {
        return;
    }
    if (c->print != nullptr) {
        // Pads to the next multiple of 16, with at least two spaces between words. From column 5
        // the gap is 11; from column 15 it would be 1, so it becomes 17 and the next word starts
        // at column 32.
        size_t gap = (c->line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - c->line_len;
        if (gap < 2) {
            gap += WORD_SLOT_LEN;
        }
        if (c->line_len + gap + len <= MAX_LINE_LEN) {
            for (size_t j = 0; j < gap; j++) {
                om_print_str(c->print, " ");
            }
            c->print->print_strn(c->print->data, name, len);
            c->line_len += gap + len;
        } else {
            om_print_str(c->print, "\n");
            c->print->print_strn(c->print->data, name, len);
            c->line_len = len;
        }
        return;
    }
    if (c->count++ == 0) {
        c->first = name;
        c->match_len = len;
        return;
    }
    // Comparing with the first candidate is enough because match_len never grows. After "print",
    // the name "property" with prefix "p" cuts it from 5 to 2.
    size_t k = c->prefix_len;
    while (k < c->match_len && k < len && name[k] == c->first[k]) {
        k++;
    }
    c->match_len = k;
}

void walk_pool(candidates_t *c, const qstr_pool_t *pool) {
    if (pool == nullptr) {
        return;
    }
    // Recursing before the loop gives the oldest-first order; the depth equals the number of
    // chained pools.
    walk_pool(c, pool->prev);
    for (size_t i = 0; i < pool->len; i++) {
        qstr q = (qstr)(pool->total_prev_len + i);
        if (q >= 2) {
            consider(c, q);
        }
    }
}

bool is_name_char(char c) { return is_ident_char(c) || c == '.'; }

}   // namespace

bool om_repl_continue_with_input(const char *text) {
    if (text[0] == '\0') {
        return false;
    }
    bool compound = starts_compound(text);
    quote_t q = Q_NONE;
    int paren = 0, bracket = 0, brace = 0;
    const char *p = text;
    while (*p != '\0') {
        char c = *p;
        if (c == '\'' || c == '"') {
            p += scan_quote(p, &q);
            continue;
        }
        if (q != Q_NONE) {
            if (c == '\\' && (p[1] == '\'' || p[1] == '"' || p[1] == '\\')) {
                p++;
            }
        } else if (c == '(') {
            paren++;
        } else if (c == ')') {
            paren--;
        } else if (c == '[') {
            bracket++;
        } else if (c == ']') {
            bracket--;
        } else if (c == '{') {
            brace++;
        } else if (c == '}') {
            brace--;
        }
        p++;
    }
    if (q == Q_3_SINGLE || q == Q_3_DOUBLE) {
        return true;
    }
    // Brackets count only outside strings: with a one-quote string left open, "f('a" does not ask
    // for more. Surplus closing brackets give a negative depth, which does not ask either.
    if (q == Q_NONE && (paren > 0 || bracket > 0 || brace > 0)) {
        return true;
    }
    // There is a last character to read, since empty text returned at the top.
    char last = p[-1];
    if (last == '\\') {
        return true;
    }
    // A compound statement stays open until its text ends in a newline: "if x:" needs more, while
    // "if x:\n    y\n" is finished.
    return compound && last != '\n';
}

size_t om_repl_autocomplete(const char *text, size_t len, const om_print_t *print, const char **compl_str) {
    const char *top = text + len;
    const char *s = top;
    while (s > text && is_name_char(s[-1])) {
        s--;
    }
    lookup_t where = {OM_OBJ_NULL, false};
    for (;;) {
        // Each part before a dot is resolved in the result of the one before. For "os.pa", "os" is
        // looked up in __main__ and s ends on "pa", the prefix to complete.
        const char *start = s;
        while (s < top && *s != '.') {
            s++;
        }
        if (s == top) {
            s = start;
            break;
        }
        qstr q = qstr_find_strn(start, (size_t)(s - start));
        if (q == OM_QSTRnull) {
            return 0;
        }
        om_obj_t obj = lookup_name(where, q);
        if (obj == OM_OBJ_NULL) {
            return 0;
        }
        where.obj = obj;
        s++;   // past the dot
    }
    // The modules flag takes precedence in lookup_name, so after "import " names come from the
    // module table and not from the globals.
    if (len > 6 && strncmp(text, "import ", 7) == 0) {
        where.modules = true;
    }

    candidates_t c = {where, s, (size_t)(top - s), 0, nullptr, 0, nullptr, 0};
    walk_pool(&c, qstr_last_pool());
    if (c.count == 0) {
        static const char import_str[] = "import ";
        // The keyword is offered only when nothing else matched and the word is the whole text:
        // "im" yields "port ", 5 bytes.
        if (len >= 1 && len <= 6 && s == text && strncmp(text, import_str, len) == 0) {
            *compl_str = import_str + len;
            return 7 - len;
        }
        return 0;
    }
    // A sole candidate that is already fully typed returns 0, so nothing is inserted or listed.
    // Several candidates first extend to their common part; only when that adds nothing are they
    // listed.
    if (c.count == 1 || c.match_len > c.prefix_len) {
        *compl_str = c.first + c.prefix_len;
        return c.match_len - c.prefix_len;
    }
    c.print = print;
    c.line_len = MAX_LINE_LEN;   // the first word starts a new line
    walk_pool(&c, qstr_last_pool());
    om_print_str(print, "\n");
    // The listing has moved the terminal cursor, so on this value tab() writes the prompt and the
    // line again.
    return (size_t)-1;
}
