// LtpTimes: the trade history of one runner and its six sliding analysis
// windows (the last 10, 20, 30, 40, 50 and 60 seconds). For each window it
// keeps the highest, lowest and mean traded price and the traded volume, each
// with a trend colour against the window's previous analysis ("green" rose,
// "red" fell, "yellow" stayed), and the hot (10 s) and warm (30 s) price zones
// as ladder texts. The runner's delta JSON carries them as "ltpHistory" and
// "zones".
//
// Time is the program's clock (vornClock) in whole seconds; the exchange's own
// time stamps are not used. A trade stamped later than now (the clock was set
// back) counts as inside every window.
//
// Bounds: only the last 60 seconds can matter to a window, so recording a
// trade first drops the oldest records that lie more than 60 seconds in the
// past (a clock set back later does not bring them back), and the history
// never holds more than kMaxTrades records, whatever the stream sends. A trade
// whose price or volume is not a finite number is not recorded.
//
// Cost: each window keeps running figures (LtpWindowSums) that a trade joins
// and that old trades leave as time passes, so recording a trade or analysing
// a window takes amortised constant time; a window that holds the same run of
// trades as the next shorter one, analysed at the same now, takes that one's
// figures (in a burst every trade is in every window). Only while the clock
// has been set back (records out of time order, or a now before the window's
// last one) is a window recomputed from the records.
//
// Threads: no lock of its own. The runner's stream reader records trades and
// the runner's delta writer reads windows, both while the market book holds its
// runner-list lock; every call must stay under that lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "trading/runner/LtpTime.h"
#include "trading/runner/LtpWindowSums.h"

class vornTextBlock;

// One analysis window; a plain value.
class LtpAnalysis {
public:
    explicit LtpAnalysis(int32_t seconds) : intervalSeconds(seconds) {}

    // Recomputes the window over `trades` as of the clock's now, looking at every
    // record, and colours each figure against its previous value. (The history
    // keeps running figures instead; this is the plain form for a lone window.)
    void analyse(const std::deque<LtpTime>& trades);
    // Takes the figures of an analysis made at `now` over `count` trades inside
    // the window (high, low, price sum and volume over them) and colours them.
    void take(int64_t now, int64_t count, double newHigh, double newLow, double priceSum, double volume);
    // { "intervalSeconds": 10, "ltphigh": "...", ..., "periodvolumetrend": "..." }
    std::string asJson() const;
    void appendJson(std::string& out) const;
    void appendJson(vornTextBlock& text) const;

    int32_t intervalSeconds;
    double high = 0;  // 0 when the window held no trade
    double low = 0;   // 1000 when the window held no trade; 0 before the first analysis
    double average = 0;
    // Trend colours view constant words ("green", "red", "yellow"), so setting
    // one copies nothing.
    std::string_view highTrend = "yellow";
    std::string_view lowTrend = "yellow";
    std::string_view averageTrend = "yellow";
    double periodVolume = 0;
    std::string_view periodVolumeTrend = "yellow";
    int64_t analysedAt = 0;  // 0 before the first analysis
};

class LtpTimes {
public:
    // Oldest records are dropped beyond this count (the exchange sends at most a
    // few changes a second per runner, so 60 seconds hold far fewer).
    static constexpr size_t kMaxTrades = 2048;
    // Records older than this (seconds) are outside every window.
    static constexpr int64_t kLongestWindow = 60;

    // Empty history; windows of 10 to 60 seconds in steps of 10; empty zones.
    LtpTimes();
    LtpTimes(const LtpTimes&) = delete;
    LtpTimes& operator=(const LtpTimes&) = delete;

    // Records one trade at the clock's now, re-analyses every window and
    // refreshes the zones (hot from the 10 s window, warm from the 30 s one).
    void addPriceVol(double price, double volume);
    // The JSON of the window of that length, re-analysed first when its last
    // analysis is two or more seconds old; empty text for a length no window has.
    std::string getAnalysis(int32_t seconds);
    // Appends the same to `out`; false (nothing appended) for an unknown length.
    bool appendAnalysis(std::string& out, int32_t seconds);
    // Every window's JSON in order of length, joined by ", ", each re-analysed
    // first as getAnalysis does (the clock is read once for all of them).
    void appendAnalyses(vornTextBlock& text);
    // { "hotHigh": "...", "hotLow": "...", "warmHigh": "...", "warmLow": "..." }
    std::string getZones() const;
    void appendZones(vornTextBlock& text) const;

    const std::deque<LtpTime>& trades() const { return records; }
    const std::vector<LtpAnalysis>& analyses() const { return windows; }

private:
    static constexpr size_t kWindows = 6;  // of 10 to 60 seconds

    // Re-analyses window `index` as of `now` from its running figures.
    void analyse(size_t index, int64_t now);
    // Drops the oldest record, from the running figures too.
    void dropOldest();

    std::deque<LtpTime> records;  // oldest first
    uint64_t firstNumber = 0;     // sequence number of records.front()
    size_t descents = 0;          // neighbouring records whose stamps go back in time
    std::vector<LtpAnalysis> windows;
    std::vector<LtpWindowSums> sums;  // running figures, one per window
    // The figures each window's last analysis took, and when.
    struct Figures {
        int64_t at = -1;
        int64_t count = 0;
        double high = 0, low = 0, priceSum = 0, volume = 0;
    };
    Figures taken[kWindows];
    // Zone prices as of the last recorded trade; written as ladder texts only
    // when getZones asks (empty texts before the first trade).
    bool zonesSet = false;
    double hotHigh = 0, hotLow = 0, warmHigh = 0, warmLow = 0;
};
