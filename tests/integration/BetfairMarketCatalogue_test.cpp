// The market object's catalogue load against the fake exchange: the request as
// sent, the book it fills, a second load that keeps the runners, every failure
// with its answer, line and incident, the freshness rule, and the meta's wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/MenuCloudFakeTest.h"
#include "trading/market/BetfairMarket.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// Fixture for catalogue loads against the fake: its helpers build a market bound to a logged-in
// client and read back the market's newest message line.
class BetfairMarketCatalogue : public MenuCloudFakeTest {
protected:
    // The catalogue request's target; requestsTo filters on it, so every test counts catalogue
    // calls by this exact path.
    static constexpr const char* kCataloguePath = "/exchange/betting/rest/v1.0/listMarketCatalogue/";

    // Builds an unloaded market for `id` and attaches `client`, whose session token the load's
    // requests carry (X-Authentication is checked against it).
    std::shared_ptr<BetfairMarket> market(const std::shared_ptr<BetfairNG>& client, const std::string& id) {
        std::shared_ptr<BetfairMarket> made = BetfairMarket::create(1, id);
        made->setClient(client);
        return made;
    }

    // Drops the first 19 characters of the newest line, leaving the text from " - " on; an empty
    // list gives an empty string, so a missing line fails the comparison instead of calling back()
    // on nothing.
    static std::string lastLineText(BetfairMarket& market) {
        const std::vector<std::string> lines = market.marketMessageLines();
        return lines.empty() ? std::string() : lines.back().substr(19);
    }
};

// The same fixture under its own name, for the test that runs a load on a second thread.
class BetfairMarketCatalogueThreads : public BetfairMarketCatalogue {};

}  // namespace

TEST_F(BetfairMarketCatalogue, LoadsTheCatalogueIntoTheBookAndKeepsRunnersOnReload) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    std::shared_ptr<BetfairMarket> greyhounds = market(client, "1.197931750");
    // A result of 0 is success; on failure the newest line is streamed out to show why.
    ASSERT_EQ(greyhounds->loadMarket(), 0) << lastLineText(*greyhounds);
    EXPECT_TRUE(greyhounds->isLoaded());

    const auto sent = requestsTo(kCataloguePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The body must match byte for byte: the id inside marketIds, the six projections in this
    // order, maxResults 1 and the locale.
    EXPECT_EQ(sent[0].body,
              "{ \"filter\": { \"marketIds\": [\"1.197931750\"] }, \"marketProjection\": "
              "[\"EVENT\",\"MARKET_START_TIME\","
              "\"MARKET_DESCRIPTION\",\"RUNNER_DESCRIPTION\",\"RUNNER_METADATA\",\"EVENT_TYPE\"], "
              "\"maxResults\": 1, "
              "\"locale\": \"en\" }");
    EXPECT_EQ(sent[0].header("X-Application"), kAppKey);
    EXPECT_EQ(sent[0].header("X-Authentication"), client->sessionToken());

    BetfairMarketBook* book = greyhounds->getMarketBook();
    EXPECT_EQ(book->getMarketName(), "OR 280m Sheffield");
    const std::vector<BetfairMarketBook::RunnerRef> runners = book->runnerList();
    ASSERT_EQ(runners.size(), 6u);
    EXPECT_EQ(runners[0]->selectionId(), "44331354");
    EXPECT_EQ(runners[5]->name, "6. Coolavanny Galiv");

    // A second load finds every runner by its selection id.
    ASSERT_EQ(greyhounds->loadMarket(), 0);
    // The same RunnerRef objects as before, so a reload matches runners by selection id rather
    // than making new ones.
    EXPECT_EQ(book->runnerList(), runners);
    EXPECT_NE(greyhounds->asJsonMeta(), BetfairMarket::kWaitingMeta);
    EXPECT_TRUE(greyhounds->marketMessageLines().empty());
    EXPECT_TRUE(incidents().empty());
}

TEST_F(BetfairMarketCatalogue, FailuresAnswerTheirCodeLineAndIncident) {
    // One case per row: the market id, a fake script to install first, the expected result, the
    // expected newest line, whether an incident is added and how many catalogue requests reach the
    // fake.
    struct Row {
        const char* id;
        const char* script;  // null: the fake's own catalogue
        int result;
        const char* line;  // null: no line
        bool incident;
        size_t requests;
    };
    const std::string path = kCataloguePath;
    const std::string refusal =
        R"({"path": ")" + path + R"(", "status": 400, "json": {"faultcode": "Client"}})";
    const std::string dropped = R"({"path": ")" + path + R"(", "action": "drop", "times": 2})";
    // Traced: an id the fake does not know gives an empty answer (-4); a 400 gives -4 with its
    // status; no runners gives -6; 1.900000002 loads (0) with no runners; two drops give -3 after
    // two requests; an id carrying quotes is refused (-5) before any request and without an
    // incident.
    const Row rows[] = {
        {"1.999", nullptr, -4, " - API response to listMarketCatalogue was empty.", true, 1},
        {"1.197931750", refusal.c_str(), -4, " - listMarketCatalogue failed: HTTP 400.", true, 1},
        {"1.900000001", nullptr, -6,
         " - No selections returned in API response to listMarketCatalogue request.", true, 1},
        {"1.900000002", nullptr, 0, nullptr, false, 1},
        {"1.197931750", dropped.c_str(), -3, nullptr, true, 2},
        {"1.2\"],\"maxResults\":1000,\"x\":[\"", nullptr, -5,
         " - Invalid market id; listMarketCatalogue was not requested.", false, 0},
    };
    std::shared_ptr<BetfairNG> client = loggedIn();
    size_t incidentCount = 0;
    for (const Row& row : rows) {
        // Clears the fake's requests and scripts for each row, while incidents() keeps growing
        // across rows, hence the running incidentCount.
        ASSERT_TRUE(fake->clear());
        if (row.script) script(row.script);
        std::shared_ptr<BetfairMarket> subject = market(client, row.id);
        EXPECT_EQ(subject->loadMarket(), row.result) << row.id;
        EXPECT_EQ(subject->isLoaded(), row.result == 0) << row.id;
        EXPECT_EQ(requestsTo(kCataloguePath).size(), row.requests) << row.id;
        if (row.line) {
            EXPECT_EQ(lastLineText(*subject), row.line) << row.id;
        }
        // The dropped connection's line text varies, so only its " - " prefix and something after
        // it are checked.
        if (row.result == -3) {
            EXPECT_EQ(lastLineText(*subject).substr(0, 3), " - ");
            EXPECT_GT(lastLineText(*subject).size(), 3u);
        }
        if (row.result == 0) {
            EXPECT_EQ(subject->getMarketBook()->runnerCount(), 0u);
            EXPECT_TRUE(subject->marketMessageLines().empty());
        }
        incidentCount += row.incident ? 1 : 0;
        const std::vector<Incident> recorded = incidents();
        ASSERT_EQ(recorded.size(), incidentCount) << row.id;
        if (row.incident) {
            EXPECT_EQ(recorded.back().code, "_OPENFAIL_");
        }
    }
}

TEST_F(BetfairMarketCatalogue, StaleSessionSendsAKeepAliveFirst) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    std::shared_ptr<BetfairMarket> greyhounds = market(client, "1.197931750");
    // 1201 s on the test clock makes the session stale, so the load sends a keep-alive first: two
    // requests, keep-alive then catalogue.
    vornClock::advance(1201);
    ASSERT_EQ(greyhounds->loadMarket(), 0);
    std::vector<FakeRequest> sent = fake->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/keepAlive");
    EXPECT_EQ(sent[1].target, kCataloguePath);

    // A keep-alive that fails stops the load before the betting interface.
    ASSERT_TRUE(fake->clear());
    vornClock::advance(1201);
    // A keep-alive answered with FAIL gives -1 and the not-logged-in line, and no catalogue
    // request is made.
    script(
        R"({"path": "/api/keepAlive", "json": {"token": "", "product": "k", "status": "FAIL", "error": "INPUT_VALIDATION_ERROR"}})");
    EXPECT_EQ(greyhounds->loadMarket(), -1);
    EXPECT_EQ(lastLineText(*greyhounds),
              " - Not logged in and therefore cannot make API request listMarketCatalogue.");
    EXPECT_TRUE(requestsTo(kCataloguePath).empty());
}

// The meta never waits for the load (the gateway's loop answers it): while the
// catalogue call runs on another thread it answers that the market is loading,
// and the book once loaded.
TEST_F(BetfairMarketCatalogueThreads, MetaAnswersLoadingWhileALoadRunsOnAnotherThreadThenTheBook) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    std::shared_ptr<BetfairMarket> greyhounds = market(client, "1.197931750");
    // A 300 ms delay holds the catalogue answer so the meta can be read while the load is still in
    // flight.
    script(
        std::string(R"({"path": ")") + kCataloguePath +
        R"(", "delay_ms": 300, "json": [{"marketId": "1.197931750", "marketName": "OR 280m", "runners": []}]})");
    std::thread loader([&] { EXPECT_EQ(greyhounds->loadMarket(), 0); });
    // Waiting until the fake has the request proves the load has started before the meta is read.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo(kCataloguePath).empty(); }));
    EXPECT_EQ(greyhounds->asJsonMeta(), BetfairMarket::kWaitingMeta);
    loader.join();
    EXPECT_TRUE(greyhounds->isLoaded());
    const std::string meta = greyhounds->asJsonMeta();
    EXPECT_NE(meta, BetfairMarket::kWaitingMeta);
    // The loaded meta carries the market name from the delayed answer.
    EXPECT_NE(meta.find("OR 280m"), std::string::npos);
}
