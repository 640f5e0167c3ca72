// The request interface's dispatcher without an exchange to talk to (the
// exchange and stream hosts point at a closed local port, the cloud is not
// configured): the table's order, the fallback for unknown paths, the
// operations answered by the bridge itself, the form checks and bad-parameter
// replies of every row, the callee replies passed on, logout, and valid JSON for
// hostile URLs. The client's loop and order threads start, hence "Threads".
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "trading/ledger/BetfairLedger.h"

using bridge_test::api;
using bridge_test::notFound;
using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

std::string respMsgOf(const std::string& text) {
    vornXMLDoc document;
    if (!document.parseStrictJSON(text.data(), text.size())) return "(not JSON) " + text;
    return document.root->find("respMsg")->getValue();
}

class QLNDispatcherThreads : public bridge_test::ClosedExchangeSuite {
protected:
    void SetUp() override {
        bridge_test::useTestResources();
        vornClock::setNow(1700000000);
        BetfairNG::terminate();  // a client built with this suite's configuration
    }
    void TearDown() override {
        EXPECT_TRUE(bridge_test::releaseClient());
        vornClock::useRealTime();
    }
};

}  // namespace

TEST_F(QLNDispatcherThreads, UnknownPathsGetTheFallback) {
    const char* paths[] = {"PlaceBets",     "logout",       "nothing/here",   "",
                           "Checklogin",    "messages/get", "getmarketdelta", "defaults/get",
                           "resetApiDelay", "api/login",    "menusport"};
    for (const char* path : paths) EXPECT_EQ(reply(path), notFound(api(path))) << path;
}

TEST_F(QLNDispatcherThreads, FormChecksGiveEachRowsBadParameterReply) {
    const std::string bets = "Invalid parameters for bet placement.";
    const std::string hedge = "Invalid parameters for hedge bet placement.";
    const std::string reprice = "Invalid parameters for bet reprice.";
    struct Case {
        const char* path;
        const char* body;  // null: no body at all
        std::string message;
    } cases[] = {
        {"placeBets", nullptr, bets},
        {"placeBets", "Bets={}", bets},
        {"placeBets", "bets={}&more=1", bets},
        {"placeBets", "more=1&bets={}", bets},
        {"cancelBetsOnSide", "side=back", bets},
        {"cancelBetsAtPrice", "", bets},
        {"cancelBet", "bet={}", bets},
        {"layHedgeBetAtPrice", "hedge={}", hedge},
        {"backHedgeBetAtPrice", nullptr, hedge},
        {"hedge", "bets={}&bets={}", hedge},
        {"cancelAllMarketBets", "bets=1.2", bets},
        {"repriceBet", "bets={}", reprice},
        {"persistBet", "betMove={}", reprice},
        {"updateStopEntry", "stopEntry={}", "Invalid parameters for stop entry."},
        {"market/settings/save/", "settings={}&marketId=1.2",
         "Invalid parameters for saving market settings."},
        {"market/settings/save/", "marketId=1.2", "Invalid parameters for saving market settings."},
        {"setActiveMarket", nullptr, "Invalid parameters sent to set active market"},
        {"menuEvent", nullptr, "Invalid parameters sent to set active market"},
        {"menuOpenMarket", nullptr, "Invalid parameters sent to open market"},
    };
    for (const Case& c : cases) {
        const std::string text = c.body ? replyToForm(c.path, c.body) : reply(c.path);
        EXPECT_EQ(text, "{ \"respCode\": -1001, \"respMsg\": \"" + c.message + "\" }") << c.path;
    }
    // Only a JSON value is stored (or, for empty settings, the defaults): the refusal names the field.
    for (const char* body : {"marketId=1.2&settings=not json",
                             "marketId=1.2&settings=%7B%22a%22%3A", "marketId=1.2&settings=%7B%7D%7D"}) {
        const std::string text = replyToForm("market/settings/save/", body);
        EXPECT_EQ(respMsgOf(text),
                  "Invalid parameters for market/settings/save/: the settings field is not one complete JSON "
                  "document. Nothing was done.")
            << text;
    }
    EXPECT_EQ(BetfairNG::instance()->ledger().orderThreadsStarted(), 0u);  // no callee was called
}

// A document that names no item (empty, or without the operation's items) is
// refused by the reader, and the callee is not called.
TEST_F(QLNDispatcherThreads, OrderRequestsNamingNothingAreRefusedBeforeTheCallee) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    struct Case {
        const char* path;
        const char* body;
        const char* says;
    } cases[] = {
        {"placeBets", "bets=%7B%7D", "the request names no bets item"},
        {"placeBets", "bets", "the bets field is empty"},
        {"cancelBet", "bets={}", "the request names no bets item"},
        {"layHedgeBetAtPrice", "bets={}", "the request names no bets item"},
        {"backHedgeBetAtPrice", "bets={}", "the request names no bets item"},
        {"hedge", "bets={}", "the request names no bets item"},
        {"cancelBetsOnSide", "bets={}", "the request names no bets item"},
        {"cancelBetsAtPrice", "bets={}", "the request names no bets item"},
        {"persistBet", "bets={}", "the request names no bets item"},
        {"repriceBet", "betMove={}", "the request names no betMove item"},
        {"updateStopEntry", "stopentry={}", "stopentry: marketId is missing"},
    };
    for (const Case& c : cases) {
        const std::string text = replyToForm(c.path, c.body);
        EXPECT_EQ(text, "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters for " + std::string(c.path) +
                            ": " + c.says + ". Nothing was done.\" }")
            << c.path;
    }
    // Without a session the market-wide cancel is not started.
    EXPECT_EQ(replyToForm("cancelAllMarketBets", "marketId=1.2"),
              "{ \"respCode\": -1001, \"respMsg\": \"Not logged in. Nothing was cancelled.\" }");
    EXPECT_EQ(client->ledger().orderThreadsStarted(), 0u);
}

TEST_F(QLNDispatcherThreads, MarketRequestsAnswerWithTheClientsEnvelopes) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // No session: the polls say so (a market could not become live).
    const std::string notLoggedIn = "{ \"respCode\": -1001, \"respMsg\": \"Not logged in.\" }";
    EXPECT_EQ(reply("getMarketDelta"), notLoggedIn);
    EXPECT_EQ(reply("getMarketMeta"), notLoggedIn);
    EXPECT_EQ(reply("getMarketRefresh"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(reply("setActiveMarket/1x23"), client->setActiveMarket("1x23"));
    EXPECT_EQ(reply("menuEvent/1x24"), client->setActiveMarket("1x24"));
    EXPECT_EQ(client->getActiveMarketId(), "1.24");

    // No session: the open says so and keeps no market.
    EXPECT_EQ(reply("menuOpenMarket/1x25"), notLoggedIn);
    EXPECT_EQ(client->getBetfairMarket("1.25"), nullptr);
    client->menuOpenMarket("1x25");  // registered, its catalogue not loaded
    ASSERT_NE(client->getBetfairMarket("1.25"), nullptr);
    EXPECT_EQ(replyToForm("market/settings/save/",
                          "marketId=1x25&settings=%7B%22gridOrLadder%22%3A%22ladder%22%7D"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(reply("market/settings/get/1x25"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"settings\": {\"gridOrLadder\":\"ladder\"} }");
    // Text that is not JSON is refused and the stored settings stay.
    EXPECT_EQ(respMsgOf(replyToForm("market/settings/save/", "marketId=1x25&settings=%7B%22a%22%3A%5D")),
              "Invalid parameters for market/settings/save/: the settings field is not one complete JSON document. "
              "Nothing was done.");
    EXPECT_EQ(reply("market/settings/get/1x25"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"settings\": {\"gridOrLadder\":\"ladder\"} }");
    EXPECT_EQ(
        reply("market/settings/get/1x99"),
        "{ \"respCode\": 0, \"respMsg\": \"Success\", \"settings\": " + client->settings("1x99") + " }");

    EXPECT_EQ(reply("resetApiDelay/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    // Before the first orders poll there is no orders text.
    EXPECT_EQ(reply("getCurrentOrders/"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"orders\": null, \"apidelay\": \"0\" }");
}

// Only the path right after the prefix chooses the operation: the prefix and
// an operation's path elsewhere in the URL (a query, a later segment, a static
// file's query) reach nothing.
TEST_F(QLNDispatcherThreads, OnlyThePathRightAfterThePrefixChoosesTheOperation) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->processWebLogin("token-of-the-session");
    const std::string email = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"email\": \"\" }";
    EXPECT_EQ(reply("emailFromUsername?next=" + api("logout/")), email);
    EXPECT_EQ(reply("checklogin?" + api("placeBets")),
              "{ \"respCode\": 0, \"loginStatus\": \"SUCCESS\", \"ssoid\": \"token-of-the-session\" }");
    for (const std::string& path :
         std::vector<std::string>{"x/logout/", "x?" + api("logout/"), "%6cogout/", "/logout/", "emailFromUsernameXYZ/x"})
        EXPECT_EQ(reply(path), notFound(api(path))) << path;
    // A static URL that carries the prefix in its query is a static request.
    for (const std::string& url :
         {std::string(client::QLNSchemeHandler::kHostPrefix) + "/x?" + api("logout/"),
          std::string(client::QLNSchemeHandler::kHostPrefix) + "/" + api("logout/")}) {
        const CefLoadResult result = bridge_test::load(bridge_test::request(url));
        EXPECT_NE(result.mimeType, "application/json") << url;
        EXPECT_EQ(result.body.find("respCode"), std::string::npos) << url;
    }
    EXPECT_EQ(BetfairNG::current(), client);  // no logout happened
    EXPECT_TRUE(client->isLoggedIn());
}

TEST_F(QLNDispatcherThreads, LoginCheckReportsTheSession) {
    EXPECT_EQ(reply("checklogin"), "{ \"respCode\": 1 }");
    BetfairNG::instance()->processWebLogin("tok\"en\\1");
    EXPECT_EQ(reply("checklogin"),
              "{ \"respCode\": 0, \"loginStatus\": \"SUCCESS\", \"ssoid\": \"tok\\\"en\\\\1\" }");
}

TEST_F(QLNDispatcherThreads, MessagesEmbedTheLogArray) {
    const std::string head = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"messages\": [";
    EXPECT_EQ(reply("messages/get/").compare(0, head.size(), head), 0);
    BetfairNG::instance()->messageLog.addMessage("bet", "Bet \"1\" placed\\ at <2.0>", "blue");
    const std::string text = reply("messages/get/");
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_NE(text.find("\"message\": \"Bet \\\"1\\\" placed\\\\ at <2.0>\""), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), " ] }");
}

// Each poll gets the newest records within a bounded reply, not the whole log.
TEST_F(QLNDispatcherThreads, MessagesGiveTheNewestRecordsWithinABound) {
    QLNMessageLog& log = BetfairNG::instance()->messageLog;
    const std::string filler(1000, 'f');
    for (int i = 0; i < 3000; ++i) log.addMessage("Bank API", std::to_string(i) + " " + filler, "red");
    const std::string text = reply("messages/get/");
    EXPECT_LE(text.size(), 200u * 1024);
    EXPECT_NE(text.find("\"message\": \"2999 f"), std::string::npos);
    EXPECT_NE(text.find("\"message\": \"2900 f"), std::string::npos);
    EXPECT_EQ(text.find("\"message\": \"0 f"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), " ] }");
}

TEST_F(QLNDispatcherThreads, BadParametersAndNoSession) {
    EXPECT_EQ(reply("menuToggleFavourite"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters sent to toggle favorite status\" }");
    const std::string unavailable = "{ \"respCode\": -1001, \"respMsg\": \"Menu unavailable.\" }";
    EXPECT_EQ(reply("menuSport"), unavailable);
    EXPECT_EQ(replyToForm("menuSport", "Sport=Soccer"), unavailable);
    EXPECT_EQ(replyToForm("menuSport", "sport=Soccer&x=1"), unavailable);
    EXPECT_EQ(reply("initmenus"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menuLoaded\": \"NO\", \"menudata\": \"\" }");
}

TEST_F(QLNDispatcherThreads, LogoutAlwaysSucceedsAndLeavesAFreshClient) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->processWebLogin("token-the-exchange-cannot-be-asked-about");
    // The identity service cannot be reached: the logout fails, the reply does not.
    EXPECT_EQ(reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_NE(BetfairNG::current(), client);
    EXPECT_TRUE(client->isShuttingDown());
    EXPECT_EQ(reply("checklogin"), "{ \"respCode\": 1 }");
}

TEST_F(QLNDispatcherThreads, EveryReplyIsValidJsonForHostileUrls) {
    const std::string hostile[] = {
        "\"}{\\",
        std::string("nul\0byte", 8),
        "\x01\x02\x1f\x7f",
        "\xff\xfe\xc3",
        "login/\"/\\/\x01\xff",
        "login/user",
        "login",
        "menuToggleFavourite/\"x\\",
        "checklogin\"\\",
        "emailFromUsername\n\r",
        "messages/get/\"",
        std::string(100000, '"'),
        std::string(5000, '/'),
    };
    for (const std::string& path : hostile) {
        const std::string text = reply(path);  // checks JSON validity
        EXPECT_EQ(text.compare(0, 14, "{ \"respCode\": "), 0) << text.substr(0, 80);
    }
    // A refused login carries no currency, and the reason (nothing listens here).
    EXPECT_EQ(reply("login/\"/\\/\x01\xff"),
              "{ \"respCode\": 0, \"respMsg\": \"Quillon could not reach Betfair's login service: HTTP POST failed: "
              "Could not connect to 127.0.0.1:9: Connection refused.\", \"loginStatus\": \"betfair-issue\", "
              "\"currencyCode\": \"\", \"currencySymbol\": \"\" }");
}

// The page's polls are reads of memory, answered on whichever thread starts
// their load (the gateway's loop answers them without a hop); everything that
// waits on the exchange, the disk or another program, and the order requests
// (queued on the IO thread), never runs there: its load is left to the IO thread.
TEST_F(QLNDispatcherThreads, OnlyThePollsAreAnsweredWhereTheirLoadStarts) {
    struct Case {
        std::string url;
        bool here;
    };
    const Case cases[] = {
        {api("getMarketDelta"), true},
        {api("getMarketMeta"), true},
        {api("checklogin"), true},
        {api("getCurrentOrders/"), true},
        {api("messages/get/"), true},
        {api("placeBets"), false},
        {api("cancelBet"), false},
        {api("getMarketRefresh"), false},
        {api("setActiveMarket/1.2"), false},
        {api("menuOpenMarket/1.2"), false},
        {api("initmenus"), false},
        {api("login/a/b/"), false},
        {api("logout/"), false},
        {api("defaults/get/"), false},
        {api("checkloginX"), false},  // no row: routes are exact
        {api("nosuchoperation"), false},
        {bridge_test::url("QuillonResources/ladder.html"), false},
    };
    client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
    for (const Case& c : cases) {
        EXPECT_EQ(client::QLNSchemeHandler::answersOnAnyThread(c.url), c.here) << c.url;
        CefResourceLoad::Options options;
        options.hereWhenAtOnce = true;
        CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(bridge_test::request(c.url), options);
        // Deterministic mode: a load left to the IO thread waits for its queue.
        EXPECT_EQ(load->IsDone(), c.here) << c.url;
        if (c.here) {
            EXPECT_EQ(load->Result().outcome, CefLoadResult::kComplete) << c.url;
        }
        CefEngineThreads::DropPendingTasks();  // nothing is sent anywhere
    }
    const CefLoadResult check = CefResourceLoad::Start(bridge_test::request(api("checklogin")), [] {
                                    CefResourceLoad::Options options;
                                    options.hereWhenAtOnce = true;
                                    return options;
                                }())->Result();
    EXPECT_EQ(check.body, "{ \"respCode\": 1 }");
    CefClearSchemeHandlerFactories();
}

// Each operation that blocks waits in the lane of what it waits on, so it
// queues only behind work of the same kind; one market's opening is its own,
// a lane of the markets' allowance, never a standing lane's place.
TEST_F(QLNDispatcherThreads, BlockingOperationsWaitInTheLaneOfWhatTheyWaitOn) {
    constexpr CefLaneKind kStanding = CefLaneKind::kStanding;
    constexpr CefLaneKind kItem = CefLaneKind::kItem;
    constexpr CefLaneKind kNone = CefLaneKind::kNone;
    const struct {
        const char* path;
        const char* lane;
        CefLaneKind kind;
    } cases[] = {
        {"defaults/get/", "files", kStanding},
        {"defaults/set/", "files", kStanding},
        {"showVideo/1x5", "files", kStanding},
        {"betfaircharges/show/", "files", kStanding},
        {"login/a/b/", "session", kStanding},
        {"logout/", "session", kStanding},
        {"initmenus", "menus", kStanding},
        {"menuSport", "menus", kStanding},
        {"menuToggleFavourite/7", "menus", kStanding},
        {"menuOpenMarket/1x5", "market 1.5", kItem},
        {"menuOpenMarket/1.6", "market 1.6", kItem},
        {"menuEvent/1x5", "market 1.5", kItem},
        {"getMarketDelta", "", kNone},  // no worker at all
        {"placeBets", "", kNone},
        {"nosuchoperation", "", kNone},
    };
    for (const auto& c : cases) {
        const CefBlockingLane lane = client::QLNSchemeHandler::laneOf(api(c.path));
        EXPECT_EQ(lane.name, c.lane) << c.path;
        EXPECT_EQ(lane.kind, c.kind) << c.path;
    }
    EXPECT_EQ(client::QLNSchemeHandler::laneOf(bridge_test::url("QuillonResources/ladder.html")).name, "");
}
