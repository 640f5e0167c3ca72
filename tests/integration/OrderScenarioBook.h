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

// A selection's position from one side's point of view: `stake` is the
// opening side's matched stake less the closing side's, `payout` the same
// weighted by price (stake x price). A back position is flat in stakes when
// stake is 0 and hedged when payout is 0 (win and lose equal).
struct Position {
    double stake = 0;   // cents
    double payout = 0;  // cents x price
    // What closing at other prices than the opening bets' may leave past flat
    // in stakes (a hedge, a stop of type Z).
    double hedgeSlack = 0;
    double stakeTolerance = 0;  // a cent a bet
    double payoutTolerance = 0;
    int closingBets = 0;
};

// The selection's position at the fake if every live closing bet matched in
// full: bets on `openingSide` (the user's, and any the automation placed
// there) count what matched, bets on the other side (take-profits, stop
// losses, hedges) what matched and what is still open.
// The average price of what has matched on the selection's opening side (0 when nothing has).
inline double averageOpeningPrice(const std::vector<BookBet>& book, const std::string& marketId,
                                  const std::string& selectionId, const std::string& openingSide) {
    double openStake = 0, openPayout = 0;
    for (const BookBet& bet : book) {
        if (bet.marketId != marketId || bet.selectionId != selectionId || bet.side != openingSide) continue;
        openStake += double(bet.matched);
        openPayout += double(bet.matched) * bet.price;
    }
    return openStake > 0 ? openPayout / openStake : 0;
}

// What a closing bet's stake was worked out from, as the scenario saw it when
// the bet was placed. Re-pricing keeps a bet's stake, so a re-priced bet
// inherits its original's. A hedge's stake is exact for the position as it
// stood: later matches move the average opening price without changing it.
struct StakeOrigin {
    double price = 0;         // the price the stake was set at
    double openingPrice = 0;  // the average opening price it was set against; 0: the current one
};
using StakeOrigins = std::map<std::string, StakeOrigin>;  // by bet id

inline Position worstClosedPosition(const std::vector<BookBet>& book, const std::string& marketId,
                                    const std::string& selectionId, const std::string& openingSide,
                                    const StakeOrigins& origins = {}) {
    Position position;
    double openStake = 0, openPayout = 0;
    for (const BookBet& bet : book) {
        if (bet.marketId != marketId || bet.selectionId != selectionId || bet.side != openingSide) continue;
        openStake += double(bet.matched);
        openPayout += double(bet.matched) * bet.price;
    }
    const double currentOpeningPrice = openStake > 0 ? openPayout / openStake : 0;
    position.stake = openStake;
    position.payout = openPayout;
    for (const BookBet& bet : book) {
        if (bet.marketId != marketId || bet.selectionId != selectionId) continue;
        position.stakeTolerance += 1;
        position.payoutTolerance += bet.price;
        if (bet.side == openingSide) continue;
        const double closing = double(bet.matched + bet.remaining);
        ++position.closingBets;
        position.stake -= closing;
        position.payout -= closing * bet.price;
        // A hedge at q closes p/q of a stake matched at p; a stop that zeroes the
        // win (type Z) (p-1)/(q-1) of it. Measured at the price the stake was set
        // at, against the opening price it was set against (see StakeOrigin).
        const auto origin = origins.find(bet.betId);
        const double stakePrice = origin != origins.end() ? origin->second.price : bet.price;
        const double openingPrice = origin != origins.end() && origin->second.openingPrice > 0
                                        ? origin->second.openingPrice
                                        : currentOpeningPrice;
        const double gap = std::fabs(openingPrice - stakePrice);
        if (openingPrice > 1)
            position.hedgeSlack +=
                closing * gap / (bet.strategy == "stop loss" ? openingPrice - 1 : openingPrice);
    }
    return position;
}

// Whether closing bets could take the position past flat: over-closed both in
// stakes (beyond what hedging at other prices explains) and in payouts. A stop
// that closes the stake at a worse price leaves the payout past flat, a hedge
// at a better price the stake; neither, nor a mix of them, crosses both.
inline bool crossesFlat(const Position& position) {
    return position.closingBets > 0 && position.stake < -(position.stakeTolerance + position.hedgeSlack) &&
           position.payout < -position.payoutTolerance;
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
