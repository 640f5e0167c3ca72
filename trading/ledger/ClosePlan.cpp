#include "trading/ledger/ClosePlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "foundation/vornCents.h"

namespace ledger {

Measure MeasureOf(const std::string& type) {
    if (type == "H" || type == "h") return Measure::Payout;
    if (type == "Z" || type == "z") return Measure::Win;
    return Measure::Stake;
}

Side SideOf(const std::string& side) {
    if (side.size() != 4) return Side::Lay;
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(side[i])) != "back"[i]) return Side::Lay;
    return Side::Back;
}

Side Opposite(Side side) {
    return side == Side::Back ? Side::Lay : Side::Back;
}

void Position::count(Side side, double price, double cents) {
    if (side == Side::Back) {
        win += cents * (price - 1);
        lose -= cents;
        backs += cents;
    } else {
        win -= cents * (price - 1);
        lose += cents;
        lays += cents;
    }
}

void Position::add(const Position& other) {
    win += other.win;
    lose += other.lose;
    backs += other.backs;
    lays += other.lays;
}

namespace {

// What one cent of stake at `price` moves the money `measure` equalises.
double movePerCent(Measure measure, double price) {
    switch (measure) {
    case Measure::Payout: return price;
    case Measure::Win: return price - 1;
    case Measure::Stake: break;
    }
    return 1;
}

// What of `position` is open by `measure` for a bet on `side`: positive while
// a bet on that side brings it toward flat, 0 or less at flat or past it.
double openBy(Measure measure, const Position& position, Side side) {
    const double sign = side == Side::Lay ? 1 : -1;
    switch (measure) {
    case Measure::Payout: return sign * (position.win - position.lose);
    case Measure::Win: return sign * position.win;
    case Measure::Stake: break;
    }
    return sign * (position.backs - position.lays);
}

// The measures the close must not go past flat by, each with what is left
// below which it counts as flat: one cent's move at the close's price, or at
// the price of one of its closing bets of that measure (sized toward zero
// there), whichever is more.
std::vector<std::pair<Measure, double>> measuresOf(const CloseTerms& terms) {
    std::vector<std::pair<Measure, double>> measures;
    auto add = [&measures, &terms](Measure measure, double price) {
        if (!(price > 1)) return;
        auto found = std::find_if(measures.begin(), measures.end(),
                                  [measure](const auto& entry) { return entry.first == measure; });
        if (found == measures.end())
            found = measures.insert(measures.end(), {measure, movePerCent(measure, terms.price)});
        found->second = std::max(found->second, movePerCent(measure, price));
    };
    add(terms.measure, terms.price);
    for (const CloseBet& bet : terms.bets) {
        if (bet.side != terms.side) continue;
        if (bet.matchedCents > 0) add(bet.measure, bet.matchedPrice);
        if (bet.openCents > 0) add(bet.measure, bet.price);
    }
    return measures;
}

// Its live closing bets (with a bet id) once the selection's matches and
// they would carry it past flat by its own measure, by more than one cent's
// move: the trader closed by hand meanwhile. They are cancelled, and the
// next plan places what is left. (Open stake with a cancel on file is left
// out: the selection may count it matched already.)
std::vector<std::string> overClosing(const CloseTerms& terms, const Selection& selection) {
    Position reach = selection.matched;
    std::vector<std::string> open;
    for (const CloseBet& bet : terms.bets) {
        if (bet.side != terms.side || bet.openCents <= 0 || !bet.live) continue;
        reach.count(bet.side, bet.price, double(bet.openCents));
        if (!bet.betId.empty()) open.push_back(bet.betId);
    }
    const double flat = movePerCent(terms.measure, terms.price);
    if (open.empty() || openBy(terms.measure, reach, terms.side) > -flat - 1e-6) return {};
    return open;
}

}  // namespace

bool MustCancel(const CloseBet& bet) {
    return bet.cancel && bet.openCents > 0 && !bet.betId.empty();
}

ClosePlan PlanClose(const CloseTerms& terms, const Selection& selection) {
    ClosePlan plan;
    for (const CloseBet& bet : terms.bets)
        if (MustCancel(bet)) plan.cancels.push_back(bet.betId);
    if (!plan.cancels.empty() || !(terms.price > 1)) return plan;
    plan.cancels = overClosing(terms, selection);
    if (!plan.cancels.empty()) return plan;

    // Its own bets: all they matched, and what its closing bets may still match.
    Position own;
    for (const CloseBet& bet : terms.bets) {
        if (bet.matchedCents > 0) own.count(bet.side, bet.matchedPrice, double(bet.matchedCents));
        if (bet.side == terms.side && bet.openCents > 0) own.count(bet.side, bet.price, double(bet.openCents));
    }
    // The selection's: every match, and what every bet on the close's side may still match.
    Position whole = selection.matched;
    for (const OpenStake& stake : selection.open)
        if (stake.side == terms.side && stake.cents > 0) whole.count(stake.side, stake.price, double(stake.cents));

    // The least any measure leaves open, over either position; nothing once
    // one of them is flat (or past it). A close that knows no bets of its own
    // (a hedge) closes the selection's whole position.
    std::vector<const Position*> positions{&whole};
    if (!terms.bets.empty()) positions.push_back(&own);
    double cents = HUGE_VAL;
    for (const auto& [measure, flat] : measuresOf(terms)) {
        for (const Position* position : positions) {
            const double open = openBy(measure, *position, terms.side);
            if (open < flat - 1e-6) return plan;
            cents = std::min(cents, open / movePerCent(measure, terms.price));
        }
    }
    const int64_t stake = vorn_cents::ToCentsTowardZero(cents / 100.0);
    if (stake > 0) plan.placement = Placement{terms.side, terms.price, stake};
    return plan;
}

}  // namespace ledger
