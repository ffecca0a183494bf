// Calendar conversions between seconds since 1970-01-01 00:00:00 and
// broken-down dates, shared by the FAT timestamps, the web workflow and the
// time functions.
//
// Times are unsigned 32-bit second counts. Every year divisible by 4 counts
// as a leap year (no century rule), which is exact from 1970 to 2099, the
// range these conversions are meant for.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct timeutils_struct_time_t {
    uint16_t tm_year;  // e.g. 2024
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;   // 0..23
    uint8_t tm_min;    // 0..59
    uint8_t tm_sec;    // 0..59
    uint8_t tm_wday;   // 0 = Monday .. 6 = Sunday
    uint16_t tm_yday;  // 1..366
};

bool timeutils_is_leap_year(om_uint_t year);
// month 1..12.
om_uint_t timeutils_days_in_month(om_uint_t year, om_uint_t month);
// The day of the year (1..366) of a valid date.
om_uint_t timeutils_year_day(om_uint_t year, om_uint_t month, om_uint_t date);

void timeutils_seconds_since_epoch_to_struct_time(om_uint_t t, timeutils_struct_time_t *tm);
// Seconds of a valid date and time of day.
om_uint_t timeutils_seconds_since_epoch(om_uint_t year, om_uint_t month, om_uint_t date, om_uint_t hour,
                                        om_uint_t minute, om_uint_t second);
// The same for fields that may lie outside their range, negative ones
// included: seconds carry into minutes, minutes into hours, hours into days
// and months into years (negative values borrow), then the day of the month
// walks across month ends in either direction.
om_uint_t timeutils_mktime(om_uint_t year, om_int_t month, om_int_t mday, om_int_t hours, om_int_t minutes,
                           om_int_t seconds);
