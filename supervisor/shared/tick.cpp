// The 1 ms tick entry and the count of its users.
//
// The port's periodic timer calls supervisor_tick() in interrupt context. The
// work it drives (drive-flush tick accounting and queueing the background
// tick) belongs to the modules that own that work; until they register it the
// tick does nothing, so an expiry is always harmless.
//
// tick_enable_count changes only inside the kernel's critical section, so the
// timer is started exactly on the 0 -> 1 step and stopped on the 1 -> 0 step
// even when the flash cache (USB thread) and the main thread race.
#include "supervisor/shared/tick.h"

#include <zephyr/kernel.h>

#include "supervisor/port.h"

namespace {

int tick_enable_count;

}  // namespace

void supervisor_tick(void) {}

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
