// The script runner and the two prompts.
//
// parse_compile_execute is the one place that runs source for the
// supervisor: it lexes, parses, compiles and calls the source inside an
// exception guard and turns the outcome into a return code. The friendly
// prompt reads lines through the line editor; the raw prompt is a byte
// protocol for host tools, with a flow-controlled raw-paste variant.
//
// Every wait for console input runs inside a guard of its own: an exception
// raised while a prompt waits (a background task, a pending interrupt, an
// allocation failure in the editor) is printed and the prompt goes on. So is
// anything that goes wrong while an outcome is printed: nothing raised in a
// prompt reaches the run cycle.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "main.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun_bc.h"
#include "py/objint.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "py/scheduler.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

// Run options.
constexpr unsigned RUN_OPT_PRINT_EOF = 0x01;
constexpr unsigned RUN_OPT_ALLOW_DEBUGGING = 0x02;   // set by the friendly prompt; no effect
constexpr unsigned RUN_OPT_IS_REPL = 0x04;
constexpr unsigned RUN_OPT_SOURCE_IS_TEXT = 0x10;
constexpr unsigned RUN_OPT_SOURCE_IS_FILE = 0x20;
constexpr unsigned RUN_OPT_SOURCE_IS_READER = 0x40;

constexpr unsigned FRIENDLY_OPTS = RUN_OPT_SOURCE_IS_TEXT | RUN_OPT_IS_REPL | RUN_OPT_ALLOW_DEBUGGING;
constexpr unsigned RAW_OPTS = RUN_OPT_SOURCE_IS_TEXT | RUN_OPT_PRINT_EOF;
constexpr unsigned RAW_PASTE_OPTS = RUN_OPT_SOURCE_IS_READER | RUN_OPT_PRINT_EOF;

// Returned by a guarded input wait when an exception escaped it.
constexpr int INPUT_RAISED = -2;

constexpr uint16_t RAW_PASTE_WINDOW = 128;

void tx(const char *text, size_t len) { om_hal_stdout_tx_strn(text, len); }

// Disarms Ctrl-C inside the critical section, which the console's receive
// interrupt cannot interleave with: a Ctrl-C the handler saw armed is
// pending once this returns, so the check that follows takes it (or clears
// it), and none can arrive later to hit the prompt.
void disarm_interrupt_char(void) {
    unsigned int key = port_critical_enter();
    om_hal_set_interrupt_char(-1);
    port_critical_exit(key);
}
void tx_str(const char *text) { om_hal_stdout_tx_strn(text, strlen(text)); }

void write_banner(void) {
    tx_str("\r\n");
    tx_str(kestrun_version_banner());
    tx_str("\r\n");
}

// Prints exc with its traceback; an exception raised while printing is
// dropped (the output so far stays).
void print_exception_guarded(om_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_print_exception(&om_plat_print, exc);
        nlr_pop();
    }
}

// Runs fn(arg) under a guard: its result, or INPUT_RAISED after the escaped
// exception was printed (pending work run, pending exceptions cleared).
int run_guarded(int (*fn)(void *), void *arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = fn(arg);
        nlr_pop();
        return r;
    }
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    tx_str("\r\n");
    print_exception_guarded(nlr.ret_val);
    return INPUT_RAISED;
}

// ---- Raw-paste reader ---------------------------------------------------------------

// The reader context: reads the console with flow control. The host may
// send one window of bytes per grant (0x01); end of input is 0x04.
struct raw_paste_t {
    uint8_t end_of_input;
    uint16_t window_size;
    uint16_t window_remain;
};

om_uint_t raw_paste_readbyte(void *data) {
    raw_paste_t *ctx = static_cast<raw_paste_t *>(data);
    if (ctx->end_of_input) {
        return OM_READER_EOF;
    }
    int c = om_hal_stdin_rx_chr();
    if (c == READLINE_CTRL_D) {
        ctx->end_of_input = 1;
        tx("\x04", 1);
        return OM_READER_EOF;
    }
    if (c == READLINE_CTRL_C) {
        ctx->end_of_input = 1;
        tx("\x04", 1);
        om_obj_t kbd = om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception));
        om_obj_exception_clear_traceback(kbd);
        nlr_raise(kbd);
    }
    if (--ctx->window_remain == 0) {
        tx("\x01", 1);
        ctx->window_remain = ctx->window_size;
    }
    return (om_uint_t)(uint8_t)c;
}

int drain_until_end(void *) {
    for (;;) {
        int c = om_hal_stdin_rx_chr();
        if (c == READLINE_CTRL_C || c == READLINE_CTRL_D) {
            return 0;
        }
    }
}

// Closing before the end of input (a syntax error stops the parse early):
// answer the end now and drop the rest of the host's submission, so that its
// bytes are not taken for raw-prompt input. Idempotent. An exception raised
// by the console wait here stops the draining and is dropped: close may run
// while another exception unwinds.
void raw_paste_close(void *data) {
    raw_paste_t *ctx = static_cast<raw_paste_t *>(data);
    if (ctx->end_of_input) {
        return;
    }
    ctx->end_of_input = 1;
    tx("\x04", 1);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        drain_until_end(nullptr);
        nlr_pop();
    }
}

// ---- Running a piece of source ------------------------------------------------------

// The return code of an exception that ended a run, printing what the code
// does not say by itself.
int classify_exception(om_obj_t exc) {
    if (om_obj_exception_match(exc, &om_type_SystemExit)) {
        om_obj_t value = om_obj_exception_get_value(exc);
        if (value == om_const_none) {
            return EXEC_RESULT_FORCED_EXIT;
        }
        if (om_obj_is_small_int(value) || value == om_const_true || value == om_const_false ||
            om_obj_get_type(value) == &om_type_int) {
            // The exit value is 8 bits; masking keeps it out of the flags, so
            // sys.exit(-1) cannot read as a reload.
            om_int_t v = value == om_const_true ? 1 : value == om_const_false ? 0 : om_obj_int_get_truncated(value);
            return EXEC_RESULT_FORCED_EXIT | (int)(v & 0xFF);
        }
        om_obj_print_helper(&om_plat_print, value, PRINT_STR);
        om_print_str(&om_plat_print, "\n");
        return EXEC_RESULT_FORCED_EXIT | 1;
    }
    if (exc == om_obj_from_ptr(&OM_STATE_VM(om_reload_exception))) {
        return EXEC_RESULT_RELOAD;
    }
    om_obj_print_exception(&om_plat_print, exc);
    if (om_obj_exception_match(exc, &om_type_KeyboardInterrupt)) {
        return EXEC_RESULT_EXCEPTION | 130;
    }
    return EXEC_RESULT_EXCEPTION | 1;
}

// classify_exception under a guard: a failure while printing (a raising
// __str__, no memory) keeps the code of an uncaught exception.
int classify_exception_guarded(om_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = classify_exception(exc);
        nlr_pop();
        return ret;
    }
    return EXEC_RESULT_EXCEPTION | 1;
}

void fill_result(pyexec_result_t *result, int ret, om_obj_t exc) {
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception_line = -1;
    result->exception = exc;
    if (exc != OM_OBJ_NULL && om_obj_is_exception_instance(exc)) {
        size_t n = 0;
        size_t *values = nullptr;
        om_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            result->exception_line = (int32_t)values[1];
            const char *file = qstr_str((qstr)values[0]);
            size_t cap = sizeof(result->exception_filename) - 1;
            size_t len = strnlen(file, cap);
            memcpy(result->exception_filename, file, len);
            result->exception_filename[len] = '\0';
        }
    }
}

// The lexer of the source as options describe it.
om_lexer_t *make_lexer(const void *source, unsigned options) {
    if (options & RUN_OPT_SOURCE_IS_TEXT) {
        const vstr_t *text = static_cast<const vstr_t *>(source);
        return om_lexer_new_from_str_len(OM_QSTR__lt_stdin_gt_, text->buf, text->len, 0);
    }
    if (options & RUN_OPT_SOURCE_IS_READER) {
        return om_lexer_new(OM_QSTR__lt_stdin_gt_, *static_cast<const om_reader_t *>(source));
    }
    return om_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
}

// Runs source (a vstr_t, an om_reader_t or a path, by options) as
// input_kind; returns the return code and fills result when given.
int parse_compile_execute(const void *source, om_parse_input_kind_t input_kind, unsigned options,
                          pyexec_result_t *result) {
    volatile int ret = 0;   // assigned after a jump back
    volatile om_obj_t exc = OM_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_lexer_t *lex = make_lexer(source, options);
        if (input_kind == OM_PARSE_FILE_INPUT) {
            om_store_global(OM_QSTR___file__, om_obj_new_qstr(lex->source_name));
            gc_collect();
        }
        // Ctrl-C is armed only once the source is compiled: a raw-paste
        // reader reads the console while the parser runs, and its own
        // handling of 0x03 must see that byte (armed, the receive handler
        // would take it, and the reader's close would then wait for an end
        // byte the host has already sent).
        OM_STATE_THREAD(dict_globals) = &OM_STATE_VM(dict_main);
        OM_STATE_THREAD(dict_locals) = &OM_STATE_VM(dict_main);
        qstr source_name = lex->source_name;
        om_parse_tree_t tree = om_parse(lex, input_kind);
        om_compiled_module_t cm = om_compile(&tree, source_name, input_kind == OM_PARSE_SINGLE_INPUT);
        om_obj_t module_fun = om_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
        om_hal_set_interrupt_char(READLINE_CTRL_C);
        om_call_function_0(module_fun);
        disarm_interrupt_char();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        if (options & RUN_OPT_PRINT_EOF) {
            tx("\x04", 1);
        }
    } else {
        exc = nlr.ret_val;
        disarm_interrupt_char();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (options & RUN_OPT_SOURCE_IS_READER) {
            const om_reader_t *reader = static_cast<const om_reader_t *>(source);
            reader->close(reader->data);
        }
        if (options & RUN_OPT_PRINT_EOF) {
            tx("\x04", 1);
        }
        ret = classify_exception_guarded(exc);
    }
    if (result != nullptr) {
        fill_result(result, ret, exc);
    }
    if (options & RUN_OPT_PRINT_EOF) {
        tx("\x04", 1);
    }
    return ret;
}

// ---- Friendly prompt ---------------------------------------------------------------------

struct read_line_args_t {
    vstr_t *line;
    const char *prompt;
};

int read_line(void *arg) {
    read_line_args_t *a = static_cast<read_line_args_t *>(arg);
    return readline(a->line, a->prompt);
}

// The editor's code for one line, or INPUT_RAISED.
int read_line_guarded(vstr_t *line, const char *prompt) {
    read_line_args_t args = {line, prompt};
    return run_guarded(read_line, &args);
}

// Paste mode's input: 1 to run the collected text, 0 when cancelled.
int paste_input(void *arg) {
    vstr_t *line = static_cast<vstr_t *>(arg);
    for (;;) {
        int c = om_hal_stdin_rx_chr();
        if (c == READLINE_CTRL_C) {
            tx_str("\r\n");
            return 0;
        }
        if (c == READLINE_CTRL_D) {
            tx_str("\r\n");
            return 1;
        }
        vstr_add_byte(line, (uint8_t)c);
        if (c == '\r') {
            tx_str("\r\n=== ");
        } else {
            char b = (char)c;
            tx(&b, 1);
        }
    }
}

// Reads the continuation lines of a block: false when Ctrl-C abandoned it.
bool read_continuation(vstr_t *line) {
    while (om_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int r = read_line_guarded(line, "... ");
        if (r == READLINE_CTRL_C) {
            tx_str("\r\n");
            return false;
        }
        if (r == READLINE_CTRL_D) {
            break;
        }
    }
    return true;
}

}   // namespace

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, OM_PARSE_FILE_INPUT, RUN_OPT_SOURCE_IS_FILE, result);
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    write_banner();
    for (;;) {
        if (OM_STATE_THREAD(gc_lock_depth) != 0) {
            OM_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(&line);
        int r = read_line_guarded(&line, ">>> ");
        if (r == INPUT_RAISED) {
            if (line.len == 0) {
                continue;
            }
            r = 0;   // the text typed so far is taken as entered
        }
        int ret;
        if (r == READLINE_CTRL_A) {
            tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        } else if (r == READLINE_CTRL_B) {
            tx_str("\r\n");
            write_banner();
            continue;
        } else if (r == READLINE_CTRL_C) {
            tx_str("\r\n");
            continue;
        } else if (r == READLINE_CTRL_D) {
            tx_str("\r\n");
            vstr_clear(&line);
            return EXEC_RESULT_FORCED_EXIT;
        } else if (r == READLINE_CTRL_E) {
            tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
            vstr_reset(&line);
            if (run_guarded(paste_input, &line) != 1) {
                continue;
            }
            ret = parse_compile_execute(&line, OM_PARSE_FILE_INPUT, FRIENDLY_OPTS, nullptr);
        } else {
            if (line.len == 0 || !read_continuation(&line)) {
                continue;
            }
            ret = parse_compile_execute(&line, OM_PARSE_SINGLE_INPUT, FRIENDLY_OPTS, nullptr);
        }
        if (ret & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---- Raw prompt ----------------------------------------------------------------------------

namespace {

constexpr int RAW_ENTER_PASTE = 1;
constexpr int RAW_EXIT = 2;
constexpr int RAW_RUN = 4;

constexpr const char RAW_BANNER[] = "raw REPL; CTRL-B to exit\r\n";

// Collects raw-prompt bytes into the line until a control byte asks for an
// action (one of the RAW_ codes).
int raw_input(void *arg) {
    vstr_t *line = static_cast<vstr_t *>(arg);
    for (;;) {
        int c = om_hal_stdin_rx_chr();
        if (c == READLINE_CTRL_A) {
            if (line->len == 2 && line->buf[0] == READLINE_CTRL_E) {
                if (line->buf[1] == 'A') {
                    return RAW_ENTER_PASTE;
                }
                tx("R\x00", 2);   // raw-paste of another kind: refused
            } else {
                tx_str(RAW_BANNER);
            }
            vstr_reset(line);
            tx_str(">");
        } else if (c == READLINE_CTRL_B) {
            return RAW_EXIT;
        } else if (c == READLINE_CTRL_C) {
            vstr_reset(line);
        } else if (c == READLINE_CTRL_D) {
            return RAW_RUN;
        } else {
            vstr_add_byte(line, (uint8_t)c);
        }
    }
}

int raw_paste_run(void) {
    tx("R\x01", 2);
    tx("\x80\x00\x01", 3);   // window size 128, little-endian, and one grant
    raw_paste_t ctx = {0, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    om_reader_t reader = {&ctx, raw_paste_readbyte, raw_paste_close};
    return parse_compile_execute(&reader, OM_PARSE_FILE_INPUT, RAW_PASTE_OPTS, nullptr);
}

}   // namespace

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    tx_str(RAW_BANNER);
    for (;;) {
        vstr_reset(&line);
        tx_str(">");
        int r = run_guarded(raw_input, &line);
        if (r == RAW_EXIT) {
            tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            return 0;
        }
        if (r == RAW_ENTER_PASTE) {
            int ret = raw_paste_run();
            if (ret & EXEC_RESULT_FORCED_EXIT) {
                vstr_clear(&line);
                return ret;
            }
        } else if (r == RAW_RUN) {
            tx_str("OK");
            if (line.len == 0) {
                tx_str("\r\n");
                vstr_clear(&line);
                return EXEC_RESULT_FORCED_EXIT;
            }
            int ret = parse_compile_execute(&line, OM_PARSE_FILE_INPUT, RAW_OPTS, nullptr);
            if (ret & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD)) {
                vstr_clear(&line);
                return ret;
            }
        }
    }
}
