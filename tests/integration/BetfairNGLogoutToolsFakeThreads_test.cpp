// A logout and a login on the same account, against the fake exchange, keep
// the take-profit and stop loss of the bets the automation still has work on:
// one acknowledged before the logout and one whose placement was still at the
// exchange. The logout says in red whose tools wait; the placement that
// outlived it writes its "Placed Order" entry where the trader reads it; and
// after the login the stream's reports bind the bets to their own tool orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using orders_test::document;
using orders_test::waitForOrderThreads;

class BetfairNGLogoutToolsFakeThreads : public OrdersFakeTest {
protected:
    // Each case's accounts start with nothing parked: an earlier case's
    // account's tools would wait for, and be adopted at, this case's login.
    void SetUp() override {
        OrdersFakeTest::SetUp();
        BetfairLedger::forgetParkedBetTools();
    }
    // A back with a 2-tick take-profit and a 3-tick stop loss, filed on its runner.
    std::shared_ptr<QLNOrder> withTools(BetfairNG& client, BetfairRunner& runner, double price, double size) {
        auto order = toolOrder(client, "42", "back", price, size);
        order->toolTickOffset().active(true);
        order->toolTickOffset().ticks(2);
        order->toolTickOffset().type("N");
        order->toolStopLoss().active(true);
        order->toolStopLoss().ticks(3);
        order->toolStopLoss().type("N");
        runner.addPreOrder(order);
        return order;
    }
    // A fresh process-wide client (the automation places through it, as the
    // bridge's logout replaces it) with market 1.5 open, runner 42 and a back
    // of 10 at 3.00 with its tools placed and acknowledged.
    void placeAnAcknowledgedBet() {
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket("1.5", client);
        runner = open->addRunner("42");
        bet = withTools(*client, *runner, 3.0, 10);
        client->ledger().placeOrdersBG("1.5", {bet});
        EXPECT_FALSE(bet->betId().empty());
    }
    // placeAnAcknowledgedBet in an open market, its take-profit on or off
    // (`takeProfit`); 6 of it matched at the fake, in the totals and on the
    // stream's report. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void sixOfTheAcknowledgedBetMatched(bool takeProfit) {
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        open->setStatus("OPEN");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(takeProfit);
        }
        control("/_fake/orders/match", "{\"betId\": \"" + bet->betId() + "\", \"size\": 6}");
        runner_test::addMatch(*runner, "back", 3.0, 6);
        streamReport(*client, bet->betId(), 3.0, 10, 6, bet->referenceOrder());
    }
    // placeAnAcknowledgedBet in an open market, reported live with nothing
    // matched. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void aLiveBackOfTheFirstAccount() {
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        open->setStatus("OPEN");
        streamReport(*client, bet->betId(), 3.0, 10, 0, bet->referenceOrder());
        ASSERT_TRUE(automationIdle());
    }
    // placeAnAcknowledgedBet with the test resources for the bridge, the bet's
    // take-profit and stop turned off and its 10 matched and reported. Callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void backOfTenMatchedWithoutTools() {
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(false);
            bet->toolStopLoss().active(false);
        }
        runner_test::addMatch(*runner, "back", 3.0, 10);
        streamReport(*client, bet->betId(), 3.0, 10, 10, bet->referenceOrder());
        ASSERT_TRUE(automationIdle());
    }
    // A fresh process-wide client with market 1.5 open and trading, runner 42
    // and a back of 10 at 3.00 with a 2 s fill-or-kill, placed and acknowledged.
    void placeAFillOrKill() {
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket("1.5", client);
        runner = open->addRunner("42");
        open->setStatus("OPEN");
        bet = toolOrder(*client, "42", "back", 3.0, 10);
        bet->toolFillOrKill().active(true);
        bet->toolFillOrKill().seconds(2);
        client->ledger().placeOrdersBG("1.5", {bet});
        EXPECT_FALSE(bet->betId().empty());
    }
    // `next`'s sweep sends one cancel, of `betId`. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    static void expectTheSweepKills(BetfairNG& next, const std::string& betId, const char* otherwise) {
        next.ledger().findAndProcessFillOrKills();
        ASSERT_TRUE(orders_test::waitForOrderThreads(next));
        const std::vector<std::string> cancels = bodiesTo(kCancelPath);
        ASSERT_EQ(cancels.size(), 1u) << otherwise;
        EXPECT_NE(cancels[0].find(betId), std::string::npos) << cancels[0];
    }
    // Account quillon-eur logs in through the page on `client`, whose session has
    // ended. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void logInTheOtherAccount() {
        const std::string other =
            bridge_test::reply("login/" + bridge_test::encoded("quillon-eur") + "/" + bridge_test::encoded("euro"));
        ASSERT_EQ(other.rfind("{ \"respCode\": 0,", 0), 0u) << other;
        ASSERT_EQ(client->getAccountId(), "quillon-eur");
    }
    // `asked` backs of 2 at 4.00 on runner 42 of market 1.5, asked through the
    // ledger one request each as the page asks them (`sent`, when given, told
    // of each): the fake holds the first 4 placeOrders calls unanswered, which
    // take the market's share of the order workers, so the rest wait behind
    // them. Until /_fake/orders/release. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void placementsHang(int asked, const BetfairLedger::SentReport& sent = nullptr) {
        fault(R"({"operation": "placeOrders", "hold": true, "times": 4})");
        const std::string item =
            R"({"bets": {"market": "1.5", "selection": "42", "side": "back", "price": "4.0", "betsize": "2",
            "staketype": "S", "category": "original", "persist": "0", "ordertype": "LIMIT", "tickoffset": {"active": 0,
            "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"}, "stoploss": {"active": 0, "type": "H",
            "ticks": 0, "percent": 0, "ticksorpercent": "T"}, "fillorkill": {"active": 0, "seconds": 0}}})";
        for (int each = 0; each < asked; ++each) client->ledger().placeBet(*document(item), sent);
        ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() >= 4; }));
    }
    // Account A's session ends at the exchange (the client finds it so) and
    // account B logs in through the page on the same client. Callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void theOtherAccountLogsInAfterTheFirstsSessionEnds() {
        control("/_fake/sessions/end", "{}");
        client->getCurrentOrders();  // refused for the session: the client finds it ended
        ASSERT_FALSE(client->isLoggedIn());
        ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    }
    // Account A's session ends at the exchange (the client finds it so) and
    // account B logs in through the page on the same client; B's order image
    // lists none of A's bets: none at all, or (`ownBack`) B's own back of 5
    // matched. The automation then at rest and the fake's record cleared.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void theOtherAccountTakesTheClient(bool ownBack = false) {
        ASSERT_NO_FATAL_FAILURE(theOtherAccountLogsInAfterTheFirstsSessionEnds());
        if (ownBack) {
            otherAccountsBackOfFive(*client);
        } else {
            emptyOrderImage(*client);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
    }
    // The subscription image of the order stream of `client`'s session as the
    // stream's reader hands it over with the account it authenticated as: it
    // lists no bet (the account has none).
    static void emptyOrderImage(BetfairNG& client) {
        client.streamMarket->getMarketBook()->fromJsonOrders(
            R"({"op":"ocm","id":2,"initialClk":"I1","clk":"C1","ct":"SUB_IMAGE"})", client.getAccountId());
    }
    // placeAnAcknowledgedBet in an open market, its take-profit off, matched
    // whole; its stop fires at 3.15 and its lay of 10 there is placed and
    // reported live (`layId`, `layReference`), or (`reported` false) only
    // acknowledged. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void aFiredStopWithItsLayLive(std::string& layId, std::string& layReference, bool reported = true) {
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        open->setStatus("OPEN");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(false);
        }
        runner_test::addMatch(*runner, "back", 3.0, 10);
        streamReport(*client, bet->betId(), 3.0, 10, 10, bet->referenceOrder());
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        const FakeBet lay = fakeBets().back();
        layId = lay.betId;
        layReference = lay.customerOrderRef;
        if (reported) streamReport(*client, layId, 3.15, 10, 0, layReference, "L", "stop loss");
        ASSERT_TRUE(automationIdle());
    }
    // The image of runner 42 of the order stream of `client`'s session (account
    // B's): B's back of 5 at 3.00, placed at Betfair's site and matched, and B's totals.
    static void otherAccountsBackOfFive(BetfairNG& client) {
        std::string image = orderChange("B1", 3.0, 5, 5, "", "B", "", 0, "42");
        image.insert(image.find(", \"uo\""), ", \"fullImage\": true, \"mb\": [[3, 5]]");
        auto doc = document(image);
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, false, client.getAccountId());
    }
    // B's hedge's lay of 5 at 3.00, the fake's last bet, matches whole: B's
    // position is flat and the hedge done, so B's logout parks nothing of it
    // (it would wait for B's next login). Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void theOtherAccountsHedgeMatches() {
        const FakeBet lay = fakeBets().back();
        ASSERT_EQ(lay.side, "LAY");
        control("/_fake/orders/match", "{\"betId\": \"" + lay.betId + "\", \"size\": 5}");
        runner_test::addMatch(*runner, "lay", 3.0, 5);
        streamReport(*client, lay.betId, 3.0, 5, 5, lay.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(automationIdle());
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        for (const auto& [id, close] : runner->closes().openCloses(runner->selectionId()))
            EXPECT_FALSE(close.hedge()) << "B's hedge still open: " << close.name();
    }
    // The report of a stop's lay of 10 at 3.15 the exchange lapsed whole.
    static std::string lapsedLay(const std::string& betId, const std::string& reference) {
        return "{\"id\": 42, \"uo\": [{\"id\": \"" + betId +
               "\", \"p\": 3.15, \"s\": 10, \"side\": \"L\", \"status\": \"EC\", \"pt\": \"P\", \"ot\": \"L\", "
               "\"pd\": 1, \"avp\": 0, \"sm\": 0, \"sr\": 0, \"sl\": 10, \"sc\": 0, \"sv\": 0, \"rfo\": \"" +
               reference + "\", \"rfs\": \"stop loss\"}]}";
    }
    // At the first account's login (`next`, runner 42 `fresh`) its image
    // brings the fixture's back of 10 matched (`reference`) and the stop's
    // lay (`layId`, `layReference`) lapsed while A was away: the stop lays the
    // 10 again, once. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void theLapsedLayIsLaidAgainOnce(BetfairNG& next, BetfairRunner& fresh, const std::string& reference,
                                     const std::string& layId, const std::string& layReference) {
        runner_test::addMatch(fresh, "back", 3.0, 10);
        streamReport(next, bet->betId(), 3.0, 10, 10, reference);
        auto doc = orders_test::document(lapsedLay(layId, layReference));
        vornXMLNodeIterator members(doc->root);
        next.processMarketOrderChange("1.5", members, true, "");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(next));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    }
    static bool automationIdle() {
        return waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000);
    }
    // The acknowledged bet matches in full, its stop fires at 3.15 and Betfair
    // refuses the stop's lay. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void refuseTheStopsLay() {
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(false);
        }
        runner_test::addMatch(*runner, "back", 3.0, 10);
        streamReport(*client, bet->betId(), 3.0, 10, 10, bet->referenceOrder());
        ASSERT_TRUE(fake->clear());
        script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE",
            "errorCode": "BET_ACTION_ERROR", "marketId": "1.5", "instructionReports": [
            {"status": "FAILURE", "errorCode": "INSUFFICIENT_FUNDS"}]}})");
        const size_t bets = fakeBets().size();
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_EQ(fakeBets().size(), bets) << "the stop's lay was not refused";
    }
    // The bridge's logout, which says in red that the bet's tools wait; the
    // client that replaces the old one. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void logOutThroughTheBridge(std::shared_ptr<BetfairNG>& next) {
        EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        next = BetfairNG::current();
        ASSERT_NE(next, client);
        EXPECT_EQ(redLinesWith(*next, {"wait for the next login", bet->betId()}), 1);
        ASSERT_TRUE(fake->clear());
    }
    static void logInThroughTheBridge(BetfairNG& next, const std::string& user = kUser,
                                      const std::string& password = kPassword) {
        EXPECT_EQ(bridge_test::reply("login/" + bridge_test::encoded(user) + "/" + bridge_test::encoded(password))
                      .rfind("{ \"respCode\": 0,", 0),
                  0u);
        ASSERT_TRUE(next.isLoggedIn());
    }
    // logInThroughTheBridge with the fake's catalogue of market 1.5 at hand:
    // the login opens the market of the tools that wait (`market`), whose
    // runner 42 (`fresh`) adopts them at its first report. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    static void logInAndReopen(BetfairNG& next, std::shared_ptr<BetfairMarket>& market,
                               std::shared_ptr<BetfairRunner>& fresh, const std::string& user = kUser,
                               const std::string& password = kPassword) {
        script(R"({"path": "/exchange/betting/rest/v1.0/listMarketCatalogue/", "json": [{"marketId": "1.5",
            "marketName": "Match Odds", "totalMatched": 0, "runners": [{"selectionId": 42,
            "runnerName": "Home", "handicap": 0, "sortPriority": 1}]}]})");
        ASSERT_NO_FATAL_FAILURE(logInThroughTheBridge(next, user, password));
        ASSERT_TRUE(waitUntil([&] {
            market = next.getBetfairMarket("1.5");
            return market && market->isLoaded();
        })) << "the market of the waiting tools was not opened";
        fresh = market->getMarketBook()->runnerFromId("42");
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(orders_test::waitForOrderThreads(next));
    }

    // Lets go of the first client's market and runner (the fixture's) and of
    // the next client's (`market`, `fresh`), so that terminate() ends them.
    void releaseBothClients(std::shared_ptr<BetfairMarket>& market, std::shared_ptr<BetfairRunner>& fresh) {
        market.reset();
        fresh.reset();
        open.reset();
        runner.reset();
        client.reset();
    }

    // The other account logs out through the bridge, which says in red that
    // `betId`'s tools wait for account quillon; quillon logs in again and the
    // market of the tools (`market`, runner 42 `fresh`) opens, trading. The
    // fake's record is cleared. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void backToTheFirstAccount(const std::string& betId, std::shared_ptr<BetfairNG>& next,
                               std::shared_ptr<BetfairMarket>& market, std::shared_ptr<BetfairRunner>& fresh) {
        EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        next = BetfairNG::current();
        ASSERT_NE(next, client);
        EXPECT_EQ(redLinesWith(*next, {"wait for the next login on account quillon:", betId}), 1);
        ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
        {
            BetfairMarketBook& book = *market->getMarketBook();
            std::lock_guard<VORNRecursiveMutex> held(book.runnersLock);
            book.status = "OPEN";
        }
        ASSERT_TRUE(fake->clear());
    }

    // A lay hedge of runner 42 at 3.00 asked on `on`: its reply.
    static std::string layHedgeAt300(BetfairNG& on) {
        return on.ledger().layHedgeAtPrice(
            *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})"));
    }
    // The runner's matched figures: backs, lays, if-win, if-lose.
    static std::vector<double> matchedFigures(BetfairRunner& of) {
        double backs = 0, lays = 0, win = 0, lose = 0;
        of.calculateBacksAndLays(backs, lays, win, lose);
        return {backs, lays, win, lose};
    }
    // placeAnAcknowledgedBet in an open market, its take-profit off, matched
    // whole as the image of account quillon's order stream gives it
    // (`matched`: the bet's copy there). Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void aMatchedBackOfTheFirstAccount(BetfairOrder& matched) {
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        open->setStatus("OPEN");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(false);
        }
        matched = runner_test::streamOrder(bet->betId(), "BACK", 3.0, 10, 10, 3.0, bet->referenceOrder());
        matched.referenceStrategy = "original";
        loginImage(*client, *runner, {matched}, {{"back", 3.0, 10}}, "quillon");
        ASSERT_TRUE(automationIdle());
    }
    // aMatchedBackOfTheFirstAccount with the test resources for the bridge; then
    // A's session ends at the exchange and the client finds it ended. Callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void aMatchedBackOfTheFirstAccountWhoseSessionEnded(BetfairOrder& matched) {
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccount(matched));
        control("/_fake/sessions/end", "{}");
        client->getCurrentOrders();  // refused for the session: the client finds it ended
        ASSERT_FALSE(client->isLoggedIn());
    }
    // The other account logs out through the bridge (`waiting` not empty:
    // its red entry names that bet among those waiting for quillon); quillon
    // logs in again, the market of its tools (`market`, runner 42 `fresh`)
    // opens, trading, and quillon's image gives `matched` again. The fake's
    // record is cleared before the image. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void backToTheFirstAccountsImage(const BetfairOrder& matched, std::shared_ptr<BetfairNG>& next,
                                     std::shared_ptr<BetfairMarket>& market, std::shared_ptr<BetfairRunner>& fresh,
                                     const std::string& waiting = "") {
        backToTheFirstAccountsImageOf({matched}, {{"back", 3.0, 10}}, next, market, fresh, waiting);
    }
    // The same with the image's bets `bets` and totals `totals`.
    void backToTheFirstAccountsImageOf(const std::vector<BetfairOrder>& bets,
                                       const std::vector<std::tuple<std::string, double, double>>& totals,
                                       std::shared_ptr<BetfairNG>& next, std::shared_ptr<BetfairMarket>& market,
                                       std::shared_ptr<BetfairRunner>& fresh, const std::string& waiting) {
        EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        next = BetfairNG::current();
        ASSERT_NE(next, client);
        if (!waiting.empty()) {
            EXPECT_EQ(redLinesWith(*next, {"wait for the next login on account quillon:", waiting}), 1);
        }
        ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
        {
            BetfairMarketBook& book = *market->getMarketBook();
            std::lock_guard<VORNRecursiveMutex> held(book.runnersLock);
            book.status = "OPEN";
        }
        ASSERT_TRUE(fake->clear());
        loginImage(*next, *fresh, bets, totals, "quillon");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    }

    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<orders_test::OpenMarket> open;
    std::shared_ptr<BetfairRunner> runner;
    std::shared_ptr<QLNOrder> bet;
};

TEST_F(BetfairNGLogoutToolsFakeThreads, BetsKeepTheirToolsAcrossLogoutAndLogin) {
    ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
    const std::shared_ptr<QLNOrder> acknowledged = bet;
    ASSERT_FALSE(acknowledged->betId().empty());
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "delay_ms": 300})");
    ASSERT_TRUE(fake->clear());
    auto midFlight = withTools(*client, *runner, 3.5, 4);
    std::thread placing([&] { client->ledger().placeOrdersBG("1.5", {midFlight}); });
    ASSERT_EQ(fake->waitForRequests(1, 10000), 1);

    // What the bridge does for /api/logout/.
    client->logout();
    client->ledger().parkUnknownOutcomes();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    client->ledger().parkBetTools(next->ledger());
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login", acknowledged->betId(), "3.50"}), 1);
    placing.join();
    ASSERT_FALSE(midFlight->betId().empty());
    std::weak_ptr<BetfairNG> old = client;
    open.reset();
    runner.reset();
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return old.expired(); }));
    const std::vector<std::string> log = messages(*next);
    EXPECT_EQ(messageCount(*next, "Placed Order"), 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "Placed Order|" + midFlight->asBetDescription() + "|blue"),
              log.end());

    // Logged in again with the market open: the stream reports both bets.
    auto reopened = openMarket("1.5", next);
    auto fresh = reopened->addRunner("42");
    ASSERT_TRUE(fake->clear());
    streamReport(*next, midFlight->betId(), 3.5, 4, 0, midFlight->referenceOrder());
    streamReport(*next, acknowledged->betId(), 3.0, 10, 10, acknowledged->referenceOrder());
    {
        std::lock_guard<VORNRecursiveMutex> held(fresh->runnerLock);
        EXPECT_EQ(fresh->toolMap[midFlight->betId()], midFlight);
        EXPECT_EQ(fresh->toolMap[acknowledged->betId()], acknowledged);
        EXPECT_EQ(fresh->toolOrders.size(), 2u) << "no tool order without tools beside them";
        EXPECT_EQ(midFlight->betState(), QLNBetState::Live);
        EXPECT_TRUE(acknowledged->isActive() && acknowledged->toolStopLoss().active());
    }
    // The matched bet's take-profit goes out: lay 10, two ticks below 3.00.
    ASSERT_TRUE(waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000));
    ASSERT_TRUE(waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "2.96"));
    reopened.reset();
    BetfairNG::terminate();
}

// The program's logout and login through the bridge, while the old client
// lives on (as it does in the running program: nothing waits for its end).
// The login fails to open the market again and says so; the trader opens it,
// and the next login on the account takes over the tools and the closes at the
// runner's first report: a bet acknowledged before the logout matches after
// the login, its take-profit goes out and its stop closes; a stop whose lay
// Betfair refused before the logout lays after the login, in the right market
// (the reopened runner has no market id of its own until the market stream's
// definition comes).
TEST_F(BetfairNGLogoutToolsFakeThreads, TheNextLoginTakesTheToolsOverWhileTheOldClientLives) {
    for (const bool stopRefused : {false, true}) {
        SCOPED_TRACE(stopRefused ? "a stop whose lay was refused" : "a bet matched after the login");
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        ASSERT_FALSE(bet->betId().empty());
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        if (stopRefused) {
            ASSERT_NO_FATAL_FAILURE(refuseTheStopsLay());
        }
        std::shared_ptr<BetfairNG> next;
        ASSERT_NO_FATAL_FAILURE(logOutThroughTheBridge(next));
        ASSERT_NO_FATAL_FAILURE(logInThroughTheBridge(*next));
        // The login's own opening of the market fails (the fake has no catalogue of it).
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        EXPECT_EQ(redLinesWith(*next, {"could not be opened again", "still wait", betId}), 1);
        auto reopened = std::make_unique<orders_test::OpenMarket>("1.5", next);
        auto fresh = reopened->addRunner("42");
        {
            // As the catalogue leaves them before the market stream's definition:
            // the book knows its market, the runner not yet.
            std::lock_guard<VORNRecursiveMutex> held(reopened->book->runnersLock);
            reopened->book->marketId = "1.5";
            fresh->marketId("");
        }
        runner_test::addMatch(*fresh, "back", 3.0, 10);
        streamReport(*next, betId, 3.0, 10, 10, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        if (stopRefused) {
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        } else {
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "2.96"));
            ASSERT_TRUE(fake->clear());
            fresh->checkPrice(3.15);
            ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
            ASSERT_TRUE(automationIdle());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        }
        for (const std::string& line : messages(*next))
            EXPECT_EQ(line.find("market  "), std::string::npos) << "a market with no id: " << line;
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        reopened.reset();
        open.reset();
        client.reset();
    }
    BetfairNG::terminate();
}

// A bet whose one tool is a 2 s fill-or-kill, acknowledged, then a logout and
// a login through the bridge while the old client lives on. The next login's
// sweep kills it once its 2 s have passed since the placement reply: its
// fill-or-kill waited for the login with the bet, not dropped for a tool order
// without tools.
TEST_F(BetfairNGLogoutToolsFakeThreads, AFillOrKillWaitsForTheNextLoginAndKillsTheBet) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(placeAFillOrKill());
    const std::string betId = bet->betId(), reference = bet->referenceOrder();

    EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login", betId}), 1);
    EXPECT_EQ(bridge_test::reply("login/" + bridge_test::encoded(kUser) + "/" + bridge_test::encoded(kPassword))
                  .rfind("{ \"respCode\": 0,", 0),
              0u);
    ASSERT_TRUE(next->isLoggedIn());
    auto reopened = std::make_unique<orders_test::OpenMarket>("1.5", next);
    reopened->addRunner("42");
    reopened->setStatus("OPEN");
    ASSERT_TRUE(fake->clear());
    streamReport(*next, betId, 3.0, 10, 4, reference);

    vornClock::advanceMs(1999);
    next->ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "killed before its time";
    vornClock::advanceMs(1);
    ASSERT_NO_FATAL_FAILURE(expectTheSweepKills(*next, betId, "the fill-or-kill was dropped at the logout"));
    reopened.reset();
    open.reset();
    runner.reset();
    client.reset();
    BetfairNG::terminate();
}

// The trader logs out and in again and does not open the market: the login
// opens the markets whose tools wait, off its own thread, leaving the page's
// active market as it was unless there was none, so their runners come back
// and adopt the tools at their first report. A stop whose lay Betfair refused
// lays; a bet unmatched at the logout gets its take-profit once it matches.
TEST_F(BetfairNGLogoutToolsFakeThreads, TheLoginOpensTheMarketsOfTheToolsThatWait) {
    for (const bool stopRefused : {false, true}) {
        SCOPED_TRACE(stopRefused ? "a stop whose lay was refused" : "a bet unmatched at the logout");
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        if (stopRefused) {
            ASSERT_NO_FATAL_FAILURE(refuseTheStopsLay());
        }
        // The message log continues across the logout: what it said before stays.
        const int couldNot = redLinesWith(*client, {"could not"});
        std::shared_ptr<BetfairNG> next;
        ASSERT_NO_FATAL_FAILURE(logOutThroughTheBridge(next));
        // The page shows another market in one pass; in the other none.
        const std::string shown = stopRefused ? "1.5" : "1.125875600";
        if (!stopRefused) next->setActiveMarket(shown);
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
        EXPECT_EQ(next->getActiveMarketId(), shown);
        if (!stopRefused) {
            streamReport(*next, betId, 3.0, 10, 0, reference);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
            EXPECT_TRUE(requestsTo(kPlacePath).empty());
        }
        runner_test::addMatch(*fresh, "back", 3.0, 10);
        streamReport(*next, betId, 3.0, 10, 10, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", stopRefused ? "3.15" : "2.96"));
        EXPECT_EQ(redLinesWith(*next, {"could not"}), couldNot);
        market.reset();
        fresh.reset();
        open.reset();
        client.reset();
    }
    BetfairNG::terminate();
}

// Account A's stop fired as A's session ended at the exchange (its lay
// refused for the session) and waits for A's login, beside an armed stop of
// A's. Account B logs in through the page on the same client (trades come at
// and past the stop's price, the client's loop turns), then out; A logs in
// again: under B the fired stop still waited for A's login (never closing
// again, no new red entry) and nothing was placed or cancelled; the market
// of A's tools opens again, the fired stop lays the 10 once and the armed
// one is still armed.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsLoginAndLogoutLeaveTheStopsToTheirOwnAccount) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
    const std::string betId = bet->betId(), reference = bet->referenceOrder();
    const std::shared_ptr<QLNOrder> armed = withTools(*client, *runner, 3.5, 4);
    client->ledger().placeOrdersBG("1.5", {armed});
    ASSERT_FALSE(armed->betId().empty());
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        bet->toolTickOffset().active(false);
        armed->toolTickOffset().active(false);
    }
    runner_test::addMatch(*runner, "back", 3.5, 4);
    streamReport(*client, armed->betId(), 3.5, 4, 4, armed->referenceOrder());
    runner_test::addMatch(*runner, "back", 3.0, 10);
    streamReport(*client, betId, 3.0, 10, 10, reference);
    ASSERT_TRUE(automationIdle());
    control("/_fake/sessions/end", "{}");
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_TRUE(fake->clear());

    const int redBefore = redLinesWith(*client, {""});
    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    ASSERT_TRUE(automationIdle());
    for (const double trade : {3.15, 3.2}) {
        runner->checkPrice(trade);
        vornClock::advance(2);
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        for (const auto& [id, close] : runner->closes().openCloses(runner->selectionId())) {
            if (!close.acting()) continue;
            EXPECT_EQ(close.stage(), ledger::CloseStage::WaitingLogin) << close.name();
        }
    }
    EXPECT_EQ(redLinesWith(*client, {""}), redBefore) << "a red line under another account's session";
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed under another account's session";
    EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "cancelled under another account's session";
    EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login on account quillon:", betId}), 1);
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed at the other account's logout";

    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
    runner_test::addMatch(*fresh, "back", 3.5, 4);
    runner_test::addMatch(*fresh, "back", 3.0, 10);
    streamReport(*next, armed->betId(), 3.5, 4, 4, armed->referenceOrder());
    streamReport(*next, betId, 3.0, 10, 10, reference);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    {
        std::lock_guard<VORNRecursiveMutex> held(fresh->runnerLock);
        EXPECT_EQ(fresh->stopStage(*armed), BetfairRunner::StopStage::Armed);
    }
    market.reset();
    fresh.reset();
    open.reset();
    client.reset();
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matches and A's lay hedge at 3.00 lays 10,
// which matches: the position is flat and the hedge is done. A's session
// ends at the exchange and account B logs in through the page, then out:
// nothing says A's hedge waits for A's login, none of its lines is red, and
// nothing is placed.
TEST_F(BetfairNGLogoutToolsFakeThreads, AHedgeThatClosedItsPositionSaysNothingUnderAnotherAccount) {
    ASSERT_NO_FATAL_FAILURE(backOfTenMatchedWithoutTools());
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(client->ledger().layHedgeAtPrice(
                  *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    const std::vector<FakeBet> placed = fakeBets();
    ASSERT_FALSE(placed.empty());
    const FakeBet hedge = placed.back();
    ASSERT_EQ(hedge.side, "LAY");
    control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 10}");
    runner_test::addMatch(*runner, "lay", 3.0, 10);
    streamReport(*client, hedge.betId, 3.0, 10, 10, hedge.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());
    control("/_fake/sessions/end", "{}");
    // The funds poll is refused for the session: the program knows it ended (and says so once).
    int polled = 0, code = 0;
    std::string text;
    client->getWallet(0, polled, code, text);
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_TRUE(fake->clear());
    const int red = redLinesWith(*client, {""});

    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    vornClock::advance(2);
    client->ledger().retryCloseDuties();
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(waitForOrderThreads(*client));
    EXPECT_EQ(redLinesWith(*client, {"hedge"}), 0) << "the done hedge spoke under another account's session";
    EXPECT_EQ(redLinesWith(*client, {""}), red);
    EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    EXPECT_EQ(redLinesWith(*next, {"have not closed their positions"}), 0);
    EXPECT_TRUE(requestsTo(kPlacePath).empty());
    open.reset();
    client.reset();
    BetfairNG::terminate();
}

// The back of 10 at 3.00 matched; the session ends at the exchange, so the
// lay hedge at 3.00 is refused for it and waits for the next login. The
// trader then logs out through the page: the logout names the hedge once (the
// hand-over's entry), not also in the entry a logout alone writes.
TEST_F(BetfairNGLogoutToolsFakeThreads, ALogoutNamesAHedgeThatWaitsForTheLoginOnce) {
    ASSERT_NO_FATAL_FAILURE(backOfTenMatchedWithoutTools());
    control("/_fake/sessions/end", "{}");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(
                  *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_TRUE(fakeBets().size() == 1u) << "the hedge was placed on an ended session";

    EXPECT_EQ(bridge_test::reply("logout/"),
              "{ \"respCode\": 0, \"respMsg\": \"Already logged out: there was no session to end.\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    int named = 0;
    for (const std::string& line : messages(*next))
        named += line.rfind("Logout|", 0) == 0 && line.find("hedge LAY @ 3.00") != std::string::npos;
    EXPECT_EQ(named, 1);
    // The next login adopts the hedge, so no later test finds it waiting.
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
    streamReport(*next, bet->betId(), 3.0, 10, 10, bet->referenceOrder());
    EXPECT_TRUE(waitUntil([] { return BetfairLedger::parkedClosesWaiting().empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(waitForOrderThreads(*next));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// What a hedge closed of a bet goes over to the next login with the bet. The
// back of 10 at 3.00 matches 6, and a lay hedge at 3.00 closes them (its lay of
// 6 matches); the bet's 4 still open keep its tools. A logout and a login on
// the account; the 4 match. Only they are left to close: the take-profit lays
// 4, or (the take-profit off) the stop lays 4 on a trade at 3.15.
TEST_F(BetfairNGLogoutToolsFakeThreads, WhatAHedgeClosedOfABetWaitsForTheNextLoginWithIt) {
    for (const bool takeProfit : {true, false}) {
        SCOPED_TRACE(takeProfit ? "the take-profit" : "the stop");
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(sixOfTheAcknowledgedBetMatched(takeProfit));
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                      R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.00"));
        const FakeBet hedge = fakeBets().back();
        control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 6}");
        runner_test::addMatch(*runner, "lay", 3.0, 6);
        streamReport(*client, hedge.betId, 3.0, 6, 6, hedge.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));

        std::shared_ptr<BetfairNG> next;
        ASSERT_NO_FATAL_FAILURE(logOutThroughTheBridge(next));
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
        runner_test::addMatch(*fresh, "back", 3.0, 10);
        runner_test::addMatch(*fresh, "lay", 3.0, 6);
        streamReport(*next, betId, 3.0, 10, 10, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        if (!takeProfit) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty());
            ASSERT_TRUE(fake->clear());
            fresh->checkPrice(3.15);
            ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        }
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.00", takeProfit ? "2.96" : "3.15"));
        market.reset();
        fresh.reset();
        open.reset();
        client.reset();
    }
    BetfairNG::terminate();
}

// A match the hedge closed before any report of it held it goes over to the
// next login too. The back of 10 at 3.00 matches whole, only the runner's
// totals saying so (its report is late; the current orders do not answer),
// and a lay hedge at 3.00 closes it. A logout and a login on the account; the
// bet's report brings its 10 matched: the hedge closed them, so its
// take-profit lays nothing.
TEST_F(BetfairNGLogoutToolsFakeThreads, AMatchAHedgeClosedBeforeItsReportWaitsForTheNextLogin) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
    const std::string betId = bet->betId(), reference = bet->referenceOrder();
    open->setStatus("OPEN");
    control("/_fake/orders/match", "{\"betId\": \"" + betId + "\", \"size\": 10}");
    runner_test::addMatch(*runner, "back", 3.0, 10);
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
               "body": "busy"})");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                  R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    const FakeBet hedge = fakeBets().back();
    control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 10}");
    runner_test::addMatch(*runner, "lay", 3.0, 10);
    streamReport(*client, hedge.betId, 3.0, 10, 10, hedge.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));

    std::shared_ptr<BetfairNG> next;
    ASSERT_NO_FATAL_FAILURE(logOutThroughTheBridge(next));
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh));
    runner_test::addMatch(*fresh, "back", 3.0, 10);
    runner_test::addMatch(*fresh, "lay", 3.0, 10);
    streamReport(*next, betId, 3.0, 10, 10, reference);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed again what the hedge closed";
    market.reset();
    fresh.reset();
    open.reset();
    client.reset();
    BetfairNG::terminate();
}

// Account A's bet with a 2 s fill-or-kill, acknowledged; A's session ends at
// the exchange and account B logs in through the page on the same client. B's
// sweeps, long past the 2 s, send no cancel for A's bet (Betfair would refuse
// it for B) and write no red line; B's logout leaves the fill-or-kill waiting
// for A, and A's next login kills the bet.
TEST_F(BetfairNGLogoutToolsFakeThreads, AFillOrKillWaitsThroughAnotherAccountsSessionForItsOwn) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(placeAFillOrKill());
    const std::string betId = bet->betId(), reference = bet->referenceOrder();
    control("/_fake/sessions/end", "{}");
    client->getCurrentOrders();  // refused for the session: the client finds it ended
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    const int redBefore = redLinesWith(*client, {""});
    for (int sweep = 0; sweep < 3; ++sweep) {
        vornClock::advance(2);
        client->ledger().findAndProcessFillOrKills();
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    }
    EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "cancelled under another account's session";
    EXPECT_EQ(redLinesWith(*client, {""}), redBefore) << "a red line under another account's session";
    std::shared_ptr<BetfairNG> next;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(backToTheFirstAccount(betId, next, market, fresh));
    streamReport(*next, betId, 3.0, 10, 4, reference);
    ASSERT_NO_FATAL_FAILURE(expectTheSweepKills(*next, betId, "the fill-or-kill did not come back with its account"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A's bets whose tools still have work: a back of 10 with a 2 s
// fill-or-kill, 3 matched; or a back of 10 matched whose stop fired and whose
// lay of 10 is live. A's session ends and account B logs in on the same
// client: B's order image lists none of A's bets. A's bet stays open with its
// tools (B's sweep cancels nothing, the stop is not ended as the trader's
// cancel) and B's logout names it among those waiting for A. At A's login
// A's report settles it: the fill-or-kill kills the 7 open; the stop, its lay
// lapsed, lays 10 once.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsOrderImageLeavesTheBetsOfTheFirst) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a fired stop with its lay live" : "a fill-or-kill 3 of 10 matched");
        bridge_test::useTestResources();
        std::string layId, layReference;
        if (stop) {
            ASSERT_NO_FATAL_FAILURE(aFiredStopWithItsLayLive(layId, layReference));
        } else {
            ASSERT_NO_FATAL_FAILURE(placeAFillOrKill());
            streamReport(*client, bet->betId(), 3.0, 10, 3, bet->referenceOrder());
        }
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        control("/_fake/sessions/end", "{}");
        client->getCurrentOrders();  // refused for the session: the client finds it ended
        ASSERT_FALSE(client->isLoggedIn());

        ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
        const int redBefore = redLinesWith(*client, {""});
        ASSERT_TRUE(fake->clear());
        emptyOrderImage(*client);
        for (int sweep = 0; sweep < 3; ++sweep) {
            vornClock::advance(2);
            client->ledger().findAndProcessFillOrKills();
            client->ledger().retryCloseDuties();
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        }
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed under another account's session";
        EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "cancelled under another account's session";
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            if (!stop) {
                EXPECT_EQ(bet->betState(), QLNBetState::Live) << "ended by another account's image";
            } else {
                EXPECT_EQ(runner->stopStage(*bet), BetfairRunner::StopStage::Fired);
                ASSERT_TRUE(runner->toolMap.count(layId));
                EXPECT_EQ(runner->toolMap[layId]->betState(), QLNBetState::Live) << "the stop's lay";
            }
        }
        EXPECT_EQ(redLinesWith(*client, {"trader's cancel"}), 0);
        EXPECT_LE(redLinesWith(*client, {""}), redBefore + 1) << "more than the stop's one wait";
        std::shared_ptr<BetfairNG> next;
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        ASSERT_NO_FATAL_FAILURE(backToTheFirstAccount(betId, next, market, fresh));
        if (stop) {
            ASSERT_NO_FATAL_FAILURE(theLapsedLayIsLaidAgainOnce(*next, *fresh, reference, layId, layReference));
        } else {
            streamReport(*next, betId, 3.0, 10, 3, reference);
            ASSERT_NO_FATAL_FAILURE(expectTheSweepKills(*next, betId, "the fill-or-kill was ended by B's image"));
        }
        releaseBothClients(market, fresh);
    }
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched, its stop fired at 3.15 and its lay
// of 10 live; A's session ends and account B logs in on the same client (B's
// image lists none of A's bets). Under B the trader cancels every bet of the
// market, of the selection, of the lay side (A's lay reported, or only
// acknowledged), at 3.15, or names A's lay; or B's own back of 5 matched and
// B hedges it. None of it reaches A: no cancel names A's lay, A's stop stays
// fired with its lay live and waits for A's login, no red entry says the
// trader's cancel ended it. At A's login the lay, lapsed meanwhile, is laid
// again once.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsCancelsLeaveTheFirstAccountsStop) {
    using Act = std::function<std::string(BetfairNG&, const std::string&)>;
    auto cancel = [](std::string (BetfairLedger::*request)(vornXMLDoc&), std::string json) -> Act {
        return [request, json](BetfairNG& on, const std::string& layId) {
            std::string body = json;
            const size_t at = body.find("LAYID");
            if (at != std::string::npos) body.replace(at, 5, layId);
            return (on.ledger().*request)(*document(body));
        };
    };
    const Act laySide = cancel(&BetfairLedger::cancelBetsOnSide,
                               R"({"bets": {"marketId": "1.5", "selectionId": "42", "side": "lay"}})");
    struct Row {
        const char* what;
        Act act;  // none: B's hedge
        bool layReported;
    };
    const std::vector<Row> acts = {
        {"every bet of the market", [](BetfairNG& on, const std::string&) { return on.ledger().cancelAllMarketBets("1.5"); },
         true},
        {"every selection", cancel(&BetfairLedger::cancelBetsOnSide,
                                   R"({"bets": {"marketId": "1.5", "selectionId": "", "side": ""}})"), true},
        {"the lay side", laySide, true},
        {"the lay side, A's lay acknowledged only", laySide, false},
        {"lays at 3.15", cancel(&BetfairLedger::cancelBetsAtPrice,
                                R"({"bets": {"marketId": "1.5", "selectionId": "42", "side": "lay", "price": "3.15"}})"),
         true},
        {"A's lay by its id", cancel(&BetfairLedger::cancelBet, R"({"bets": {"marketId": "1.5", "betId": "LAYID"}})"),
         true},
        {"B's hedge of its own back", nullptr, true},
    };
    for (const auto& [what, act, layReported] : acts) {
        SCOPED_TRACE(what);
        bridge_test::useTestResources();
        std::string layId, layReference;
        ASSERT_NO_FATAL_FAILURE(aFiredStopWithItsLayLive(layId, layReference, layReported));
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient(!act));
        const std::string reply = act ? act(*client, layId) : layHedgeAt300(*client);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        if (!act) {
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.00"));
            ASSERT_NO_FATAL_FAILURE(theOtherAccountsHedgeMatches());
        }
        for (const std::string& body : bodiesTo(kCancelPath))
            EXPECT_EQ(body.find(layId), std::string::npos) << "A's lay cancelled under B's session: " << body;
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            EXPECT_EQ(runner->stopStage(*bet), BetfairRunner::StopStage::Fired) << reply;
            const std::shared_ptr<QLNOrder> lay = runner->liveBet(layId);
            ASSERT_TRUE(lay);
            EXPECT_EQ(lay->betState(), layReported ? QLNBetState::Live : QLNBetState::Acknowledged) << "A's lay";
            EXPECT_TRUE(lay->isActive()) << "A's lay";
            EXPECT_TRUE(bet->isActive()) << "A's back";
            int waiting = 0;
            for (const auto& [id, close] : runner->closes().openCloses(runner->selectionId()))
                waiting += !close.hedge() && close.stage() == ledger::CloseStage::WaitingLogin;
            EXPECT_EQ(waiting, 1) << "A's stop no longer waits for A's login";
        }
        EXPECT_EQ(redLinesWith(*client, {"trader's cancel"}), 0);
        EXPECT_EQ(redLinesWith(*client, {layId}), 0) << "a red line names A's lay";

        std::shared_ptr<BetfairNG> next;
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        ASSERT_NO_FATAL_FAILURE(backToTheFirstAccount(betId, next, market, fresh));
        ASSERT_NO_FATAL_FAILURE(theLapsedLayIsLaidAgainOnce(*next, *fresh, reference, layId, layReference));
        releaseBothClients(market, fresh);
    }
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00, matched as A's order stream reports it
// (its image's totals hold the 10), with its stop armed, or fired at 3.15
// and its lay refused as A's session ended. A's session ends and account B
// logs in through the page on the same client. Under B's session the
// selection holds none of A's position, before B's order image (the totals
// still A's) and after it (A's bet no longer in the totals): the matched
// figures and the ladder's hedge are B's, none, and B's lay hedge is refused
// as having no matched position, placing nothing; the page lists none of
// A's bets nor A's armed stop. A's stop keeps its stage through B's image
// and passes. B logs out and A logs in: A's image brings the 10 back as A's
// (listed again), and A's hedge, or A's stop, lays 10.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsSessionHoldsNoneOfTheFirstAccountsPosition) {
    for (const bool fired : {false, true}) {
        SCOPED_TRACE(fired ? "A's stop fired, waiting for A's login" : "A's stop armed");
        bridge_test::useTestResources();
        BetfairOrder matched;
        ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccount(matched));
        ASSERT_EQ(matchedFigures(*runner), (std::vector<double>{10, 0, 20, -10})) << "A's own position";
        control("/_fake/sessions/end", "{}");
        if (fired) {
            ASSERT_TRUE(fake->clear());
            runner->checkPrice(3.15);
            ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        } else {
            client->getCurrentOrders();  // refused for the session: the client finds it ended
        }
        ASSERT_FALSE(client->isLoggedIn());

        ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
        for (const bool imaged : {false, true}) {
            SCOPED_TRACE(imaged ? "after B's order image" : "before B's order image");
            if (imaged) emptyOrderImage(*client);
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            ASSERT_TRUE(automationIdle());
            EXPECT_EQ(matchedFigures(*runner), (std::vector<double>{0, 0, 0, 0})) << "A's position under B";
            EXPECT_NE(runner->calcLadderHedge().find("\"hedgeside\": \"none\""), std::string::npos);
            const std::string page = runner->asJsonDelta();
            EXPECT_EQ(page.find(bet->betId()), std::string::npos) << "A's bet listed under B: " << page;
            EXPECT_NE(page.find("\"activesls\": []"), std::string::npos) << "A's stop listed under B: " << page;
            ASSERT_TRUE(fake->clear());
            const std::string reply = layHedgeAt300(*client);
            EXPECT_NE(reply.find("no matched position"), std::string::npos) << reply;
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed under B's session for A's bets";
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            EXPECT_EQ(runner->stopStage(*bet), fired ? BetfairRunner::StopStage::Fired : BetfairRunner::StopStage::Armed);
            for (const auto& [id, close] : runner->closes().openCloses(runner->selectionId())) {
                if (!close.acting()) continue;
                EXPECT_EQ(close.stage(), ledger::CloseStage::WaitingLogin) << close.name();
            }
        }

        std::shared_ptr<BetfairNG> next;
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        ASSERT_NO_FATAL_FAILURE(backToTheFirstAccountsImage(matched, next, market, fresh));
        EXPECT_EQ(matchedFigures(*fresh), (std::vector<double>{10, 0, 20, -10})) << "A's position at A's login";
        EXPECT_NE(fresh->asJsonDelta().find(bet->betId()), std::string::npos) << "A's bet not listed at A's login";
        if (!fired) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty());
            EXPECT_EQ(layHedgeAt300(*next), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
            ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
            ASSERT_TRUE(automationIdle());
        }
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", fired ? "3.15" : "3.00"));
        releaseBothClients(market, fresh);
    }
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched (A's image), its stop armed; A's
// session ends and account B logs in on the same client, whose image brings
// B's own back of 5 at 3.00, matched, placed at Betfair's site. B's lay hedge
// at 3.00 closes B's position alone: it lays 5 and leaves A's bet as it was
// (nothing of it hedged, its stop armed). At A's next login A's hedge lays 10.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsHedgeClosesItsOwnPositionAndLeavesTheFirstAccountsBets) {
    bridge_test::useTestResources();
    BetfairOrder matched;
    ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccount(matched));
    ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient(true));
    EXPECT_EQ(layHedgeAt300(*client), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.00"));
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_EQ(runner->hedgedCents(*bet), 0) << "B's hedge counted A's bet as hedged";
        EXPECT_EQ(runner->stopStage(*bet), BetfairRunner::StopStage::Armed) << "B's hedge took A's stop over";
    }
    ASSERT_NO_FATAL_FAILURE(theOtherAccountsHedgeMatches());

    std::shared_ptr<BetfairNG> next;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(backToTheFirstAccountsImage(matched, next, market, fresh));
    EXPECT_EQ(layHedgeAt300(*next), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}


// Account A's back of 10 at 3.00 matched (A's image), its stop turned off.
// A's session ends and account B logs in through the page on the same
// client. Under B the trader turns A's stop on again and a trade passes it:
// the stop is A's, whose bet it closes, so nothing is laid under B's session
// (that lay would be B's bet) and B's logout names A's bet among those that
// wait for A. A logs in: A's image and a trade at 3.15 lay the 10 once.
TEST_F(BetfairNGLogoutToolsFakeThreads, AStopTurnedOnUnderAnotherAccountIsTheBetsAccounts) {
    bridge_test::useTestResources();
    BetfairOrder matched;
    ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccount(matched));
    auto turnStop = [this](bool on) {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        bet->toolStopLoss().active(on);
        runner->stopSettingChanged(*bet);  // as the page tells the runner
    };
    turnStop(false);
    const std::string betId = bet->betId();
    ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient());
    turnStop(true);
    for (const double trade : {3.15, 3.2}) {
        runner->checkPrice(trade);
        vornClock::advance(2);
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    }
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "A's stop laid under B's session";
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        int stops = 0;
        for (const auto& [id, close] : runner->closes().openCloses(runner->selectionId())) {
            stops += !close.hedge();
            EXPECT_EQ(close.setup().account, "quillon") << close.name();
        }
        EXPECT_EQ(stops, 1) << "A's stop ended under B's session";
    }
    std::shared_ptr<BetfairNG> next;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(backToTheFirstAccountsImage(matched, next, market, fresh, betId));
    fresh->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 with 6 matched (4 open), its stop armed; the
// last trade at 3.10. A's lay hedge at 3.20 lays the 6 and takes the stop
// over; a trade at 3.20 passes the stop, which the hedge holds. A's session
// ends and account B logs in on the same client (B's image lists none of A's
// bets). B cancels the lay side, or every bet of the market: neither reaches
// A's stop, which stays armed and held by A's hedge. B logs out and A logs
// in: A's hedge plans again from A's image (it lays its 5.62 anew); A
// cancels that lay, which ends unmatched, so the hedge gives the stop back
// and a trade at 3.20 fires it: it lays the 6.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsCancelLeavesAStopTheFirstAccountsHedgeHolds) {
    const std::vector<std::pair<const char*, std::function<void(BetfairNG&)>>> cancels = {
        {"the lay side",
         [](BetfairNG& on) {
             on.ledger().cancelBetsOnSide(
                 *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "side": "lay"}})"));
         }},
        {"every bet of the market", [](BetfairNG& on) { on.ledger().cancelAllMarketBets("1.5"); }},
    };
    for (const auto& [what, cancel] : cancels) {
        SCOPED_TRACE(what);
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(sixOfTheAcknowledgedBetMatched(false));
        const std::string betId = bet->betId(), reference = bet->referenceOrder();
        ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": 3.1}"));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_EQ(client->ledger().layHedgeAtPrice(
                      *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.20"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.62", "3.20"));
        const FakeBet hedge = fakeBets().back();
        streamReport(*client, hedge.betId, 3.2, 5.62, 0, hedge.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": 3.2}"));
        ASSERT_TRUE(automationIdle());
        auto holdsTheStop = [this, &reference] {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            EXPECT_EQ(runner->stopStage(*bet), BetfairRunner::StopStage::Armed) << "A's stop";
            const std::optional<ledger::Close> hedging = runner->hedgeClose("quillon");
            ASSERT_TRUE(hedging);
            const auto taken = hedging->takenOver().bets.find(reference);
            ASSERT_NE(taken, hedging->takenOver().bets.end());
            EXPECT_TRUE(taken->second.stop) << "A's hedge no longer holds A's stop";
        };
        ASSERT_NO_FATAL_FAILURE(holdsTheStop());
        ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient());
        cancel(*client);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed under B's session";
        for (const std::string& body : bodiesTo(kCancelPath))
            EXPECT_EQ(body.find(hedge.betId), std::string::npos) << "A's hedge cancelled under B's session: " << body;
        ASSERT_NO_FATAL_FAILURE(holdsTheStop());

        std::shared_ptr<BetfairNG> next;
        std::shared_ptr<BetfairMarket> market;
        std::shared_ptr<BetfairRunner> fresh;
        BetfairOrder back = runner_test::streamOrder(betId, "BACK", 3.0, 10, 6, 3.0, reference);
        back.referenceStrategy = "original";
        BetfairOrder lay = runner_test::streamOrder(hedge.betId, "LAY", 3.2, 5.62, 0, 0, hedge.customerOrderRef);
        lay.referenceStrategy = "hedge";
        ASSERT_NO_FATAL_FAILURE(
            backToTheFirstAccountsImageOf({back, lay}, {{"back", 3.0, 6}}, next, market, fresh, betId));
        // The hedge plans again from A's image: it cancels its lay and lays the 5.62 anew.
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.62", "3.20"));
        const FakeBet again = fakeBets().back();
        streamReport(*next, hedge.betId, 3.2, 5.62, 0, hedge.customerOrderRef, "L", "hedge", 5.62);
        streamReport(*next, again.betId, 3.2, 5.62, 0, again.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(automationIdle());
        // A cancels the hedge's lay by its id, which ends unmatched: the hedge
        // gives the stop back, and a trade at 3.20 fires it: it lays the 6.
        ASSERT_TRUE(fake->clear());
        next->ledger().cancelBet(*document(R"({"bets": [{"marketId": "1.5", "betId": ")" + again.betId + "\"}]}"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        streamReport(*next, again.betId, 3.2, 5.62, 0, again.customerOrderRef, "L", "hedge", 5.62);
        ASSERT_TRUE(automationIdle());
        fresh->checkPrice(3.2);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
        releaseBothClients(market, fresh);
        BetfairNG::terminate();
    }
}

// Account A's back of 10 at 3.00 live, nothing matched. A's session ends and
// account B logs in on the same client; B cancels every bet of the market,
// which reaches none of A's. B's session ends and A logs in again on the same
// client. A moves the back to 3.10; the reply to the move's cancel is lost and
// Betfair's current orders list the bet cancelled: the move's cancel took it,
// so the move places the 10 at 3.10 (B's cancel was never A's cancel of it).
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsCancelOfTheMarketIsNotTheFirstAccountsCancelOfItsBets) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(aLiveBackOfTheFirstAccount());
    const std::string betId = bet->betId();
    ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient());
    client->ledger().cancelAllMarketBets("1.5");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    control("/_fake/sessions/end", "{}");
    client->getCurrentOrders();  // refused for the session: the client finds it ended
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_NO_FATAL_FAILURE(logInThroughTheBridge(*client));
    ASSERT_EQ(client->getAccountId(), "quillon");

    ASSERT_TRUE(fake->clear());
    fault(R"({"operation": "cancelOrders", "action": "drop"})");
    EXPECT_EQ(client->ledger().repriceBet(*document(R"({"betMove": {"marketId": "1.5", "selectionId": "42",
        "fromPrice": "3", "toPrice": "3.1", "side": "back"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u) << "the move sent no cancel";
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "10.00", "3.10"));
    EXPECT_EQ(redLinesWith(*client, {betId, "asked its cancel"}), 0);
    open.reset();
    runner.reset();
    client.reset();
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched, its stop fired and its lay of 10
// at 3.15 live; A's session ends and account B logs in on the same client.
// B backs 10 at 3.00 on the same selection with a stop (matched, armed).
// B's logout parks each account's bets and closes for that account's own
// login: its entries name B's bet as waiting for this account and A's for
// account quillon. B logs in again: B's login reopens the market and adopts
// B's bet alone; a trade at 3.15 fires B's stop, which lays 10 under B's
// session, while A's stop waits for A.
TEST_F(BetfairNGLogoutToolsFakeThreads, ALogoutParksEachAccountsClosesForItsOwnLogin) {
    bridge_test::useTestResources();
    std::string layId, layReference;
    ASSERT_NO_FATAL_FAILURE(aFiredStopWithItsLayLive(layId, layReference));
    const std::string betId = bet->betId();
    ASSERT_NO_FATAL_FAILURE(theOtherAccountTakesTheClient());
    const std::shared_ptr<QLNOrder> own = withTools(*client, *runner, 3.0, 10);
    client->ledger().placeOrdersBG("1.5", {own});
    ASSERT_FALSE(own->betId().empty());
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        own->toolTickOffset().active(false);
        ASSERT_EQ(own->account(), "quillon-eur");
    }
    streamReport(*client, own->betId(), 3.0, 10, 10, own->referenceOrder());
    ASSERT_TRUE(automationIdle());

    EXPECT_EQ(bridge_test::reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login on this account:", own->betId()}), 1);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login on this account:", betId}), 0);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login on account quillon:", betId}), 1);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login on account quillon:", own->betId()}), 0);

    script(R"({"path": "/exchange/betting/rest/v1.0/listMarketCatalogue/", "json": [{"marketId": "1.5",
        "marketName": "Match Odds", "totalMatched": 0, "runners": [{"selectionId": 42,
        "runnerName": "Home", "handicap": 0, "sortPriority": 1}]}]})");
    const std::string again =
        bridge_test::reply("login/" + bridge_test::encoded("quillon-eur") + "/" + bridge_test::encoded("euro"));
    ASSERT_EQ(again.rfind("{ \"respCode\": 0,", 0), 0u) << again;
    std::shared_ptr<BetfairMarket> market;
    ASSERT_TRUE(waitUntil([&] {
        market = next->getBetfairMarket("1.5");
        return market && market->isLoaded();
    })) << "B's login did not open the market of B's waiting stop";
    std::shared_ptr<BetfairRunner> fresh = market->getMarketBook()->runnerFromId("42");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    {
        BetfairMarketBook& book = *market->getMarketBook();
        std::lock_guard<VORNRecursiveMutex> held(book.runnersLock);
        book.status = "OPEN";
    }
    runner_test::addMatch(*fresh, "back", 3.0, 10);
    streamReport(*next, own->betId(), 3.0, 10, 10, own->referenceOrder());
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    fresh->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    EXPECT_NE(bodiesTo(kPlacePath)[0].find("\"customerStrategyRef\": \"stop loss\""), std::string::npos);
    {
        std::lock_guard<VORNRecursiveMutex> held(fresh->runnerLock);
        EXPECT_FALSE(fresh->toolMap.count(betId)) << "B's login adopted A's bet";
    }
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 live. A's cancel of it by its id waits
// behind A's placements that hang at the exchange; meanwhile A's session
// ends and account B logs in on the same client. When the placements are
// answered the cancel goes out under B's session: it sends nothing of A's
// bet (Betfair would refuse it for B), which stays live with its tools for
// A's login.
TEST_F(BetfairNGLogoutToolsFakeThreads, ACancelThatWaitedSendsNothingOfTheFirstAccountsUnderAnother) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(aLiveBackOfTheFirstAccount());
    const std::string betId = bet->betId();
    ASSERT_TRUE(fake->clear());
    ASSERT_NO_FATAL_FAILURE(placementsHang(8));
    client->ledger().cancelBet(*document(R"({"bets": [{"marketId": "1.5", "betId": ")" + betId + "\"}]}"));
    ASSERT_TRUE(requestsTo(kCancelPath).empty()) << "the cancel did not wait behind the hung placements";
    ASSERT_NO_FATAL_FAILURE(theOtherAccountLogsInAfterTheFirstsSessionEnds());
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    for (const std::string& body : bodiesTo(kCancelPath))
        EXPECT_EQ(body.find(betId), std::string::npos) << "A's back cancelled under B's session: " << body;
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_EQ(bet->betState(), QLNBetState::Live) << "A's back";
        EXPECT_TRUE(bet->isActive()) << "A's back";
    }
    EXPECT_EQ(redLinesWith(*client, {"did not send the cancel of bets " + betId, "another account's"}), 1);
    open.reset();
    runner.reset();
    client.reset();
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched; A's session ends, and A's lay hedge
// at 3.00 waits for A's login. Account B logs in and its image brings B's own
// back of 5 placed at Betfair's site: a bet of B's is no act of A's, so A's
// hedge stays open and says nothing of it; at A's next login it lays A's 10.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsBetLeavesTheFirstAccountsWaitingHedge) {
    BetfairOrder matched;
    ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccountWhoseSessionEnded(matched));
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(layHedgeAt300(*client), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge was placed on an ended session";

    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    otherAccountsBackOfFive(*client);
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(redLinesWith(*client, {"placed after the hedge"}), 0) << "B's bet was taken for A's act";
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_TRUE(runner->hedgeClose("quillon").has_value()) << "B's bet ended A's hedge";
    }

    std::shared_ptr<BetfairNG> next;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(backToTheFirstAccountsImage(matched, next, market, fresh));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched; A's session ends and A's lay hedge
// at 3.00 waits for A's login. Under account B, B's lay hedge at 3.00 of B's
// own back of 5 lays 5. A's hedge is A's: B's hedge does not replace it (a
// new hedge ends only its own account's earlier hedge), and at A's next login
// A's hedge lays A's 10. The logout parks each account's hedge for its own
// account's login.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsHedgeLeavesTheFirstAccountsWaitingHedge) {
    BetfairOrder matched;
    ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccountWhoseSessionEnded(matched));
    EXPECT_EQ(layHedgeAt300(*client), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());

    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    otherAccountsBackOfFive(*client);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(layHedgeAt300(*client), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.00"));

    std::shared_ptr<BetfairNG> next;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(backToTheFirstAccountsImage(matched, next, market, fresh));
    EXPECT_EQ(redLinesWith(*next, {"next login on this account:", "hedge LAY @ 3.00"}), 1)
        << "B's hedge does not wait for B's login";
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matched, its stop armed; A's session ends.
// Account B logs in on the same client (B's image: B's back of 5 matched);
// B's session ends too, and B's lay hedge at 3.00 waits for B's login. B
// logs out: the hedge waits for B's next login, and that login lays B's 5
// (not named as waiting for A's login, where a runner parked whole under one
// account put it).
TEST_F(BetfairNGLogoutToolsFakeThreads, AnotherAccountsWaitingHedgeResumesAtItsOwnLoginAfterALogout) {
    BetfairOrder matched;
    ASSERT_NO_FATAL_FAILURE(aMatchedBackOfTheFirstAccountWhoseSessionEnded(matched));
    ASSERT_NO_FATAL_FAILURE(logInTheOtherAccount());
    otherAccountsBackOfFive(*client);
    ASSERT_TRUE(automationIdle());
    control("/_fake/sessions/end", "{}");
    client->getCurrentOrders();  // refused for the session: the client finds it ended
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(layHedgeAt300(*client), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge was placed on an ended session";

    EXPECT_EQ(bridge_test::reply("logout/"),
              "{ \"respCode\": 0, \"respMsg\": \"Already logged out: there was no session to end.\" }");
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    ASSERT_NE(next, client);
    EXPECT_EQ(redLinesWith(*next, {"next login on account quillon:", "hedge LAY @ 3.00"}), 0)
        << "B's hedge named as waiting for A's login";
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> fresh;
    ASSERT_NO_FATAL_FAILURE(logInAndReopen(*next, market, fresh, "quillon-eur", "euro"));
    {
        BetfairMarketBook& book = *market->getMarketBook();
        std::lock_guard<VORNRecursiveMutex> held(book.runnersLock);
        book.status = "OPEN";
    }
    ASSERT_TRUE(fake->clear());
    loginImage(*next, *fresh, {runner_test::streamOrder("B1", "BACK", 3.0, 5, 5, 3.0)}, {{"back", 3.0, 5}},
               "quillon-eur");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.00"));
    releaseBothClients(market, fresh);
    BetfairNG::terminate();
}

// Account A asks 8 bets of market 1.5, one request each, as the page asks
// them: the first 4 hang at the exchange and hold the market's share of the
// order workers, the other 4 wait behind them. A's session ends and account
// B logs in on the same client; then the hung placements are answered.
// None of the 4 that waited is sent under B's session (they would be B's
// bets, B's money, and A's not placed as A asked): each is told nothing was
// sent, and the log says why.
TEST_F(BetfairNGLogoutToolsFakeThreads, BetsAskedUnderOneAccountAreNeverSentUnderAnothersSession) {
    bridge_test::useTestResources();
    ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
    open->setStatus("OPEN");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    auto told = std::make_shared<std::vector<bool>>();
    auto toldLock = std::make_shared<std::mutex>();
    ASSERT_NO_FATAL_FAILURE(placementsHang(8, [told, toldLock](bool sent) {
        std::lock_guard<std::mutex> guard(*toldLock);
        told->push_back(sent);
    }));
    ASSERT_NO_FATAL_FAILURE(theOtherAccountLogsInAfterTheFirstsSessionEnds());
    const std::string otherSession = client->sessionToken();
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));

    const std::vector<FakeRequest> placed = requestsTo(kPlacePath);
    EXPECT_EQ(placed.size(), 4u) << "the bets that waited were sent after all";
    for (const FakeRequest& request : placed)
        EXPECT_NE(request.header("X-Authentication"), otherSession) << "A's bet sent under B's session: "
                                                                   << request.body;
    {
        std::lock_guard<std::mutex> guard(*toldLock);
        EXPECT_EQ(std::count(told->begin(), told->end(), true), 4) << "sent, as the hung 4 were";
        EXPECT_EQ(std::count(told->begin(), told->end(), false), 4) << "told nothing was sent";
    }
    EXPECT_EQ(redLinesWith(*client, {"did not send", "asked under account quillon's session",
                                     "account quillon-eur's"}),
              4);
    open.reset();
    runner.reset();
    client.reset();
    BetfairNG::terminate();
}

// Account A's back of 10 at 3.00 matches while 4 of A's placements hang at
// the exchange, and its automation's bet (a take-profit lay, or the lay of
// its stop fired by a trade at 3.15) waits behind them. A's session ends and
// account B logs in on the same client; then the hung placements are
// answered. The automation's bet is A's: nothing of it reaches placeOrders
// under B's session.
TEST_F(BetfairNGLogoutToolsFakeThreads, AnAutomationBetThatWaitedIsNeverSentUnderAnotherAccountsSession) {
    struct Case {
        const char* name;
        bool takeProfit;
        double trade;  // a trade that fires the stop (0: none)
    };
    for (const Case& c : {Case{"take-profit", true, 0}, Case{"stop's lay", false, 3.15}}) {
        SCOPED_TRACE(c.name);
        bridge_test::useTestResources();
        ASSERT_NO_FATAL_FAILURE(placeAnAcknowledgedBet());
        open->setStatus("OPEN");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            bet->toolTickOffset().active(c.takeProfit);
            bet->toolStopLoss().active(!c.takeProfit);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(placementsHang(4));
        runner_test::addMatch(*runner, "back", 3.0, 10);
        streamReport(*client, bet->betId(), 3.0, 10, 10, bet->referenceOrder());
        if (c.trade > 0) runner->checkPrice(c.trade);
        ASSERT_NO_FATAL_FAILURE(theOtherAccountLogsInAfterTheFirstsSessionEnds());
        const std::string otherSession = client->sessionToken();
        control("/_fake/orders/release", "{}");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());

        // (A stop's lay already on its way when A's session ended goes with
        // A's token, which Betfair refuses: never B's.)
        for (const FakeRequest& request : requestsTo(kPlacePath))
            EXPECT_NE(request.header("X-Authentication"), otherSession) << "A's bet sent under B's session: "
                                                                       << request.body;
        open.reset();
        runner.reset();
        client.reset();
        BetfairNG::terminate();
    }
}

}  // namespace
