// The request interface's dispatcher without an exchange to talk to (the
// exchange hosts point at a closed local port, the cloud is not configured):
// the table's order, the fallback for unknown paths and for operations whose
// back end is not built, the operations answered by the bridge itself, the
// bad-parameter replies, logout, and valid JSON for hostile URLs. The client's
// loop thread starts with the first request, hence "Threads".
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"

using bridge_test::api;
using bridge_test::notFound;
using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

constexpr const char* kClosed = "https://127.0.0.1:9";

class QLNDispatcherThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name :
             {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar})
            setenv(name, kClosed, 1);
        unsetenv(vornConfig::kCloudUrlVar);
        vornConfig::instance()->reload();
    }
    static void TearDownTestSuite() {
        for (const char* name :
             {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar})
            unsetenv(name);
        vornConfig::instance()->reload();
    }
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

TEST_F(QLNDispatcherThreads, UnknownPathsAndOperationsNotBuiltGetTheFallback) {
    const char* paths[] = {"PlaceBets", "logout", "nothing/here", "", "Checklogin", "messages/get",
                           // Operations whose back end is not part of the program yet.
                           "placeBets", "cancelBetsOnSide", "cancelBetsAtPrice", "cancelBet",
                           "layHedgeBetAtPrice", "backHedgeBetAtPrice", "hedge", "cancelAllMarketBets",
                           "repriceBet", "persistBet", "getMarketDelta", "getMarketRefresh", "getMarketMeta",
                           "updateStopEntry", "setActiveMarket/1x2", "menuEvent/1x2", "menuOpenMarket/1x2",
                           "market/settings/save/", "market/settings/get/1x2", "resetApiDelay/",
                           "getCurrentOrders/"};
    for (const char* path : paths) EXPECT_EQ(reply(path), notFound(api(path))) << path;
}

TEST_F(QLNDispatcherThreads, FirstRowOfTheTableWinsWhereverItsPathStands) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // "emailFromUsername" comes before "logout/" in the table: no logout happens.
    const std::string email = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"email\": \"\" }";
    EXPECT_EQ(reply("logout/?next=" + api("emailFromUsername")), email);
    EXPECT_EQ(reply("emailFromUsername/x/y"), email);
    EXPECT_EQ(BetfairNG::current(), client);
    // An unbuilt row earlier in the table still takes the URL.
    const std::string path = "placeBets?then=" + api("checklogin");
    EXPECT_EQ(reply(path), notFound(api(path)));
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
    // A refused login carries no currency and no message.
    EXPECT_EQ(
        reply("login/\"/\\/\x01\xff"),
        "{ \"respCode\": 0, \"respMsg\": \"\", \"loginStatus\": \"betfair-issue\", \"currencyCode\": \"\", "
        "\"currencySymbol\": \"\" }");
}
