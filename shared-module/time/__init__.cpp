// The time module's clock and sleep, over the supervisor's tick.
#include "shared-bindings/time/__init__.h"

#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms(void) { return supervisor_ticks_ms64(); }

// A raw tick is 976562.5 ns and a subtick 30517.6 ns (taken as 30518): the
// raw part is formed as raw * 1953125 / 2 so no half nanosecond is lost.
uint64_t common_hal_time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t raw = port_get_raw_ticks(&subticks);
    return raw * 1953125 / 2 + (uint64_t)subticks * 30518;
}

void common_hal_time_delay_ms(uint32_t ms) { om_hal_delay_ms(ms); }
