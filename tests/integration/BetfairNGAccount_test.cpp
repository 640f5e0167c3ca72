// The exchange client's account, market-delay and current-orders calls against
// the fake exchange over TLS, and the fake's own checks of the application key
// and session token.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "integration/BetfairNGFakeTest.h"

namespace {

class BetfairNGAccount : public BetfairNGFakeTest {
protected:
    void TearDown() override {
        setenv(vornConfig::kAppKeyVar, kAppKey, 1);
        vornConfig::instance()->reload();
        BetfairNGFakeTest::TearDown();
    }

    // The six header lines of a call made with a session.
    static void expectSessionHeaders(const FakeRequest& request, const std::string& token) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("X-Application"), kAppKey);
        EXPECT_EQ(request.header("Accept-Charset"), "UTF-8");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("X-Authentication"), token);
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
    }

    // The market and selection names of each order of a current-orders text, by bet id.
    static std::map<std::string, std::pair<std::string, std::string>> namesOf(const std::string& json) {
        std::map<std::string, std::pair<std::string, std::string>> names;
        vornXMLDoc document;
        EXPECT_TRUE(document.parseJSONFromCString(json.c_str(), long(json.size()))) << json;
        for (vornXMLNodeIterator it(document.root); it.cell; it++) {
            if (it.first().compare("currentOrders") != 0) continue;
            vornXMLNode* order = it.second();
            names[order->find("betId")->getValue()] = {order->find("marketName")->getValue(),
                                                       order->find("selectionName")->getValue()};
        }
        return names;
    }

    // Polls until the list names every bet's market (names are looked up beside
    // the poll) and returns that list.
    std::string polledWithNames(BetfairNG& client) {
        EXPECT_TRUE(waitUntil([&] {
            client.apiGetOrders();
            return client.orders().find("\"marketName\": \"\"") == std::string::npos;
        }));
        return client.orders();
    }

    static constexpr const char* kCataloguePath = "/exchange/betting/rest/v1.0/listMarketCatalogue/";

    static int count(const std::string& text, const std::string& part) {
        int found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }
};

}  // namespace

TEST_F(BetfairNGAccount, FundsPollUpdatesTheBalance) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    client->apiGetBank();
    EXPECT_EQ(client->bank(), 1234.5);
    EXPECT_EQ(client->messageLog.size(), 0u);

    int result = -1, errorCode = 0;
    std::string errorText;
    const BetfairAccountBank wallet = client->getWallet(0, result, errorCode, errorText);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wallet.exposure, -20.0);

    const auto funds = requestsTo(kFundsPath);
    ASSERT_EQ(funds.size(), 2u);
    expectSessionHeaders(funds[0], client->sessionToken());
    EXPECT_EQ(funds[0].body, "{\"wallet\":\"UK\"}");
}

TEST_F(BetfairNGAccount, FailedFundsPollKeepsBalanceAndSaysSo) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    client->apiGetBank();
    ASSERT_EQ(client->bank(), 1234.5);

    // Refused by the exchange (an exception object, not a balance).
    script(
        std::string(R"({"path": ")") + kFundsPath +
        R"(", "status": 400, "json": {"detail": {"AccountAPINGException": {"errorCode": "INVALID_SESSION_INFORMATION"}}}})");
    client->apiGetBank();
    EXPECT_EQ(client->bank(), 1234.5);
    EXPECT_EQ(client->getCallError(), "INVALID_SESSION_INFORMATION");
    // The refusal ended the session: the next call is made in a new one.
    EXPECT_FALSE(client->isLoggedIn());
    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);

    // A transport failure names its cause.
    script(std::string(R"({"path": ")") + kFundsPath + R"(", "action": "drop", "times": 2})");
    client->apiGetBank();
    EXPECT_EQ(client->bank(), 1234.5);

    const std::string log = client->messageLog.asJson();
    EXPECT_EQ(count(log, "\"Bank API failed. INVALID_SESSION_INFORMATION\""), 1) << log;
    EXPECT_EQ(count(log, "\"Bank API failed. "), 2) << log;
    // Both failures, and the one entry saying the session ended.
    EXPECT_EQ(count(log, "\"red\""), 3) << log;
    EXPECT_EQ(count(log, "Betfair ended the session"), 1) << log;
    EXPECT_EQ(count(log, "\"Bank API\""), 2) << log;
}

TEST_F(BetfairNGAccount, DetailsSetLocaleAndCurrencyRateOnce) {
    struct Case {
        const char* user;
        const char* password;
        const char* code;
        const char* currency;
        const char* locale;
        double rate;
    };
    const Case cases[] = {
        {"quillon", kPassword, "", "GBP", "en", 1.0},     // no GBP entry: the rate stays 1.0
        {"quillon-eur", "euro", "", "EUR", "pt", 1.165},  // pt_BR gives pt
        {"quillon-2fa", "secret", "123456", "GBP", "es", 1.0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        ASSERT_EQ(client->login(c.user, c.password, c.code), 0) << c.user;
        ASSERT_TRUE(fake->clear());
        int result = -1, errorCode = 0;
        std::string errorText;
        const BetfairAccountDetail detail = client->getAccountDetail(result, errorCode, errorText);
        EXPECT_EQ(result, 0) << c.user;
        EXPECT_EQ(detail.currencyCode, c.currency) << c.user;
        EXPECT_EQ(client->getLocale(), c.locale) << c.user;
        EXPECT_EQ(client->exchangeRate(), c.rate) << c.user;

        const auto details = requestsTo(kDetailsPath);
        ASSERT_EQ(details.size(), 1u) << c.user;
        expectSessionHeaders(details[0], client->sessionToken());
        EXPECT_EQ(details[0].body, "");
        const auto rates = requestsTo(kRatesPath);
        ASSERT_EQ(rates.size(), 1u) << c.user;
        EXPECT_EQ(rates[0].body, "{ \"fromCurrency\": \"GBP\" }");

        // Read once per client.
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->getAccountDetail(result, errorCode, errorText).currencyCode, c.currency);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(fake->requests().empty()) << c.user;
    }
}

// A session that ends, then a login of another account on the same client:
// the details read are that account's (currency, locale, rate), not those
// of the account logged in before, and the pages are not shown that
// account's orders list.
TEST_F(BetfairNGAccount, ALoginOfAnotherAccountReadsItsOwnDetails) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    int result = -1, errorCode = 0;
    std::string errorText;
    auto currencyAfterLogin = [&](const char* user, const char* password) {
        EXPECT_EQ(client->login(user, password, ""), 0) << user;
        return client->getAccountDetail(result, errorCode, errorText).currencyCode;
    };
    ASSERT_EQ(currencyAfterLogin(kUser, kPassword), "GBP");
    client->apiGetOrders();
    const std::string quillonsOrders = client->orders();
    ASSERT_NE(quillonsOrders.find("\"betId\""), std::string::npos) << quillonsOrders;
    struct Case {
        const char* user;
        const char* password;
        const char* currency;
        const char* locale;
        double rate;
    };
    for (const Case& c : {Case{"quillon-eur", "euro", "EUR", "pt", 1.165}, Case{kUser, kPassword, "GBP", "en", 1.0}}) {
        // A refused funds poll ends the session.
        script(std::string(R"({"path": ")") + kFundsPath +
               R"(", "status": 400, "json": {"detail": {"AccountAPINGException": {"errorCode": "INVALID_SESSION_INFORMATION"}}}})");
        client->apiGetBank();
        ASSERT_FALSE(client->isLoggedIn());
        EXPECT_EQ(currencyAfterLogin(c.user, c.password), c.currency) << c.user;
        EXPECT_EQ(client->getLocale(), c.locale) << c.user;
        EXPECT_EQ(client->exchangeRate(), c.rate) << c.user;
        if (std::string(c.user) != kUser) {
            EXPECT_EQ(client->orders(), "") << "the orders list of the account logged in before";
        }
    }
}

// The exchange refuses a key it does not know; the refusal is a failure, and
// the details are asked for again next time.
TEST_F(BetfairNGAccount, RefusedApplicationKey) {
    setenv(vornConfig::kAppKeyVar, "not-a-known-key", 1);
    vornConfig::instance()->reload();
    std::shared_ptr<BetfairNG> client = loggedIn();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int result = 0, errorCode = 0;
        std::string errorText;
        EXPECT_EQ(client->getAccountDetail(result, errorCode, errorText).currencyCode, "");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(client->getCallError(), "INVALID_APP_KEY");
    }
    const auto details = requestsTo(kDetailsPath);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].header("X-Application"), "not-a-known-key");
    EXPECT_EQ(client->getLocale(), "en");
}

TEST_F(BetfairNGAccount, MarketDelays) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    bool delayed = false;
    int betDelay = -1;
    EXPECT_TRUE(client->getMarketDelays("1x234", delayed, betDelay));
    EXPECT_TRUE(delayed);
    EXPECT_EQ(betDelay, 5);
    EXPECT_TRUE(client->getMarketDelays("1.999", delayed, betDelay));
    EXPECT_FALSE(delayed);
    EXPECT_EQ(betDelay, 0);
    const auto books = requestsTo(kMarketBookPath);
    ASSERT_EQ(books.size(), 2u);
    expectSessionHeaders(books[0], client->sessionToken());
    EXPECT_EQ(books[0].body, "{ \"marketIds\": [\"1.234\"]}");

    struct Case {
        const char* element;
        bool result;
        bool delayed;
        int betDelay;
    };
    const Case cases[] = {
        {R"({"isMarketDataDelayed": "YES", "betDelay": 5})", true, true, 5},
        {R"({"isMarketDataDelayed": "no", "betDelay": 2})", true, false, 2},
        {R"({"isMarketDataDelayed": 1, "betDelay": 0})", true, true, 0},
        {R"({"isMarketDataDelayed": true})", false, true, 0},
        {R"({"isMarketDataDelayed": "maybe", "betDelay": 2})", false, false, 2},
    };
    for (const Case& c : cases) {
        script(std::string(R"({"path": ")") + kMarketBookPath + R"(", "json": [)" + c.element + "]}");
        EXPECT_EQ(client->getMarketDelays("1.5", delayed, betDelay), c.result) << c.element;
        EXPECT_EQ(delayed, c.delayed) << c.element;
        EXPECT_EQ(betDelay, c.betDelay) << c.element;
    }

    // An empty reply array and a refusal answer false.
    script(std::string(R"({"path": ")") + kMarketBookPath + R"(", "json": []})");
    EXPECT_FALSE(client->getMarketDelays("1.5", delayed, betDelay));

    // Ids not in the exchange's form never reach a request body.
    ASSERT_TRUE(fake->clear());
    for (const char* id : {"1x2x3", "abc", "1.", "1.2\"]}", ""}) {
        EXPECT_FALSE(client->getMarketDelays(id, delayed, betDelay)) << id;
        EXPECT_EQ(client->getCallError(), "Invalid market id.");
    }
    EXPECT_TRUE(fake->requests().empty());
}

TEST_F(BetfairNGAccount, CurrentOrdersForThePages) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string json = client->getCurrentOrders();
    const auto calls = requestsTo(kOrdersPath);
    ASSERT_EQ(calls.size(), 1u);
    expectSessionHeaders(calls[0], client->sessionToken());
    EXPECT_EQ(calls[0].body, "{ \"orderProjection\": \"ALL\" }");

    ASSERT_EQ(json.compare(0, 20, "{ \"currentOrders\": ["), 0) << json;
    ASSERT_EQ(json.substr(json.size() - 2), "]}");
    vornXMLDoc document;
    ASSERT_TRUE(document.parseJSONFromCString(json.c_str(), long(json.size()))) << json;
    int orders = 0;
    for (vornXMLNodeIterator it(document.root); it.cell; it++)
        orders += it.first().compare("currentOrders") == 0;
    EXPECT_EQ(orders, 3);
    for (const char* betId : {"71958694780", "71958694781", "71958694790"}) {
        EXPECT_NE(json.find(betId), std::string::npos) << betId;
    }

    // The poll shows that text (compared once both carry the names looked up).
    const std::string polled = polledWithNames(*client);
    EXPECT_EQ(polled, client->getCurrentOrders());
}

// A failed poll (the exchange unavailable, a refusal) keeps the last list the
// exchange gave, marked stale, and says so once in the message log; the next
// good poll replaces it and says that too.
TEST_F(BetfairNGAccount, FailedOrdersPollKeepsTheLastListMarkedStale) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string good = polledWithNames(*client);
    ASSERT_NE(good.find("71958694790"), std::string::npos) << good;
    ASSERT_EQ(good.find("stale"), std::string::npos) << good;
    const size_t entries = client->messageLog.size();

    const std::string stale = good.substr(0, good.size() - 1) + ", \"stale\": true}";
    script(std::string(R"({"path": ")") + kOrdersPath +
           R"(", "status": 503, "reason": "Service Unavailable", "body": "busy"})");
    script(
        std::string(R"({"path": ")") + kOrdersPath +
        R"(", "status": 400, "json": {"detail": {"APINGException": {"errorCode": "TOO_MANY_REQUESTS"}}}})");
    for (int poll = 0; poll < 2; ++poll) {
        client->apiGetOrders();
        EXPECT_EQ(client->orders(), stale) << poll;
        vornXMLDoc document;
        const std::string text = client->orders();
        EXPECT_TRUE(document.parseJSONFromCString(text.c_str(), long(text.size()))) << text;
    }
    ASSERT_EQ(client->messageLog.size(), entries + 1);
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("Current orders poll failed"), std::string::npos) << log;

    client->apiGetOrders();
    EXPECT_EQ(client->orders(), good);
    EXPECT_EQ(client->messageLog.size(), entries + 2);
}

// A front end's page (HTML, whatever its status) or an error status with any
// body is no list of orders: the poll keeps the last list, marked stale, and
// the log names the status once.
TEST_F(BetfairNGAccount, FrontEndPagesAndErrorStatusesAreFailedPolls) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string good = polledWithNames(*client);
    ASSERT_NE(good.find("71958694790"), std::string::npos) << good;
    const std::string stale = good.substr(0, good.size() - 1) + ", \"stale\": true}";
    const size_t entries = client->messageLog.size();

    const char* const replies[] = {
        R"("status": 503, "reason": "Service Unavailable", "content_type": "text/html", "body": "<html><body><h1>503 Service Unavailable</h1></body></html>")",
        R"("status": 200, "content_type": "text/html", "body": "<html><body>Maintenance</body></html>")",
        R"("status": 502, "json": {"currentOrders": [], "moreAvailable": false})",
        R"("status": 200, "body": "Service Unavailable")",
    };
    for (const char* reply : replies) {
        script(std::string(R"({"path": ")") + kOrdersPath + R"(", )" + reply + "}");
        bool fetched = true;
        client->getCurrentOrders(&fetched);
        EXPECT_FALSE(fetched) << reply;
        script(std::string(R"({"path": ")") + kOrdersPath + R"(", )" + reply + "}");
        client->apiGetOrders();
        EXPECT_EQ(client->orders(), stale) << reply;
    }
    ASSERT_EQ(client->messageLog.size(), entries + 1);
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("Current orders poll failed: HTTP 503"), std::string::npos) << log;

    client->apiGetOrders();
    EXPECT_EQ(client->orders(), good);
}

// Every account call takes a front end's 503 page as a failure, never as an
// answer with nothing in it.
TEST_F(BetfairNGAccount, AccountCallsFailOnAFrontEndsPage) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string page =
        R"(", "status": 503, "content_type": "text/html", "body": "<html><body>busy</body></html>"})";
    script(std::string(R"({"path": ")") + kFundsPath + page);
    int result = 0, errorCode = 0;
    std::string errorText;
    client->getWallet(0, result, errorCode, errorText);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errorText, "HTTP 503");

    script(std::string(R"({"path": ")") + kDetailsPath + page);
    client->getAccountDetail(result, errorCode, errorText);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errorText, "HTTP 503");

    script(std::string(R"({"path": ")") + kMarketBookPath + R"(", "status": 503, "json": [{"isMarketDataDelayed": false, "betDelay": 0}]})");
    bool delayed = true;
    int betDelay = -1;
    EXPECT_FALSE(client->getMarketDelays("1.5", delayed, betDelay)) << "an error status is no answer, whatever its body";
    EXPECT_EQ(client->getCallError(), "HTTP 503");
}

// Two orders calls overlap: the later one's list is shown, and the earlier
// one's slow answer (here: no orders) does not replace it.
TEST_F(BetfairNGAccount, AnOlderOrdersAnswerNeverReplacesANewerList) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    script(std::string(R"({"path": ")") + kOrdersPath +
           R"(", "delay_ms": 1500, "json": {"currentOrders": [], "moreAvailable": false}})");
    std::thread slow([&] { client->apiGetOrders(); });
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kOrdersPath).size() == 1; }));
    client->apiGetOrders();
    const std::string newer = client->orders();
    ASSERT_NE(newer.find("71958694790"), std::string::npos) << newer;
    slow.join();
    EXPECT_EQ(client->orders(), newer);
}

// Each order names its market (the start time's hours and minutes in UTC, " - "
// and the market's title) and its runner, from one catalogue load per market,
// looked up beside the poll.
TEST_F(BetfairNGAccount, CurrentOrdersCarryMarketAndRunnerNames) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::map<std::string, std::pair<std::string, std::string>> named{
        {"71958694780", {"14:30 - Match Odds Team A v Team B", "Team A"}},
        {"71958694781", {"14:30 - Match Odds Team A v Team B", "Team B"}},
        {"71958694790", {"14:30 - Match Odds Team C v Team D", "Team C"}},
    };
    std::string json;
    ASSERT_TRUE(waitUntil([&] { return namesOf(json = client->getCurrentOrders()) == named; }));
    // Two orders of one market: one load; each load asks for its market alone.
    const auto loads = requestsTo(kCataloguePath);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_NE(loads[0].body.find("\"1.125875592\""), std::string::npos) << loads[0].body;
    EXPECT_NE(loads[1].body.find("\"1.125875600\""), std::string::npos) << loads[1].body;

    // Names are looked up once per client.
    EXPECT_TRUE(fake->clear());
    EXPECT_EQ(client->getCurrentOrders(), json);
    EXPECT_TRUE(requestsTo(kCataloguePath).empty());
}

// A market that fails to load keeps empty names and is not loaded again; a
// runner the catalogue does not list gets an empty name.
TEST_F(BetfairNGAccount, CurrentOrdersWithoutNames) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    script(std::string(R"({"path": ")") + kCataloguePath + R"(", "json": []})");
    script(std::string(R"({"path": ")") + kCataloguePath +
           R"(", "json": [{"marketId": "1.125875600", "marketName": "Match Odds", )"
           R"("marketStartTime": "2030-06-01T09:05:00.000Z", "runners": [{"selectionId": 100, )"
           R"("runnerName": "Team D", "handicap": 0.0, "sortPriority": 1}]}]})");
    // The markets are looked up in turn, the failing one first.
    std::string json;
    ASSERT_TRUE(waitUntil([&] {
        return namesOf(json = client->getCurrentOrders())["71958694790"].first == "09:05 - Match Odds";
    }));
    EXPECT_EQ(namesOf(json), (std::map<std::string, std::pair<std::string, std::string>>{
                                 {"71958694780", {"", ""}},
                                 {"71958694781", {"", ""}},
                                 {"71958694790", {"09:05 - Match Odds", ""}},
                             }));
    EXPECT_EQ(requestsTo(kCataloguePath).size(), 2u);

    EXPECT_TRUE(fake->clear());
    EXPECT_EQ(client->getCurrentOrders(), json);
    EXPECT_TRUE(requestsTo(kCataloguePath).empty());
}

// The orders poll never waits on a catalogue call: while one market's
// catalogue hangs, a poll lists that market's bets without names at once, and
// a later poll names them; a market open in the client names its bets with no
// call at all.
TEST_F(BetfairNGAccount, OrdersPollNeverWaitsForNames) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    ASSERT_NE(client->menuOpenMarket("1.125875600").find("market-loaded"), std::string::npos);
    ASSERT_TRUE(fake->clear());
    script(std::string(R"({"path": ")") + kCataloguePath +
           R"(", "body_contains": "\"1.125875592\"", "delay_ms": 3000, "json": [{"marketId": "1.125875592", )"
           R"("marketName": "Win", "marketStartTime": "2030-06-01T09:05:00.000Z", "runners": [{"selectionId": )"
           R"(6412775, "runnerName": "Team A", "handicap": 0.0, "sortPriority": 1}]}]})");
    const auto start = std::chrono::steady_clock::now();
    const std::string json = client->getCurrentOrders();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              2000);
    const auto names = namesOf(json);
    EXPECT_EQ(names, (std::map<std::string, std::pair<std::string, std::string>>{
                         {"71958694780", {"", ""}},
                         {"71958694781", {"", ""}},
                         {"71958694790", {"14:30 - Match Odds Team C v Team D", "Team C"}},
                     }));
    for (const FakeRequest& load : requestsTo(kCataloguePath))
        EXPECT_EQ(load.body.find("1.125875600"), std::string::npos) << "an open market is not loaded again";

    EXPECT_TRUE(waitUntil([&] {
        return namesOf(client->getCurrentOrders())["71958694780"] == std::make_pair(std::string("09:05 - Win"),
                                                                                    std::string("Team A"));
    }));
    EXPECT_EQ(requestsTo(kCataloguePath).size(), 1u);
}

// A lookup the exchange never answered (the connection dropped, or a call that
// timed out while the exchange hung) files no names: a later poll looks the
// market up again and names its bets.
TEST_F(BetfairNGAccount, AMarketWhoseLookupGotNoAnswerIsLookedUpAgain) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    script(std::string(R"({"path": ")") + kCataloguePath +
           R"(", "body_contains": "\"1.125875592\"", "action": "drop", "times": 2})");
    // The market's lookup has met the drop.
    ASSERT_TRUE(waitUntil([&] {
        client->getCurrentOrders();
        for (const FakeRequest& load : requestsTo(kCataloguePath))
            if (load.body.find("\"1.125875592\"") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(waitUntil([&] {
        return namesOf(client->getCurrentOrders())["71958694780"] ==
               std::make_pair(std::string("14:30 - Match Odds Team A v Team B"), std::string("Team A"));
    }));
}

// The pages are told when the list is older than the poll promises (two poll
// intervals without an answer: a poll that hangs, say), as after a failed poll.
TEST_F(BetfairNGAccount, AnOrdersListOlderThanThePollPromisesIsMarkedStale) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    // Named first: the names, looked up beside the poll, change the list no more.
    const std::string good = polledWithNames(*client);
    const std::string stale = good.substr(0, good.size() - 1) + ", \"stale\": true}";
    vornClock::advanceMs(BetfairNG::kOrdersStaleMs);
    EXPECT_EQ(client->orders(), good);
    vornClock::advanceMs(1);
    EXPECT_EQ(client->orders(), stale);
    client->apiGetOrders();
    EXPECT_EQ(client->orders(), good);
}

// The fake exchange checks the key and the session of every REST call as the
// exchange does, with the exchange's error words.
TEST_F(BetfairNGAccount, FakeExchangeChecksKeyAndSession) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    struct Case {
        const char* appKey;  // null: no header
        const char* token;   // null: no header
        const char* word;
    };
    const std::string token = client->sessionToken();
    const Case cases[] = {
        {nullptr, token.c_str(), "NO_APP_KEY"},
        {"unknown-key", token.c_str(), "INVALID_APP_KEY"},
        {kAppKey, nullptr, "NO_SESSION"},
        {kAppKey, "fake-ended-long-ago", "INVALID_SESSION_INFORMATION"},
    };
    for (const Case& c : cases) {
        vornHTTPRequest request;
        request.clear();
        request.addRequestHeader("Accept", "application/json");
        if (c.appKey) request.addRequestHeader("X-Application", c.appKey);
        request.addRequestHeader("Content-Type", "application/json");
        if (c.token) request.addRequestHeader("X-Authentication", c.token);
        request.setJSONParameter("{\"wallet\":\"UK\"}");
        request.socket.setTimeout(15);
        ASSERT_TRUE(request.invokeRequest(client->getUrlPrefix(0, false) + "/getAccountFunds/",
                                          vornHTTPRequest::METHOD_POST))
            << request.errorDetail;
        EXPECT_EQ(request.socket.httpStatus, 400) << c.word;
        vornXMLNode* word = request.response.root
                                ? request.response.root->find("detail/AccountAPINGException/errorCode")
                                : vornXMLNode::nodeNotFound;
        EXPECT_EQ(word->getValue(), c.word);
    }

    // The identity service answers a keep-alive without a token with NO_SESSION.
    vornHTTPRequest keepAlive;
    keepAlive.clear();
    keepAlive.addRequestHeader("Accept", "application/json");
    keepAlive.addRequestHeader("X-Application", kAppKey);
    ASSERT_TRUE(keepAlive.invokeRequest(vornConfig::instance()->identityUrl() + "/api/keepAlive",
                                        vornHTTPRequest::METHOD_POST));
    ASSERT_NE(keepAlive.response.root, nullptr);
    EXPECT_EQ(keepAlive.response.root->find("status")->getValue(), "FAIL");
    EXPECT_EQ(keepAlive.response.root->find("error")->getValue(), "NO_SESSION");
}
