// Calendar conversions against values computed with Python's calendar and
// time modules (calendar.timegm, time.gmtime).
#include <gtest/gtest.h>

#include "shared/timeutils/timeutils.h"

namespace {

struct date_case_t {
    uint16_t year;
    uint8_t mon, mday, hour, min, sec;
    om_uint_t seconds;
    uint8_t wday;    // 0 = Monday
    // Counted from 1: in the leap year 2016, 244 days come before September 1, which makes it day
    // 245.
    uint16_t yday;
};

// The rows include leap days, among them that of 2000, a century year that is a leap year. The
// last row, 4102444799, is above 2147483647, so it would overflow a signed 32-bit count but still
// fits an unsigned one.
const date_case_t date_cases[] = {
    {1970, 1, 1, 0, 0, 0, 0u, 3, 1},
    {1972, 2, 29, 0, 0, 0, 68169600u, 1, 60},
    {1980, 1, 1, 0, 0, 0, 315532800u, 1, 1},
    {2000, 1, 1, 0, 0, 0, 946684800u, 5, 1},
    {2000, 2, 29, 12, 34, 56, 951827696u, 1, 60},
    {2016, 9, 1, 16, 43, 34, 1472748214u, 3, 245},
    {2024, 3, 1, 0, 0, 0, 1709251200u, 4, 61},
    {2099, 12, 31, 23, 59, 59, 4102444799u, 3, 365},
};

TEST(TimeUtils, DateToSecondsAndBack) {
    for (const date_case_t &c : date_cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeutils_seconds_since_epoch(c.year, c.mon, c.mday, c.hour, c.min, c.sec), c.seconds);
        timeutils_struct_time_t tm;
        timeutils_seconds_since_epoch_to_struct_time(c.seconds, &tm);
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
        EXPECT_EQ(tm.tm_wday, c.wday);
        EXPECT_EQ(tm.tm_yday, c.yday);
    }
}

// Every day from 1970 to 2099 converts back to itself, and consecutive days
// differ by exactly one day: catches a month table or cycle split that is
// right only at the dates above.
TEST(TimeUtils, EveryDayRoundTrips) {
    om_uint_t prev_yday = 0;
    // 130 years of 365 days are 47450, and the 32 leap days from 1972 to 2096 make 47482.
    for (om_uint_t day = 0; day < 47482; day++) {  // 1970-01-01 .. 2099-12-31
        timeutils_struct_time_t tm;
        // 3661 seconds is 01:01:01, so hour, minute and second are all nonzero and a mix-up of
        // units would show.
        timeutils_seconds_since_epoch_to_struct_time(day * 86400 + 3661, &tm);
        ASSERT_EQ(timeutils_seconds_since_epoch(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec),
                  day * 86400 + 3661);
        ASSERT_GE(tm.tm_mday, 1);
        ASSERT_LE(tm.tm_mday, timeutils_days_in_month(tm.tm_year, tm.tm_mon));
        // prev_yday starts at 0, so the first day must be 1. After that the count either goes up
        // by one or restarts at 1 on a new year.
        ASSERT_TRUE(tm.tm_yday == prev_yday + 1 || tm.tm_yday == 1) << day;
        // 1970-01-01 was a Thursday, which is 3 when Monday is 0.
        ASSERT_EQ(tm.tm_wday, (day + 3) % 7);
        prev_yday = tm.tm_yday;
    }
}

// The year is unsigned, but the other fields are signed so that they can run below their range.
struct norm_case_t {
    om_uint_t year;
    om_int_t mon, mday, hour, min, sec;
    om_uint_t seconds;
};

// Out-of-range fields, as datetime arithmetic places them.
const norm_case_t norm_cases[] = {
    {2000, 1, 0, 0, 0, 0, 946598400u},
    {2000, 13, 1, 0, 0, 0, 978307200u},
    {2000, 3, 1, 0, 0, -1, 951868799u},
    {2001, 0, 1, 0, 0, 0, 975628800u},
    {2000, 1, 1, -25, 0, 0, 946594800u},
    {2000, 2, 30, 0, 0, 0, 951868800u},
    {2000, -1, 1, 0, 0, 0, 941414400u},
    {2000, 1, 1, 0, -1, 0, 946684740u},
    {2000, 1, 1, 0, 0, 86400 * 40, 950140800u},
    {2001, 3, -59, 0, 0, 0, 978220800u},
};

// Excess in a field carries into the next larger one. Month 0 of 2001 is December 2000, and
// February 30 of 2000 is March 1. March -59 of 2001 lies 60 days before March 1, on 2000-12-31.
TEST(TimeUtils, MktimeNormalises) {
    for (const norm_case_t &c : norm_cases) {
        EXPECT_EQ(timeutils_mktime(c.year, c.mon, c.mday, c.hour, c.min, c.sec), c.seconds)
            << c.year << "-" << c.mon << "-" << c.mday << " " << c.hour << ":" << c.min << ":" << c.sec;
    }
}

}  // namespace
