// BetfairMarketBook: the market JSON the pages poll. The meta object carries
// the market's fixed description and each runner's meta; the delta carries
// status, the sound cue, the market clock, the in-play progress, the
// get-me-out figure, the matched total, the bank and each runner's delta.
//
// Layout as the pages read it: "{ " first, ", " between members, ": " after
// each key, amounts and texts quoted, flags as unquoted 1 or 0. Texts are
// JSON-escaped, so the objects stay valid whatever the exchange sent.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/book/BetfairMarketBookDetail.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// Appends `"key": "text"` with the text escaped.
template <size_t N>
void addText(vornTextBlock& out, const char (&key)[N], const std::string& text, bool first = false) {
    // first is true only for the member right after "{ ", so that member gets no leading ", ".
    if (!first) out << ", ";
    out.put('"');
    out << key;
    out << "\": \"";
    // Escaping keeps quotes and control characters in exchange texts from ending the string early.
    out.escaped(text);
    out.put('"');
}

// Appends `, "key": ` for a value the caller appends next.
template <size_t N>
void addKey(vornTextBlock& out, const char (&key)[N]) {
    // addKey always writes the ", " separator, so it cannot write an object's first member;
    // addText with first set to true does that.
    out << ", \"";
    out << key;
    out << "\": ";
}

// Appends `"key": value` with the value as it stands (flags and counts).
template <size_t N, size_t M>
void addRaw(vornTextBlock& out, const char (&key)[N], const char (&value)[M]) {
    addKey(out, key);
    out << value;
}

// `, "key": 1` or `, "key": 0`.
template <size_t N>
void addFlag(vornTextBlock& out, const char (&key)[N], bool value) {
    addKey(out, key);
    out.put(value ? '1' : '0');
}

// `, "key": <integer>`, quoted or not.
template <size_t N>
void addInteger(vornTextBlock& out, const char (&key)[N], long long value, bool quoted) {
    addKey(out, key);
    if (quoted) out.put('"');
    out.integer(value);
    if (quoted) out.put('"');
}

// `, "key": <amount in "%0.2f">`, quoted or not.
template <size_t N>
void addTwoDecimals(vornTextBlock& out, const char (&key)[N], double value, bool quoted) {
    addKey(out, key);
    if (quoted) out.put('"');
    out.betSize(value);
    if (quoted) out.put('"');
}

// A progress share of `part` over `whole`, 0 to 100.
double share(double part, double whole) {
    // Gives 0 for a whole of 0 or less, for a negative result or for NaN, since !(value > 0) is
    // true for NaN, and caps the result at 100. For example, share(900, 2700) is 33.33.
    if (whole <= 0) return 0;
    double value = part * 100.0 / whole;
    if (!(value > 0)) return 0;
    return value > 100 ? 100 : value;
}

}  // namespace

std::string BetfairMarketBook::asJsonMeta() {
    // Under runnersLock, marketId and parentEventId are rewritten in place to their page form.
    // From then on getMarketId returns the page form, and calling this again changes nothing
    // because no "." is left.
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    marketId = market_book_detail::pageForm(marketId);
    parentEventId = market_book_detail::pageForm(parentEventId);

    std::string out;
    {
        vornTextBlock text(out);
        text << "{ ";
        addText(text, "marketId", marketId, true);
        addText(text, "marketName", marketName);
        addText(text, "parentEventId", parentEventId);
        // The counts are written as quoted texts, and numberOfRunners is always "0".
        addText(text, "numberOfWinners", AsString(static_cast<int>(numberOfWinners), 10));
        addText(text, "numberOfRunners", "0");
        addText(text, "numberOfActiveRunners", AsString(static_cast<int>(numberOfActiveRunners), 10));
        addFlag(text, "crossMatching", crossMatching);
        addFlag(text, "runnersVoidable", runnersVoidable);
        addFlag(text, "goingInPlay", turnInPlayEnabled);
        addFlag(text, "inplay", inPlay);
        addFlag(text, "isBspMarket", bspMarket);
        addFlag(text, "persistenceEnabled", persistenceEnabled);
        addText(text, "venue", venue);
        addText(text, "marketType", marketType);
        addText(text, "countryCode", countryCode);
        addText(text, "bettingType", bettingType);
        addText(text, "eventTypeId", eventTypeId);
        addText(text, "marketTime", marketTime);
        addText(text, "raceType", raceType);
        addText(text, "marketRules", vornToBase64(marketRules));
        text << ", \"selections\": [";
        bool firstRunner = true;
        for (const RunnerRef& runner : runners) {
            // Runner metas are separated by a "," with no space, unlike the ", " used in the
            // delta.
            if (!firstRunner) text.put(',');
            firstRunner = false;
            const std::string meta = runner->asJsonMeta();
            text.put(meta.data(), meta.size());
        }
        text << "]}";
    }
    return out;
}

std::string BetfairMarketBook::asJsonDelta(DeltaPoller poller) {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // Asked and recorded under runnersLock, held until this poll's rows are
    // written: no other poll of the market counts this one as sent first.
    const int64_t rowsShownFromMs = pollers.openPoll(poller, vornClock::elapsedMs());
    // The order matters: the clock sets elapsedSeconds and may set status, the progress reads
    // elapsedSeconds, and the sound cue reads the clock, the status and the quarter shares.
    calculateMarketClock();
    calculateProgress();
    const std::string sound = chooseSoundCue();
    marketId = market_book_detail::pageForm(marketId);

    double getMeOutMin = 0;
    double getMeOutMax = 0;
    const bool getMeOutAvailable = calculateGetMeOut(getMeOutMin, getMeOutMax);
    double bankBalance = 0;
    // The bank stays 0 when there is no current exchange client.
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        bankBalance = client->bank();

    // One buffer for the whole reply, sized from the previous one, and one text
    // block that every runner's writer fills in turn.
    std::string out;
    // For example, a previous reply of 40000 bytes reserves 40000 + 5000 + 4096 = 49096 bytes.
    out.reserve(deltaSizeHint + deltaSizeHint / 8 + 4096);
    {
        vornTextBlock text(out);
        text << "{ ";
        addText(text, "marketId", marketId, true);
        addText(text, "status", status);
        addText(text, "sound", sound);
        addInteger(text, "betDelay", betDelay, false);
        addInteger(text, "numberOfActiveRunners", numberOfActiveRunners, true);
        addFlag(text, "goingInPlay", turnInPlayEnabled);
        addFlag(text, "inplay", inPlay);
        addFlag(text, "isMarketDataDelayed", isMarketDataDelayed);
        addText(text, "delayStatus", delayStatus);
        addFlag(text, "isBspMarket", bspMarket);
        addFlag(text, "bspReconciled", bspReconciled);
        addText(text, "clock", clock);
        addText(text, "marketClockColor", marketClockColor);
        addInteger(text, "version", version.load(), false);
        addFlag(text, "persistenceEnabled", persistenceEnabled);
        addText(text, "actualStartTime", inPlayStart);
        // No weight of money is kept for the market: a weight of 0 in two decimals.
        addRaw(text, "weightBackPercent", "\"0.00\"");
        addRaw(text, "weightLayPercent", "\"0.00\"");
        addTwoDecimals(text, "getMeOutMin", getMeOutMin, true);
        addTwoDecimals(text, "getMeOutMax", getMeOutMax, true);
        addFlag(text, "getMeOutAvailable", getMeOutAvailable);
        addKey(text, "totalMatched");
        text.put('"');
        text.ladderMoney(totalMatched);
        text.put('"');
        // No available total is kept: the ladder money text of 0, which is empty.
        addRaw(text, "totalAvailable", "\"\"");
        addTwoDecimals(text, "bank", bankBalance, true);

        text << ", \"progress\": { ";
        addText(text, "sport", sport, true);
        addInteger(text, "elapsedseconds", elapsedSeconds, false);
        addTwoDecimals(text, "firsthalfpercent", firstHalfPercent, false);
        addTwoDecimals(text, "secondhalfpercent", secondHalfPercent, false);
        addTwoDecimals(text, "firstinjurypercent", firstInjuryPercent, false);
        addTwoDecimals(text, "secondinjurypercent", secondInjuryPercent, false);
        addTwoDecimals(text, "halftimepercent", halfTimePercent, false);
        addTwoDecimals(text, "q1percent", q1Percent, false);
        addTwoDecimals(text, "q2percent", q2Percent, false);
        addTwoDecimals(text, "q3percent", q3Percent, false);
        addTwoDecimals(text, "q4percent", q4Percent, false);
        text << " }";

        text << ", \"selections\": [";
        bool firstRunner = true;
        for (const RunnerRef& runner : runners) {
            if (!firstRunner) text << ", ";
            firstRunner = false;
            runner->appendJsonDelta(text, rowsShownFromMs);
        }
        text << "]}";
    }
    // The size of this reply becomes the hint for the next poll's reserve.
    deltaSizeHint = out.size();
    return out;
}

void BetfairMarketBook::calculateMarketClock() {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // With no market time, the status is overwritten to "WAIT" and the clock text and
    // elapsedSeconds are left as they were.
    if (marketTime.empty()) {
        status = "WAIT";
        marketClockColor = "blue";
        return;
    }
    // Both texts are UTC ("...Z"), as the exchange sends them.
    int64_t start = static_cast<int64_t>(AsTime_tFromUTCDate(marketTime));
    // In play, with an in-play start known, time is counted from that start instead of the
    // scheduled one.
    if (!inPlayStart.empty() && inPlay) start = static_cast<int64_t>(AsTime_tFromUTCDate(inPlayStart));
    const int64_t now = vornClock::now();
    // Kept within what a 32-bit count can show and negate.
    int64_t remaining = start - now;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // For example, a start 3e9 seconds away is clamped to 2147483647, and clamping at -limit as
    // well keeps -r within int32_t.
    if (remaining > limit) remaining = limit;
    if (remaining < -limit) remaining = -limit;
    const int32_t r = static_cast<int32_t>(remaining);

    if (inPlay) {
        marketClockColor = "green";
        // After the start, r is negative, so -r is the time elapsed since the start.
        clock = SecondsToHHMMSS(-r);
        elapsedSeconds = -r;
    } else {
        clock = SecondsToHHMMSS(r);
        // The clock is red under 20 seconds before the start, and also past the start while the
        // market is not yet in play, because r is then negative.
        marketClockColor = r < 20 ? "red" : "blue";
        elapsedSeconds = 0;
    }
    // A CLOSED or SUSPENDED status replaces the clock text whatever the times are.
    if (status == "CLOSED") {
        clock = "CLOSED";
        marketClockColor = "blue";
    } else if (status == "SUSPENDED") {
        clock = "SUSPENDED";
        marketClockColor = "red";
    }
}

void BetfairMarketBook::calculateProgress() {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    const double e = elapsedSeconds;
    // Football uses fixed seconds: first half to 2700, injury time to 3000, half time to 3900,
    // second half to 6600 and injury time to 6900. For example, at e = 3300 the first half and its
    // injury time are at 100, half time is at 33.33 and the rest are at 0. Other event types leave
    // sport and the shares unchanged.
    if (eventTypeId == "1") {
        sport = "football";
        q1Percent = q2Percent = q3Percent = q4Percent = 0;
        firstHalfPercent = e <= 2700 ? share(e, 2700) : 100;
        firstInjuryPercent = e <= 2700 ? 0 : e <= 3000 ? share(e - 2700, 300) : 100;
        halfTimePercent = e <= 3000 ? 0 : e <= 3900 ? share(e - 3000, 900) : 100;
        secondHalfPercent = e <= 3900 ? 0 : e <= 6600 ? share(e - 3900, 2700) : 100;
        secondInjuryPercent = e <= 6600 ? 0 : e <= 6900 ? share(e - 6600, 300) : 100;
    } else if (eventTypeId == "7") {
        sport = "horseracing";
        firstHalfPercent = secondHalfPercent = firstInjuryPercent = secondInjuryPercent = halfTimePercent = 0;
        std::string raceName = marketName;
        if (!venue.empty()) replaceString(venue, "", raceName, true);
        raceName = Trim(raceName, false);
        replaceString(" ", "_", raceName, true);
        // The key is country, venue and race name joined by "_". The race name is the market name
        // with the venue text removed, trimmed, and with spaces turned into "_".
        const std::string key = countryCode + "_" + venue + "_" + raceName;
        int average = 0;
        if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
            average = client->raceAverageTime(key);
        // Each quarter is a fourth of the average race time, or 15 seconds when no average is
        // known. With an average of 120, h is 30, so at m = 45 q1 is 100 and q2 is 50.
        const double h = average > 0 ? average / 4.0 : 15.0;
        const double m = e;
        q1Percent = m <= h ? share(m, h) : 100;
        q2Percent = m <= h ? 0 : m <= 2 * h ? share(m - h, h) : 100;
        q3Percent = m <= 2 * h ? 0 : m <= 3 * h ? share(m - 2 * h, h) : 100;
        q4Percent = m <= 3 * h ? 0 : m <= 4 * h ? share(m - 3 * h, h) : 100;
    }
}

// soundsPlayed makes each cue play once per key. A later match overwrites cue, so only the last
// cue chosen in a poll is returned. Each status cue erases the other two status keys, so returning
// to a status plays its cue again.
std::string BetfairMarketBook::chooseSoundCue() {
    std::string cue;
    auto played = [&](const std::string& key) { return soundsPlayed.count(key) != 0; };
    auto play = [&](const std::string& key, const char* sound) {
        soundsPlayed[key] = true;
        cue = sound;
    };
    static const char* const countdown[] = {"0:00:30", "0:00:20", "0:00:10", "0:00:05",
                                            "0:00:04", "0:00:03", "0:00:02", "0:00:01"};
    if (!inPlay) {
        for (const char* second : countdown) {
            if (clock == second && !played(clock)) play(clock, "countdown");
        }
    }
    if (clock == "0:00:00" && !played(clock)) play(clock, "markettime");

    if (status == "OPEN" && !played("OPEN")) {
        play("OPEN", "resume");
        soundsPlayed.erase("SUSPENDED");
        soundsPlayed.erase("CLOSED");
    } else if (status == "SUSPENDED" && !played("SUSPENDED")) {
        play("SUSPENDED", "suspend");
        soundsPlayed.erase("OPEN");
        soundsPlayed.erase("CLOSED");
    } else if (status == "CLOSED" && !played("CLOSED")) {
        play("CLOSED", "suspend");
        soundsPlayed.erase("OPEN");
        soundsPlayed.erase("SUSPENDED");
    }

    if (sport == "horseracing") {
        if (q1Percent == 100 && !played("q1")) play("q1", "countdown");
        if (q2Percent == 100 && !played("q2")) play("q2", "countdown");
        if (q3Percent == 100 && !played("q3")) play("q3", "countdown");
        // The last quarter's cue plays at 66 percent rather than at 100.
        if (q4Percent >= 66 && !played("q4")) play("q4", "countdown");
    }
    return cue;
}

// The minimum and maximum are always the same sum. The result is false, with both at 0, unless
// some runner has a hedge amount. It is also false when any runner has a shortfall, a hedge price
// of 0, or an unhedged position whose if-win and if-lose figures differ by 0.1 or more.
bool BetfairMarketBook::calculateGetMeOut(double& minimum, double& maximum) {
    minimum = 0;
    maximum = 0;
    double sum = 0;
    bool hedged = false;
    bool available = true;
    {
        std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
        for (const RunnerRef& runner : runners) {
            // Each runner's lock is taken inside runnersLock, the same order as in the fill of
            // betPlace.
            std::lock_guard<VORNRecursiveMutex> runnerHeld(runner->runnerLock);
            if (runner->matchedBacks == 0 && runner->matchedLays == 0) {
                // contributes nothing
            } else if (runner->availHedgeShortfall != 0) {
                sum += runner->availHedgeShortfall;
                available = false;
            } else if (runner->availHedge.hedgeAmount > 0) {
                sum += runner->availHedge.hedgeIfWins;
                hedged = true;
                if (runner->availHedge.hedgePrice == 0) available = false;
            } else {
                sum += runner->matchedIfWin;
                const double spread = runner->matchedIfWin - runner->matchedIfLose;
                // For example, a spread of 0.05 keeps the figure available, while 0.2 does not.
                if (!(spread > -0.1 && spread < 0.1)) available = false;
            }
        }
    }
    if (!hedged) return false;
    minimum = sum;
    maximum = sum;
    return available;
}
