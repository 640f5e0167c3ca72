// The order stream of the randomized order scenarios: the test stands in for
// the exchange's order stream and hands the program's stream reader
// (BetfairMarketBook::fromJsonOrders, which routes through
// BetfairNG::current()) order change messages made from the fake's book, so
// that the test decides whether each report arrives at once, late, or never.
//
// changes() makes one message per bet whose state at the fake changed since
// the last call (the bet as the exchange reports it, with its runner's
// matched stakes by price); image() one full image of every runner with bets.
// Single-threaded: the test thread owns it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "integration/OrderScenarioBook.h"
#include "trading/market/BetfairMarketBook.h"

namespace order_scenario {

class StandInOrderStream {
public:
    struct Report {
        std::string betId;
        std::string state;  // the bet's state it carries (BookBet::state)
        std::string line;
        std::string selectionId;
        Matched back, lay;  // the runner's matched stakes it carries ("mb", "ml")
    };

    explicit StandInOrderStream(std::string market) : marketId(std::move(market)) {}

    // A message for each bet whose state changed since the last call (a new bet included).
    std::vector<Report> changes(const std::vector<BookBet>& book) {
        std::vector<Report> reports;
        for (const BookBet& bet : book) {
            if (bet.marketId != marketId) continue;
            std::string& last = seen[bet.betId];
            if (last == bet.state()) continue;
            last = bet.state();
            reports.push_back({bet.betId, last, message(runnerChange(book, bet.selectionId, {bet}, false)),
                               bet.selectionId, matchedOn(book, bet.selectionId, "BACK"),
                               matchedOn(book, bet.selectionId, "LAY")});
        }
        return reports;
    }

    // A full image of every runner of the market that has bets (as after a
    // reconnection), leaving out the finished bets `leaveOut` names (the
    // exchange keeps a finished bet in images only for a while).
    template <typename LeaveOut>
    std::string image(const std::vector<BookBet>& book, LeaveOut leaveOut) {
        std::map<std::string, std::vector<BookBet>> bySelection;
        for (const BookBet& bet : book) {
            if (bet.marketId != marketId) continue;
            std::vector<BookBet>& listed = bySelection[bet.selectionId];
            seen[bet.betId] = bet.state();
            if (!bet.live() && leaveOut(bet)) continue;
            listed.push_back(bet);
        }
        std::string changes;
        for (const auto& entry : bySelection)
            changes += (changes.empty() ? "" : ", ") + runnerChange(book, entry.first, entry.second, true);
        return message(changes);
    }

    // Hands one message to the program's order stream reader.
    bool deliver(const std::string& line) { return holder.fromJsonOrders(line); }

private:
    static std::string order(const BookBet& bet) {
        const char* persistence = bet.persistence == "LAPSE"             ? "L"
                                  : bet.persistence == "MARKET_ON_CLOSE" ? "MOC"
                                                                         : "P";
        return "{\"id\": \"" + bet.betId + "\", \"p\": " + priceText(bet.price) +
               ", \"s\": " + amountText(bet.size) + ", \"side\": \"" + (bet.side == "BACK" ? "B" : "L") +
               "\", \"status\": \"" + (bet.status == "EXECUTABLE" ? "E" : "EC") + "\", \"pt\": \"" +
               persistence + "\", \"ot\": \"L\", \"pd\": 1700000000000, \"sm\": " + amountText(bet.matched) +
               ", \"sr\": " + amountText(bet.remaining) + ", \"sl\": " + amountText(bet.lapsed) +
               ", \"sc\": " + amountText(bet.cancelled) +
               ", \"sv\": 0, \"avp\": " + (bet.matched > 0 ? priceText(bet.price) : std::string("0")) +
               ", \"rfo\": \"" + bet.reference + "\", \"rfs\": \"" + bet.strategy + "\"}";
    }

    // The runner's matched stakes of one side by price, as "mb" / "ml" pairs.
    static std::string matchedLadder(const std::vector<BookBet>& book, const std::string& selectionId,
                                     const std::string& side) {
        std::map<std::string, int64_t> byPrice;
        for (const BookBet& bet : book)
            if (bet.selectionId == selectionId && bet.side == side && bet.matched > 0)
                byPrice[priceText(bet.price)] += bet.matched;
        std::string pairs;
        for (const auto& level : byPrice)
            pairs += (pairs.empty() ? "[" : ", [") + level.first + ", " + amountText(level.second) + "]";
        return "[" + pairs + "]";
    }

    std::string runnerChange(const std::vector<BookBet>& book, const std::string& selectionId,
                             const std::vector<BookBet>& bets, bool fullImage) const {
        std::string orders;
        for (const BookBet& bet : bets) orders += (orders.empty() ? "" : ", ") + order(bet);
        return "{\"id\": \"" + marketId + "\", \"orc\": [{\"id\": " + selectionId +
               (fullImage ? ", \"fullImage\": true" : "") + ", \"uo\": [" + orders +
               "], \"mb\": " + matchedLadder(book, selectionId, "BACK") +
               ", \"ml\": " + matchedLadder(book, selectionId, "LAY") + "}]}";
    }

    std::string message(const std::string& marketChanges) {
        return "{\"op\": \"ocm\", \"id\": 3, \"clk\": \"" + std::to_string(++clock) +
               "\", \"pt\": 1700000000000, "
               "\"oc\": [" +
               marketChanges + "]}";
    }

    const std::string marketId;
    BetfairMarketBook holder;
    std::map<std::string, std::string> seen;  // bet id -> state last reported or withheld
    long clock = 0;
};

}  // namespace order_scenario
