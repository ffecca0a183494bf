// The 1 ms tick entry, the count of its users, the millisecond clock and
// the supervisor's sleep.
//
// The port's periodic timer calls supervisor_tick() in interrupt context: it
// does the drive-flush countdown and queues tick_callback, so the work that
// may take time (the drive's flush) runs later on the main thread in
// supervisor_background_tick. A tick that comes while the record is still
// queued adds nothing: one background tick serves any number of timer ticks.
//
// tick_enable_count changes only inside the kernel's critical section, so the
// timer is started exactly on the 0 -> 1 step and stopped on the 1 -> 0 step
// even when the flash cache (USB thread) and the main thread race.
#include "supervisor/shared/tick.h"

#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr uint64_t SUBTICKS_PER_TICK = 32;
constexpr uint64_t SUBTICKS_PER_SEC = 32768;

int tick_enable_count;
uint64_t last_finished_tick;
background_callback_t tick_callback;

uint64_t now_subticks(void) {
    uint8_t sub = 0;
    uint64_t raw = port_get_raw_ticks(&sub);
    return raw * SUBTICKS_PER_TICK + sub;
}

}  // namespace

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_background_tick(void *data) {
    (void)data;
    port_start_background_tick();
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

void supervisor_enable_tick(void) {
    unsigned int key = port_critical_enter();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    port_critical_exit(key);
}

void supervisor_disable_tick(void) {
    unsigned int key = port_critical_enter();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    port_critical_exit(key);
}

uint64_t supervisor_raw_ticks_to_ms(uint64_t raw_ticks) { return raw_ticks * 1000 / 1024; }

// Rounded up: a millisecond is 32.768 subticks, and truncating would end
// every sleep up to a subtick before the time asked for.
uint64_t supervisor_ms_to_subticks(uint64_t ms) { return (ms * SUBTICKS_PER_SEC + 999) / 1000; }

uint64_t supervisor_ticks_ms64(void) { return supervisor_raw_ticks_to_ms(port_get_raw_ticks(nullptr)); }

uint32_t supervisor_ticks_ms32(void) { return (uint32_t)supervisor_ticks_ms64(); }

// Each idle asks for a wake-up when the remaining whole raw ticks have
// passed; the final part of a raw tick is spent running callbacks, which
// keeps the end within a subtick-scale error instead of a tick late.
void om_hal_delay_ms(uint32_t ms) {
    uint64_t end = now_subticks() + supervisor_ms_to_subticks(ms);
    for (;;) {
        uint64_t now = now_subticks();
        if (now >= end || om_hal_is_interrupted()) {
            return;
        }
        background_callback_run_all();
        if (om_hal_is_interrupted()) {
            return;
        }
        now = now_subticks();
        if (now >= end) {
            return;
        }
        uint64_t remaining_ticks = (end - now) / SUBTICKS_PER_TICK;
        if (remaining_ticks > 0) {
            port_interrupt_after_ticks(remaining_ticks > UINT32_MAX ? UINT32_MAX : (uint32_t)remaining_ticks);
            port_idle_until_interrupt();
        }
    }
}
