// The order stream against the fake's stream interface: its one subscription,
// lines handed to the holder's book, the reconnection for a fresh image, a
// silent or dropped connection, and a refused subscription.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/BetfairStreamFakeTest.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairOrderStreamThreads : public BetfairStreamFakeTest {};

const char* const kNothingRead =
    " - The order stream from Betfair indicated that there was data available to read "
    "but none was found. Quillon has restarted the order stream.";
const char* const kOrderWaitingOne =
    " - Waiting 1 seconds before attempting to open Betfair order stream connection again.";

}  // namespace

TEST_F(BetfairOrderStreamThreads, SubscribesOnceAndHandsEveryLineOn) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairMarketBook* book = holder->getMarketBook();
    ASSERT_TRUE(
        stream->configure(R"({"heartbeats": false, "order_image": [{"id": "1.9", "closed": true}]})"));
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    const auto subscriptions = stream->receivedOp("orderSubscription");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].line, BetfairMarket::orderSubscriptionRequest());
    EXPECT_EQ(stream->receivedOp("authentication")[0].connection, subscriptions[0].connection);
    // The image came with the reply.
    EXPECT_TRUE(waitUntil([&] { return book->conflateMs == 100; }));

    stream->pushLines(
        "order", {R"({"op":"ocm","id":31,"heartbeatMs":3131})", R"({"op":"ocm","id":32,"conflateMs":3232})"},
        true);
    EXPECT_TRUE(waitUntil(
        [&] { return book->heartbeatMs == 3131 && book->conflateMs == 3232 && book->requestId == 32; }));
    EXPECT_EQ(holder->getOrderFailCount(), 0);
    EXPECT_TRUE(holder->isOrderStreamRunning());
    EXPECT_FALSE(holder->isMarketStreamRunning());
    EXPECT_TRUE(stopAndWait(holder));
    EXPECT_TRUE(holder->orderMessageLines().empty());
}

TEST_F(BetfairOrderStreamThreads, FreshImageReconnectsAfterTheNextLineWithoutWaitOrIncident) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    // Asked for before the stream runs: acted on after its first line (the image).
    holder->requestOrderRefresh();
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    EXPECT_TRUE(waitUntil([&] { return holder->orderSubscriptions() == 2; }));
    EXPECT_FALSE(holder->isOrderRefreshWanted());
    // The new connection's image comes with its subscription reply; a marker
    // line behind it shows that the image has been read.
    BetfairMarketBook* book = holder->getMarketBook();
    ASSERT_GE(stream->pushLines("order", {R"({"op":"ocm","id":40})"}), 1);
    ASSERT_TRUE(waitUntil([&] { return book->requestId == 40; }));
    // The reader checks for a wanted refresh right after handing a line: the
    // marker is seen in the book a moment before the reader is back waiting
    // for the next one, and a refresh asked in that moment follows the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Asked for while connected: waits for the next line.
    holder->requestOrderRefresh();
    EXPECT_EQ(stream->waitForOp("orderSubscription", 3, 150), 2);
    stream->pushLines("order", {R"({"op":"ocm","id":41})"});
    ASSERT_EQ(stream->waitForOp("orderSubscription", 3), 3);
    EXPECT_EQ(stream->waitForConnections(3, 0), 3);

    EXPECT_EQ(holder->getOrderFailCount(), 0);
    EXPECT_EQ(holder->getAntiSpamDelay(), 0);
    EXPECT_EQ(countContaining(holder->marketMessageLines(), " - "), 0);
    EXPECT_TRUE(holder->orderMessageLines().empty());
    EXPECT_TRUE(incidentCodes().empty());
    EXPECT_TRUE(stopAndWait(holder));
}

// As the market stream: three heartbeat intervals (500 ms asked and granted)
// without a byte fail the connection, however long a single read may wait, and
// the loss goes to the message log; the fresh connection's data is logged as
// live again.
TEST_F(BetfairOrderStreamThreads, SilentConnectionRestartsAfterThreeHeartbeatIntervals) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairStreamTiming timing = fastTiming();
    timing.orderReadTimeoutMs = 60000;
    holder->setTiming(timing);
    const std::string silentLine = " - The order stream was silent for 1.5 seconds. Connection dropped.";

    // Heartbeats alone keep the connection.
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    EXPECT_NE(stream->receivedOp("orderSubscription")[0].line.find("\"heartbeatMs\":500,"), std::string::npos);
    EXPECT_FALSE(waitUntil([&] { return stream->waitForConnections(0, 0) > 1; }, 2500));

    ASSERT_TRUE(stream->configure(R"({"heartbeats": {"order": false}})"));
    EXPECT_TRUE(waitUntil([&] { return countContaining(holder->marketMessageLines(), silentLine) == 1; }));
    EXPECT_EQ(countContaining(holder->marketMessageLines(), kNothingRead), 0);
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    EXPECT_TRUE(waitUntil([&] { return countContaining(holder->marketMessageLines(), kOrderWaitingOne) >= 1; }));
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("\"category\": \"Order Stream\", \"message\": \"Betfair's order stream sent nothing for "
                       "1.5 seconds. Positions and unmatched bets may be out of date until Quillon has "
                       "reconnected.\""),
              std::string::npos)
        << log;
    EXPECT_TRUE(waitUntil([&] {
        return client->messageLog.asJson().find("Betfair's order stream is delivering data again.") !=
               std::string::npos;
    }));
    EXPECT_TRUE(stopAndWait(holder));
    const std::vector<std::string> codes = incidentCodes();
    ASSERT_GE(codes.size(), 1u);
    EXPECT_EQ(codes[0], "_ORDERSTREAMFAIL_");
}

TEST_F(BetfairOrderStreamThreads, DroppedConnectionRestartsWithoutALine) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    ASSERT_EQ(stream->drop("order"), 1);
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    const std::vector<std::string> lines = holder->marketMessageLines();
    EXPECT_EQ(countContaining(lines, kOrderWaitingOne), 1);
    EXPECT_EQ(countContaining(lines, kNothingRead), 0);
    EXPECT_TRUE(holder->orderMessageLines().empty());
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_ORDERSTREAMFAIL_"});
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairOrderStreamThreads, RefusedSubscriptionQueuesItsLineAndStartingEitherStreamClearsTheWaits) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_TRUE(stream->script(
        R"({"on": "orderSubscription", "reply": {"statusCode": "FAILURE", "errorCode": "NOT_AUTHORIZED", "errorMessage": "Closed", "connectionClosed": true}})"));
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    EXPECT_TRUE(waitUntil([&] { return holder->getOrderFailCount() == 0; }));
    const std::vector<std::string> orderLines = holder->orderMessageLines();
    ASSERT_EQ(orderLines.size(), 1u);
    EXPECT_EQ(orderLines[0].substr(19),
              " - Betfair reported the following error when Quillon attempted to subscribe to the order "
              "stream. Closed");
    EXPECT_EQ(countContaining(holder->marketMessageLines(), kOrderWaitingOne), 1);
    // The wait of the last reconnection is still reported; starting the other
    // stream clears both streams' waits.
    EXPECT_EQ(holder->getAntiSpamDelay(), 1);
    holder->startMarketStream();
    EXPECT_EQ(holder->getAntiSpamDelay(), 0);
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairOrderStreamThreads, StopEndsAWaitingReadWithoutWaitingForItsTimeOut) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    BetfairStreamTiming timing = fastTiming();
    timing.orderReadTimeoutMs = 60000;
    timing.stopCheckMs = 20;
    holder->setTiming(timing);
    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    holder->stopStream();
    // Well inside the minute the read may wait.
    EXPECT_TRUE(holder->waitForStreamsToEnd(100));
    EXPECT_TRUE(incidentCodes().empty());
    EXPECT_TRUE(holder->marketMessageLines().empty());
}
