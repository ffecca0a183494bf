// Calendar conversions (see timeutils.h for the range and leap-year rule).
//
// Seconds to date works in 4-year cycles of 1461 days that start on
// 1968-03-01: with years beginning in March, the leap day is the last day of
// the fourth year of each cycle, so a cycle splits into years by plain
// division and a year into months by one fixed table.
#include "shared/timeutils/timeutils.h"

// Days from 1968-03-01 to 1970-01-01.
static constexpr om_uint_t DAYS_1968_03_01_TO_EPOCH = 306 + 365;
static constexpr om_uint_t DAYS_PER_CYCLE = 4 * 365 + 1;
// 1970-01-01 was a Thursday (0 = Monday).
static constexpr om_uint_t EPOCH_WEEK_DAY = 3;

// Month lengths from March on; February (last) has its leap length.
static const uint8_t days_from_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
// Days before the first of each month in a common year.
static const uint16_t days_before_month[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool timeutils_is_leap_year(om_uint_t year) { return year % 4 == 0; }

om_uint_t timeutils_days_in_month(om_uint_t year, om_uint_t month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    om_uint_t n = days[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        n++;
    }
    return n;
}

om_uint_t timeutils_year_day(om_uint_t year, om_uint_t month, om_uint_t date) {
    om_uint_t yday = days_before_month[month] + date;
    if (month >= 3 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

void timeutils_seconds_since_epoch_to_struct_time(om_uint_t t, timeutils_struct_time_t *tm) {
    om_uint_t day_secs = t % 86400;
    om_uint_t epoch_days = t / 86400;
    tm->tm_sec = day_secs % 60;
    tm->tm_min = (day_secs / 60) % 60;
    tm->tm_hour = day_secs / 3600;
    tm->tm_wday = (epoch_days + EPOCH_WEEK_DAY) % 7;

    om_uint_t days = epoch_days + DAYS_1968_03_01_TO_EPOCH;
    om_uint_t cycles = days / DAYS_PER_CYCLE;
    days %= DAYS_PER_CYCLE;
    om_uint_t years = days / 365;
    if (years == 4) {
        years = 3;  // the leap day that ends the cycle
    }
    days -= years * 365;
    om_uint_t year = 1968 + cycles * 4 + years;

    om_uint_t month = 0;
    while (days >= days_from_march[month]) {
        days -= days_from_march[month];
        month++;
    }
    // Months 0..9 are March..December; 10 and 11 are January and February
    // of the next calendar year.
    month += 3;
    if (month > 12) {
        month -= 12;
        year++;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(days + 1);
    tm->tm_yday = (uint16_t)timeutils_year_day(year, month, tm->tm_mday);
}

om_uint_t timeutils_seconds_since_epoch(om_uint_t year, om_uint_t month, om_uint_t date, om_uint_t hour,
                                        om_uint_t minute, om_uint_t second) {
    om_uint_t days = year * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, date) - 719051;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Carries *low into *high, base units per high unit, borrowing for negatives.
static void carry(om_int_t *low, om_int_t *high, om_int_t base) {
    *high += *low / base;
    *low %= base;
    if (*low < 0) {
        *low += base;
        (*high)--;
    }
}

om_uint_t timeutils_mktime(om_uint_t year, om_int_t month, om_int_t mday, om_int_t hours, om_int_t minutes,
                           om_int_t seconds) {
    carry(&seconds, &minutes, 60);
    carry(&minutes, &hours, 60);
    carry(&hours, &mday, 24);
    // Months counted from 0 so that the carry into years is a plain division.
    om_int_t month0 = month - 1;
    om_int_t years = (om_int_t)year;
    carry(&month0, &years, 12);
    month = month0 + 1;
    while (mday < 1) {
        if (--month == 0) {
            month = 12;
            years--;
        }
        mday += (om_int_t)timeutils_days_in_month((om_uint_t)years, (om_uint_t)month);
    }
    while (mday > (om_int_t)timeutils_days_in_month((om_uint_t)years, (om_uint_t)month)) {
        mday -= (om_int_t)timeutils_days_in_month((om_uint_t)years, (om_uint_t)month);
        if (++month == 13) {
            month = 1;
            years++;
        }
    }
    return timeutils_seconds_since_epoch((om_uint_t)years, (om_uint_t)month, (om_uint_t)mday, (om_uint_t)hours,
                                         (om_uint_t)minutes, (om_uint_t)seconds);
}
