// The run cycle.
//
// Start-up runs once in a fixed order; then the main loop runs the program,
// waits for a key or a file change, enters the prompt, and runs again. Every
// run (boot.py, the program, the prompt) gets a fresh interpreter from
// start_om and ends in cleanup_after_vm. Invariant: nothing on the
// interpreter heap is referenced between runs; what must survive (run reason,
// result code, previous traceback, next-code request) lives in static storage
// or on the port heap.
#include "main.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common-hal/microcontroller/Pin.h"
#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/modsys.h"
#include "py/nlr.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/socketpool/__init__.h"
#include "shared-module/wifi/__init__.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/usb.h"

// ---- Fixed texts -------------------------------------------------------------

#define KESTRUN_VERSION "0.1.0"
#define CHAR_CTRL_D 4
#define CLEAR_LINE "\x1b[2K\x1b[0G"
#define BOOT_OUTPUT_PATH "/boot_out.txt"

// The build date as YYYY-MM-DD, from the compiler's "Mmm dd yyyy".
static constexpr const char *build_month(const char *d) {
    const char *const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; m++) {
        if (d[0] == months[3 * m] && d[1] == months[3 * m + 1] && d[2] == months[3 * m + 2]) {
            const char *const numbers = "010203040506070809101112";
            return numbers + 2 * m;
        }
    }
    return "00";
}
struct build_date_t {
    char text[11];
};
static constexpr build_date_t make_build_date(const char *d) {
    const char *mm = build_month(d);
    return {{d[7], d[8], d[9], d[10], '-', mm[0], mm[1], '-', d[4] == ' ' ? '0' : d[4], d[5], '\0'}};
}
static constexpr build_date_t build_date = make_build_date(__DATE__);

static char version_banner_buf[96];
const char kestrun_version_text[] = KESTRUN_VERSION;

const char *kestrun_build_date(void) { return build_date.text; }

// "Brenlow Kestrun <version> on <date>; Raspberry Pi Pico 2 with rp2350a".
const char *kestrun_version_banner(void) {
    if (version_banner_buf[0] == '\0') {
        snprintf(version_banner_buf, sizeof(version_banner_buf),
                 "Brenlow Kestrun %s on %s; Raspberry Pi Pico 2 with rp2350a", kestrun_version_text,
                 build_date.text);
    }
    return version_banner_buf;
}

static const char *const boot_files[] = {"boot.py", "boot.txt"};
static const char *const program_files[] = {"code.txt", "code.py", "main.py", "main.txt"};
static const char *const double_extension_files[] = {"code.txt.py", "code.py.txt", "code.txt.txt",
                                                     "code.py.py",  "main.txt.py", "main.py.txt",
                                                     "main.txt.txt", "main.py.py"};
static const char *const repl_files[] = {"repl.py"};
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

// ---- State of the run cycle ------------------------------------------------

pyexec_result_t _exec_result;
char *prev_traceback_string;
boot_output_t *boot_output;
static const char *_current_executing_filename;
static bool _vm_is_running;
static void *_heap;
static void *_pystack;
static supervisor_run_reason_t _run_reason;

supervisor_run_reason_t supervisor_get_run_reason(void) { return _run_reason; }
void supervisor_set_run_reason(supervisor_run_reason_t run_reason) { _run_reason = run_reason; }
bool vm_is_running(void) { return _vm_is_running; }

// ---- Output helpers ------------------------------------------------------------

// Formats a message with printf conversions and prints it through standard
// output (cooked, captured while boot.py runs).
static void _cprintf(om_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    om_vcprintf(&om_plat_print, fmt, ap);
    va_end(ap);
}

// ---- Boot output capture -----------------------------------------------------

void boot_output_append(boot_output_t *out, const char *text, size_t len) {
    if (out->full) {
        return;
    }
    char marker[OM_MESSAGE_BUF_SIZE];
    decompress(MSG_BOOT_TRUNCATED, marker);
    size_t marker_len = strlen(marker);
    size_t room = BOOT_OUTPUT_CAP - (marker_len + 1);  // text that may precede the marker
    if (out->len + len <= room) {
        memcpy(out->buf + out->len, text, len);
        out->len += len;
        return;
    }
    size_t fits = room > out->len ? room - out->len : 0;
    memcpy(out->buf + out->len, text, fits);
    out->len += fits;
    memcpy(out->buf + out->len, marker, marker_len);
    out->len += marker_len;
    out->buf[out->len++] = '\n';
    out->full = true;
}

bool boot_output_matches(const boot_output_t *out, const char *existing, size_t read_len) {
    return read_len == out->len && memcmp(existing, out->buf, out->len) == 0;
}

// ---- Memory of one interpreter -------------------------------------------------

void *_allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t *out_size) {
    size_t size = default_size;
    if (safe_mode == SAFE_MODE_NONE) {
        int32_t setting = 0;
        if (settings_get_int(key, &setting) == SETTINGS_OK && setting > 0) {
            size = (size_t)setting;
        }
    }
    void *block = port_malloc(size, false);
    if (block == nullptr && size != default_size) {
        size = default_size;
        block = port_malloc(size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *out_size = size;
    return block;
}

// ---- Interpreter set-up and clean-up -------------------------------------------

// Machine stack kept free below the interpreter's limit: what the deepest
// path between two stack checks can use after the last check passed, plus
// raising and unwinding the RuntimeError from there. Measured on the host
// (deep yield-from and generator chains, nested containers compared, hashed
// and printed): about 1.2 KB, and about 3.3 KB with the sanitizers, whose
// red zones make every frame several times larger; the margins keep room
// for three to five times that.
#if defined(KS_SANITIZE)
constexpr size_t STACK_LIMIT_MARGIN = 16384;
#else
constexpr size_t STACK_LIMIT_MARGIN = 4096;
#endif

void start_om(safe_mode_t safe_mode) {
    supervisor_workflow_reset();

    char *stack_top = reinterpret_cast<char *>(port_stack_get_top());
    char *stack_start = reinterpret_cast<char *>(port_stack_get_limit());
    om_stack_set_top(stack_top);
    om_stack_set_limit((size_t)(stack_top - stack_start) - STACK_LIMIT_MARGIN);

    filesystem_flush();
    readline_init0();

    size_t pystack_size = 0;
    _pystack = _allocate_memory(safe_mode, "KESTRUN_PYSTACK_SIZE", 2048, &pystack_size);
    om_pystack_init(_pystack, static_cast<char *>(_pystack) + pystack_size);

    size_t heap_size = 0;
    _heap = _allocate_memory(safe_mode, "KESTRUN_HEAP_START_SIZE", 8192, &heap_size);
    gc_init(_heap, static_cast<char *>(_heap) + heap_size);

    om_init();
    static const char *const sys_path[] = {"", "/", "/lib"};
    om_sys_set_path(sys_path, COUNT_OF(sys_path));
    om_sys_clear_argv();
    common_hal_os_chdir("/");

    _vm_is_running = true;
}

// Counting sink: measures a printout before it is copied to the port heap.
static void _count_strn(void *data, const char *, size_t len) { *static_cast<size_t *>(data) += len; }

struct fixed_sink_t {
    char *buf;
    size_t len;
    size_t cap;
};
static void _fixed_strn(void *data, const char *text, size_t len) {
    fixed_sink_t *sink = static_cast<fixed_sink_t *>(data);
    size_t n = len < sink->cap - sink->len ? len : sink->cap - sink->len;
    memcpy(sink->buf + sink->len, text, n);
    sink->len += n;
}

// prev_traceback_string := the printout of exception (none for null or the
// reload exception, or when the copy cannot be allocated).
static void _save_traceback(om_obj_t exception) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == OM_OBJ_NULL || exception == om_obj_from_ptr(&OM_STATE_VM(om_reload_exception))) {
        return;
    }
    size_t len = 0;
    om_print_t counter = {&len, _count_strn};
    om_obj_print_exception(&counter, exception);
    char *text = static_cast<char *>(port_malloc(len + 1, false));
    if (text == nullptr) {
        return;
    }
    fixed_sink_t sink = {text, 0, len};
    om_print_t fixed = {&sink, _fixed_strn};
    om_obj_print_exception(&fixed, exception);
    text[sink.len] = '\0';
    prev_traceback_string = text;
}

// Unmounts the mounts that live on the interpreter heap (restarting from the
// head after each, since unmounting edits the list); the current directory
// moves to the last mount, the internal drive at "/".
static void _unmount_heap_mounts(void) {
    for (;;) {
        om_vfs_mount_t *m = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
        while (m != nullptr && !gc_ptr_on_heap(m)) {
            m = m->next;
        }
        if (m == nullptr) {
            break;
        }
        om_vfs_umount(m->obj);
    }
    om_vfs_mount_t *last = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    OM_STATE_VM(vfs_cur) = last;
}

void cleanup_after_vm(om_obj_t exception) {
    // The program's objects with __del__ get it while the interpreter still
    // works.
    gc_finalise_instances();
    reset_port_early();
    if (exception != CLEANUP_KEEP_TRACEBACK) {
        _save_traceback(exception);
    }
    reset_displays();
    socketpool_user_reset();
    wifi_user_reset();
    reset_port();
    reset_board();
    filesystem_flush();
    _vm_is_running = false;

    _unmount_heap_mounts();

    background_callback_reset();
    qstr_reset();
    gc_deinit();
    // The collector has just closed the files the program left open: their
    // last writes go to flash now, and the drive can say it is clean.
    filesystem_flush();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;

    reset_all_pins();
    supervisor_workflow_reset();
}

// ---- Running files ----------------------------------------------------------------

bool maybe_run_list(const char *const *names, size_t count) {
    _exec_result.return_code = 0;
    _exec_result.exception = OM_OBJ_NULL;
    _exec_result.exception_line = 0;
    _exec_result.exception_filename[0] = '\0';

    const char *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; i++) {
        if (om_vfs_import_stat(names[i]) == OM_IMPORT_STAT_FILE) {
            found = names[i];
        }
    }
    _current_executing_filename = found;
    if (found == nullptr) {
        return false;
    }
    serial_write(CLEAR_LINE);
    om_hal_stdout_tx_str(found);
    serial_write_compressed(MSG_FILE_OUTPUT);

    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void supervisor_execution_status(void) {
    om_obj_t exc = _exec_result.exception;
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & EXEC_RESULT_EXCEPTION) != 0 && _exec_result.exception_line > 0 &&
               exc != OM_OBJ_NULL) {
        char buf[80];
        snprintf(buf, sizeof(buf), "%d@%s %s", (int)_exec_result.exception_line, _exec_result.exception_filename,
                 qstr_str(om_obj_get_type_qstr(exc)));
        serial_write(buf);
    } else {
        char done[OM_MESSAGE_BUF_SIZE];
        serial_write(decompress(MSG_STATUS_DONE, done));
    }
}

// ---- boot.py -----------------------------------------------------------------------

static void _print_boot_header(void) {
    _cprintf(OM_ERROR_TEXT("%s\nBoard ID:%s\n"), kestrun_version_banner(), KESTRUN_BOARD_ID);
    serial_write_compressed(MSG_UID_LABEL);
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    for (size_t i = 0; i < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH; i++) {
        _cprintf(MSG_UID_BYTE_FORMAT, uid[i]);
    }
    _cprintf(OM_ERROR_TEXT("\n"));
    port_boot_info();
}

// Rewrites /boot_out.txt only when it differs from the capture, so an
// unchanged boot leaves the flash alone.
static void _write_boot_output(const boot_output_t *capture) {
    // One byte more than the capture is read, so a longer file is seen as
    // different; the buffer has room for it.
    char *existing = static_cast<char *>(m_malloc(BOOT_OUTPUT_CAP + 1));
    size_t read_len = 0;
    if (filesystem_read_internal_file(BOOT_OUTPUT_PATH, existing, capture->len + 1, &read_len) &&
        boot_output_matches(capture, existing, read_len)) {
        return;
    }
    port_task_sleep_ms(1000);
    filesystem_write_internal_file(BOOT_OUTPUT_PATH, capture->buf, capture->len);
}

static void _run_boot_files(void) {
    supervisor_status_bar_suspend();
    // The capture record lives in this frame, which the collector's stack
    // scan covers while boot.py runs: its buffer is on the interpreter heap,
    // and a record in static storage would not keep it alive through the
    // collection that precedes every file run.
    boot_output_t capture = {static_cast<char *>(m_malloc(BOOT_OUTPUT_CAP)), 0, false};
    boot_output = &capture;

    fs_user_mount_t *drive = filesystem_kestrun();
    filesystem_set_ignore_write_protection(drive, true);
    _print_boot_header();
    maybe_run_list(boot_files, COUNT_OF(boot_files));

    boot_output = nullptr;
    supervisor_status_bar_resume();
    _write_boot_output(&capture);
    filesystem_set_ignore_write_protection(drive, false);
}

void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok = filesystem_present() && safe_mode == SAFE_MODE_NONE && OM_STATE_VM(vfs_mount_table) != nullptr;
    start_om(safe_mode);
    usb_set_defaults();
    if (ok) {
        _run_boot_files();
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = OM_OBJ_NULL;
}

// ---- The program -------------------------------------------------------------------

run_code_decision_t run_code_classify(int32_t return_code, supervisor_run_reason_t reason, uint8_t options) {
    if ((return_code & EXEC_RESULT_RELOAD) != 0) {
        // A requested reload restarts at once; after an auto-reload the wait
        // loop reruns once the trigger has been quiet long enough.
        return {SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD,
                reason != RUN_REASON_AUTO_RELOAD};
    }
    if (return_code != 0) {
        return {SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR,
                (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0};
    }
    return {SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS,
            (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0};
}

// Runs the requested file; false when there is none or it was not found.
static bool _run_requested_file(supervisor_next_code_info_t *next) {
    if (next->filename[0] == '\0') {
        return false;
    }
    if (next->working_directory != nullptr) {
        // A directory removed since the request was made must not end the
        // firmware: report it and run the default list from the root.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            common_hal_os_chdir(next->working_directory);
            nlr_pop();
        } else {
            om_hal_stdout_tx_str(next->working_directory);
            serial_write_compressed(MSG_NOT_FOUND);
            common_hal_os_chdir("/");
            return false;
        }
    }
    if (maybe_run_list(&next->filename, 1)) {
        return true;
    }
    om_hal_stdout_tx_str(next->filename);
    serial_write_compressed(MSG_NOT_FOUND);
    return false;
}

// One program run in its own interpreter; returns the request's options as
// they stood before the run (0 without a request).
static uint8_t _run_program(void) {
    start_om(SAFE_MODE_NONE);
    uint8_t options = 0;
    bool ran = false;
    supervisor_next_code_info_t *next = next_code_configuration;
    if (next != nullptr) {
        next->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        options = next->options;
        ran = _run_requested_file(next);
    }
    if (!ran && !maybe_run_list(program_files, COUNT_OF(program_files)) &&
        maybe_run_list(double_extension_files, COUNT_OF(double_extension_files))) {
        serial_write_compressed(MSG_DOUBLE_EXTENSION);
    }
    port_program_ended(_exec_result.return_code);
    if ((_exec_result.return_code & EXEC_RESULT_RELOAD) != 0 && _run_reason == RUN_REASON_AUTO_RELOAD) {
        serial_write_compressed(MSG_AUTORELOAD_STOPPED);
    } else {
        serial_write_compressed(MSG_DONE_RUNNING);
    }
    _vm_is_running = false;
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = OM_OBJ_NULL;
    return options;
}

static void _print_wait_message(safe_mode_t safe_mode) {
    serial_write(CLEAR_LINE);
    serial_write_compressed(autoreload_is_enabled() ? MSG_AUTORELOAD_ON : MSG_AUTORELOAD_OFF);
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(MSG_SAFE_MODE_HEADER);
        print_safe_mode_message(safe_mode);
    }
    serial_write("\r\n");
    serial_write_compressed(MSG_PRESS_ANY_KEY);
}

// Longest idle between polls when nothing asks for a timed wake-up: input
// on the console channels does not always wake the main thread, and a
// pending auto-reload becomes ready without any event.
#define WAIT_POLL_TICKS 10

// Waits for a key or an auto-reload; true to run the program again.
static bool _wait_for_key_or_reload(safe_mode_t safe_mode, uint8_t *situation) {
    uint32_t refresh = 1;
    bool printed = false;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            return true;
        }
        bool connected = serial_connected();
        bool pending = autoreload_pending();
        if (connected && serial_bytes_available() > 0 && !pending) {
            if (serial_read() == CHAR_CTRL_D) {
                _run_reason = RUN_REASON_REPL_RELOAD;
                return true;
            }
            return false;  // the key is consumed
        }
        if (!printed && connected && !pending) {
            _print_wait_message(safe_mode);
            printed = true;
        }
        // No key can come from a host console whose input has ended: the
        // simulator stops the board there (serial_input_ended does not
        // return); otherwise the wait goes on, for a reload.
        if (printed && !pending) {
            (void)serial_input_ended();
        }
        printed = printed && connected;  // shown again after a reconnect
        if (refresh > 0 && !pending) {
            refresh = maybe_refresh_epaperdisplay();
        }
        port_interrupt_after_ticks(refresh > 0 ? refresh : WAIT_POLL_TICKS);
        port_idle_until_interrupt();
    }
}

bool run_code_py(safe_mode_t safe_mode) {
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool result;
    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode != SAFE_MODE_NONE || autoreload_pending()) {
        result = _wait_for_key_or_reload(safe_mode, &situation);
    } else {
        uint8_t options = _run_program();
        int32_t code = _exec_result.return_code;
        run_code_decision_t decision = run_code_classify(code, _run_reason, options);
        situation = decision.situation;
        if ((code & EXEC_RESULT_FORCED_EXIT) != 0) {
            result = false;
        } else if (decision.skip) {
            result = true;
        } else {
            result = _wait_for_key_or_reload(safe_mode, &situation);
        }
    }
    // A request made during this run survives once: situation holds NEWLY_SET.
    if (next_code_configuration != nullptr && !next_code_survives(situation, next_code_configuration->options)) {
        supervisor_next_code_clear();
    }
    return result;
}

// ---- The prompt --------------------------------------------------------------------

// One prompt run in its own interpreter; returns the prompt's exit code.
static int _run_prompt(safe_mode_t safe_mode) {
    filesystem_flush();
    start_om(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_files, COUNT_OF(repl_files));
    }
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(CLEANUP_KEEP_TRACEBACK);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    _run_reason = RUN_REASON_REPL_RELOAD;
    return exit_code;
}

// ---- Start-up and main loop ------------------------------------------------------------

static void _start_up(void) {
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    serial_early_init();
    om_hal_stdout_tx_str(CLEAR_LINE);
    supervisor_status_bar_init();

    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_KESTRUN);
    }
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    om_hal_stdout_tx_str(CLEAR_LINE);

    _run_reason = RUN_REASON_STARTUP;
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_boot_py(get_safe_mode());

    usb_init();
    serial_init();
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);
}

int kestrun_main(void) {
    _start_up();
    int exit_code = EXEC_RESULT_FORCED_EXIT;
    bool skip_prompt = true;
    bool first = true;
    for (;;) {
        if ((exit_code & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD)) != 0) {
            if (!first) {
                serial_write_compressed(MSG_SOFT_REBOOT);
            }
            first = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_prompt = false;  // back to the raw prompt without running the program
            } else {
                skip_prompt = run_code_py(get_safe_mode());
            }
        } else if (exit_code != 0) {
            break;
        }
        if (skip_prompt) {
            continue;
        }
        exit_code = _run_prompt(get_safe_mode());
        skip_prompt = false;
    }
    om_deinit();
    return 0;
}

[[noreturn]] void nlr_jump_fail(om_obj_t val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
