#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

namespace {

struct HedgeLadder {
    std::vector<double> prices;
    std::vector<std::string> texts;

    HedgeLadder() {
        // Repeated subtraction, band by band: the stakes are worked out at these
        // values, binary rounding error included; their ladder texts are exact.
        static const double bands[][2] = {{110, 10},  {55, 5},    {32, 2},      {21, 1},      {10.5, 0.5},
                                          {6.2, 0.2}, {4.1, 0.1}, {3.05, 0.05}, {2.02, 0.02}, {1.02, 0.01}};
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

const char* sideFor(double win, double lose) {
    if (win > lose) return "lay";
    if (win < lose) return "back";
    return "none";
}

}  // namespace

void runner_detail::appendTwoDecimals(std::string& out, double value) {
    // Ordinary amounts: |value| * 100 stays well inside the 64-bit range and the
    // product of a double and 100 is exact in x87 long double (64-bit mantissa).
    static_assert(std::numeric_limits<long double>::digits >= 60, "needs an exact product");
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        out += AsBetSize(value);
        return;
    }
    const long double scaled = static_cast<long double>(value) * 100.0L;
    // Rounded in the default mode, to nearest with ties to even, as printf does.
    const long long cents = std::llrintl(scaled < 0 ? -scaled : scaled);
    // Written from the end of a small buffer backwards, then appended at once.
    char text[32];
    char* end = text + sizeof text;
    char* at = end;
    long long rest = cents;
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
    *--at = '.';
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (std::signbit(value)) *--at = '-';
    out.append(at, static_cast<size_t>(end - at));
}

const std::vector<double>& BetfairRunner::ladderHedgePrices() {
    return hedgeLadder().prices;
}

const std::vector<std::string>& BetfairRunner::ladderHedgePriceTexts() {
    return hedgeLadder().texts;
}

void BetfairRunner::appendHedgeRows(std::string& out, const std::string& side, double win, double lose,
                                    double backs, double lays,
                                    const BetfairRestrictionTable* restrictions) const {
    const HedgeLadder& ladder = hedgeLadder();
    const bool back = side == "back";
    out += '[';
    for (size_t i = 0; i < ladder.prices.size(); ++i) {
        const double p = ladder.prices[i];
        const double amount =
            hedgeStake(activeHedgeType, p, win, lose, backs, lays, restrictions, &ladder.texts[i]);
        if (i > 0) out += ", ";
        out += "{ \"price\": \"";
        out += ladder.texts[i];
        out += "\", \"amount\": \"";
        runner_detail::appendTwoDecimals(out, amount);
        out += "\", \"win\": \"";
        if (amount >= 0.01)
            runner_detail::appendTwoDecimals(out, back ? win + (p - 1) * amount : win - (p - 1) * amount);
        out += "\" }";
    }
    out += " ]";
}

std::string BetfairRunner::calcLadderHedge() {
    double w = 0, l = 0, b = 0, y = 0;
    const std::string summary = calculateWinLosePosition(w, l, b, y);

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
    const std::string side = sideFor(w, l);
    std::string out;
    // Room for the hedge tables only when there is a position to hedge.
    out.reserve(summary.size() + 128 + (side != "none" ? (twoRunners ? 2 : 1) * 25000 : 0));
    out += "{ \"ladderbets\": ";
    out += summary;
    out += ", \"hedgeside\": \"";
    out += side;
    out += '"';
    if (side != "none") {
        out += ", \"hedges\": ";
        appendHedgeRows(out, side, w, l, b, y, restrictions.get());
    }
    if (twoRunners) {
        const std::string optiSide = sideFor(optiW, optiL);
        out += ", \"optihedgeside\": \"";
        out += optiSide;
        out += '"';
        if (optiSide != "none") {
            out += ", \"optihedges\": ";
            appendHedgeRows(out, optiSide, optiW, optiL, b, y, restrictions.get());
        }
    }
    out += '}';
    return out;
}
