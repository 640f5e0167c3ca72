#include <set>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the bytes there do
// not start one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8SequenceLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

void appendQuoted(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\": \"";
    runner_detail::appendJsonText(out, value);
    out += '"';
}

const char* colourOf(double figure) {
    return figure < 0 ? "red" : "green";
}

bool counts(const std::string& text) {
    return !text.empty() && text != "null" && AsInt(text) > 0;
}

void appendProposal(std::string& out, const char* key, const HedgeProposal& proposal) {
    out += '"';
    out += key;
    out += "\": { \"hedgeAmount\": \"";
    out += AsBetSize(proposal.hedgeAmount);
    out += "\", \"hedgePrice\": \"";
    out += AsLtp(proposal.hedgePrice);
    out += "\", \"hedgeIfWins\": \"";
    out += AsBetMoney(proposal.hedgeIfWins);
    out += "\", ";
    appendQuoted(out, "hedgeSide", proposal.hedgeSide);
    out += ", \"hedgeColor\": \"";
    out += colourOf(proposal.hedgeIfWins);
    out += "\" }";
}

}  // namespace

namespace {

// Appends `text` to `out` with every byte that does not start a valid UTF-8
// sequence replaced by U+FFFD; the text's leading ASCII run is `asciiPrefix` long.
void appendRepaired(std::string& out, const std::string& text, size_t asciiPrefix) {
    out.append(text, 0, asciiPrefix);
    size_t i = asciiPrefix;
    while (i < text.size()) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
}

size_t asciiRun(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

void runner_detail::appendJsonText(std::string& out, const std::string& text) {
    const size_t ascii = asciiRun(text);
    if (ascii == text.size()) {
        vornJSONEscapeAppend(out, text);
        return;
    }
    std::string repaired;
    repaired.reserve(text.size() + 8);
    appendRepaired(repaired, text, ascii);
    vornJSONEscapeAppend(out, repaired);
}

void runner_detail::appendJsonValue(std::string& out, const std::string& json) {
    const size_t ascii = asciiRun(json);
    if (ascii == json.size())
        out += json;
    else
        appendRepaired(out, json, ascii);
}

std::string BetfairRunner::displayName() const {
    std::string shown = name;
    if (counts(saddleCloth) && shown.compare(0, saddleCloth.size(), saddleCloth) != 0)
        shown = saddleCloth + ". " + shown;
    if (counts(stallDraw)) shown += " (" + stallDraw + ")";
    return shown;
}

std::string BetfairRunner::asJsonMeta() {
    std::string out = "{ ";
    appendQuoted(out, "selectionId", selectionId());
    out += ", ";
    appendQuoted(out, "name", displayName());
    const std::pair<const char*, const std::string*> texts[] = {
        {"silkUrl", &silkUrl},
        {"trainerName", &trainerName},
        {"ageWeight", &ageWeight},
        {"form", &form},
        {"wearing", &wearing},
        {"owner", &owner},
        {"jockey", &jockey},
        {"colorType", &colorType},
        {"sexType", &sexType},
        {"bred", &bred},
        {"daysSinceLastRun", &daysSinceLastRun},
        {"jockeyClaim", &jockeyClaim},
        {"saddleCloth", &saddleCloth},
        {"stallDraw", &stallDraw},
        {"forecastPriceNumerator", &forecastPriceNumerator},
        {"officialRating", &officialRating},
        {"sireBred", &sireBred},
        {"sireName", &sireName},
        {"sireYearBorn", &sireYearBorn},
        {"damBred", &damBred},
        {"damName", &damName},
        {"damYearBorn", &damYearBorn},
        {"damSireBred", &damSireBred},
        {"damSireName", &damSireName},
        {"damSireYearBorn", &damSireYearBorn},
    };
    for (const auto& text : texts) {
        out += ", ";
        appendQuoted(out, text.first, *text.second);
    }
    out += ", \"asianHandicapDoubleLine\": \"\", ";
    appendQuoted(out, "handicap", AsDecimal(handicap, true, -1, false));
    out += ", ";
    appendQuoted(out, "adjustmentFactor", AsDecimal(adjustmentFactor, true, -1, false));
    out += ", ";
    appendQuoted(out, "sortPriority", AsString(static_cast<int>(sortPriority), 10));
    out += ", ";
    appendQuoted(out, "status", status);
    out += ", ";
    appendQuoted(out, "removalDate", removalDate);
    out += " }";
    return out;
}

std::string BetfairRunner::asJsonSummaryHedge() {
    runnerLock.lock();
    const HedgeProposal proposals[] = {availZero,      availZeroPL,  availHedge,
                                       availOptiHedge, ltpZeroHedge, ltpHedge};
    runnerLock.unlock();
    static const char* const keys[] = {"availZero",      "availZeroPL",  "availHedge",
                                       "availOptiHedge", "ltpZeroHedge", "ltpHedge"};
    std::string out = "{ ";
    for (int i = 0; i < 6; ++i) {
        if (i > 0) out += ", ";
        appendProposal(out, keys[i], proposals[i]);
    }
    out += '}';
    return out;
}

std::string BetfairRunner::asJsonDelta() {
    double wins = 0, loses = 0, backs = 0, lays = 0;
    double zero = 0, zeroPL = 0, hedge = 0, ltpZero = 0, ltpEqual = 0, opti = 0;
    calculateWinLoseHedge(wins, loses, backs, lays, zero, zeroPL, hedge, ltpZero, ltpEqual, opti);

    runnerLock.lock();
    const double unmatchedBacks = sumBacks;
    const double unmatchedLays = sumLays;
    runnerLock.unlock();

    std::string out;
    out.reserve(40000);
    out += "{ ";
    appendQuoted(out, "status", status);
    out += ", ";
    appendQuoted(out, "selectionId", selectionId());
    out += ", \"ltp\": \"";
    out += AsLtp(ltp.load());
    out += "\", \"ltpHigh\": \"";
    out += AsLtp(ltpHigh);
    out += "\", \"ltpLow\": \"";
    out += AsLtp(ltpLow);
    out += "\", \"stopEntryTriggerPrice\": \"";
    out += AsLtp(0);
    out += "\", \"lastTradeAmount\": \"";
    out += AsLadderMoney(lastTradeAmount);
    out += "\", ";
    appendQuoted(out, "activeHedgeType", activeHedgeType);
    out += ", \"sumBacks\": \"";
    out += AsBetSize(unmatchedBacks);
    out += "\", \"sumLays\": \"";
    out += AsBetSize(unmatchedLays);
    out += "\", \"ifWins\": \"";
    out += AsBetSize(wins);
    out += "\", \"ifWinsColor\": \"";
    out += colourOf(wins);
    out += "\", \"ifLoses\": \"";
    out += AsBetSize(loses);
    out += "\", \"ifLosesColor\": \"";
    out += colourOf(loses);
    out += "\", \"selHedge\": ";
    out += asJsonSummaryHedge();
    out += ", \"tv\": \"";
    out += AsLadderMoney(tv);
    out += "\", \"bsp\": \"";
    out += AsLtp(bsp);
    out += "\", \"zones\": ";
    out += ltpTimes.getZones();
    out += ", \"ltpHistory\": [ ";
    for (int32_t seconds = 10; seconds <= 60; seconds += 10) {
        if (seconds > 10) out += ", ";
        ltpTimes.appendAnalysis(out, seconds);
    }
    out += " ], \"ladderPrices\": ";
    const std::string hedgeTable = calcLadderHedge();
    out += prices.getLadderChanges(hedgeTable);
    out += ", \"gridPrices\": ";
    out += prices.getGridChanges();

    runnerLock.lock();
    const std::string stopEntryJson = stopEntry.asJson();
    const std::string tickOffsetJson = tickOffset.asJson(false);
    const std::string stopLossJson = stopLoss.asJson(false);
    runnerLock.unlock();
    out += ", \"stopEntry\": ";
    runner_detail::appendJsonValue(out, stopEntryJson);
    out += ", \"tickOffset\": ";
    runner_detail::appendJsonValue(out, tickOffsetJson);
    out += ", \"stopLoss\": ";
    runner_detail::appendJsonValue(out, stopLossJson);
    out += ", \"backWeight\": \"";
    out += AsBetSize(prices.backWeight());
    out += "%\", \"layWeight\": \"";
    out += AsBetSize(prices.layWeight());
    out += "%\"";

    const bool removed = ToLower(status) == "removed";

    // The user's orders: pre-orders in flight, then the tool orders the stream
    // reported, each brought up to date from the runner's copy of its bet.
    out += ", \"bets\": [";
    if (!removed) {
        runnerLock.lock();
        std::set<std::string> boundReferences;
        for (const OrderRef& tool : toolOrders) {
            auto copy = orderMap.find(tool->betId());
            if (!tool->betId().empty() && copy != orderMap.end() && copy->second &&
                *tool->betfairOrder() != *copy->second)
                tool->setBetfairOrder(copy->second);
            if (tool->betfairOrder()->valid) boundReferences.insert(tool->betfairOrder()->referenceOrder);
        }
        bool first = true;
        auto append = [&](const QLNOrder& order) {
            const std::string entry = order.asJsonDelta(0, "");
            if (entry.empty()) return;
            if (!first) out += ", ";
            first = false;
            runner_detail::appendJsonValue(out, entry);
        };
        for (const OrderRef& waiting : preOrders)
            if (!waiting->isFailedOrder()) append(*waiting);
        for (const OrderRef& tool : toolOrders) {
            if (!tool->betfairOrder()->valid && boundReferences.count(tool->betfairOrder()->referenceOrder))
                continue;
            append(*tool);
        }
        runnerLock.unlock();
    }

    // Stop losses armed and not yet fired.
    out += "], \"activesls\": [";
    if (!removed) {
        runnerLock.lock();
        bool first = true;
        for (const OrderRef& tool : toolOrders) {
            const QLNStopLoss& record = tool->toolStopLoss();
            if (!tool->isActive() || !record.active() || tool->slTriggered()) continue;
            const BetfairOrder& own = *tool->betfairOrder();
            const double stop =
                record.triggerPriceFromOriginalPrice(own.averagePriceMatched, ToLower(own.side));
            const bool ticks = record.ticksorpercent() == "T";
            if (!first) out += ", ";
            first = false;
            out += "{ \"active\": 1, \"ticks\": \"";
            out += AsString(record.ticks(), 10);
            out += "\", \"percent\": \"";
            out += AsString(record.percent(), 10);
            out += "\", ";
            appendQuoted(out, "type", record.type());
            out += ", \"triggerprice\": \"";
            out += AsLtp(stop);
            out += "\", ";
            appendQuoted(out, "ticksorpercent", record.ticksorpercent());
            out += ", ";
            appendQuoted(
                out, "summary",
                "S.L." +
                    (ticks ? AsString(record.ticks(), 10) + "T-" : AsString(record.percent(), 10) + "%-") +
                    record.type());
            out += " }";
        }
        runnerLock.unlock();
    }

    // Matched portions (joined by a comma alone).
    out += "], \"matchedBets\": [";
    if (!removed) {
        runnerLock.lock();
        for (size_t i = 0; i < matches.size(); ++i) {
            if (i > 0) out += ',';
            runner_detail::appendJsonValue(out, matches[i]->asJson());
        }
        runnerLock.unlock();
    }
    out += "] }";
    return out;
}
