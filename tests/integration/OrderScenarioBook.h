// The fake exchange's own record of the bets it holds (GET /_fake/orders/book)
// as the randomized order scenarios read it (the order fixtures' fakeBets reads
// the same entries), and what that record says of a selection: its position in
// stakes and in payouts, to the cent, and whether the bets that close it could
// take it past flat. Also the exchange's price ladder, for moving a price by
// ticks.
//
// Plain values and free functions: no lock, no thread; the caller reads the
// record when the program is at rest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace order_scenario {

// Whole cents of a stake the fake keeps to two decimals.
inline int64_t cents(double amount) {
    return std::llround(amount * 100);
}

// One bet of the fake's book.
struct BookBet {
    std::string betId, marketId, selectionId, side, status, reference, strategy, persistence;
    double price = 0;
    int64_t size = 0, matched = 0, remaining = 0, cancelled = 0, lapsed = 0;  // cents
    bool settled = false;

    bool live() const { return status == "EXECUTABLE" && !settled && remaining > 0; }
    // The state a stream report carries: a change of any of these is reported.
    std::string state() const {
        return status + "|" + std::to_string(matched) + "|" + std::to_string(remaining) + "|" +
               std::to_string(cancelled) + "|" + std::to_string(lapsed) + "|" + (settled ? "S" : "");
    }
};

// Calls `each` with every bet entry of the book's text (GET /_fake/orders/book),
// in placement order.
template <typename Each>
void forEachBookEntry(const std::string& text, Each each) {
    vornXMLDoc document;
    document.parseXMLFromCString(text.c_str(), long(text.size()));
    for (vornXMLNodeIterator it(document.root); it.cell; it++) {
        if (it.first().compare("bets") != 0) continue;
        vornXMLNode* entry = it.second();
        if (entry->find("betId")->getValue().empty()) continue;  // an empty array's own node
        each(entry);
    }
}

// The bets of the book's JSON (the fake's reply re-read as JSON text), in placement order.
inline std::vector<BookBet> readBook(const std::string& text) {
    std::vector<BookBet> bets;
    forEachBookEntry(text, [&](vornXMLNode* entry) {
        BookBet bet;
        bet.betId = entry->find("betId")->getValue();
        bet.marketId = entry->find("marketId")->getValue();
        bet.selectionId = entry->find("selectionId")->getValue();
        bet.side = entry->find("side")->getValue();
        bet.status = entry->find("status")->getValue();
        bet.reference = entry->find("customerOrderRef")->getValue();
        bet.strategy = entry->find("customerStrategyRef")->getValue();
        bet.persistence = entry->find("persistenceType")->getValue();
        entry->find("price")->getValue(bet.price);
        auto amount = [&](const char* name) {
            double value = 0;
            entry->find(name)->getValue(value);
            return cents(value);
        };
        bet.size = amount("size");
        bet.matched = amount("sizeMatched");
        bet.remaining = amount("sizeRemaining");
        bet.cancelled = amount("sizeCancelled");
        bet.lapsed = amount("sizeLapsed");
        const std::string settled = entry->find("settled")->getValue();
        bet.settled = settled == "true" || settled == "1";
        bets.push_back(bet);
    });
    return bets;
}

// A runner's matched stake on one side: cents, and cents x price.
struct Matched {
    int64_t stake = 0;
    double payout = 0;
};

// What the book holds matched on one side of a selection (the order stream's
// "mb" / "ml" for that runner).
inline Matched matchedOn(const std::vector<BookBet>& book, const std::string& selectionId, const std::string& side) {
    Matched matched;
    for (const BookBet& bet : book)
        if (bet.selectionId == selectionId && bet.side == side) {
            matched.stake += bet.matched;
            matched.payout += double(bet.matched) * bet.price;
        }
    return matched;
}

// What a closing bet's stake was worked out to close, as the scenario knows it:
// the position's stake (a take-profit or a stop of type N), its payout (a hedge
// or a stop of type H: win and lose equal) or its win (a stop of type Z).
enum class Measure { Stake = 0, Payout = 1, Win = 2 };
inline const char* measureName(Measure measure) {
    return measure == Measure::Stake ? "stake" : measure == Measure::Payout ? "payout" : "win";
}

// A closing bet as the scenario saw it placed: what it closes, the price its
// stake was set at (a re-priced bet keeps its original's stake, and so its
// original's stake price) and the price of the position it closes (the
// protected bet's, or what was left of the position when it was placed).
struct ClosingBet {
    Measure measure = Measure::Stake;
    double stakePrice = 0;      // 0: its own price
    double protectedPrice = 0;  // 0: its own stake price (no allowance)
    // A hedge closes the position as it is, so it also closes what the closing
    // bets before it left open beyond their exact closes (a take-profit's
    // locked-in profit): their allowances when it was placed, which it takes
    // back in the share of `standing` (its cents then) that still stands.
    double absorbed[3] = {0, 0, 0};
    double standing = 0;
    // The most cents of it that close exactly in its measure: what was left of
    // the position it closes when it was placed, as a stake at its price (0:
    // no limit). Only that part earns allowances; what it stands for beyond
    // is past flat in every measure, whatever was left (a locked-in profit
    // that a hedge of 3.33 closes gives a hedge of 20 no excuse in stake).
    double cap = 0;
    // The user's bet it closes, for a take-profit or a stop (a hedge's: empty).
    std::string protects{};
};
using ClosingBets = std::map<std::string, ClosingBet>;  // by bet id

// A selection's position from its opening side's point of view, counting the
// closing bets (the other side's) as if all that is live of them matched:
// `stake` is the opening side's matched stake less the closing side's,
// `payout` the same weighted by price (cents x price); the win is their
// difference. A back of 10 at 3.00 with nothing against it is stake 1000,
// payout 3000, win 2000; it is flat in stake when a lay of 10 matched, hedged
// (win and lose equal) when the payout is 0, and its win is 0 when the win is.
struct Position {
    double stake = 0;
    double payout = 0;
    double win() const { return payout - stake; }
    // What re-pricing closing bets above the prices their stakes were set at
    // took off the payout (and the win): the trader's own doing.
    double repriced = 0;
    // How far each closing bet, exact in its own measure, goes past the exact
    // close of the position it closes in the other measures: a lay of 10 at
    // 3.20 stopping a back of 10 at 3.00 is flat in stake and 2.00 past in
    // payout; a hedge at 2.50 of the same back lays 12, 2.00 past in stake.
    double allowance[3] = {0, 0, 0};
    // What the cent a closing stake is rounded to can do at the dearest
    // closing price, whatever the number of bets: a stake is rounded toward
    // zero, so rounding never takes a position past flat by more.
    double tolerance[3] = {0, 0, 0};
    bool uses[3] = {false, false, false};  // the measures closing bets close by
    int closingBets = 0;

    // How far the position is on the far side of flat in `measure` (negative:
    // short of it), beyond what each bet's own measure and price and the cents
    // of rounding explain.
    double pastFlat(Measure measure) const {
        const int m = int(measure);
        const double value = measure == Measure::Stake ? stake : (measure == Measure::Payout ? payout : win()) + repriced;
        return -(value + allowance[m]) - tolerance[m];
    }
};

// The stake at `protectedPrice` that closes as much of a position as
// `closing` cents at `price` close in `measure`.
inline double exactStake(Measure measure, double closing, double price, double protectedPrice) {
    if (measure == Measure::Payout) return closing * price / protectedPrice;
    if (measure == Measure::Win) return closing * (price - 1) / (protectedPrice - 1);
    return closing;
}

// The allowances of one closing bet of `closing` cents at `price` (the price
// its stake was set at) that closes `measure` of a position at `protectedPrice`.
inline void allow(Position& position, Measure measure, double closing, double price, double protectedPrice) {
    if (!(protectedPrice > 1)) return;
    const double exact = exactStake(measure, closing, price, protectedPrice);
    position.allowance[int(Measure::Stake)] += closing - exact;
    position.allowance[int(Measure::Payout)] += closing * price - exact * protectedPrice;
    position.allowance[int(Measure::Win)] += closing * (price - 1) - exact * (protectedPrice - 1);
}

// What a closing bet (`role`, `closing` cents at `price`) closes exactly of
// the position it closes: stake and payout at its protected price (as it
// stands when it has none).
struct ExactClose {
    double stake = 0, payout = 0;
};
inline ExactClose exactClose(const ClosingBet& role, double closing, double price) {
    const double stakePrice = role.stakePrice > 0 ? role.stakePrice : price;
    if (!(role.protectedPrice > 1)) return {closing, closing * price};
    const double exact = exactStake(role.measure, closing, stakePrice, role.protectedPrice);
    return {exact, exact * role.protectedPrice};
}

inline Position closedPosition(const std::vector<BookBet>& book, const std::string& marketId,
                               const std::string& selectionId, const std::string& openingSide,
                               const ClosingBets& closingBets) {
    Position position;
    for (const BookBet& bet : book) {
        if (bet.marketId != marketId || bet.selectionId != selectionId) continue;
        if (bet.side == openingSide) {
            position.stake += double(bet.matched);
            position.payout += double(bet.matched) * bet.price;
            continue;
        }
        const double closing = double(bet.matched + bet.remaining);
        ++position.closingBets;
        // A cent of stake, and the cent an allowance's share of the position
        // it closes is, at this bet's price.
        position.tolerance[int(Measure::Stake)] = 2;
        position.tolerance[int(Measure::Payout)] = std::max(position.tolerance[int(Measure::Payout)], 2 * bet.price);
        position.tolerance[int(Measure::Win)] = std::max(position.tolerance[int(Measure::Win)], 2 * (bet.price - 1));
        position.stake -= closing;
        position.payout -= closing * bet.price;
        const auto known = closingBets.find(bet.betId);
        const ClosingBet role = known != closingBets.end() ? known->second : ClosingBet{};
        position.uses[int(role.measure)] = true;
        const double stakePrice = role.stakePrice > 0 ? role.stakePrice : bet.price;
        // A re-price to a higher price, where the bet closes more payout, is the
        // trader's doing; one to a lower price leaves payout open that a later
        // hedge may close, and allows nothing.
        position.repriced += closing * std::max(0.0, bet.price - stakePrice);
        allow(position, role.measure, role.cap > 0 ? std::min(closing, role.cap) : closing, stakePrice,
              role.protectedPrice);
        if (role.standing > 0)
            for (int m = 0; m < 3; ++m) position.allowance[m] -= role.absorbed[m] * closing / role.standing;
    }
    return position;
}

// Files in `hedge` the allowances of the closing bets `before` it (the
// selection's position as it was placed) and the cents it stood for then.
inline void absorbSlack(ClosingBet& hedge, const Position& before, double standing) {
    for (int m = 0; m < 3; ++m) hedge.absorbed[m] = before.allowance[m];
    hedge.standing = standing;
}

// Whether the closing bets, if all that is live of them matched, take the
// position past flat in every measure they close by, beyond each bet's own
// allowances: a stop of type N 10 % over is past flat, whatever its price.
inline bool crossesFlat(const Position& position) {
    if (position.closingBets == 0) return false;
    for (Measure measure : {Measure::Stake, Measure::Payout, Measure::Win})
        if (position.uses[int(measure)] && position.pastFlat(measure) <= 0) return false;
    return true;
}

// The price a closing bet that a re-price moved to `newPrice` counts as set
// at, from `stakePrice`, where it counted before. A hedge's or a stop's duty
// closes at its own price from then on and tops up there what a move down
// left open: the moved bet counts as set at the lower price, and a move up
// from there is the trader's doing. A take-profit has no duty: it keeps the
// price its stake was set at, unless a hedge counted it as closing the
// position (`hedgeCounted`), whose duty tops up its move down as its own bet's.
inline double repricedStakePrice(const std::string& strategy, double stakePrice, double newPrice,
                                 bool hedgeCounted = false) {
    const bool duty = strategy == "hedge" || strategy == "stop loss" || hedgeCounted;
    return duty ? std::min(stakePrice, newPrice) : stakePrice;
}

// Pairs each bet a re-price placed with the bet it replaces. `moved` are the
// bets the re-price moves (every open bet of one selection and side at one
// price), as they stood before it; `after` is the book after it. A new bet is
// one of `after` at `newPrice` on the moved bets' selection and side, with a
// moved bet's strategy, for which `isNew` holds; it replaces the moved bet
// whose cancelled stake grew by its stake, else the first of its strategy
// left. Returns the new bet's id -> the bet it replaces.
template <typename IsNew>
std::map<std::string, BookBet> pairRepriced(const std::vector<BookBet>& moved, const std::vector<BookBet>& after,
                                            double newPrice, IsNew isNew) {
    std::map<std::string, BookBet> pairs;
    std::map<std::string, bool> paired;  // moved bet id -> replaced
    for (const bool bySize : {true, false})
        for (const BookBet& bet : after) {
            if (pairs.count(bet.betId) || cents(bet.price) != cents(newPrice) || !isNew(bet)) continue;
            for (const BookBet& old : moved) {
                if (paired[old.betId] || bet.betId == old.betId || bet.selectionId != old.selectionId ||
                    bet.side != old.side || bet.strategy != old.strategy)
                    continue;
                int64_t cancelled = 0;
                for (const BookBet& now : after)
                    if (now.betId == old.betId) cancelled = now.cancelled - old.cancelled;
                if (bySize && cancelled != bet.size) continue;
                pairs[bet.betId] = old;
                paired[old.betId] = true;
                break;
            }
        }
    return pairs;
}

// The cap of a closing bet at `price` that closes `measure` of what `left`
// holds open (its stake and payout after the closing bets before it, their
// allowances counted): the stake that closes it exactly, and a cent for the
// rounding; a cent when nothing was left.
inline double capOf(Measure measure, double price, double stake, double payout) {
    double exact = stake;
    if (measure == Measure::Payout) exact = payout / price;
    if (measure == Measure::Win) exact = (payout - stake) / (price - 1);
    return std::max(0.0, exact) + 1;
}

// The price of what a bet's closing bets left open (`stake` cents, `payout`
// cents x price), which a stop closes in `measure`: any stop, by stake too,
// sizes against what is left, so a take-profit by payout at another price
// moves the price its stop closes at. `betPrice` while nothing is left, and
// past any price once only a locked-in payout is (a stop by stake then has
// nothing to close).
inline double priceLeftOpen(Measure measure, double betPrice, double stake, double payout) {
    if (stake > 0 && payout > 0) return payout / stake;
    if (payout > 0 && measure != Measure::Stake) return 1e9;
    return betPrice;
}

// How much of the position is left open in `measure`, as a closing stake at
// `price` (the stake that would close it): the stake, the payout over the
// price, or the win over the price less 1. A re-price's slack is not added:
// it excuses closing past flat, while what is open is the position itself.
inline double openAsStake(const Position& position, Measure measure, double price) {
    switch (measure) {
        case Measure::Stake:
            return position.stake;
        case Measure::Payout:
            return position.payout / price;
        default:
            return position.win() / (price - 1);
    }
}

// ---- the exchange's price ladder ----------------------------------------------------

// (upper bound of the band, tick) as the exchange draws its ladder.
inline const std::vector<std::pair<double, double>>& ladderBands() {
    static const std::vector<std::pair<double, double>> bands = {
        {2.0, 0.01}, {3.0, 0.02}, {4.0, 0.05}, {6.0, 0.1},   {10.0, 0.2},
        {20.0, 0.5}, {30.0, 1.0}, {50.0, 2.0}, {100.0, 5.0}, {1000.0, 10.0}};
    return bands;
}

// `price` (on the ladder) moved by `ticks` (up when positive), kept within 1.01 and 1000.
inline double movedByTicks(double price, int ticks) {
    for (; ticks != 0; ticks += ticks > 0 ? -1 : 1) {
        double low = 1.0;
        for (const auto& band : ladderBands()) {
            const bool up = ticks > 0;
            if (up ? price < band.first - 1e-9 : price <= band.first + 1e-9 && price > low + 1e-9) {
                price += up ? band.second : -band.second;
                break;
            }
            low = band.first;
        }
        price = std::round(price * 100) / 100;
        if (price < 1.01) return 1.01;
        if (price > 1000) return 1000;
    }
    return price;
}

// A price as the pages write it ("3.05").
inline std::string priceText(double price) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

// Cents as an amount ("4.37").
inline std::string amountText(int64_t amount) {
    const long long whole = amount < 0 ? -static_cast<long long>(amount) : static_cast<long long>(amount);
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", amount < 0 ? "-" : "", whole / 100, whole % 100);
    return text;
}

}  // namespace order_scenario
