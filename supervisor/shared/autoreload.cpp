// Auto-reload state: enabled, a mask of suspend reasons, and the 32-bit
// millisecond time of the last trigger (0 = none pending; a real time of 0
// is stored as 1, one millisecond late at worst).
//
// The variables are single words written without a lock: a trigger comes
// from the USB or web thread, the reads from the main thread, and a torn
// update cannot happen on a word.
#include "supervisor/shared/autoreload.h"

#include <atomic>

#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

namespace {

std::atomic<bool> autoreload_enabled{false};
std::atomic<uint32_t> autoreload_suspended{0};
std::atomic<uint32_t> last_autoreload_trigger{0};

}  // namespace

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) { autoreload_enabled = false; }

bool autoreload_is_enabled(void) { return autoreload_enabled; }

void autoreload_suspend(uint32_t mask) { autoreload_suspended.fetch_or(mask); }

void autoreload_resume(uint32_t mask) { autoreload_suspended.fetch_and(~mask); }

void autoreload_trigger_at(uint32_t now_ms) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t previous = last_autoreload_trigger.exchange(now_ms == 0 ? 1 : now_ms);
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

void autoreload_trigger(void) { autoreload_trigger_at(supervisor_ticks_ms32()); }

// The difference is taken modulo 2^32, so it stays right across the wrap of
// the 32-bit clock; a stored time above now means the clock wrapped in
// between, and the count loses the one millisecond of the 0 -> 1 step.
// The one stored time above now without a wrap is a trigger at 0 (stored
// as 1) read while the clock still says 0: that is no time at all, not
// almost 2^32 ms, or the rerun would start without the quiet time.
bool autoreload_ready_at(uint32_t now_ms) {
    uint32_t trigger = last_autoreload_trigger;
    if (trigger == 0 || autoreload_suspended != 0 || (trigger == 1 && now_ms == 0)) {
        return false;
    }
    uint32_t elapsed = now_ms - trigger;
    if (trigger > now_ms) {
        elapsed -= 1;
    }
    return elapsed > AUTORELOAD_DELAY_MS;
}

bool autoreload_ready(void) { return autoreload_ready_at(supervisor_ticks_ms32()); }

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }

void autoreload_reset(void) { last_autoreload_trigger = 0; }
