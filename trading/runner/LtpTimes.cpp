#include "trading/runner/LtpTimes.h"

#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"

namespace {

const char* trend(double now, double before) {
    if (now > before) return "green";
    if (now < before) return "red";
    return "yellow";
}

void appendMember(std::string& out, const char* key, const std::string& value, bool last = false) {
    out += '"';
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, value);
    out += last ? "\" }" : "\", ";
}

}  // namespace

void LtpAnalysis::analyse(const std::deque<LtpTime>& trades) {
    const int64_t now = vornClock::now();
    double newHigh = 0;
    double newLow = 1000;
    double sum = 0;
    double volume = 0;
    int64_t count = 0;
    // Every record is looked at: after the clock was set back, newer records may
    // carry older stamps than records before them.
    for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
        if (now - it->tradeTime > intervalSeconds) continue;
        if (it->price > newHigh) newHigh = it->price;
        if (it->price < newLow) newLow = it->price;
        sum += it->price;
        volume += it->volume;
        ++count;
    }
    take(now, count, newHigh, newLow, sum, volume);
}

void LtpAnalysis::take(int64_t now, int64_t count, double newHigh, double newLow, double priceSum,
                       double volume) {
    analysedAt = now;
    const double newAverage = count > 0 ? priceSum / static_cast<double>(count) : 0;
    highTrend = trend(newHigh, high);
    lowTrend = trend(newLow, low);
    averageTrend = trend(newAverage, average);
    periodVolumeTrend = trend(volume, periodVolume);
    high = newHigh;
    low = newLow;
    average = newAverage;
    periodVolume = volume;
}

void LtpAnalysis::appendJson(std::string& out) const {
    vornTextBlock text(out);
    text << "{ \"intervalSeconds\": ";
    text.integer(intervalSeconds);
    text << ", \"ltphigh\": \"";
    text.ltp(high);
    text << "\", \"ltphightrend\": \"";
    text.escaped(highTrend);
    text << "\", \"ltplow\": \"";
    text.ltp(low);
    text << "\", \"ltplowtrend\": \"";
    text.escaped(lowTrend);
    text << "\", \"ltpavg\": \"";
    text.ltp(average);
    text << "\", \"ltpavgtrend\": \"";
    text.escaped(averageTrend);
    text << "\", \"periodvolume\": \"";
    text.ladderMoney(periodVolume);
    text << "\", \"periodvolumetrend\": \"";
    text.escaped(periodVolumeTrend);
    text << "\" }";
}

std::string LtpAnalysis::asJson() const {
    std::string out;
    appendJson(out);
    return out;
}

LtpTimes::LtpTimes() {
    windows.reserve(6);
    for (int32_t seconds = 10; seconds <= 60; seconds += 10) windows.emplace_back(seconds);
}

void LtpTimes::addPriceVol(double price, double volume) {
    const int64_t now = vornClock::now();
    while (!records.empty() && now - records.front().tradeTime > kLongestWindow) records.pop_front();
    while (records.size() >= kMaxTrades) records.pop_front();
    records.push_back(LtpTime{now, price, volume});

    // One pass gives all six windows: a record is inside every window at least
    // as long as its age (a record stamped later than now is inside all).
    struct Figures {
        double high = 0, low = 1000, sum = 0, volume = 0;
        int64_t count = 0;
    };
    Figures figures[6];
    const size_t windowCount = windows.size() < 6 ? windows.size() : 6;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const int64_t age = now - it->tradeTime;
        for (size_t i = 0; i < windowCount; ++i) {
            if (age > windows[i].intervalSeconds) continue;
            Figures& f = figures[i];
            if (it->price > f.high) f.high = it->price;
            if (it->price < f.low) f.low = it->price;
            f.sum += it->price;
            f.volume += it->volume;
            ++f.count;
        }
    }
    for (size_t i = 0; i < windowCount; ++i)
        windows[i].take(now, figures[i].count, figures[i].high, figures[i].low, figures[i].sum,
                        figures[i].volume);
    hotHigh = AsLtp(windows[0].high);
    hotLow = AsLtp(windows[0].low);
    warmHigh = AsLtp(windows[2].high);
    warmLow = AsLtp(windows[2].low);
}

LtpAnalysis* LtpTimes::window(int32_t seconds) {
    for (LtpAnalysis& analysis : windows)
        if (analysis.intervalSeconds == seconds) return &analysis;
    return nullptr;
}

bool LtpTimes::appendAnalysis(std::string& out, int32_t seconds) {
    const int64_t now = vornClock::now();
    LtpAnalysis* analysis = window(seconds);
    if (!analysis) return false;
    if (now - analysis->analysedAt > 1) analysis->analyse(records);
    analysis->appendJson(out);
    return true;
}

std::string LtpTimes::getAnalysis(int32_t seconds) {
    std::string out;
    appendAnalysis(out, seconds);
    return out;
}

std::string LtpTimes::getZones() const {
    std::string out = "{ ";
    appendMember(out, "hotHigh", hotHigh);
    appendMember(out, "hotLow", hotLow);
    appendMember(out, "warmHigh", warmHigh);
    appendMember(out, "warmLow", warmLow, true);
    return out;
}
