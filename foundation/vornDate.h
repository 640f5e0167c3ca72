// Date and time helpers: which times the program treats as local and which as UTC.
//
// Exchange dates arrive as UTC texts ("2024-03-10T12:34:56.000Z"); the program
// compares times as time_t seconds since the epoch, and every time stamp it writes
// for the pages and the message log holds local wall-clock fields.
//
// All functions may be called from any thread (they use the re-entrant local-time
// and UTC conversions and keep no state), except calculateUTCOffset, which the
// exchange client runs once while it is built. Results are new std::strings.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

// The local offset from UTC in seconds (east positive, daylight saving included)
// as it was when calculateUTCOffset last ran; 0 until then. Not refreshed when
// daylight saving starts or ends while the process runs.
extern std::atomic<int32_t> gUTCOffsetSeconds;

// English month ("Jan" .. "Dec", 0-11) and weekday ("Sun" .. "Sat", 0-6) abbreviations.
inline constexpr const char* gMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr const char* gDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The current local offset from UTC in seconds; also stores it in gUTCOffsetSeconds.
int32_t calculateUTCOffset();

// True when daylight saving is in effect in the local time zone at `when` (0: now).
bool IsDST(time_t when);

// Today's local day with its English ordinal suffix and the month ("1st Dec", "13th Mar").
std::string TodayAsDayMonth();
// The same for the local date of `when` (0: now).
std::string AsDayMonth(time_t when);

// 0-11 when the text begins with one of gMonth (case matters), else -1 (also for null).
int __getMonth(const char* text);

// The broken-down time of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); a text
// that is not weekday, day, month, year, time and zone gives 1 January 2021 00:00:00.
// A null text means now. tm_isdst is -1; fields not named are 0.
struct tm strToTm(const char* text);

// The instant of an HTTP date (a GMT text); the current time for a null text or one
// shorter than 25 characters.
time_t AsTime_tFromHttpDate(const char* text);

// The instant of "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]": the fields are UTC
// wall-clock time, less the offset when one ends the text; 0 for a text without
// "T"; below 19 characters the time is 00:00:00.
time_t AsTime_tFromUTCDate(const std::string& date);
time_t AsTime_tFromUTCDate(const char* date);

// The fields of an exchange date "YYYY-MM-DDTHH:MM:SS.mmmZ" read as local wall-clock
// time (local rules decide daylight saving for that date) plus gUTCOffsetSeconds.
// Equals the UTC reading while the date and the moment the offset was stored share
// one daylight-saving state; across a change it differs by that hour. 0 without "T".
time_t AsTime_tFromRaceDate(const std::string& date);

// The UTC date of `when` in HTTP form: "Sun, 06 Nov 1994 08:49:37 GMT" with
// `comma`, "Sun 06 Nov 1994 08:49:37 GMT" without.
std::string StringGMT(time_t when, bool comma);

// Local time as "YYYY-MM-DD HH:MM:SS" (0: now).
std::string NowStringYYYYMMDDHHMMSS(time_t when);
// UTC time as "YYYY-MM-DDTHH:MM:SS.000Z" (0: now), whatever the local zone: the
// "Z" says UTC, and the pages show it in the user's own time.
std::string NowStringYYYYMMDDTHHMMSS(time_t when);
// An exchange date re-written in local wall-clock fields with the local offset of
// that instant ("2024-06-01T13:00:00.000+01:00"; "Z" where the offset is 0), so the
// text reads the same instant anywhere; without "T" the current time.
std::string GmtToLocalYYYYMMDDTHHMMSS(const std::string& date);

// H:MM:SS of the absolute value, hours unpadded and unlimited, "-" before negatives
// ("1:02:05" for 3725, "-0:01:01" for -61, "25:00:00" for 90000).
std::string SecondsToHHMMSS(int seconds);
