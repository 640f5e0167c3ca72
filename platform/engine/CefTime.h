// The engine's calendar time (CefTime, UTC): year, month (1-12), day of week
// (0 Sunday), day of month, hour, minute, second, millisecond; and its
// conversion to and from seconds since the epoch (cef_time_to_timet,
// cef_time_from_timet). A plain value type; no locks.
#pragma once

#include <ctime>

struct CefTime {
    CefTime() = default;
    explicit CefTime(time_t seconds);

    // Seconds since the epoch; 0 for the all-zero time or one that cannot be
    // converted.
    time_t GetTimeT() const;
    void SetTimeT(time_t seconds);

    int year = 0;
    int month = 0;
    int day_of_week = 0;
    int day_of_month = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Writes the seconds since the epoch of `time` to `seconds`; false (and 0)
// when the record is not a valid time (any field out of range).
bool cef_time_to_timet(const CefTime* time, time_t* seconds);
// Fills `time` from seconds since the epoch (UTC); false for a null record.
bool cef_time_from_timet(time_t seconds, CefTime* time);
