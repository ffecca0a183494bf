// Interrupt masking, reset control and the microsecond delay.
#include <zephyr/kernel.h>

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

// The delay is empty on this board: the run-time check of the interpreter
// makes sub-millisecond waits meaningless there.
void common_hal_mcu_delay_us(uint32_t delay) { (void)delay; }

// Nesting depth of disable_interrupts and the key of the outermost one.
// Both outlive a run: a program that leaves interrupts masked keeps them so.
static uint32_t nesting_count = 0;
static unsigned int saved_key = 0;

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        saved_key = irq_lock();
    }
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    --nesting_count;
    if (nesting_count == 0) {
        irq_unlock(saved_key);
        if (!k_is_in_isr()) {
            k_sched_unlock();
        }
    }
}

// The request goes into the saved word, which the next warm reset keeps: the
// safe-mode run mode starts the board in safe mode once, the normal one
// withdraws such a request. The boot-loader modes have no effect here.
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    } else if (runmode == RUNMODE_NORMAL) {
        safe_mode_on_next_reset(SAFE_MODE_NONE);
    }
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    reset_cpu();
}
