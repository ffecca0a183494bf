// The line editor of the friendly prompt: a single-line editor for
// VT100-style terminals with history, auto-indent, UTF-8 input, cursor keys
// and TAB completion; and the two prompt helpers that look at Python text.
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/omhooks.h"
#include "py/omprint.h"

// readline's results besides Enter (0), READLINE_CTRL_<key> (py/omhooks.h,
// since input() reads through it): the control key typed on an empty line
// (Ctrl-A 1, Ctrl-B 2, Ctrl-D 4, Ctrl-E 5) or Ctrl-C (3) at any time.

// Number of history entries (interpreter root state, newest first).
#define READLINE_HIST_SIZE (8)

// Clears the history (whenever an interpreter is built).
void readline_init0(void);
// Edits one line appended to line (which may hold earlier lines of a block),
// reading the console until Enter or a control key; returns the code above.
// The end of input ends it as Ctrl-D on an empty line, else as Enter. Input
// from a pipe (serial_input_is_plain) is taken as it comes, up to LF.
int readline(vstr_t *line, const char *prompt);
// The same, fed byte by byte: readline_init, then readline_process_char
// until it returns something other than -1.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// Stores a copy of text as the newest entry (not empty, not a repeat of the
// newest; nothing stored when no memory).
void readline_push_history(const char *text);
// Moves the terminal cursor n columns left.
void om_hal_move_cursor_back(size_t n);

// True when the block typed so far needs more lines.
bool om_repl_continue_with_input(const char *text);
// Name completion of the dotted name ending text[len]: the number of bytes
// to insert (at *compl_str), 0 for none, or (size_t)-1 after the candidates
// were listed to print.
size_t om_repl_autocomplete(const char *text, size_t len, const om_print_t *print, const char **compl_str);
