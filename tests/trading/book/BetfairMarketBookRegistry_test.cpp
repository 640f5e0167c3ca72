// The exchange client's registry of open markets with the market book: opening
// and activating markets, routing both streams' lines from the stream holder's
// book to the open markets' books (early order changes included), the market
// envelopes and the pages' settings; and one opening against the fake
// exchange, with its catalogue, delay status and subscription.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "integration/BetfairNGFakeTest.h"
#include "support/StrictJson.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// A fresh process-wide client for each test: the holder's book routes through
// BetfairNG::current().
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        BetfairNG::instance();
        BetfairNG::terminate();
        client = BetfairNG::instance();
    }
    void TearDown() override { EXPECT_TRUE(book_test::waitForRunnerThreads()); }

    std::shared_ptr<BetfairMarket> open(const std::string& id) {
        client->menuOpenMarket(id);
        return client->getBetfairMarket(id);
    }
    static std::string data(const char* file) { return book_test::readFile(book_test::dataPath(file)); }
    static size_t matches(BetfairRunner& runner) {
        runner.runnerLock.lock();
        size_t count = runner.matches.size();
        runner.runnerLock.unlock();
        return count;
    }

    std::shared_ptr<BetfairNG> client;
    BetfairMarketBook holder;
};

std::string orderLine(const std::string& marketChanges, const std::string& header = "") {
    return "{\"op\": \"ocm\", \"id\": 3" + header + ", \"oc\": [" + marketChanges + "]}";
}

}  // namespace

TEST_F(RegistryTest, OpeningAndActivatingMarkets) {
    // Without a session no catalogue loads: each open says so, and the market
    // stays registered for the next open to try again.
    const std::string failed = "{ \"respCode\": -1001, \"respMsg\": \"Failed to load market.\" }";
    EXPECT_EQ(client->menuOpenMarket("1x234"), failed);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.234");
    ASSERT_NE(market, nullptr);
    EXPECT_EQ(client->getBetfairMarket("1x234"), market);
    EXPECT_FALSE(market->isLoaded());  // no session: the market stays unloaded and unsubscribed
    EXPECT_EQ(client->getActiveMarketId(), "1.234");
    const std::vector<std::string> lines = market->marketMessageLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" - Failed to load market. No point in starting market monitor."),
              std::string::npos);

    const size_t linesBefore = lines.size();
    EXPECT_EQ(client->menuOpenMarket("1.234"), failed);
    EXPECT_GT(market->marketMessageLines().size(), linesBefore) << "the load was tried again";
    EXPECT_EQ(client->menuOpenMarket("1.567"), failed);
    EXPECT_EQ(client->menuOpenMarket("1x234"), failed);
    EXPECT_EQ(client->getActiveMarketId(), "1.234");
    EXPECT_EQ(client->getOpenMarketIds(), (std::vector<std::string>{"1.234", "1.567"}));

    // Only exchange-form ids are opened.
    for (const char* refused : {"abc", "", "1.2.3", "1.2\"}"})
        EXPECT_EQ(client->menuOpenMarket(refused),
                  "{ \"respCode\": -1001, \"respMsg\": \"Invalid market id.\" }");
    EXPECT_EQ(client->getOpenMarketIds().size(), 2u);

    EXPECT_EQ(client->setActiveMarket("9x999"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"activeMarket\": \"9x999\" }");
    EXPECT_EQ(client->getActiveMarketId(), "9.999");
    EXPECT_EQ(client->asJsonDelta(), "{ \"respCode\": -1001, \"respMsg\": \"Market not found.\" }");
}

TEST_F(RegistryTest, MarketStreamLinesReachTheOpenMarketsBook) {
    std::shared_ptr<BetfairMarket> market = open("1.126235656");
    ASSERT_NE(market, nullptr);
    EXPECT_TRUE(holder.fromJson(data("stream/streaming_mcm_SUB_IMAGE.json")));
    BetfairMarketBook* book = market->getMarketBook();
    EXPECT_EQ(book->runnerCount(), 7u);
    EXPECT_EQ(book->getMarketId(), "1x126235656");
    EXPECT_TRUE(holder.fromJson(data("stream/streaming_mcm_UPDATE_tv.json")));
    EXPECT_DOUBLE_EQ(book->totalMatched, 69.69);
    // The holder's own book stays no market; a market that is not open is dropped.
    EXPECT_EQ(holder.runnerCount(), 0u);
    EXPECT_TRUE(holder.fromJson(data("stream/streaming_mcm_UPDATE_md.json")));
    EXPECT_EQ(client->getBetfairMarket("1.128149474"), nullptr);
    EXPECT_EQ(book->getStatus(), "OPEN");
}

TEST_F(RegistryTest, OrderChangesOfAMarketNotOpenAreRememberedUntilItOpens) {
    EXPECT_FALSE(holder.fromJsonOrders(""));
    EXPECT_TRUE(holder.fromJsonOrders(data("stream/streaming_ocm_UPDATE.json")));
    EXPECT_TRUE(client->hasEarlyOrderChanges("1.128126331"));
    EXPECT_EQ(holder.orderClk, "AOkVAIMZALsQAKsQAO8M");
    EXPECT_EQ(holder.requestId, 12345);
    open("1x128126331");
    EXPECT_FALSE(client->hasEarlyOrderChanges("1.128126331"));
    // A change without "orc", and one without an id, mark nothing.
    holder.fromJsonOrders(data("stream/streaming_ocm_EMPTY_IMAGE.json"));
    EXPECT_FALSE(client->hasEarlyOrderChanges("1.161613698"));
    holder.fromJsonOrders(orderLine("{\"orc\": [{\"id\": 1}]}"));
    EXPECT_EQ(client->getOpenMarketIds().size(), 1u);
}

TEST_F(RegistryTest, OrderMessagesImageFlagsPerMarket) {
    std::shared_ptr<BetfairMarket> a = open("1.1");
    std::shared_ptr<BetfairMarket> b = open("1.2");
    for (auto& market : {a, b}) {
        auto runner = BetfairRunner::create();
        runner->selectionId("5");
        market->getMarketBook()->addRunner(runner);
    }
    BetfairRunner& runnerA = *a->getMarketBook()->runnerFromId("5");
    BetfairRunner& runnerB = *b->getMarketBook()->runnerFromId("5");
    const std::string both =
        "{\"id\": \"1.1\", \"orc\": [{\"id\": 5, \"mb\": [[2, 1]]}]}, {\"id\": \"1.2\", "
        "\"orc\": [{\"id\": 5, \"mb\": [[3, 1]]}]}";
    ASSERT_TRUE(holder.fromJsonOrders(orderLine(both)));
    EXPECT_EQ(matches(runnerA), 1u);
    EXPECT_EQ(matches(runnerB), 1u);
    // A delta message adds.
    holder.fromJsonOrders(orderLine("{\"orc\": [{\"id\": 5, \"mb\": [[4, 1]]}], \"id\": \"1.1\"}"));
    EXPECT_EQ(matches(runnerA), 2u);
    // An image of market 1.1 alone leaves the delta of market 1.2 a delta.
    holder.fromJsonOrders(
        orderLine("{\"id\": \"1.1\", \"fullImage\": true, \"orc\": [{\"id\": 5, \"mb\": [[5, 1]]}]}, "
                  "{\"id\": \"1.2\", \"orc\": [{\"id\": 5, \"mb\": [[6, 1]]}]}"));
    EXPECT_EQ(matches(runnerA), 1u);
    EXPECT_EQ(matches(runnerB), 2u);
    // A subscription image makes every market's change an image.
    holder.fromJsonOrders(orderLine(both, ", \"ct\": \"SUB_IMAGE\""));
    EXPECT_EQ(matches(runnerA), 1u);
    EXPECT_EQ(matches(runnerB), 1u);
    EXPECT_NE(holder.lastHeartbeat, 0);
    // ... unless a market change says otherwise.
    holder.fromJsonOrders(
        orderLine("{\"id\": \"1.2\", \"fullImage\": false, \"orc\": [{\"id\": 5, \"mb\": [[7, 1]]}]}",
                  ", \"ct\": \"SUB_IMAGE\""));
    EXPECT_EQ(matches(runnerB), 2u);
    // Truncated and garbled lines change nothing.
    EXPECT_FALSE(holder.fromJsonOrders(orderLine(both).substr(0, 60)));
    EXPECT_FALSE(holder.fromJsonOrders("{}"));
    EXPECT_EQ(matches(runnerB), 2u);
}

TEST_F(RegistryTest, EnvelopesRefreshAndShutDown) {
    std::shared_ptr<BetfairMarket> market = open("1.234");
    // Not loaded (no session): the book's delta all the same, without a market id yet.
    const std::string envelope =
        "{ \"respCode\": 0, \"respMsg\": \"Success\", \"marketDelta\": { \"marketId\": \"\", ";
    const std::string delta = client->asJsonDelta("1x234");
    EXPECT_EQ(delta.rfind(envelope, 0), 0u) << delta.substr(0, 120);
    // The book's delta ends with the liveness members: no stream runs here.
    const std::string liveness = "], \"pricesLive\": 0, \"ordersLive\": 0, \"liveWarning\": \"Prices are not live";
    EXPECT_NE(delta.find(liveness), std::string::npos) << delta.substr(delta.size() - 300);
    EXPECT_EQ(delta.substr(delta.size() - 5), "\" } }");
    EXPECT_TRUE(strict_json::isValid(delta));
    EXPECT_EQ(client->asJsonDelta().rfind(envelope, 0), 0u);
    EXPECT_EQ(
        client->asJsonMeta("1.234"),
        "{ \"respCode\": 0, \"respMsg\": \"Success\", \"marketMeta\": { \"respCode\": -1001, \"respMsg\": "
        "\"Waiting for market to finish loading.\" } }");
    EXPECT_EQ(client->asJsonMeta("1.999"), "{ \"respCode\": -1001, \"respMsg\": \"Market not found.\" }");

    EXPECT_EQ(client->asJsonRefresh(), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_NE(client->streamMarket, nullptr);
    EXPECT_TRUE(client->streamMarket->isOrderRefreshWanted());

    client->shutdown();
    EXPECT_EQ(client->asJsonDelta(), "{ \"respCode\": -1001, \"respMsg\": \"Not logged in.\" }");
    EXPECT_NE(client->asJsonMeta().find("\"marketMeta\""), std::string::npos);
}

TEST_F(RegistryTest, PageSettingsOfAMarket) {
    open("1.234");
    const std::string fallback =
        "{ \"marketId\": \"1x234\", \"gridOrLadder\": \"grid\", \"selections\": [] }";
    EXPECT_EQ(client->settings("1x234"), fallback);
    client->settings("1x234", "{ \"gridOrLadder\": \"ladder\" }");
    EXPECT_EQ(client->settings("1.234"), "{ \"gridOrLadder\": \"ladder\" }");
    client->settings("1x234", "");
    EXPECT_EQ(client->settings("1x234"), fallback);
    // A market that is not open: the default, and nothing is stored.
    client->settings("7x7", "{}");
    EXPECT_EQ(client->settings("7x7"),
              "{ \"marketId\": \"7x7\", \"gridOrLadder\": \"grid\", \"selections\": [] }");
    EXPECT_TRUE(strict_json::isValid(client->settings("a\"b")));
}

// ---- against the fake exchange ---------------------------------------------------

class RegistryFake : public BetfairNGFakeTest {};

TEST_F(RegistryFake, OpeningLoadsTheCatalogueAndSubscribesTheMarket) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    ASSERT_NE(client->streamMarket, nullptr);
    // An order change that arrived before the market was open.
    {
        vornXMLDoc doc;
        doc.parseJSONFromCString("{\"id\": 44331354}", 0);
        vornXMLNodeIterator change(doc.root);
        client->processMarketOrderChange("1x197931750", change, true, "");
    }
    ASSERT_TRUE(client->hasEarlyOrderChanges("1.197931750"));
    EXPECT_FALSE(client->streamMarket->isOrderRefreshWanted());

    EXPECT_EQ(client->menuOpenMarket("1x197931750"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"actionRequired\": \"market-loaded\" }");
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.197931750");
    ASSERT_NE(market, nullptr);
    EXPECT_TRUE(market->isLoaded());
    BetfairMarketBook* book = market->getMarketBook();
    EXPECT_EQ(book->runnerCount(), 6u);
    EXPECT_EQ(book->getMarketName(), "OR 280m Sheffield");
    EXPECT_EQ(book->getDelayStatus(), "Market Not Delayed");
    EXPECT_FALSE(book->isMarketDataDelayed);
    EXPECT_EQ(client->streamMarket->subscribedMarketIds(), std::vector<std::string>{"1.197931750"});
    EXPECT_TRUE(client->streamMarket->isOrderRefreshWanted());
    EXPECT_FALSE(client->hasEarlyOrderChanges("1.197931750"));
    EXPECT_EQ(requestsTo("/exchange/betting/rest/v1.0/listMarketCatalogue/").size(), 1u);
    // Opened again: loaded already, nothing asked of the exchange.
    EXPECT_EQ(client->menuOpenMarket("1.197931750"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"actionRequired\": \"market-already-loaded\" }");
    client->setActiveMarket("1.5");
    EXPECT_EQ(client->menuOpenMarket("1x197931750"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\", \"actionRequired\": \"market-reload\" }");
    EXPECT_EQ(requestsTo("/exchange/betting/rest/v1.0/listMarketCatalogue/").size(), 1u);

    const std::string meta = client->asJsonMeta("1x197931750");
    EXPECT_TRUE(strict_json::isValid(meta)) << meta.substr(0, 300);
    EXPECT_NE(meta.find("\"marketName\": \"OR 280m Sheffield\""), std::string::npos);

    // A market the catalogue does not know stays unloaded: no delay call.
    client->menuOpenMarket("1.234");
    EXPECT_EQ(client->getBetfairMarket("1.234")->getMarketBook()->getDelayStatus(), "");
}
