// What the page and the message log are told when a stream's data is not live:
// a lost, refused or silent stream, the exchange's own delayed-data status, a
// refused subscription of one newly opened market, and the return of data.
// The market delta carries "pricesLive", "ordersLive" and "liveWarning".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/BetfairStreamCurrentFakeTest.h"
#include "support/TerminalCapture.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairStreamLivenessThreads : public BetfairStreamCurrentFakeTest {
protected:
    // Images that mark each market's prices as the exchange's own.
    static constexpr const char* kImages =
        R"({"market_images": {"1.197931750": {"id": "1.197931750", "img": true},
                              "1.900000004": {"id": "1.900000004", "img": true}}})";

    // The process-wide client with both streams running and market 1.197931750
    // open and live.
    std::shared_ptr<BetfairNG> liveClient(const BetfairStreamTiming& timing) {
        EXPECT_TRUE(stream->configure(kImages));
        std::shared_ptr<BetfairNG> client = currentLoggedIn(timing);
        client->streamMarket->startMarketStream();
        client->streamMarket->startOrdersStream();
        EXPECT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
        EXPECT_TRUE(waitUntil([&] {
            return member(client, "1x197931750", "pricesLive") == "1" &&
                   member(client, "1x197931750", "ordersLive") == "1";
        }));
        return client;
    }

    // The text of one top-level member of the market's delta ("" when absent).
    static std::string member(const std::shared_ptr<BetfairNG>& client, const std::string& market,
                              const std::string& name) {
        const std::string delta = client->asJsonDelta(market);
        const std::string key = "\"" + name + "\": ";
        const size_t at = delta.rfind(key);
        if (at == std::string::npos) return std::string();
        const size_t start = at + key.size();
        if (delta[start] == '"') return delta.substr(start + 1, delta.find('"', start + 1) - start - 1);
        return delta.substr(start, delta.find_first_of(",}", start) - start);
    }

    // How many message-log records contain `text`.
    static int logged(const std::shared_ptr<BetfairNG>& client, const std::string& text) {
        const std::string log = client->messageLog.asJson();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }
};

const char* const kLiveAgain = "Betfair's market stream is delivering data again. Prices are live.";

}  // namespace

// Each lasting loss of the market stream: one message-log record with the
// exchange's error however often the reconnection is refused, prices shown as
// not live meanwhile, and a record when data flows again; the terminal shows
// both at the warning level.
TEST_F(BetfairStreamLivenessThreads, LostMarketStreamIsLoggedOnceAndShownUntilDataFlowsAgain) {
    struct Row {
        const char* name;
        const char* fault;
        bool script;
        const char* logText;
    };
    const Row rows[] = {
        {"dropped at once", R"({"on": "connect", "action": "drop", "times": -1})", true,
         "Prices are not live: Betfair failed to respond to the connection from Quillon."},
        {"too many connections", R"({"max_connections": 0})", false,
         "attempted to authenticate. You have exceeded your max connection limit which is: 0 connection(s). "
         "(MAX_CONNECTION_LIMIT_EXCEEDED)"},
        {"too many markets", R"({"subscription_limit": 0})", false,
         "attempted to subscribe to the market stream. You have exceeded your subscription limit of 0 markets. "
         "(SUBSCRIPTION_LIMIT_EXCEEDED)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(stream->reset());
        std::shared_ptr<BetfairNG> client = liveClient(fastTiming());
        EXPECT_EQ(member(client, "1x197931750", "liveWarning"), "");

        ASSERT_TRUE(row.script ? stream->script(row.fault) : stream->configure(row.fault));
        TerminalCapture terminal;
        const int connections = stream->waitForConnections(0, 0);
        ASSERT_EQ(stream->drop("market"), 1);
        // The reconnection is refused again and again.
        ASSERT_GE(stream->waitForConnections(connections + 4), connections + 4);
        EXPECT_EQ(member(client, "1x197931750", "pricesLive"), "0");
        EXPECT_NE(member(client, "1x197931750", "liveWarning").find("Betfair's market stream is lost"),
                  std::string::npos);
        EXPECT_EQ(member(client, "1x197931750", "ordersLive"), "1");
        EXPECT_EQ(logged(client, row.logText), 1) << client->messageLog.asJson();
        EXPECT_EQ(logged(client, kLiveAgain), 0);

        // The exchange answers again: prices are live once its image arrives.
        ASSERT_TRUE(stream->reset());
        ASSERT_TRUE(stream->configure(kImages));
        EXPECT_TRUE(waitUntil([&] { return member(client, "1x197931750", "pricesLive") == "1"; }));
        // Resetting the fake may cost the new connection once more on a busy
        // machine: each loss is followed by its own "live again".
        EXPECT_TRUE(waitUntil([&] { return logged(client, kLiveAgain) >= 1; })) << client->messageLog.asJson();
        // The terminal shows the loss and the return at its default level.
        const std::string shown = terminal.text();
        EXPECT_NE(shown.find("[Market Stream] Prices are not live: "), std::string::npos) << shown;
        EXPECT_NE(shown.find(row.logText), std::string::npos) << shown;
        EXPECT_NE(shown.find(std::string("[Market Stream] ") + kLiveAgain + "\n"), std::string::npos) << shown;
        client.reset();
        BetfairNG::terminate();
    }
}

// The exchange refuses the subscription that adds a newly opened market: the
// open says so, that market is shown as refused and named in the log, the
// market open before keeps its prices on the same connection, and opening the
// market again retries it.
TEST_F(BetfairStreamLivenessThreads, RefusedNewMarketLeavesTheOthersLive) {
    BetfairStreamTiming timing = fastTiming();
    timing.marketReadTimeoutMs = 1500;  // a resubscription's reply, on a slow machine
    std::shared_ptr<BetfairNG> client = liveClient(timing);
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    const int connections = stream->waitForConnections(0, 0);
    ASSERT_TRUE(stream->configure(R"({"subscription_limit": 1})"));

    // The open waits for the exchange's answer and does not report success.
    const std::string opened = client->menuOpenMarket("1x900000004");
    EXPECT_EQ(opened.find("\"respCode\": 0"), std::string::npos) << opened;
    EXPECT_NE(opened.find("Betfair refused prices for this market"), std::string::npos) << opened;
    EXPECT_TRUE(waitUntil([&] {
        return logged(client, "Betfair refused prices for market 1.900000004: SUBSCRIPTION_LIMIT_EXCEEDED") == 1;
    })) << client->messageLog.asJson();
    EXPECT_EQ(member(client, "1x900000004", "pricesLive"), "0");
    EXPECT_NE(member(client, "1x900000004", "liveWarning").find("Betfair refused prices for this market"),
              std::string::npos);
    EXPECT_EQ(member(client, "1x197931750", "pricesLive"), "1");
    EXPECT_EQ(holder->subscribedMarketIds(), std::vector<std::string>{"1.197931750"});
    // Still the first connection, and its changes still arrive.
    ASSERT_EQ(stream->pushLines("market", {R"({"op":"mcm","id":2,"mc":[{"id":"1.197931750","tv":4321.5}]})"}),
              1);
    BetfairMarketBook* book = client->getBetfairMarket("1.197931750")->getMarketBook();
    EXPECT_TRUE(waitUntil([&] { return book->totalMatched == 4321.5; }));
    EXPECT_EQ(stream->waitForConnections(0, 0), connections);
    EXPECT_EQ(logged(client, "Prices are not live"), 0);

    // Room for both: opening the refused market again subscribes it.
    ASSERT_TRUE(stream->configure(R"({"subscription_limit": null})"));
    client->menuOpenMarket("1x900000004");
    EXPECT_TRUE(waitUntil([&] { return member(client, "1x900000004", "pricesLive") == "1"; }));
    EXPECT_EQ(holder->subscribedMarketIds(), (std::vector<std::string>{"1.197931750", "1.900000004"}));
    EXPECT_EQ(stream->waitForConnections(0, 0), connections);
}

// A market change message with "status" 503 (the exchange's data may be
// delayed) makes prices not live until a change message comes without it.
TEST_F(BetfairStreamLivenessThreads, DelayedDataStatusIsShownUntilAMessageWithoutIt) {
    ASSERT_TRUE(stream->configure(R"({"heartbeat_ms": 100})"));
    std::shared_ptr<BetfairNG> client = liveClient(fastTiming());
    const std::string delayed = "Betfair reports that its market data may be delayed (status 503).";
    const std::string healthy = "Betfair no longer reports its market data as delayed. Prices are live.";

    ASSERT_TRUE(stream->configure(R"({"market_status": 503})"));
    EXPECT_TRUE(waitUntil([&] { return member(client, "1x197931750", "pricesLive") == "0"; }));
    EXPECT_NE(member(client, "1x197931750", "liveWarning").find("may be delayed"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return logged(client, delayed) == 1; }));
    // Every heartbeat still says so: one record, and prices stay not live.
    const int connections = stream->waitForConnections(0, 0);
    ASSERT_EQ(stream->pushLines("market", {R"({"op":"mcm","id":2,"status":503,"ct":"HEARTBEAT"})"}), 1);

    ASSERT_TRUE(stream->configure(R"({"market_status": null})"));
    EXPECT_TRUE(waitUntil([&] { return member(client, "1x197931750", "pricesLive") == "1"; }));
    EXPECT_TRUE(waitUntil([&] { return logged(client, healthy) == 1; }));
    EXPECT_EQ(logged(client, delayed), 1);
    EXPECT_EQ(stream->waitForConnections(0, 0), connections);
}

// The order stream: a lasting refusal is logged once and shown in the delta as
// orders that may be out of date, until its data flows again; the info level
// names the new connection.
TEST_F(BetfairStreamLivenessThreads, LostOrderStreamIsLoggedAndShownUntilDataFlowsAgain) {
    std::shared_ptr<BetfairNG> client = liveClient(fastTiming());
    ASSERT_TRUE(stream->script(
        R"({"on": "orderSubscription", "times": -1, "reply": {"statusCode": "FAILURE", "errorCode": "NOT_AUTHORIZED", "errorMessage": "Not now", "connectionClosed": true}})"));
    ASSERT_EQ(stream->drop("order"), 1);
    ASSERT_GE(stream->waitForOp("orderSubscription", 4), 4);
    EXPECT_EQ(member(client, "1x197931750", "ordersLive"), "0");
    EXPECT_EQ(member(client, "1x197931750", "pricesLive"), "1");
    EXPECT_NE(member(client, "1x197931750", "liveWarning").find("Positions and unmatched bets may not be current"),
              std::string::npos);
    EXPECT_EQ(logged(client, "Orders are not live: Betfair reported the following error when Quillon attempted "
                             "to subscribe to the order stream. Not now (NOT_AUTHORIZED)"),
              1)
        << client->messageLog.asJson();

    // --verbose (the info level) names the connection that brought the data back.
    TerminalCapture verbose(vornLog::Level::kInfo);
    ASSERT_TRUE(stream->reset());
    ASSERT_TRUE(stream->configure(kImages));
    EXPECT_TRUE(waitUntil([&] { return member(client, "1x197931750", "ordersLive") == "1"; }));
    EXPECT_TRUE(waitUntil([&] {
        return logged(client, "Betfair's order stream is delivering data again. Positions and bets are live.") == 1;
    }));
    const std::string shown = verbose.text();
    EXPECT_NE(shown.find("The order stream is connected to " + client->streamUrl + ".\n"), std::string::npos)
        << shown;
}
