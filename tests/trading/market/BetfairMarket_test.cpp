// Market object without a network: its initial state, settings, the
// subscription list, the requests the streams send, the set-up reply readers
// and the meta of a market still loading.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairStreamReplies.h"

namespace {

// Keeps the other timing defaults and cuts the stop-wait pause to 5 ms, so the stream threads
// started below can end well inside the 200 wait they are given.
BetfairStreamTiming quickTiming() {
    BetfairStreamTiming timing;
    timing.stopWaitPauseMs = 5;
    return timing;
}

}  // namespace

// A market from create starts unloaded, with empty settings, an empty book, no running streams, no
// anti-spam delay and no subscriptions.
TEST(BetfairMarket, NewObjectIsIdleAndEmpty) {
    std::shared_ptr<BetfairMarket> market = BetfairMarket::create(1, "1.234");
    ASSERT_TRUE(market);
    EXPECT_EQ(market->getMarketId(), "1.234");
    EXPECT_EQ(market->getConnectionSlot(), 1);
    EXPECT_FALSE(market->isLoaded());
    EXPECT_EQ(market->settings(), "");
    // Two calls give equal pointers, so the book is one object held by the market and not built
    // anew on each call.
    EXPECT_EQ(market->getMarketBook(), market->getMarketBook());
    EXPECT_EQ(market->getMarketBook()->runnerCount(), 0u);
    EXPECT_FALSE(market->isMarketStreamRunning());
    EXPECT_FALSE(market->isOrderStreamRunning());
    EXPECT_EQ(market->getAntiSpamDelay(), 0);
    EXPECT_TRUE(market->subscribedMarketIds().empty());
    // No stream was ever started, so even a limit of 1 is enough for the wait to succeed.
    EXPECT_TRUE(market->waitForStreamsToEnd(1));

    // The settings text is stored and returned exactly as given, spaces included, with no parsing
    // or reformatting.
    market->settings("{ \"gridOrLadder\": \"ladder\" }");
    EXPECT_EQ(market->settings(), "{ \"gridOrLadder\": \"ladder\" }");
}

// A plain stack object with an empty market id is enough to exercise the subscription list.
TEST(BetfairMarket, AddMarketKeepsOneExchangeFormEntryPerId) {
    BetfairMarket holder(1, "");
    // The 'x' is turned into '.', so the later add of "1.234" is a duplicate and the list keeps
    // one entry.
    holder.addMarket("1x234");
    EXPECT_TRUE(holder.isListChanged());
    EXPECT_EQ(holder.subscribedMarketIds(), std::vector<std::string>{"1.234"});
    holder.addMarket("1.234");
    EXPECT_EQ(holder.subscribedMarketIds().size(), 1u);

    // Only digits "." digits reach a subscription.
    for (const char* refused : {"", "1.", ".5", "1.2.3", "1.2a", "abc", "1.2\",\"9.9", "1. 2"})
        holder.addMarket(refused);
    // Refused ids leave no trace, and the accepted ids stay in the order they were added.
    holder.addMarket("1.567");
    EXPECT_EQ(holder.subscribedMarketIds(), (std::vector<std::string>{"1.234", "1.567"}));
    // The ids are joined with commas and no spaces; an empty list gives an empty string.
    EXPECT_EQ(BetfairMarket::idListText(holder.subscribedMarketIds()), "1.234,1.567");
    EXPECT_EQ(BetfairMarket::idListText({}), "");
}

// Each request is compared byte for byte, so the field order and the absence of spaces are part of
// what is checked.
TEST(BetfairMarket, RequestsAreCompactJsonWithQuotedIdsAndEscapedSecrets) {
    // The first argument becomes the request id, and the market ids appear quoted in the order
    // given.
    EXPECT_EQ(
        BetfairMarket::marketSubscriptionRequest(2, {"1.234", "1.567"}),
        "{\"op\":\"marketSubscription\",\"id\":2,\"segmentationEnabled\":false,\"heartbeatMs\":500,"
        "\"conflateMs\":100,\"marketFilter\":{\"marketIds\":[\"1.234\",\"1.567\"]},"
        "\"marketDataFilter\":{\"fields\":[\"EX_BEST_OFFERS_DISP\",\"EX_BEST_OFFERS\",\"EX_ALL_OFFERS\","
        "\"EX_TRADED\",\"EX_TRADED_VOL\",\"EX_LTP\",\"EX_MARKET_DEF\",\"SP_TRADED\",\"SP_PROJECTED\"]}}");
    // Takes no arguments; it uses id 2 and carries only the heartbeat and conflate settings shared
    // with the market request.
    EXPECT_EQ(BetfairMarket::orderSubscriptionRequest(),
              "{\"op\":\"orderSubscription\",\"id\":2,\"segmentationEnabled\":false,\"heartbeatMs\":500,"
              "\"conflateMs\":100}");
    // The quote and backslash in the session token come out as \" and \\, while the app key passes
    // through unchanged.
    EXPECT_EQ(BetfairMarket::authenticationRequest("Zr5CnDc4UhNc1IwC", "tok\"en\\1"),
              "{\"op\":\"authentication\",\"id\":1,\"appKey\":\"Zr5CnDc4UhNc1IwC\",\"session\":"
              "\"tok\\\"en\\\\1\"}");
}

TEST(BetfairMarket, StatusAndConnectionReaders) {
    struct Case {
        const char* text;
        bool readable;
        const char* op;
        const char* statusCode;
        bool succeeded;
    };
    // The last case is readable JSON whose op and statusCode are objects: the reader still returns
    // true and leaves both fields empty.
    const Case cases[] = {
        {"{\"op\":\"status\",\"id\":1,\"statusCode\":\"SUCCESS\",\"connectionClosed\":false}", true, "status",
         "SUCCESS", true},
        // Any other letter case is a refusal; the id is not compared.
        {"{\"op\":\"status\",\"id\":77,\"statusCode\":\"success\"}", true, "status", "success", false},
        // A market change where a status was expected reads, with no status code.
        {"{\"op\":\"mcm\",\"id\":2,\"ct\":\"HEARTBEAT\"}", true, "mcm", "", false},
        {"", false, "", "", false},
        {"{}", false, "", "", false},
        {"not json", false, "", "", false},
        {"[1,2]", false, "", "", false},
        {"<status op=\"status\"/>", false, "", "", false},
        {"{\"op\":\"status\",\"statusCode\":\"SUCC", false, "", "", false},
        {"{\"op\":{\"x\":1},\"statusCode\":{\"a\":\"SUCCESS\"}}", true, "", "", false},
    };
    for (const Case& c : cases) {
        // Presetting statusCode to "stale" shows that every read overwrites it, even text that
        // cannot be read, where it ends empty.
        BetfairStreamStatus status;
        status.statusCode = "stale";
        EXPECT_EQ(status.fromJsonStreamStatus(c.text), c.readable) << c.text;
        EXPECT_EQ(status.op, c.op) << c.text;
        EXPECT_EQ(status.statusCode, c.statusCode) << c.text;
        EXPECT_EQ(status.succeeded(), c.succeeded) << c.text;
    }

    // A full refusal fills the id, error code and message, connectionClosed and connectionId.
    BetfairStreamStatus refusal;
    ASSERT_TRUE(refusal.fromJsonStreamStatus(
        "{\"op\":\"status\",\"id\":1,\"statusCode\":\"FAILURE\",\"errorCode\":\"NO_SESSION\","
        "\"errorMessage\":\"No session\",\"connectionClosed\":true,\"connectionId\":\"002-1\"}"));
    EXPECT_EQ(refusal.id, 1);
    EXPECT_EQ(refusal.errorCode, "NO_SESSION");
    EXPECT_EQ(refusal.errorMessage, "No session");
    EXPECT_TRUE(refusal.connectionClosed);
    EXPECT_EQ(refusal.connectionId, "002-1");

    BetfairStreamConnection connection;
    EXPECT_TRUE(
        connection.fromJsonStreamConnection("{\"op\":\"connection\",\"connectionId\":\"002-051134157842\"}"));
    EXPECT_EQ(connection.connectionId, "002-051134157842");
    // Any JSON object is accepted, even one without op; only unfinished or empty text returns
    // false.
    EXPECT_TRUE(connection.fromJsonStreamConnection("{\"anything\":1}"));
    // The op read as "connection" a moment ago is now empty, so each read clears earlier fields
    // instead of keeping them.
    EXPECT_EQ(connection.op, "");
    EXPECT_FALSE(connection.fromJsonStreamConnection("{\"op\":\"connection\""));
    EXPECT_FALSE(connection.fromJsonStreamConnection(""));
}

// The gateway's loop answers the meta poll itself: a market still loading
// answers so at once (it once waited up to ten pauses of a second for the load).
TEST(BetfairMarket, MetaOfAMarketStillLoadingAnswersWaitingAtOnce) {
    std::shared_ptr<BetfairMarket> market = BetfairMarket::create(1, "1.234");
    const auto asked = std::chrono::steady_clock::now();
    const std::string meta = market->asJsonMeta();
    // The one-second bound checks that asJsonMeta returns at once instead of waiting for the load.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << "asJsonMeta waited";
    EXPECT_EQ(meta, "{ \"respCode\": -1001, \"respMsg\": \"Waiting for market to finish loading.\" }");
    // The length pins the exact reply, so trailing text or extra spacing would fail here.
    EXPECT_EQ(meta.size(), 73u);
    EXPECT_FALSE(market->asJsonDelta().empty());  // the delta never waits
}

TEST(BetfairMarket, LoadWithoutSessionQueuesLineAndSendsNothing) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    std::shared_ptr<BetfairMarket> market = BetfairMarket::create(1, "1.234");
    market->setClient(client);
    // Freezing the clock at a fixed second makes the line's stamp comparable; real time is
    // restored at once so later tests are not affected.
    vornClock::setNow(1700000000);
    EXPECT_EQ(market->loadMarket(), -1);
    vornClock::useRealTime();
    EXPECT_FALSE(market->isLoaded());
    const std::vector<std::string> lines = market->marketMessageLines();
    ASSERT_EQ(lines.size(), 1u);
    // Stamped with the program's clock.
    EXPECT_EQ(lines[0].substr(0, 19), NowStringYYYYMMDDHHMMSS(1700000000));
    EXPECT_EQ(lines[0].substr(19),
              " - Not logged in and therefore cannot make API request listMarketCatalogue.");

    // A client that is gone counts as no session.
    client.reset();
    // The market's client is now gone, and the load still returns -1 instead of failing in some
    // other way.
    EXPECT_EQ(market->loadMarket(), -1);
}

TEST(BetfairMarket, DiagnosticQueueIsBounded) {
    BetfairMarket market(1, "1.234");
    // Queues 10 lines more than the bound: the 10 oldest are dropped, so the first line kept is
    // "10".
    for (size_t i = 0; i < BetfairMarket::kMaxQueuedLines + 10; ++i) market.logMarketError(std::to_string(i));
    const std::vector<std::string> lines = market.marketMessageLines();
    ASSERT_EQ(lines.size(), BetfairMarket::kMaxQueuedLines);
    EXPECT_EQ(lines.front(), "10");
}

TEST(BetfairMarketThreads, ClientBuildsLinkedStreamHolder) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // Creating the client also builds its own stream holder, whose market id is empty.
    ASSERT_TRUE(client->streamMarket);
    EXPECT_EQ(client->streamMarket->getMarketId(), "");
    // Without a session the streams end at their first check.
    std::weak_ptr<BetfairMarket> holder = client->streamMarket;
    client->streamMarket->setTiming(quickTiming());
    client->streamMarket->startMarketStream();
    client->streamMarket->startOrdersStream();
    EXPECT_TRUE(client->streamMarket->waitForStreamsToEnd(200));
    // Drops the test's client; the stream threads may still hold the holder for a short while
    // after this.
    client.reset();
    // Freed once both threads have let go.
    for (int i = 0; i < 400 && !holder.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(holder.expired());
}
