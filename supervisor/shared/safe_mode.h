// Safe-mode reasons: why the board starts without running the user's code.
// The numbers are stable (they are stored in the saved word on ports that
// keep one and printed in the kernel log). One byte: a saved word can carry
// any value, and those above the last reason print as unrecognised.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_KESTRUN = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// The current safe mode: set once during start-up, kept for the power cycle.
safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t safe_mode);
// Records reason in the port's saved word for the next start.
void safe_mode_on_next_reset(safe_mode_t reason);
// Records reason and resets the processor; when already in safe mode for a
// fault (above BROWNOUT) and the new reason is one too, halts instead.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
// Power-up wait for a second reset; returns the safe mode to use.
safe_mode_t wait_for_safe_mode_reset(void);
// Writes the explanation of reason to the console (nothing for NONE).
void print_safe_mode_message(safe_mode_t reason);
