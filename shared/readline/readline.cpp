// The line editor.
//
// One static record holds the state of the line being edited. The editable
// part of the line buffer is [orig_line_len, len); earlier lines of a block
// stay in front of it untouched.
//
// Invariants between two keys: orig_line_len <= cursor_pos <= len, and the
// cursor sits on the first byte of a character (never on a continuation
// byte), so every edit and every cursor move works on whole characters. A
// multi-byte character is put into the buffer byte by byte as it arrives and
// echoed once it is complete; while it is incomplete its bytes sit at the
// cursor, and any key other than its next continuation byte removes them
// first, so a stray or truncated sequence never reaches the screen or moves
// the cursor into a character. A continuation byte with no character being
// built is dropped.
//
// Columns are counted as characters: every byte that is not a continuation
// byte is one column.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/gc.h"
#include "py/omstate.h"
#include "supervisor/shared/serial.h"

namespace {

enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

constexpr uint8_t AUTO_INDENT_ENABLED = 1;
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 2;

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;    // continuation bytes of the character being built
    uint8_t utf8_cont_needed;   // continuation bytes it needs; 0: none is being built
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

uint8_t continuation_needed(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;
}

size_t count_chars(const char *text, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        n += !is_continuation((uint8_t)text[i]);
    }
    return n;
}

void tx(const char *text, size_t len) {
    if (len != 0) {
        om_hal_stdout_tx_strn(text, len);
    }
}

void tx_str(const char *text) { tx(text, strlen(text)); }

char *buf(void) { return rl.line->buf; }
size_t line_len(void) { return rl.line->len; }
size_t editable_chars(void) { return count_chars(buf() + rl.orig_line_len, line_len() - rl.orig_line_len); }

// Bytes of the character that starts at pos (pos < len).
size_t char_len_at(size_t pos) {
    size_t end = pos + 1;
    while (end < line_len() && is_continuation((uint8_t)buf()[end])) {
        end++;
    }
    return end - pos;
}

// Start of the character before pos (pos > orig_line_len).
size_t char_start_before(size_t pos) {
    size_t k = pos - 1;
    while (k > rl.orig_line_len && is_continuation((uint8_t)buf()[k])) {
        k--;
    }
    return k;
}

// Inserts n bytes at pos. The buffer grows before anything moves, so a
// MemoryError leaves the line as it was.
void insert_bytes(size_t pos, const char *text, size_t n) {
    if (n == 0) {
        return;
    }
    size_t old_len = line_len();
    vstr_add_len(rl.line, n);
    memmove(buf() + pos + n, buf() + pos, old_len - pos);
    memcpy(buf() + pos, text, n);
}

// Rewrites the screen from the cursor after an edit: clears to the end of
// the terminal line when the line lost characters (chars_before is the count
// before this key), writes the bytes from the cursor on, moves back over
// those after cursor + step, and advances the cursor by step bytes.
void redraw_from_cursor(size_t chars_before, size_t step) {
    if (editable_chars() < chars_before) {
        tx_str("\x1b[K");
    }
    size_t len = line_len();
    tx(buf() + rl.cursor_pos, len - rl.cursor_pos);
    size_t after = rl.cursor_pos + step;
    om_hal_move_cursor_back(count_chars(buf() + after, len - after));
    rl.cursor_pos += step;
}

// Removes the bytes of an incomplete character at the cursor (never echoed).
void drop_partial_char(void) {
    if (rl.utf8_cont_needed != 0) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1 + rl.utf8_cont_chars);
        rl.utf8_cont_needed = 0;
        rl.utf8_cont_chars = 0;
    }
}

void cursor_home(void) {
    om_hal_move_cursor_back(count_chars(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

void cursor_end(void) {
    tx(buf() + rl.cursor_pos, line_len() - rl.cursor_pos);
    rl.cursor_pos = line_len();
}

void cursor_right(void) {
    if (rl.cursor_pos < line_len()) {
        size_t n = char_len_at(rl.cursor_pos);
        tx(buf() + rl.cursor_pos, n);
        rl.cursor_pos += n;
    }
}

void cursor_left(void) {
    if (rl.cursor_pos > rl.orig_line_len) {
        om_hal_move_cursor_back(1);
        rl.cursor_pos = char_start_before(rl.cursor_pos);
    }
}

void delete_under_cursor(size_t chars_before) {
    if (rl.cursor_pos < line_len()) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_len_at(rl.cursor_pos));
        redraw_from_cursor(chars_before, 0);
    }
}

// Backspace: four spaces of indentation at once, else one character.
void backspace(size_t chars_before) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t typed = rl.cursor_pos - rl.orig_line_len;
    bool all_spaces = true;
    for (size_t k = rl.orig_line_len; k < rl.cursor_pos; k++) {
        if (buf()[k] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t n_bytes;
    size_t n_cols;
    if (all_spaces) {
        n_bytes = n_cols = typed >= 4 ? 4 : 1;
    } else {
        n_bytes = rl.cursor_pos - char_start_before(rl.cursor_pos);
        n_cols = 1;
    }
    om_hal_move_cursor_back(n_cols);
    vstr_cut_out_bytes(rl.line, rl.cursor_pos - n_bytes, n_bytes);
    rl.cursor_pos -= n_bytes;
    redraw_from_cursor(chars_before, 0);
}

const char *hist_entry(int i) { return om_obj_to_ptr<const char>(OM_STATE_VM(readline_hist)[i]); }

// Replaces the editable part by text (null: nothing); the cursor ends after it.
void show_history_text(const char *text, size_t chars_before) {
    cursor_home();
    rl.line->len = rl.orig_line_len;
    size_t n = text == nullptr ? 0 : strlen(text);
    insert_bytes(rl.orig_line_len, text, n);
    redraw_from_cursor(chars_before, n);
}

void history_back(size_t chars_before) {
    if (rl.hist_cur < READLINE_HIST_SIZE - 1 && hist_entry(rl.hist_cur + 1) != nullptr) {
        rl.hist_cur++;
        show_history_text(hist_entry(rl.hist_cur), chars_before);
    }
}

void history_forward(size_t chars_before) {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        show_history_text(rl.hist_cur >= 0 ? hist_entry(rl.hist_cur) : nullptr, chars_before);
    }
}

// Inserts a typed byte; a multi-byte character is echoed once complete.
void insert_char(uint8_t c, size_t chars_before) {
    if (is_continuation(c)) {
        if (rl.utf8_cont_needed == 0) {
            return;   // stray: no character is being built
        }
        insert_bytes(rl.cursor_pos + 1 + rl.utf8_cont_chars, (const char *)&c, 1);
        rl.utf8_cont_chars++;
    } else {
        insert_bytes(rl.cursor_pos, (const char *)&c, 1);
        rl.utf8_cont_chars = 0;
        rl.utf8_cont_needed = continuation_needed(c);
    }
    if (rl.utf8_cont_chars == rl.utf8_cont_needed) {
        size_t step = 1 + rl.utf8_cont_chars;
        rl.utf8_cont_chars = 0;
        rl.utf8_cont_needed = 0;
        redraw_from_cursor(chars_before, step);
    }
}

// TAB: ends a fresh auto-indent, indents after white space, else completes.
void tab(size_t chars_before) {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state = 0;
        return;
    }
    if (line_len() > 0 && rl.cursor_pos > 0 && unichar_isspace((uint8_t)buf()[rl.cursor_pos - 1])) {
        insert_bytes(rl.cursor_pos, "    ", 4);
        redraw_from_cursor(chars_before, 4);
        return;
    }
    const char *compl_str = nullptr;
    size_t n = om_repl_autocomplete(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &om_plat_print,
                                    &compl_str);
    if (n == (size_t)-1) {
        tx_str(rl.prompt);
        tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(chars_before, 0);
    } else if (n > 0) {
        insert_bytes(rl.cursor_pos, compl_str, n);
        redraw_from_cursor(chars_before, n);
    }
}

// A space typed right after an auto-indent stands for the indent's last
// column: three of its four spaces go.
void space_after_indent(void) {
    rl.auto_indent_state = 0;
    if (rl.cursor_pos == line_len() && line_len() - rl.orig_line_len >= 3) {
        vstr_cut_tail_bytes(rl.line, 3);
        rl.cursor_pos -= 3;
        om_hal_move_cursor_back(3);
    }
}

void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    const char *b = buf();
    size_t len = line_len();
    if (len < 2 || b[len - 1] != '\n') {
        return;
    }
    size_t i = len - 1;   // start of the line that just ended
    while (i > 0 && b[i - 1] != '\n') {
        i--;
    }
    size_t j = i;         // its first non-space
    while (j < len && b[j] == ' ') {
        j++;
    }
    if (i > 0 && j == len - 1) {
        // A blank line: after a second one in a row, no more indentation.
        size_t k = i - 1;
        while (k > 0 && b[k - 1] != '\n') {
            k--;
        }
        while (k < i - 1 && b[k] == ' ') {
            k++;
        }
        if (k == i - 1) {
            return;
        }
    }
    size_t n = (j - i) / 4 + (b[len - 2] == ':' ? 1 : 0);
    for (; n > 0; n--) {
        vstr_add_strn(rl.line, "    ", 4);
        tx("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

// ESC "[" final byte, ESC "[" digit "~" and ESC "O" final byte.
void escape_char(int c, size_t chars_before) {
    int state = rl.escape_seq;
    rl.escape_seq = ESEQ_NONE;
    if (state == ESEQ_ESC) {
        rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
    } else if (state == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq_buf[0] = (char)c;
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        } else if (c == 'A') {
            history_back(chars_before);
        } else if (c == 'B') {
            history_forward(chars_before);
        } else if (c == 'C') {
            cursor_right();
        } else if (c == 'D') {
            cursor_left();
        } else if (c == 'F') {
            cursor_end();
        } else if (c == 'H') {
            cursor_home();
        }
    } else if (state == ESEQ_ESC_BRACKET_DIGIT) {
        char d = rl.escape_seq_buf[0];
        if (c == '~') {
            if (d == '1' || d == '7') {
                cursor_home();
            } else if (d == '3') {
                delete_under_cursor(chars_before);
            } else if (d == '4' || d == '8') {
                cursor_end();
            }
        }
    } else if (state == ESEQ_ESC_O) {
        if (c == 'F') {
            cursor_end();
        } else if (c == 'H') {
            cursor_home();
        }
    }
}

}   // namespace

void om_hal_move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        tx("\b\b\b\b", n);
        return;
    }
    char seq[16];
    size_t k = sizeof(seq);
    seq[--k] = 'D';
    for (size_t v = n; v > 0; v /= 10) {
        seq[--k] = (char)('0' + v % 10);
    }
    seq[--k] = '[';
    seq[--k] = '\x1b';
    tx(seq + k, sizeof(seq) - k);
}

void readline_init0(void) {
    for (int i = 0; i < READLINE_HIST_SIZE; i++) {
        OM_STATE_VM(readline_hist)[i] = OM_OBJ_NULL;
    }
}

void readline_push_history(const char *text) {
    om_obj_t *hist = OM_STATE_VM(readline_hist);
    if (text[0] == '\0' || (hist[0] != OM_OBJ_NULL && strcmp(text, hist_entry(0)) == 0)) {
        return;
    }
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(m_malloc_maybe(n));
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, text, n);
    memmove(hist + 1, hist, (READLINE_HIST_SIZE - 1) * sizeof(om_obj_t));
    hist[0] = om_obj_from_ptr(copy);
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_cont_needed = 0;
    rl.prompt = prompt;
    tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    auto_indent();
}

int readline_process_char(int c) {
    bool builds_char = rl.escape_seq == ESEQ_NONE && c >= 32 && is_continuation((uint8_t)c);
    if (!builds_char) {
        drop_partial_char();
    }
    size_t chars_before = editable_chars();
    bool empty = line_len() == rl.orig_line_len;
    if (rl.escape_seq != ESEQ_NONE) {
        escape_char(c, chars_before);
    } else if (c >= READLINE_CTRL_A && c <= READLINE_CTRL_E && empty) {
        return c;
    } else if (c == READLINE_CTRL_C) {
        return c;
    } else if (c == READLINE_CTRL_A) {
        cursor_home();
    } else if (c == READLINE_CTRL_E) {
        cursor_end();
    } else if (c == 8 || c == 127) {
        backspace(chars_before);
    } else if (c == '\t') {
        tab(chars_before);
    } else if (c == 12) {
        tx_str("\x1b[;H\x1b[2J");
        tx_str(rl.prompt);
        tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(chars_before, 0);
    } else if (c == '\r') {
        tx_str("\r\n");
        readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
        return 0;
    } else if (c == 27) {
        rl.escape_seq = ESEQ_ESC;
    } else if (c == ' ' && (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED)) {
        space_after_indent();
    } else if (c >= 32 && c <= 255) {
        insert_char((uint8_t)c, chars_before);
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    return -1;
}

// A host runner's piped input: the line as it comes, up to LF, nothing
// echoed or edited.
static int read_plain_line(vstr_t *line) {
    size_t start = line->len;
    for (;;) {
        int c = serial_read_text_char();
        if (c < 0) {
            return line->len == start ? READLINE_CTRL_D : 0;
        }
        if (c == '\n') {
            return 0;
        }
        vstr_add_byte(line, (uint8_t)c);
    }
}

int readline(vstr_t *line, const char *prompt) {
    if (serial_input_is_plain()) {
        return read_plain_line(line);
    }
    readline_init(line, prompt);
    for (;;) {
        int c = om_hal_stdin_rx_chr();
        if (c < 0) {
            // End of input: Ctrl-D on an empty line, else the line as typed.
            return line->len == rl.orig_line_len ? READLINE_CTRL_D : 0;
        }
        int r = readline_process_char(c);
        if (r != -1) {
            return r;
        }
    }
}
