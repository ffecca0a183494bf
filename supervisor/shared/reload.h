// Why the current run started, and the request that stops a program for a reload.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t run_reason);

// Sets the run reason and makes the reload exception pending, so the program
// stops at its next check; wakes the main thread.
void reload_initiate(supervisor_run_reason_t run_reason);
