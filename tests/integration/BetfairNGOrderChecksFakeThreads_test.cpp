// The pages' order requests against the fake exchange where money is at stake:
// each bet goes to the market it names, a bet item whose price, side or stake
// cannot be sent as it stands is refused before anything leaves, a market that
// is not open fails the bet loudly, a re-price is checked before the old bet is
// cancelled, and a persistence change reaches every listed bet and reports a
// failure as one.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"

namespace {

using orders_test::document;
using orders_test::OpenMarket;
using orders_test::waitForOrderThreads;

class BetfairNGOrderChecksFakeThreads : public OrdersFakeTest {};

const char* const kChecksSuccess = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";
const char* const kFailedOne = "{ \"respCode\": -1001, \"respMsg\": \"Failed to place bet.\" }";

// One bet item of the pages' placeBets document.
std::string item(const std::string& market, const std::string& selection, const std::string& side,
                 const std::string& price, const std::string& betSize, const std::string& stakeType = "S") {
    return "{\"market\": \"" + market + "\", \"selection\": \"" + selection + "\", \"side\": \"" + side +
           "\", \"price\": \"" + price + "\", \"betsize\": \"" + betSize + "\", \"staketype\": \"" +
           stakeType +
           "\", \"category\": \"original\", \"persist\": \"0\", \"ordertype\": \"LIMIT\", "
           "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
           "\"ticksorpercent\": \"T\"}, "
           "\"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
           "\"ticksorpercent\": \"T\"}, "
           "\"fillorkill\": {\"active\": 0, \"seconds\": 0}}";
}

std::string bets(const std::vector<std::string>& items) {
    std::string json = "{\"bets\": [";
    for (size_t i = 0; i < items.size(); ++i) json += (i > 0 ? ", " : "") + items[i];
    return json + "]}";
}

std::string customerRefOf(const std::string& body) {
    const std::string key = "\"customerRef\": \"";
    const size_t start = body.find(key);
    if (start == std::string::npos) return std::string();
    return body.substr(start + key.size(), body.find('"', start + key.size()) - start - key.size());
}

TEST_F(BetfairNGOrderChecksFakeThreads, EachBetGoesToTheMarketItNames) {
    // A win and a place market of one race: the same selection ids in both.
    auto win = openMarket("1.5");
    auto place = openMarket("1.6", win->client);
    BetfairNG& client = *win->client;
    auto winRunner = win->addRunner("42");
    auto placeRunner = place->addRunner("42");

    EXPECT_EQ(client.ledger().placeBet(
                  *document(bets({item("1x5", "42", "back", "3", "2"), item("1x6", "42", "back", "1.5", "4"),
                                  item("1.5", "42", "lay", "2.5", "3")}))),
              kChecksSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));

    // One placeOrders call per market, in the order the markets first appear,
    // each with a de-duplication reference of its own.
    const std::vector<std::string> bodies = bodiesTo(kPlacePath);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].rfind("{\"marketId\": \"1.5\"", 0), 0u) << bodies[0];
    EXPECT_EQ(bodies[1].rfind("{\"marketId\": \"1.6\"", 0), 0u) << bodies[1];
    EXPECT_FALSE(customerRefOf(bodies[0]).empty());
    EXPECT_NE(customerRefOf(bodies[0]), customerRefOf(bodies[1]));

    std::map<double, std::string> marketByPrice;
    for (const FakeBet& bet : fakeBets()) marketByPrice[bet.price] = bet.marketId;
    EXPECT_EQ(marketByPrice, (std::map<double, std::string>{{3, "1.5"}, {1.5, "1.6"}, {2.5, "1.5"}}));

    // Each market's runner holds its own bets only.
    winRunner->runnerLock.lock();
    const size_t winOrders = winRunner->preOrders.size();
    winRunner->runnerLock.unlock();
    placeRunner->runnerLock.lock();
    ASSERT_EQ(placeRunner->preOrders.size(), 1u);
    EXPECT_DOUBLE_EQ(placeRunner->preOrders[0]->betfairOrder()->price, 1.5);
    EXPECT_FALSE(placeRunner->preOrders[0]->betId().empty());
    placeRunner->runnerLock.unlock();
    EXPECT_EQ(winOrders, 2u);
    EXPECT_EQ(messageCount(client, "Placed Order"), 3);
}

TEST_F(BetfairNGOrderChecksFakeThreads, ABetInAMarketThatIsNotOpenFails) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    open->addRunner("42");

    EXPECT_EQ(client.ledger().placeBet(*document(bets({item("1x9", "42", "back", "3", "2")}))), kFailedOne);
    // The request's bet in the open market is kept back with the other: a request acts whole.
    EXPECT_EQ(
        client.ledger().placeBet(
            *document(bets({item("1x5", "42", "back", "3", "2"), item("1.9", "42", "back", "4", "2")}))),
        "{ \"respCode\": -1001, \"respMsg\": \"Failed to place 1 of 2 bets, so none of them was sent.\" }");
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(bodiesTo(kPlacePath).empty());
    EXPECT_TRUE(fakeBets().empty());
    EXPECT_EQ(redLinesWith(client, {"1.9", "not open"}), 2);
    EXPECT_EQ(redLinesWith(client, {"did not send these bets either", "back 2.00 @ 3"}), 1);

    // The automation's placement thread says so too when the market has closed.
    client.ledger().placeOrdersBG("1.9", {toolOrder(client, "42", "back", 3, 2)});
    EXPECT_EQ(redLinesWith(client, {"1.9", "not open"}), 3);
    EXPECT_TRUE(bodiesTo(kPlacePath).empty());
}

TEST_F(BetfairNGOrderChecksFakeThreads, StakesSidesAndPricesAreCheckedBeforeSending) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    struct Case {
        const char* side;
        const char* stakeType;
        const char* betSize;
        const char* price;
        double size;  // 0: the item is refused and nothing is sent
    } cases[] = {
        {"lay", "L", "10", "3", 5},     // a liability of 10 at 3.0 is a stake of 5
        {"LAY", "L", "10", "3", 5},     // whatever the letter case of the side
        {"Lay", "L", "10", "3", 5},     //
        {"BACK", "L", "10", "3", 10},   // a back stake is never converted
        {"lay", "S", "10", "3", 10},    //
        {"lay", "L", "10", "0.5", 0},   // would be a stake of -20
        {"lay", "L", "10", "1", 0},     // no finite stake
        {"back", "S", "2", "2.51", 0},  // between two ladder steps
        {"back", "S", "2", "4.06", 0},  // would go out as 4.0
        {"back", "S", "2", "1010", 0},  // above the ladder
        {"back", "S", "2", "abc", 0},   //
        {"back", "S", "0", "3", 0},     //
        {"back", "S", "-2", "3", 0},    //
        {"back", "S", "nan", "3", 0},   //
        {"back", "S", "inf", "3", 0},   //
        {"back", "S", "abc", "3", 0},   //
        {"lay", "L", "0.004", "3", 0},  // rounds to a stake of 0.00
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.side) + " " + c.stakeType + " " + c.betSize + " @ " + c.price;
        control("/_fake/orders/reset", "{}");
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client.ledger().placeBet(
                      *document(bets({item("1.5", "42", c.side, c.price, c.betSize, c.stakeType)}))),
                  c.size > 0 ? kChecksSuccess : kFailedOne)
            << what;
        ASSERT_TRUE(waitForOrderThreads(client));
        if (c.size == 0) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << what;
            continue;
        }
        const std::vector<FakeBet> placed = fakeBets();
        ASSERT_EQ(placed.size(), 1u) << what;
        EXPECT_DOUBLE_EQ(placed[0].size, c.size) << what;
        EXPECT_EQ(placed[0].side, ToUpper(c.side)) << what;
    }
}

TEST_F(BetfairNGOrderChecksFakeThreads, RepricingChecksPriceAndStakeBeforeCancelling) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    // Stakes under 1 are refused at 1.01.
    client.setPriceRestrictions(document("{\"1.01\": [{\"from\": 0, \"to\": 0.99, \"status\": \"blocked\"}, "
                                         "{\"from\": 1, \"to\": 9999.99, \"status\": \"allowed\"}]}")
                                    .get());
    auto placed = placeAndReport(*open, *runner, {{2.5, 10}, {1.05, 0.5}, {1.05, 5}});

    // A new price off the ladder: refused at once, the bet left where it is.
    for (const char* price : {"2.51", "abc", "0", "1.005", "1010"}) {
        const std::string reply = client.ledger().repriceBet(
            *document(std::string("{\"betMove\": {\"marketId\": \"1x5\", \"selectionId\": \"42\", "
                                  "\"fromPrice\": \"2.50\", \"toPrice\": \"") +
                      price + "\", \"side\": \"back\"}}"));
        EXPECT_EQ(reply.rfind("{ \"respCode\": -1001, \"respMsg\": \"", 0), 0u) << price << reply;
        EXPECT_NE(reply.find("ladder"), std::string::npos) << reply;
    }
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(fake->requests().empty());
    std::vector<FakeBet> book = fakeBets();
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0].status, "EXECUTABLE");
    EXPECT_DOUBLE_EQ(book[0].sizeRemaining, 10);
    EXPECT_EQ(redLinesWith(client, {"ladder"}), 5);

    // A stake the restrictions refuse at the new price stays; the other bet moves.
    EXPECT_EQ(client.ledger().repriceBet(
                  *document("{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", "
                            "\"fromPrice\": \"1.05\", \"toPrice\": \"1.01\", \"side\": \"back\"}}")),
              kChecksSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].find(placed[1]->betId()), std::string::npos) << cancels[0];
    EXPECT_NE(cancels[0].find(placed[2]->betId()), std::string::npos) << cancels[0];
    book = fakeBets();
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[1].status, "EXECUTABLE");
    EXPECT_DOUBLE_EQ(book[1].price, 1.05);
    EXPECT_EQ(book[2].status, "EXECUTION_COMPLETE");
    EXPECT_DOUBLE_EQ(book[3].price, 1.01);
    EXPECT_DOUBLE_EQ(book[3].size, 5);
    EXPECT_EQ(redLinesWith(client, {placed[1]->betId(), "not allowed"}), 1);
}

TEST_F(BetfairNGOrderChecksFakeThreads, PersistenceChangeReachesEveryListedBet) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto first = open->addRunner("42");
    auto second = open->addRunner("43");
    auto a = placeAndReport(*open, *first, {{3.0, 2}, {3.5, 2}});
    auto b = placeAndReport(*open, *second, {{4.0, 2}});

    // An unknown bet is a failure of its own; the known ones are still changed.
    EXPECT_EQ(client.ledger().persistBet(*document("{\"bets\": [{\"marketId\": \"1x5\", \"betId\": \"999\", "
                                                   "\"persistence\": \"PERSIST\"}, {\"betId\": \"" +
                                                   b[0]->betId() + "\"}]}")),
              "{ \"respCode\": -1001, \"respMsg\": \"Failed to change the persistence of 1 of 2 bets.\" }");
    ASSERT_TRUE(waitForOrderThreads(client));
    std::vector<std::string> bodies = bodiesTo(kUpdatePath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "{\"marketId\": \"1.5\", \"instructions\": [{\"betId\": \"" + b[0]->betId() +
                             "\", \"newPersistenceType\": \"PERSIST\"}]}");

    // A bet the exchange will not change (matched meanwhile) is reported as failed.
    control("/_fake/orders/match", "{\"betId\": \"" + a[1]->betId() + "\", \"size\": 2}");
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(client.ledger().persistBet(
                  *document("{\"bets\": [{\"marketId\": \"1.5\", \"betId\": \"" + a[0]->betId() +
                            "\", \"persistence\": \"PERSIST\"}, {\"betId\": \"" + a[1]->betId() + "\"}]}")),
              kChecksSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_EQ(bodiesTo(kUpdatePath).size(), 1u);
    EXPECT_EQ(fakeBets()[0].persistenceType, "PERSIST");
    EXPECT_EQ(redLinesWith(client, {a[1]->betId(), "BET_TAKEN_OR_LAPSED"}), 1);
    EXPECT_EQ(redLinesWith(client, {a[0]->betId()}), 0);

    // Nothing to send is a failure too, not a success.
    ASSERT_TRUE(fake->clear());
    for (const std::string& request :
         {"{\"bets\": {\"marketId\": \"1.5\", \"betId\": \"" + a[0]->betId() +
              "\", \"persistence\": \"persist\"}}",
          "{\"bets\": {\"marketId\": \"1.9\", \"betId\": \"" + a[0]->betId() +
              "\", \"persistence\": \"LAPSE\"}}",
          std::string("{\"bets\": {\"marketId\": \"1.5\", \"persistence\": \"LAPSE\"}}")}) {
        EXPECT_EQ(client.ledger().persistBet(*document(request)).rfind("{ \"respCode\": -1001, ", 0), 0u)
            << request;
    }
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(fake->requests().empty());
}

}  // namespace

TEST_F(BetfairNGOrderChecksFakeThreads, AMarketWhoseCatalogueFailedSaysSoAndTakesNoBetUntilItOpens) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    const std::string path = "/exchange/betting/rest/v1.0/listMarketCatalogue/";
    auto unavailable = [&](int times) {
        return R"({"path": ")" + path + R"(", "status": 503, "content_type": "text/html", )" +
               R"("body": "<html>Service Unavailable</html>", "times": )" + std::to_string(times) + "}";
    };
    const std::string loaded = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"actionRequired\": \"market-loaded\" }";

    // One 503: the load is tried once more and the market opens.
    script(unavailable(1));
    EXPECT_EQ(client.menuOpenMarket("1x197931750"), loaded);
    EXPECT_EQ(requestsTo(path).size(), 2u);
    ASSERT_TRUE(client.getBetfairMarket("1.197931750")->isLoaded());

    // Two: the open fails, says so in red, and the market has no runners.
    ASSERT_TRUE(fake->clear());
    script(unavailable(2));
    EXPECT_EQ(client.menuOpenMarket("1x900000004"), "{ \"respCode\": -1001, \"respMsg\": \"Failed to load market.\" }");
    EXPECT_EQ(requestsTo(path).size(), 2u);
    EXPECT_EQ(redLinesWith(client, {"Open Market|", "1.900000004"}), 1);
    std::shared_ptr<BetfairMarket> failed = client.getBetfairMarket("1.900000004");
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->isLoaded());

    // No bet goes there until it opens, with tools or without.
    std::string guarded = item("1x900000004", "2001", "back", "3.00", "2");
    const std::string inactiveStop = "\"stoploss\": {\"active\": 0";
    guarded.replace(guarded.find(inactiveStop), inactiveStop.size(), "\"stoploss\": {\"active\": 1");
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(client.ledger().placeBet(*document(bets({guarded}))), kFailedOne);
    EXPECT_EQ(client.ledger().placeBet(*document(bets({item("1x900000004", "2001", "back", "3.00", "2")}))),
              kFailedOne);
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty());
    EXPECT_EQ(redLinesWith(client, {"Failed Order|", "1.900000004", "has not loaded"}), 2);

    // Opened again while the exchange answers: loaded, and the bet with its stop loss goes.
    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(client.menuOpenMarket("1.900000004"), loaded);
    EXPECT_TRUE(failed->isLoaded());
    auto runner = failed->getMarketBook()->runnerFromId("2001");
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(client.ledger().placeBet(*document(bets({guarded}))), kChecksSuccess);
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u);
    runner->runnerLock.lock();
    ASSERT_EQ(runner->preOrders.size(), 1u);
    EXPECT_TRUE(runner->preOrders[0]->toolStopLoss().active());
    runner->runnerLock.unlock();
}
