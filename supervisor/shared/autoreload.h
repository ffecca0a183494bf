// Auto-reload: a file change stops the running program and reruns it once
// writes have been quiet for the auto-reload delay.
#pragma once

#include <cstdint>

// Reasons to hold auto-reload back (bits of a suspend mask).
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Enabled := true and no trigger pending.
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
// OR the mask into / clear it from the suspend set.
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
// A file changed: the first trigger of a burst stops the program.
void autoreload_trigger(void);
// True when a trigger is pending, nothing suspends it and the delay has passed.
bool autoreload_ready(void);
// True when a trigger time is stored.
bool autoreload_pending(void);
// Forgets the pending trigger.
void autoreload_reset(void);

// The trigger and readiness rules at a given 32-bit millisecond time (the
// two functions above call them with supervisor_ticks_ms32()); the clock is
// a parameter so the rules can be checked at any time, the wrap included.
void autoreload_trigger_at(uint32_t now_ms);
bool autoreload_ready_at(uint32_t now_ms);

// Quiet time after the last trigger before the program reruns.
#define AUTORELOAD_DELAY_MS (750)
