// Orders that close or cancel, against the fake exchange, in the moments before
// the order stream has reported what was sent: cancels reach every live bet
// the tool knows of (by the bet id the placeOrders reply gave) and say so when
// they reach nothing; cancel all is the exchange's market-wide cancel; a hedge
// is checked (market open, price on the ladder, side that closes, stake) before
// anything is cancelled and counts the closing bets it cancels; a re-price
// waits for an open market.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using orders_test::document;
using orders_test::waitForOrderThreads;

const char* const kClosingSuccess = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";

class BetfairNGClosingOrdersFakeThreads : public OrdersFakeTest {
protected:
    // A bet sent through the placement body: filed as a pre-order and placed,
    // so it has the bet id of the reply, but not reported by the order stream.
    std::shared_ptr<QLNOrder> sendOnly(BetfairNG& client, const std::string& selectionId,
                                       const std::string& side, double price, double size,
                                       const std::string& strategy = "original") {
        auto order = toolOrder(client, selectionId, side, price, size, strategy);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_FALSE(order->betId().empty());
        EXPECT_TRUE(fake->clear());
        return order;
    }
    static std::string statusOf(const std::string& betId) {
        for (const FakeBet& bet : fakeBets())
            if (bet.betId == betId) return bet.status;
        return "absent";
    }
    static bool isFailure(const std::string& reply) {
        return reply.rfind("{ \"respCode\": -1001, \"respMsg\": \"", 0) == 0;
    }
    // A hedge's record sends through the process-wide client (its passes
    // reach the exchange through it): a market of that client.
    std::unique_ptr<orders_test::OpenMarket> hedgeMarket() {
        BetfairNG::terminate();
        return openMarket("1.5", BetfairNG::instance());
    }
    void TearDown() override {
        BetfairNG::terminate();
        OrdersFakeTest::TearDown();
    }
    // No order thread runs, nor a close's pass (a hedge places in its record's).
    static bool settled(BetfairNG& client) {
        return waitForOrderThreads(client) && waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; });
    }
};

std::string sideRequest(const std::string& selectionId, const std::string& side) {
    return "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selectionId + "\", \"side\": \"" + side +
           "\"}}";
}

std::string priceRequest(const std::string& selectionId, const std::string& side, const std::string& price) {
    return "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selectionId + "\", \"side\": \"" + side +
           "\", \"price\": \"" + price + "\"}}";
}

TEST_F(BetfairNGClosingOrdersFakeThreads, CancelsReachBetsTheStreamHasNotReported) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto first = open->addRunner("42");
    auto second = open->addRunner("43");
    auto back = sendOnly(client, "42", "back", 3.0, 2);
    auto lay = sendOnly(client, "42", "lay", 4.0, 2);
    auto acknowledged = sendOnly(client, "43", "back", 5.0, 2);
    // Sent, no reply: its outcome is unknown and it has no bet id.
    auto unknown = toolOrder(client, "43", "back", 3.5, 2);
    second->addPreOrder(unknown);
    unknown->setOutcomeUnknown();

    EXPECT_EQ(client.ledger().cancelBetsOnSide(*document(sideRequest("42", "back"))), kClosingSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    std::vector<std::string> bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "{\"marketId\": \"1.5\", \"instructions\": [{ \"betId\": \"" + back->betId() + "\" }]}");
    EXPECT_EQ(statusOf(back->betId()), "EXECUTION_COMPLETE");
    EXPECT_EQ(statusOf(lay->betId()), "EXECUTABLE");

    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(client.ledger().cancelBetsAtPrice(*document(priceRequest("42", "lay", "4.0"))), kClosingSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u);
    EXPECT_EQ(statusOf(lay->betId()), "EXECUTION_COMPLETE");

    // The acknowledged bet is cancelled; the unknown one cannot be named, and the reply says so.
    ASSERT_TRUE(fake->clear());
    const std::string reply = client.ledger().cancelBetsOnSide(*document(sideRequest("43", "back")));
    EXPECT_TRUE(isFailure(reply)) << reply;
    EXPECT_NE(reply.find("1 bet(s) could not be cancelled"), std::string::npos) << reply;
    ASSERT_TRUE(waitForOrderThreads(client));
    bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(acknowledged->betId()), std::string::npos);
    EXPECT_EQ(statusOf(acknowledged->betId()), "EXECUTION_COMPLETE");
    EXPECT_EQ(redLinesWith(client, {"could not cancel", "3.5"}), 1);

    // A cancel that matches nothing says so and sends nothing.
    ASSERT_TRUE(fake->clear());
    const std::string none = client.ledger().cancelBetsAtPrice(*document(priceRequest("42", "back", "9.00")));
    EXPECT_TRUE(isFailure(none)) << none;
    EXPECT_NE(none.find("nothing was cancelled"), std::string::npos) << none;
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(requestsTo(kCancelPath).empty());
    EXPECT_EQ(redLinesWith(client, {"nothing was cancelled"}), 1);
}

TEST_F(BetfairNGClosingOrdersFakeThreads, CancelAllIsTheMarketWideCancel) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto first = open->addRunner("42");
    open->addRunner("43");
    auto reported = placeAndReport(*open, *first, {{3.0, 2}});
    auto acknowledged = sendOnly(client, "43", "back", 5.0, 2);
    // A bet the tool has no record of at all (placed, never filed).
    auto unfiled = toolOrder(client, "43", "lay", 6.0, 2);
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", {unfiled}, status);
    ASSERT_TRUE(fake->clear());

    EXPECT_EQ(client.ledger().cancelAllMarketBets("1x5"), kClosingSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_EQ(bodiesTo(kCancelPath), std::vector<std::string>{"{\"marketId\": \"1.5\"}"});
    for (const FakeBet& bet : fakeBets()) EXPECT_EQ(bet.status, "EXECUTION_COMPLETE") << bet.betId;
    EXPECT_EQ(messageCount(client, "Cancel All Market Orders"), 1);
    EXPECT_NE(messages(client).back().find("cancelled 3 unmatched bet(s)"), std::string::npos)
        << messages(client).back();
}

// Every refused hedge leaves the open take-profit in place and sends nothing.
// What the program holds decides before the reply: a hedge that would place
// nothing (the stake that closes the position, a page's stake capped to it,
// is below the smallest allowed) is refused, not answered "Success".
TEST_F(BetfairNGClosingOrdersFakeThreads, HedgesAreCheckedBeforeAnythingIsCancelled) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    // Stakes under 1 are refused at 3.00.
    client.setPriceRestrictions(document("{\"3.00\": [{\"from\": 0, \"to\": 0.99, \"status\": \"blocked\"}, "
                                         "{\"from\": 1, \"to\": 9999.99, \"status\": \"allowed\"}]}")
                                    .get());
    auto backed = open->addRunner("42");
    auto laid = open->addRunner("44");
    open->addRunner("45");  // no position
    auto nearlyFlat = open->addRunner("46");
    runner_test::addMatch(*backed, "back", 3.0, 10);
    runner_test::addMatch(*laid, "lay", 3.0, 10);
    // Back 10 and lay 9.98 at 3.00: a lay of 0.02 closes it, below the minimum.
    runner_test::addMatch(*nearlyFlat, "back", 3.0, 10);
    runner_test::addMatch(*nearlyFlat, "lay", 3.0, 9.98);
    auto takeProfit = placeAndReport(*open, *backed, {{2.96, 10}}, "lay");
    backed->runnerLock.lock();
    backed->orders.back()->referenceStrategy = "Tick Offset";
    backed->runnerLock.unlock();

    auto atPrice = [](const std::string& selectionId, const std::string& price) {
        return "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selectionId + "\", \"price\": \"" +
               price + "\"}}";
    };
    auto ownStake = [](const std::string& side, const std::string& amount, const std::string& selectionId = "42") {
        return "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selectionId +
               "\", \"price\": \"3.00\", \"side\": \"" + side + "\", \"amount\": \"" + amount +
               "\", \"type\": \"hedge\"}}";
    };
    struct Case {
        const char* what;
        std::string (BetfairLedger::*request)(vornXMLDoc&);
        std::string json;
        const char* reason;
    } cases[] = {
        {"off the ladder", &BetfairLedger::layHedgeAtPrice, atPrice("42", "3.03"), "ladder"},
        {"price 0", &BetfairLedger::layHedgeAtPrice, atPrice("42", "0"), "ladder"},
        {"back on a back", &BetfairLedger::backHedgeAtPrice, atPrice("42", "3.00"),
         "would add to the position"},
        {"lay on a lay", &BetfairLedger::layHedgeAtPrice, atPrice("44", "3.00"), "would add to the position"},
        {"no position", &BetfairLedger::layHedgeAtPrice, atPrice("45", "3.00"), "no matched position"},
        // Rounded up to the minimum, the lay would open a position the other way.
        {"closing stake below the minimum", &BetfairLedger::layHedgeAtPrice, atPrice("46", "3.00"),
         "below the smallest"},
        {"own side adds", &BetfairLedger::hedge, ownStake("back", "5"), "would add to the position"},
        {"own stake refused", &BetfairLedger::hedge, ownStake("lay", "0.5"), "not allowed"},
        {"own stake no amount", &BetfairLedger::hedge, ownStake("lay", "abc"), "not an amount"},
        {"own stake capped below the minimum", &BetfairLedger::hedge, ownStake("lay", "5", "46"),
         "below the smallest"},
        {"own price off the ladder", &BetfairLedger::hedge,
         "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3.03\", \"side\": "
         "\"lay\", "
         "\"amount\": \"5\", \"type\": \"hedge\"}}",
         "ladder"},
    };
    for (const Case& c : cases) {
        const int before = redLinesWith(client, {c.reason});
        const std::string reply = (client.ledger().*c.request)(*document(c.json));
        EXPECT_TRUE(isFailure(reply)) << c.what << ": " << reply;
        EXPECT_NE(reply.find(c.reason), std::string::npos) << c.what << ": " << reply;
        ASSERT_TRUE(settled(client));
        EXPECT_EQ(redLinesWith(client, {c.reason}), before + 1) << c.what;
    }
    // A suspended market: the hedge and the re-price are refused alike.
    open->setStatus("SUSPENDED");
    const std::string hedgeReply = client.ledger().layHedgeAtPrice(*document(atPrice("42", "3.00")));
    EXPECT_TRUE(isFailure(hedgeReply) && hedgeReply.find("SUSPENDED") != std::string::npos) << hedgeReply;
    const std::string repriceReply = client.ledger().repriceBet(
        *document("{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", "
                  "\"fromPrice\": \"2.96\", \"toPrice\": \"2.98\", \"side\": \"lay\"}}"));
    EXPECT_TRUE(isFailure(repriceReply) && repriceReply.find("SUSPENDED") != std::string::npos) << repriceReply;
    ASSERT_TRUE(settled(client));
    EXPECT_EQ(redLinesWith(client, {"SUSPENDED"}), 2);

    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(statusOf(takeProfit[0]->betId()), "EXECUTABLE");
    EXPECT_EQ(messageCount(client, "Cancel Matching Bets"), 0) << "a refused hedge names nothing to cancel";

    // Open again, the same hedge goes ahead: the take-profit first (named
    // once as the bet it cancels), then the lay.
    open->setStatus("OPEN");
    EXPECT_EQ(client.ledger().layHedgeAtPrice(*document(atPrice("42", "3.00"))), kClosingSuccess);
    ASSERT_TRUE(settled(client));
    EXPECT_EQ(statusOf(takeProfit[0]->betId()), "EXECUTION_COMPLETE");
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00"));
    const std::vector<std::string> log = messages(client);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Cancel Matching Bets|Found 1 unmatched bet to cancel on selection 42: " +
                             takeProfit[0]->betId() + "|blue"),
              1);
    EXPECT_EQ(messageCount(client, "Cancel Matching Bets"), 1);
}

// Back 10 at 3.00 matched, and the trader's own lay of 10 live and unmatched
// at the exchange: it is his, so it neither covers the position nor shrinks
// the hedge. Each hedge form lays the whole 10 at 3.00 and leaves his lay
// live (it cancels none of the trader's bets).
TEST_F(BetfairNGClosingOrdersFakeThreads, TheTradersOwnUnmatchedLayNeitherCoversNorShrinksAHedge) {
    struct Case {
        const char* what;
        double tradersPrice;
        bool pageStake;
    } cases[] = {{"his lay at 3.05, hedged at a price", 3.05, false},
                 {"his lay at 2.50, hedged at a price", 2.5, false},
                 {"his lay at 3.05, hedged by the page's stake", 3.05, true}};
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    int selection = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(selection++);
        auto runner = open->addRunner(id);
        runner_test::addMatch(*runner, "back", 3.0, 10);
        auto tradersLay = placeAndReport(*open, *runner, {{c.tradersPrice, 10}}, "lay");
        const std::string request =
            "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + id + "\", \"price\": \"3.00\"" +
            (c.pageStake ? ", \"side\": \"lay\", \"amount\": \"10\", \"type\": \"hedge\"}}" : "}}");
        const std::string reply = c.pageStake ? client.ledger().hedge(*document(request))
                                              : client.ledger().layHedgeAtPrice(*document(request));
        EXPECT_EQ(reply, kClosingSuccess);
        ASSERT_TRUE(settled(client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
        EXPECT_TRUE(bodiesTo(kCancelPath).empty()) << "the trader's lay is not the hedge's to cancel";
        EXPECT_EQ(statusOf(tradersLay[0]->betId()), "EXECUTABLE");
        EXPECT_EQ(redLinesWith(client, {"did not hedge"}), 0);
        ASSERT_TRUE(fake->clear());
    }
}

// Back 10 at 3.00 matched; its take-profit lay 10 at 2.96 acknowledged, not
// reported, and 4 of it matched. The hedge cancels it by its bet id and lays
// only what is still open.
TEST_F(BetfairNGClosingOrdersFakeThreads, HedgeCountsATakeProfitNotReportedYet) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    runner_test::addMatch(*runner, "back", 3.0, 10);
    auto takeProfit = sendOnly(client, "42", "lay", 2.96, 10, "Tick Offset");
    control("/_fake/orders/match", "{\"betId\": \"" + takeProfit->betId() + "\", \"size\": 4}");

    EXPECT_EQ(client.ledger().layHedgeAtPrice(*document(
                  "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3.00\"}}")),
              kClosingSuccess);
    ASSERT_TRUE(settled(client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find(takeProfit->betId()), std::string::npos);
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_EQ(placed.size(), 1u);
    // Win 20 - 4 x 1.96 = 12.16, lose -10 + 4 = -6: (12.16 + 6) / 3 = 6.05.
    EXPECT_NE(placed[0].find("\"size\": \"6.05\""), std::string::npos) << placed[0];
}

// Back 10 at 3.00 matched, its take-profit lay 10 at 2.96 re-priced to 2.98:
// the new bet stands for the take-profit (its strategy, its original bet), so
// a hedge cancels it with the other closing bets instead of leaving it live
// to close the position a second time.
TEST_F(BetfairNGClosingOrdersFakeThreads, ARepricedTakeProfitStaysAFollowUp) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    runner_test::addMatch(*runner, "back", 3.0, 10);
    auto original = sendOnly(client, "42", "back", 3.0, 10);
    auto takeProfit = sendOnly(client, "42", "lay", 2.96, 10, "Tick Offset");
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        takeProfit->originalBetId(original->betId());
        runner->fileFollowUp(*original, takeProfit->referenceOrder());
    }

    EXPECT_EQ(client.ledger().repriceBet(
                  *document("{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", "
                            "\"fromPrice\": \"2.96\", \"toPrice\": \"2.98\", \"side\": \"lay\"}}")),
              kClosingSuccess);
    ASSERT_TRUE(settled(client));
    std::shared_ptr<QLNOrder> moved;
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        for (const auto& order : runner->preOrders)
            if (order->betfairOrder()->price == 2.98) moved = order;
        ASSERT_TRUE(moved && !moved->betId().empty());
        EXPECT_EQ(moved->referenceStrategy(), "Tick Offset");
        EXPECT_EQ(moved->originalBetId(), original->betId());
        const std::vector<std::string>& followUps = runner->followUpsOf(*original);
        EXPECT_NE(std::find(followUps.begin(), followUps.end(), moved->referenceOrder()), followUps.end());
    }
    EXPECT_TRUE(fake->clear());

    EXPECT_EQ(client.ledger().layHedgeAtPrice(*document(priceRequest("42", "lay", "3.00"))), kClosingSuccess);
    ASSERT_TRUE(settled(client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find(moved->betId()), std::string::npos) << cancels[0];
    EXPECT_EQ(statusOf(moved->betId()), "EXECUTION_COMPLETE");
}

// Back 2 at 3.00 matched, its take-profits lay 1 at 2.00 twice, live. The hedge
// of the page's own stake at 5.00 closes the position and never more: a stake
// past flat places only what closes it, (4 + 2) / 5 = 1.20 once both are
// cancelled; a smaller one cancels no more take-profit stake than it places
// and places only what the take-profits left live do not already close.
TEST_F(BetfairNGClosingOrdersFakeThreads, AHedgeOfThePagesStakeClosesThePositionAndNeverMore) {
    struct Case {
        const char* amount;
        int cancelled;
        const char* placed;
        bool capped;
    } cases[] = {
        {"100", 2, "1.20", true},
        // One take-profit cancelled; the other (lay 1 at 2.00) stays:
        // win 4 - 1 = 3, lose -2 + 1 = -1, (3 + 1) / 5 = 0.80.
        {"1", 1, "0.80", true},
        // None cancelled: win 4 - 2 = 2, lose 0, 2 / 5 = 0.40.
        {"0.5", 0, "0.40", true},
        {"0.3", 0, "0.30", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        control("/_fake/orders/reset", "{}");
        auto open = hedgeMarket();
        BetfairNG& client = *open->client;
        auto runner = open->addRunner("42");
        runner_test::addMatch(*runner, "back", 3.0, 2);
        auto takeProfits = placeAndReport(*open, *runner, {{2.0, 1}, {2.0, 1}}, "lay");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            for (const auto& copy : runner->orders) copy->referenceStrategy = "Tick Offset";
        }
        const std::string request =
            "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"5.00\", "
            "\"side\": \"lay\", \"amount\": \"" + std::string(c.amount) + "\", \"type\": \"hedge\"}}";
        EXPECT_EQ(client.ledger().hedge(*document(request)), kClosingSuccess);
        ASSERT_TRUE(settled(client));
        int cancelled = 0;
        for (const auto& takeProfit : takeProfits) cancelled += statusOf(takeProfit->betId()) == "EXECUTION_COMPLETE";
        EXPECT_EQ(cancelled, c.cancelled);
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", c.placed, "5.0"));
        EXPECT_EQ(redLinesWith(client, {"hedge stake " + std::string(c.amount), "is more than the"}),
                  c.capped ? 1 : 0);
    }
}

// Back 10 at 3.00 matched; a lay hedge at 3.05 closes it with 30 / 3.05 =
// 9.836: the stake is rounded toward zero, 9.83, whether the hedge works it
// out or caps the page's stake at it; 9.84 would lay past flat. A page's
// stake of 9.83 closes the whole position, so the hedge keeps the close.
TEST_F(BetfairNGClosingOrdersFakeThreads, AHedgeStakeIsRoundedTowardZero) {
    for (const char* amount : {"", "20", "9.83"}) {
        SCOPED_TRACE(*amount ? amount : "the hedge's own stake");
        control("/_fake/orders/reset", "{}");
        auto open = hedgeMarket();
        BetfairNG& client = *open->client;
        auto runner = open->addRunner("42");
        runner_test::addMatch(*runner, "back", 3.0, 10);
        const std::string byStake =
            "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3.05\", "
            "\"side\": \"lay\", \"amount\": \"" + std::string(amount) + "\", \"type\": \"hedge\"}}";
        EXPECT_EQ(*amount ? client.ledger().hedge(*document(byStake))
                          : client.ledger().layHedgeAtPrice(*document(priceRequest("42", "lay", "3.05"))),
                  kClosingSuccess);
        ASSERT_TRUE(settled(client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "9.83", "3.05"));
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_TRUE(runner->hedgeClose().has_value()) << "the hedge closed the whole position but keeps no close";
    }
}

// The placement of `selectionId` among those sent ("" none).
std::string placementOf(const std::vector<std::string>& bodies, const std::string& selectionId) {
    for (const std::string& body : bodies)
        if (body.find("\"selectionId\": \"" + selectionId + "\"") != std::string::npos) return body;
    return std::string();
}

// Back 10 @ 4.0 (its stop and take-profit on) and 1 of 4 @ 5.0 (its stop on)
// matched: wins 34, loses -11; a lay at 3.0 that equalises them lays 15.
// Paired with the other selection (a lay of 5 @ 2.0 matched): own if-win
// plus its if-lose, and the reverse (wins 39, loses -16: a lay closes it, a
// back would add to it), 55 / 3 toward zero.
TEST_F(BetfairNGClosingOrdersFakeThreads, LayHedgeAtPricePlacesTheEqualProfitStake) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto pair = open->addRunner("43");
    runner_test::addMatch(*runner, "back", 4.0, 10);
    runner_test::addMatch(*runner, "back", 5.0, 1);
    auto full = open->addBet(*runner, "701", "BACK", 4.0, 10, 10);
    full->toolStopLoss().active(true);
    full->toolTickOffset().active(true);
    auto partial = open->addBet(*runner, "702", "BACK", 5.0, 4, 1);
    partial->toolStopLoss().active(true);

    auto doc = document(
        "{\"bets\": [{\"marketId\": \"1x5\", \"selectionId\": \"42\", \"price\": \"3.0\"}, "
        "{\"selectionId\": \"42\", \"price\": \"2.0\"}]}");
    EXPECT_EQ(client.ledger().layHedgeAtPrice(*doc), kClosingSuccess);
    ASSERT_TRUE(settled(client));
    // One placement: the second item names the same selection.
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "15.00", "3.00"));
    const std::string placed = bodiesTo(kPlacePath)[0];
    EXPECT_NE(placed.find("\"customerStrategyRef\": \"hedge\""), std::string::npos) << placed;
    EXPECT_NE(placed.find("\"orderType\": \"LIMIT\""), std::string::npos) << placed;
    // The fully matched bet's follow-ups are retired and its stop's close is
    // the hedge's (the trader's setting stays); the partly matched one keeps its stop.
    EXPECT_TRUE(full->toolStopLoss().active());
    EXPECT_EQ(runner_test::stopStage(*runner, *full), BetfairRunner::StopStage::Done);
    EXPECT_FALSE(full->toolTickOffset().active());
    EXPECT_TRUE(full->tickOffsetComplete());
    EXPECT_EQ(runner_test::stopStage(*runner, *partial), BetfairRunner::StopStage::Armed);
    EXPECT_NE(client.messageLog.asJson().find("Quillon hedges selection 42 of market 1x5 by a lay at 3.0."),
              std::string::npos);

    runner_test::addMatch(*pair, "lay", 2.0, 5);  // wins -5, loses 5
    ASSERT_TRUE(fake->clear());
    const std::string paired =
        "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3\", \"optihedge\": "
        "\"43\"}}";
    EXPECT_NE(client.ledger().backHedgeAtPrice(*document(paired)).find("-1001"), std::string::npos);
    EXPECT_EQ(client.ledger().layHedgeAtPrice(*document(paired)), kClosingSuccess);
    ASSERT_TRUE(settled(client));
    // The first hedge's lay, matched nothing, is cancelled: the pair's lay
    // closes it all, 18.34 would close past flat.
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "18.33", "3.00"));
}

// A hedge keeps aside the match the totals hold but no report yet (a lost
// report of 3.52 @ 3.05) for the bet whose report brings it. Another bet's
// match reported before the hedge, on a bet with no tool pending, is closed
// by the hedge too: its report again must not claim that kept-aside match.
TEST_F(BetfairNGClosingOrdersFakeThreads, HedgeKeepsAnUnreportedMatchForTheBetItBelongsTo) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    runner_test::addMatch(*runner, "back", 3.05, 3.52);
    runner_test::addMatch(*runner, "back", 3.0, 1.74);
    auto reportedBefore = open->addBet(*runner, "705", "BACK", 3.0, 12.86, 1.74);  // no tool pending
    auto lost = open->addBet(*runner, "706", "BACK", 3.05, 5.55);  // its 3.52 matched, report lost
    lost->toolTickOffset().active(true);
    lost->toolTickOffset().ticks(3);
    lost->toolTickOffset().type("N");

    EXPECT_EQ(client.ledger().layHedgeAtPrice(
                  *document("{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3.1\"}}")),
              kClosingSuccess);
    ASSERT_TRUE(settled(client));

    // The stream's full image brings both bets again; the lost match with it.
    runner_test::report(*runner, runner_test::streamOrder("705", "BACK", 3.0, 12.86, 1.74, 3.0, "QLNREF705"));
    runner_test::report(*runner, runner_test::streamOrder("706", "BACK", 3.05, 5.55, 3.52, 3.05, "QLNREF706"));
    ASSERT_TRUE(settled(client));
    std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
    EXPECT_EQ(runner->hedgedCents(*reportedBefore), 174);
    EXPECT_EQ(runner->hedgedCents(*lost), 352);
    EXPECT_EQ(lost->toPlaced(), 0.0);  // no take-profit for the match the hedge closed
}

// The hedge request's own stakes, prices, sides and type: a lay of 0.01 at
// 2.5 on 42; on 43 a back of 12.5 at 4 is past flat, so it backs the 10
// that close it, and says so.
TEST_F(BetfairNGClosingOrdersFakeThreads, HedgeTakesThePagesStakesPricesAndSides) {
    auto open = hedgeMarket();
    BetfairNG& client = *open->client;
    auto first = open->addRunner("42");
    auto second = open->addRunner("43");
    runner_test::addMatch(*first, "back", 4.0, 10);  // a lay closes it
    runner_test::addMatch(*second, "lay", 4.0, 10);  // a back closes it
    EXPECT_EQ(client.ledger().hedge(*document(
                  "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"2.5\", \"side\": "
                  "\"lay\", \"amount\": \"0.01\", \"type\": \"my hedge\"}, {\"selectionId\": \"43\", \"price\": "
                  "\"4\", \"side\": \"Back\", \"amount\": \"12.5\"}]}")),
              kClosingSuccess);
    ASSERT_TRUE(settled(client));
    const std::vector<std::string> bodies = bodiesTo(kPlacePath);
    ASSERT_EQ(bodies.size(), 2u);
    const std::string one = placementOf(bodies, "42"), two = placementOf(bodies, "43");
    EXPECT_NE(one.find("\"size\": \"0.01\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"side\": \"LAY\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"customerStrategyRef\": \"my hedge\""), std::string::npos) << one;
    EXPECT_NE(two.find("\"size\": \"10.00\""), std::string::npos) << "12.5 is past flat: a back of 10 at 4 closes it\n"
                                                                   << two;
    EXPECT_NE(two.find("\"price\": \"4.0\""), std::string::npos) << two;
    EXPECT_NE(two.find("\"side\": \"BACK\""), std::string::npos) << two;
    EXPECT_NE(two.find("\"customerStrategyRef\": \"my hedge\""), std::string::npos) << two;  // the last type read
    EXPECT_EQ(redLinesWith(client, {"The hedge stake 12.5 named for selection 43 is more than the 10.00"}), 1);
}

}  // namespace
