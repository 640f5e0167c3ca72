#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"

namespace {

void appendQuoted(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, value);
    out += '"';
}

// `"key": "value"` with the value escaped.
template <size_t N>
void appendQuoted(vornTextBlock& text, const char (&key)[N], const std::string& value) {
    text.put('"');
    text << key;
    text << "\": \"";
    text.escaped(value);
    text.put('"');
}

// The status "removed" in any letter case (as ToLower would compare it).
bool isRemoved(const std::string& status) {
    static const char kRemoved[] = "removed";
    if (status.size() != sizeof kRemoved - 1) return false;
    for (size_t i = 0; i < status.size(); ++i) {
        const char c = status[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kRemoved[i]) return false;
    }
    return true;
}

// The colour of a figure: "red" below 0, else "green".
void putColour(vornTextBlock& text, double figure) {
    if (figure < 0)
        text << "red";
    else
        text << "green";
}

bool counts(const std::string& text) {
    return !text.empty() && text != "null" && AsInt(text) > 0;
}

void appendProposal(vornTextBlock& text, const char* key, const HedgeProposal& proposal) {
    text.put('"');
    text.text(key);
    text << "\": { \"hedgeAmount\": \"";
    text.betSize(proposal.hedgeAmount);
    text << "\", \"hedgePrice\": \"";
    text.ltp(proposal.hedgePrice);
    text << "\", \"hedgeIfWins\": \"";
    text.betMoney(proposal.hedgeIfWins);
    text << "\", \"hedgeSide\": \"";
    text.escaped(proposal.hedgeSide);
    text << "\", \"hedgeColor\": \"";
    putColour(text, proposal.hedgeIfWins);
    text << "\" }";
}

using OrderList = BetfairRunner::OrderList;

// Whether a pre-order is listed as pending: placed (acknowledged with a bet
// id) or of unknown outcome, and not yet reported by the order stream.
bool listedAsPending(const QLNOrder& waiting) {
    const QLNBetState state = waiting.betState();
    return !waiting.betfairOrderSet() &&
           (state == QLNBetState::Acknowledged || state == QLNBetState::Unknown);
}

// The copy a pending pre-order is listed with: the bet id it has (none while
// unknown) and its whole stake open, so the page shows every bet that is or
// may be live.
BetfairOrder pendingCopy(const QLNOrder& waiting) {
    BetfairOrder pending = *waiting.betfairOrder();
    pending.valid = true;
    pending.betId = waiting.betId();
    pending.sizeRemaining = pending.size;
    pending.referenceOrder = waiting.referenceOrder();
    pending.referenceStrategy = waiting.referenceStrategy();
    return pending;
}

// The references of the tool orders whose copy is no longer valid while their
// row is still shown (as a rule none; `shown` holds every tool order whose row
// may be), less those a valid copy of `toolOrders` holds: such a tool order's
// row is left out, the valid one stands for the bet.
std::vector<std::string> boundInvalidReferences(const OrderList& shown, const OrderList& toolOrders,
                                                int64_t rowsShownFromMs) {
    std::vector<std::string> invalid;
    for (const BetfairRunner::OrderRef& tool : shown)
        if (!tool->betfairOrder()->valid && !BetfairRunner::rowGone(*tool, rowsShownFromMs))
            invalid.push_back(tool->betfairOrder()->referenceOrder);
    if (invalid.empty()) return invalid;
    std::sort(invalid.begin(), invalid.end());
    std::vector<bool> bound(invalid.size(), false);
    for (const BetfairRunner::OrderRef& tool : toolOrders) {
        if (!tool->betfairOrder()->valid) continue;
        const auto at =
            std::lower_bound(invalid.begin(), invalid.end(), tool->betfairOrder()->referenceOrder);
        for (auto each = at; each != invalid.end() && *each == tool->betfairOrder()->referenceOrder; ++each)
            bound[size_t(each - invalid.begin())] = true;
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < invalid.size(); ++i)
        if (bound[i]) kept.push_back(invalid[i]);
    return kept;
}

// The user's orders: pre-orders in flight, then the tool orders the stream
// reported, as their reports left them (the writer only reads them); a tool
// order whose copy is no longer valid is left out while a valid copy holds its
// reference. A closed bet's row shows when it closed at or after
// `rowsShownFromMs`; a done bet whose row is gone is not walked again. Only
// the bets of the session's account (and those whose account is not known),
// as the figures count them: another account's wait for its login.
// runnerLock held.
void appendBetRows(vornTextBlock& text, BetfairRunner& runner, int64_t rowsShownFromMs) {
    const OrderList& preOrders = runner.preOrders;
    const OrderList& toolOrders = runner.toolRowsLocked(rowsShownFromMs);
    const std::vector<std::string> boundReferences =
        boundInvalidReferences(toolOrders, runner.toolOrders, rowsShownFromMs);
    const BetfairRunnerExposure account(runner);
    bool first = true;
    auto append = [&](const QLNOrder& order) {
        if (BetfairRunner::rowGone(order, rowsShownFromMs) || !account.counts(order)) return;
        const std::string entry = order.asJsonDelta(0, "");
        if (entry.empty()) return;
        if (!first) text << ", ";
        first = false;
        text.put(entry.data(), entry.size());
    };
    for (const BetfairRunner::OrderRef& waiting : preOrders) {
        if (waiting->isFailedOrder()) continue;
        if (!listedAsPending(*waiting)) {
            append(*waiting);
            continue;
        }
        QLNOrder shown = *waiting;
        BetfairOrder pending = pendingCopy(*waiting);
        shown.setBetfairOrder(&pending);
        append(shown);
    }
    for (const BetfairRunner::OrderRef& tool : toolOrders) {
        if (BetfairRunner::rowGone(*tool, rowsShownFromMs)) continue;
        if (!tool->betfairOrder()->valid && std::binary_search(boundReferences.begin(), boundReferences.end(),
                                                               tool->betfairOrder()->referenceOrder))
            continue;
        append(*tool);
    }
}

// The stop losses armed, as the price checks fire them (and those of bets
// not matched yet, armed once they match): not a stop that fired, nor one
// whose bet its take-profits or a hedge closed, nor another account's.
// runnerLock held.
void appendArmedStops(vornTextBlock& text, BetfairRunner& runner) {
    const BetfairRunnerExposure account(runner);
    bool first = true;
    for (const BetfairRunner::OrderRef& tool : runner.stopToolsLocked()) {
        if (!account.counts(*tool)) continue;
        const QLNStopLoss& record = tool->toolStopLoss();
        const bool awaitsMatch = tool->isActive() && runner.stopStage(*tool) == BetfairRunner::StopStage::Armed &&
                                 tool->betfairOrder()->matchedCents() == 0;
        if (!awaitsMatch && !account.stopArmed(*tool)) continue;
        const BetfairOrder& own = *tool->betfairOrder();
        // Before any match the trigger is the asked price's: what it will be if the bet matches there.
        const double from = own.matchedCents() > 0 ? own.averagePriceMatched : own.price;
        const double stop = record.triggerPriceFromOriginalPrice(from, ToLower(own.side));
        const bool ticks = record.ticksorpercent() == "T";
        if (!first) text << ", ";
        first = false;
        text << "{ \"active\": 1, \"ticks\": \"";
        text.integer(record.ticks());
        text << "\", \"percent\": \"";
        text.integer(record.percent());
        text << "\", ";
        appendQuoted(text, "type", record.type());
        text << ", \"triggerprice\": \"";
        text.ltp(stop);
        text << "\", ";
        appendQuoted(text, "ticksorpercent", record.ticksorpercent());
        text << ", ";
        appendQuoted(
            text, "summary",
            "S.L." + (ticks ? AsString(record.ticks(), 10) + "T-" : AsString(record.percent(), 10) + "%-") +
                record.type());
        text << " }";
    }
}

// The matched portions, joined by a comma alone. runnerLock held.
void appendMatchedRows(vornTextBlock& text, const std::vector<std::unique_ptr<BetfairMatch>>& matches) {
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) text.put(',');
        matches[i]->appendJson(text);
    }
}

}  // namespace

std::string BetfairRunner::displayName() const {
    std::string shown = name;
    if (counts(saddleCloth) && shown.compare(0, saddleCloth.size(), saddleCloth) != 0)
        shown = saddleCloth + ". " + shown;
    if (counts(stallDraw)) shown += " (" + stallDraw + ")";
    return shown;
}

std::string BetfairRunner::asJsonMeta() {
    // A page reading the meta starts with an empty ladder.
    prices.sendWholeLadder();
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
    std::string out;
    appendJsonSummaryHedge(out);
    return out;
}

void BetfairRunner::appendJsonSummaryHedge(std::string& out) {
    vornTextBlock text(out);
    appendSummaryHedge(text);
}

void BetfairRunner::appendSummaryHedge(vornTextBlock& text) {
    std::unique_lock<VORNRecursiveMutex> held(runnerLock);
    const HedgeProposal proposals[] = {availZero,      availZeroPL,  availHedge,
                                       availOptiHedge, ltpZeroHedge, ltpHedge};
    held.unlock();
    static const char* const keys[] = {"availZero",      "availZeroPL",  "availHedge",
                                       "availOptiHedge", "ltpZeroHedge", "ltpHedge"};
    text << "{ ";
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text << ", ";
        appendProposal(text, keys[i], proposals[i]);
    }
    text.put('}');
}

std::string BetfairRunner::asJsonDelta() {
    std::string out;
    out.reserve(kDeltaReserve);
    appendJsonDelta(out);
    return out;
}

void BetfairRunner::appendJsonDelta(std::string& out) {
    vornTextBlock text(out);
    appendJsonDelta(text, closedRowsShownFrom(vornClock::elapsedMs()));
}

void BetfairRunner::appendJsonDelta(vornTextBlock& text, int64_t rowsShownFromMs) {
    appendDeltaFigures(text);

    const bool removed = isRemoved(status);
    // The three order lists are read under one hold of the runner's lock.
    std::unique_lock<VORNRecursiveMutex> held(runnerLock, std::defer_lock);
    if (!removed) held.lock();
    text << ", \"bets\": [";
    if (!removed) appendBetRows(text, *this, rowsShownFromMs);
    text << "], \"activesls\": [";
    if (!removed) appendArmedStops(text, *this);
    text << "], \"matchedBets\": [";
    if (!removed && BetfairRunnerExposure(*this).totalsCount()) appendMatchedRows(text, matches);
    text << "] }";
}

void BetfairRunner::appendDeltaFigures(vornTextBlock& text) {
    double wins = 0, loses = 0, backs = 0, lays = 0;
    double zero = 0, zeroPL = 0, hedge = 0, ltpZero = 0, ltpEqual = 0, opti = 0;
    calculateWinLoseHedge(wins, loses, backs, lays, zero, zeroPL, hedge, ltpZero, ltpEqual, opti);

    std::unique_lock<VORNRecursiveMutex> held(runnerLock);
    const double unmatchedBacks = sumBacks;
    const double unmatchedLays = sumLays;
    held.unlock();

    text << "{ \"status\": \"";
    text.escaped(status);
    text << "\", \"selectionId\": \"";
    text.escaped(selectionId());
    text << "\", \"ltp\": \"";
    text.ltp(ltp.load());
    text << "\", \"ltpHigh\": \"";
    text.ltp(ltpHigh);
    text << "\", \"ltpLow\": \"";
    text.ltp(ltpLow);
    text << "\", \"stopEntryTriggerPrice\": \"";
    text.ltp(0);
    text << "\", \"lastTradeAmount\": \"";
    text.ladderMoney(lastTradeAmount);
    text << "\", \"activeHedgeType\": \"";
    text.escaped(activeHedgeType);
    text << "\", \"sumBacks\": \"";
    text.betSize(unmatchedBacks);
    text << "\", \"sumLays\": \"";
    text.betSize(unmatchedLays);
    text << "\", \"ifWins\": \"";
    text.betSize(wins);
    text << "\", \"ifWinsColor\": \"";
    putColour(text, wins);
    text << "\", \"ifLoses\": \"";
    text.betSize(loses);
    text << "\", \"ifLosesColor\": \"";
    putColour(text, loses);
    text << "\", \"selHedge\": ";
    appendSummaryHedge(text);
    text << ", \"tv\": \"";
    text.ladderMoney(tv);
    text << "\", \"bsp\": \"";
    text.ltp(bsp);
    text << "\", \"zones\": ";
    ltpTimes.appendZones(text);
    text << ", \"ltpHistory\": [ ";
    ltpTimes.appendAnalyses(text);
    text << " ], \"ladderPrices\": ";
    const std::string hedgeTable = calcLadderHedge();
    prices.appendLadderChanges(text, hedgeTable);
    text << ", \"gridPrices\": ";
    prices.appendGridChanges(text);

    held.lock();
    text << ", \"stopEntry\": ";
    stopEntry.appendJson(text);
    const std::string tickOffsetJson = tickOffset.asJson(false);
    const std::string stopLossJson = stopLoss.asJson(false);
    held.unlock();
    text << ", \"tickOffset\": ";
    text.put(tickOffsetJson.data(), tickOffsetJson.size());
    text << ", \"stopLoss\": ";
    text.put(stopLossJson.data(), stopLossJson.size());
    text << ", \"backWeight\": \"";
    text.betSize(prices.backWeight());
    text << "%\", \"layWeight\": \"";
    text.betSize(prices.layWeight());
    text << "%\"";
}
