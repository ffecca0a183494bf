// The host runner: `kestrun-sim --run FILE.py [ARG]...` runs one program on
// a fresh interpreter built exactly as the run cycle builds one (start_om:
// the port heap, the first heap area and the Python stack of the board's
// sizes), with sys.argv = [FILE.py, ARG...], and exits with a status from
// the outcome: 0 when the program ends, the code of a SystemExit, 1 after
// an uncaught exception, 2 when the file cannot be read.
//
// As a host program it reads standard input (EOFError and '' at its end)
// and writes standard output with plain LF line ends; sys.stderr and the
// traceback of an uncaught exception go to standard error. With
// --console pty the program has the board's console instead: one stream,
// CR LF line ends, Ctrl-C interrupting it, the traceback on the console.
//
// It is the tool for Python-script tests and benchmarks, and it stays in
// step with the firmware because it is the firmware: the same interpreter,
// modules and port, only without the prompt, and without the drive unless
// --flash names an image. With --flash the drive is brought up as at
// start-up (a blank image gets a fresh drive) and mounted at "/", with no
// write protection: the program opens, writes and imports files on it.
//
// Host glue: it uses the simulator's option table and the host C library.
#include "host_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/kernel.h>

#include "main.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"

namespace {

// The whole file in a host buffer, or null (with a message) when it cannot
// be read.
[[gnu::noinline]] char *read_file(const char *path, size_t *len) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "kestrun-sim: cannot open '%s': %s\n", path, std::strerror(errno));
        return nullptr;
    }
    size_t cap = 4096;
    size_t n = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    for (;;) {
        if (buf == nullptr) {
            std::fclose(f);
            std::fprintf(stderr, "kestrun-sim: out of memory reading %s\n", path);
            return nullptr;
        }
        n += std::fread(buf + n, 1, cap - n, f);
        if (n < cap) {
            break;
        }
        cap *= 2;
        char *grown = static_cast<char *>(std::realloc(buf, cap));
        if (grown == nullptr) {
            std::free(buf);
        }
        buf = grown;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::free(buf);
        std::fprintf(stderr, "kestrun-sim: cannot read %s\n", path);
        return nullptr;
    }
    *len = n;
    return buf;
}

void error_print_strn(void *data, const char *text, size_t len) {
    (void)data;
    om_hal_stderr_tx_strn_cooked(text, len);
}

// Standard error: the host's, or the console with --console pty.
const om_print_t error_print = {nullptr, error_print_strn};

void host_error_write(const char *text, size_t length) {
    while (length > 0) {
        size_t n = std::fwrite(text, 1, length, stderr);
        if (n == 0) {
            return;   // nowhere left to report to
        }
        text += n;
        length -= n;
    }
    std::fflush(stderr);
}

// The exit status of an uncaught exception: a SystemExit carries its code
// (none is 0, an int is itself, anything else is printed and gives 1).
int exit_status_of(om_obj_t exc) {
    if (!om_obj_exception_match(exc, &om_type_SystemExit)) {
        om_obj_print_exception(&error_print, exc);
        return 1;
    }
    om_obj_t code = om_obj_exception_get_value(exc);
    if (code == om_const_none) {
        return 0;
    }
    om_int_t value;
    if (om_obj_get_int_maybe(code, &value)) {
        return (int)value;
    }
    om_obj_print_helper(&error_print, code, PRINT_STR);
    om_print_str(&error_print, "\n");
    return 1;
}

// sys.argv := [path, the words after it], as a host Python has it.
void set_argv(const char *path) {
    om_obj_t argv = om_obj_from_ptr(&OM_STATE_VM(om_sys_argv_obj));
    om_obj_list_append(argv, om_obj_new_str(path, std::strlen(path)));
    int count = 0;
    char **args = ks_rtos_program_args(&count);
    for (int i = 0; i < count; i++) {
        om_obj_list_append(argv, om_obj_new_str(args[i], std::strlen(args[i])));
    }
}

// Runs the source with Ctrl-C as the interrupt character; the exception
// that ended it, or null. An interrupt that arrives as the program ends
// normally is still the program's; one that arrives after an exception is
// dropped.
[[gnu::noinline]] om_obj_t run_source(const char *path, const char *source, size_t len) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        set_argv(path);
        om_lexer_t *lex = om_lexer_new_from_str_len(qstr_from_str(path), source, len, 0);
        om_hal_set_interrupt_char(CHAR_CTRL_C);
        om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, &OM_STATE_VM(dict_main), &OM_STATE_VM(dict_main));
        om_hal_set_interrupt_char(-1);
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        return OM_OBJ_NULL;
    }
    om_hal_set_interrupt_char(-1);
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    return nlr.ret_val;
}

}   // namespace

int ks_host_run(const char *path) {
    size_t len = 0;
    char *source = read_file(path, &len);
    if (source == nullptr) {
        return 2;
    }
    port_init();
    port_heap_init();
    const char *console = ks_rtos_option("console");
    if (console == nullptr || std::strcmp(console, "pty") != 0) {
        serial_set_host_streams(true, host_error_write, !isatty(STDIN_FILENO));
    }
    serial_early_init();
    if (console != nullptr) {
        serial_init();   // the program's console is a channel with input
        // On a pseudo-terminal the program starts once a host listens, so
        // none of its output is written to nobody.
        while (std::strcmp(console, "pty") == 0 && !serial_usb_host_connected()) {
            k_msleep(10);
        }
    }
    if (const char *flash = ks_rtos_option("flash"); flash != nullptr && flash[0] != '\0') {
        if (!filesystem_init(true, false)) {
            std::fprintf(stderr, "kestrun-sim: cannot bring up the drive in '%s'\n", flash);
            std::free(source);
            return 2;
        }
    }
    start_om(SAFE_MODE_NONE);

    om_obj_t exc = run_source(path, source, len);
    int status = exc == OM_OBJ_NULL ? 0 : exit_status_of(exc);
    cleanup_after_vm(exc);
    std::free(source);
    std::fflush(stdout);
    return status;
}
