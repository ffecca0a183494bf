// Safe mode: the board starts without running user files after a fault.
//
// The reason is kept across a warm reset in the port's saved word, written
// as SAFE_MODE_GUARD | reason << 8 (a port without such a word reads 0, and
// only reasons set during start-up itself take effect there).
#include "supervisor/shared/safe_mode.h"

#include <cstdint>

#include "py/omhooks.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"

#define SAFE_MODE_GUARD 0xad0000af
#define SAFE_MODE_GUARD_MASK 0xff0000ff

static safe_mode_t _safe_mode;

safe_mode_t get_safe_mode(void) { return _safe_mode; }
void set_safe_mode(safe_mode_t safe_mode) { _safe_mode = safe_mode; }

void safe_mode_on_next_reset(safe_mode_t reason) { port_set_saved_word(SAFE_MODE_GUARD | ((uint32_t)reason << 8)); }

[[noreturn]] void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Running in safe mode has not helped: stop here instead of looping.
        port_log("Already in safe mode\n");
        port_log("Reason: %d\n", (int)reason);
        port_log("Current safe mode: %d\n", (int)_safe_mode);
        for (;;) {
            port_task_sleep_ms(INT32_MAX);
        }
    }
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

static uint64_t _ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 1000 / 1024; }

// Power-up delay in milliseconds from "KESTRUN_SAFE_MODE_DELAY" (seconds).
static uint32_t _safe_mode_delay_ms(void) {
    float seconds = 1.0f;
    settings_get_float("KESTRUN_SAFE_MODE_DELAY", &seconds);
    if (!(seconds >= 0.0f && seconds <= 4294967296.0f)) {
        return 1000;
    }
    double ms = (double)seconds * 1000.0;
    return ms >= 4294967295.0 ? 0xffffffffu : (uint32_t)ms;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t saved = port_get_saved_word();
    if ((saved & SAFE_MODE_GUARD_MASK) == SAFE_MODE_GUARD && (saved & 0xff00) != 0) {
        port_set_saved_word(SAFE_MODE_GUARD);
        _safe_mode = (safe_mode_t)((saved >> 8) & 0xff);
        return _safe_mode;
    }
    _safe_mode = SAFE_MODE_NONE;
    // This board always reports an unknown reset reason, so the wait runs
    // at every start-up.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    uint64_t end = _ticks_ms64() + _safe_mode_delay_ms();
    while (_ticks_ms64() < end) {
        if (port_boot_button_pressed()) {
            // The USER reason above is for a reset during the wait; seen
            // here, it has done its work, and the reset that the safe-mode
            // message asks for must start the board normally.
            port_set_saved_word(saved);
            return SAFE_MODE_USER;
        }
        port_task_sleep_ms(10);
    }
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

// Texts of the reasons 2..12 shown after the internal-error introduction.
static om_rom_error_text_t _internal_error_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL: return OM_ERROR_TEXT("Failed to write internal flash.\n");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM: return OM_ERROR_TEXT("Heap allocation when the VM was not running.\n");
        case SAFE_MODE_HARD_FAULT: return OM_ERROR_TEXT("Fault detected by hardware.\n");
        case SAFE_MODE_INTERRUPT_ERROR: return OM_ERROR_TEXT("Interrupt error.\n");
        case SAFE_MODE_NLR_JUMP_FAIL: return OM_ERROR_TEXT("NLR jump failed. Likely memory corruption.\n");
        case SAFE_MODE_NO_HEAP: return OM_ERROR_TEXT("Unable to allocate the heap.\n");
        case SAFE_MODE_SDK_FATAL_ERROR: return OM_ERROR_TEXT("Fatal error of the system software.\n");
        default: return OM_ERROR_TEXT("Unknown reason.\n");
    }
}

// The reason's own text, or null for the internal-error group.
static om_rom_error_text_t _own_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT: return OM_ERROR_TEXT("The power dipped. Make sure the board has enough power.\n");
        case SAFE_MODE_NO_KESTRUN: return OM_ERROR_TEXT("The internal drive could not be mounted or created.\n");
        case SAFE_MODE_PROGRAMMATIC: return OM_ERROR_TEXT("The program asked for safe mode.\n");
        case SAFE_MODE_STACK_OVERFLOW: return OM_ERROR_TEXT("The stack overflowed. Increase the stack size.\n");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            return OM_ERROR_TEXT("The USB boot device must be the first interface.\n");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS: return OM_ERROR_TEXT("USB devices need more endpoints than available.\n");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            return OM_ERROR_TEXT("USB devices specify too many interface names.\n");
        case SAFE_MODE_USER: return OM_ERROR_TEXT("You requested safe mode with the reset button.\n");
        case SAFE_MODE_WATCHDOG: return OM_ERROR_TEXT("The watchdog timer expired.\n");
        default: return nullptr;
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(OM_ERROR_TEXT("You are in safe mode because:\n"));
    om_rom_error_text_t own = _own_text(reason);
    if (own != nullptr) {
        serial_write_compressed(own);
    } else {
        serial_write_compressed(OM_ERROR_TEXT("Kestrun core code crashed hard. Whoops!\n"));
        serial_write_compressed(_internal_error_text(reason));
        serial_write_compressed(OM_ERROR_TEXT("Please file an issue with your program.\n"));
    }
    serial_write_compressed(OM_ERROR_TEXT("Press reset to exit safe mode.\n"));
}

// The interpreter core's heap was used while no interpreter exists.
void om_hook_gc_alloc_outside_vm(void) { reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM); }
