/*
 * Builds the ladder tables the pages show: one fixed, descending price ladder, built once and
 * shared, and one JSON row per ladder price giving the stake a hedge would place there and the win
 * figure after it. calcLadderHedge reads the runner's position and picks the hedge side from its
 * win and lose figures. In a two-runner market it also writes a second table over the market-wide
 * figures, which it reads from otherBackLays under runnerLock.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornTextBlock.h"
#include "trading/close/ClosePlan.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

namespace {

// prices and texts stay in step, index for index, from the top of the ladder down; appendHedgeRows
// pairs them by index.
struct HedgeLadder {
    std::vector<double> prices;
    std::vector<std::string> texts;

    HedgeLadder() {
        // Repeated subtraction, band by band: the stakes are worked out at these
        // values, binary rounding error included; their ladder texts are exact.
        static const double bands[][2] = {{110, 10},  {55, 5},    {32, 2},      {21, 1},      {10.5, 0.5},
                                          {6.2, 0.2}, {4.1, 0.1}, {3.05, 0.05}, {2.02, 0.02}, {1.02, 0.01}};
        // Each step is subtracted before its price is stored, so the ladder starts at 1000 and the
        // 10 band runs down to 100; the 5 band then gives 95, 90 and so on.
        double p = 1010;
        for (const auto& band : bands) {
            while (p >= band[0]) {
                p -= band[1];
                prices.push_back(p);
                texts.push_back(AsLtp(p));
            }
        }
    }
};

const HedgeLadder& hedgeLadder() {
    // Never destroyed: automation threads may still read it while the process exits.
    static const HedgeLadder& ladder = *new HedgeLadder();
    return ladder;
}

// More won if the runner wins than if it loses calls for a lay, the reverse calls for a back, and
// equal figures give "none", which calcLadderHedge treats as nothing to hedge.
const char* sideFor(double win, double lose) {
    if (win > lose) return "lay";
    if (win < lose) return "back";
    return "none";
}

}  // namespace

void runner_detail::appendTwoDecimals(std::string& out, double value) {
    AppendBetSize(out, value);
}

const std::vector<double>& BetfairRunner::ladderHedgePrices() {
    return hedgeLadder().prices;
}

const std::vector<std::string>& BetfairRunner::ladderHedgePriceTexts() {
    return hedgeLadder().texts;
}

void BetfairRunner::appendHedgeRows(vornTextBlock& text, bool back, double win, double lose, double backs,
                                    double lays, const BetfairRestrictionTable* restrictions) const {
    const HedgeLadder& ladder = hedgeLadder();
    // Each row is the stake the hedge places at its price: the hedge's own
    // stake function over this position (toward zero to the cent, and down,
    // never up, to a stake the restrictions allow), by the runner's type.
    const bool known = activeHedgeType == "H" || activeHedgeType == "N" || activeHedgeType == "Z";
    const ledger::Measure measure = ledger::MeasureOf(activeHedgeType);
    const ledger::Side side = back ? ledger::Side::Back : ledger::Side::Lay;
    text.put('[');
    for (size_t i = 0; i < ladder.prices.size(); ++i) {
        const double p = ladder.prices[i];
        const std::string& priceText = ladder.texts[i];
        const double amount =
            known ? hedge_close::StakeOverMatched(measure, side, p, win, lose, backs, lays, restrictions, &priceText)
                        .allowed
                  : 0;
        if (i > 0) text << ", ";
        text << "{ \"price\": \"";
        text.put(priceText.data(), priceText.size());
        text << "\", \"amount\": \"";
        text.betSize(amount);
        text << "\", \"win\": \"";
        // The win is written only for a stake of at least a cent: backing 5 at 3.0 on a win of 10
        // gives 10 + 2 × 5 = 20, and laying it gives 10 − 10 = 0.
        if (amount >= 0.01) text.betSize(back ? win + (p - 1) * amount : win - (p - 1) * amount);
        text << "\" }";
    }
    text << " ]";
}

std::string BetfairRunner::calcLadderHedge() {
    double w = 0, l = 0, b = 0, y = 0;
    const std::string summary = calculateWinLosePosition(w, l, b, y);

    // This runner winning means the other loses, so the other runners' ifLose adds to its win
    // figure and their ifWin to its lose figure; the combined figures get their own side and table
    // but keep this runner's own b and y.
    const bool twoRunners = runnerCount == 2 && activeHedgeType == "H";
    double optiW = 0, optiL = 0;
    if (twoRunners) {
        optiW = w;
        optiL = l;
        runnerLock.lock();
        for (const auto& entry : otherBackLays) {
            optiW += entry.second.ifLose;
            optiL += entry.second.ifWin;
        }
        runnerLock.unlock();
    }

    std::shared_ptr<const BetfairRestrictionTable> restrictions = runner_detail::currentRestrictions();
    const char* const side = sideFor(w, l);
    const bool hedged = std::strcmp(side, "none") != 0;
    std::string out;
    // Room for the hedge tables only when there is a position to hedge.
    out.reserve(summary.size() + 128 + (hedged ? (twoRunners ? 2 : 1) * 25000 : 0));
    {
        vornTextBlock text(out);
        text << "{ \"ladderbets\": ";
        text.put(summary.data(), summary.size());
        text << ", \"hedgeside\": \"";
        text.text(side);
        text.put('"');
        if (hedged) {
            text << ", \"hedges\": ";
            appendHedgeRows(text, std::strcmp(side, "back") == 0, w, l, b, y, restrictions.get());
        }
        if (twoRunners) {
            const char* const optiSide = sideFor(optiW, optiL);
            text << ", \"optihedgeside\": \"";
            text.text(optiSide);
            text.put('"');
            if (std::strcmp(optiSide, "none") != 0) {
                text << ", \"optihedges\": ";
                appendHedgeRows(text, std::strcmp(optiSide, "back") == 0, optiW, optiL, b, y,
                                restrictions.get());
            }
        }
        text.put('}');
    }
    return out;
}
