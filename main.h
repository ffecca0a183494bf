// The run cycle: start-up, the main loop, and one fresh interpreter per run
// of boot.py, of the program and of the prompt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"

// The whole life of the firmware; returns 0 only when a prompt run ends with
// a code that is neither 0 nor a soft-reboot or reload request.
int kestrun_main(void);

// Builds one interpreter (heap, Python stack, runtime, sys.path, cwd "/").
void start_om(safe_mode_t safe_mode);
// Passed to cleanup_after_vm to keep the previous traceback (after the prompt).
#define CLEANUP_KEEP_TRACEBACK OM_OBJ_SENTINEL
// Tears the interpreter down; exception ended the run (or null, or
// CLEANUP_KEEP_TRACEBACK).
void cleanup_after_vm(om_obj_t exception);
void run_boot_py(safe_mode_t safe_mode);
// True when the program is to run again at once (no prompt).
bool run_code_py(safe_mode_t safe_mode);
// True when one of names was found and run (result in the result record).
bool maybe_run_list(const char *const *names, size_t count);
// Prints the one-line run status of the status bar.
void supervisor_execution_status(void);
bool vm_is_running(void);
// An exception found no handler: safe mode.
[[noreturn]] void nlr_jump_fail(om_obj_t val);

// Outcome of the last file run, and the previous run's traceback text
// (port heap, NUL-terminated) or null.
extern pyexec_result_t _exec_result;
extern char *prev_traceback_string;

// ---- Messages of the run cycle (all in one place) -------------------------

#define MSG_SOFT_REBOOT OM_ERROR_TEXT("\nsoft reboot\n")
#define MSG_FILE_OUTPUT OM_ERROR_TEXT(" output:\n")
#define MSG_NOT_FOUND OM_ERROR_TEXT(" not found.\n")
#define MSG_DOUBLE_EXTENSION OM_ERROR_TEXT("\nWarning: your program's file name has two extensions\n")
#define MSG_AUTORELOAD_STOPPED OM_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n")
#define MSG_DONE_RUNNING OM_ERROR_TEXT("\nCode done running.\n")
#define MSG_AUTORELOAD_ON OM_ERROR_TEXT("Auto-reload is on. Save files over USB to run them.\n")
#define MSG_AUTORELOAD_OFF OM_ERROR_TEXT("Auto-reload is off.\n")
#define MSG_SAFE_MODE_HEADER OM_ERROR_TEXT("Running in safe mode! Not running saved code.\n")
#define MSG_PRESS_ANY_KEY OM_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n")
#define MSG_UID_LABEL OM_ERROR_TEXT("UID:")
#define MSG_UID_BYTE_FORMAT OM_ERROR_TEXT("%02X")
#define MSG_BOOT_TRUNCATED OM_ERROR_TEXT("...")
#define MSG_STATUS_DONE OM_ERROR_TEXT("Done")

// The firmware version text, and the version banner (one line, no line end).
extern const char kestrun_version_text[];
const char *kestrun_version_banner(void);
// The build date, "YYYY-MM-DD".
const char *kestrun_build_date(void);
// The board identifier of /boot_out.txt.
#define KESTRUN_BOARD_ID "raspberrypi_rpi_pico2_w_zephyr"

// ---- Boot output capture ---------------------------------------------------

// While boot.py runs, standard output is also appended here (the console's
// raw output hook calls boot_output_append). The buffer lives on the
// interpreter heap; len never exceeds BOOT_OUTPUT_CAP.
#define BOOT_OUTPUT_CAP 512
struct boot_output_t {
    char *buf;   // BOOT_OUTPUT_CAP bytes
    size_t len;
    bool full;   // the truncation marker was written; nothing more is kept
};
extern boot_output_t *boot_output;
// Appends under the cap: a write that would pass BOOT_OUTPUT_CAP - (m + 1)
// bytes (m = marker length) keeps what fits, then the marker and "\n"
// (BOOT_OUTPUT_CAP bytes in all) and ends the capture.
void boot_output_append(boot_output_t *out, const char *text, size_t len);
// True when existing (read_len bytes read from the old file, asking for one
// more than the capture) equals the capture exactly.
bool boot_output_matches(const boot_output_t *out, const char *existing, size_t read_len);

// ---- Decisions after a program run ------------------------------------------

struct run_code_decision_t {
    uint8_t situation;  // next-code option bits that keep a request
    bool skip;          // run again at once
};
// Classifies return_code; options are those of the request before the run.
run_code_decision_t run_code_classify(int32_t return_code, supervisor_run_reason_t reason,
                                      uint8_t options);
// True when a request with options survives a run that ended in situation.
static inline bool next_code_survives(uint8_t situation, uint8_t options) {
    return (situation & options) != 0;
}

// Memory of one interpreter from the port heap: size from the settings key
// when not in safe mode and greater than 0, else default_size; falls back to
// default_size; resets into safe mode NO_HEAP when both fail.
void *_allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t *out_size);
