// The closing duties the randomized order scenarios expect of the program, by
// the user's bet id: a stop loss that fired, or a hedge of the bet's
// selection; when one begins and ends, and whether a selection is left open
// after them.
//
// Plain values and free functions: no lock, no thread; the caller reads the
// book when the program is at rest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "integration/OrderScenarioBook.h"

namespace order_scenario {

// A closing duty on one of the user's bets: a stop loss that fired (covering
// what had matched of the bet once that step was over), or a hedge of its
// selection (covering what had matched when it was asked).
struct Duty {
    Measure measure = Measure::Stake;  // what it closes by
    double price = 0;                  // the stop's or the hedge's price
    int64_t matched = 0;               // cents of the bet it covers
    bool hedge = false;
};

// What a fired stop leaves open of `cents` matched at `price` once its
// closing bets close them exactly by its measure at its price: a type-N
// stop's back of 10 at 5.40 of a lay of 10 at 6.00 leaves 6.00 of payout.
inline Position leftByStop(const Duty& stop, double price, int64_t cents) {
    double closing = double(cents);  // the stake that closes them in the stop's measure
    if (stop.measure == Measure::Payout) closing = double(cents) * price / stop.price;
    if (stop.measure == Measure::Win) closing = double(cents) * (price - 1) / (stop.price - 1);
    Position left;
    left.stake = double(cents) - closing;
    left.payout = double(cents) * price - closing * stop.price;
    return left;
}

struct DutyBook {
    std::map<std::string, Duty> byBet;
    // Selection id -> the references of the user's bets when its last hedge
    // was asked: a bet outside them is one the trader placed after it.
    std::map<std::string, std::set<std::string>> knownAtHedge;

    // Whether a stop that fires on `betId` becomes its duty: a duty the bet
    // holds keeps it, but for a hedge that covered none of the bet (all of it
    // matched after the hedge, which leaves that to the bet's own stop).
    bool stopMayTake(const std::string& betId) const {
        auto held = byBet.find(betId);
        return held == byBet.end() || (held->second.hedge && held->second.matched == 0);
    }
    // Takes up a duty begun by a step (a hedge replaces what the bet held);
    // returns whether it is a stop that now fires.
    bool begin(const std::string& betId, const Duty& duty) {
        if (!duty.hedge && !stopMayTake(betId)) return false;
        byBet[betId] = duty;
        return !duty.hedge;
    }
    // A bet the trader placed on a selection after its hedge ends the hedge's
    // duties there once the program is `told` of it (the program says so in
    // red: what is left is the trader's to look after); fired stops go on.
    void endHedgesByLaterBets(const std::vector<BookBet>& bets, const std::function<bool(const BookBet&)>& told) {
        for (const BookBet& bet : bets) {
            auto known = knownAtHedge.find(bet.selectionId);
            if (known == knownAtHedge.end() || bet.strategy != "original" || known->second.count(bet.reference) ||
                !told(bet))
                continue;
            for (const BookBet& each : bets) {
                auto duty = byBet.find(each.betId);
                if (each.selectionId == bet.selectionId && duty != byBet.end() && duty->second.hedge) byBet.erase(duty);
            }
            knownAtHedge.erase(known);
        }
    }

    // The measures a duty on `betId` closes to flat by: its own, and for a stop
    // those of the bet's take-profits that matched or stand, since a stop
    // never goes past flat by any of them (a type-Z stop of a lay whose
    // type-N take-profit matched 0.09 backs no more than the stake left).
    static std::vector<Measure> measuresOf(const std::string& betId, const Duty& duty,
                                           const std::vector<BookBet>& bets, const ClosingBets& closingBets) {
        std::vector<Measure> measures = {duty.measure};
        if (duty.hedge) return measures;
        for (const BookBet& bet : bets) {
            auto role = closingBets.find(bet.betId);
            if (bet.strategy != "Tick Offset" || role == closingBets.end() ||
                role->second.protects != betId || bet.matched + bet.remaining <= 0)
                continue;
            if (std::find(measures.begin(), measures.end(), role->second.measure) == measures.end())
                measures.push_back(role->second.measure);
        }
        return measures;
    }

    // What the duties of a selection leave open: empty when it is closed or no
    // duty covers it, else what is open, by which duty. What no duty covers (a
    // bet without a stop, or what matched after its stop fired or after the
    // hedge) may stay open, and so may what a fired stop's exact close leaves
    // of what it covers, which a hedge leaves to that stop; the rest may not,
    // by more than the minimum stake and a cent, in any measure the duty
    // closes to flat by.
    std::string leftOpen(const std::vector<BookBet>& bets, const std::string& marketId,
                         const std::string& selectionId, const std::string& side,
                         const ClosingBets& closingBets) const {
        std::vector<std::pair<const Duty*, std::vector<Measure>>> covering;  // each with measuresOf
        std::vector<std::pair<double, int64_t>> uncovered;  // (price, cents) of matched parts no duty covers
        std::vector<Position> stopped;  // what the fired stops leave of what they cover
        for (const BookBet& bet : bets) {
            if (bet.selectionId != selectionId || bet.side != side || bet.matched <= 0) continue;
            auto duty = byBet.find(bet.betId);
            const int64_t covered = duty == byBet.end() ? 0 : std::min(duty->second.matched, bet.matched);
            if (covered > 0)
                covering.push_back({&duty->second, measuresOf(bet.betId, duty->second, bets, closingBets)});
            if (covered > 0 && !duty->second.hedge) stopped.push_back(leftByStop(duty->second, bet.price, covered));
            if (bet.matched > covered) uncovered.push_back({bet.price, bet.matched - covered});
        }
        if (covering.empty()) return "";
        // A hedge closes the whole selection by payout; stops each by their own
        // measure (a mix of kinds is closed when one of them is).
        bool hedged = false;
        for (const auto& entry : covering) hedged = hedged || entry.first->hedge;
        const Position position = closedPosition(bets, marketId, selectionId, side, closingBets);
        std::string open;
        for (const auto& [duty, measures] : covering) {
            if (hedged && !duty->hedge) continue;
            for (const Measure measure : measures) {
                // The minimum stake, the rounding, and what is not this duty's to close.
                double notOurs = 0;
                for (const auto& part : uncovered) {
                    Position alone;
                    alone.stake = double(part.second);
                    alone.payout = double(part.second) * part.first;
                    notOurs += std::max(0.0, openAsStake(alone, measure, duty->price));
                }
                for (const Position& rest : stopped)
                    if (hedged) notOurs += std::max(0.0, openAsStake(rest, measure, duty->price));
                const double left = openAsStake(position, measure, duty->price);
                if (left <= 100 + position.tolerance[int(Measure::Stake)] + notOurs) return "";
                if (measure != duty->measure) continue;
                open = amountText(int64_t(left)) + " by " + measureName(measure) + " at " +
                       priceText(duty->price) + (duty->hedge ? " (hedge)" : " (stop loss)") +
                       (notOurs > 0 ? ", " + amountText(int64_t(notOurs)) + " of it no duty's" : "");
            }
        }
        return open;
    }
};

}  // namespace order_scenario
