// The port layer on the RTOS: start-up, stack bounds, raw time, the 1 ms
// tick timer, idling and reboot. The port heap is in port_heap.cpp.
//
// Idle protocol. The main thread idles on one event bit. port_wake_main_task
// sets the bit from any context; the idle waits for it without clearing it
// first and consumes it afterwards, so a wake posted after the previous idle
// ended (say, a callback queued between the caller's last check and the
// call to idle) ends the next idle at once instead of being lost until the
// deadline. Callers re-check their state after every idle, so an early end
// is harmless. The deadline is kept only by the main thread.
#include <atomic>
#include <cstdarg>

#include <zephyr/device.h>
#include <zephyr/drivers/bootsel.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include "ports/zephyr-ks/supervisor/port_internal.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int MAIN_THREAD_PRIORITY = 14;
constexpr uint32_t WAKE_BIT = 1;
// The tick timer's period and first delay: 1 ms in RTOS ticks.
constexpr k_ticks_t TICK_PERIOD = CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000;
// Raw ticks and subticks per second.
constexpr int64_t RAW_TICKS_PER_SEC = 1024;
constexpr int64_t SUBTICKS_PER_SEC = 32768;
constexpr int64_t SUBTICKS_PER_TICK = SUBTICKS_PER_SEC / RAW_TICKS_PER_SEC;

struct k_timer tick_timer;
struct k_event wake_event;
// Set once the timer and the event exist; other contexts check it before
// posting the event.
std::atomic<bool> port_ready{false};

// Idle waits so far (any outcome), for the tests that check a wait idles.
std::atomic<uint32_t> idle_wait_count{0};

k_timeout_t next_timeout = K_FOREVER;
k_timepoint_t next_timepoint = {K_TICKS_FOREVER};

void tick_expiry(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

void forget_deadline(void) {
    next_timeout = K_FOREVER;
    next_timepoint.tick = K_TICKS_FOREVER;
}

// Creates the timer and the event on first use (main thread only).
void create_kernel_objects(void) {
    if (port_ready.load(std::memory_order_acquire)) {
        return;
    }
    k_timer_init(&tick_timer, tick_expiry, nullptr);
    k_event_init(&wake_event);
    forget_deadline();
    port_ready.store(true, std::memory_order_release);
}

}   // namespace

// ---- Start-up and reset ----------------------------------------------------

// Safe to call again: the timer and the event are created once. A reset
// caused by a power dip or by the processor locking up in a fault starts
// the board in safe mode for that reason.
safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    create_kernel_objects();
    uint32_t cause = 0;
    hwinfo_get_reset_cause(&cause);
    if (cause & RESET_BROWNOUT) {
        return SAFE_MODE_BROWNOUT;
    }
    if (cause & RESET_CPU_LOCKUP) {
        return SAFE_MODE_HARD_FAULT;
    }
    return SAFE_MODE_NONE;
}

void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

void reset_port(void) {}
void reset_port_early(void) {}
void reset_board(void) {}

// ---- Stack -----------------------------------------------------------------

// Null when the caller is not an RTOS thread.
uint32_t *port_stack_get_limit(void) {
    k_tid_t self = k_current_get();
    return self ? (uint32_t *)self->stack_info.start : nullptr;
}

uint32_t *port_stack_get_top(void) {
    k_tid_t self = k_current_get();
    if (!self) {
        return nullptr;
    }
    const _thread_stack_info &s = self->stack_info;
    return (uint32_t *)(s.start + s.size - s.delta);
}

// ---- Time ------------------------------------------------------------------

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t s = k_uptime_ticks() * SUBTICKS_PER_SEC / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    if (subticks) {
        *subticks = (uint8_t)(s % SUBTICKS_PER_TICK);
    }
    return (uint64_t)(s / SUBTICKS_PER_TICK);
}

void port_enable_tick(void) {
    create_kernel_objects();
    k_timer_start(&tick_timer, K_TICKS(TICK_PERIOD), K_TICKS(TICK_PERIOD));
}

void port_disable_tick(void) {
    if (port_ready.load(std::memory_order_acquire)) {
        k_timer_stop(&tick_timer);
    }
}

// ---- Idling ----------------------------------------------------------------

// The product is formed in 64 bits: in 32 bits ticks * 10000 wraps for
// requests above about seven minutes and would put the deadline in the past.
void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t deadline = k_uptime_ticks() + (int64_t)ticks * CONFIG_SYS_CLOCK_TICKS_PER_SEC / RAW_TICKS_PER_SEC;
    if (next_timepoint.tick == K_TICKS_FOREVER || deadline < next_timepoint.tick) {
        next_timepoint.tick = deadline;
        next_timeout = K_TIMEOUT_ABS_TICKS(deadline);
    }
}

void port_idle_until_interrupt(void) {
    create_kernel_objects();
    idle_wait_count.fetch_add(1, std::memory_order_relaxed);
    k_event_wait(&wake_event, WAKE_BIT, false, next_timeout);
    k_event_clear(&wake_event, WAKE_BIT);
    forget_deadline();
}

// Before port_init there is no idle to end, so nothing to post.
void port_wake_main_task(void) {
    if (port_ready.load(std::memory_order_acquire)) {
        k_event_set(&wake_event, WAKE_BIT);
    }
}

uint32_t port_idle_wait_count(void) { return idle_wait_count.load(std::memory_order_relaxed); }

void port_task_sleep_ms(int32_t ms) { k_msleep(ms < 0 ? 0 : ms); }

// ---- Saved word, boot button, background hooks -----------------------------

// The saved word is the first word of the retained memory, which a warm
// reset keeps (the watchdog's scratch registers on the board).
uint32_t port_get_saved_word(void) {
    uint8_t bytes[4] = {};
    if (retained_mem_read(DEVICE_DT_GET(DT_NODELABEL(retained_mem)), 0, bytes, sizeof(bytes)) != 0) {
        return 0;
    }
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

void port_set_saved_word(uint32_t word) {
    const uint8_t bytes[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24)};
    retained_mem_write(DEVICE_DT_GET(DT_NODELABEL(retained_mem)), 0, bytes, sizeof(bytes));
}

bool port_boot_button_pressed(void) { return bootsel_button_get() == 1; }
void port_boot_info(void) {}
// Empty: the interpreter's checks call the drain only when a callback is
// queued (py/omhooks.h), so work done here would wait for one.
void port_background_task(void) {}
void port_background_tick(void) {}
void port_start_background_tick(void) {}
void port_finish_background_tick(void) {}
void port_gc_collect(void) {}

// ---- Critical section, interrupt wake-up, kernel log ------------------------------------

unsigned int port_critical_enter(void) { return irq_lock(); }

void port_critical_exit(unsigned int key) { irq_unlock(key); }

struct k_sem om_interrupt_sem;

void port_interrupt_wake_init(void) {
    if (om_interrupt_sem.impl == nullptr) {
        k_sem_init(&om_interrupt_sem, 0, 1);
    }
}

void port_interrupt_wake(void) {
    if (om_interrupt_sem.impl != nullptr) {
        k_sem_give(&om_interrupt_sem);
    }
}

void port_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}
