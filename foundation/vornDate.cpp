/*
 * Converts between exchange date texts, HTTP dates, time_t instants and display strings. Parsing
 * runs through readExchangeDate, which reads the calendar fields, and offsetSeconds, which reads a
 * trailing zone offset. Formatting reads local fields through localFields, which takes the shared
 * time-zone lock. gUTCOffsetSeconds is written only by calculateUTCOffset and read here only by
 * AsTime_tFromRaceDate, which therefore adds 0 until that call has run.
 */
#include "foundation/vornDate.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/vornDigits.h"
#include "foundation/vornText.h"

std::atomic<int32_t> gUTCOffsetSeconds{0};

namespace {

// The C library re-reads the time-zone setting inside localtime_r and mktime and
// guards that with a lock of its own, which the thread sanitizer cannot see; our
// own lock around both calls makes the ordering visible and costs nothing here.
std::mutex& timeZoneMutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: detached threads may format at exit
    return *mutex;
}

struct tm localFields(time_t when) {
    // 0 stands for now throughout this file, so the epoch instant itself cannot be formatted
    // through localFields.
    if (when == 0) when = time(nullptr);
    struct tm fields {};
    std::lock_guard<std::mutex> hold(timeZoneMutex());
    localtime_r(&when, &fields);
    return fields;
}

// The calendar fields of "YYYY-MM-DDTHH:MM:SS..." in a struct tm (tm_isdst -1).
// Returns false for a text without "T". Characters past the end count as absent.
bool readExchangeDate(const std::string& date, struct tm& fields) {
    // Example "2024-03-10T12:34:56.000Z": tm_year 124, tm_mon 2, tm_mday 10, time 12:34:56. A year
    // of 1900 or less is stored unchanged.
    if (date.find('T') == std::string::npos) return false;
    auto number = [&date](size_t from, size_t count) -> int {
        if (from >= date.size()) return 0;
        return AsInt(date.substr(from, count));
    };
    fields = {};
    int year = number(0, 4);
    fields.tm_year = year > 1900 ? year - 1900 : year;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    // A text shorter than 19 characters, such as "2024-03-10T", keeps the time fields at 0.
    if (date.size() >= 19) {
        fields.tm_hour = number(11, 2);
        fields.tm_min = number(14, 2);
        fields.tm_sec = number(17, 2);
    }
    // A value of -1 lets mktime decide daylight saving for the date; the UTC readers overwrite it
    // with 0.
    fields.tm_isdst = -1;
    return true;
}

// The offset that ends "YYYY-MM-DDTHH:MM:SS[.fff]" as "+HH:MM", "-HH:MM",
// "+HHMM" or "-HHMM", in seconds east of UTC; 0 for "Z", nothing or anything else.
int32_t offsetSeconds(const std::string& date) {
    size_t at = 19;
    if (date.size() <= at) return 0;
    // Example "2024-03-10T12:34:56.000+05:30": the fraction digits are skipped to index 23, the
    // digits collected are "0530", and the result is 5*3600 + 30*60 = 19800. A colon is accepted
    // only after exactly two digits, so "+5:30" gives 0.
    if (date[at] == '.') {
        ++at;
        while (at < date.size() && date[at] >= '0' && date[at] <= '9') ++at;
    }
    if (at >= date.size() || (date[at] != '+' && date[at] != '-')) return 0;
    const int sign = date[at] == '-' ? -1 : 1;
    std::string digits;
    for (size_t i = at + 1; i < date.size() && digits.size() < 4; ++i) {
        if (date[i] >= '0' && date[i] <= '9')
            digits += date[i];
        else if (date[i] != ':' || digits.size() != 2)
            return 0;
    }
    if (digits.size() != 4) return 0;
    return sign * (AsInt(digits.substr(0, 2)) * 3600 + AsInt(digits.substr(2, 2)) * 60);
}

}  // namespace

int32_t calculateUTCOffset() {
    struct tm now = localFields(0);
    // tm_gmtoff already includes daylight saving at this instant.
    int32_t offset = static_cast<int32_t>(now.tm_gmtoff);
    gUTCOffsetSeconds = offset;
    return offset;
}

bool IsDST(time_t when) {
    return localFields(when).tm_isdst > 0;
}

std::string TodayAsDayMonth() {
    return AsDayMonth(0);
}

std::string AsDayMonth(time_t when) {
    struct tm today = localFields(when);
    int day = today.tm_mday;
    const char* suffix = "th";
    // Days 11 to 19 keep "th", giving "11th", "12th" and "13th", while 21, 22 and 23 get "st",
    // "nd" and "rd".
    if (day < 11 || day > 19) {
        switch (day % 10) {
            case 1:
                suffix = "st";
                break;
            case 2:
                suffix = "nd";
                break;
            case 3:
                suffix = "rd";
                break;
        }
    }
    return vornFormat("%d%s %s", day, suffix, gMonth[today.tm_mon]);
}

int __getMonth(const char* text) {
    if (text == nullptr) return -1;
    for (int month = 0; month < 12; ++month)
        if (std::strncmp(text, gMonth[month], 3) == 0) return month;
    return -1;
}

struct tm strToTm(const char* text) {
    // Example "Sun, 06 Nov 1994 08:49:37 GMT": commas go and colons become spaces, giving the
    // eight pieces "Sun", "06", "Nov", "1994", "08", "49", "37", "GMT"; pieces 0 and 7 are not
    // read. A null text formats the current UTC time without a comma and parses that.
    std::string date = text != nullptr ? std::string(text) : StringGMT(time(nullptr), false);
    replaceString(",", "", date, true);
    replaceString(":", " ", date, true);
    replaceString("  ", " ", date, true);
    std::vector<std::string> pieces = SplitString(date, " ");
    struct tm fields {};
    if (pieces.size() == 8) {
        fields.tm_mday = AsInt(pieces[1]);
        fields.tm_mon = __getMonth(pieces[2].c_str());
        fields.tm_year = AsInt(pieces[3]) - 1900;
        fields.tm_hour = AsInt(pieces[4]);
        fields.tm_min = AsInt(pieces[5]);
        fields.tm_sec = AsInt(pieces[6]);
    } else {
        fields.tm_mday = 1;
        // 121 years after 1900 is 2021; with month 0 this gives the 1 January 2021 fallback.
        fields.tm_year = 121;
    }
    fields.tm_isdst = -1;
    return fields;
}

time_t AsTime_tFromHttpDate(const char* text) {
    if (text == nullptr || std::strlen(text) < 25) return time(nullptr);
    // An HTTP date is GMT: its fields are read as UTC, whatever the local zone.
    struct tm fields = strToTm(text);
    fields.tm_isdst = 0;
    // timegm reads the fields as UTC whatever the local zone, unlike mktime.
    return timegm(&fields);
}

time_t AsTime_tFromUTCDate(const std::string& date) {
    struct tm fields;
    if (!readExchangeDate(date, fields)) return 0;
    fields.tm_isdst = 0;
    // Subtracting the offset turns the written wall time into UTC: 12:00 at +05:30 is 06:30 UTC.
    return timegm(&fields) - offsetSeconds(date);
}

time_t AsTime_tFromUTCDate(const char* date) {
    return date == nullptr ? 0 : AsTime_tFromUTCDate(std::string(date));
}

time_t AsTime_tFromRaceDate(const std::string& date) {
    struct tm fields;
    if (!readExchangeDate(date, fields)) return 0;
    time_t local;
    {
        std::lock_guard<std::mutex> hold(timeZoneMutex());
        // mktime re-reads the zone, so it runs under the same lock as localtime_r.
        local = mktime(&fields);
    }
    // Example with a stored offset of +3600 and a summer date: fields of 12:00 read locally are
    // 11:00 UTC, and adding 3600 gives back 12:00 UTC.
    return local + gUTCOffsetSeconds.load();
}

std::string StringGMT(time_t when, bool comma) {
    struct tm fields {};
    gmtime_r(&when, &fields);
    return vornFormat("%s%s%02d %s %04d %02d:%02d:%02d GMT", gDay[fields.tm_wday], comma ? ", " : " ",
                      fields.tm_mday, gMonth[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                      fields.tm_min, fields.tm_sec);
}

std::string NowStringYYYYMMDDHHMMSS(time_t when) {
    struct tm f = localFields(when);
    return vornFormat("%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                      f.tm_min, f.tm_sec);
}

std::string NowStringYYYYMMDDTHHMMSS(time_t when) {
    if (when == 0) when = time(nullptr);
    struct tm f {};
    gmtime_r(&when, &f);
    return vornFormat("%04d-%02d-%02dT%02d:%02d:%02d.000Z", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                      f.tm_hour, f.tm_min, f.tm_sec);
}

std::string GmtToLocalYYYYMMDDTHHMMSS(const std::string& date) {
    const time_t when = AsTime_tFromUTCDate(date);
    const struct tm f = localFields(when);
    const long offset = f.tm_gmtoff;
    // A zero offset reuses the "Z" form. Otherwise the absolute offset is split into hours and
    // minutes: -19800 s is 330 minutes, written "-05:30".
    if (offset == 0) return NowStringYYYYMMDDTHHMMSS(when);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return vornFormat("%04d-%02d-%02dT%02d:%02d:%02d.000%c%02ld:%02ld", f.tm_year + 1900, f.tm_mon + 1,
                      f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
}

std::string SecondsToHHMMSS(int seconds) {
    // Written on every poll of a market's page: digits by table, no printf.
    const uint64_t magnitude =
        seconds < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(seconds)) : static_cast<uint64_t>(seconds);
    char text[32];
    char* at = text;
    if (seconds < 0) *at++ = '-';
    at = vorn_digits::writeDecimal(at, magnitude / 3600);
    *at++ = ':';
    // writePair does not move the pointer, so it is stepped by two after each pair; 3725 gives
    // "1", "02" and "05".
    vorn_digits::writePair(at, magnitude / 60 % 60);
    at += 2;
    *at++ = ':';
    vorn_digits::writePair(at, magnitude % 60);
    at += 2;
    return std::string(text, at);
}
