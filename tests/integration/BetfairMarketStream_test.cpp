// The market stream against the fake's stream interface: authentication and
// subscription as sent, lines handed to the holder's book however they arrive,
// resubscription on a grown list, every set-up failure with its line, incident
// and back-off, a lost connection, the idle poll before the first market,
// hostile lines and secrets kept out of every output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/BetfairStreamFakeTest.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairMarketStreamThreads : public BetfairStreamFakeTest {
protected:
    // A resubscription waits one read time-out for its reply: give it one that
    // a slow machine (sanitizers on two busy cores) meets, so an accepted reply
    // is never taken for a missing one.
    static void allowSlowReplies(BetfairMarket& holder) {
        BetfairStreamTiming timing = fastTiming();
        timing.marketReadTimeoutMs = 1500;
        holder.setTiming(timing);
    }
};

const char* const kWaitingOne =
    " - Waiting 1 seconds before attempting to open Betfair market stream connection again.";

}  // namespace

TEST_F(BetfairMarketStreamThreads, SubscribesAndHandsEveryLineToTheBook) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    allowSlowReplies(*holder);
    BetfairMarketBook* book = holder->getMarketBook();
    ASSERT_TRUE(stream->configure(
        R"({"heartbeats": false, "market_images": {"1.197931750": {"id": "1.197931750"}}})"));
    holder->addMarket("1x197931750");
    holder->addMarket("1.200806927");
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);

    const auto auth = stream->receivedOp("authentication");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0].line,
              "{\"op\":\"authentication\",\"id\":1,\"appKey\":\"qln-test-app-key\",\"session\":\"" +
                  client->sessionToken() + "\"}");
    const auto subscriptions = stream->receivedOp("marketSubscription");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].line, marketSubscription(2, {"1.197931750", "1.200806927"}));

    // The image came in the same write as the subscription's reply.
    EXPECT_TRUE(waitUntil([&] { return book->conflateMs == 100; }));
    EXPECT_FALSE(holder->isListChanged());

    // Two lines in one write are both handed on at once.
    stream->pushLines(
        "market", {R"({"op":"mcm","id":11,"heartbeatMs":1111})", R"({"op":"mcm","id":12,"conflateMs":1212})"},
        true);
    EXPECT_TRUE(waitUntil(
        [&] { return book->heartbeatMs == 1111 && book->conflateMs == 1212 && book->requestId == 12; }));
    // A line split over two writes, with an empty line first.
    stream->pushRaw("market", "\r\n{\"op\":\"mcm\",\"id\":13,\"heartbeatMs\":1313}\r\n", 12, 30);
    EXPECT_TRUE(waitUntil([&] { return book->heartbeatMs == 1313; }));

    // A grown list is resubscribed on the same connection with the whole list.
    holder->addMarket("1.900000004");
    ASSERT_EQ(stream->waitForOp("marketSubscription", 2), 2);
    EXPECT_EQ(stream->receivedOp("marketSubscription")[1].line,
              marketSubscription(4, {"1.197931750", "1.200806927", "1.900000004"}));
    EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() == 2; }));

    // A change that comes before the resubscription's reply still reaches the book.
    ASSERT_TRUE(stream->script(
        R"({"on": "marketSubscription", "action": "raw", "raw": "{\"op\":\"mcm\",\"id\":21,\"heartbeatMs\":2121}\r\n{\"op\":\"status\",\"id\":6,\"statusCode\":\"SUCCESS\"}\r\n"})"));
    holder->addMarket("1.900000005");
    EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() == 3; }));
    EXPECT_EQ(book->heartbeatMs, 2121);
    EXPECT_EQ(stream->waitForConnections(1, 0), 1);
    EXPECT_EQ(holder->getMarketFailCount(), 0);
    EXPECT_EQ(countContaining(holder->marketMessageLines(), "resubscribe"), 0);

    // A refused resubscription gives up only the market it added, on the same
    // connection while the exchange keeps it open.
    ASSERT_TRUE(stream->script(
        R"({"on": "marketSubscription", "reply": {"statusCode": "FAILURE", "errorCode": "INVALID_INPUT", "errorMessage": "no"}})"));
    holder->addMarket("1.125875592");
    const std::string refusedLine =
        " - Failed to resubscribe open stream for [1.197931750,1.200806927,1.900000004,1.900000005,"
        "1.125875592]";
    EXPECT_TRUE(waitUntil([&] { return countContaining(holder->marketMessageLines(), refusedLine) == 1; }));
    EXPECT_EQ(holder->subscribedMarketIds(),
              (std::vector<std::string>{"1.197931750", "1.200806927", "1.900000004", "1.900000005"}));
    EXPECT_EQ(stream->waitForConnections(0, 0), 1);
    EXPECT_TRUE(incidentCodes().empty());

    // One the exchange closes the connection for hands over to a fresh
    // connection without a wait, which subscribes the markets not refused.
    ASSERT_TRUE(stream->script(
        R"({"on": "marketSubscription", "reply": {"statusCode": "FAILURE", "errorCode": "INVALID_INPUT", "errorMessage": "no", "connectionClosed": true}})"));
    holder->addMarket("1.125875593");
    ASSERT_EQ(stream->waitForConnections(2), 2);
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() == 4; }));
    const std::vector<std::string> lines = holder->marketMessageLines();
    EXPECT_EQ(countContaining(lines, " - Waiting "), 0);
    EXPECT_EQ(holder->getMarketFailCount(), 0);
    const auto all = stream->receivedOp("marketSubscription");
    EXPECT_EQ(all.back().line,
              marketSubscription(2, {"1.197931750", "1.200806927", "1.900000004", "1.900000005"}));
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_MARKETSTREAMFAIL_"});

    EXPECT_TRUE(stopAndWait(holder));
}

// A resubscription takes only the status reply that carries its own id (4 for
// the first on a connection); a late reply to an earlier request is skipped.
TEST_F(BetfairMarketStreamThreads, ResubscriptionTakesOnlyTheReplyToItsOwnId) {
    struct Row {
        const char* raw;
        bool accepted;
    };
    const Row rows[] = {
        {R"({"op":"status","id":2,"statusCode":"FAILURE","errorCode":"TOO_MUCH_DATA"})"
         "\r\n"
         R"({"op":"status","id":4,"statusCode":"SUCCESS"})"
         "\r\n",
         true},
        {R"({"op":"status","id":2,"statusCode":"SUCCESS"})"
         "\r\n",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        ASSERT_TRUE(stream->reset());
        std::shared_ptr<BetfairNG> client = streamingClient();
        std::shared_ptr<BetfairMarket> holder = client->streamMarket;
        allowSlowReplies(*holder);
        holder->addMarket("1.197931750");
        holder->startMarketStream();
        ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
        ASSERT_TRUE(stream->script(R"({"on": "marketSubscription", "action": "raw", "raw": )" +
                                   FakeStream::quote(row.raw) + "}"));
        holder->addMarket("1.200806927");
        ASSERT_EQ(stream->waitForOp("marketSubscription", 2), 2);
        if (row.accepted) {
            EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() == 2; }));
            EXPECT_FALSE(holder->isListChanged());
        } else {
            // No reply of its own: the resubscription fails and a fresh connection
            // subscribes the whole list.
            EXPECT_TRUE(waitUntil([&] {
                return countContaining(
                           holder->marketMessageLines(),
                           " - Failed to resubscribe open stream for [1.197931750,1.200806927]") == 1;
            }));
            EXPECT_EQ(stream->waitForConnections(2), 2);
            EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() == 2; }));
        }
        EXPECT_EQ(countContaining(holder->marketMessageLines(), "resubscribe"), row.accepted ? 0 : 1);
        EXPECT_EQ(stream->waitForConnections(0, 0), row.accepted ? 1 : 2);
        EXPECT_TRUE(stopAndWait(holder));
    }
}

TEST_F(BetfairMarketStreamThreads, EverySetUpFailureQueuesItsLineAndBacksOff) {
    struct Row {
        const char* script;
        const char* line;
    };
    const Row rows[] = {
        {R"({"on": "connect", "action": "drop"})",
         " - Betfair failed to respond to the connection from Quillon."},
        {R"({"on": "connect", "action": "raw", "raw": "hello\r\n"})",
         " - Quillon could not understand the response from Betfair when attempting to connect."},
        {R"({"on": "authentication", "action": "ignore"})",
         " - Betfair did not respond when Quillon attempted to authenticate."},
        {R"({"on": "authentication", "action": "raw", "raw": "[1]\r\n"})",
         " - Quillon could not understand the response from Betfair when attempting to authenticate."},
        {R"({"on": "authentication", "reply": {"statusCode": "FAILURE", "errorCode": "INVALID_SESSION_INFORMATION", "errorMessage": "Session expired", "connectionClosed": true}})",
         " - Betfair reported the following error when Quillon attempted to authenticate. Session expired"},
        {R"({"on": "marketSubscription", "action": "drop"})",
         " - Betfair did not respond when Quillon attempted to subscribe to the market stream."},
        {R"({"on": "marketSubscription", "reply": {"statusCode": "FAILURE", "errorCode": "SUBSCRIPTION_LIMIT_EXCEEDED", "errorMessage": "Too many"}})",
         " - Betfair reported the following error when Quillon attempted to subscribe to the market stream. "
         "Too many"},
    };
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairStreamTiming timing = fastTiming();
    timing.setupTimeoutMs = 1500;  // a TLS set-up under the sanitizers on a loaded machine can take 300 ms
    holder->setTiming(timing);
    holder->addMarket("1.197931750");
    for (const Row& row : rows) {
        ASSERT_TRUE(stream->script(row.script)) << row.script;
        const int waitsBefore = countContaining(holder->marketMessageLines(), kWaitingOne);
        const uint64_t subscribed = holder->marketSubscriptions();
        holder->startMarketStream();
        // The failure, then a fresh thread that waits one second of back-off and succeeds.
        EXPECT_TRUE(waitUntil([&] { return countContaining(holder->marketMessageLines(), row.line) == 1; }))
            << row.line;
        EXPECT_TRUE(waitUntil([&] { return holder->marketSubscriptions() > subscribed; })) << row.line;
        EXPECT_TRUE(waitUntil([&] { return holder->getMarketFailCount() == 0; })) << row.line;
        EXPECT_EQ(countContaining(holder->marketMessageLines(), kWaitingOne), waitsBefore + 1) << row.line;
        EXPECT_TRUE(stopAndWait(holder));
    }
    const std::vector<std::string> codes = incidentCodes();
    EXPECT_EQ(codes.size(), sizeof rows / sizeof rows[0]);
    for (const std::string& code : codes) EXPECT_EQ(code, "_MARKETSTREAMFAIL_");
}

TEST_F(BetfairMarketStreamThreads, UnreachableEndpointIsAConnectFailure) {
    setenv(vornConfig::kStreamUrlVar, "https://localhost:1", 1);
    vornConfig::instance()->reload();
    std::shared_ptr<BetfairNG> client = streamingClient();
    setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
    vornConfig::instance()->reload();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    EXPECT_TRUE(waitUntil([&] {
        return countContaining(holder->marketMessageLines(),
                               " - Quillon could not establish a connection with Betfair.") >= 2;
    }));
    EXPECT_GE(holder->getMarketFailCount(), 2);
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairMarketStreamThreads, BackOffGrowsToFifteenSecondsAndStays) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->addMarket("1.197931750");
    ASSERT_TRUE(stream->script(R"({"on": "connect", "action": "drop", "times": -1})"));
    holder->startMarketStream();
    const std::string fifteen =
        " - Waiting 15 seconds before attempting to open Betfair market stream connection again.";
    ASSERT_TRUE(
        waitUntil([&] { return countContaining(holder->marketMessageLines(), fifteen) >= 2; }, 30000));
    std::vector<int> waits;
    for (const std::string& line : holder->marketMessageLines()) {
        const size_t at = line.find(" - Waiting ");
        if (at != std::string::npos) waits.push_back(std::stoi(line.substr(at + 11)));
    }
    ASSERT_GE(waits.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(waits[i], std::min<int>(int(i) + 1, 15)) << i;
    EXPECT_EQ(holder->getAntiSpamDelay(), 15);

    // Once the exchange answers again the wait is kept until a reset.
    ASSERT_TRUE(stream->reset());
    ASSERT_EQ(stream->waitForSubscribed("market", 1, 20000), 1);
    EXPECT_TRUE(waitUntil([&] { return holder->getMarketFailCount() == 0; }));
    EXPECT_EQ(holder->getAntiSpamDelay(), 15);
    EXPECT_TRUE(holder->resetAntiSpamDelay());
    EXPECT_EQ(holder->getAntiSpamDelay(), 0);
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairMarketStreamThreads, LostConnectionReconnectsAndSubscribesTheWholeList) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->addMarket("1.197931750");
    holder->addMarket("1.200806927");
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    for (const bool reset : {false, true}) {
        const int connections = stream->waitForConnections(0, 0);
        ASSERT_EQ(stream->drop("market", reset), 1);
        ASSERT_EQ(stream->waitForConnections(connections + 1), connections + 1);
        ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    }
    const std::vector<std::string> lines = holder->marketMessageLines();
    EXPECT_EQ(countContaining(lines, " - A read error occurred on a socket connection. Connection dropped."),
              2);
    // Each failure follows a connection that delivered data: one second each time.
    EXPECT_EQ(countContaining(lines, kWaitingOne), 2);
    const auto subscriptions = stream->receivedOp("marketSubscription");
    ASSERT_EQ(subscriptions.size(), 3u);
    for (const auto& subscription : subscriptions)
        EXPECT_EQ(subscription.line, marketSubscription(2, {"1.197931750", "1.200806927"}));
    EXPECT_EQ(incidentCodes(), (std::vector<std::string>{"_MARKETSTREAMFAIL_", "_MARKETSTREAMFAIL_"}));
    EXPECT_TRUE(stopAndWait(holder));
}

// A connection held open without a byte (half-open) must not freeze the open
// markets: three heartbeat intervals of silence fail it, with an orange record
// in the message log, and a fresh connection subscribes again and brings a
// fresh image. Heartbeats alone keep a connection alive.
TEST_F(BetfairMarketStreamThreads, SilentConnectionIsReplacedAfterThreeHeartbeatIntervals) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairMarketBook* book = holder->getMarketBook();
    BetfairStreamTiming timing = fastTiming();
    timing.marketHeartbeatMs = 200;
    holder->setTiming(timing);
    const std::string silentLine = " - The market stream was silent for 0.6 seconds. Connection dropped.";

    // Heartbeats every 50 ms: the connection outlives two and a half silent limits.
    ASSERT_TRUE(stream->configure(R"({"heartbeat_ms": 50})"));
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    EXPECT_FALSE(waitUntil([&] { return countContaining(holder->marketMessageLines(), " - ") > 0; }, 1500));
    EXPECT_EQ(stream->waitForConnections(0, 0), 1);
    EXPECT_EQ(holder->getMarketFailCount(), 0);

    // The exchange goes quiet while the connection stays open.
    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    ASSERT_EQ(stream->pushLines("market", {R"({"op":"mcm","id":77})"}), 1);
    EXPECT_TRUE(waitUntil([&] { return countContaining(holder->marketMessageLines(), silentLine) == 1; }));
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("\"category\": \"Market Stream\", \"message\": \"Betfair's market stream sent nothing "
                       "for 0.6 seconds."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"color\": \"orange\""), std::string::npos) << log;
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_MARKETSTREAMFAIL_"});

    // The fresh connection waits its back-off, subscribes the whole list again,
    // and its image reaches the book.
    ASSERT_EQ(stream->waitForConnections(2), 2);
    ASSERT_EQ(stream->waitForOp("marketSubscription", 2), 2);
    const auto subscriptions = stream->receivedOp("marketSubscription");
    EXPECT_NE(subscriptions[0].connection, subscriptions[1].connection);
    const std::string request = BetfairMarket::marketSubscriptionRequest(2, {"1.197931750"}, 200);
    EXPECT_EQ(subscriptions[0].line, request);
    EXPECT_EQ(subscriptions[1].line, request);
    EXPECT_TRUE(waitUntil([&] { return book->requestId == 2; }));
    EXPECT_EQ(countContaining(holder->marketMessageLines(), kWaitingOne), 1);
    EXPECT_TRUE(stopAndWait(holder));
}

// The exchange may grant a longer heartbeat interval than the one asked for
// and says so in its image: its heartbeats at that interval keep the
// connection, and silence is counted in three of its intervals.
TEST_F(BetfairMarketStreamThreads, SilenceIsCountedInTheIntervalTheExchangeGranted) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairStreamTiming timing = fastTiming();
    timing.marketHeartbeatMs = 200;
    holder->setTiming(timing);
    ASSERT_TRUE(stream->configure(R"({"heartbeat_ms": 1000})"));
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    EXPECT_EQ(stream->receivedOp("marketSubscription")[0].line,
              BetfairMarket::marketSubscriptionRequest(2, {"1.197931750"}, 200));
    EXPECT_FALSE(waitUntil([&] { return stream->waitForConnections(0, 0) > 1; }, 3500));
    EXPECT_EQ(countContaining(holder->marketMessageLines(), "silent"), 0);

    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    EXPECT_TRUE(waitUntil([&] {
        return countContaining(holder->marketMessageLines(),
                               " - The market stream was silent for 3.0 seconds. Connection dropped.") == 1;
    }));
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairMarketStreamThreads, WithoutMarketsItPollsUntilTheFirstIsAdded) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->startMarketStream();
    EXPECT_TRUE(waitUntil([&] { return holder->marketThreadsStarted() >= 5; }));
    EXPECT_EQ(stream->waitForConnections(1, 0), 0);
    EXPECT_TRUE(holder->marketMessageLines().empty());
    EXPECT_EQ(holder->getMarketFailCount(), 0);
    holder->addMarket("1.197931750");
    EXPECT_EQ(stream->waitForSubscribed("market", 1), 1);
    EXPECT_TRUE(incidentCodes().empty());
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairMarketStreamThreads, HostileLinesNeverStopTheStream) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairMarketBook* book = holder->getMarketBook();
    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);

    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<std::string> hostile = {
        "garbage",
        "{",
        "{\"op\":\"mcm\",\"mc\":[{\"id\":",
        deep,
        "{\"op\":\"mcm\",\"id\":1e999,\"pt\":-1e999,\"mc\":[{\"id\":\"1.197931750\",\"tv\":\"NaN\",\"rc\":[{"
        "\"id\":null,"
        "\"ltp\":[1,2],\"atb\":[[\"x\",{}]]}]}]}",
        "{\"op\":\"mcm\",\"mc\":[{\"id\":{\"id\":[]},\"marketDefinition\":[[[]]]}],\"clk\":{\"a\":[1]}}",
        std::string("{\"op\":\"mcm\",\"clk\":\"\xff\xfe") + '\0' + "\x01\",\"mc\":\"\x80\"}",
        "{\"op\":\"mcm\",\"clk\":\"" + std::string(1 << 20, 'a') + "\"}",
        "{\"op\":\"status\",\"statusCode\":\"FAILURE\",\"connectionClosed\":true}",
    };
    std::string payload;
    for (const std::string& line : hostile) payload += line + "\r\n";
    payload += "{\"op\":\"mcm\",\"id\":99,\"heartbeatMs\":9999}\r\n";
    ASSERT_EQ(stream->pushRaw("market", payload), 1);
    EXPECT_TRUE(waitUntil([&] { return book->heartbeatMs == 9999 && book->requestId == 99; }));
    EXPECT_EQ(stream->waitForConnections(1, 0), 1);
    EXPECT_EQ(holder->getMarketFailCount(), 0);
    EXPECT_TRUE(stopAndWait(holder));

    // A line that never ends is cut off at the bound and the stream reconnects.
    BetfairStreamTiming timing = fastTiming();
    timing.maxLineBytes = 4096;
    holder->setTiming(timing);
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForConnections(2), 2);
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    ASSERT_EQ(stream->pushRaw("market", std::string(10000, 'x')), 1);
    EXPECT_TRUE(waitUntil([&] {
        return countContaining(
                   holder->marketMessageLines(),
                   " - The market stream sent a line longer than 4096 bytes. Connection dropped.") == 1;
    }));
    EXPECT_EQ(stream->waitForConnections(3), 3);
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairMarketStreamThreads, SecretsStayOutOfLinesAndOutput) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    const std::string token = client->sessionToken();
    ASSERT_FALSE(token.empty());
    // An exchange that echoes what it was sent in its refusal.
    ASSERT_TRUE(stream->script(
        R"({"on": "authentication", "reply": {"statusCode": "FAILURE", "errorMessage": "bad )" + token +
        R"( for qln-test-app-key"}})"));
    ASSERT_TRUE(stream->script(R"({"on": "connect", "action": "raw", "raw": "{\"session\":\")" + token +
                               R"(\"\r\n"})"));
    holder->addMarket("1.197931750");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    holder->startMarketStream();
    holder->startOrdersStream();
    const bool subscribed =
        stream->waitForSubscribed("market", 1) == 1 && stream->waitForSubscribed("order", 1) == 1;
    stream->pushLines("all", {"{\"op\":\"mcm\",\"session\":\"" + token + "\"", "not json " + token});
    const bool stopped = stopAndWait(holder);
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(subscribed);
    EXPECT_TRUE(stopped);

    std::vector<std::string> lines = holder->marketMessageLines();
    const std::vector<std::string> orderLines = holder->orderMessageLines();
    lines.insert(lines.end(), orderLines.begin(), orderLines.end());
    EXPECT_EQ(countContaining(lines, "authenticate. bad *** for ***"), 1);
    for (const std::string& secret : {token, std::string("qln-test-app-key")}) {
        EXPECT_EQ(printed.find(secret), std::string::npos);
        EXPECT_EQ(countContaining(lines, secret), 0) << secret;
    }
}
