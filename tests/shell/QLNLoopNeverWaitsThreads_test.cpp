// The loop never waits: with every exchange call the program makes hung (the
// REST calls of catalogue, book, orders, account, menus and session, the
// publisher's service, and both streams), every operation of the request
// interface, enumerated from the dispatcher's own table, and a static file are
// sent through the loopback gateway in turn. The threads that open requests
// (the gateway's loop, the engine's IO thread) must never be held by a handler
// for more than 100 ms (measured in the handler, QLNLoopHolds), and a poll sent
// meanwhile must be answered. A failure names the handler.
//
// The same family floods one market and each lane past its bound, hangs many
// markets' placeOrders beside a healthy one, and fires stops on hung markets
// while no thread can be started, down to the lowest descriptor limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNLoopHolds.h"
#include "bridge/QLNOutsideBrowser.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornUserFile.h"
#include "foundation/vornThread.h"
#include "integration/MenuCloudFakeTest.h"
#include "integration/OrderScenarioStream.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNDescriptorBudget.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunnerWorkers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMostHoldMicros = 100 * 1000;
constexpr const char* kLoaded = "1.125875600";  // its catalogue loads before the exchange hangs
constexpr const char* kCatalogue = "/exchange/betting/rest/v1.0/listMarketCatalogue/";

// A tool of a bet item that does nothing.
constexpr const char* kNoTool = "{\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": \"T\"}";

// A request the dispatcher runs (it passes the reader's checks): the path after
// "/api/" and, for a POST, its form body.
struct Sample {
    std::string target;
    std::string body;  // empty: a GET
};

std::string form(const char* key, const std::string& json) {
    return std::string(key) + "=" + bridge_test::encoded(json);
}

// One sample of every operation, by the table's path.
std::map<std::string, Sample> samples() {
    const std::string market = std::string("\"marketId\": \"") + kLoaded + "\"";
    const std::string bet = "{\"market\": \"" + std::string(kLoaded) +
                            "\", \"selection\": \"99\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"2\", "
                            "\"staketype\": \"S\", \"category\": \"original\", \"persist\": \"0\", \"ordertype\": "
                            "\"LIMIT\", \"tickoffset\": " +
                            kNoTool + ", \"stoploss\": " + kNoTool + ", \"fillorkill\": {\"active\": 0, \"seconds\": 0}}";
    const std::string hedgeAt = form("bets", "{\"bets\": [{" + market + ", \"selectionId\": \"99\", \"price\": \"10\"}]}");
    return {
        {"placeBets", {"placeBets", form("bets", "{\"bets\": [" + bet + "]}")}},
        {"cancelBetsOnSide",
         {"cancelBetsOnSide", form("bets", "{\"bets\": [{" + market + ", \"selectionId\": \"99\", \"side\": \"back\"}]}")}},
        {"cancelBetsAtPrice",
         {"cancelBetsAtPrice",
          form("bets", "{\"bets\": [{" + market + ", \"selectionId\": \"99\", \"side\": \"back\", \"price\": \"3\"}]}")}},
        {"cancelBet", {"cancelBet", form("bets", "{\"bets\": [{" + market + ", \"betId\": \"400000000001\"}]}")}},
        {"layHedgeBetAtPrice", {"layHedgeBetAtPrice", hedgeAt}},
        {"backHedgeBetAtPrice", {"backHedgeBetAtPrice", hedgeAt}},
        {"hedge",
         {"hedge", form("bets", "{\"bets\": [{" + market +
                                    ", \"selectionId\": \"99\", \"price\": \"5\", \"side\": \"lay\", \"amount\": \"5\"}]}")}},
        {"cancelAllMarketBets", {"cancelAllMarketBets", std::string("marketId=") + kLoaded}},
        {"repriceBet",
         {"repriceBet", form("betMove", "{\"betMove\": {" + market +
                                            ", \"selectionId\": \"99\", \"fromPrice\": \"3\", \"toPrice\": \"4\", "
                                            "\"side\": \"back\"}}")}},
        {"persistBet",
         {"persistBet",
          form("bets", "{\"bets\": [{" + market + ", \"betId\": \"400000000001\", \"persistence\": \"PERSIST\"}]}")}},
        {"getMarketDelta", {"getMarketDelta", ""}},
        {"getMarketRefresh", {"getMarketRefresh", ""}},
        {"getMarketMeta", {"getMarketMeta", ""}},
        {"updateStopEntry", {"updateStopEntry", form("stopentry", "{" + market + ", \"selectionId\": \"99\"}")}},
        {"setActiveMarket", {"setActiveMarket/1x7001", ""}},  // the market still loading stays active
        {"menuHorseRacingTodaysCard", {"menuHorseRacingTodaysCard", ""}},
        {"menuGreyhoundRacingTodaysCard", {"menuGreyhoundRacingTodaysCard", ""}},
        {"menuSoccerFixtures", {"menuSoccerFixtures", ""}},
        {"menuTennisFixtures", {"menuTennisFixtures", ""}},
        {"menuSport", {"menuSport", "sport=Horse%20Racing"}},
        {"menuEvent", {"menuEvent/1x7001", ""}},
        {"menuToggleFavourite", {"menuToggleFavourite/7", ""}},
        {"menuOpenMarket", {"menuOpenMarket/1x7002", ""}},
        {"initmenus", {"initmenus", ""}},
        {"emailFromUsername", {"emailFromUsername/quillon", ""}},
        {"login", {"login/quillon/secret/", ""}},
        {"checklogin", {"checklogin", ""}},
        {"showVideo", {"showVideo/1x125875600", ""}},
        {"defaults/get/", {"defaults/get/", "name=default"}},
        {"defaults/set/", {"defaults/set/", form("settings", "{\"a\": 1}") + "&name=default"}},
        {"market/settings/save/", {"market/settings/save/", std::string("marketId=") + kLoaded + "&settings=%7B%7D"}},
        {"market/settings/get/", {"market/settings/get/1x125875600", ""}},
        {"messages/get/", {"messages/get/", ""}},
        {"betfaircharges/show/", {"betfaircharges/show/", ""}},
        {"logout/", {"logout/", ""}},
        {"resetApiDelay/", {"resetApiDelay/", ""}},
        {"getCurrentOrders/", {"getCurrentOrders/", ""}},
    };
}

class QLNLoopNeverWaitsThreads : public MenuCloudFakeTest {
protected:
    static void SetUpTestSuite() {
        MenuCloudFakeTest::SetUpTestSuite();
        char pattern[] = "/tmp/qln-loop-data-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", made ? made : "/tmp", 1);
        // Both streams connect to a listener that never answers (no TLS handshake).
        if (fake && fake->running()) {
            const int silent = fake->listen("hung-stream", "silent");
            setenv(vornConfig::kStreamUrlVar, ("https://localhost:" + std::to_string(silent)).c_str(), 1);
            vornConfig::instance()->reload();
        }
    }
    static void TearDownTestSuite() {
        unsetenv("XDG_DATA_HOME");
        unsetenv(vornConfig::kStreamUrlVar);
        MenuCloudFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        bridge_test::useTestResources();
        QLNOutsideBrowser::setLauncher([](const std::vector<std::string>&) {});
        BetfairNG::terminate();
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
        CefEngineThreads::StartThreads();
        QLNLoopbackGateway::Options options;
        options.port = 0;
        ASSERT_TRUE(gateway.Start(options)) << gateway.error();
        cookie = shell_test::sessionCookie(gateway.PageURL(""));
        ASSERT_FALSE(cookie.empty());
    }
    void TearDown() override {
        for (int fd : waiting) close(fd);
        if (opening >= 0) close(opening);
        gateway.Stop();
        // The hung calls end as the fake exchange goes (their connections close).
        fake->stop();
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
        QLNOutsideBrowser::setLauncher(nullptr);
        EXPECT_TRUE(bridge_test::releaseClient());
        MenuCloudFakeTest::TearDown();
    }

    // The request for `sample` (a static file when its target begins with "/").
    std::string request(const Sample& sample) const {
        const std::string path = sample.target[0] == '/' ? sample.target : "/api/" + sample.target;
        std::string text = (sample.body.empty() ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: " +
                           gateway.Authority() + "\r\nCookie: " + cookie + "\r\n";
        if (!sample.body.empty())
            text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(sample.body.size()) + "\r\n";
        return text + "\r\n" + sample.body;
    }

    // Starts the gateway again with `places` places (a new key and cookie).
    void Restart(size_t places) {
        gateway.Stop();
        QLNLoopbackGateway::Options options;
        options.port = 0;
        options.maxConnections = places;
        ASSERT_TRUE(gateway.Start(options)) << gateway.error();
        cookie = shell_test::sessionCookie(gateway.PageURL(""));
        ASSERT_FALSE(cookie.empty());
    }

    // Logs in and loads kLoaded (the healthy market) and `alsoLoaded` (when
    // given), then leaves every call of the exchange, the identity service and
    // the publisher unanswered, while a market whose opening waits on its
    // catalogue is the active one (on `opening`, left open).
    void HangEveryExchangeCall(const char* alsoLoaded = nullptr) {
        LogInAndLoad(alsoLoaded);
        if (HasFatalFailure()) return;
        script(R"({"path": "*", "action": "silent", "times": -1})");
        opening = shell_test::connectTo(gateway.port());
        ASSERT_TRUE(shell_test::sendText(opening, request({"menuOpenMarket/1x7001", ""})));
        ASSERT_TRUE(waitUntil([&] { return !requestsTo(kCatalogue).empty(); }));
    }

    // Logs in and loads kLoaded and `alsoLoaded` (when given), the menus and
    // the version verdict; the exchange's record is cleared after.
    void LogInAndLoad(const char* alsoLoaded = nullptr) {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        client->streamMarket->startMarketStream();
        client->streamMarket->startOrdersStream();
        client->setOrderCallTimeoutMillis(2000);
        client->setMarketLoadLimitMillis(2000);
        ASSERT_NE(client->menuOpenMarket(kLoaded).find("market-loaded"), std::string::npos);
        if (alsoLoaded) {
            ASSERT_NE(client->menuOpenMarket(alsoLoaded).find("market-loaded"), std::string::npos);
        }
        int code = 0;
        std::string message;
        ASSERT_EQ(client->getAllEventTypes(0, code, message), 0) << message;
        std::string version, latest;
        ASSERT_TRUE(client->isValidVersion(version, latest));  // the verdict is kept: gated rows ask no more
        client.reset();
        ASSERT_TRUE(fake->clear());
    }

    // Fails, naming the handler, when one held the thread that opened it over
    // 100 ms since the last QLNLoopHolds::reset (`asked`: what was being sent).
    static void ExpectNoLongHold(const std::string& asked) {
        for (const auto& hold : client::QLNLoopHolds::longestMicros())
            EXPECT_LT(hold.second, kMostHoldMicros)
                << "handler " << hold.first << " held the thread that opened it for " << hold.second / 1000
                << " ms (asked: " << asked << ")";
    }

    // Sends every operation of the request interface (from the dispatcher's own
    // table) and a static file in turn, each on a new connection, with a poll
    // on another connection meanwhile: the poll is answered, and no handler
    // holds its thread over 100 ms. Connections whose request waits on a worker
    // are left open (`waiting`).
    void SendEveryRequest() {
        std::vector<std::pair<std::string, Sample>> cases;
        const std::map<std::string, Sample> known = samples();
        for (const std::string& path : client::QLNSchemeHandler::operationPaths()) {
            auto found = known.find(path);
            if (found == known.end()) {
                ADD_FAILURE() << "operation " << path << " has no sample request here: add one";
                continue;
            }
            cases.emplace_back(path, found->second);
        }
        cases.emplace_back("static file", Sample{"/QuillonResources/ladder.html", ""});

        const int poller = shell_test::connectTo(gateway.port());
        for (const auto& each : cases) {
            const std::string& handler = each.first;
            client::QLNLoopHolds::reset();
            const int fd = shell_test::connectTo(gateway.port());
            ASSERT_TRUE(shell_test::sendText(fd, request(each.second))) << handler;
            // Meanwhile a poll on another connection is answered.
            const auto polled = Clock::now();
            ASSERT_TRUE(shell_test::sendText(poller, request({"checklogin", ""})));
            const shell_test::Response poll = shell_test::parse(shell_test::readResponse(poller, false, 5000));
            EXPECT_EQ(poll.status, 200) << "a poll sent while " << handler << " was asked went unanswered";
            EXPECT_LT(Clock::now() - polled, std::chrono::seconds(1)) << "a poll waited behind " << handler;
            // The request's own answer, unless it waits on the exchange (on a worker).
            const shell_test::Response answer = shell_test::parse(shell_test::readResponse(fd, false, 250));
            if (answer.status != 0) {
                EXPECT_EQ(answer.body.find("Invalid parameters"), std::string::npos) << handler << ": " << answer.body;
                close(fd);
            } else {
                waiting.push_back(fd);
            }
            ExpectNoLongHold(handler);
        }
        close(poller);
    }

    // Sends `sample` `count` times at once, each on a new connection; half a
    // second later those not answered are kept waiting (`waiting`), the
    // others closed, each answer given to `answered`. Returns how many wait.
    int Flood(const Sample& sample, int count, const std::function<void(const shell_test::Response&)>& answered) {
        const std::string text = request(sample);
        std::vector<int> sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(shell_test::connectTo(gateway.port()));
            EXPECT_TRUE(shell_test::sendText(sockets.back(), text)) << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int held = 0;
        for (int fd : sockets) {
            const shell_test::Response answer = shell_test::parse(shell_test::readResponse(fd, false, 20));
            if (answer.status == 0) {
                waiting.push_back(fd);
                ++held;
                continue;
            }
            close(fd);
            answered(answer);
        }
        return held;
    }

    // While lanes are flooded: the pages load, the key is exchanged, the polls
    // are answered, a market's opening is taken (not refused: it waits on its
    // catalogue), and a bet on the healthy market reaches the exchange.
    void ExpectThePagesServed() {
        const std::string pageLoad = request({"/QuillonResources/ladder.html", ""});
        for (int i = 0; i < 10; ++i) EXPECT_EQ(AnsweredAtOnce(pageLoad).status, 200) << "page load " << i;
        const std::string keyTarget = gateway.PageURL("").substr(gateway.BaseURL().size());
        EXPECT_EQ(AnsweredAtOnce(shell_test::get(gateway.Authority(), keyTarget)).status, 303) << "the key exchange";
        for (const char* poll : {"getMarketDelta", "getMarketMeta", "getCurrentOrders/", "messages/get/"})
            EXPECT_EQ(AnsweredAtOnce(request({poll, ""})).status, 200) << poll;
        const int opening = shell_test::connectTo(gateway.port());
        EXPECT_TRUE(shell_test::sendText(opening, request({"menuOpenMarket/1x7009", ""})));
        const shell_test::Response opened = shell_test::parse(shell_test::readResponse(opening, false, 500));
        EXPECT_NE(opened.status, 503) << "a market's opening: " << opened.body;
        waiting.push_back(opening);

        const char* const kPlaceOrders = "/exchange/betting/rest/v1.0/placeOrders/";
        const size_t before = requestsTo(kPlaceOrders).size();
        const shell_test::Response bet =
            shell_test::parse(shell_test::roundTrip(gateway.port(), request(samples().at("placeBets")), 5000));
        EXPECT_EQ(bet.status, 200) << bet.body;
        EXPECT_TRUE(waitUntil([&] { return requestsTo(kPlaceOrders).size() > before; })) << "the bet was not sent";
    }

    // Ten page loads and the polls, each answered within 3 s.
    void ExpectPagesAndPollsAnswered() {
        const std::string pageLoad = request({"/QuillonResources/ladder.html", ""});
        for (int i = 0; i < 10; ++i) EXPECT_EQ(AnsweredAtOnce(pageLoad).status, 200) << "page load " << i;
        for (const char* poll : {"getMarketDelta", "getMarketMeta", "getCurrentOrders/", "messages/get/"})
            EXPECT_EQ(AnsweredAtOnce(request({poll, ""})).status, 200) << poll;
    }

    // `request`'s answer on a new connection within 3 s; status 0 when none came.
    shell_test::Response AnsweredAtOnce(const std::string& text) const {
        const auto asked = Clock::now();
        shell_test::Response answer = shell_test::parse(shell_test::roundTrip(gateway.port(), text, 3000));
        if (Clock::now() - asked >= std::chrono::seconds(3)) answer.status = 0;
        return answer;
    }

    QLNLoopbackGateway gateway;
    std::string cookie;
    int opening = -1;
    std::vector<int> waiting;  // connections whose request waits on a worker
};

}  // namespace

TEST_F(QLNLoopNeverWaitsThreads, NoHandlerHoldsTheLoopWhileEveryExchangeCallHangs) {
    HangEveryExchangeCall();
    SendEveryRequest();
}

// A suite of its own: the fake exchange goes at the end of each test above.
class QLNLoopNeverWaitsFloodThreads : public QLNLoopNeverWaitsThreads {};

// The same with one hung market's queue flooded beyond its bound, at the
// fewest places the gateway runs with (the lowest descriptor limit): the
// flood's requests past the bound are answered at once that the market is
// busy and nothing was done, and they keep no places from the pages, the key
// exchange, the settings, the polls or a healthy market's bet. (Every one of
// them waited for its turn, holding its place, and every place went to them.)
TEST_F(QLNLoopNeverWaitsFloodThreads, OneMarketsFloodBeyondItsBoundHoldsOnlyItsOwnPlaces) {
    Restart(QLNDescriptorBudget::kFewestPlaces);
    HangEveryExchangeCall();
    const int most = 1 + CefEngineThreads::kLaneWaiting;
    const int sent = int(QLNDescriptorBudget::kFewestPlaces) + 4;
    client::QLNLoopHolds::reset();
    std::vector<int> flood;
    for (int i = 0; i < sent; ++i) {
        flood.push_back(shell_test::connectTo(gateway.port()));
        ASSERT_TRUE(shell_test::sendText(flood.back(), request({"menuOpenMarket/1x7003", ""})));
    }
    // Answered at once: past the market's bound, that it is busy; past the
    // gateway's places while none may go, that there are too many connections.
    int busy = 0;
    int held = 0;
    for (int fd : flood) {
        const shell_test::Response answer = shell_test::parse(shell_test::readResponse(fd, false, 500));
        if (answer.status == 0) {
            waiting.push_back(fd);  // its turn comes
            ++held;
            continue;
        }
        close(fd);
        if (answer.body.find("Too many connections.") != std::string::npos) {
            EXPECT_EQ(answer.status, 503) << answer.body;
        } else if (answer.body.find("is busy") != std::string::npos) {
            EXPECT_EQ(answer.status, 503) << answer.body;
            EXPECT_EQ(answer.header("Content-Type"), "application/json") << answer.body;
            EXPECT_NE(answer.body.find("\"respCode\": -1001"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find("market 1.7003 is busy"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find("nothing was done"), std::string::npos) << answer.body;
            ++busy;
        } else {
            ++held;  // had its turn (its opening's limit passed)
        }
    }
    EXPECT_LE(held, most) << "requests of one market kept waiting";
    EXPECT_GE(busy, sent - int(QLNDescriptorBudget::kFewestPlaces) - most) << "answered that the market is busy";
    ExpectNoLongHold("the flood of one market");

    SendEveryRequest();
    ExpectThePagesServed();
    const shell_test::Response settings = AnsweredAtOnce(request({"defaults/get/", "name=default"}));
    EXPECT_EQ(settings.status, 200) << "the settings";
}

// A disk whose every sync takes 2 s (the settings files' folder on a slow or
// failing drive), released when the test ends.
class SlowDisk {
public:
    SlowDisk() { vornUserFile::setSync(&Sync); }
    ~SlowDisk() {
        {
            std::lock_guard<std::mutex> guard(lock());
            released() = true;
        }
        wake().notify_all();
        vornUserFile::setSync(nullptr);
    }

private:
    static int Sync(int fd) {
        std::unique_lock<std::mutex> guard(lock());
        wake().wait_for(guard, std::chrono::seconds(2), [] { return released(); });
        return ::fsync(fd);
    }
    static std::mutex& lock() {
        static std::mutex instance;
        return instance;
    }
    static std::condition_variable& wake() {
        static std::condition_variable instance;
        return instance;
    }
    static bool& released() {
        static bool instance = false;
        return instance;
    }
};

class QLNLoopNeverWaitsLanesThreads : public QLNLoopNeverWaitsThreads {};

// Every lane flooded beyond its bound in turn, each flood left waiting, at the
// fewest places the gateway runs with: the settings files on a disk whose
// every sync takes 2 s, the login and logout, the menus and two markets on the
// hung exchange. Each lane keeps at most its bound waiting and the rest is
// answered at once that it is busy; together they leave the pages, the key
// exchange, the polls, a market's opening and a healthy bet served. (The
// settings saves queued without a bound and took every place: the pages, the
// key exchange and the bet were refused as too many connections.)
TEST_F(QLNLoopNeverWaitsLanesThreads, EveryLaneFloodedAtOnceHoldsABoundedShare) {
    Restart(QLNDescriptorBudget::kFewestPlaces);
    HangEveryExchangeCall();
    const SlowDisk disk;
    const int most = 1 + CefEngineThreads::kLaneWaiting;
    const int sent = int(QLNDescriptorBudget::kFewestPlaces) + 4;
    const struct {
        const char* lane;  // as the busy answer names it
        const char* busy;  // what it says of it
        Sample sample;
    } floods[] = {
        {"the settings files", "the settings files are busy", samples().at("defaults/set/")},
        {"the session (login and logout)", "the session (login and logout) is busy", samples().at("login")},
        {"the menus", "the menus are busy", samples().at("initmenus")},
        {"market 1.7003", "market 1.7003 is busy", {"menuOpenMarket/1x7003", ""}},
        {"market 1.7004", "market 1.7004 is busy", {"menuOpenMarket/1x7004", ""}},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.lane);
        client::QLNLoopHolds::reset();
        int busy = 0;
        const int held = Flood(flood.sample, sent, [&](const shell_test::Response& answer) {
            if (answer.body.find(flood.busy) == std::string::npos) return;
            EXPECT_EQ(answer.status, 503) << answer.body;
            EXPECT_NE(answer.body.find("\"respCode\": -1001"), std::string::npos) << answer.body;
            ++busy;
        });
        EXPECT_LE(held, most) << "requests of one lane kept waiting";
        EXPECT_GE(busy, sent - int(QLNDescriptorBudget::kFewestPlaces)) << "answered that the lane is busy";
        ExpectNoLongHold(flood.lane);
    }
    ExpectThePagesServed();
}

// 1,000 settings saves at once, each sync of the settings folder taking 2 s,
// with the exchange answering and the gateway at its 256 places: the saves
// past the settings files' bound are answered at once that they are busy (or,
// while the flood fills the places, that there are too many connections),
// and the pages, the key exchange, the polls, a market's opening and a bet go
// on. (742 were refused and the queued rest held every place: every page
// load, the key exchange and the bet were refused.)
TEST_F(QLNLoopNeverWaitsLanesThreads, AThousandSettingsSavesOnASlowDiskLeaveThePagesServed) {
    rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit kept = limit;
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;  // the flood's 1,000 and the gateway's bound, within this process
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    LogInAndLoad();
    const SlowDisk disk;
    const int held = Flood(samples().at("defaults/set/"), 1000, [](const shell_test::Response& answer) {
        EXPECT_EQ(answer.status, 503) << answer.body;
    });
    EXPECT_LE(held, 1 + CefEngineThreads::kLaneWaiting) << "settings saves kept waiting";
    ExpectThePagesServed();
    const shell_test::Response opened =
        shell_test::parse(shell_test::roundTrip(gateway.port(), request({"menuOpenMarket/1x125875592", ""}), 5000));
    EXPECT_NE(opened.body.find("market-loaded"), std::string::npos) << opened.body;
    setrlimit(RLIMIT_NOFILE, &kept);
}

class QLNLoopNeverWaitsNoThreadThreads : public QLNLoopNeverWaitsThreads {};

// The same while no thread can be started for order work: the order workers
// started ahead take what they can, the rest is answered at once as not sent,
// and none of it runs on the thread that opened it. A healthy market's bet is
// then placed by a worker the hung market's calls left free. (The bets and
// cancels ran on the IO thread, holding every page's file and request behind
// the exchange.)
TEST_F(QLNLoopNeverWaitsNoThreadThreads, NoHandlerHoldsTheLoopWhileEveryExchangeCallHangsAndNoThreadCanStart) {
    constexpr const char* kHealthy = "1.125875592";
    struct Restored {
        ~Restored() { BetfairOrderWorkers::instance().setLauncher(nullptr); }
    } restored;
    BetfairOrderWorkers& workers = BetfairOrderWorkers::instance();
    ASSERT_EQ(workers.prestart(), workers.workers());
    workers.setLauncher([](const char*, std::function<void()>) { return false; });
    HangEveryExchangeCall(kHealthy);
    SendEveryRequest();
    ExpectPagesAndPollsAnswered();

    // The exchange answers again, but the hung market's calls still wait on theirs.
    ASSERT_TRUE(fake->clear());
    const std::string bet = "{\"market\": \"1x125875592\", \"selection\": \"6412775\", \"side\": \"back\", "
                            "\"price\": \"3\", \"betsize\": \"2\", \"staketype\": \"S\", \"category\": "
                            "\"original\", \"persist\": \"0\", \"ordertype\": \"LIMIT\", \"tickoffset\": " +
                            std::string(kNoTool) + ", \"stoploss\": " + kNoTool +
                            ", \"fillorkill\": {\"active\": 0, \"seconds\": 0}}";
    const shell_test::Response placed = shell_test::parse(
        shell_test::roundTrip(gateway.port(), request({"placeBets", form("bets", "{\"bets\": [" + bet + "]}")}), 5000));
    EXPECT_EQ(placed.status, 200);
    EXPECT_NE(placed.body.find("\"respCode\": 0"), std::string::npos) << placed.body;
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& sent : requestsTo("/exchange/betting/rest/v1.0/placeOrders/"))
            if (sent.body.find(kHealthy) != std::string::npos) return true;
        return false;
    })) << "the healthy market's bet did not reach the exchange";
}

namespace {

constexpr const char* kPlaceOrders = "/exchange/betting/rest/v1.0/placeOrders/";

// Markets whose placeOrders never answers ("1.99300000NN", their catalogues
// scripted), beside kLoaded and the healthy kHealthy, where nothing waits.
class QLNLoopNeverWaitsHungMarketsThreads : public QLNLoopNeverWaitsThreads {
protected:
    static constexpr const char* kHealthy = "1.125875592";

    void TearDown() override {
        vornRefuseThreads(false);
        QLNLoopNeverWaitsThreads::TearDown();
        BetfairOrderWorkers::instance().start(BetfairOrderWorkers::kFewestWorkers);
    }

    static std::string hungMarket(int index) {
        return "1.99300" + std::to_string(100000 + index).substr(1);  // 1.99300000NN
    }

    // Logs in, opens kLoaded, kHealthy and `count` more markets of `runners`
    // runners each (selections 99, 100, ...), and (when `hang`) leaves the
    // latter's placeOrders unanswered.
    void OpenMarkets(int count, int runners = 1, bool hang = true) {
        std::string listed;
        for (int runner = 0; runner < runners; ++runner)
            listed += std::string(runner ? ", " : "") + R"({"selectionId": )" + std::to_string(99 + runner) +
                      R"(, "runnerName": "Hung )" + std::to_string(runner) + R"(", "handicap": 0.0, "sortPriority": )" +
                      std::to_string(runner + 1) + "}";
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        client->setMarketLoadLimitMillis(2000);
        ASSERT_NE(client->menuOpenMarket(kLoaded).find("market-loaded"), std::string::npos);
        ASSERT_NE(client->menuOpenMarket(kHealthy).find("market-loaded"), std::string::npos);
        for (int index = 0; index < count; ++index) {
            const std::string id = hungMarket(index);
            const std::string entry =
                R"({"marketId": ")" + id + R"(", "marketName": "Match Odds", "marketStartTime": )"
                R"("2030-06-01T14:30:00.000Z", "totalMatched": 0.0, "description": {"persistenceEnabled": true, )"
                R"("bspMarket": false, "marketTime": "2030-06-01T14:30:00.000Z", "suspendTime": )"
                R"("2030-06-01T14:30:00.000Z", "bettingType": "ODDS", "turnInPlayEnabled": true, "marketType": )"
                R"("MATCH_ODDS", "regulator": "GIBRALTAR REGULATOR", "marketBaseRate": 5.0, "discountAllowed": )"
                R"(true, "wallet": "UK wallet", "rules": "Rules", "rulesHasDate": false}, "eventType": {"id": )"
                R"("1", "name": "Soccer"}, "event": {"id": "2993)" + std::to_string(1000 + index) +
                R"(", "name": "Hung v Hung", "countryCode": "GB", "timezone": "Europe/London", "openDate": )"
                R"("2030-06-01T14:30:00.000Z"}, "runners": [)" + listed + "]}";
            script(R"({"path": ")" + std::string(kCatalogue) + R"(", "body_contains": "\")" + id +
                   R"(\"", "times": -1, "json": [)" + entry + "]}");
            ASSERT_NE(client->menuOpenMarket(id).find("market-loaded"), std::string::npos) << id;
        }
        ASSERT_TRUE(fake->clear());
        if (!hang) return;
        script(R"({"path": ")" + std::string(kPlaceOrders) +
               R"(", "body_contains": "1.99300", "action": "silent", "times": -1})");
    }

    // A placeBets request of one back of `size` at 3.00 on `market`,
    // selection `selection`, with the stop loss `stopLoss`.
    std::string Bet(const std::string& market, const std::string& selection = "99", const char* size = "2",
                    const char* stopLoss = kNoTool) const {
        const std::string bet = "{\"market\": \"" + market + "\", \"selection\": \"" + selection +
                                "\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"" + size +
                                "\", \"staketype\": \"S\", \"category\": \"original\", \"persist\": \"0\", "
                                "\"ordertype\": \"LIMIT\", \"tickoffset\": " +
                                std::string(kNoTool) + ", \"stoploss\": " + stopLoss +
                                ", \"fillorkill\": {\"active\": 0, \"seconds\": 0}}";
        return request({"placeBets", form("bets", "{\"bets\": [" + bet + "]}")});
    }

    // `perMarket` bets on each of `markets` hung markets, all sent at once
    // (their connections left open), until every hung market's first reached
    // the exchange.
    void BetOnHungMarkets(int markets, int perMarket) {
        for (int bet = 0; bet < perMarket; ++bet)
            for (int market = 0; market < markets; ++market) {
                waiting.push_back(shell_test::connectTo(gateway.port()));
                ASSERT_TRUE(shell_test::sendText(waiting.back(), Bet(hungMarket(market))));
            }
        EXPECT_TRUE(waitUntil([&] { return int(requestsTo(kPlaceOrders).size()) >= markets; }, 3000))
            << requestsTo(kPlaceOrders).size() << " of " << markets << " hung markets' bets sent";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their later bets take what they may
    }

    // With the order workers the gateway's budget covers, `bets` bets on each
    // of `markets` hung markets, then a healthy market's bet sent within 1 s.
    void HealthyBetBesideHungMarkets(int markets, int bets) {
        Restart(512);
        const int workers = int(gateway.budget().orderWorkers);
        ASSERT_EQ(BetfairOrderWorkers::instance().start(workers), workers);
        ASSERT_NO_FATAL_FAILURE(OpenMarkets(markets));
        ASSERT_NO_FATAL_FAILURE(BetOnHungMarkets(markets, bets));
        ExpectHealthyBetSentWithinASecond();
    }

    // A bet on kHealthy is answered as sent and reaches the exchange within
    // its second.
    void ExpectHealthyBetSentWithinASecond() {
        auto healthySent = [] {
            size_t count = 0;
            for (const auto& each : requestsTo(kPlaceOrders)) count += each.body.find(kHealthy) != std::string::npos;
            return count;
        };
        const size_t before = healthySent();
        const auto asked = Clock::now();
        const int fd = shell_test::connectTo(gateway.port());
        ASSERT_TRUE(shell_test::sendText(fd, Bet(kHealthy, "6412775")));
        const bool sent = waitUntil([&] { return healthySent() > before; }, 1000);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        EXPECT_TRUE(sent) << "the healthy market's bet was not sent within 1 s (" << took << " ms)";
        const shell_test::Response answer = shell_test::parse(shell_test::readResponse(fd, false, 3000));
        close(fd);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_NE(answer.body.find("\"respCode\": 0"), std::string::npos) << answer.body;
    }
};

}  // namespace

// A suite for each test: the fake exchange goes at the end of each (its hung calls end).
class QLNLoopNeverWaitsFortyHungThreads : public QLNLoopNeverWaitsHungMarketsThreads {};
class QLNLoopNeverWaitsFourHungThreads : public QLNLoopNeverWaitsHungMarketsThreads {};

// Hung markets hold only themselves: 40 markets with 8 bets each, and 4 with
// 4 each, all hung in placeOrders, leave a worker for a healthy market's bet,
// sent within its second. (The 16 order workers took 4 a market, so four hung
// markets held them all and the healthy bet was answered "nothing was sent".)
TEST_F(QLNLoopNeverWaitsFortyHungThreads, ABetOnAHealthyMarketIsSentWithinASecond) {
    HealthyBetBesideHungMarkets(40, 8);
}

TEST_F(QLNLoopNeverWaitsFourHungThreads, ABetOnAHealthyMarketIsSentWithinASecond) {
    HealthyBetBesideHungMarkets(4, 4);
}

namespace {

// Hung markets with stops set through the gateway as a page sets them, at the
// lowest descriptor limit the program starts with (its fewest places and
// order workers): the test stands in for the markets' streams, bringing their
// definitions, trades and order reports (from the fake's book).
class QLNLoopNeverWaitsStopsThreads : public QLNLoopNeverWaitsHungMarketsThreads {
protected:
    // A 3-tick stop loss of type N: a back at 3.00 fires at 3.15.
    static constexpr const char* kStop =
        "{\"active\": 1, \"type\": \"N\", \"ticks\": 3, \"percent\": 0, \"ticksorpercent\": \"T\"}";

    // A back of 10 at 3.00 with its stop on each of `runners` runners of each
    // of `markets` markets, placed through the gateway as a page places it and
    // matched whole. Then placeOrders hangs, no thread can be started, and a
    // trade passes every stop at once: each market's stops take the order
    // workers its bound allows, and the pages, the polls and a healthy
    // market's bet are served meanwhile. Once the hang ends (threads still
    // refused, then allowed again; the prices and the loop's passes going on)
    // every stop has placed its lay once, and none is left closing with
    // nothing sent.
    void StopsFireWhileOrdersHang(int markets, int runners) {
        const int stops = markets * runners;
        const int held = markets * std::min(runners, BetfairOrderWorkers::kPerMarket);
        ASSERT_NO_FATAL_FAILURE(StartAtTheLowestLimit());
        ASSERT_NO_FATAL_FAILURE(ArmStops(markets, runners));
        control("/_fake/orders/fault",
                "{\"operation\": \"placeOrders\", \"hold\": true, \"times\": " + std::to_string(held) + "}");
        vornRefuseThreads(true);
        Trade(markets, runners, "3.15");
        EXPECT_TRUE(waitUntil([&] { return HeldReplies() == held; }, 3000))
            << HeldReplies() << " of " << held << " stops' lays reached the exchange";
        Trade(markets, runners, "3.2");  // prices go on meanwhile

        ExpectPagesAndPollsAnswered();
        ExpectHealthyBetSentWithinASecond();

        control("/_fake/orders/clear_faults", "{}");
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(refused ? "threads refused" : "threads allowed again");
            vornRefuseThreads(refused);
            for (int turn = 0; turn < 3; ++turn) {
                vornClock::advance(1);
                client->ledger().retryCloseDuties();
                Trade(markets, runners, "3.2");
                ASSERT_TRUE(waitUntil([&] { return BetfairOrderWorkers::instance().pending() == 0; }));
            }
            const std::map<std::string, int> lays = LaysBySelection();
            EXPECT_EQ(lays.size(), size_t(stops)) << "a stop's lay was never placed";
            for (const auto& each : lays) EXPECT_EQ(each.second, 1) << each.first << ": its stop laid twice";
        }
        // Every stop that quitting names as closing has its lay: once they
        // match, the positions are flat and no stop is left.
        EXPECT_EQ(NamedAtQuit("(closing)"), stops) << BetfairLedger::quitWarning();
        ReportTheBook(markets);
        MatchAll("LAY");
        ReportTheBook(markets);
        EXPECT_TRUE(waitUntil([&] { return NamedAtQuit("the stop loss of") == 0; }, 3000))
            << BetfairLedger::quitWarning();
    }

    // The gateway at its fewest places, and the order workers and price
    // checks started as the program starts them at the lowest descriptor limit.
    void StartAtTheLowestLimit() {
        Restart(QLNDescriptorBudget::kFewestPlaces);
        ASSERT_EQ(BetfairOrderWorkers::instance().start(int(QLNDescriptorBudget::kOrderCalls)),
                  int(QLNDescriptorBudget::kOrderCalls));
        ASSERT_EQ(BetfairRunnerWorkers::instance().prestart(), BetfairRunnerWorkers::kMaxThreads);
    }

    // Opens `markets` markets of `runners` runners, open on their market
    // stream, and arms a stop on each runner: a back of 10 at 3.00 with its
    // stop, placed through the gateway as a page places it and matched whole
    // as the order stream reports it. The fake's record is cleared after.
    void ArmStops(int markets, int runners) {
        ASSERT_NO_FATAL_FAILURE(OpenMarkets(markets, runners, false));
        MarketChange(markets, "\"marketDefinition\": {\"status\": \"OPEN\", \"betDelay\": 0}");
        for (int market = 0; market < markets; ++market)
            for (int runner = 0; runner < runners; ++runner) {
                const shell_test::Response placed = shell_test::parse(shell_test::roundTrip(
                    gateway.port(), Bet(hungMarket(market), std::to_string(99 + runner), "10", kStop), 5000));
                ASSERT_NE(placed.body.find("\"respCode\": 0"), std::string::npos) << placed.body;
            }
        ASSERT_TRUE(waitUntil([&] { return int(requestsTo(kPlaceOrders).size()) >= markets * runners; }));
        ASSERT_TRUE(waitUntil([&] { return BetfairOrderWorkers::instance().pending() == 0; }));
        MatchAll("BACK");
        ReportTheBook(markets);
        ASSERT_EQ(NamedAtQuit("(armed)"), markets * runners) << BetfairLedger::quitWarning();
        ASSERT_TRUE(fake->clear());
    }

    // Hands every market's order stream reader the fake's book as it changed
    // since the last call, as each market's order stream reports it.
    void ReportTheBook(int markets) {
        const std::vector<order_scenario::BookBet> book =
            order_scenario::readBook(control("/_fake/orders/book", "", false));
        for (int market = 0; market < markets; ++market) {
            std::unique_ptr<order_scenario::StandInOrderStream>& stream = streams[market];
            if (!stream) stream = std::make_unique<order_scenario::StandInOrderStream>(hungMarket(market));
            for (const auto& report : stream->changes(book)) EXPECT_TRUE(stream->deliver(report.line));
        }
    }

    // Matches whole, at the fake, every live bet of `side` on the markets.
    void MatchAll(const char* side) {
        for (const order_scenario::BookBet& bet : order_scenario::readBook(control("/_fake/orders/book", "", false)))
            if (bet.side == side && bet.live() && bet.marketId.compare(0, 7, "1.99300") == 0)
                control("/_fake/orders/match",
                        "{\"betId\": \"" + bet.betId + "\", \"size\": " + std::to_string(bet.remaining / 100.0) + "}");
    }

    // The market stream's change of every market: `change` follows the market's id.
    void MarketChange(int markets, const std::string& change) {
        BetfairMarketBook reader;
        for (int market = 0; market < markets; ++market)
            EXPECT_TRUE(reader.fromJson("{\"op\": \"mcm\", \"id\": 2, \"clk\": \"" + std::to_string(++clock) +
                                        "\", \"pt\": 1700000000000, \"mc\": [{\"id\": \"" + hungMarket(market) +
                                        "\", " + change + "}]}"));
    }

    // A trade at `price` on every runner of the markets.
    void Trade(int markets, int runners, const char* price) {
        std::string changes;
        for (int runner = 0; runner < runners; ++runner)
            changes += std::string(runner ? ", " : "") + "{\"id\": " + std::to_string(99 + runner) +
                       ", \"ltp\": " + price + "}";
        MarketChange(markets, "\"rc\": [" + changes + "]");
    }

    // The lays placed at the fake, by market and selection.
    static std::map<std::string, int> LaysBySelection() {
        std::map<std::string, int> lays;
        for (const order_scenario::BookBet& bet : order_scenario::readBook(control("/_fake/orders/book", "", false)))
            if (bet.side == "LAY") ++lays[bet.marketId + " selection " + bet.selectionId];
        return lays;
    }

    // The placements the fake carried out and holds the replies of.
    static int HeldReplies() {
        const std::string text = control("/_fake/orders/held", "", false);
        const size_t at = text.find("\"held\":");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
    }

    // How often `text` is in the list of closes quitting would leave open.
    static int NamedAtQuit(const std::string& text) {
        const std::string warning = BetfairLedger::quitWarning();
        int count = 0;
        for (size_t at = warning.find(text); at != std::string::npos; at = warning.find(text, at + 1)) ++count;
        return count;
    }

    std::map<int, std::unique_ptr<order_scenario::StandInOrderStream>> streams;
    int clock = 0;
};

}  // namespace

// A suite for each test: the fake exchange goes at the end of each (its hung calls end).
class QLNLoopNeverWaitsMarketStopsThreads : public QLNLoopNeverWaitsStopsThreads {};
class QLNLoopNeverWaitsOneMarketStopsThreads : public QLNLoopNeverWaitsStopsThreads {};

// A stop in each of twenty markets: each is its market's first order job, and
// an order worker started with the program takes it at once. (A stop's bet
// went to a pool that started a thread only when a job came: none could
// start, not one stop was ever placed, and quitting listed each as closing.)
TEST_F(QLNLoopNeverWaitsMarketStopsThreads, StopsFiringWhileOrdersHangAndNoThreadStartsArePlacedOnce) {
    StopsFireWhileOrdersHang(20, 1);
}

// Twenty stops of one market: its bound of them run, the next wait in its
// queue, and the passes refused beyond its queue start again at a later trade
// or turn of the loop, once the hung calls have ended.
TEST_F(QLNLoopNeverWaitsOneMarketStopsThreads, StopsFiringWhileOrdersHangAndNoThreadStartsArePlacedOnce) {
    StopsFireWhileOrdersHang(1, 20);
}

class QLNLoopNeverWaitsLowestLimitThreads : public QLNLoopNeverWaitsStopsThreads {};

// The one rule at the lowest descriptor limit the program starts with (its
// fewest places, and the order workers its exchange reserve covers), with no
// thread to be had once started: as many hung markets as its workers keep
// room for (the market every request of the interface acts on among them),
// each with bets waiting and its stop fired, so that their later jobs hold
// both their routine and their urgent share, every other exchange call hung
// too, the settings files on a disk whose syncs take 2 s, the settings,
// session and menu lanes each flooded past their bound, and every request of
// the interface sent meanwhile, leave the pages, the polls and a healthy
// market's bet served (sent within its second).
TEST_F(QLNLoopNeverWaitsLowestLimitThreads, HungMarketsLeaveThePagesThePollsAndAHealthyBetServed) {
    ASSERT_NO_FATAL_FAILURE(StartAtTheLowestLimit());
    BetfairOrderWorkers& workers = BetfairOrderWorkers::instance();
    const int hung = workers.workers() - 2 * workers.share() - 2;
    ASSERT_NO_FATAL_FAILURE(ArmStops(hung, 1));
    script(R"({"path": "*", "action": "silent", "times": -1})");
    vornRefuseThreads(true);
    ASSERT_NO_FATAL_FAILURE(BetOnHungMarkets(hung, 2));
    Trade(hung, 1, "3.15");
    EXPECT_TRUE(waitUntil(
        [&] {
            int lays = 0;
            for (const auto& sent : requestsTo(kPlaceOrders)) lays += sent.body.find("\"LAY\"") != std::string::npos;
            return lays >= workers.share();
        },
        3000))
        << "the hung markets' stops did not take their share";
    const SlowDisk disk;
    for (const char* lane : {"defaults/set/", "login", "initmenus"})
        EXPECT_LE(Flood(samples().at(lane), 1 + CefEngineThreads::kLaneWaiting + 8, [](const shell_test::Response&) {}),
                  1 + CefEngineThreads::kLaneWaiting)
            << lane << ": requests of one lane kept waiting";
    SendEveryRequest();

    ExpectPagesAndPollsAnswered();
    ExpectHealthyBetSentWithinASecond();
}
