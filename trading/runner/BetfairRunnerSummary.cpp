#include <algorithm>
#include <cmath>
#include <set>

#include "exchange/model/BetfairPriceVolume.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornTextBlock.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/tools/QLNOrderProgress.h"

using runner_detail::addMatched;
using runner_detail::isBackSide;
using runner_detail::sameAmount;

namespace {

// Adds an unmatched stake; only a neighbour in list order at the same price grows.
void addUnmatched(std::vector<BetfairPriceVolume>& list, double price, double size) {
    if (!list.empty() && list.back().price == price)
        list.back().size += size;
    else
        list.emplace_back(price, size);
}

template <size_t N, typename List, typename Writer>
void appendArray(vornTextBlock& text, const char (&key)[N], const List& list, Writer writer) {
    text.put('"');
    text << key;
    text << "\": [";
    bool first = true;
    for (const auto& element : list) {
        if (!first) text << ", ";
        first = false;
        const std::string entry = writer(element);
        text.put(entry.data(), entry.size());
    }
    text.put(']');
}

}  // namespace

std::string BetfairRunner::calculateWinLosePosition(double& win, double& lose, double& backTotal,
                                                    double& layTotal) {
    win = lose = backTotal = layTotal = 0;
    std::vector<BetfairPriceVolume> backList, layList, takeProfitList, stopLossList;
    std::map<double, double> waitingBacks, waitingLays;
    std::map<double, QLNOrderProgress> progress;

    runnerLock.lock();

    // 1. Matched position: the stream's totals, and what bets hold beyond them
    // (a match the current orders brought while the order stream was down).
    {
        const BetfairRunnerPosition matched = BetfairRunnerExposure(*this).matchedPosition();
        win = matched.win;
        lose = matched.lose;
        backTotal = matched.backs;
        layTotal = matched.lays;
    }

    // 2. The order copies: the canonical copy of each bet, its unmatched stake
    // and the target prices of open original bets.
    auto file = [this](BetfairOrder* copy) {
        if (!copy->betId.empty()) orderMap[copy->betId] = copy;
        if (!copy->referenceOrder.empty()) orderMap[copy->referenceOrder] = copy;
    };
    std::vector<bool> validBefore;
    validBefore.reserve(orders.size());
    for (const std::unique_ptr<BetfairOrder>& order : orders) validBefore.push_back(order->valid);
    std::set<const BetfairOrder*> handled;
    std::set<std::string> handledBets;

    for (size_t i = 0; i < orders.size(); ++i) {
        BetfairOrder* o = orders[i].get();
        const bool oValid = validBefore[i];
        BetfairOrder* p = o;
        auto indexed = orderMap.find(o->betId);
        if (indexed == orderMap.end()) {
            p = o;
        } else if (!indexed->second) {
            file(o);
            p = o;
        } else {
            BetfairOrder* e = indexed->second;
            const bool eValid = e == o ? oValid : e->valid;
            if (e == o || !oValid || !eValid) {
                if (oValid && eValid) {
                    p = e;
                } else if (oValid) {
                    file(o);
                    p = o;
                } else if (eValid) {
                    file(e);
                    p = e;
                } else {
                    e->valid = true;
                    p = e;
                }
            } else if (e->betId != o->betId) {
                p = e;
            } else if (e->referenceOrder.empty() || e->referenceOrder == e->betId) {
                e->valid = false;
                file(o);
                p = o;
            } else {
                o->valid = false;
                p = e;
            }
        }

        // Each bet counts once, even when two copies of it are canonical in turn.
        if (!handled.insert(p).second) continue;
        if (!p->betId.empty() && !handledBets.insert(p->betId).second) continue;
        if (!p->valid) continue;
        // Open as the exposure account counts it: not complete in either word,
        // and something open to the cent.
        if (p->hasNothingOpen() || !(p->sizeRemaining > 0)) continue;

        const bool back = isBackSide(p->side);
        addUnmatched(back ? backList : layList, p->price,
                     vorn_cents::FromCents(std::min(p->openCents(), vorn_cents::ToCents(p->sizeRemaining))));

        auto tool = toolMap.find(p->betId);
        if (tool == toolMap.end() || !tool->second) continue;
        const QLNOrder& t = *tool->second;
        if (t.betId() != t.originalBetId() || p->sizeCancelled + p->sizeVoided != 0 || !t.isActive())
            continue;

        const BetfairOrder& own = *t.betfairOrder();
        const double base = own.averagePriceMatched > 0 ? own.averagePriceMatched : own.price;
        const bool open = !t.slComplete() && !t.tickOffsetComplete();
        if (open && t.toolTickOffset().active()) {
            BetfairPriceVolume target(0, 0);
            if (back)
                target.price = t.toolTickOffset().triggerPriceFromOriginalPrice(base, "lay");
            else
                target.size = t.toolTickOffset().triggerPriceFromOriginalPrice(base, "back");
            takeProfitList.push_back(target);
        }
        if (open && t.toolStopLoss().active()) {
            BetfairPriceVolume target(0, 0);
            if (back)
                target.price = t.toolStopLoss().triggerPriceFromOriginalPrice(base, "back");
            else
                target.size = t.toolStopLoss().triggerPriceFromOriginalPrice(base, "lay");
            stopLossList.push_back(target);
        }
    }

    // 3. Bets waiting out the market's bet delay, and bets whose placement
    // outcome is unknown (pending, on the ladder whatever the delay).
    const int32_t delay = betDelay.load();
    {
        const int64_t nowMs = vornClock::elapsedMs();  // steady: a wall-clock step moves no bar
        for (const OrderRef& waiting : preOrders) {
            if (!waiting || waiting->isFailedOrder()) continue;
            if (delay <= 0 && !waiting->isOutcomeUnknown()) continue;
            const BetfairOrder& x = *waiting->betfairOrder();
            // A price or stake that is not a number cannot key a table.
            if (!std::isfinite(x.price) || !std::isfinite(x.size)) continue;
            const bool back = isBackSide(x.side);
            (back ? waitingBacks : waitingLays)[x.price] += x.size;
            if (delay <= 0) continue;
            double percent = static_cast<double>(nowMs - waiting->betPlacedMs()) /
                             (static_cast<double>(delay) * 1000.0) * 100.0;
            if (percent > 100) percent = 100;
            QLNOrderProgress& record = progress[x.price];
            if (back)
                record.addBackBet(x.price, percent);
            else
                record.addLayBet(x.price, percent);
        }
    }
    runnerLock.unlock();

    for (const auto& entry : waitingBacks) backList.emplace_back(entry.first, entry.second);
    for (const auto& entry : waitingLays) layList.emplace_back(entry.first, entry.second);

    // 4. The summary.
    std::string out;
    {
        vornTextBlock text(out);
        text << "{ ";
        appendArray(text, "backBets", backList, [](const BetfairPriceVolume& e) { return e.asJson(); });
        text << ", ";
        appendArray(text, "layBets", layList, [](const BetfairPriceVolume& e) { return e.asJson(); });
        text << ", ";
        appendArray(text, "betProgress", progress,
                    [](const std::pair<const double, QLNOrderProgress>& e) { return e.second.asJson(); });
        text << ", ";
        appendArray(text, "betTO", takeProfitList, [](const BetfairPriceVolume& e) { return e.asToJson(); });
        text << ", ";
        appendArray(text, "betSL", stopLossList, [](const BetfairPriceVolume& e) { return e.asSlJson(); });
        text << " }";
    }

    // 5. The runner's figures.
    runnerLock.lock();
    ifLoses = lose;
    ifWins = win;
    for (const auto& entry : otherBackLays) ifWins = ifWins + entry.second.lays - entry.second.backs;
    runnerLock.unlock();
    return out;
}
