// Every event re-plans a fired stop's close, against the fake exchange: a lay
// the exchange refused is placed again when the market opens after its
// suspension, when a trade passes the stop, or a second later (never sooner,
// and the refusal said once); a lay whose placement was lost is placed again
// once it is written off. A match that arrives after trades passed the stop
// fires the stop at once. While the order stream is down, the current orders'
// poll brings the match to the position the page shows and to the stop. A
// suspended or inactive market holds a stop until it opens, a market that
// closes ends its closes; the session's end is said at once; every
// route of the trader's cancels ends the closes it covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/OrdersFakeTest.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

class BetfairClosingEventsFakeThreads : public OrdersFakeTest {
protected:
    void SetUp() override {
        OrdersFakeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(freshClient());
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        BetfairNG::terminate();
        OrdersFakeTest::TearDown();
    }
    // The process-wide client (the automation reaches the exchange through
    // it), logged in, with market 1.5 and its runner 42 open, and its loop
    // running: it turns once for each second the test moves the clock on.
    void freshClient() {
        BetfairNG::terminate();
        // The ended client's loop leaves at its next turn: until it has, its
        // pause would pass for the new loop's, and a turn asked for before the
        // new loop reached its pause would wait a second no test ever moves.
        vornClock::advance(1);
        ASSERT_TRUE(waitUntil([] { return vornClock::pausing() == 0; }));
        client = BetfairNG::instance();
        open = openMarket(openedAs, client);
        runner = open->addRunner("42");
        ASSERT_TRUE(BetfairNG::instance()->isLoopRunning());  // started now that a session is held
        ASSERT_TRUE(waitUntil([] { return vornClock::pausing() > 0; }));
    }

    // Order work (the poll's news among it) may start automation work, never
    // the other way round after it ends: the order work is read first.
    bool idle() {
        return waitUntil(
            [this] {
                return client->ledger().orderThreadsRunning() == 0 && BetfairRunner::automationThreadsRunning() == 0;
            },
            15000);
    }
    // One turn of the client's loop: a second passes on the steady count.
    void turnLoop() {
        const uint64_t turns = client->loopTurnCount();
        vornClock::advance(1);
        ASSERT_TRUE(waitUntil([&] { return client->loopTurnCount() > turns && vornClock::pausing() > 0; }));
        ASSERT_TRUE(idle());
    }

    // Gives the original bet 700 (a back of 10 at 3.00, `matched` of it
    // matched) a 3-tick type-N stop: it fires at 3.15.
    void armStop(const std::shared_ptr<QLNOrder>& bet) {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        bet->toolStopLoss().active(true);
        bet->toolStopLoss().ticks(3);
        bet->toolStopLoss().type("N");
        original = bet;
    }
    void matchedBackWithStop() {
        armStop(open->addBet(*runner, "700", "BACK", 3.0, 10, 10));
        runner_test::addMatch(*runner, "back", 3.0, 10);
    }
    // A case of a table: after the first, a fresh fake's book and client;
    // then the matched back with its stop.
    void nextCase(bool& first) {
        if (!first) {
            control("/_fake/orders/reset", "{}");
            ASSERT_TRUE(fake->clear());
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        first = false;
        matchedBackWithStop();
    }
    // The market's definition as the market stream brings it.
    void marketStatus(const std::string& status) {
        const std::string change =
            "{\"id\": \"1.5\", \"marketDefinition\": {\"status\": \"" + status + "\"}}";
        ASSERT_TRUE(runner_test::withMembers(
            change, [&](vornXMLNodeIterator& it) { return open->book->fromJsonStreamMarketChange(it); }));
    }
    // The stop fires at 3.15 and its lay meets `refusal` (a placeOrders reply
    // scripted `times` times).
    void fireIntoRefusal(const std::string& code, int times = 1) {
        script(
            R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "times": )" + std::to_string(times) +
            R"(, "json": {"status": "FAILURE", "errorCode": ")" + code +
            R"(", "marketId": "1.5", "instructionReports": [{"status": "FAILURE", "errorCode": "ERROR_IN_ORDER"}]}})");
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
        ASSERT_TRUE(idle());
    }
    // The session ends at the exchange and the client's keep-alive finds it
    // gone; the fake's record is cleared.
    void sessionEndsAsTheClientKnows() {
        control("/_fake/sessions/end", "{}");
        vornClock::advance(601);
        EXPECT_EQ(client->keepAlive(), -1);
        ASSERT_FALSE(client->isLoggedIn());
        ASSERT_TRUE(idle());
        ASSERT_TRUE(fake->clear());
    }
    // A fault of the fake's order operations, scripted by JSON.
    // Placements sent since the record was cleared, and the bets the fake holds.
    static size_t placements() { return requestsTo(kPlacePath).size(); }
    static size_t layStopsAtTheFake() {
        size_t count = 0;
        for (const FakeBet& bet : fakeBets())
            count += bet.side == "LAY" && bet.price == 3.15 && bet.size == 10;
        return count;
    }

    std::shared_ptr<BetfairNG> client;
    // The id market 1.5 is opened by: as the exchange writes it, or as the pages do ("1x5").
    std::string openedAs = "1.5";
    std::unique_ptr<orders_test::OpenMarket> open;
    std::shared_ptr<BetfairRunner> runner;
    std::shared_ptr<QLNOrder> original;
};

// The market's suspension holds a fired stop: whether its lay was refused
// with MARKET_SUSPENDED before the stream told of the suspension, or the stop
// fires inside it, nothing is placed while the market is suspended, however
// many seconds and trades pass. Then one event: the market opens again, or a
// trade passes the stop once the book says it is open (its definition late).
// Either lays the 10 at 3.15 once; a refusal is said once.
TEST_F(BetfairClosingEventsFakeThreads, ASuspendedMarketHoldsAStopUntilItOpens) {
    struct Case {
        const char* name;
        bool refused;  // its lay refused before the suspension was told; else it fires inside it
        bool reopen;   // else a trade past the stop
    } cases[] = {{"refused, the market opens again", true, true},
                 {"refused, a trade past the stop", true, false},
                 {"fires inside, the market opens again", false, true}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        if (c.refused) {
            ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("MARKET_SUSPENDED"));
        }
        const size_t before = placements();
        ASSERT_NO_FATAL_FAILURE(marketStatus("SUSPENDED"));
        if (!c.refused) runner->checkPrice(3.15);
        ASSERT_TRUE(idle());
        for (int second = 0; second < 2; ++second) {
            ASSERT_NO_FATAL_FAILURE(turnLoop());
            runner->checkPrice(3.2);
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(placements(), before) << "placed into a suspended market";

        if (c.reopen) {
            ASSERT_NO_FATAL_FAILURE(marketStatus("OPEN"));
        } else {
            open->setStatus("OPEN");  // the definition is late: only the trade tells
            runner->checkPrice(3.2);
        }
        ASSERT_TRUE(waitUntil([&] { return placements() == before + 1; })) << "the stop stayed dormant";
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), before + 1);
        EXPECT_EQ(layStopsAtTheFake(), 1u);
        EXPECT_EQ(redLinesWith(*client, {"MARKET_SUSPENDED"}), c.refused ? 1 : 0);
        ASSERT_TRUE(fake->clear());
    }
}

// The stop's lay is refused MARKET_SUSPENDED before the stream tells of the
// suspension: the refusal is what happened, so through the next seconds'
// loop turns and trades the stop places nothing though the book still says
// the market is open (before, it placed again each second into the suspended
// market). Once the stream tells of the suspension and the reopening, it lays
// the 10 at 3.15 once.
TEST_F(BetfairClosingEventsFakeThreads, ARefusalAsSuspendedHoldsAStopThoughTheBookStillSaysOpen) {
    bool first = true;
    ASSERT_NO_FATAL_FAILURE(nextCase(first));
    ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("MARKET_SUSPENDED", 10));
    for (int second = 0; second < 3; ++second) {
        ASSERT_NO_FATAL_FAILURE(turnLoop());
        runner->checkPrice(3.2);
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(placements(), 1u) << "placed again into the suspended market";
    ASSERT_TRUE(fake->clear());  // the refusals still scripted too
    ASSERT_NO_FATAL_FAILURE(marketStatus("SUSPENDED"));
    ASSERT_NO_FATAL_FAILURE(marketStatus("OPEN"));
    ASSERT_TRUE(waitUntil([&] { return placements() == 1; })) << "the stop stayed dormant";
    ASSERT_TRUE(idle());
    EXPECT_EQ(placements(), 1u);
    EXPECT_EQ(layStopsAtTheFake(), 1u);
    EXPECT_EQ(redLinesWith(*client, {"MARKET_SUSPENDED"}), 1);
}

// The market goes INACTIVE: not open now, and not closed. A stop that fired
// before (its lay refused for want of funds) or fires while it is inactive
// places nothing, however many seconds and trades pass, and a bet of the
// trader's is refused as the market not being open. Once the market opens
// again, the stop lays its 10 at once; nothing says the market closed.
TEST_F(BetfairClosingEventsFakeThreads, AnInactiveMarketHoldsAStopUntilItOpens) {
    bool first = true;
    for (const bool firedBefore : {true, false}) {
        SCOPED_TRACE(firedBefore ? "fired before" : "fires while inactive");
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        if (firedBefore) {
            ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("INSUFFICIENT_FUNDS"));
        }
        const size_t before = placements();
        ASSERT_NO_FATAL_FAILURE(marketStatus("INACTIVE"));
        if (!firedBefore) runner->checkPrice(3.15);
        ASSERT_TRUE(idle());
        const std::string noTool = R"({"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"})";
        const std::string reply = client->ledger().placeBet(*orders_test::document(
            R"({"bets": [{"market": "1.5", "selection": "42", "side": "back", "price": "3", "betsize": "2",)"
            R"( "staketype": "S", "category": "original", "persist": "0", "ordertype": "LIMIT", "tickoffset": )" +
            noTool + R"(, "stoploss": )" + noTool + R"(, "fillorkill": {"active": 0, "seconds": 0}}]})"));
        EXPECT_NE(reply.find("\"respCode\": 0"), std::string::npos) << reply;
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        for (int second = 0; second < 3; ++second) {
            ASSERT_NO_FATAL_FAILURE(turnLoop());
            runner->checkPrice(3.2);
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(placements(), before) << "sent to an inactive market";
        EXPECT_EQ(redLinesWith(*client, {"did not send", "market 1.5 is INACTIVE, not open for betting"}), 1);

        ASSERT_NO_FATAL_FAILURE(marketStatus("OPEN"));
        ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 1; })) << "the inactive market ended the stop";
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), before + 1);
        EXPECT_EQ(redLinesWith(*client, {"has closed"}), 0);
    }
}

// INSUFFICIENT_FUNDS for three tries: no try comes sooner than a second after
// the last (a trade or a pass in between sends nothing), the fourth places the
// lay, and the refusal is said once for the close, not once a try.
TEST_F(BetfairClosingEventsFakeThreads, ARefusedStopRetriesAtMostOnceASecondAndSaysSoOnce) {
    matchedBackWithStop();
    ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("INSUFFICIENT_FUNDS", 3));
    runner->checkPrice(3.2);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    client->ledger().retryCloseDuties();
    ASSERT_TRUE(idle());
    EXPECT_EQ(placements(), 1u) << "tried again within the second";

    for (size_t tries = 2; tries <= 4; ++tries) {
        ASSERT_NO_FATAL_FAILURE(turnLoop());
        ASSERT_TRUE(waitUntil([&] { return placements() == tries; })) << "try " << tries;
    }
    ASSERT_NO_FATAL_FAILURE(turnLoop());
    EXPECT_EQ(placements(), 4u);
    EXPECT_EQ(layStopsAtTheFake(), 1u);
    EXPECT_EQ(redLinesWith(*client, {"INSUFFICIENT_FUNDS"}), 1);
    EXPECT_EQ(messageCount(*client, "Failed Order(s)"), 1);
}

// The stop's lay is read and dropped with no reply (and so is the one copy
// the client sends again): while its outcome is unknown it counts as it
// stands (nothing more is laid); once it is written off as not placed, the
// stop lays the 10 again.
TEST_F(BetfairClosingEventsFakeThreads, ALostStopLayWrittenOffIsPlacedAgain) {
    client->ledger().setUnknownOutcomeBoundSeconds(2);
    matchedBackWithStop();
    fault(R"({"operation": "placeOrders", "action": "drop", "placed": false, "times": 2})");
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return placements() == 2; }));
    ASSERT_TRUE(idle());
    ASSERT_NO_FATAL_FAILURE(turnLoop());
    EXPECT_EQ(placements(), 2u) << "laid again while the first lay may stand";
    EXPECT_EQ(layStopsAtTheFake(), 0u);

    for (int turn = 0; turn < 3 && placements() < 3; ++turn) {
        ASSERT_NO_FATAL_FAILURE(turnLoop());
        waitUntil([] { return placements() == 3; }, 2000);
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(placements(), 3u) << "the written-off lay was not placed again";
    EXPECT_EQ(layStopsAtTheFake(), 1u);
}

// The back of 10 at 3.00 matches while trades are already past or short of
// the stop (3.20, 3.10), and the match is reported late: the stop is tested
// against the last traded price when the match arrives.
TEST_F(BetfairClosingEventsFakeThreads, AMatchReportedAfterTradesPassedTheStopFiresIt) {
    struct Case {
        double lastTraded;
        bool fires;
    } cases[] = {{3.2, true}, {3.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastTraded);
        ASSERT_TRUE(fake->clear());
        const std::string betId = c.fires ? "700" : "701";
        armStop(open->addBet(*runner, betId, "BACK", 3.0, 10, 0));
        ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": " + std::to_string(c.lastTraded) + "}"));
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), 0u);

        streamReport(*client, betId, 3.0, 10, 10, "QLNREF" + betId);
        if (c.fires) {
            ASSERT_TRUE(waitUntil([] { return placements() == 1; })) << "the stop waits for another trade";
        }
        ASSERT_TRUE(idle());
        ASSERT_NO_FATAL_FAILURE(
            expectOnePlacementOrNone("LAY", c.fires ? "10.00" : nullptr, "3.15", "fired short of the stop"));
        // Done with this bet: its stop goes quiet for the next case.
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->isActive(false);
    }
}

// The order stream is down. The back of 10 at 3.00 matches at the exchange
// and trades pass the stop: the current orders' poll brings the match to the
// page's if-win / if-lose (20 / -10) and to the stop, which lays 10 at 3.15.
// The stream's image when it comes back counts the match once.
TEST_F(BetfairClosingEventsFakeThreads, WhileTheOrderStreamIsDownThePollFeedsThePositionAndTheStop) {
    ASSERT_FALSE(client->streamMarket->isOrderStreamLive());
    armStop(placeAndReport(*open, *runner, {{3.0, 10}})[0]);
    ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": 3.2}"));
    control("/_fake/orders/match", "{\"betId\": \"" + original->betId() + "\", \"size\": 10}");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(fake->clear());

    client->apiGetOrders();
    ASSERT_TRUE(idle());  // the listings are applied on the order workers
    double win = 0, lose = 0, backs = 0, lays = 0;
    runner->calculateWinLosePosition(win, lose, backs, lays);
    EXPECT_DOUBLE_EQ(win, 20);
    EXPECT_DOUBLE_EQ(lose, -10);
    ASSERT_TRUE(waitUntil([] { return placements() == 1; })) << "the stop did not see the match";
    ASSERT_TRUE(idle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    ASSERT_TRUE(fake->clear());

    // The stream's image: the back matched 10 at 3.00, in the runner's totals.
    const std::string image =
        "{\"id\": 42, \"fullImage\": true, \"mb\": [[3.0, 10]], \"uo\": [{\"id\": \"" + original->betId() +
        "\", \"p\": 3.0, \"s\": 10, \"side\": \"B\", \"status\": \"EC\", \"pt\": \"P\", "
        "\"ot\": \"L\", \"pd\": 1, \"avp\": 3.0, \"sm\": 10, \"sr\": 0, \"sl\": 0, "
        "\"sc\": 0, \"sv\": 0}]}";
    ASSERT_TRUE(runner_test::withMembers(image, [&](vornXMLNodeIterator& it) {
        client->processMarketOrderChange("1.5", it, false, "");
        return true;
    }));
    ASSERT_TRUE(idle());
    runner->calculateWinLosePosition(win, lose, backs, lays);
    EXPECT_DOUBLE_EQ(win, 20);
    EXPECT_DOUBLE_EQ(lose, -10);
    EXPECT_EQ(placements(), 0u) << "laid again after the image";
}

// Every way a bet of the selection can change reaches the fired stop's close:
// each kind of bet (an original, another bet's take-profit, the stop's own
// lay, a hedge bet, the trader's bet placed in Quillon without tools, one
// placed outside Quillon) reported by each feed (the order stream's report
// or image, the current orders' poll while the stream is down, a listing of
// the exchange's orders) steps the close (the book counts the events that
// stepped it).
TEST_F(BetfairClosingEventsFakeThreads, EveryReportOfABetStepsTheOpenClose) {
    enum class Feed { Report, Image, Poll, Listing };
    enum class Kind { Original, TakeProfit, StopBet, HedgeBet, TradersOwn, Outside };
    const std::pair<Feed, const char*> feeds[] = {{Feed::Report, "the stream's report"},
                                                  {Feed::Image, "the stream's image"},
                                                  {Feed::Poll, "the orders poll"},
                                                  {Feed::Listing, "a listing of the current orders"}};
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Original, "an original bet"},     {Kind::TakeProfit, "another bet's take-profit"},
        {Kind::StopBet, "the stop's lay"},       {Kind::HedgeBet, "a hedge bet"},
        {Kind::TradersOwn, "the trader's own"},  {Kind::Outside, "a bet placed outside Quillon"}};
    ASSERT_FALSE(client->streamMarket->isOrderStreamLive());
    bool first = true;
    for (const auto& feed : feeds)
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.second) + " by " + feed.second);
            ASSERT_NO_FATAL_FAILURE(nextCase(first));
            runner->checkPrice(3.15);
            ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 1; }));
            ASSERT_TRUE(idle());
            ASSERT_TRUE(runner_test::stopClosing(*runner, *original));
            // The bet the row reports: 2 of it matched.
            BetfairOrder bet = runner_test::streamOrder("800", "BACK", 3.0, 4, 2, 3.0, "QLNREF800");
            bet.referenceStrategy = "original";
            switch (kind.first) {
                case Kind::Original:
                    open->addBet(*runner, "800", "BACK", 3.0, 4);
                    break;
                case Kind::TakeProfit: {
                    open->addBet(*runner, "700a", "BACK", 3.0, 4, 4);
                    bet = runner_test::streamOrder("800", "LAY", 2.9, 4, 2, 2.9, "QLNREF800");
                    bet.referenceStrategy = "Tick Offset";
                    BetfairOrder placed = bet;
                    placed.sizeMatched = 0;
                    placed.sizeRemaining = 4;
                    runner_test::bindTool(*runner, placed, "Tick Offset", "700a");
                    break;
                }
                case Kind::StopBet:
                    for (const FakeBet& lay : fakeBets())
                        if (lay.side == "LAY")
                            bet = runner_test::streamOrder(lay.betId, "LAY", 3.15, 10, 2, 3.15, lay.customerOrderRef);
                    bet.referenceStrategy = "stop loss";
                    break;
                case Kind::HedgeBet:
                    bet.referenceStrategy = "hedge";
                    open->addBet(*runner, "800", "BACK", 3.0, 4, 0, "hedge");
                    break;
                case Kind::TradersOwn:
                    bet.referenceStrategy.clear();
                    break;
                case Kind::Outside:
                    bet.referenceOrder.clear();
                    bet.referenceStrategy.clear();
                    break;
            }
            bet.selectionId = "42";
            bet.marketId = "1.5";
            const uint64_t before = runner->closes().steps("42");
            const std::string side = bet.side == "BACK" ? "B" : "L";
            switch (feed.first) {
                case Feed::Report:
                    streamReport(*client, bet.betId, bet.price, bet.size, bet.sizeMatched, bet.referenceOrder, side,
                                 bet.referenceStrategy);
                    break;
                case Feed::Image: {
                    // Every bet of the runner as it stands, and its matched totals.
                    auto entry = [](const std::string& change) {
                        return change.substr(change.find('[') + 1, change.rfind(']') - change.find('[') - 1);
                    };
                    std::string uo = entry(orderChange(original->betId(), 3.0, 10, 10, original->referenceOrder(),
                                                       "B", "original", 0, "42"));
                    if (kind.first == Kind::TakeProfit)
                        uo += ", " + entry(orderChange("700a", 3.0, 4, 4, "QLNREF700a", "B", "original", 0, "42"));
                    for (const FakeBet& lay : fakeBets())
                        if (lay.side == "LAY" && lay.betId != bet.betId)
                            uo += ", " + entry(orderChange(lay.betId, 3.15, 10, 0, lay.customerOrderRef, "L",
                                                           "stop loss", 0, "42"));
                    uo += ", " + entry(orderChange(bet.betId, bet.price, bet.size, bet.sizeMatched,
                                                   bet.referenceOrder, side, bet.referenceStrategy, 0, "42"));
                    const double backs = 10 + (kind.first == Kind::TakeProfit ? 4 : 0) + (side == "B" ? 2 : 0);
                    const std::string image =
                        "{\"id\": 42, \"fullImage\": true, \"mb\": [[3.0, " + AsString(backs) + "]]" +
                        (side == "L" ? ", \"ml\": [[" + AsString(bet.price) + ", 2]]" : std::string()) +
                        ", \"uo\": [" + uo + "]}";
                    ASSERT_TRUE(runner_test::withMembers(image, [&](vornXMLNodeIterator& it) {
                        client->processMarketOrderChange("1.5", it, false, "");
                        return true;
                    }));
                    break;
                }
                case Feed::Poll:
                    client->ledger().feedPolledOrders({bet});
                    break;
                case Feed::Listing:
                    ASSERT_TRUE(open->book->applyListedOrder(bet));
                    break;
            }
            ASSERT_TRUE(idle());
            EXPECT_GT(runner->closes().steps("42"), before) << "the close did not hear of the bet";
        }
}

}  // namespace

// The session ends at the exchange as the stop fires: its lay is refused for
// the session. The trader logs in again at once (no second has passed on the
// steady count): the login is the event the close waited for, so the lay goes
// at once, not a second later.
TEST_F(BetfairClosingEventsFakeThreads, AStopLayRefusedForTheSessionGoesAtTheLogin) {
    matchedBackWithStop();
    control("/_fake/sessions/end", "{}");
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return placements() == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(layStopsAtTheFake(), 0u);

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
    ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 1; }, 3000)) << "the lay waited for the pace";
    ASSERT_TRUE(idle());
    EXPECT_EQ(layStopsAtTheFake(), 1u);
}

// The client knows the session has ended (its keep-alive found it gone) when
// two stops fire: nothing can be placed, so the closes wait for the login
// without placing (each stop bet failed unsent passed the closes again at
// once, and the other's placement pruned it, so neither waited out its
// pace: for ever), and the login places both.
TEST_F(BetfairClosingEventsFakeThreads, AStopWithNoSessionWaitsForTheLoginWithoutSpinning) {
    matchedBackWithStop();
    armStop(open->addBet(*runner, "701", "BACK", 3.0, 10, 10));
    runner_test::addMatch(*runner, "back", 3.0, 10);
    ASSERT_NO_FATAL_FAILURE(sessionEndsAsTheClientKnows());

    runner->checkPrice(3.15);
    ASSERT_TRUE(idle()) << "the close spun with no session";
    EXPECT_EQ(placements(), 0u);

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
    ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 2; }, 3000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(layStopsAtTheFake(), 2u);
}

// Market 1.5 closes with a back of 10 at 3.00 unmatched, its 1-tick
// take-profit armed, and the back's match is reported after: the
// take-profit is not sent to the closed market, and one red entry says so.
TEST_F(BetfairClosingEventsFakeThreads, NothingIsPlacedInAClosedMarket) {
    const std::shared_ptr<QLNOrder> bet = open->addBet(*runner, "700", "BACK", 3.0, 10, 0);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        bet->toolTickOffset().active(true);
        bet->toolTickOffset().ticks(1);
        bet->toolTickOffset().type("N");
    }
    ASSERT_NO_FATAL_FAILURE(marketStatus("CLOSED"));
    runner_test::addMatch(*runner, "back", 3.0, 10);
    streamReport(*client, "700", 3.0, 10, 10, "QLNREF700");
    ASSERT_TRUE(idle());
    EXPECT_EQ(placements(), 0u) << "placed in a closed market";
    EXPECT_EQ(redLinesWith(*client, {"market 1.5 has closed", "not placed"}), 1);
}

// A lay of 10 at 1.05 with a 5-tick type-N stop: the ladder ends at 1.01, so
// the stop closes there. A trade at 1.01 fires it and it backs 10 at 1.01.
TEST_F(BetfairClosingEventsFakeThreads, AStopAtTheLaddersLowestPriceCloses) {
    const std::shared_ptr<QLNOrder> bet = open->addBet(*runner, "700", "LAY", 1.05, 10, 10);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        bet->toolStopLoss().active(true);
        bet->toolStopLoss().ticks(5);
        bet->toolStopLoss().type("N");
    }
    runner_test::addMatch(*runner, "lay", 1.05, 10);
    runner->checkPrice(1.01);
    ASSERT_TRUE(waitUntil([] { return placements() == 1; })) << "the stop at 1.01 placed nothing";
    ASSERT_TRUE(idle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "10.00", "1.01"));
}

// Two backs of 10 at 3.00 with 3-tick stops, 701's at 3.10 (fires at 3.25).
// 700's stop fires at 3.15 and its pass sends its lay, whose reply the fake
// holds; meanwhile a trade at 3.25 fires 701's stop. That change came while a
// pass ran, so another pass follows it and lays 701's 10 at 3.25, with no
// other event.
TEST_F(BetfairClosingEventsFakeThreads, AChangeDuringAPassAsksForAnotherPass) {
    matchedBackWithStop();
    const std::shared_ptr<QLNOrder> second = open->addBet(*runner, "701", "BACK", 3.1, 10, 10);
    armStop(second);
    runner_test::addMatch(*runner, "back", 3.1, 10);
    fault(R"({"operation": "placeOrders", "hold": true})");
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return aReplyHeld(); })) << "the first stop's lay was not sent";
    runner->checkPrice(3.25);
    ASSERT_TRUE(waitUntil([&] {
        return runner_test::stopClosing(*runner, *second);
    }));
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(waitUntil([] { return placements() == 2; }, 3000)) << "the stop that fired during the pass waits";
    ASSERT_TRUE(idle());
    EXPECT_EQ(placements(), 2u);
}

// The stop fired and its lay of 10 at 3.15 is live; the trader then lays 10
// at 3.15 by hand, matched: the stop's lay is one too many, and the stop
// cancels it. Its first two cancels are lost (not acted on, no reply) and
// Betfair's current orders list the lay live each time: it is cancelled
// again, and the third cancel takes it (it was left standing after the first,
// one too many if it matched).
TEST_F(BetfairClosingEventsFakeThreads, AStopsLayListedLiveAfterItsCancelIsCancelledAgain) {
    matchedBackWithStop();
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return placements() == 1; }));
    ASSERT_TRUE(idle());
    const FakeBet lay = fakeBets().back();
    streamReport(*client, lay.betId, 3.15, 10, 0, lay.customerOrderRef, "L", "stop loss");
    ASSERT_TRUE(idle());
    fault(R"({"operation": "cancelOrders", "action": "lose", "times": 2})");
    ASSERT_TRUE(fake->clear());

    runner_test::addMatch(*runner, "lay", 3.15, 10);
    streamReport(*client, "900", 3.15, 10, 10, "HAND900", "L");
    ASSERT_TRUE(waitUntil([] { return requestsTo(kCancelPath).size() >= 3; }, 3000))
        << "the lay listed live was not cancelled again: " << requestsTo(kCancelPath).size() << " cancel(s)";
    ASSERT_TRUE(idle());
    for (const FakeBet& bet : fakeBets()) {
        if (bet.betId == lay.betId) {
            EXPECT_EQ(bet.status, "EXECUTION_COMPLETE");
        }
    }
    EXPECT_EQ(placements(), 0u);
}

// The stop's lay is refused (INSUFFICIENT_FUNDS, every time), then the market
// closes (or settles). That ends the close: nothing more is
// sent to the market, however many seconds pass, and one red entry says the
// position could not be closed because the market closed, naming the market
// as the exchange does however the pages opened it. (Opened as the pages name
// it, the entry said "market 1x5 has closed".)
TEST_F(BetfairClosingEventsFakeThreads, AClosedMarketEndsItsClosesWithOneEntry) {
    const struct {
        const char* name;
        const char* definition;
        const char* openedAs;
    } cases[] = {{"closed", R"("status": "CLOSED")", "1.5"},
                 {"settled", R"("status": "CLOSED", "runners": [{"id": 42, "status": "WINNER"}])", "1.5"},
                 {"closed, opened by the pages", R"("status": "CLOSED")", "1x5"}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openedAs = c.openedAs;  // the first case's market is the set-up's, "1.5"
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("INSUFFICIENT_FUNDS", 100));
        const std::string change = std::string(R"({"id": "1.5", "marketDefinition": {)") + c.definition + "}}";
        ASSERT_TRUE(runner_test::withMembers(
            change, [&](vornXMLNodeIterator& it) { return open->book->fromJsonStreamMarketChange(it); }));
        for (int second = 0; second < 3; ++second) ASSERT_NO_FATAL_FAILURE(turnLoop());
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        runner->checkPrice(3.2);
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), 1u) << "sent to a closed market";
        EXPECT_EQ(redLinesWith(*client, {"stop loss of " + original->asBetDescription(),
                                         "could not close the position", "market 1.5 has closed"}),
                  1);
    }
}

// A closed market's runner gives its bets back once the last work on them
// ends, though no report or definition comes after: here a take-profit still
// queued as the market closed, whose job then finds nothing to place. The
// loop's next turn gives the bets back.
TEST_F(BetfairClosingEventsFakeThreads, ARunnerWhoseLastTakeProfitEndsAfterTheCloseGivesItsBetsBack) {
    open->addBet(*runner, "700", "BACK", 3.0, 10, 10);
    uint64_t token = 0;
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        token = ++runner->lastQueuedTakeProfit;
        runner->queuedTakeProfits[token] = {"700", false, 2.9, 1000};
    }
    ASSERT_NO_FATAL_FAILURE(marketStatus("CLOSED"));
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        ASSERT_EQ(runner->toolOrders.size(), 1u) << "given back while a take-profit was still queued";
    }
    runner->processTickOffset("1.5", "700", 0, 0, "", -1, token);
    ASSERT_NO_FATAL_FAILURE(turnLoop());
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        EXPECT_TRUE(runner->queuedTakeProfits.empty());
        EXPECT_TRUE(runner->toolOrders.empty() && runner->orders.empty())
            << runner->toolOrders.size() << " tool orders kept";
    }
    std::lock_guard<VORNRecursiveMutex> indexHeld(open->book->betIndexLock);
    EXPECT_TRUE(open->book->betIndex.empty()) << open->book->betIndex.size() << " bet index entries kept";
}

// The stop's lay of 10 at 3.15 matched in full: the position is flat by the
// stop's measure, and the stop is done. Then the market closes, the trader
// logs out, or the session ends (the client's keep-alive finds it gone):
// nothing says the stop still closes, nor names it (quitting neither), and
// nothing more is sent.
TEST_F(BetfairClosingEventsFakeThreads, AStopWhoseLayMatchedInFullIsDone) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the market closes", [this] { marketStatus("CLOSED"); }},
        {"logout", [this] { EXPECT_EQ(client->logout(), 0); }},
        {"the session ends", [this] { sessionEndsAsTheClientKnows(); }},
    };
    bool first = true;
    for (const auto& [what, then] : cases) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return placements() == 1; }));
        ASSERT_TRUE(idle());
        const FakeBet lay = fakeBets().back();
        runner_test::addMatch(*runner, "lay", 3.15, 10);
        streamReport(*client, lay.betId, 3.15, 10, 10, lay.customerOrderRef, "L", "stop loss");
        ASSERT_TRUE(idle());
        EXPECT_FALSE(runner_test::stopClosing(*runner, *original)) << "the stop of a flat position still closes";
        EXPECT_EQ(BetfairLedger::quitWarning(), "") << "quitting names the stop";
        ASSERT_TRUE(fake->clear());

        then();
        ASSERT_TRUE(idle());
        EXPECT_EQ(redLinesWith(*client, {"next login"}), 0);
        EXPECT_EQ(redLinesWith(*client, {original->asBetDescription()}), 0);
        EXPECT_EQ(redLinesWith(*client, {"could not close the position"}), 0);
        EXPECT_EQ(placements(), 0u);
    }
}

// The stop's lay is refused for want of funds (every time), and the session
// ends: the client's keep-alive finds it gone. One red entry says at once
// that the stop waits for the next login; the login lays the 10.
TEST_F(BetfairClosingEventsFakeThreads, AClosingStopSaysItWaitsForTheLoginWhenTheSessionEnds) {
    matchedBackWithStop();
    ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("INSUFFICIENT_FUNDS", 100));
    ASSERT_NO_FATAL_FAILURE(sessionEndsAsTheClientKnows());
    EXPECT_EQ(redLinesWith(*client, {"stop loss of " + original->asBetDescription(), "next login"}), 1)
        << "nothing says the stop waits for the login";

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
    ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 1; }, 3000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(layStopsAtTheFake(), 1u);
    EXPECT_EQ(redLinesWith(*client, {"stop loss of " + original->asBetDescription(), "next login"}), 1);
}

// The stop's lay is refused for want of funds and the session ends (the
// client knows it). The trader cancels every bet of the market, or the lays
// of 42: nothing can be sent, but the cancel still ends the stop, so the
// login places nothing.
TEST_F(BetfairClosingEventsFakeThreads, ACancelRefusedForTheSessionStillEndsTheClosesItCovers) {
    bool first = true;
    for (const bool wholeMarket : {true, false}) {
        SCOPED_TRACE(wholeMarket ? "every bet of the market" : "the lays of 42");
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        ASSERT_NO_FATAL_FAILURE(fireIntoRefusal("INSUFFICIENT_FUNDS", 100));
        ASSERT_NO_FATAL_FAILURE(sessionEndsAsTheClientKnows());
        if (wholeMarket)
            client->ledger().cancelAllMarketBets("1x5");
        else
            client->ledger().cancelBetsOnSide(
                *orders_test::document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "side": "lay"}})"));
        ASSERT_TRUE(idle());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
        ASSERT_TRUE(idle());
        runner->checkPrice(3.2);
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), 0u) << "the stop the cancel covered laid after the login";
    }
}

// Two fired stops' closes, each with an earlier lay, both due to lay 10 again.
class BetfairClosingEventsTwoStops : public BetfairClosingEventsFakeThreads {
protected:
    // Backs 700 and 701 (10 at 3.00, matched) with their stops; both fire and
    // lay 10 at 3.15. Their bet ids and references go to `lays`.
    void twoStopsLaid() {
        matchedBackWithStop();
        armStop(open->addBet(*runner, "701", "BACK", 3.0, 10, 10));
        runner_test::addMatch(*runner, "back", 3.0, 10);
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 2; }));
        ASSERT_TRUE(idle());
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        for (const auto& order : runner->preOrders)
            if (order && order->referenceStrategy() == "stop loss" && !order->betId().empty())
                lays.emplace_back(order->betId(), order->referenceOrder());
        ASSERT_EQ(lays.size(), 2u);
    }
    // Both lays lapse unmatched at the exchange (as at the off): each close
    // has 10 to lay again.
    void laysLapse() {
        for (const auto& lay : lays) {
            std::string lapsed = orderChange(lay.first, 3.15, 10, 0, lay.second, "L", "stop loss", 0, "42");
            lapsed.replace(lapsed.find("\"status\": \"E\""), 13, "\"status\": \"EC\"");
            lapsed.replace(lapsed.find("\"sr\": 10"), 8, "\"sr\": 0");
            lapsed.replace(lapsed.find("\"sl\": 0"), 7, "\"sl\": 10");
            auto doc = orders_test::document(lapsed);
            vornXMLNodeIterator members(doc->root);
            client->processMarketOrderChange("1.5", members, true, "");
        }
    }
    // The customer references the client drew since the last call.
    int32_t drawn() {
        const std::string reference = client->ledger().genBetRef();
        const int32_t now = std::stoi(reference.substr(client->ledger().betRefPrefix().size()));
        const int32_t since = lastReference == 0 ? 0 : now - lastReference - 1;
        lastReference = now;
        return since;
    }
    // A second passes and the loop asks the waiting closes again (as it does
    // each turn; it stops with the session, so the test asks in its place).
    void aSecondPasses() {
        vornClock::advance(1);
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(idle());
    }
    int stopLossLines() {
        return messageCount(*client, "Failed Order(s)") + messageCount(*client, "Stop Loss");
    }

    std::vector<std::pair<std::string, std::string>> lays;  // bet id, reference
    int32_t lastReference = 0;
};

// The session ends (the client knows it) and both lays lapse: nothing can be
// sent. Each close says so once (as the session ends) and waits: no pass draws a customer reference
// for a bet it cannot send, and the loop's seconds try nothing. (Each close's
// unsent lay was pruned by the other's placement and its lapsed lay then taken
// for its last try, so neither waited out its pace: the passes ran without
// end, a reference and a red entry each.) The login lays both again.
TEST_F(BetfairClosingEventsTwoStops, WithNoSessionTheyWaitWithoutDrawingReferences) {
    ASSERT_NO_FATAL_FAILURE(twoStopsLaid());
    const int before = stopLossLines();
    ASSERT_NO_FATAL_FAILURE(sessionEndsAsTheClientKnows());
    drawn();

    laysLapse();
    ASSERT_TRUE(idle()) << "the closes spun with no session";
    EXPECT_EQ(drawn(), 0) << "references drawn for bets that cannot be sent";
    for (int second = 0; second < 2; ++second) ASSERT_NO_FATAL_FAILURE(aSecondPasses());
    EXPECT_EQ(drawn(), 0) << "references drawn while the closes wait";
    EXPECT_EQ(placements(), 0u);
    EXPECT_GE(stopLossLines() - before, 1) << "the closes waited without a word";
    EXPECT_LE(stopLossLines() - before, 2) << "said more than once a close";

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
    ASSERT_TRUE(waitUntil([] { return layStopsAtTheFake() == 4; }, 3000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(layStopsAtTheFake(), 4u);
}

// Both lays lapse and every lay after them is refused (INSUFFICIENT_FUNDS):
// each close tries once, then once a second, one reference a try, each
// refusal said once; when funds are back both lay 10.
TEST_F(BetfairClosingEventsTwoStops, RefusedTheyRetryOnceASecondEach) {
    ASSERT_NO_FATAL_FAILURE(twoStopsLaid());
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "times": 4, "json": {"status": "FAILURE", )"
           R"("errorCode": "INSUFFICIENT_FUNDS", "marketId": "1.5", "instructionReports": )"
           R"([{"status": "FAILURE", "errorCode": "ERROR_IN_ORDER"}]}})");
    drawn();

    laysLapse();
    ASSERT_TRUE(idle()) << "the closes spun on their refusals";
    EXPECT_EQ(placements(), 2u) << "tried again within the second";
    EXPECT_EQ(drawn(), 2);
    ASSERT_NO_FATAL_FAILURE(aSecondPasses());
    EXPECT_EQ(placements(), 4u);
    EXPECT_EQ(drawn(), 2);
    ASSERT_NO_FATAL_FAILURE(aSecondPasses());
    EXPECT_EQ(placements(), 6u);
    EXPECT_EQ(layStopsAtTheFake(), 4u);
    EXPECT_EQ(redLinesWith(*client, {"INSUFFICIENT_FUNDS"}), 2);
}

// Two stops fire at 3.15: one's lay of 10 is live, the other's is refused
// (INSUFFICIENT_FUNDS) and waits out its second. The trader's cancel covers
// the lays of selection 42 (every bet of the market, by either request, or
// the lays of 42, or those at 3.15): both closes end, the refused one though
// it had no bet live, and nothing is laid in the seconds after. A cancel
// that does not cover them (the backs of 42, or lays at 3.20) ends neither:
// the refused one lays its 10 a second later.
TEST_F(BetfairClosingEventsTwoStops, EveryCancelRouteEndsTheClosesItCovers) {
    const struct {
        const char* name;
        const char* operation;  // "side", "price" or "market"
        const char* item;
        bool covers;
    } cases[] = {
        {"every bet of the market, by side", "side", R"("selectionId": "", "side": "")", true},
        {"every bet of the market", "market", "", true},
        {"the lays of 42", "side", R"("selectionId": "42", "side": "lay")", true},
        {"every side of 42", "side", R"("selectionId": "42", "side": "all")", true},
        {"the lays of 42 at 3.15", "price", R"("selectionId": "42", "side": "lay", "price": "3.15")", true},
        {"the backs of 42", "side", R"("selectionId": "42", "side": "back")", false},
        {"the lays of 42 at 3.20", "price", R"("selectionId": "42", "side": "lay", "price": "3.2")", false},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nextCase(first));
        const std::shared_ptr<QLNOrder> stopA = original;
        armStop(open->addBet(*runner, "701", "BACK", 3.0, 10, 10));
        runner_test::addMatch(*runner, "back", 3.0, 10);
        script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE", )"
               R"("errorCode": "INSUFFICIENT_FUNDS", "marketId": "1.5", "instructionReports": )"
               R"([{"status": "FAILURE", "errorCode": "ERROR_IN_ORDER"}]}})");
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return placements() == 2; }));
        ASSERT_TRUE(idle());
        ASSERT_EQ(layStopsAtTheFake(), 1u);
        ASSERT_TRUE(fake->clear());

        const std::string operation = c.operation;
        if (operation == "market")
            client->ledger().cancelAllMarketBets("1x5");
        else if (operation == "side")
            client->ledger().cancelBetsOnSide(
                *orders_test::document(std::string(R"({"bets": {"marketId": "1.5", )") + c.item + "}}"));
        else
            client->ledger().cancelBetsAtPrice(
                *orders_test::document(std::string(R"({"bets": {"marketId": "1.5", )") + c.item + "}}"));
        ASSERT_TRUE(idle());
        for (int second = 0; second < 2; ++second) ASSERT_NO_FATAL_FAILURE(aSecondPasses());
        runner->checkPrice(3.2);
        ASSERT_TRUE(idle());
        EXPECT_EQ(placements(), c.covers ? 0u : 1u) << (c.covers ? "a close placed after the cancel that covered it"
                                                                 : "a close the cancel did not cover ended");
        const int told = redLinesWith(*client, {"stop-loss bets of " + stopA->asBetDescription(), "no longer closes"}) +
                         redLinesWith(*client, {"stop-loss bets of " + original->asBetDescription(), "no longer closes"});
        EXPECT_EQ(told, c.covers ? 2 : 0);
    }
}
