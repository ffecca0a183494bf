// The supervisor module: lets a program talk to the run cycle. It asks why
// the run started, requests a reload, picks the next file to run, reads the
// previous run's traceback and the settings file. The module keeps no state
// of its own: everything it reads or changes belongs to the run cycle
// (main.cpp, next_code), auto-reload and the settings reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/reload.h"

extern const om_obj_module_t supervisor_module;

// ---- RunReason: a numbered enumeration, one constant member per reason -----------

struct supervisor_run_reason_obj_t {
    om_obj_base_t base;
    int16_t value;   // a supervisor_run_reason_t
    int16_t name;    // qstr of the member's name
};

extern const om_obj_type_t supervisor_run_reason_type;
// The member whose value is reason; None when there is none.
om_obj_t supervisor_run_reason_find(supervisor_run_reason_t reason);

// ---- Runtime: the single object of supervisor settings as properties ---------------

struct supervisor_runtime_obj_t {
    om_obj_base_t base;
};

extern const om_obj_type_t supervisor_runtime_type;
extern const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj;

bool common_hal_supervisor_runtime_get_usb_connected(void);
bool common_hal_supervisor_runtime_get_serial_connected(void);
uint32_t common_hal_supervisor_runtime_get_serial_bytes_available(void);
supervisor_run_reason_t common_hal_supervisor_runtime_get_run_reason(void);
bool common_hal_supervisor_runtime_get_autoreload(void);
void common_hal_supervisor_runtime_set_autoreload(bool enabled);

// ---- Module functions (shared-module/supervisor) -------------------------------------

// Stops the program with the reload exception; it runs again at once.
void common_hal_supervisor_reload(void);
// (monotonic ms - 65536) & 0x1FFFFFFF: wraps at 2^29, first 65.536 s after start.
uint32_t common_hal_supervisor_ticks_ms(void);
// The previous run's traceback as a str sharing the stored text, or None
// when there is none or it is empty.
om_obj_t common_hal_supervisor_get_previous_traceback(void);
// Replaces the next-code request (filename may be "" and working_directory
// null); options are the SUPERVISOR_NEXT_CODE_OPT_ bits without NEWLY_SET.
// Raises MemoryError when the port heap has no room for the block.
void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                              uint8_t options);
// True when an os.stat of path succeeds; any exception it raises means false.
bool supervisor_path_exists(const char *path);
