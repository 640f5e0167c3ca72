/*
 * Records trades into a bounded deque, each numbered firstNumber plus its position, and keeps one
 * LtpWindowSums and one LtpAnalysis per window. addPriceVol drops old records, appends the trade,
 * updates every window's sums and re-analyses each window. The readers re-analyse a stale window
 * before writing its JSON. While `descents` is above zero, every analysis rebuilds the sums from
 * the records instead of running them forward.
 */
#include "trading/runner/LtpTimes.h"

#include <cmath>

#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"

namespace {

std::string_view trend(double now, double before) {
    if (now > before) return "green";
    if (now < before) return "red";
    return "yellow";
}

// "key": "<ladder text of price>" (an empty text before the first trade).
template <size_t N>
void appendZone(vornTextBlock& text, const char (&key)[N], bool set, double price) {
    text.put('"');
    text << key;
    text << "\": \"";
    if (set) text.ltp(price);
    text.put('"');
}

}  // namespace

void LtpAnalysis::analyse(const std::deque<LtpTime>& trades) {
    const int64_t now = vornClock::now();
    // A fresh set of sums numbered from 0 and used once, so this object keeps no running figures
    // between calls.
    LtpWindowSums figures(intervalSeconds);
    // Every record is looked at: after the clock was set back, newer records may
    // carry older stamps than records before them.
    figures.rebuild(now, trades, 0, false);
    take(now, figures.count(), figures.high(), figures.low(), figures.priceSum(), figures.volumeSum());
}

void LtpAnalysis::take(int64_t now, int64_t count, double newHigh, double newLow, double priceSum,
                       double volume) {
    analysedAt = now;
    // An empty window averages 0, so its average reads red after a window whose average was above
    // 0.
    const double newAverage = count > 0 ? priceSum / static_cast<double>(count) : 0;
    // Each trend compares the new figure with the one this window held at its previous analysis,
    // so the trends must be set before the fields below are overwritten.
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
    appendJson(text);
}

void LtpAnalysis::appendJson(vornTextBlock& text) const {
    text << "{ \"intervalSeconds\": ";
    text.integer(intervalSeconds);
    text << ", \"ltphigh\": \"";
    text.ltp(high);
    text << "\", \"ltphightrend\": \"";
    text.put(highTrend.data(), highTrend.size());
    text << "\", \"ltplow\": \"";
    text.ltp(low);
    text << "\", \"ltplowtrend\": \"";
    text.put(lowTrend.data(), lowTrend.size());
    text << "\", \"ltpavg\": \"";
    text.ltp(average);
    text << "\", \"ltpavgtrend\": \"";
    text.put(averageTrend.data(), averageTrend.size());
    text << "\", \"periodvolume\": \"";
    text.ladderMoney(periodVolume);
    text << "\", \"periodvolumetrend\": \"";
    text.put(periodVolumeTrend.data(), periodVolumeTrend.size());
    text << "\" }";
}

std::string LtpAnalysis::asJson() const {
    std::string out;
    appendJson(out);
    return out;
}

LtpTimes::LtpTimes() {
    windows.reserve(kWindows);
    sums.reserve(kWindows);
    for (size_t i = 0; i < kWindows; ++i) {
        const int32_t seconds = static_cast<int32_t>(10 * (i + 1));
        windows.emplace_back(seconds);
        sums.emplace_back(seconds);
    }
}

void LtpTimes::dropOldest() {
    // The front pair counts as a descent only when the front record is stamped later than the next
    // one; dropping the front removes that pair from the count.
    if (records.size() >= 2 && records[0].tradeTime > records[1].tradeTime) --descents;
    // Each window is told first, while records.front() still holds the record numbered
    // firstNumber, so it can subtract that record if the record is still inside.
    for (LtpWindowSums& window : sums) window.dropFront(firstNumber, records.front());
    records.pop_front();
    ++firstNumber;
}

void LtpTimes::analyse(size_t index, int64_t now) {
    LtpWindowSums& figures = sums[index];
    // The sums are rebuilt when records are out of order, when they were invalidated, or when now
    // is earlier than their last sync, because expire only moves forward in time.
    if (descents > 0 || !figures.valid() || now < figures.syncedAt())
        figures.rebuild(now, records, firstNumber, descents == 0);
    else
        figures.expire(now, records, firstNumber);
    Figures& out = taken[index];
    // This reuse needs the shorter window analysed first at this same now. Because sameRecordsAs
    // is false for invalid sums, windows over out-of-order records never share.
    if (index > 0 && taken[index - 1].at == now && figures.sameRecordsAs(sums[index - 1])) {
        // The shorter window, analysed at this same now, holds the same trades:
        // its figures are these (a burst puts every trade in every window).
        out = taken[index - 1];
    } else {
        out = Figures{now,           figures.count(),    figures.high(),
                      figures.low(), figures.priceSum(), figures.volumeSum()};
    }
    windows[index].take(now, out.count, out.high, out.low, out.priceSum, out.volume);
}

void LtpTimes::addPriceVol(double price, double volume) {
    // The trade is rejected before the clock is read, so a NaN or infinite trade leaves the
    // history untouched, old records included.
    if (!std::isfinite(price) || !std::isfinite(volume)) return;
    const int64_t now = vornClock::now();
    while (!records.empty() && now - records.front().tradeTime > kLongestWindow) dropOldest();
    while (records.size() >= kMaxTrades) dropOldest();
    // A last record stamped later than now means the clock went back; the new record, stamped now,
    // forms a descent with it.
    if (!records.empty() && records.back().tradeTime > now) ++descents;
    records.push_back(LtpTime{now, price, volume});
    // Example: with firstNumber 40 and three records after the push, the new trade is number 42.
    const uint64_t number = firstNumber + records.size() - 1;
    // The trade in fixed point once, for every window it joins.
    const __int128 fixedPrice = LtpWindowSums::fixedPoint(price);
    const __int128 fixedVolume = LtpWindowSums::fixedPoint(volume);
    for (LtpWindowSums& window : sums) {
        // While any descent remains, every window is invalidated, and the analyse loop below
        // rebuilds each one from all the records.
        if (descents > 0)
            window.invalidate();
        else if (window.valid())
            window.add(number, records.back(), fixedPrice, fixedVolume);
    }

    // Index order lets each window take the figures of the shorter window just analysed.
    for (size_t i = 0; i < windows.size(); ++i) analyse(i, now);
    zonesSet = true;
    // Windows 0 and 2 are the 10-second and 30-second ones.
    hotHigh = windows[0].high;
    hotLow = windows[0].low;
    warmHigh = windows[2].high;
    warmLow = windows[2].low;
}

bool LtpTimes::appendAnalysis(std::string& out, int32_t seconds) {
    const int64_t now = vornClock::now();
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].intervalSeconds != seconds) continue;
        // Figures up to one second old are written as they stand; older ones are re-analysed
        // first.
        if (now - windows[i].analysedAt > 1) analyse(i, now);
        windows[i].appendJson(out);
        return true;
    }
    return false;
}

void LtpTimes::appendAnalyses(vornTextBlock& text) {
    const int64_t now = vornClock::now();
    for (size_t i = 0; i < windows.size(); ++i) {
        if (i > 0) text << ", ";
        if (now - windows[i].analysedAt > 1) analyse(i, now);
        windows[i].appendJson(text);
    }
}

std::string LtpTimes::getAnalysis(int32_t seconds) {
    std::string out;
    appendAnalysis(out, seconds);
    return out;
}

std::string LtpTimes::getZones() const {
    std::string out;
    {
        vornTextBlock text(out);
        appendZones(text);
    }
    return out;
}

void LtpTimes::appendZones(vornTextBlock& text) const {
    text << "{ ";
    appendZone(text, "hotHigh", zonesSet, hotHigh);
    text << ", ";
    appendZone(text, "hotLow", zonesSet, hotLow);
    text << ", ";
    appendZone(text, "warmHigh", zonesSet, warmHigh);
    text << ", ";
    appendZone(text, "warmLow", zonesSet, warmLow);
    text << " }";
}
