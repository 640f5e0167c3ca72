// BetfairMarketBook: the market JSON the pages poll. The meta object carries
// the market's fixed description and each runner's meta; the delta carries
// status, the sound cue, the market clock, the in-play progress, the
// get-me-out figure, the matched total, the bank and each runner's delta.
//
// Layout as the pages read it: "{ " first, ", " between members, ": " after
// each key, amounts and texts quoted, flags as unquoted 1 or 0. Texts are
// JSON-escaped, so the objects stay valid whatever the exchange sent.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornText.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/market/BetfairMarketBookDetail.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// Appends `"key": "text"` with the text escaped.
void addText(std::string& out, const char* key, const std::string& text, bool first = false) {
    // Only the opening member of an object passes first as true, because the caller has already
    // written "{ " and a leading ", " there would break the object.
    if (!first) out += ", ";
    out += '"';
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, text);
    out += '"';
}

// Appends `, "key": ` for a value the caller appends next.
void addKey(std::string& out, const char* key) {
    // This always writes the leading separator, so it can never open an object; each object here
    // opens with addText(..., true) and adds every later member through this helper.
    out += ", \"";
    out += key;
    out += "\": ";
}

// Appends `"key": value` with the value as it stands (flags and counts).
void addRaw(std::string& out, const char* key, const char* value) {
    addKey(out, key);
    out += value;
}

void appendInteger(std::string& out, long long value) {
    // Twenty-four characters hold any 64-bit value with its sign (at most 20), so to_chars cannot
    // run out of room and result.ptr marks the end of the digits; -42 appends "-42".
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// `, "key": <integer>`, quoted or not.
void addInteger(std::string& out, const char* key, long long value, bool quoted) {
    addKey(out, key);
    if (quoted) out += '"';
    appendInteger(out, value);
    if (quoted) out += '"';
}

// `, "key": <amount in "%0.2f">`, quoted or not.
void addTwoDecimals(std::string& out, const char* key, double value, bool quoted) {
    addKey(out, key);
    if (quoted) out += '"';
    AppendBetSize(out, value);
    if (quoted) out += '"';
}

// These are the literal texts that addRaw writes unquoted, so the pages see the bare 1 or 0.
const char* flag(bool value) {
    return value ? "1" : "0";
}

// A progress share of `part` over `whole`, 0 to 100.
double share(double part, double whole) {
    // A whole of zero or less returns 0 instead of dividing; the !(value > 0) test also turns
    // negative and NaN results into 0, and anything past the whole is clipped: share(1350, 2700)
    // is 50, share(3000, 2700) is 100.
    if (whole <= 0) return 0;
    double value = part * 100.0 / whole;
    if (!(value > 0)) return 0;
    return value > 100 ? 100 : value;
}

}  // namespace

std::string BetfairMarketBook::asJsonMeta() {
    // The lock is held for the whole walk so the runner list cannot change while it is written; it
    // is recursive because methods called under it take it again.
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // The stored ids are overwritten with their page form, so each later call and each other
    // reader sees the rewritten value.
    marketId = market_book_detail::pageForm(marketId);
    parentEventId = market_book_detail::pageForm(parentEventId);

    std::string out = "{ ";
    addText(out, "marketId", marketId, true);
    addText(out, "marketName", marketName);
    addText(out, "parentEventId", parentEventId);
    addText(out, "numberOfWinners", AsString(static_cast<int>(numberOfWinners), 10));
    addText(out, "numberOfRunners", "0");
    addText(out, "numberOfActiveRunners", AsString(static_cast<int>(numberOfActiveRunners), 10));
    addRaw(out, "crossMatching", flag(crossMatching));
    addRaw(out, "runnersVoidable", flag(runnersVoidable));
    addRaw(out, "goingInPlay", flag(turnInPlayEnabled));
    addRaw(out, "inplay", flag(inPlay));
    addRaw(out, "isBspMarket", flag(bspMarket));
    addRaw(out, "persistenceEnabled", flag(persistenceEnabled));
    addText(out, "venue", venue);
    addText(out, "marketType", marketType);
    addText(out, "countryCode", countryCode);
    addText(out, "bettingType", bettingType);
    addText(out, "eventTypeId", eventTypeId);
    addText(out, "marketTime", marketTime);
    addText(out, "raceType", raceType);
    // The rules go out Base64-encoded rather than escaped, so a page must decode them before
    // showing them.
    addText(out, "marketRules", vornToBase64(marketRules));
    // Each runner writes its own meta object; here the separator is "," without the space used in
    // the delta.
    out += ", \"selections\": [";
    bool firstRunner = true;
    for (const RunnerRef& runner : runners) {
        if (!firstRunner) out += ",";
        firstRunner = false;
        out += runner->asJsonMeta();
    }
    out += "]}";
    return out;
}

std::string BetfairMarketBook::asJsonDelta() {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // The order matters: calculateProgress reads elapsedSeconds that the clock step sets, and the
    // sound cue reads clock, status, sport and the quarter percents, so it must come after both.
    calculateMarketClock();
    calculateProgress();
    const std::string sound = chooseSoundCue();
    marketId = market_book_detail::pageForm(marketId);

    double getMeOutMin = 0;
    double getMeOutMax = 0;
    const bool getMeOutAvailable = calculateGetMeOut(getMeOutMin, getMeOutMax);
    double bankBalance = 0;
    // With no current client the bank is written as 0.
    if (std::shared_ptr<BetfairNG> client = BetfairNG::current()) bankBalance = client->bank();

    // One buffer for the whole reply, sized from the previous one.
    std::string out;
    // The reserve is the previous reply size plus an eighth plus 4096, so a reply of 80000 bytes
    // reserves 94096 and a similar next reply needs no regrowth.
    out.reserve(deltaSizeHint + deltaSizeHint / 8 + 4096);
    out += "{ ";
    addText(out, "marketId", marketId, true);
    addText(out, "status", status);
    addText(out, "sound", sound);
    addInteger(out, "betDelay", betDelay, false);
    addInteger(out, "numberOfActiveRunners", numberOfActiveRunners, true);
    addRaw(out, "goingInPlay", flag(turnInPlayEnabled));
    addRaw(out, "inplay", flag(inPlay));
    addRaw(out, "isMarketDataDelayed", flag(isMarketDataDelayed));
    addText(out, "delayStatus", delayStatus);
    addRaw(out, "isBspMarket", flag(bspMarket));
    addRaw(out, "bspReconciled", flag(bspReconciled));
    addText(out, "clock", clock);
    addText(out, "marketClockColor", marketClockColor);
    addInteger(out, "version", version.load(), false);
    addRaw(out, "persistenceEnabled", flag(persistenceEnabled));
    addText(out, "actualStartTime", inPlayStart);
    // No weight of money is kept for the market: a weight of 0 in two decimals.
    addRaw(out, "weightBackPercent", "\"0.00\"");
    addRaw(out, "weightLayPercent", "\"0.00\"");
    addTwoDecimals(out, "getMeOutMin", getMeOutMin, true);
    addTwoDecimals(out, "getMeOutMax", getMeOutMax, true);
    addRaw(out, "getMeOutAvailable", flag(getMeOutAvailable));
    // No helper pairs a key with ladder money, so the quotes around AppendLadderMoney are written
    // by hand.
    addKey(out, "totalMatched");
    out += '"';
    AppendLadderMoney(out, totalMatched);
    out += '"';
    // No available total is kept: the ladder money text of 0, which is empty.
    addRaw(out, "totalAvailable", "\"\"");
    addTwoDecimals(out, "bank", bankBalance, true);

    // The progress object opens its own "{ ", so its first member again uses first as true.
    out += ", \"progress\": { ";
    addText(out, "sport", sport, true);
    addInteger(out, "elapsedseconds", elapsedSeconds, false);
    addTwoDecimals(out, "firsthalfpercent", firstHalfPercent, false);
    addTwoDecimals(out, "secondhalfpercent", secondHalfPercent, false);
    addTwoDecimals(out, "firstinjurypercent", firstInjuryPercent, false);
    addTwoDecimals(out, "secondinjurypercent", secondInjuryPercent, false);
    addTwoDecimals(out, "halftimepercent", halfTimePercent, false);
    addTwoDecimals(out, "q1percent", q1Percent, false);
    addTwoDecimals(out, "q2percent", q2Percent, false);
    addTwoDecimals(out, "q3percent", q3Percent, false);
    addTwoDecimals(out, "q4percent", q4Percent, false);
    out += " }";

    out += ", \"selections\": [";
    bool firstRunner = true;
    // Each runner appends its delta straight into this buffer instead of returning a separate
    // string.
    for (const RunnerRef& runner : runners) {
        if (!firstRunner) out += ", ";
        firstRunner = false;
        runner->appendJsonDelta(out);
    }
    out += "]}";
    // The size is kept so the next call can reserve enough room up front.
    deltaSizeHint = out.size();
    return out;
}

void BetfairMarketBook::calculateMarketClock() {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // Without a market time the status is forced to WAIT, and clock and elapsedSeconds keep their
    // previous values.
    if (marketTime.empty()) {
        status = "WAIT";
        marketClockColor = "blue";
        return;
    }
    int64_t start = static_cast<int64_t>(AsTime_tFromRaceDate(marketTime));
    // In play with a known actual start, the count runs from that start instead of the scheduled
    // market time.
    if (!inPlayStart.empty() && inPlay) start = static_cast<int64_t>(AsTime_tFromRaceDate(inPlayStart));
    const int64_t now = vornClock::now() + gUTCOffsetSeconds.load();
    // Kept within what a 32-bit count can show and negate.
    int64_t remaining = start - now;
    // Clamping to plus or minus INT32_MAX, not INT32_MIN, keeps -r from overflowing below.
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (remaining > limit) remaining = limit;
    if (remaining < -limit) remaining = -limit;
    const int32_t r = static_cast<int32_t>(remaining);

    if (inPlay) {
        marketClockColor = "green";
        // In play, r is negative after the start, so -r is the time elapsed; a start 600 seconds
        // ago gives r = -600 and elapsedSeconds = 600.
        clock = SecondsToHHMMSS(-r);
        elapsedSeconds = -r;
    } else {
        clock = SecondsToHHMMSS(r);
        // Red covers the last 20 seconds and any time past the start while the market is not yet
        // in play, since r is then negative.
        marketClockColor = r < 20 ? "red" : "blue";
        elapsedSeconds = 0;
    }
    // These overrides replace only the clock text and colour; elapsedSeconds keeps the value
    // computed above.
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
    // Football phases in seconds: 2700 first half, 300 injury, 900 half time, 2700 second half,
    // 300 injury. At e = 3450 the first half and first injury are 100, half time is share(450,
    // 900) = 50 and the second half is 0.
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
        // The key drops the venue from the market name, trims it, turns spaces into underscores
        // and prefixes country and venue: GB, Ascot and "Ascot 2m Hcap" give "GB_Ascot_2m_Hcap".
        std::string raceName = marketName;
        if (!venue.empty()) replaceString(venue, "", raceName, true);
        raceName = Trim(raceName, false);
        replaceString(" ", "_", raceName, true);
        const std::string key = countryCode + "_" + venue + "_" + raceName;
        int average = 0;
        if (std::shared_ptr<BetfairNG> client = BetfairNG::current()) average = client->raceAverageTime(key);
        // The race is split into four equal quarters; with no average each is 15 seconds. An
        // average of 120 gives h = 30, so at m = 45 q1 is 100 and q2 is share(15, 30) = 50.
        const double h = average > 0 ? average / 4.0 : 15.0;
        const double m = e;
        q1Percent = m <= h ? share(m, h) : 100;
        q2Percent = m <= h ? 0 : m <= 2 * h ? share(m - h, h) : 100;
        q3Percent = m <= 2 * h ? 0 : m <= 3 * h ? share(m - 2 * h, h) : 100;
        q4Percent = m <= 3 * h ? 0 : m <= 4 * h ? share(m - 3 * h, h) : 100;
    }
}

std::string BetfairMarketBook::chooseSoundCue() {
    std::string cue;
    // soundsPlayed makes each cue fire once per key; a later play overwrites cue, so quarter cues
    // win over status cues and status cues over clock cues.
    auto played = [&](const std::string& key) { return soundsPlayed.count(key) != 0; };
    auto play = [&](const std::string& key, const char* sound) {
        soundsPlayed[key] = true;
        cue = sound;
    };
    static const char* const countdown[] = {"0:00:30", "0:00:20", "0:00:10", "0:00:05",
                                            "0:00:04", "0:00:03", "0:00:02", "0:00:01"};
    if (!inPlay) {
        for (const char* second : countdown) {
            // The clock text itself is the key, so each countdown mark sounds once and only before
            // the market goes in play.
            if (clock == second && !played(clock)) play(clock, "countdown");
        }
    }
    if (clock == "0:00:00" && !played(clock)) play(clock, "markettime");

    // Entering a state clears the other two keys so a return to them sounds again: OPEN,
    // SUSPENDED, OPEN plays resume, suspend, resume.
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
        // The last quarter cue fires at 66 rather than at 100.
        if (q4Percent >= 66 && !played("q4")) play("q4", "countdown");
    }
    return cue;
}

bool BetfairMarketBook::calculateGetMeOut(double& minimum, double& maximum) {
    minimum = 0;
    maximum = 0;
    double sum = 0;
    bool hedged = false;
    bool available = true;
    {
        std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
        for (const RunnerRef& runner : runners) {
            // Each runner is locked while its matched and hedge figures are read together.
            std::lock_guard<VORNRecursiveMutex> runnerHeld(runner->runnerLock);
            // A runner with no matched bets adds nothing and leaves availability unchanged.
            if (runner->matchedBacks == 0 && runner->matchedLays == 0) {
                // contributes nothing
            } else if (runner->availHedgeShortfall != 0) {
                sum += runner->availHedgeShortfall;
                available = false;
            } else if (runner->availHedge.hedgeAmount > 0) {
                sum += runner->availHedge.hedgeIfWins;
                hedged = true;
                // A hedge with a zero price still adds its result but marks the figure
                // unavailable.
                if (runner->availHedge.hedgePrice == 0) available = false;
            } else {
                sum += runner->matchedIfWin;
                const double spread = runner->matchedIfWin - runner->matchedIfLose;
                // An unhedged runner counts only if its win and lose results are already level
                // within 0.1: 5.00 against 5.05 passes, 5.00 against 5.20 does not.
                if (!(spread > -0.1 && spread < 0.1)) available = false;
            }
        }
    }
    // Without a single hedged runner the sum is discarded: minimum and maximum stay 0 and the call
    // returns false.
    if (!hedged) return false;
    minimum = sum;
    maximum = sum;
    return available;
}
