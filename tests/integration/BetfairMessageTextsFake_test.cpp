// The message log's texts, one table of the kinds of entry and what each says,
// against the fake exchange: a bet is named by its runner and market as the
// catalogue names them beside their ids, with no internal word and no blank
// bet id; a placement sent again is never said not to have been; an unknown
// outcome the order stream settles gets its "Placed Order"; Betfair's reason
// for a refusal comes first, in words; a cancel of a bet no longer open writes
// one entry, the true one; a bet Betfair lapsed says so.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornMoney.h"
#include "integration/OrdersFakeTest.h"

namespace {

using orders_test::document;

const char* const kPlace = "Trap 1 (selection 42) in A4 480m Romford (market 1.5)";

class BetfairMessageTextsFake : public OrdersFakeTest {};

TEST_F(BetfairMessageTextsFake, EachKindOfEntrySaysWhatHappenedInWords) {
    // The program's one client (the stream's entries reach the current client's log).
    BetfairNG::terminate();
    auto open = openMarket("1.5", BetfairNG::instance());
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        runner->betPlace = kPlace;
    }
    // As the placement thread places: registered on the runner first.
    auto placeOne = [&](const std::shared_ptr<QLNOrder>& order) { client.ledger().placeOrdersBG("1.5", {order}); };
    auto betOf = [](const std::shared_ptr<QLNOrder>& order) {
        for (const FakeBet& bet : fakeBets())
            if (bet.customerOrderRef == order->referenceOrder()) return bet;
        return FakeBet{};
    };
    const std::string where = std::string(" on ") + kPlace;
    std::shared_ptr<QLNOrder> resent;  // placed, its reply lost: settled by the stream in a later row

    std::string cancelled;  // a bet cancelled at Betfair whose report has not come
    struct Row {
        const char* kind;
        // Acts, and gives the entries it must have written, in order.
        std::function<std::vector<std::string>()> act;
        std::function<void()> before = nullptr;  // what comes first, its entries not counted
    } rows[] = {
        {"a bet placed names its runner and market", [&] {
             auto order = toolOrder(client, "42", "back", 3.5, 2);
             placeOne(order);
             return std::vector<std::string>{"Placed Order|back 2.00 @ 3.50" + where + " BetID: " + betOf(order).betId +
                                             "|blue"};
         }},
        {"a placement sent again, the copy refused as a repeat", [&] {
             control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
             resent = toolOrder(client, "42", "lay", 3.6, 3);
             placeOne(resent);
             return std::vector<std::string>{
                 "Unknown Order Status|Quillon sent the bet order(s) to Betfair but no complete reply came back. "
                 "Quillon sent them once more on a new connection under the same customer reference, and Betfair "
                 "refused that copy as a repeat: the first reached Betfair, and they are placed at most once. "
                 "Whether they were placed is not known yet; they show once Betfair reports them, and Quillon asks "
                 "Betfair for them. Please proceed with caution. The following orders were affected: lay 3.00 @ 3.60" +
                 where + "|red"};
         }},
        {"a placement sent again, the copy unanswered too", [&] {
             control("/_fake/orders/fault",
                     R"({"operation": "placeOrders", "action": "drop", "placed": false, "times": 2})");
             placeOne(toolOrder(client, "42", "back", 3.7, 2));
             return std::vector<std::string>{
                 "Unknown Order Status|Quillon sent the bet order(s) to Betfair but no complete reply came back. "
                 "Quillon sent them once more on a new connection under the same customer reference (Betfair "
                 "places such a copy at most once), and no reply came back to that either, so it is not known "
                 "whether they were placed; they show once Betfair reports them, and Quillon asks Betfair for them. "
                 "Please proceed with caution. The following orders were affected: back 2.00 @ 3.70" +
                 where + "|red"};
         }},
        {"an unknown outcome the order stream settles", [&] {
             const FakeBet bet = betOf(resent);
             streamReport(client, bet.betId, 3.6, 3, 0, bet.customerOrderRef, "L");
             client.ledger().resolveUnknownOutcomes();
             return std::vector<std::string>{"Placed Order|LAY 3.00 @ 3.60" + where + " BetID: " + bet.betId +
                                             " (Betfair's order stream reports the bet)|blue"};
         }},
        {"a refusal gives Betfair's reason first, in words", [&] {
             script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE",
                 "errorCode": "MARKET_SUSPENDED", "marketId": "1.5", "instructionReports": [
                 {"status": "FAILURE", "errorCode": "ERROR_IN_ORDER"}]}})");
             placeOne(toolOrder(client, "42", "back", 3.8, 2));
             return std::vector<std::string>{
                 "Failed Order|back 2.00 @ 3.80" + where + " failed: the market is suspended (MARKET_SUSPENDED).|red",
                 "Failed Order(s)|The following bet orders failed: back 2.00 @ 3.80" + where + "|red"};
         }},
        {"a cancel of a bet already cancelled: one entry, the true one",
         [&] {
             int result = 0;
             client.ledger().cancelOrders("1.5", cancelled, result);
             return std::vector<std::string>{
                 "Cancel Order|Quillon asked Betfair to cancel 1 bet of market 1.5: " + cancelled + ".|blue",
                 "Cancel Order|Bet " + cancelled +
                     " was no longer open to cancel: Betfair lists it as matched 0.00, lapsed 0.00, cancelled "
                     "2.00.|red"};
         },
         [&] {
             cancelled = placeAndReport(*open, *runner, {{3.9, 2}})[0]->betId();
             int result = 0;
             client.ledger().cancelOrders("1.5", cancelled, result);  // cancelled at Betfair, not yet reported
         }},
        {"a bet Betfair lapsed as the market turned in play", [&] {
             open->book->inPlay.store(true);
             auto change = document(
                 "{\"id\": 42, \"uo\": [{\"id\": \"77\", \"p\": 4.0, \"s\": 2, \"side\": \"B\", \"status\": \"EC\", "
                 "\"pt\": \"L\", \"ot\": \"L\", \"pd\": 1, \"sm\": 0, \"sr\": 0, \"sl\": 2, \"sc\": 0, \"sv\": 0}]}");
             vornXMLNodeIterator members(change->root);
             client.processMarketOrderChange("1.5", members, true, "");
             return std::vector<std::string>{"Lapsed Order|Betfair lapsed bet 77 (BACK 2.00 @ 4.0 on " +
                                             std::string(kPlace) +
                                             "): its 2.00 unmatched is gone, as the market turned in play.|orange"};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        if (row.before) row.before();
        const size_t before = messages(client).size();
        const std::vector<std::string> expected = row.act();
        ASSERT_TRUE(orders_test::waitForOrderThreads(client));
        const std::vector<std::string> log = messages(client);
        const std::vector<std::string> added(log.begin() + std::min(before, log.size()), log.end());
        EXPECT_EQ(added, expected);
        for (const std::string& line : added) {
            EXPECT_EQ(line.find("BetID: |"), std::string::npos) << "a blank bet id: " << line;
            EXPECT_EQ(line.find("BetID:  "), std::string::npos) << "a blank bet id: " << line;
            EXPECT_EQ(line.find("QLN"), std::string::npos) << "a customer reference: " << line;
            EXPECT_EQ(line.find(" original"), std::string::npos) << "a strategy name: " << line;
        }
    }
}

}  // namespace
