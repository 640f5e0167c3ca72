// The order road's edges against the fake exchange: a re-price says what it
// moved (by bet id, prices read as numbers), an ended session leaves no bet
// waiting and no request answered "Success", unknown outcomes are settled by
// current and cleared orders on the steady clock (shown as pending meanwhile,
// said so when a written-off bet turns up, kept across a logout), and the
// resend window ignores steps of the wall clock.
#include <functional>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornClock.h"
#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"

namespace {

using orders_test::document;
using orders_test::OpenMarket;
using orders_test::waitForOrderThreads;

const char* const kEdgesSuccess = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";
const char* const kListCleared = "/exchange/betting/rest/v1.0/listClearedOrders/";

class BetfairNGOrderEdgesFakeThreads : public OrdersFakeTest {
protected:
    // A bet filed as a pre-order and placed: it has the reply's bet id, and the
    // order stream has not reported it.
    std::shared_ptr<QLNOrder> sendOnly(BetfairNG& client, const std::string& side, double price,
                                       double size) {
        auto order = toolOrder(client, "42", side, price, size);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_FALSE(order->betId().empty());
        EXPECT_TRUE(fake->clear());
        return order;
    }
    // A bet whose placement outcome is unknown: the request is lost (and so is
    // the one copy sent again) before the exchange when `placed` is false, or
    // placed with its reply lost.
    std::shared_ptr<QLNOrder> sendUnknown(BetfairNG& client, const std::string& side, double price,
                                          double size, bool placed) {
        control("/_fake/orders/fault",
                placed ? R"({"operation": "placeOrders", "action": "drop"})"
                       : R"({"operation": "placeOrders", "action": "drop", "placed": false,
                                                   "times": 2})");
        auto order = toolOrder(client, "42", side, price, size);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_TRUE(order->isOutcomeUnknown());
        EXPECT_TRUE(fake->clear());
        return order;
    }
    // The order stream reports a bet of runner 42 under `reference`.
    static void streamReport(BetfairNG& client, const std::string& betId, const std::string& side,
                             double price, double size, const std::string& reference) {
        const std::string json = "{\"id\": 42, \"uo\": [{\"id\": \"" + betId +
                                 "\", \"p\": " + AsString(price) + ", \"s\": " + AsString(size) +
                                 ", \"side\": \"" + side.substr(0, 1) +
                                 "\", \"status\": \"E\", \"pt\": \"L\", \"ot\": \"L\", \"pd\": 1, \"sm\": 0, "
                                 "\"sr\": " +
                                 AsString(size) + ", \"sl\": 0, \"sc\": 0, \"sv\": 0, \"rfo\": \"" +
                                 reference + "\", \"rfs\": \"original\"}]}";
        auto doc = orders_test::document(json);
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, true, "");
    }
    static bool isFailure(const std::string& reply) {
        return reply.rfind("{ \"respCode\": -1001, \"respMsg\": \"", 0) == 0;
    }
    static std::string move(const std::string& marketId, const std::string& from, const std::string& to,
                            const std::string& side = "back") {
        return "{\"betMove\": {\"marketId\": \"" + marketId +
               "\", \"selectionId\": \"42\", \"fromPrice\": \"" + from + "\", \"toPrice\": \"" + to +
               "\", \"side\": \"" + side + "\"}}";
    }
    static std::string placeItem(const std::string& price, const std::string& size) {
        return "{\"bets\": {\"market\": \"1.5\", \"selection\": \"42\", \"side\": \"back\", \"price\": \"" +
               price + "\", \"betsize\": \"" + size +
               "\", \"staketype\": \"S\", \"category\": \"original\", \"persist\": \"0\", \"ordertype\": "
               "\"LIMIT\", \"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
               "\"ticksorpercent\": \"T\"}, \"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, "
               "\"percent\": 0, \"ticksorpercent\": \"T\"}, \"fillorkill\": {\"active\": 0, \"seconds\": "
               "0}}}";
    }
    // The runner's delta "bets" list.
    static std::string betsOnPage(BetfairRunner& runner) {
        const std::string delta = runner.asJsonDelta();
        const size_t from = delta.find("\"bets\": [");
        return from == std::string::npos ? delta
                                         : delta.substr(from, delta.find("], \"activesls\"", from) - from);
    }
    // The summary's unmatched backs on the ladder.
    static std::string backsOnLadder(BetfairRunner& runner) {
        double win = 0, lose = 0, backs = 0, lays = 0;
        const std::string summary = runner.calculateWinLosePosition(win, lose, backs, lays);
        const size_t from = summary.find("\"backBets\"");
        return from == std::string::npos ? summary : summary.substr(from, summary.find(']', from) - from + 1);
    }
    static bool inPreOrders(BetfairRunner& runner, const std::shared_ptr<QLNOrder>& order) {
        std::lock_guard<VORNRecursiveMutex> guard(runner.runnerLock);
        for (const auto& each : runner.preOrders)
            if (each == order) return true;
        return false;
    }
};

// ---- re-price ---------------------------------------------------------------------

TEST_F(BetfairNGOrderEdgesFakeThreads, ARepriceMovesByBetIdOrSaysWhyNot) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    const auto reported = placeAndReport(*open, *runner, {{3.0, 4}});
    const auto acknowledged = sendOnly(client, "back", 2.5, 5);
    const auto unknown = sendUnknown(client, "back", 2.0, 3, false);

    struct Case {
        std::string request;
        std::string betId;  // the bet moved ("": none, the reply a failure)
        double newPrice, size;
        std::string because;  // in the failure's text and its red entry
    } cases[] = {
        // "3" is the ladder's 3.00: the reported bet moves.
        {move("1x5", "3", "3.1"), reported[0]->betId(), 3.1, 4, ""},
        // Acknowledged by the placement reply, not yet on the order stream: moved by its bet id.
        {move("1.5", "2.50", "2.6"), acknowledged->betId(), 2.6, 5, ""},
        {move("1.77", "3.00", "3.1"), "", 0, 0, "not open in Quillon"},
        {move("1.5", "4", "4.1"), "", 0, 0, "no unmatched bet"},
        {move("1.5", "2", "2.02"), "", 0, 0, "not acknowledged"},
        {move("1.5", "2.001", "2.02"), "", 0, 0, "not a price of the exchange's ladder"},
        // Prices are read whole: "65abc" is no price of 65.
        {move("1.5", "3", "65abc"), "", 0, 0, "ladder"},
        // A side is back, lay, or both when named so ("all" or empty): another word,
        // or none, would move both sides unasked.
        {move("1.5", "3", "3.1", "foo"), "", 0, 0, "is not back or lay"},
        {"{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"fromPrice\": \"3\", \"toPrice\": \"3.1\"}}",
         "", 0, 0, "names no side"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fake->clear());
        const int red = redLinesWith(client, {c.because});
        const std::string reply = client.ledger().repriceBet(*document(c.request));
        ASSERT_TRUE(waitForOrderThreads(client));
        if (c.betId.empty()) {
            EXPECT_TRUE(isFailure(reply)) << c.request << reply;
            EXPECT_NE(reply.find(c.because), std::string::npos) << reply;
            EXPECT_EQ(redLinesWith(client, {c.because}), red + 1) << c.request;
            EXPECT_TRUE(fake->requests().empty()) << c.request;
            continue;
        }
        EXPECT_EQ(reply, kEdgesSuccess) << c.request;
        const std::vector<std::string> cancels = bodiesTo(kCancelPath);
        ASSERT_EQ(cancels.size(), 1u) << c.request;
        EXPECT_NE(cancels[0].find(c.betId), std::string::npos) << cancels[0];
        const std::vector<FakeBet> book = fakeBets();
        EXPECT_DOUBLE_EQ(book.back().price, c.newPrice) << c.request;
        EXPECT_DOUBLE_EQ(book.back().size, c.size) << c.request;
    }
    EXPECT_TRUE(unknown->isOutcomeUnknown());
}

// The trader cancels every bet of the market while a move's cancel waits for
// its reply: the move is given up, and its new bet is never placed (it was,
// once the reply came: a bet live after cancel all).
TEST_F(BetfairNGOrderEdgesFakeThreads, CancelAllGivesUpAMoveUnderWay) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    placeAndReport(*open, *runner, {{3.0, 4}});
    ASSERT_TRUE(fake->clear());
    fault(R"({"operation": "cancelOrders", "hold": true})");
    EXPECT_EQ(client.ledger().repriceBet(*document(move("1.5", "3", "3.1"))), kEdgesSuccess);
    const bool held = waitUntil(aReplyHeld);
    EXPECT_EQ(client.ledger().cancelAllMarketBets("1.5"), kEdgesSuccess);
    const bool bothSent = waitUntil([] { return bodiesTo(kCancelPath).size() == 2; });
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(held) << "the move's cancel was never held";
    ASSERT_TRUE(bothSent) << "cancel all was not sent";
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the move placed its new bet after cancel all";
}

// The trader cancels a bet and the stream's report of it is lost; the
// trader then moves that price, and the move's cancel reply is lost too. The
// current orders list the bet done with its stake cancelled: that stake is
// the trader's cancel, not the move's, and is never placed again (it was: a
// cancelled hedge re-placed by a re-price of a stop-loss bet at its price;
// and, the bet cancelled with every bet of the market, any bet moved so).
// Whichever form the cancel took: by the bet's id, its side, or the market.
TEST_F(BetfairNGOrderEdgesFakeThreads, AMoveDoesNotPlaceAgainABetTheTraderCancelled) {
    struct Form {
        const char* what;
        std::function<void(BetfairNG&, const std::string& betId)> cancel;
    };
    const std::vector<Form> forms = {
        {"by its id",
         [](BetfairNG& client, const std::string& betId) {
             client.ledger().cancelBet(
                 *document("{\"bets\": [{\"marketId\": \"1.5\", \"betId\": \"" + betId + "\"}]}"));
         }},
        {"its side", [](BetfairNG& client, const std::string&) {
             client.ledger().cancelBetsOnSide(*document(
                 "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"back\"}}"));
         }},
        {"every bet of the market",
         [](BetfairNG& client, const std::string&) { client.ledger().cancelAllMarketBets("1.5"); }},
    };
    for (const Form& form : forms) {
        auto open = openMarket("1.5");
        BetfairNG& client = *open->client;
        auto runner = open->addRunner("42");
        const auto bet = placeAndReport(*open, *runner, {{3.0, 4}});
        ASSERT_TRUE(fake->clear());
        form.cancel(client, bet[0]->betId());
        ASSERT_TRUE(waitForOrderThreads(client));
        ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u) << form.what;
        ASSERT_TRUE(fake->clear());
        fault(R"({"operation": "cancelOrders", "action": "drop"})");
        const int red = redLinesWith(client, {bet[0]->betId(), "asked its cancel"});
        EXPECT_EQ(client.ledger().repriceBet(*document(move("1.5", "3", "3.1"))), kEdgesSuccess) << form.what;
        ASSERT_TRUE(waitForOrderThreads(client));
        ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u) << form.what << ": the move sent no cancel";
        EXPECT_TRUE(requestsTo(kPlacePath).empty())
            << form.what << ": the move placed again the stake the trader cancelled";
        EXPECT_EQ(redLinesWith(client, {bet[0]->betId(), "asked its cancel"}), red + 1) << form.what;
    }
}

// ---- the session has ended --------------------------------------------------------

TEST_F(BetfairNGOrderEdgesFakeThreads, AfterTheSessionEndsNothingIsAnsweredSuccessAndNoBetWaits) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    const auto live = placeAndReport(*open, *runner, {{3.0, 4}});
    // The exchange drops the session: a bet sent before the keep-alive notices
    // is refused (NO_SESSION) and not left waiting.
    control("/_fake/sessions/end", R"({"rest": "NO_SESSION"})");
    auto refused = toolOrder(client, "42", "back", 3.8, 2);
    client.ledger().placeOrdersBG("1.5", {refused});
    EXPECT_TRUE(refused->isFailedOrder());
    EXPECT_EQ(redLinesWith(client, {"refused", "NO_SESSION"}), 1);
    // The next keep-alive finds the session gone.
    vornClock::advance(601);
    EXPECT_EQ(client.keepAlive(), -1);
    ASSERT_FALSE(client.isLoggedIn());
    ASSERT_TRUE(fake->clear());

    // The pages' bet and cancel fail at once and say why.
    EXPECT_TRUE(isFailure(client.ledger().placeBet(*document(placeItem("3.5", "2")))));
    EXPECT_TRUE(isFailure(client.ledger().cancelBet(
        *document("{\"bets\": {\"marketId\": \"1.5\", \"betId\": \"" + live[0]->betId() + "\"}}"))));
    ASSERT_TRUE(waitForOrderThreads(client));
    // A bet already on its way to the placement: not placed, and not left waiting.
    auto sent = toolOrder(client, "42", "back", 4.0, 2);
    client.ledger().placeOrdersBG("1.5", {sent});
    EXPECT_TRUE(sent->isFailedOrder());
    EXPECT_TRUE(BetfairLedger::selectMatchingBets(runner.get(), "back", "4.00").waiting.empty());
    EXPECT_TRUE(BetfairLedger::selectMatchingBets(runner.get(), "back", "3.80").waiting.empty());
    // A failed pre-order is dropped by the runner's next placement.
    ASSERT_TRUE(inPreOrders(*runner, sent));
    client.ledger().placeOrdersBG("1.5", {toolOrder(client, "42", "back", 4.2, 2)});
    EXPECT_FALSE(inPreOrders(*runner, sent));
    // A cancel from the automation.
    int result = 0;
    client.ledger().cancelOrders("1.5", live[0]->betId(), result);
    EXPECT_EQ(result, -1);

    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(redLinesWith(client, {"session with Betfair has ended"}), 4);
    EXPECT_EQ(redLinesWith(client, {"Not logged in. Quillon did not send the bet"}), 1);  // the pages' bet
    EXPECT_EQ(fakeBets().size(), 1u);
}

// The exchange ended the session while the client still held it as fresh: a
// call refused for the session (INVALID_SESSION_INFORMATION or NO_SESSION)
// ends it in the program, as a keep-alive's NO_SESSION does, so the next
// login logs in at once, rather than answer "logged in" with the dead token
// that every bet would go on being refused with.
TEST_F(BetfairNGOrderEdgesFakeThreads, ABetRefusedForTheSessionMakesTheNextLoginLogIn) {
    for (const char* word : {"INVALID_SESSION_INFORMATION", "NO_SESSION"}) {
        auto open = openMarket("1.5");
        BetfairNG& client = *open->client;
        open->addRunner("42");
        const std::string dead = client.sessionToken();
        control("/_fake/sessions/end", std::string(R"({"rest": ")") + word + "\"}");
        auto refused = toolOrder(client, "42", "back", 3.8, 2);
        client.ledger().placeOrdersBG("1.5", {refused});
        ASSERT_TRUE(refused->isFailedOrder()) << word;
        EXPECT_FALSE(client.isLoggedIn()) << word << ": the refusal left the session held";
        ASSERT_TRUE(fake->clear());

        EXPECT_EQ(client.login(kUser, kPassword, ""), 0) << word << ": " << client.getLoginError();
        EXPECT_EQ(requestsTo("/api/login").size(), 1u) << word;
        EXPECT_TRUE(requestsTo("/api/keepAlive").empty()) << word << ": the ended session was asked about";
        EXPECT_NE(client.sessionToken(), dead) << word;
        auto placed = toolOrder(client, "42", "back", 3.8, 2);
        client.ledger().placeOrdersBG("1.5", {placed});
        EXPECT_FALSE(placed->isFailedOrder()) << word;
        EXPECT_FALSE(placed->betId().empty()) << word;
        open.reset();
        BetfairNG::terminate();
    }
}

// However the program learns that the exchange ended the session (a bet
// refused for it, or a keep-alive's NO_SESSION), the trader is told once, in
// a red Login entry (one the terminal shows): logged out, nothing live and no
// stop or hedge acting until the next login. Before, an armed stop went blind
// with no word but a failed orders poll's.
TEST_F(BetfairNGOrderEdgesFakeThreads, TheSessionsEndIsSaidOnceAsALogout) {
    const auto loginLines = [](BetfairNG& client) {
        int count = 0;
        for (const std::string& line : messages(client))
            count += line.rfind("Login|", 0) == 0 && line.find("until you log in again") != std::string::npos &&
                     line.size() > 4 && line.compare(line.size() - 4, 4, "|red") == 0;
        return count;
    };
    for (const bool byKeepAlive : {false, true}) {
        auto open = openMarket("1.5");
        BetfairNG& client = *open->client;
        open->addRunner("42");
        EXPECT_EQ(loginLines(client), 0);
        control("/_fake/sessions/end", R"({"rest": "INVALID_SESSION_INFORMATION"})");
        if (byKeepAlive) {
            vornClock::advance(601);
            EXPECT_EQ(client.keepAlive(), -1);
        } else {
            client.ledger().placeOrdersBG("1.5", {toolOrder(client, "42", "back", 3.8, 2)});
        }
        ASSERT_FALSE(client.isLoggedIn()) << byKeepAlive;
        EXPECT_EQ(loginLines(client), 1) << byKeepAlive;
        // The next refusal of the same session says nothing more.
        client.ledger().placeOrdersBG("1.5", {toolOrder(client, "42", "back", 3.9, 2)});
        vornClock::advance(601);
        client.keepAlive();
        EXPECT_EQ(loginLines(client), 1) << byKeepAlive;
        open.reset();
        BetfairNG::terminate();
    }
}

// ---- unknown outcomes -------------------------------------------------------------

TEST_F(BetfairNGOrderEdgesFakeThreads, ABetOfAMarketThatSettledMeanwhileIsFoundAmongClearedOrders) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    client.ledger().setUnknownOutcomeBoundSeconds(20);
    const auto placed = sendUnknown(client, "back", 3.5, 2, true);
    const auto lost = sendUnknown(client, "back", 3.6, 2, false);
    ASSERT_EQ(fakeBets().size(), 1u);
    const std::string betId = fakeBets()[0].betId;
    control("/_fake/orders/match", "{\"betId\": \"" + betId + "\", \"size\": 1}");
    control("/_fake/orders/settle_market", "{\"marketId\": \"1.5\"}");
    ASSERT_TRUE(fake->clear());

    vornClock::advance(20);
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    EXPECT_FALSE(requestsTo(kListCleared).empty());
    {
        std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
        EXPECT_FALSE(placed->isFailedOrder());
        EXPECT_FALSE(placed->isOutcomeUnknown());
        EXPECT_EQ(placed->betId(), betId);
        EXPECT_TRUE(lost->isFailedOrder());
    }
    // Only the bet the exchange never had is written off.
    EXPECT_EQ(redLinesWith(client, {"was not placed"}), 1);
    EXPECT_EQ(redLinesWith(client, {lost->asBetDescription(), "was not placed"}), 1);
    bool told = false;
    for (const std::string& line : messages(client))
        told = told ||
               (line.rfind("Placed Order|", 0) == 0 && line.find("BetID: " + betId) != std::string::npos &&
                line.find("cleared orders") != std::string::npos);
    EXPECT_TRUE(told);
}

TEST_F(BetfairNGOrderEdgesFakeThreads, AStepOfTheWallClockWritesNothingOff) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    client.ledger().setUnknownOutcomeBoundSeconds(20);
    const auto lost = sendUnknown(client, "back", 3.5, 2, false);
    vornClock::stepWall(3600);
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 1u);
    EXPECT_TRUE(lost->isOutcomeUnknown());
    EXPECT_FALSE(lost->isFailedOrder());
    // The bound passes on the steady count: written off.
    vornClock::advanceMs(20 * 1000);
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    EXPECT_TRUE(lost->isFailedOrder());
}

TEST_F(BetfairNGOrderEdgesFakeThreads, AnUnknownBetIsPendingOnThePageAndAWrittenOffOneThatTurnsUpIsSaidSo) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    client.ledger().setUnknownOutcomeBoundSeconds(20);
    const std::string noBets = betsOnPage(*runner);
    const std::string noBacks = backsOnLadder(*runner);
    const auto lost = sendUnknown(client, "back", 3.5, 2, false);

    // Pending: listed with no bet id, its stake on the ladder at its price.
    const std::string bets = betsOnPage(*runner);
    EXPECT_NE(bets.find(lost->referenceOrder()), std::string::npos) << bets;
    EXPECT_NE(bets.find("\"betId\": \"\""), std::string::npos) << bets;
    EXPECT_NE(bets.find("\"price\": \"3.50\""), std::string::npos) << bets;
    EXPECT_NE(backsOnLadder(*runner), noBacks);
    EXPECT_NE(backsOnLadder(*runner).find("3.5"), std::string::npos) << backsOnLadder(*runner);
    // And in the current-orders list, which the exchange's answer alone leaves it out of.
    EXPECT_NE(client.getCurrentOrders().find("\"referenceOrder\": \"" + lost->referenceOrder()),
              std::string::npos);

    // Written off: it leaves the page.
    vornClock::advance(20);
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    ASSERT_TRUE(lost->isFailedOrder());
    EXPECT_EQ(betsOnPage(*runner), noBets);
    EXPECT_EQ(backsOnLadder(*runner), noBacks);
    EXPECT_EQ(client.getCurrentOrders().find(lost->referenceOrder()), std::string::npos);

    // The stream reports the bet after all: it is listed again, and the log says so.
    streamReport(client, "400000099999", "BACK", 3.5, 2, lost->referenceOrder());
    client.ledger().resolveUnknownOutcomes();
    EXPECT_FALSE(lost->isFailedOrder());
    EXPECT_EQ(redLinesWith(client, {lost->asBetDescription(), "written off", "now reports it"}), 1);
    client.ledger().resolveUnknownOutcomes();
    EXPECT_EQ(redLinesWith(client, {"now reports it"}), 1);  // said once
}

TEST_F(BetfairNGOrderEdgesFakeThreads, AnUnknownOutcomeIsStillResolvedAfterLogoutAndLogin) {
    std::shared_ptr<QLNOrder> placed;
    {
        auto open = openMarket("1.5");
        open->addRunner("42");
        placed = sendUnknown(*open->client, "back", 3.5, 2, true);
        EXPECT_EQ(open->client->logout(), 0);
        open->client->ledger().parkUnknownOutcomes();
    }
    ASSERT_EQ(fakeBets().size(), 1u);
    auto next = BetfairNG::create();
    ASSERT_EQ(next->login(kUser, kPassword, ""), 0);
    EXPECT_EQ(next->ledger().resolveUnknownOutcomes(), 0u);
    EXPECT_EQ(placed->betId(), fakeBets()[0].betId);
    EXPECT_FALSE(placed->isOutcomeUnknown());
    EXPECT_EQ(messageCount(*next, "Placed Order"), 1);
}

// Account quillon's unknown outcome parked at its logout waits through
// account quillon-eur's session, which parks an unknown outcome of its own
// at its logout: quillon's next login still finds its bet placed, and
// quillon-eur's waits for quillon-eur.
TEST_F(BetfairNGOrderEdgesFakeThreads, AnUnknownOutcomeParkedWaitsThroughAnotherAccountsSession) {
    auto sendAndPark = [this](const char* user, const char* password, double price) {
        auto open = openMarket("1.5");
        if (std::string(user) != kUser) {
            EXPECT_EQ(open->client->logout(), 0);
            EXPECT_EQ(open->client->login(user, password, ""), 0) << open->client->getLoginError();
        }
        open->addRunner("42");
        std::shared_ptr<QLNOrder> placed = sendUnknown(*open->client, "back", price, 2, true);
        EXPECT_EQ(open->client->logout(), 0);
        open->client->ledger().parkUnknownOutcomes();
        return placed;
    };
    const std::shared_ptr<QLNOrder> first = sendAndPark(kUser, kPassword, 3.5);
    const std::shared_ptr<QLNOrder> second = sendAndPark("quillon-eur", "euro", 3.6);
    ASSERT_EQ(fakeBets().size(), 2u);
    auto next = BetfairNG::create();
    ASSERT_EQ(next->login(kUser, kPassword, ""), 0);
    EXPECT_EQ(next->ledger().resolveUnknownOutcomes(), 0u);
    EXPECT_EQ(first->betId(), fakeBets()[0].betId);
    EXPECT_FALSE(first->isOutcomeUnknown());
    EXPECT_TRUE(second->isOutcomeUnknown()) << "settled under another account's session";
}

// ---- one reference, two bets ------------------------------------------------------

// A repeat the exchange placed after its de-duplication window: two bets under
// one reference, each listed as itself.
TEST_F(BetfairNGOrderEdgesFakeThreads, ASecondBetUnderOneReferenceIsABetOfItsOwn) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    control("/_fake/orders/window", "{\"seconds\": 0}");
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
    auto order = toolOrder(client, "42", "back", 3.5, 2);
    client.ledger().placeOrdersBG("1.5", {order});
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u);
    EXPECT_EQ(order->betId(), bets[1].betId);

    // The first bet's report comes first: a bet of its own; the second binds the order.
    streamReport(client, bets[0].betId, "BACK", 3.5, 2, order->referenceOrder());
    streamReport(client, bets[1].betId, "BACK", 3.5, 2, order->referenceOrder());
    EXPECT_EQ(order->betId(), bets[1].betId);
    const std::string page = betsOnPage(*runner);
    EXPECT_NE(page.find("\"betId\": \"" + bets[0].betId + "\""), std::string::npos) << page;
    EXPECT_NE(page.find("\"betId\": \"" + bets[1].betId + "\""), std::string::npos) << page;
    std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
    EXPECT_EQ(runner->orders.size(), 2u);
    EXPECT_EQ(runner->toolOrders.size(), 2u);
}

// The stream bound the order to its bet before the reply came; the reply names
// another bet: the order keeps its bet, and the log says so.
TEST_F(BetfairNGOrderEdgesFakeThreads, AReplyNamingAnotherBetDoesNotRebindTheOrder) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto order = toolOrder(client, "42", "back", 3.5, 2);
    runner->addPreOrder(order);
    streamReport(client, "400000000777", "BACK", 3.5, 2, order->referenceOrder());
    ASSERT_EQ(order->betId(), "400000000777");
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "SUCCESS",
        "marketId": "1.5", "instructionReports": [{"status": "SUCCESS", "betId": "400000000888"}]}})");
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", {order}, status);
    EXPECT_EQ(order->betId(), "400000000777");
    EXPECT_EQ(redLinesWith(client, {"400000000888", "another bet"}), 1);
}

// ---- the resend window ------------------------------------------------------------

// A placement whose connection closes unanswered is sent once more only within
// 20 s of its first send on the steady count, whatever the wall clock does meanwhile.
TEST_F(BetfairNGOrderEdgesFakeThreads, TheResendWindowIgnoresStepsOfTheWallClock) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    open->addRunner("42");
    struct Case {
        int64_t steadyMs, wallStep;
        bool resent;
    } cases[] = {{0, 3600, true}, {25 * 1000, -25, false}};
    for (const Case& c : cases) {
        control("/_fake/orders/reset", "{}");
        control("/_fake/orders/fault",
                R"({"operation": "placeOrders", "action": "drop", "placed": false, "hold": true})");
        ASSERT_TRUE(fake->clear());
        auto order = toolOrder(client, "42", "back", 3.5, 2);
        std::atomic<bool> done{false};
        std::thread placing([&] {
            client.ledger().placeOrdersBG("1.5", {order});
            done.store(true);
        });
        // The first copy is at the fake, its reply held: the clocks move meanwhile.
        EXPECT_GE(fake->waitForRequests(1, 5000), 1);
        vornClock::advanceMs(c.steadyMs);
        vornClock::stepWall(c.wallStep);
        while (!done.load()) {
            control("/_fake/orders/release", "{}");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        placing.join();
        EXPECT_EQ(bodiesTo(kPlacePath).size(), c.resent ? 2u : 1u) << c.wallStep;
        EXPECT_EQ(fakeBets().size(), c.resent ? 1u : 0u) << c.wallStep;
        EXPECT_EQ(order->isOutcomeUnknown(), !c.resent) << c.wallStep;
    }
}

}  // namespace
