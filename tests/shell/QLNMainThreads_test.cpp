// Start-up and shut-down of the whole program: the engine's cache folder rule,
// a run in this process (pages reached over loopback HTTP, then SIGTERM ends it
// in order), the external pump variant, start-up refusals, and the real
// quillon program started, used and stopped from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "integration/BetfairNGFakeTest.h"
#include "foundation/vornThread.h"
#include "platform/engine/CefEngine.h"
#include "shell/ClientApplication.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/QLNMain.h"
#include "shell/ProgramSupport.h"
#include "shell/ShellSupport.h"
#include "support/TestPaths.h"
#include "trading/runner/BetfairOrderWorkers.h"

using shell_test::fetch;
using shell_test::printedAddress;
using shell_test::Program;
using shell_test::readText;
using shell_test::Response;
using shell_test::ScopedEnv;

namespace {

using Clock = std::chrono::steady_clock;

// The program's application object is of the program's class; make sure no
// other test makes a plain one first.
class ClientApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { ClientApplication::sharedApplication(); }
};
testing::Environment* const applicationEnvironment =
    testing::AddGlobalTestEnvironment(new ClientApplicationEnvironment());

int runMain(std::vector<std::string> switches) {
    std::vector<std::string> args = {"quillon"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return QLNMain(static_cast<int>(args.size()), argv.data());
}

// Waits until something listens on the port.
bool waitForListener(int port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const int fd = shell_test::connectTo(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True once the program's loop has taken SIGTERM (before that the signal
// would end the test process) and its gateway listens on `port`. `before` is
// the handler the test had in place (SIG_DFL unless it set one).
bool readyForSigterm(int port, void (*before)(int) = SIG_DFL) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    struct sigaction current = {};
    while (Clock::now() < deadline && sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return current.sa_handler != before && waitForListener(port, 10000);
}

// Stands in for SIGTERM's default while a test sends it twice: a repeat that
// comes only after the program has quit and put back this handler must not end
// the test process.
void lateRepeat(int) {}

// Puts lateRepeat in place of SIGTERM's default for the scope.
class LateRepeatGuard {
public:
    LateRepeatGuard() {
        struct sigaction action = {};
        action.sa_handler = lateRepeat;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &previous_);
    }
    ~LateRepeatGuard() { sigaction(SIGTERM, &previous_, nullptr); }
    LateRepeatGuard(const LateRepeatGuard&) = delete;
    LateRepeatGuard& operator=(const LateRepeatGuard&) = delete;

private:
    struct sigaction previous_ = {};
};

std::string resources() {
    return test_paths::source() + "/resources";
}

// Standard output into a file for the scope, so a thread can read what the
// program prints while it runs.
class StdoutToFile {
public:
    StdoutToFile() : path_(shell_test::tempFolder() + "/stdout") {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile() { restore(); }
    // Puts standard output back; returns everything printed.
    std::string restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
        return readText(path_);
    }
    // The page address, once printed (waits up to `timeoutMs`).
    std::string address(int timeoutMs) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::string found = printedAddress(readText(path_));
            if (!found.empty() || Clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace

TEST(QLNMain, CacheFolderIsUnderTheUsersDataHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(QLNEngineCachePath(), "/srv/data/quillon_cache");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/trader");
        EXPECT_EQ(QLNEngineCachePath(), "/home/trader/.local/share/quillon_cache");
    }
}

TEST(QLNMain, BadSettingsStopStartUpBeforeAnythingRuns) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(runMain({"--gateway-port=http"}), 2);
    EXPECT_EQ(runMain({"--gateway-port=70000"}), 2);
    {
        ScopedEnv port("QLN_GATEWAY_PORT", "-1");
        EXPECT_EQ(runMain({}), 2);
    }
    EXPECT_EQ(runMain({"--gateway-port=0", "--resources-dir=/nonexistent/qln"}), 2);
    EXPECT_EQ(runMain({"--gateway-port=0", "--log-level=loud"}), 2);
    {
        ScopedEnv folder("QLN_RESOURCES_DIR", "/nonexistent/qln");
        EXPECT_EQ(runMain({"--gateway-port=0"}), 2);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Not a port number: \"http\""), std::string::npos);
    EXPECT_NE(errors.find("The resources folder \"/nonexistent/qln\" does not exist."), std::string::npos);
    EXPECT_NE(errors.find("Not a log level: \"loud\""), std::string::npos);
    EXPECT_FALSE(CefIsInitialized());
    EXPECT_EQ(client::MainContext::Get(), nullptr);
}

// --help lists the switches, the environment variables and the folders the
// program keeps its files in, and starts nothing; a switch the program does not
// read, or a plain argument, stops start-up by name before anything runs.
TEST(QLNMain, HelpAndUnknownSwitchesEndStartUpBeforeAnythingRuns) {
    ScopedEnv dataHome("XDG_DATA_HOME", "/srv/qln-data");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<const char*> out;  // texts on standard output
        const char* error;             // text on standard error ("": none at all)
    } cases[] = {
        {{"--help"},
         0,
         {"Usage: quillon",
          "--gateway-port=<port>",
          "--resources-dir=<folder>",
          "--verbose",
          "--log-level=<level>",
          "--url=<page>",
          "--off-screen-rendering-enabled",
          "--filter-url=<prefix>",
          "QLN_GATEWAY_PORT",
          "QLN_RESOURCES_DIR",
          "QLN_IDENTITY_URL",
          "QLN_API_URL",
          "QLN_NAVIGATION_URL",
          "QLN_STREAM_URL",
          "QLN_CLOUD_URL",
          "QLN_CLOUD_EMAIL",
          "QLN_CLOUD_PASSWORD",
          "QLN_APP_KEY",
          "QLN_CA_FILE",
          "QLN_HTTP_AUTH_USER",
          "QLN_HTTP_AUTH_PASSWORD",
          "https://api.betfair.com",
          "/srv/qln-data/Quillon",
          "/srv/qln-data/quillon_cache"},
         ""},
        {{"--gateway-port=0", "-h"}, 0, {"--gateway-port=<port>"}, ""},
        // Help wins over a mistake elsewhere on the line.
        {{"--gateway-prot=0", "--help"}, 0, {"--gateway-port=<port>"}, ""},
        {{"--gateway-port=0", "--gateway-prot=0"}, 2, {}, "Unknown switch: --gateway-prot (see --help)."},
        {{"--verbos"}, 2, {}, "Unknown switch: --verbos (see --help)."},
        {{"--gateway-port=0", "ladder"}, 2, {}, "Not a switch: \"ladder\" (see --help)."},
        // A switch without a value is on by its presence: a value is refused, not guessed at.
        {{"--verbose=yes"}, 2, {}, "The switch --verbose takes no value: give --verbose alone (see --help)."},
        {{"--gateway-port=0", "--off-screen-rendering-enabled=no"},
         2,
         {},
         "--off-screen-rendering-enabled takes no value"},
        // A page the printed address cannot open is named with the reason.
        {{"--url=https://example.com/ladder.html"},
         2,
         {},
         "Cannot open --url=https://example.com/ladder.html: the printed address opens only the program's "
         "own pages"},
        {{"--url=//example.com/"},
         2,
         {},
         "Cannot open --url=//example.com/: a path beginning with \"//\" names another host."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(runMain(c.args), c.status);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        for (const char* text : c.out) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        if (c.error[0] == '\0') {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        }
        if (c.status != 0) {
            EXPECT_EQ(out, "");
        }
        EXPECT_FALSE(CefIsInitialized());
        EXPECT_EQ(client::MainContext::Get(), nullptr);
    }
}

TEST(QLNMainThreads, RunsServesAndShutsDownInOrderOnSigterm) {
    const std::string data = shell_test::tempFolder();
    const std::string ignored = shell_test::tempFolder() + "/from-switch";
    ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
    const int port = shell_test::freePort();

    Response login;
    Response file;
    Response withoutSession;
    bool listened = false;
    StdoutToFile output;
    std::thread user([&] {
        listened = waitForListener(port, 10000);
        if (listened) {
            const std::string address = output.address(10000);
            const std::string gateway = shell_test::authorityOf(address);
            withoutSession = fetch(gateway, "/api/checklogin");
            const std::string cookie = shell_test::sessionCookie(address);
            login = fetch(gateway, "/api/checklogin", "Cookie: " + cookie + "\r\n");
            file = fetch(gateway, "/QuillonResources/mime.xml", "Cookie: " + cookie + "\r\n");
        }
        kill(getpid(), SIGTERM);
    });
    const int status = runMain({"--gateway-port=" + std::to_string(port), "--cache-path=" + ignored,
                                "--resources-dir=" + resources()});
    user.join();
    const std::string printed = output.restore();

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(listened);
    EXPECT_EQ(withoutSession.status, 403);
    EXPECT_EQ(login.body, "{ \"respCode\": 1 }");
    EXPECT_EQ(file.header("Content-Type"), "application/xml");
    // The run's own host name under "localhost", with the port.
    const std::string address = printedAddress(printed);
    EXPECT_EQ(address.find("http://qln-"), 0u) << address;
    EXPECT_NE(address.find(".localhost:" + std::to_string(port) + "/QuillonResources/ladder.html?qln_key="),
              std::string::npos)
        << address;
    // The engine's cache folder is the data home's, whatever "cache-path" said.
    EXPECT_TRUE(shell_test::isFolder(data + "/quillon_cache"));
    EXPECT_FALSE(shell_test::isFolder(ignored));
    // Everything was taken down: the exchange client told to stop, engine, loop and context gone.
    ASSERT_TRUE(BetfairNG::current());
    EXPECT_TRUE(BetfairNG::current()->isShuttingDown());
    EXPECT_FALSE(CefIsInitialized());
    EXPECT_EQ(client::MainContext::Get(), nullptr);
    EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
    EXPECT_EQ(shell_test::connectTo(port), -1);
}

TEST(QLNMainThreads, ExternalPumpRunsTheSameWay) {
    ScopedEnv xdg("XDG_DATA_HOME", shell_test::tempFolder().c_str());
    const int port = shell_test::freePort();
    Response login;
    StdoutToFile output;
    std::thread user([&] {
        if (waitForListener(port, 10000)) {
            const std::string address = output.address(10000);
            const std::string cookie = shell_test::sessionCookie(address);
            login = fetch(shell_test::authorityOf(address), "/api/checklogin", "Cookie: " + cookie + "\r\n");
        }
        kill(getpid(), SIGINT);
    });
    const int status = runMain({"--external-message-pump", "--gateway-port=" + std::to_string(port),
                                "--resources-dir=" + resources()});
    user.join();
    output.restore();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(login.body, "{ \"respCode\": 1 }");
    EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
}

// Quitting with a stop armed on a matched bet and a hedge still keeping its
// close: the terminal names both at the default level, since nothing closes
// them once the program has quit.
TEST(QLNMainThreads, QuittingNamesTheArmedStopsAndOpenCloses) {
    ScopedEnv xdg("XDG_DATA_HOME", shell_test::tempFolder().c_str());
    const int port = shell_test::freePort();
    BetfairNG::terminate();
    std::string stopped;
    {
        orders_test::OpenMarket open("1.5", BetfairNG::instance());
        std::shared_ptr<BetfairRunner> runner = open.addRunner("42");
        std::shared_ptr<BetfairRunner> hedged = open.addRunner("43");
        std::shared_ptr<QLNOrder> bet = open.addBet(*runner, "700", "BACK", 3.0, 10, 10);
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        bet->toolStopLoss().active(true);
        bet->toolStopLoss().ticks(3);
        bet->toolStopLoss().type("N");
        stopped = bet->asBetDescription();
        std::lock_guard<VORNRecursiveMutex> other(hedged->runnerLock);
        ledger::CloseSetup duty;
        duty.kind = ledger::CloseKind::Hedge;
        duty.side = ledger::Side::Lay;
        duty.price = 3.0;
        duty.hedge.strategy = "hedge";
        BetfairRunner::CloseOrders told;
        hedged->openHedgeLocked(duty, told);
    }
    StdoutToFile output;
    // The signal goes only once the program's loop has taken SIGTERM (before
    // that it would end the test process), and only to a program that listens;
    // twice at once, as `timeout` and a kill of a process group deliver it:
    // one request, and the quit runs in order.
    // The second may come only once the quit is over (a loaded machine can
    // hold this thread that long): it then meets the guard's handler.
    LateRepeatGuard guard;
    std::thread user([&] {
        if (!readyForSigterm(port, lateRepeat)) return;
        // raise: each is delivered before the next is sent (two kills at once may merge into one).
        raise(SIGTERM);
        raise(SIGTERM);
    });
    const int status = runMain({"--gateway-port=" + std::to_string(port), "--resources-dir=" + resources()});
    user.join();
    const std::string printed = output.restore();
    EXPECT_EQ(status, 0);
    const size_t warning = printed.find("stop losses and closes");
    ASSERT_NE(warning, std::string::npos) << printed;
    EXPECT_NE(printed.find(stopped, warning), std::string::npos) << printed;
    EXPECT_NE(printed.find("hedge LAY @ 3.00 of selection 43", warning), std::string::npos) << printed;
    BetfairNG::terminate();
}

class QLNMainQuitFakeThreads : public BetfairNGFakeTest {};

// SIGTERM while twelve bets wait on a placeOrders the exchange never answers
// (each bet its own request and its own stake, within the second their
// replies wait): a bet whose request reached the exchange is answered as sent
// with its outcome unknown, and the terminal names it as the program quits; a
// bet not sent is answered that nothing was sent, and is never sent later.
// (Every one was answered 503 "The program is shutting down", the sent ones
// too, and the terminal named none.)
TEST_F(QLNMainQuitFakeThreads, ABetAlreadySentIsAnsweredAsSentWithItsOutcomeUnknown) {
    constexpr const char* kMarket = "1.125875600";
    constexpr const char* kPlaceOrders = "/exchange/betting/rest/v1.0/placeOrders/";
    constexpr int kBets = 12;
    const std::string kNoTool =
        "{\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": \"T\"}";
    ScopedEnv xdg("XDG_DATA_HOME", shell_test::tempFolder().c_str());
    const int port = shell_test::freePort();
    BetfairNG::terminate();
    {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        ASSERT_NE(client->menuOpenMarket(kMarket).find("market-loaded"), std::string::npos);
    }
    script(std::string(R"({"path": ")") + kPlaceOrders + R"(", "action": "silent", "times": -1})");
    // The stake of each bet tells its request among those the exchange received.
    auto stakeOf = [](int bet) { return std::to_string(2 + bet); };
    auto sentStakes = [&] {
        std::vector<std::string> stakes;
        for (const auto& sent : requestsTo(kPlaceOrders))
            for (int bet = 0; bet < kBets; ++bet)
                if (sent.body.find("\"size\": \"" + stakeOf(bet) + ".00\"") != std::string::npos)
                    stakes.push_back(stakeOf(bet));
        return stakes;
    };

    StdoutToFile output;
    std::vector<Response> answers(kBets);
    std::vector<std::string> sentAtQuit;
    std::thread user([&] {
        if (!readyForSigterm(port)) return;
        const std::string address = output.address(10000);
        const std::string cookie = shell_test::sessionCookie(address);
        std::vector<int> bets;
        for (int bet = 0; bet < kBets; ++bet) {
            const std::string document =
                "{\"bets\": [{\"market\": \"" + std::string(kMarket) +
                "\", \"selection\": \"99\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"" +
                stakeOf(bet) +
                "\", \"staketype\": \"S\", \"category\": \"original\", \"persist\": \"0\", "
                "\"ordertype\": \"LIMIT\", \"tickoffset\": " + kNoTool + ", \"stoploss\": " + kNoTool +
                ", \"fillorkill\": {\"active\": 0, \"seconds\": 0}}]}";
            const std::string body = "bets=" + bridge_test::encoded(document);
            bets.push_back(shell_test::connectTo(port));
            shell_test::sendText(bets.back(), "POST /api/placeBets HTTP/1.1\r\nHost: " +
                                                  shell_test::authorityOf(address) + "\r\nCookie: " + cookie +
                                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                                  "Content-Length: " +
                                                  std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        // Quit once the first bets are at the exchange, well within their second.
        const auto sentBy = Clock::now() + std::chrono::milliseconds(600);
        while (Clock::now() < sentBy && requestsTo(kPlaceOrders).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sentAtQuit = sentStakes();
        kill(getpid(), SIGTERM);
        for (int bet = 0; bet < kBets; ++bet) {
            answers[static_cast<size_t>(bet)] = shell_test::parse(shell_test::readResponse(bets[static_cast<size_t>(bet)], false, 10000));
            close(bets[static_cast<size_t>(bet)]);
        }
    });
    const int status = runMain({"--gateway-port=" + std::to_string(port), "--resources-dir=" + resources()});
    user.join();
    const std::string printed = output.restore();
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(sentAtQuit.empty()) << "no bet reached the exchange before the quit";
    ASSERT_LT(sentAtQuit.size(), size_t(kBets)) << "every bet reached the exchange before the quit";
    EXPECT_EQ(sentStakes(), sentAtQuit) << "a bet was sent after the quit";
    const size_t named = printed.find("does not know whether they were placed");
    EXPECT_NE(named, std::string::npos) << printed;
    for (int bet = 0; bet < kBets; ++bet) {
        const Response& answer = answers[static_cast<size_t>(bet)];
        const bool sent = std::find(sentAtQuit.begin(), sentAtQuit.end(), stakeOf(bet)) != sentAtQuit.end();
        SCOPED_TRACE("the bet of stake " + stakeOf(bet) + (sent ? ", sent" : ", not sent"));
        const std::string description = "back " + stakeOf(bet) + ".00 @ 3.00";
        if (sent) {
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_NE(answer.body.find("\"respCode\": 0"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find("outcome is not known"), std::string::npos) << answer.body;
            if (named != std::string::npos) {
                EXPECT_NE(printed.find(description, named), std::string::npos) << printed;
            }
        } else {
            EXPECT_NE(answer.body.find("\"respCode\": -1001"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find("nothing was sent"), std::string::npos) << answer.body;
            if (named != std::string::npos) {
                EXPECT_EQ(printed.find(description, named), std::string::npos) << printed;
            }
        }
    }
    BetfairNG::terminate();
}

TEST(QLNMainThreads, BusyPortEndsStartUpInOrder) {
    ScopedEnv xdg("XDG_DATA_HOME", shell_test::tempFolder().c_str());
    QLNLoopbackGateway::Options options;
    options.port = 0;
    QLNLoopbackGateway holder;  // takes the port first
    ASSERT_TRUE(holder.Start(options));
    testing::internal::CaptureStderr();
    const int status =
        runMain({"--gateway-port=" + std::to_string(holder.port()), "--resources-dir=" + resources()});
    const std::string errors = testing::internal::GetCapturedStderr();
    holder.Stop();
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find("Cannot listen on 127.0.0.1:" + std::to_string(holder.port())), std::string::npos);
    EXPECT_FALSE(CefIsInitialized());
    EXPECT_EQ(client::MainContext::Get(), nullptr);
}

// Order work runs only on threads started with the program: when the system
// gives none then, start-up says so and what to do, and ends before any page
// can ask for a bet (it once started, and every bet and stop then waited on a
// thread that could never be created).
TEST(QLNMainThreads, NoThreadForOrderWorkAtStartEndsStartUpSayingSo) {
    ScopedEnv xdg("XDG_DATA_HOME", shell_test::tempFolder().c_str());
    BetfairOrderWorkers& workers = BetfairOrderWorkers::instance();
    ASSERT_TRUE(workers.stop(std::chrono::seconds(5)));  // none left from an earlier test
    workers.restart();
    StdoutToFile output;
    testing::internal::CaptureStderr();
    vornRefuseThreads(true);
    const int status = runMain({"--gateway-port=0", "--resources-dir=" + resources()});
    vornRefuseThreads(false);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string printed = output.restore();
    workers.restart();
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find("The system refused threads: 0 of "), std::string::npos) << errors;
    EXPECT_NE(errors.find("so it stops. Raise the process limit (ulimit -u)"), std::string::npos) << errors;
    EXPECT_EQ(printed.find("Open its pages"), std::string::npos) << printed;
    EXPECT_EQ(client::MainContext::Get(), nullptr);
}

TEST(QLNProgram, StartsServesItsPagesAndStopsCleanly) {
    const std::string data = shell_test::tempFolder();
    // A save killed mid-write left its temporary file an hour ago: the start removes it.
    const std::string own = data + "/Quillon";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    for (const char* name : {"/.qln-k1LLed", "/qln_settings_1.data"}) {
        std::ofstream(own + name) << "part";
        const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (own + name).c_str(), hourAgo, 0), 0);
    }
    Program program(data);
    ASSERT_GT(program.pid(), 0);
    const std::string address = program.address(10000);
    EXPECT_FALSE(std::ifstream(own + "/.qln-k1LLed").good()) << "the interrupted save's file is left";
    EXPECT_EQ(readText(own + "/qln_settings_1.data"), "part");
    const std::string gateway = shell_test::authorityOf(address);
    const int port = gateway.empty() ? 0 : shell_test::portOf(gateway);
    ASSERT_GT(port, 0);
    // The resources folder beside the program is found without being named.
    const std::string cookie = "Cookie: " + shell_test::sessionCookie(address) + "\r\n";
    Response file = fetch(gateway, "/QuillonResources/mime.xml", cookie);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "application/xml");
    EXPECT_NE(file.body.find("<mime-info>"), std::string::npos);
    Response login = fetch(gateway, "/api/checklogin", cookie);
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.body, "{ \"respCode\": 1 }");
    EXPECT_TRUE(shell_test::isFolder(data + "/quillon_cache"));

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(10000), 0);
    EXPECT_EQ(shell_test::connectTo(port), -1);
}

// The program itself: --help exits 0 with the list, a mistyped switch exits 2.
TEST(QLNProgram, HelpAndAMistypedSwitch) {
    const std::string data = shell_test::tempFolder();
    Program help(data, {"--help"});
    ASSERT_GT(help.pid(), 0);
    EXPECT_EQ(help.wait(10000), 0);
    EXPECT_NE(help.printed().find("--gateway-port=<port>"), std::string::npos) << help.printed();
    EXPECT_EQ(help.printed().find("http://qln-"), std::string::npos);
    Program mistyped(data, {"--gateway-prot=0"});
    ASSERT_GT(mistyped.pid(), 0);
    EXPECT_EQ(mistyped.wait(10000), 2);
    EXPECT_EQ(mistyped.printed(), "");
}

// The terminal shows the address and what the user must act on (here: the
// ladder pages are not installed, and where they go); --verbose adds what the
// program does, and no trace of each request.
TEST(QLNProgram, TheTerminalShowsTheAddressAndWhatTheProgramDoesWhenVerbose) {
    const char* traces[] = {"getExtensionFromPath", "getMimeTypeFromExtension", "lCount is", "File loaded",
                            "Error String:", "Starting:", "Ending:", "Total time"};
    for (const bool verbose : {false, true}) {
        const std::string data = shell_test::tempFolder();
        Program program(data, verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{});
        ASSERT_GT(program.pid(), 0);
        const std::string address = program.address(10000);
        const std::string gateway = shell_test::authorityOf(address);
        ASSERT_FALSE(gateway.empty());
        const std::string cookie = "Cookie: " + shell_test::sessionCookie(address) + "\r\n";
        // The printed address's page is not in the repository: the page says so.
        Response page = fetch(gateway, "/QuillonResources/ladder.html", cookie);
        EXPECT_EQ(page.status, 404);
        EXPECT_NE(page.body.find("The ladder pages are not installed"), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("scripts/try.sh"), std::string::npos);
        EXPECT_EQ(fetch(gateway, "/QuillonResources/mime.xml", cookie).status, 200);
        EXPECT_EQ(fetch(gateway, "/api/checklogin", cookie).body, "{ \"respCode\": 1 }");
        EXPECT_EQ(fetch(gateway, "/api/resetApiDelay/", cookie).status, 200);
        ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.wait(10000), 0);

        const std::string printed = program.printed();
        EXPECT_NE(printed.find(address), std::string::npos);
        EXPECT_NE(printed.find("The ladder pages are not installed"), std::string::npos) << printed;
        EXPECT_NE(printed.find("/QuillonResources/ and reload"), std::string::npos) << printed;
        // --verbose tells what the program does (here: a request of the
        // interface and its answer; the polls are left out), not the traces.
        EXPECT_EQ(printed.find("Page request resetApiDelay: respCode ") != std::string::npos, verbose) << printed;
        EXPECT_EQ(printed.find("Page request checklogin"), std::string::npos) << printed;
        for (const char* trace : traces) EXPECT_EQ(printed.find(trace), std::string::npos) << trace << "\n" << printed;
    }
}
