#include "trading/runner/LtpTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

namespace {

// The windows as a plain rescan computes them: every record still held (the
// history drops those more than 60 s old when a trade comes, and the oldest
// beyond its bound), each window re-analysed when a trade comes and when a
// poll finds it two or more seconds old.
class ReferenceHistory {
public:
    ReferenceHistory() {
        for (int seconds = 10; seconds <= 60; seconds += 10) windows.emplace_back(seconds);
    }

    void add(int64_t now, double price, double volume) {
        while (!trades.empty() && now - trades.front().tradeTime > 60) trades.pop_front();
        while (trades.size() >= LtpTimes::kMaxTrades) trades.pop_front();
        trades.push_back({now, price, volume});
        for (LtpAnalysis& window : windows) analyse(window, now);
    }
    void poll(int64_t now, int seconds) {
        LtpAnalysis& window = windows[seconds / 10 - 1];
        if (now - window.analysedAt > 1) analyse(window, now);
    }

    std::deque<LtpTime> trades;
    std::vector<LtpAnalysis> windows;

private:
    void analyse(LtpAnalysis& window, int64_t now) {
        double high = 0, low = 1000, sum = 0, volume = 0;
        int64_t count = 0;
        for (const LtpTime& trade : trades) {
            if (now - trade.tradeTime > window.intervalSeconds) continue;
            high = std::max(high, trade.price);
            low = std::min(low, trade.price);
            sum += trade.price;
            volume += trade.volume;
            ++count;
        }
        window.take(now, count, high, low, sum, volume);
    }
};

void expectSame(const LtpAnalysis& got, const LtpAnalysis& want, const std::string& where) {
    EXPECT_EQ(got.high, want.high) << where;
    EXPECT_EQ(got.low, want.low) << where;
    EXPECT_EQ(got.average, want.average) << where;
    EXPECT_EQ(got.periodVolume, want.periodVolume) << where;
    EXPECT_EQ(got.highTrend, want.highTrend) << where;
    EXPECT_EQ(got.lowTrend, want.lowTrend) << where;
    EXPECT_EQ(got.averageTrend, want.averageTrend) << where;
    EXPECT_EQ(got.periodVolumeTrend, want.periodVolumeTrend) << where;
    EXPECT_EQ(got.analysedAt, want.analysedAt) << where;
}

}  // namespace

TEST_F(LtpTimesTest, RunningWindowsMatchARescanOfTheTrades) {
    // Prices in quarters and volumes in halves add up exactly in any order, so
    // the rescan's figures are exact too and every colour must agree.
    std::mt19937 random(7);
    ReferenceHistory reference;
    int64_t now = kStart;
    for (int step = 0; step < 5000; ++step) {
        const unsigned pick = random() % 100;
        if (pick < 30) {
            now += random() % 3;  // trades in the same or the next seconds
        } else if (pick < 32) {
            now += 5 + random() % 70;  // a quiet spell: windows empty
        } else if (pick < 33) {
            now -= 1 + random() % 90;  // the clock set back
        }
        vornClock::setNow(now);
        if (step % 2500 == 1000) {
            // A burst beyond what the history keeps, within one second.
            for (size_t i = 0; i < LtpTimes::kMaxTrades + 50; ++i) {
                const double price = 1.25 + 0.25 * (random() % 40);
                const double volume = 0.5 * (random() % 10);
                history.addPriceVol(price, volume);
                reference.add(now, price, volume);
            }
        }
        if (pick >= 34 && pick < 80) {
            const double price = 1.25 + 0.25 * (random() % 40);
            const double volume = 0.5 * (random() % 400);
            history.addPriceVol(price, volume);
            reference.add(now, price, volume);
        } else if (pick >= 80) {
            const int seconds = 10 * static_cast<int>(1 + random() % 6);
            history.getAnalysis(seconds);
            reference.poll(now, seconds);
        }
        ASSERT_EQ(history.trades().size(), reference.trades.size()) << step;
        for (int i = 0; i < 6; ++i)
            expectSame(history.analyses()[i], reference.windows[i],
                       "step " + std::to_string(step) + " window " + std::to_string(10 * (i + 1)));
        if (HasFailure()) return;
    }
}

TEST_F(LtpTimesTest, AWindowThatEmptiedHoldsExactlyNothing) {
    // Ladder prices and volumes that binary fractions cannot hold: once they
    // have all left, nothing of them remains to colour the next analysis.
    const double prices[] = {1.01, 1.37, 2.02, 3.45, 7.8, 999.9};
    const double volumes[] = {0.1, 0.7, 12.34, 1e-3, 5000.01, 0.3};
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 6; ++i) {
            history.addPriceVol(prices[(i + round) % 6], volumes[(i * 5 + round) % 6]);
            vornClock::advance(1);
        }
    }
    vornClock::advance(11);
    history.getAnalysis(10);
    vornClock::advance(2);
    history.getAnalysis(10);
    const LtpAnalysis& ten = window(history, 10);
    EXPECT_EQ(ten.periodVolume, 0);
    EXPECT_EQ(ten.average, 0);
    EXPECT_EQ(ten.periodVolumeTrend, "yellow");
    EXPECT_EQ(ten.averageTrend, "yellow");

    // A window whose trades are the same set again has the same figures.
    history.addPriceVol(1.37, 0.7);
    history.addPriceVol(2.02, 0.1);
    const double average = ten.average, volume = ten.periodVolume;
    vornClock::advance(11);
    history.addPriceVol(2.02, 0.1);
    history.addPriceVol(1.37, 0.7);
    EXPECT_EQ(ten.average, average);
    EXPECT_EQ(ten.periodVolume, volume);
}

TEST_F(LtpTimesTest, TradesThatAreNotNumbersAreNotRecorded) {
    history.addPriceVol(2.0, 10);
    history.addPriceVol(std::nan(""), 10);
    history.addPriceVol(2.5, std::numeric_limits<double>::infinity());
    EXPECT_EQ(history.trades().size(), 1u);
    EXPECT_EQ(window(history, 10).average, 2.0);
    EXPECT_EQ(window(history, 10).periodVolume, 10);
}
