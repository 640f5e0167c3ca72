// Every reply of the request interface says what was done: requests that would
// change nothing, or act on a part of what the page sent, answer -1001 and
// leave the orders and market settings as they were. The client holds a
// session, but the exchange is unreachable (a closed local port), so the order
// threads a request starts send nothing; a thread started is the effect the
// table counts. The client's loop and order threads start, hence "Threads".
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/BridgeClientSupport.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/RunnerTestSupport.h"

using bridge_test::encoded;
using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

int respCode(const std::string& text) {
    const std::string head = "{ \"respCode\": ";
    if (text.compare(0, head.size(), head) != 0) return 12345;
    return std::atoi(text.c_str() + head.size());
}

class QLNRepliesThreads : public bridge_test::ClosedExchangeSuite {
protected:
    void SetUp() override {
        bridge_test::useTestResources();
        vornClock::setNow(1700000000);
        BetfairNG::terminate();
        client = BetfairNG::instance();
        client->processWebLogin("test-session");
        // Market 1.5 open with runner 42: matched 10 at 4 on the back (a lay
        // closes it) and an unmatched back and lay bet.
        open = std::make_unique<orders_test::OpenMarket>("1.5", client);
        open->setStatus("OPEN");
        runner = open->addRunner("42");
        runner_test::addMatch(*runner, "back", 4.0, 10);
        open->addBet(*runner, "400000000001", "BACK", 3.0, 2.0);
        open->addBet(*runner, "400000000002", "LAY", 5.0, 2.0);
    }
    void TearDown() override {
        open.reset();
        runner.reset();
        client.reset();
        EXPECT_TRUE(bridge_test::releaseClient());
        vornClock::useRealTime();
    }

    // The reply to `path` with the one form field `key`, and the order threads it started.
    std::string send(const std::string& path, const std::string& key, const std::string& json,
                     size_t& threads) {
        EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
        const size_t before = client->ledger().orderThreadsStarted();
        const std::string text = replyToForm(path, key + "=" + encoded(json));
        EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
        threads = client->ledger().orderThreadsStarted() - before;
        return text;
    }

    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<orders_test::OpenMarket> open;
    std::shared_ptr<BetfairRunner> runner;
};

const char* const kBetItem =
    "{\"market\": \"1x5\", \"selection\": \"42\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"2\", "
    "\"staketype\": \"S\", \"category\": \"original\", \"persist\": \"0\", \"ordertype\": \"LIMIT\", "
    "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": \"T\"}, "
    "\"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": \"T\"}, "
    "\"fillorkill\": {\"active\": 0, \"seconds\": 0}}";

}  // namespace

// A document cut short (one whole item, the closing "]}" missing) or damaged is
// refused before the operation runs; the whole document does what it says.
TEST_F(QLNRepliesThreads, ADocumentThatDoesNotParseChangesNothing) {
    struct Case {
        const char* path;
        const char* key;
        std::string whole;
    } cases[] = {
        // First: the bets the later rows send have no bet ids yet, and a cancel on a side would wait for them.
        {"cancelBetsOnSide", "bets",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"lay\"}]}"},
        {"cancelBet", "bets", "{\"bets\": [{\"marketId\": \"1x5\", \"betId\": \"400000000001\"}]}"},
        {"hedge", "bets",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"5\", \"side\": \"lay\", "
         "\"amount\": \"5\", \"type\": \"myhedge\"}]}"},
        {"layHedgeBetAtPrice", "bets",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"10\"}]}"},
        {"placeBets", "bets", std::string("{\"bets\": [") + kBetItem + "]}"},
    };
    for (const Case& c : cases) {
        const std::string& whole = c.whole;
        for (const std::string& damaged :
             {whole.substr(0, whole.size() - 2), whole.substr(0, whole.size() - 1), whole + "}",
              whole.substr(0, whole.size() / 2), "{\"bets\": [" + whole.substr(10, whole.size() - 12) + ",]}"}) {
            size_t threads = 0;
            const std::string text = send(c.path, c.key, damaged, threads);
            EXPECT_EQ(respCode(text), -1001) << c.path << " " << damaged << "\n" << text;
            EXPECT_NE(text.find(std::string("Invalid parameters for ") + c.path), std::string::npos) << text;
            EXPECT_EQ(threads, 0u) << c.path << " " << damaged;
        }
        size_t threads = 0;
        const std::string text = send(c.path, c.key, whole, threads);
        EXPECT_EQ(respCode(text), 0) << c.path << "\n" << text;
        EXPECT_EQ(threads, 1u) << c.path;
    }
}

// Requests that name nothing to act on answer a failure and do nothing.
TEST_F(QLNRepliesThreads, RequestsThatNameNothingToActOnAreRefused) {
    struct Case {
        const char* path;
        std::string json;
        int code;
    } cases[] = {
        // A cancel on a side names the side: missing or unknown, nothing is cancelled;
        // named empty, it is both sides.
        {"cancelBetsOnSide", "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\"}]}", -1001},
        {"cancelBetsOnSide", "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"both\"}]}",
         -1001},
        {"cancelBetsAtPrice",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3\", \"side\": \"\"}]}", 0},
        {"cancelBetsOnSide", "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"Back\"}]}",
         0},
        {"cancelBetsAtPrice",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"5.0\", \"side\": \"lay\"}]}", 0},
        // The price is a number on the ladder: "5" is the lay bet's 5.0; 5.05 is no ladder price.
        {"cancelBetsAtPrice",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"5\", \"side\": \"lay\"}]}", 0},
        {"cancelBetsAtPrice",
         "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"5.05\", \"side\": \"lay\"}]}",
         -1001},
    };
    for (const Case& c : cases) {
        size_t threads = 0;
        const std::string text = send(c.path, "bets", c.json, threads);
        EXPECT_EQ(respCode(text), c.code) << c.path << " " << c.json << "\n" << text;
        EXPECT_EQ(threads, c.code == 0 ? 1u : 0u) << c.path << " " << c.json;
    }
    size_t threads = 0;
    EXPECT_NE(send("cancelBetsOnSide", "bets", cases[0].json, threads).find("bets item 1: side is missing"),
              std::string::npos);

    // "menuToggleFavourite/" names no menu: nothing is marked.
    EXPECT_EQ(reply("menuToggleFavourite/"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters sent to toggle favorite status\" }");
    // An id in no menu (here no menu has loaded) is not marked either.
    EXPECT_EQ(reply("menuToggleFavourite/1x7"),
              "{ \"respCode\": -1001, \"respMsg\": \"Failed to toggle the favourite: 1x7 is in no menu: the menu "
              "has not loaded. Nothing was changed.\" }");
}

// Settings live with the open market: a save for a market that is not open is
// refused, and a later get answers the defaults.
TEST_F(QLNRepliesThreads, MarketSettingsAreSavedOnlyForAnOpenMarket) {
    const std::string settings = "settings=" + encoded("{\"gridOrLadder\":\"ladder\"}");
    EXPECT_EQ(replyToForm("market/settings/save/", "marketId=1x99&" + settings),
              "{ \"respCode\": -1001, \"respMsg\": \"Market settings were not saved: market 1x99 is not open in "
              "Quillon. Open it first.\" }");
    EXPECT_EQ(reply("market/settings/get/1x99"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"settings\": " + client->settings("1x99") + " }");
    EXPECT_EQ(replyToForm("market/settings/save/", "marketId=1x5&" + settings),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(reply("market/settings/get/1x5"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"settings\": {\"gridOrLadder\":\"ladder\"} }");
}

// A market whose open failed (no session: the catalogue cannot load) takes no
// bet until it opens.
TEST_F(QLNRepliesThreads, AMarketThatDidNotOpenTakesNoBets) {
    EXPECT_EQ(reply("menuOpenMarket/1x25"), "{ \"respCode\": -1001, \"respMsg\": \"Failed to load market.\" }");
    std::string item = kBetItem;
    item.replace(item.find("1x5"), 3, "1x25");
    size_t threads = 0;
    EXPECT_EQ(send("placeBets", "bets", "{\"bets\": [" + item + "]}", threads),
              "{ \"respCode\": -1001, \"respMsg\": \"Failed to place bet.\" }");
    const std::string messages = reply("messages/get/");
    EXPECT_NE(messages.find("market 1.25 is not open in Quillon (it has not loaded from Betfair"),
              std::string::npos)
        << messages;
}
