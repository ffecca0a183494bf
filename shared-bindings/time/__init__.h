// The time module: monotonic time, sleeping and calendar conversion. The
// board has no clock of the day, so the functions that need one refuse.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared/timeutils/timeutils.h"

extern const om_obj_module_t time_module;
extern const om_obj_type_t struct_time_type;

// A struct_time of the calendar fields of tm; tm_isdst is -1.
om_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm);
// Milliseconds and nanoseconds since start.
uint64_t common_hal_time_monotonic_ms(void);
uint64_t common_hal_time_monotonic_ns(void);
// Sleeps with the supervisor's delay, background callbacks running; returns
// early when an exception became pending (the caller raises it).
void common_hal_time_delay_ms(uint32_t ms);
