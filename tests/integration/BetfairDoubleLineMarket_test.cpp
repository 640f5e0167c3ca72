// An Asian-handicap double-line market (each selection id on two handicap
// lines) from the fake's catalogue: the pages name runners and bets by
// selection id alone, so the market is refused with a clear message instead of
// being shown with its lines' books mixed; a market whose selections each have
// one line still opens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/BetfairStreamFakeTest.h"
#include "trading/market/BetfairMarket.h"
#include "trading/runner/BetfairRunner.h"

namespace {

class BetfairDoubleLineMarketThreads : public BetfairStreamFakeTest {};

}  // namespace

TEST_F(BetfairDoubleLineMarketThreads, IsRefusedWithAMessageAndNeverSubscribed) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    // The stream would send both lines of each selection, told apart by "hc".
    ASSERT_TRUE(stream->configure(
        R"({"heartbeats": false, "market_images": {"1.900000006": {"id": "1.900000006", "img": true, "rc": [)"
        R"({"id": 47972, "hc": -0.5, "batb": [[0, 1.91, 100]]}, {"id": 47972, "hc": -1.0, "batl": [[0, 2.6, 50]]}]}}})"));
    holder->startMarketStream();
    ASSERT_TRUE(client->setActiveMarket("1x900000004").find("Success") != std::string::npos);

    const std::string reply = client->menuOpenMarket("1x900000006");
    EXPECT_NE(reply.find("\"respCode\": -1001"), std::string::npos) << reply;
    EXPECT_NE(reply.find("several handicap lines"), std::string::npos) << reply;
    EXPECT_FALSE(client->getBetfairMarket("1.900000006"));
    EXPECT_TRUE(client->getOpenMarketIds().empty());
    EXPECT_EQ(client->getActiveMarketId(), "1.900000004");
    EXPECT_TRUE(holder->subscribedMarketIds().empty());
    EXPECT_NE(client->messageLog.asJson().find("several handicap lines"), std::string::npos);
    // Asked again, it is refused again (nothing was kept of the first try).
    EXPECT_NE(client->menuOpenMarket("1x900000006").find("\"respCode\": -1001"), std::string::npos);

    // One line per selection (its handicap in the name): opens as before.
    EXPECT_NE(client->menuOpenMarket("1x900000003").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> single = client->getBetfairMarket("1.900000003");
    ASSERT_TRUE(single && single->isLoaded());
    EXPECT_EQ(single->getMarketBook()->runnerList().size(), 3u);
    EXPECT_EQ(holder->subscribedMarketIds(), std::vector<std::string>{"1.900000003"});
    EXPECT_TRUE(stopAndWait(holder));
}
