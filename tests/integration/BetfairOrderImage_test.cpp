// A runner's full order image from the fake's order stream replaces the
// runner's order state: a bet the image leaves out (cancelled at the exchange
// while the stream was away) is no longer open, on the runner and on the page;
// a delta that does not mention a bet leaves it as it was. A match made through
// the fake's controls reaches the position.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "integration/BetfairStreamCurrentFakeTest.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"
#include "trading/runner/BetfairRunner.h"

namespace {

const char* const kImageMarket = "1.197931750";
const char* const kSelection = "44331354";
const char* const kOtherSelection = "37947503";

// One executable back bet at 3.5 with `open` stake unmatched.
std::string bet(const std::string& betId, int open) {
    const std::string size = std::to_string(open);
    return "{\"id\":\"" + betId + "\",\"p\":3.5,\"s\":" + size +
           ",\"side\":\"B\",\"status\":\"E\",\"pt\":\"L\",\"ot\":\"L\",\"pd\":1650392673000,\"sm\":0,\"sr\":" + size +
           ",\"sl\":0,\"sc\":0,\"sv\":0,\"rfo\":\"\",\"rfs\":\"\"}";
}

// An order market change for the runner: `members` follow its id.
std::string runnerChange(const std::string& members) {
    return std::string("{\"id\":\"") + kImageMarket + "\",\"orc\":[{\"id\":" + kSelection + members + "}]}";
}

// An order market change with `marketMembers` (such as its image flag) and the
// runner changes `runners` (whole "orc" elements).
std::string marketChange(const std::string& marketMembers, const std::string& runners) {
    return std::string("{\"id\":\"") + kImageMarket + "\"" + marketMembers + ",\"orc\":[" + runners + "]}";
}

// One runner's change holding one bet and a matched back.
std::string runnerWithBet(const std::string& selection, const std::string& betId, int open) {
    return "{\"id\":" + selection + ",\"mb\":[[3.5,1]],\"uo\":[" + bet(betId, open) + "]}";
}

class BetfairOrderImageThreads : public BetfairStreamCurrentFakeTest {
protected:
    // The fake sends no heartbeats in these tests: the order stream's silence
    // rule must not reconnect between their steps on a slow (sanitizer) build.
    static void waitLongForHeartbeats(BetfairMarket& holder) {
        BetfairStreamTiming timing = fastTiming();
        timing.orderHeartbeatMs = 5000;
        holder.setTiming(timing);
    }
    // The fake's order image lists `bets` ("uo" items) on the recorded race's
    // runner (no heartbeats); the race opens on `client` and its order stream
    // starts. `runner`: the runner of the bets. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void streamTheRace(BetfairNG& client, const std::string& bets, std::shared_ptr<BetfairRunner>& runner) {
        ASSERT_TRUE(stream->configure("{\"heartbeats\": false, \"order_image\": [" +
                                      runnerChange(",\"fullImage\":true,\"uo\":[" + bets + "]") + "]}"));
        ASSERT_NE(client.menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
        std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(kImageMarket);
        ASSERT_TRUE(market && market->isLoaded());
        runner = market->getMarketBook()->runnerFromId(kSelection);
        ASSERT_TRUE(runner);
        client.streamMarket->startOrdersStream();
    }
    // The open stake the runner holds for `betId` (-1 without a copy).
    static double openStake(BetfairRunner& runner, const std::string& betId) {
        std::lock_guard<VORNRecursiveMutex> held(runner.runnerLock);
        auto copy = runner.orderMap.find(betId);
        return copy == runner.orderMap.end() || !copy->second ? -1 : copy->second->sizeRemaining;
    }

    // The number of prices at which the runner holds matched stake.
    static size_t matchCount(BetfairRunner& runner) {
        std::lock_guard<VORNRecursiveMutex> held(runner.runnerLock);
        return runner.matches.size();
    }

    // The fake's order stream follows its book; the race opens on `client`
    // and its order stream starts. `runner`: the runner the tests bet on.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void followTheBook(BetfairNG& client, std::shared_ptr<BetfairRunner>& runner) {
        control("/_fake/orders/reset", "{}");
        ASSERT_TRUE(stream->configure(R"({"orders_follow_book": true})"));
        ASSERT_NE(client.menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
        runner = client.getBetfairMarket(kImageMarket)->getMarketBook()->runnerFromId(kSelection);
        ASSERT_TRUE(runner);
        client.streamMarket->startOrdersStream();
        ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    }
    // A back of 2 at 3.00 placed through the ledger, then matched with the
    // fake's controls: the runner wins 4 and loses 2. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void backTwoMatchedAtTheFake(BetfairNG& client, BetfairRunner& runner) {
        vornXMLDoc bets;
        const std::string placed = std::string("{\"bets\": [{\"market\": \"1x197931750\", \"selection\": \"") +
                                   kSelection +
                                   "\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"2\", \"staketype\": \"S\", "
                                   "\"category\": \"original\", \"persist\": \"0\", \"ordertype\": \"LIMIT\", "
                                   "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
                                   "\"ticksorpercent\": \"T\"}, \"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": "
                                   "0, \"percent\": 0, \"ticksorpercent\": \"T\"}, \"fillorkill\": {\"active\": 0, "
                                   "\"seconds\": 0}}]}";
        ASSERT_TRUE(bets.parseStrictJSON(placed.data(), placed.size()));
        ASSERT_EQ(client.ledger().placeBet(bets), "{ \"respCode\": 0, \"respMsg\": \"Success\" }")
            << client.messageLog.asJsonTail();
        std::string betId;
        ASSERT_TRUE(waitUntil([&] {
            const std::string book = control("/_fake/orders/book", "", false);
            const size_t at = book.find("\"betId\":");
            if (at == std::string::npos) return false;
            const size_t from = book.find_first_of("0123456789", at);
            betId = book.substr(from, book.find_first_not_of("0123456789", from) - from);
            return openStake(runner, betId) == 2;
        })) << betId << " " << control("/_fake/orders/book", "", false) << " " << openStake(runner, betId);
        double win = 0, lose = 0, backs = 0, lays = 0;
        runner.calculateWinLosePosition(win, lose, backs, lays);
        EXPECT_EQ(win, 0);

        control("/_fake/orders/match", "{\"betId\": \"" + betId + "\", \"size\": 2}");
        ASSERT_TRUE(waitUntil([&] { return openStake(runner, betId) == 0; }));
        ASSERT_TRUE(waitUntil([&] {
            runner.calculateWinLosePosition(win, lose, backs, lays);
            return win != 0;
        }));
        EXPECT_DOUBLE_EQ(win, 4);    // 2 backed at 3 wins 4
        EXPECT_DOUBLE_EQ(lose, -2);  // and loses the stake
    }

    // The runner's unmatched back bets as the page's ladder shows them.
    static std::string backBets(BetfairRunner& runner) {
        double win = 0, lose = 0, backs = 0, lays = 0;
        const std::string summary = runner.calculateWinLosePosition(win, lose, backs, lays);
        const size_t from = summary.find("\"backBets\"");
        return summary.substr(from, summary.find(']', from) - from + 1);
    }
};

}  // namespace

TEST_F(BetfairOrderImageThreads, RunnerImageClosesTheBetsItLeavesOut) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    waitLongForHeartbeats(*holder);
    std::shared_ptr<BetfairRunner> runner;
    ASSERT_NO_FATAL_FAILURE(streamTheRace(*client, bet("900010", 2) + "," + bet("900011", 3), runner));
    ASSERT_TRUE(waitUntil([&] { return openStake(*runner, "900011") == 3; }));
    EXPECT_EQ(openStake(*runner, "900010"), 2);
    EXPECT_EQ(backBets(*runner), "\"backBets\": [{ \"price\": \"3.50\", \"volume\": \"5.00\" }]");

    // A delta that names neither bet changes neither.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":60,\"oc\":[" +
                                          runnerChange(",\"mb\":[[3.5,0]]") + "]}"}),
              1);
    // Read before the refresh is asked for: a refresh is acted on after the next line read, and
    // that line must be the heartbeat below, sent while this connection is still the live one.
    ASSERT_TRUE(waitUntil([&] { return holder->getMarketBook()->requestId == 60; }));
    // The reconnection's image lists only the second bet.
    ASSERT_TRUE(stream->configure(
        "{\"order_image\": [" + runnerChange(",\"fullImage\":true,\"uo\":[" + bet("900011", 3) + "]") + "]}"));
    holder->requestOrderRefresh();
    ASSERT_EQ(stream->pushLines("order", {R"({"op":"ocm","id":61,"ct":"HEARTBEAT"})"}), 1);
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    ASSERT_TRUE(waitUntil([&] { return openStake(*runner, "900010") == 0; }));
    EXPECT_EQ(openStake(*runner, "900011"), 3);
    EXPECT_EQ(backBets(*runner), "\"backBets\": [{ \"price\": \"3.50\", \"volume\": \"3.00\" }]");
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        const BetfairOrder& closed = *runner->orderMap["900010"];
        EXPECT_EQ(closed.status, "EXECUTABLE_COMPLETE");
        EXPECT_EQ(closed.sizeCancelled, 2);
        // The tool order the page lists for the bet follows its copy.
        auto tool = runner->toolMap.find("900010");
        ASSERT_NE(tool, runner->toolMap.end());
        EXPECT_EQ(tool->second->betfairOrder()->status, "EXECUTABLE_COMPLETE");
    }

    // A runner image with no order list at all: the runner has no open bet.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":62,\"oc\":[" +
                                          runnerChange(",\"fullImage\":true") + "]}"}),
              1);
    ASSERT_TRUE(waitUntil([&] { return openStake(*runner, "900011") == 0; }));
    EXPECT_EQ(backBets(*runner), "\"backBets\": []");

    EXPECT_TRUE(stopAndWait(holder));
}

// An order image speaks for the account whose session the order connection
// authenticated with. Account quillon's image lists its bet 900010 (2 open);
// quillon's session ends at the exchange and account quillon-eur logs in on
// the same client. The order connection made afresh under quillon-eur brings
// its image, listing nothing: quillon's bet stays open. Under quillon again,
// its own image listing nothing closes the bet.
TEST_F(BetfairOrderImageThreads, AnotherAccountsImageLeavesTheFirstAccountsBets) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    waitLongForHeartbeats(*holder);
    std::shared_ptr<BetfairRunner> runner;
    ASSERT_NO_FATAL_FAILURE(streamTheRace(*client, bet("900010", 2), runner));
    ASSERT_TRUE(waitUntil([&] { return openStake(*runner, "900010") == 2; }));

    int request = 70;
    // The account's session ends, `user` logs in, and the order connection is
    // made afresh: its image (listing nothing) has been read once the delta
    // after it has.
    auto logInAndReconnect = [&](const char* user, const char* password, int subscriptions) {
        control("/_fake/sessions/end", "{}");
        client->getCurrentOrders();  // refused for the session: the client finds it ended
        ASSERT_FALSE(client->isLoggedIn());
        ASSERT_EQ(client->login(user, password, ""), 0) << client->getLoginError();
        ASSERT_TRUE(stream->configure("{\"order_image\": []}"));
        holder->requestOrderRefresh();
        ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":" + std::to_string(request++) +
                                              ",\"ct\":\"HEARTBEAT\"}"}),
                  1);
        ASSERT_EQ(stream->waitForOp("orderSubscription", subscriptions), subscriptions);
        const int delta = request++;
        ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":" + std::to_string(delta) + "}"}), 1);
        ASSERT_TRUE(waitUntil([&] { return holder->getMarketBook()->requestId == delta; }));
    };
    ASSERT_NO_FATAL_FAILURE(logInAndReconnect("quillon-eur", "euro", 2));
    EXPECT_EQ(openStake(*runner, "900010"), 2) << "closed by another account's image";
    ASSERT_NO_FATAL_FAILURE(logInAndReconnect(kUser, kPassword, 3));
    EXPECT_TRUE(waitUntil([&] { return openStake(*runner, "900010") == 0; })) << "its own account's image";
    EXPECT_TRUE(stopAndWait(holder));
}

// A market whose catalogue failed to load stays registered without runners,
// so the order stream's report of a bet on it finds no runner to go to. Opened
// again by the trader, it loads and asks the order stream for a fresh image:
// the bet is on its runner.
TEST_F(BetfairOrderImageThreads, AMarketOpenedAgainAfterItsCatalogueFailedAsksForAFreshImage) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    waitLongForHeartbeats(*holder);
    ASSERT_TRUE(stream->configure("{\"heartbeats\": false, \"order_image\": [" +
                                  runnerChange(",\"fullImage\":true,\"uo\":[" + bet("900010", 2) + "]") + "]}"));
    script(R"({"path": "/exchange/betting/rest/v1.0/listMarketCatalogue/", "status": 503, )"
           R"("content_type": "text/html", "body": "<html>Service Unavailable</html>", "times": 2})");
    EXPECT_EQ(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket(kImageMarket);
    ASSERT_TRUE(market && !market->isLoaded());
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForOp("orderSubscription", 1), 1);
    // The image has been read once the delta after it has.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":60,\"oc\":[" +
                                          runnerChange(",\"mb\":[[3.5,0]]") + "]}"}),
              1);
    ASSERT_TRUE(waitUntil([&] { return holder->getMarketBook()->requestId == 60; }));

    ASSERT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(kSelection);
    ASSERT_TRUE(runner);
    // A refresh is acted on after the next line read.
    ASSERT_EQ(stream->pushLines("order", {R"({"op":"ocm","id":61,"ct":"HEARTBEAT"})"}), 1);
    EXPECT_EQ(stream->waitForOp("orderSubscription", 2), 2) << "no fresh order image was asked for";
    EXPECT_TRUE(waitUntil([&] { return openStake(*runner, "900010") == 2; }))
        << "the bet reported while the market had no runners is missing";
    EXPECT_TRUE(stopAndWait(holder));
}

// A match made through the fake's controls reaches the order stream (as the
// exchange reports one) and so the runner's position: the way the README's
// walk-through lets a user try hedging.
TEST_F(BetfairOrderImageThreads, AMatchAtTheFakeReachesThePosition) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairRunner> runner;
    ASSERT_NO_FATAL_FAILURE(followTheBook(*client, runner));
    ASSERT_NO_FATAL_FAILURE(backTwoMatchedAtTheFake(*client, *runner));
    EXPECT_TRUE(stopAndWait(client->streamMarket));
}

// A stream that follows the fake's book gives the account's bets in a fresh
// subscription's image, as the exchange does: the order stream that connects
// again (as after a login) keeps the position instead of reading the
// account as holding nothing.
TEST_F(BetfairOrderImageThreads, AFreshImageOfTheFakesBookKeepsThePosition) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairRunner> runner;
    ASSERT_NO_FATAL_FAILURE(followTheBook(*client, runner));
    ASSERT_NO_FATAL_FAILURE(backTwoMatchedAtTheFake(*client, *runner));

    ASSERT_EQ(stream->drop("order"), 1);
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    // Read once a delta sent after the image is.
    ASSERT_GE(stream->pushLines("order", {R"({"op":"ocm","id":62,"oc":[]})"}), 1);
    ASSERT_TRUE(waitUntil([&] { return client->streamMarket->getMarketBook()->requestId == 62; }));
    double win = 0, lose = 0, backs = 0, lays = 0;
    runner->calculateWinLosePosition(win, lose, backs, lays);
    EXPECT_DOUBLE_EQ(win, 4);
    EXPECT_DOUBLE_EQ(lose, -2);
    EXPECT_TRUE(stopAndWait(client->streamMarket));
}

// A market's full image replaces the account's whole order state for that
// market: a runner it leaves out has no open bet and no matched stake any more.
// A subscription image replaces the order state of every open market, also
// when it carries no market at all. A delta that leaves a runner out changes
// nothing of it.
TEST_F(BetfairOrderImageThreads, MarketImageClosesTheRunnersItLeavesOut) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairStreamTiming timing = fastTiming();
    timing.orderHeartbeatMs = 5000;
    holder->setTiming(timing);
    ASSERT_TRUE(stream->configure("{\"heartbeats\": false, \"order_image\": [" +
                                  marketChange("", runnerWithBet(kSelection, "900020", 10) + "," +
                                                       runnerWithBet(kOtherSelection, "900021", 4)) +
                                  "]}"));
    ASSERT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket(kImageMarket);
    ASSERT_TRUE(market && market->isLoaded());
    std::shared_ptr<BetfairRunner> first = market->getMarketBook()->runnerFromId(kSelection);
    std::shared_ptr<BetfairRunner> second = market->getMarketBook()->runnerFromId(kOtherSelection);
    ASSERT_TRUE(first && second);
    holder->startOrdersStream();
    ASSERT_TRUE(waitUntil([&] { return openStake(*first, "900020") == 10 && openStake(*second, "900021") == 4; }));
    EXPECT_EQ(matchCount(*first), 1u);

    // A delta naming only the second runner leaves the first alone.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":70,\"oc\":[" +
                                          marketChange("", runnerWithBet(kOtherSelection, "900021", 4)) + "]}"}),
              1);
    // Lines are applied in turn: once the next line's header is read, the delta is applied.
    ASSERT_EQ(stream->pushLines("order", {R"({"op":"ocm","id":73,"ct":"HEARTBEAT"})"}), 1);
    ASSERT_TRUE(waitUntil([&] { return holder->getMarketBook()->requestId == 73; }));
    EXPECT_EQ(openStake(*first, "900020"), 10);
    EXPECT_EQ(matchCount(*first), 1u);

    // The market's image lists only the second runner: the first one's bet was
    // cancelled at the exchange.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":71,\"oc\":[" +
                                          marketChange(",\"fullImage\":true",
                                                       runnerWithBet(kOtherSelection, "900021", 4)) +
                                          "]}"}),
              1);
    ASSERT_TRUE(waitUntil([&] { return openStake(*first, "900020") == 0; }));
    EXPECT_EQ(backBets(*first), "\"backBets\": []");
    EXPECT_EQ(matchCount(*first), 0u);
    EXPECT_EQ(openStake(*second, "900021"), 4);
    EXPECT_EQ(matchCount(*second), 1u);
    {
        std::lock_guard<VORNRecursiveMutex> held(first->runnerLock);
        EXPECT_EQ(first->orderMap["900020"]->status, "EXECUTABLE_COMPLETE");
        EXPECT_EQ(first->orderMap["900020"]->sizeCancelled, 10);
    }

    // A subscription image without any market: the account holds no order in it.
    ASSERT_EQ(stream->pushLines("order", {R"({"op":"ocm","id":72,"ct":"SUB_IMAGE"})"}), 1);
    ASSERT_TRUE(waitUntil([&] { return openStake(*second, "900021") == 0; }));
    EXPECT_EQ(backBets(*second), "\"backBets\": []");
    EXPECT_EQ(matchCount(*second), 0u);

    EXPECT_TRUE(stopAndWait(holder));
}
