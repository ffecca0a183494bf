// Running Python source for the supervisor: files, the friendly prompt and
// the raw prompt. Each turns the outcome of a run into a return code.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Return-code flags above the 8-bit exit value.
#define EXEC_RESULT_FORCED_EXIT 0x100  // SystemExit, or the prompt asked for a soft reboot
#define EXEC_RESULT_EXCEPTION 0x200    // an uncaught exception
#define EXEC_RESULT_RELOAD 0x800       // the reload exception

// Outcome of a file run.
struct pyexec_result_t {
    int32_t return_code;
    om_obj_t exception;        // the exception that ended the run, or null; kept until the clean-up
    int32_t exception_line;    // innermost traceback line; -1 without traceback; 0 unset
    char exception_filename[33];
};

typedef enum : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// The prompt that the run cycle enters; survives runs.
extern pyexec_mode_kind_t pyexec_mode_kind;

// Runs a file of the drive; fills result (may be null); returns the code.
int pyexec_file(const char *filename, pyexec_result_t *result);
// The prompts: 0 (mode switch), 0x100 (soft reboot) or the code of a run
// that carried 0x100 or 0x800.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
