#include "trading/runner/LtpTimes.h"

#include <gtest/gtest.h>

#include "foundation/vornClock.h"

namespace {

class LtpTimesTest : public ::testing::Test {
protected:
    void SetUp() override { vornClock::setNow(kStart); }
    void TearDown() override { vornClock::useRealTime(); }

    static constexpr int64_t kStart = 1700000000;
    LtpTimes history;
};

const LtpAnalysis& window(const LtpTimes& history, int seconds) {
    return history.analyses()[seconds / 10 - 1];
}

}  // namespace

TEST_F(LtpTimesTest, EmptyHistoryWritesEmptyZonesAndEmptyWindows) {
    EXPECT_EQ(history.getZones(), R"({ "hotHigh": "", "hotLow": "", "warmHigh": "", "warmLow": "" })");
    // The first poll analyses (never analysed): low 1000 against 0 is a rise.
    EXPECT_EQ(history.getAnalysis(10),
              R"({ "intervalSeconds": 10, "ltphigh": " ", "ltphightrend": "yellow", "ltplow": "1000", )"
              R"("ltplowtrend": "green", "ltpavg": " ", "ltpavgtrend": "yellow", "periodvolume": "", )"
              R"("periodvolumetrend": "yellow" })");
    EXPECT_EQ(history.getAnalysis(15), "");
    EXPECT_EQ(history.getAnalysis(0), "");
}

TEST_F(LtpTimesTest, TradeColoursEveryWindowAndSetsZones) {
    for (int seconds = 10; seconds <= 60; seconds += 10) history.getAnalysis(seconds);
    history.addPriceVol(3.5, 1500);
    for (int seconds = 10; seconds <= 60; seconds += 10) {
        const LtpAnalysis& w = window(history, seconds);
        EXPECT_EQ(w.high, 3.5);
        EXPECT_EQ(w.low, 3.5);
        EXPECT_EQ(w.highTrend, "green") << "3.5 against 0";
        EXPECT_EQ(w.lowTrend, "red") << "3.5 against 1000";
        EXPECT_EQ(w.averageTrend, "green");
        EXPECT_EQ(w.periodVolumeTrend, "green");
    }
    EXPECT_EQ(history.getZones(),
              R"({ "hotHigh": "3.50", "hotLow": "3.50", "warmHigh": "3.50", "warmLow": "3.50" })");
    EXPECT_EQ(history.getAnalysis(30),
              R"({ "intervalSeconds": 30, "ltphigh": "3.50", "ltphightrend": "green", "ltplow": "3.50", )"
              R"("ltplowtrend": "red", "ltpavg": "3.50", "ltpavgtrend": "green", "periodvolume": "1.50K", )"
              R"("periodvolumetrend": "green" })");
}

TEST_F(LtpTimesTest, FiguresOverTradesInsideEachWindow) {
    history.addPriceVol(2.0, 10);  // at start
    vornClock::advance(15);
    history.addPriceVol(3.0, 0);  // a trade from an image: price counts, volume adds nothing
    vornClock::advance(5);
    history.addPriceVol(2.5, 30);  // now start + 20

    const LtpAnalysis& ten = window(history, 10);
    EXPECT_EQ(ten.high, 3.0);
    EXPECT_EQ(ten.low, 2.5);
    EXPECT_EQ(ten.average, 2.75) << "each trade once, whatever its volume";
    EXPECT_EQ(ten.periodVolume, 30);
    const LtpAnalysis& twenty = window(history, 20);  // the first trade is exactly 20 s old
    EXPECT_EQ(twenty.high, 3.0);
    EXPECT_EQ(twenty.low, 2.0);
    EXPECT_EQ(twenty.average, 2.5);
    EXPECT_EQ(twenty.periodVolume, 40);
    EXPECT_EQ(history.getZones(),
              R"({ "hotHigh": "3.00", "hotLow": "2.50", "warmHigh": "3.00", "warmLow": "2.00" })");

    vornClock::advance(1);  // the first trade is 21 s old now; a poll two seconds on re-analyses
    vornClock::advance(1);
    history.getAnalysis(20);
    EXPECT_EQ(twenty.low, 2.5);
    EXPECT_EQ(twenty.lowTrend, "green");
    EXPECT_EQ(twenty.periodVolume, 30);
    EXPECT_EQ(twenty.periodVolumeTrend, "red");
}

TEST_F(LtpTimesTest, PollsReanalyseAtMostEveryTwoSeconds) {
    history.addPriceVol(4.0, 100);
    vornClock::advance(11);
    history.getAnalysis(10);  // 11 s since the trade's analysis: re-analysed, now empty
    EXPECT_EQ(window(history, 10).high, 0);
    EXPECT_EQ(window(history, 10).highTrend, "red");

    vornClock::advance(1);
    history.getAnalysis(10);  // one second later: unchanged, colours kept
    EXPECT_EQ(window(history, 10).highTrend, "red");
    vornClock::advance(1);
    history.getAnalysis(10);  // two seconds: analysed again, nothing moved
    EXPECT_EQ(window(history, 10).highTrend, "yellow");
    EXPECT_EQ(history.getZones(),
              R"({ "hotHigh": "4.0", "hotLow": "4.0", "warmHigh": "4.0", "warmLow": "4.0" })")
        << "polls never change the zones";
}

TEST_F(LtpTimesTest, TradesStampedLaterThanNowCountInEveryWindow) {
    history.addPriceVol(5.0, 10);
    vornClock::setNow(kStart - 3600);  // the clock was set back an hour
    history.addPriceVol(6.0, 10);
    EXPECT_EQ(window(history, 10).high, 6.0);
    EXPECT_EQ(window(history, 10).low, 5.0);
    EXPECT_EQ(window(history, 60).average, 5.5);
    EXPECT_EQ(history.trades().size(), 2u);
}

TEST_F(LtpTimesTest, HistoryKeepsOnlyWhatTheWindowsCanStillUse) {
    history.addPriceVol(2.0, 1);
    vornClock::advance(60);
    history.addPriceVol(2.2, 1);  // the first trade is exactly 60 s old: still inside the 60 s window
    EXPECT_EQ(history.trades().size(), 2u);
    EXPECT_EQ(window(history, 60).low, 2.0);
    vornClock::advance(1);
    history.addPriceVol(2.4, 1);
    EXPECT_EQ(history.trades().size(), 2u) << "a trade 61 s old is outside every window and dropped";
    EXPECT_EQ(window(history, 60).low, 2.2);

    for (size_t i = 0; i < LtpTimes::kMaxTrades + 10; ++i) history.addPriceVol(3.0, 1);
    EXPECT_EQ(history.trades().size(), LtpTimes::kMaxTrades);
    EXPECT_EQ(history.trades().back().price, 3.0);
}
