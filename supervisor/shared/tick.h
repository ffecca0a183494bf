// The 1 ms tick, the millisecond clock and the supervisor's sleep.
//
// Time units: the raw tick is 1/1024 s and a subtick 1/32 of a raw tick
// (1/32768 s), both from the port (port_get_raw_ticks). Milliseconds are
// raw ticks * 1000 / 1024, truncated.
#pragma once

#include <cstdint>

// Called every 1 ms from the port's periodic timer, in interrupt context:
// the drive-flush countdown, then queues the background tick.
void supervisor_tick(void);
// The background tick (main thread, from the callback queue): the drive's
// flush work, the port's background tick, then records when it finished.
// The argument is ignored.
void supervisor_background_tick(void *data);

// Users of the tick: the timer runs while at least one user has enabled it
// and not disabled it again. Any thread; disabling with no user left does
// nothing.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);

// Milliseconds since start; the 32-bit count is the low word and wraps
// after about 49.7 days.
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);

// Conversions behind the clock: raw ticks to milliseconds (truncated) and
// milliseconds to subticks (rounded up, so a delay is never short).
uint64_t supervisor_raw_ticks_to_ms(uint64_t raw_ticks);
uint64_t supervisor_ms_to_subticks(uint64_t ms);

// Sleeps ms milliseconds on the main thread, running background callbacks
// and idling in between. Returns early, without raising, as soon as an
// exception (Ctrl-C, a reload) is pending; the caller raises it.
void om_hal_delay_ms(uint32_t ms);
