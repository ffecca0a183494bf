// The 1 ms tick entry and the count of its users.
//
// The port's periodic timer calls supervisor_tick() in interrupt context: it
// does the drive-flush countdown and asks for a background tick, which runs
// later on the main thread (supervisor_background_tick) and does the work
// that may take time: the drive's flush. Until the background-callback queue
// exists, the request is a flag that the queue's drain tests
// (supervisor_background_tick_if_due).
//
// tick_enable_count changes only inside the kernel's critical section, so the
// timer is started exactly on the 0 -> 1 step and stopped on the 1 -> 0 step
// even when the flash cache (USB thread) and the main thread race.
#include "supervisor/shared/tick.h"

#include <atomic>

#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

int tick_enable_count;
// Set by the tick, taken by the main thread.
std::atomic<bool> background_tick_due;
uint64_t last_finished_tick;

}  // namespace

void supervisor_tick(void) {
    filesystem_tick();
    background_tick_due.store(true, std::memory_order_release);
    port_wake_main_task();
}

void supervisor_background_tick(void *data) {
    (void)data;
    filesystem_background();
    last_finished_tick = port_get_raw_ticks(nullptr);
}

void supervisor_background_tick_if_due(void) {
    if (background_tick_due.exchange(false, std::memory_order_acq_rel)) {
        supervisor_background_tick(nullptr);
    }
}

void supervisor_enable_tick(void) {
    unsigned int key = irq_lock();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    irq_unlock(key);
}

void supervisor_disable_tick(void) {
    unsigned int key = irq_lock();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    irq_unlock(key);
}
