/*
 * Converts between CefTime's broken-down UTC fields and whole seconds since 1970 in time_t. The
 * seconds side checks every field and counts days with a civil-date formula, while the other
 * direction uses gmtime_r, so no local time zone enters either way.
 */
#include "platform/engine/CefTime.h"

#include <ctime>

namespace {
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // Counting January and February as the end of the previous year puts any leap day last; for
    // 2000-03-01, era is 5, yearOfEra 0 and dayOfYear 0, giving 5*146097-719468 = 11017 days.
    year -= month <= 2;
    // Taking 399 off negative years makes the division round down, not toward zero.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}
}  // namespace

CefTime::CefTime(time_t seconds) {
    SetTimeT(seconds);
}

time_t CefTime::GetTimeT() const {
    time_t seconds = 0;
    cef_time_to_timet(this, &seconds);
    return seconds;
}

void CefTime::SetTimeT(time_t seconds) {
    cef_time_from_timet(seconds, this);
}

bool cef_time_to_timet(const CefTime* time, time_t* seconds) {
    if (!seconds) return false;
    *seconds = 0;
    if (!time) return false;
    // A second of 60 is allowed and gives the same result as second 0 of the next minute.
    if (time->year < 1 || time->month < 1 || time->month > 12 || time->day_of_month < 1 ||
        time->day_of_month > daysInMonth(time->year, time->month) || time->hour < 0 || time->hour > 23 ||
        time->minute < 0 || time->minute > 59 || time->second < 0 || time->second > 60) {
        return false;
    }
    long long days = daysFromCivil(time->year, static_cast<unsigned>(time->month),
                                   static_cast<unsigned>(time->day_of_month));
    *seconds = static_cast<time_t>(days * 86400 + time->hour * 3600 + time->minute * 60 + time->second);
    return true;
}

bool cef_time_from_timet(time_t seconds, CefTime* time) {
    if (!time) return false;
    struct tm parts {};
    // On failure, time keeps its old fields.
    if (!gmtime_r(&seconds, &parts)) return false;
    time->year = parts.tm_year + 1900;
    time->month = parts.tm_mon + 1;
    time->day_of_week = parts.tm_wday;
    time->day_of_month = parts.tm_mday;
    time->hour = parts.tm_hour;
    time->minute = parts.tm_min;
    time->second = parts.tm_sec;
    // time_t holds only whole seconds, so milliseconds are always zero.
    time->millisecond = 0;
    return true;
}
