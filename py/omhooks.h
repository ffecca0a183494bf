// What the interpreter core needs from the firmware around it.
//
// py/ includes nothing outside py/ (and its generated genhdr/ headers): every
// service of its host that the core calls is declared here, or in the core
// header it belongs to where noted below, and the host defines it. Names
// keep their owner's prefix (port_ for the port layer, the supervisor's own
// names); om_hook_ marks a hook that exists only for the core. An embedding
// of the core elsewhere (a test fixture, another board) supplies this list
// and nothing else.
//
// Also supplied by the host, declared where the core uses them:
//  - nlr_jump_fail (py/nlr.h): an exception with no handler at all;
//  - gc_collect and gc_get_max_new_split (py/gc.h): the collector's roots and
//    the size of a new heap area (supervisor/shared/gc_roots.cpp);
//  - om_reader_new_file (py/reader.h): a reader over a file of the drive;
//  - om_raw_code_load_file (weak, py/builtinimport.cpp): precompiled files;
//  - the native modules of the built-in module table (py/objmodule.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// ---- The port layer (supervisor/port.h, ports/zephyr-ks/supervisor/) -----------------------

// The port heap, from which the collected heap takes its areas.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);

// The critical section: holds off interrupts and other threads; nestable.
// port_critical_exit takes the key its matching enter returned.
unsigned int port_critical_enter(void);
void port_critical_exit(unsigned int key);

// Wakes native code blocked in a wait of the port (a scan, a bus transfer)
// so that a keyboard interrupt just made pending is raised soon; callable
// from any context. port_interrupt_wake_init sets this up (once; later calls
// do nothing) and runs whenever an interpreter is built.
void port_interrupt_wake_init(void);
void port_interrupt_wake(void);

// ---- The supervisor (supervisor/shared/, shared/, main) -------------------------------------

// Runs the queued background callbacks; the core calls it from long loops
// (jumps of the interpreter loop, long integer arithmetic, deep comparisons).
void background_callback_run_all(void);

// The head of the background-callback queue (null when empty), read
// without the critical section.
struct background_callback_t;
extern background_callback_t *background_callback_queue_head;

// background_callback_run_all for the interpreter's checks at every jump,
// call and return: the call is made only when a record is queued (the
// port's background hook, which the drain also runs, is empty on this
// board). A record queued just after the look runs at the next check.
static inline void background_callback_run_if_queued(void) {
    if (__atomic_load_n(&background_callback_queue_head, __ATOMIC_ACQUIRE) != nullptr) {
        background_callback_run_all();
    }
}

// Writes Python output to the console, LF turned into CR LF.
void om_hal_stdout_tx_strn_cooked(const char *text, size_t length);

// Edits one line of console input appended to line, after prompt: 0 on
// Enter, or the control key that ended it (input() raises KeyboardInterrupt
// for Ctrl-C and EOFError for Ctrl-D on an empty line).
enum : int {
    READLINE_CTRL_A = 1,
    READLINE_CTRL_B = 2,
    READLINE_CTRL_C = 3,
    READLINE_CTRL_D = 4,
    READLINE_CTRL_E = 5,
};
int readline(vstr_t *line, const char *prompt);

// The standard stream objects of sys (shared/runtime/sys_stdio.cpp).
struct sys_stdio_obj_t;
extern const sys_stdio_obj_t om_sys_stdin_obj;
extern const sys_stdio_obj_t om_sys_stdout_obj;
extern const sys_stdio_obj_t om_sys_stderr_obj;

// The firmware's version line (sys.version, help()) and its banner.
extern const char kestrun_version_text[];
const char *kestrun_version_banner(void);

// The heap was used while no interpreter exists: the supervisor resets into
// safe mode.
[[noreturn]] void om_hook_gc_alloc_outside_vm(void);

// ---- The virtual filesystem (extmod/) ---------------------------------------------------------

// What a path names, for import.
typedef enum {
    OM_IMPORT_STAT_NO_EXIST = 0,
    OM_IMPORT_STAT_DIR = 1,
    OM_IMPORT_STAT_FILE = 2,
} om_import_stat_t;
om_import_stat_t om_vfs_import_stat(const char *path);

// The open() builtin (also io.open).
extern const struct om_obj_fun_builtin_var_t om_builtin_open_obj;
