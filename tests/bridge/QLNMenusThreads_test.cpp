// The menu operations through the request interface against the fake exchange
// and the fake publisher's cloud: the version gate before every menu operation
// (and before its parameters), the menu-load reply, and the cards and sport
// menus passed on exactly as the exchange client writes them. Menu calls start
// reload threads, hence "Threads".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNReplyEnvelope.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/client/MenuFixture.h"
#include "foundation/vornConfig.h"
#include "integration/MenuCloudFakeTest.h"

using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

class QLNMenusThreads : public MenuCloudFakeTest {
protected:
    // The login starts the streams; here they find nothing to connect to.
    static void SetUpTestSuite() {
        MenuCloudFakeTest::SetUpTestSuite();
        setenv(vornConfig::kStreamUrlVar, "https://127.0.0.1:9", 1);
        vornConfig::instance()->reload();
    }
    static void TearDownTestSuite() {
        unsetenv(vornConfig::kStreamUrlVar);
        MenuCloudFakeTest::TearDownTestSuite();
    }
    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        bridge_test::useTestResources();
        BetfairNG::terminate();
    }
    void TearDown() override {
        if (std::shared_ptr<BetfairNG> client = BetfairNG::current()) {
            EXPECT_TRUE(menu_fixture::waitForReloads(*client));
        }
        EXPECT_TRUE(bridge_test::releaseClient());
        MenuCloudFakeTest::TearDown();
    }
};

}  // namespace

TEST_F(QLNMenusThreads, VersionGateAnswersBeforeAnythingElse) {
    control("/_fake/cloud/policy",
            R"({"latestversion": "3.0.0", "supportedversions": ["2.9.1"], "disabledversions": ["2.9.1"]})");
    ASSERT_TRUE(fake->clear());
    const std::string upgrade = QLNReplyEnvelope::forcedUpgrade();
    for (const char* path :
         {"menuHorseRacingTodaysCard", "menuGreyhoundRacingTodaysCard", "menuSoccerFixtures",
          "menuTennisFixtures", "menuSport", "menuToggleFavourite", "menuToggleFavourite/1.2", "initmenus"}) {
        EXPECT_EQ(reply(path), upgrade) << path;
    }
    EXPECT_EQ(replyToForm("menuSport", "sport=Soccer"), upgrade);
    EXPECT_TRUE(requestsTo(kMenuPath).empty());
    EXPECT_EQ(requestsTo(kVersionPath).size(), 1u);  // the verdict is kept
    // Operations without the gate still answer.
    EXPECT_EQ(reply("emailFromUsername"), "{ \"respCode\": 0, \"respMsg\": \"Success\", \"email\": \"\" }");
}

TEST_F(QLNMenusThreads, MenusArePassedOnAsTheClientWritesThem) {
    ASSERT_NE(reply("login/quillon/pa&ss=word 1").find("\"loginStatus\": \"SUCCESS\""), std::string::npos);
    EXPECT_EQ(reply("initmenus"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menuLoaded\": \"YES\", \"menudata\": \"\" }");
    EXPECT_EQ(requestsTo(kMenuPath).size(), 1u);

    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    EXPECT_EQ(reply("menuHorseRacingTodaysCard"), client->menuJsonHorseRacingTodaysCard());
    EXPECT_EQ(reply("menuGreyhoundRacingTodaysCard"), client->menuJsonGreyhoundRacingTodaysCard());
    EXPECT_EQ(reply("menuSoccerFixtures"), client->menuJsonSoccerFixtures());
    EXPECT_EQ(reply("menuTennisFixtures"), client->menuJsonTennisTodaysCard());
    const std::string soccer = replyToForm("menuSport", "sport=Soccer");
    EXPECT_EQ(soccer, client->menuJsonSport("Soccer"));
    const std::string menuHead = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menu\": [{ \"id\": \"1\"";
    EXPECT_EQ(soccer.compare(0, menuHead.size(), menuHead), 0) << soccer.substr(0, 80);

    // The favourite flag of a menu's id flips with each request for it.
    const std::string first = reply("menuToggleFavourite/1");
    const std::string second = reply("menuToggleFavourite/1");
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("\"isfavorite\""), std::string::npos) << first;
}
