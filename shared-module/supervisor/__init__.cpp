// The supervisor module's work over the run cycle's state: the run reason,
// the next-code request, the kept traceback, auto-reload and the tick.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "main.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"
#include "supervisor/usb.h"

bool common_hal_supervisor_runtime_get_usb_connected(void) { return usb_connected(); }
bool common_hal_supervisor_runtime_get_serial_connected(void) { return serial_connected(); }
uint32_t common_hal_supervisor_runtime_get_serial_bytes_available(void) { return serial_bytes_available(); }
supervisor_run_reason_t common_hal_supervisor_runtime_get_run_reason(void) { return supervisor_get_run_reason(); }
bool common_hal_supervisor_runtime_get_autoreload(void) { return autoreload_is_enabled(); }

void common_hal_supervisor_runtime_set_autoreload(bool enabled) {
    if (enabled) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
}

void common_hal_supervisor_reload(void) { reload_initiate(RUN_REASON_SUPERVISOR_RELOAD); }

uint32_t common_hal_supervisor_ticks_ms(void) {
    // Unsigned arithmetic: before 65.536 s the difference wraps modulo 2^64,
    // which the mask turns into the same value modulo 2^29.
    return (uint32_t)((supervisor_ticks_ms64() - 65536u) & 0x1FFFFFFFu);
}

// The text lives on the port heap until the cleanup after this run frees it;
// the str sharing it lives on this run's heap, which the same cleanup tears
// down, and no Python code runs in between.
om_obj_t common_hal_supervisor_get_previous_traceback(void) {
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == '\0') {
        return om_const_none;
    }
    return om_obj_new_str_sharing(reinterpret_cast<const uint8_t *>(prev_traceback_string),
                                  strlen(prev_traceback_string), 0);
}

void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                              uint8_t options) {
    size_t needed = 0;
    if (!supervisor_next_code_set(filename, working_directory, options, &needed)) {
        m_malloc_fail(needed);
    }
}

bool supervisor_path_exists(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_stat(path);
        nlr_pop();
        return true;
    }
    return false;
}
