#include "trading/close/ClosePlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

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

bool MustCancel(const CloseBet& bet) {
    return bet.cancel && bet.openCents > 0 && !bet.betId.empty();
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
// there), whichever is more. Added to `measures`, which may hold those of
// other closes.
void addMeasuresOf(const CloseTerms& terms, std::vector<std::pair<Measure, double>>& measures) {
    auto add = [&measures](Measure measure, double price) {
        if (!(price > 1)) return;
        auto found = std::find_if(measures.begin(), measures.end(),
                                  [measure](const auto& entry) { return entry.first == measure; });
        if (found == measures.end()) found = measures.insert(measures.end(), {measure, 0.0});
        found->second = std::max(found->second, movePerCent(measure, price));
    };
    if (!(terms.price > 1)) return;
    add(terms.measure, terms.price);
    for (const CloseBet& bet : terms.bets) {
        if (bet.side != terms.side) continue;
        if (bet.matchedCents > 0) add(bet.measure, bet.matchedPrice);
        if (bet.openCents > 0) add(bet.measure, bet.price);
    }
}

std::vector<std::pair<Measure, double>> measuresOf(const CloseTerms& terms) {
    std::vector<std::pair<Measure, double>> measures;
    addMeasuresOf(terms, measures);
    return measures;
}

// The live closing bets (with a bet id) of each close it cancels because
// the selection's matches and the closing bets live of every close on its side
// (those it keeps) carry the selection past flat by its own measure, by more
// than one cent's move: the trader closed by hand meanwhile. Closes are tried
// from the last to the first, so the earliest keep theirs; one that cancels
// places what is left on a later plan. A bet counts what the selection holds
// open of it (what the selection counts matched already is not counted
// twice), so a placement, which counts every open stake, never has a close
// cancel. (Open stake with a cancel on file is left out: the selection may
// count it matched already.)
std::vector<std::vector<std::string>> overClosing(const std::vector<CloseTerms>& closes,
                                                  const Selection& selection) {
    std::map<std::string, int64_t> openById;
    for (const OpenStake& stake : selection.open)
        if (!stake.betId.empty()) openById[stake.betId] += stake.cents;
    // A closing bet whose open stake is live with no cancel on file.
    auto live = [](const CloseTerms& terms, const CloseBet& bet) {
        return bet.side == terms.side && bet.openCents > 0 && bet.live;
    };
    auto liveCents = [&openById, &live](const CloseTerms& terms, const CloseBet& bet) -> int64_t {
        if (!live(terms, bet)) return 0;
        if (bet.betId.empty()) return bet.openCents;
        auto found = openById.find(bet.betId);
        return found == openById.end() ? 0 : found->second;
    };
    std::vector<std::vector<std::string>> cancels(closes.size());
    for (size_t k = closes.size(); k-- > 0;) {
        const CloseTerms& terms = closes[k];
        // One that cancels what it wants cancelled first keeps its lays meanwhile.
        if (!(terms.price > 1) || std::any_of(terms.bets.begin(), terms.bets.end(), MustCancel)) continue;
        std::vector<std::string> open;
        for (const CloseBet& bet : terms.bets)
            if (live(terms, bet) && !bet.betId.empty())
                open.push_back(bet.betId);
        if (open.empty()) continue;
        Position reach = selection.matched;
        for (size_t j = 0; j < closes.size(); ++j) {
            if (closes[j].side != terms.side) continue;
            for (const CloseBet& bet : closes[j].bets)
                if (cancels[j].empty() || bet.betId.empty())
                    if (const int64_t cents = liveCents(closes[j], bet))
                        reach.count(bet.side, bet.price, double(cents));
        }
        const double flat = movePerCent(terms.measure, terms.price);
        if (openBy(terms.measure, reach, terms.side) <= -flat - 1e-6) cancels[k] = std::move(open);
    }
    return cancels;
}

// The stake the close places, or none: what the least of its own measures
// leaves open of its own position, and the least of `selectionMeasures` (its
// own and those of the selection's other closes) of the selection's.
std::optional<Placement> placementOf(const CloseTerms& terms, const Selection& selection,
                                     const std::vector<std::pair<Measure, double>>& selectionMeasures) {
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
    double cents = HUGE_VAL;
    auto cap = [&cents, &terms](const std::vector<std::pair<Measure, double>>& measures, const Position& position) {
        for (const auto& [measure, flat] : measures) {
            const double open = openBy(measure, position, terms.side);
            if (open < flat - 1e-6) return false;
            cents = std::min(cents, open / movePerCent(measure, terms.price));
        }
        return true;
    };
    if (!cap(selectionMeasures, whole)) return std::nullopt;
    if (!terms.bets.empty() && !cap(measuresOf(terms), own)) return std::nullopt;
    const int64_t stake = vorn_cents::ToCentsTowardZero(cents / 100.0);
    if (stake <= 0) return std::nullopt;
    return Placement{terms.side, terms.price, stake};
}

}  // namespace

std::vector<ClosePlan> PlanCloses(const std::vector<CloseTerms>& closes, const Selection& selection,
                                  const std::vector<bool>& placing) {
    std::vector<ClosePlan> plans(closes.size());
    for (size_t k = 0; k < closes.size(); ++k)
        for (const CloseBet& bet : closes[k].bets)
            if (MustCancel(bet)) plans[k].cancels.push_back(bet.betId);
    std::vector<std::vector<std::string>> over = overClosing(closes, selection);
    // No placement carries the selection past flat by the measures of a close
    // with closing bets that may still match (its own, or one this plan
    // places), so none has another's lays cancelled. A close with none has
    // nothing to cancel: its measure does not hold back another's placement
    // (a fired stop whose bets all matched, beside a hedge that closed the
    // rest by another measure, would leave a later stop's position open).
    std::vector<bool> holding(closes.size());
    for (size_t k = 0; k < closes.size(); ++k)
        holding[k] = std::any_of(closes[k].bets.begin(), closes[k].bets.end(), [&](const CloseBet& bet) {
            return bet.side == closes[k].side && bet.openCents > 0;
        });
    Selection counted = selection;
    for (size_t k = 0; k < closes.size(); ++k) {
        ClosePlan& plan = plans[k];
        if (plan.cancels.empty()) plan.cancels = std::move(over[k]);
        if (!plan.cancels.empty() || !(closes[k].price > 1)) continue;
        if (k < placing.size() && !placing[k]) continue;
        std::vector<std::pair<Measure, double>> measures = measuresOf(closes[k]);
        for (size_t j = 0; j < closes.size(); ++j)
            if (holding[j]) addMeasuresOf(closes[j], measures);
        plan.placement = placementOf(closes[k], counted, measures);
        holding[k] = holding[k] || plan.placement.has_value();
        // The next close counts it as the selection's.
        if (plan.placement)
            counted.open.push_back({plan.placement->side, plan.placement->price, plan.placement->stakeCents, ""});
    }
    return plans;
}

ClosePlan PlanClose(const CloseTerms& terms, const Selection& selection) {
    // A close that knows no bets (a hedge) has nothing to cancel: its plan is
    // its placement alone, as PlanCloses makes it (the ladder's hedge table
    // plans one a price, so it takes no detour through the lists).
    if (terms.bets.empty()) {
        ClosePlan plan;
        if (terms.price > 1) plan.placement = placementOf(terms, selection, measuresOf(terms));
        return plan;
    }
    return PlanCloses({terms}, selection).front();
}

std::vector<std::string> PastFlat(const CloseTerms& terms, const Selection& selection) {
    return overClosing({terms}, selection).front();
}

bool CloseIsFlat(const CloseTerms& terms) {
    if (terms.bets.empty() || !(terms.price > 1)) return false;
    if (std::any_of(terms.bets.begin(), terms.bets.end(), [](const CloseBet& bet) { return bet.openCents > 0; }))
        return false;
    // No selection measures: its own position alone decides.
    return !placementOf(terms, Selection{}, {});
}

bool CloseIsFlat(const CloseTerms& terms, const Selection& selection) {
    if (CloseIsFlat(terms)) return true;
    if (!(terms.price > 1) || std::any_of(terms.bets.begin(), terms.bets.end(),
                                          [](const CloseBet& bet) { return bet.openCents > 0; }))
        return false;
    // The selection's matches alone, by its own measure at its price.
    CloseTerms alone = terms;
    alone.bets.clear();
    return !placementOf(alone, Selection{selection.matched, {}}, measuresOf(alone));
}

}  // namespace ledger
