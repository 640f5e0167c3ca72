/*
 * Checks the date helpers: parsing UTC, race and HTTP date texts into time_t, and formatting
 * time_t into UTC, local and HTTP texts. It also covers reading the local offset and daylight
 * saving, month names, day suffixes and H:MM:SS. Zones come from POSIX TZ rules applied with
 * setenv and tzset. Several functions use the global gUTCOffsetSeconds, so tests set it before
 * calling them.
 */
#include "foundation/vornDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/vornText.h"
#include "support/ScopedTimeZone.h"

namespace {

// POSIX rules, so the tests need no time-zone database on the machine.
const char* const kUTC = "UTC0";
// GMT with BST one hour ahead, from the last Sunday of March at 01:00 to the last Sunday of
// October.
const char* const kLondon = "GMT0BST,M3.5.0/1,M10.5.0";
// Five hours behind UTC, four in summer, from the second Sunday of March to the first Sunday of
// November.
const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
const char* const kZones[] = {kUTC, kLondon, kNewYork};

// Each test starts in UTC and may change zone; the process's zone and stored
// offset come back afterwards.
class vornDate : public ::testing::Test {
protected:
    // tzset() must follow setenv so the C library rereads TZ; without it the local-time functions
    // keep the previous zone.
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    ScopedTimeZone restore{kUTC};
};

}  // namespace

TEST_F(vornDate, UTCDateIsTheSameInstantInEveryZone) {
    for (const char* zone : kZones) {
        useZone(zone);
        SCOPED_TRACE(zone);
        // 1710074096 is 2024-03-10 12:34:56 UTC; the text gives it in every zone, with or without
        // fraction and Z, so no local offset enters the result.
        EXPECT_EQ(AsTime_tFromUTCDate(std::string("2024-03-10T12:34:56")), 1710074096);
        EXPECT_EQ(AsTime_tFromUTCDate("2024-03-10T12:34:56.000Z"), 1710074096);
        // Summer in both zones with daylight saving, and the night the clocks change.
        EXPECT_EQ(AsTime_tFromUTCDate("2024-07-01T00:30:00.000Z"), 1719793800);
        EXPECT_EQ(AsTime_tFromUTCDate("2024-03-31T01:30:00.000Z"), 1711848600);
        EXPECT_EQ(AsTime_tFromUTCDate("2024-03-10"), 0);                 // no "T"
        // A text with no seconds field gives midnight of that day: 1710074096 minus 45296
        // (12:34:56 in seconds) is 1710028800.
        EXPECT_EQ(AsTime_tFromUTCDate("2024-03-10T12:34"), 1710028800);  // short: midnight
        // Day 0 is normalised to the day before the 1st, the 2024 leap day: 1710028800 minus ten
        // days (864000 s) is 1709164800.
        EXPECT_EQ(AsTime_tFromUTCDate("2024-03T"), 1709164800);          // day 0 of March: 29 February
        // A null pointer gives 0, the same as an unreadable text.
        EXPECT_EQ(AsTime_tFromUTCDate(static_cast<const char*>(nullptr)), 0);
    }
}

TEST_F(vornDate, RaceDateReadsLocalFieldsPlusTheStoredOffset) {
    useZone(kUTC);
    gUTCOffsetSeconds = 0;
    // In UTC with a stored offset of 0, 1717243200 is the plain 2024-06-01 12:00 UTC instant; a
    // text that is not a date gives 0.
    EXPECT_EQ(AsTime_tFromRaceDate("2024-06-01T12:00:00.000Z"), 1717243200);
    EXPECT_EQ(AsTime_tFromRaceDate("no date"), 0);

    useZone(kLondon);
    gUTCOffsetSeconds = 3600;  // stored while summer time was in effect
    // In June the stored 3600 matches London's own summer offset, so the instant equals the UTC
    // reading.
    EXPECT_EQ(AsTime_tFromRaceDate("2024-06-01T12:00:00.000Z"), 1717243200);
    // A winter date read with the summer offset lies one hour later than the UTC reading.
    EXPECT_EQ(AsTime_tFromRaceDate("2024-01-15T12:00:00.000Z"), 1705320000 + 3600);
    gUTCOffsetSeconds = 0;  // stored in winter
    EXPECT_EQ(AsTime_tFromRaceDate("2024-01-15T12:00:00.000Z"), 1705320000);

    useZone(kNewYork);
    gUTCOffsetSeconds = -14400;  // EDT
    // -14400 seconds is four hours behind, New York's June offset, so again the result is the UTC
    // instant.
    EXPECT_EQ(AsTime_tFromRaceDate("2024-06-01T12:00:00.000Z"), 1717243200);
}

// A date text says which time it is: "Z" is UTC in every zone; the local form
// of an exchange date carries its own offset. Pages read either as the same
// instant.
TEST_F(vornDate, DateTextsSayTheirOffset) {
    for (const char* zone : kZones) {
        useZone(zone);
        SCOPED_TRACE(zone);
        // Whatever the zone, this formatter writes UTC with a .000Z suffix.
        EXPECT_EQ(NowStringYYYYMMDDTHHMMSS(1710074096), "2024-03-10T12:34:56.000Z");
        EXPECT_EQ(NowStringYYYYMMDDTHHMMSS(1797189918), "2026-12-13T19:25:18.000Z");
        // Without "T": the current time.
        const time_t before = time(nullptr);
        // A text without 'T' is not converted; the current time comes back instead, so the parsed
        // result must fall between two time() readings.
        const std::string now = GmtToLocalYYYYMMDDTHHMMSS("tomorrow");
        const time_t after = time(nullptr);
        const time_t read = AsTime_tFromUTCDate(now);
        EXPECT_TRUE(read >= before && read <= after) << now;
    }
    struct Case {
        const char* zone;
        const char* exchange;
        const char* local;
    } cases[] = {
        {kUTC, "2024-06-01T12:00:00.000Z", "2024-06-01T12:00:00.000Z"},
        {kLondon, "2024-06-01T12:00:00.000Z", "2024-06-01T13:00:00.000+01:00"},
        {kLondon, "2024-01-15T23:30:05.000Z", "2024-01-15T23:30:05.000Z"},
        {kNewYork, "2024-06-01T12:00:00.000Z", "2024-06-01T08:00:00.000-04:00"},
        {kNewYork, "2024-01-15T03:30:05.000Z", "2024-01-14T22:30:05.000-05:00"},
    };
    for (const Case& c : cases) {
        useZone(c.zone);
        // Zeroed so the stored offset plays no part; the local text's offset follows the zone and
        // date, so 12:00Z in a London June becomes 13:00+01:00 and in January stays Z.
        gUTCOffsetSeconds = 0;
        EXPECT_EQ(GmtToLocalYYYYMMDDTHHMMSS(c.exchange), c.local) << c.zone << " " << c.exchange;
        // Round trip: the local text with its offset must parse to the same instant as the
        // exchange text it came from.
        EXPECT_EQ(AsTime_tFromUTCDate(c.local), AsTime_tFromUTCDate(c.exchange)) << c.zone << " " << c.local;
    }
    // Offsets are read with or without the colon, after the fraction or not.
    EXPECT_EQ(AsTime_tFromUTCDate("2024-03-10T08:34:56-0400"), 1710074096);
    // 08:34:56 at -04:00 and 14:04:56 at +01:30 are both 12:34:56 UTC; the .5 fraction does not
    // change the whole-second result.
    EXPECT_EQ(AsTime_tFromUTCDate("2024-03-10T14:04:56.5+01:30"), 1710074096);
}

TEST_F(vornDate, LocalTextsFollowTheZone) {
    struct Case {
        const char* zone;
        const char* plain;
    } cases[] = {
        {kUTC, "2024-03-10 12:34:56"},
        {kLondon, "2024-03-10 12:34:56"},
        {kNewYork, "2024-03-10 08:34:56"},  // EDT began that morning
    };
    for (const Case& c : cases) {
        useZone(c.zone);
        // This plain form carries no offset and shows the zone's wall time; New York switched at
        // 07:00 UTC that day, so 12:34:56 UTC reads 08:34:56.
        EXPECT_EQ(NowStringYYYYMMDDHHMMSS(1710074096), c.plain) << c.zone;
    }
    useZone(kLondon);
    EXPECT_EQ(NowStringYYYYMMDDHHMMSS(1719793800), "2024-07-01 01:30:00");  // BST
}

TEST_F(vornDate, OffsetAndDaylightSaving) {
    useZone(kUTC);
    // The offset is in seconds east of UTC, so UTC gives 0; the call also stores the value in
    // gUTCOffsetSeconds, as checked below.
    EXPECT_EQ(calculateUTCOffset(), 0);
    EXPECT_FALSE(IsDST(1719793800));

    useZone(kNewYork);
    int32_t offset = calculateUTCOffset();
    // Either the winter or the summer value is accepted, because the result depends on the date
    // the test runs.
    EXPECT_TRUE(offset == -18000 || offset == -14400) << offset;
    EXPECT_EQ(gUTCOffsetSeconds.load(), offset);
    // An argument of 0 is treated as the current time here: IsDST(0) must be true exactly when
    // today's offset is the summer one.
    EXPECT_EQ(offset == -14400, IsDST(0));

    useZone(kLondon);
    EXPECT_TRUE(IsDST(1719793800));   // 1 July 2024
    EXPECT_FALSE(IsDST(1705320000));  // 15 January 2024
}

TEST_F(vornDate, HttpDates) {
    useZone(kLondon);
    // The flag chooses whether a comma follows the weekday; the London zone, one hour ahead in
    // July, does not shift the GMT text.
    EXPECT_EQ(StringGMT(784111777, true), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(StringGMT(784111777, false), "Sun 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(StringGMT(1719793800, true), "Mon, 01 Jul 2024 00:30:00 GMT");

    // Fields come out as written, in GMT, with tm_isdst left at -1.
    struct tm fields = strToTm("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(fields.tm_year, 94);
    EXPECT_EQ(fields.tm_mon, 10);
    EXPECT_EQ(fields.tm_mday, 6);
    EXPECT_EQ(fields.tm_hour, 8);
    EXPECT_EQ(fields.tm_min, 49);
    EXPECT_EQ(fields.tm_sec, 37);
    EXPECT_EQ(fields.tm_isdst, -1);
    // A missing seconds field, trailing text or an empty string each give the same fallback
    // fields: 1 January 2021 at midnight (tm_year 121 is 1900 + 121).
    for (const char* odd : {"Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Nov 1994 08:49:37 GMT extra", ""}) {
        struct tm fallback = strToTm(odd);
        EXPECT_EQ(fallback.tm_year, 121) << odd;
        EXPECT_EQ(fallback.tm_mon, 0) << odd;
        EXPECT_EQ(fallback.tm_mday, 1) << odd;
        EXPECT_EQ(fallback.tm_hour, 0) << odd;
    }
    // A null text gives the current time; timegm turns the fields back into seconds so they can be
    // compared with time() within two seconds.
    struct tm now = strToTm(nullptr);
    EXPECT_LE(std::labs(timegm(&now) - time(nullptr)), 2);

    // An HTTP date is GMT: the same instant in every zone, whatever offset was stored.
    for (const char* zone : kZones) {
        useZone(zone);
        // The stored offset is first the zone's own and then an unrelated 3600; neither may move
        // the result.
        gUTCOffsetSeconds = calculateUTCOffset();
        EXPECT_EQ(AsTime_tFromHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777) << zone;
        EXPECT_EQ(AsTime_tFromHttpDate("Mon, 01 Jul 2024 00:30:00 GMT"), 1719793800) << zone;
        gUTCOffsetSeconds = 3600;
        EXPECT_EQ(AsTime_tFromHttpDate("Mon, 01 Jul 2024 00:30:00 GMT"), 1719793800) << zone;
    }
    time_t before = time(nullptr);
    // A date with no time part gives the current time, bounded by time() readings on both sides,
    // and so does null.
    time_t shortText = AsTime_tFromHttpDate("Mon, 01 Jul 2024");
    EXPECT_GE(shortText, before);
    EXPECT_LE(shortText, time(nullptr));
    EXPECT_GE(AsTime_tFromHttpDate(nullptr), before);
}

TEST_F(vornDate, MonthNames) {
    struct Case {
        const char* text;
        int month;
    } cases[] = {{"Jan", 0}, {"Dec 5", 11}, {"Nov", 10}, {"jan", -1}, {"Ja", -1}, {"", -1}, {"June", 5}};
    for (const Case& c : cases) EXPECT_EQ(__getMonth(c.text), c.month) << c.text;
    EXPECT_EQ(__getMonth(nullptr), -1);
}

TEST_F(vornDate, DayMonthSuffixes) {
    useZone(kUTC);
    struct Case {
        int day;
        const char* text;
    } cases[] = {{1, "1st Dec"},   {2, "2nd Dec"},   {3, "3rd Dec"},   {4, "4th Dec"},   {10, "10th Dec"},
                 {11, "11th Dec"}, {12, "12th Dec"}, {13, "13th Dec"}, {20, "20th Dec"}, {21, "21st Dec"},
                 {22, "22nd Dec"}, {23, "23rd Dec"}, {24, "24th Dec"}, {30, "30th Dec"}, {31, "31st Dec"}};
    // Noon keeps every added day well inside its calendar date in UTC.
    const time_t firstOfDecember = 1733011200 + 12 * 3600;  // 2024-12-01 12:00 UTC
    // Days 1, 21 and 31 take "st", 2 and 22 "nd", 3 and 23 "rd", and 11, 12 and 13 like the rest
    // take "th".
    for (const Case& c : cases) EXPECT_EQ(AsDayMonth(firstOfDecember + (c.day - 1) * 86400), c.text);
    EXPECT_EQ(TodayAsDayMonth(), AsDayMonth(time(nullptr)));
}

TEST_F(vornDate, SecondsToHHMMSS) {
    struct Case {
        int seconds;
        const char* text;
    } cases[] = {{3725, "1:02:05"},
                 {59, "0:00:59"},
                 {-61, "-0:01:01"},
                 {90000, "25:00:00"},
                 {0, "0:00:00"},
                 {-5, "-0:00:05"},
                 {INT32_MIN, "-596523:14:08"},
                 {INT32_MAX, "596523:14:07"},
                 {3599, "0:59:59"},
                 {3600, "1:00:00"},
                 {-360000, "-100:00:00"}};
    // The sign goes once in front of the magnitude; INT32_MIN gives 596523:14:08, one second more
    // than INT32_MAX's 596523:14:07.
    for (const Case& c : cases) EXPECT_EQ(SecondsToHHMMSS(c.seconds), c.text) << c.seconds;
    // The printf form: every second near zero, and hour counts of every length.
    std::vector<long long> values;
    for (long long s = -4000; s <= 4000; ++s) values.push_back(s);
    // Steps of 1000003 sample about 4300 values across the whole int range, so hour counts up to
    // six digits are checked.
    for (long long s = INT32_MIN; s <= INT32_MAX; s += 1000003) values.push_back(s);
    for (long long s : values) {
        // The magnitude is taken in long long, so negating INT32_MIN stays in range.
        const long long m = s < 0 ? -s : s;
        ASSERT_EQ(SecondsToHHMMSS(static_cast<int>(s)),
                  vornFormat("%s%lld:%02lld:%02lld", s < 0 ? "-" : "", m / 3600, m / 60 % 60, m % 60))
            << s;
    }
}
