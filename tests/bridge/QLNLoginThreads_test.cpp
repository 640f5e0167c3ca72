// The login operation, logout and the settings operations through the request
// interface against the fake exchange over TLS: what the identity service is
// sent, the steps after a successful login (race times, price restrictions,
// account details and exchange rate, both streams started), the table of
// refusals and the reason every failed login gives, a session already in place,
// missing data files, the current orders, and the settings of the logged-in
// account. The client's loop, poll and stream
// threads run, hence "Threads".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNOutsideBrowser.h"
#include "exchange/client/BetfairNG.h"
#include "fake_exchange/FakeStream.h"
#include "foundation/vornConfig.h"
#include "support/TerminalCapture.h"
#include "integration/BetfairNGFakeTest.h"
#include "trading/market/BetfairMarket.h"
#include "trading/tools/QLNSettings.h"

using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

// Builds the exact reply text the bridge gives a login request: respCode is always 0 and the four
// values are spliced in raw, with no JSON escaping, so callers pass only text without quotes or
// backslashes. For example, loginReply("", "SUCCESS", "GBP", "\xc2\xa3") gives an empty respMsg
// and the pound sign as its UTF-8 bytes.
std::string loginReply(const char* message, const char* status, const char* code, const char* symbol) {
    return std::string("{ \"respCode\": 0, \"respMsg\": \"") + message + "\", \"loginStatus\": \"" + status +
           "\", \"currencyCode\": \"" + code + "\", \"currencySymbol\": \"" + symbol + "\" }";
}

// All static members are shared by every test of the suite: one fake stream, started once, and one
// private data home. Each test's SetUp then resets the stream, the fake and the settings, so tests
// do not see each other's traffic.
class QLNLoginThreads : public BetfairNGFakeTest {
protected:
    // The base suite setup runs first because the stream is built on the fake it starts. If the
    // fake is not running, stream stays null and every SetUp fails its first assertion.
    static void SetUpTestSuite() {
        BetfairNGFakeTest::SetUpTestSuite();
        if (fake && fake->running()) {
            stream = new FakeStream(*fake);
            // The URL is exported only when the stream really started; with overwrite set to 1 it
            // replaces any value already in the environment.
            if (stream->start()) setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
            // Reloaded after the variable is set, so the configuration rereads the environment and
            // clients built later in the suite take the fake stream's URL.
            vornConfig::instance()->reload();
        }
        // The settings files go to a private data home.
        char pattern[] = "/tmp/qln-bridge-data-XXXXXX";
        // mkdtemp rewrites the XXXXXX of the local array in place and returns it, or null on
        // failure; dataHome copies the text, so it stays valid after this function returns, and
        // falls back to /tmp when no folder could be made.
        const char* made = mkdtemp(pattern);
        dataHome = made ? made : "/tmp";
        // The settings tests look for their files under dataHome + "/Quillon/", so this variable
        // must be set before any settings are written.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    // Teardown runs in the reverse order of setup: the environment is restored and the stream
    // deleted before the base fixture stops the fake it was built on.
    static void TearDownTestSuite() {
        unsetenv("XDG_DATA_HOME");
        unsetenv(vornConfig::kStreamUrlVar);
        delete stream;
        stream = nullptr;
        BetfairNGFakeTest::TearDownTestSuite();
    }

    // The base SetUp runs first so that fake is ready before it is cleared.
    void SetUp() override {
        BetfairNGFakeTest::SetUp();
        // An ASSERT in SetUp stops the test before its body runs, so no test runs without a
        // working stream.
        ASSERT_TRUE(stream && stream->port() > 0) << "fake stream did not start";
        // Both resets must succeed, so each test starts with no stream lines and no scripted
        // answers or recorded requests from an earlier test.
        ASSERT_TRUE(stream->reset());
        ASSERT_TRUE(fake->clear());
        bridge_test::useTestResources();
        // Dropping any existing client makes the next BetfairNG::instance() build a fresh one,
        // configured for the fake exchange and the stream URL.
        BetfairNG::terminate();  // a client built for the fake exchange
        QLNSettings::instance()->clear();
    }
    void TearDown() override {
        // Cleared first because a test's launcher lambda can capture a local vector by reference;
        // left in place, it would dangle once that test returns.
        QLNOutsideBrowser::setLauncher(nullptr);
        // Releasing the client here keeps a session from one test turning the next test's login
        // into the "session already held" reply.
        EXPECT_TRUE(bridge_test::releaseClient());
        BetfairNGFakeTest::TearDown();
    }

    // Scripts the identity service's answer to the next login.
    static void refuseLogin(const std::string& status, const std::string& error) {
        // The error and status are pasted into the JSON unescaped, so callers pass plain words; an
        // empty token with the app key as product makes the fake answer this refusal in place of
        // its own account check.
        script("{\"path\": \"/api/login\", \"json\": {\"token\": \"\", \"product\": \"" +
               std::string(kAppKey) + "\", \"status\": \"" + status + "\", \"error\": \"" + error + "\"}}");
    }

    // Inline static members (C++17) need no definition outside the class.
    static inline std::string dataHome;
    static inline FakeStream* stream = nullptr;
};

}  // namespace

TEST_F(QLNLoginThreads, LoginPreparesTheClientForTrading) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // Read before the login so the comparison below shows the resource file replaced the built-in
    // time.
    const int builtInTime = client->raceAverageTime("gb_kempton_2m4f_hrd");
    // A client that is not yet logged in holds no price restrictions; the login must fill them.
    ASSERT_TRUE(client->betRestrictions.snapshot()->empty());

    // The path takes the form login/<username>/<password>; the euro sign in the expected reply is
    // its UTF-8 bytes.
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));

    // The login keeps the same client in place instead of replacing it.
    EXPECT_EQ(BetfairNG::current(), client);
    EXPECT_TRUE(client->isLoggedIn());
    // The rate comes from the fake's answer to the rates call checked in the request list below.
    EXPECT_EQ(client->exchangeRate(), 1.165);
    // The race times and restrictions files of the resources folder were loaded.
    EXPECT_EQ(client->raceAverageTime("gb_kempton_2m4f_hrd"), 291);
    // Guards the check above: if the built-in time were also 291, the file's value could not be
    // told apart from it.
    EXPECT_NE(builtInTime, 291);
    // A stake of 0.5 at price 1.01 is refused while 2 at the same price is allowed, so the loaded
    // table enforces a minimum stake at that price.
    EXPECT_FALSE(client->betRestrictions.isAllowed(0.5, "1.01"));
    EXPECT_TRUE(client->betRestrictions.isAllowed(2, "1.01"));
    EXPECT_GT(client->betRestrictions.snapshot()->size(), 300u);

    std::vector<std::string> paths;
    // Only requests on the "tls" listener are counted, in the order received; the exact vector
    // below also proves no other call was made there.
    for (const FakeRequest& request : fake->requests()) {
        if (request.listener == "tls") paths.push_back(request.target);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/login", kDetailsPath, kRatesPath}));
    // The credentials reach the identity service as a form body.
    EXPECT_EQ(requestsTo("/api/login")[0].body, "username=quillon-eur&password=euro");

    // Both streams were started. The order stream connects, authenticates with
    // the session and subscribes; the market stream waits for its first market.
    EXPECT_EQ(stream->waitForOp("authentication", 1), 1);
    const std::vector<FakeStreamLine> lines = stream->received();
    ASSERT_FALSE(lines.empty());
    // The first line the stream received carries the client's session token, so the order stream
    // authenticated before anything else.
    EXPECT_NE(lines[0].line.find("\"session\":\"" + client->sessionToken() + "\""), std::string::npos);
    EXPECT_EQ(client->streamMarket->marketThreadsStarted(), 1u);
    EXPECT_EQ(client->streamMarket->orderThreadsStarted(), 1u);
    // The order subscription follows the authentication, checked by waiting until one has arrived.
    EXPECT_EQ(stream->waitForSubscribed("order", 1), 1);
}

// Each spelling is percent-decoded exactly once to the password pa&ss=word 1 (the %6C in the
// username is an escaped letter of quillon), then form-encoded for the identity service, where &
// becomes %26, = becomes %3D and the space becomes +.
TEST_F(QLNLoginThreads, SegmentsArePercentDecodedOnceThenFormEncoded) {
    // The fake's account "pa&ss=word 1" as the pages' encoder writes it, partly
    // encoded, and as typed.
    for (const char* path : {"login/quillon/pa%26ss%3Dword%201", "login/quil%6Con/pa&ss=word%201",
                             "login/quillon/pa&ss=word 1"}) {
        // Cleared on each pass so the index 0 below is this spelling's login.
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(reply(path), loginReply("", "SUCCESS", "GBP", "\xc2\xa3")) << path;
        ASSERT_EQ(requestsTo("/api/login").size(), 1u) << path;
        EXPECT_EQ(requestsTo("/api/login")[0].body, "username=quillon&password=pa%26ss%3Dword+1");
        // Released so the next spelling performs a real login and is not answered with a session
        // already held.
        ASSERT_TRUE(bridge_test::releaseClient());
    }
    // Decoded once only; a "+" is a plus sign in a path; "/", "?" and "#" arrive escaped.
    ASSERT_TRUE(fake->clear());
    // "%2541" decodes once to "%41" and is not decoded again into a letter; re-encoding its
    // percent sign gives %2541 again; "+" is kept as a plus and form-encoded as %2B; the escaped
    // "/", "?", "#" and "%" are decoded into the password and re-encoded as the same escapes.
    const std::pair<const char*, const char*> once[] = {
        {"login/u/a%2541", "password=a%2541"},
        {"login/u/a+b", "password=a%2Bb"},
        {"login/u/a%2Fb%3Fc%23d%25", "password=a%2Fb%3Fc%23d%25"},
    };
    // User u is not an account of the fake, so each login is refused with the wrong-credentials
    // message after the body has been sent.
    for (const auto& c : once) {
        EXPECT_EQ(reply(c.first), loginReply("Username or password is incorrect.", "betfair-issue", "", ""));
        // back() is used because requests pile up without a clear between these cases.
        EXPECT_EQ(requestsTo("/api/login").back().body, std::string("username=u&") + c.second) << c.first;
    }
}

TEST_F(QLNLoginThreads, InvalidEscapesAreRefusedAndThePasswordIsNeverShown) {
    // The fixed refusal for a path whose escapes cannot be decoded; it carries none of the path,
    // so no password text leaks into it.
    const std::string refused = "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters sent to login\" }";
    // Standard output and error are captured around all seven requests so the search below covers
    // anything logged while they ran.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> replies;
    // Each path holds a malformed escape: a single hex digit, non-hex digits, a bare trailing %,
    // %g0 in the username, an escaped NUL byte, and "%%" as the one-time code segment.
    for (const char* path :
         {"login/quillon/s3cret%2", "login/quillon/s3cret%zz", "login/quillon/s3cret%",
          "login/quil%g0lon/s3cret", "login/quillon/s3cret%00x", "login/quillon/s3cret/%%"})
        replies.push_back(reply(path));
    // The one well-formed path: %41 decodes to the letter A, so it reaches the service and is
    // refused only as wrong credentials.
    replies.push_back(reply("login/quillon/s3cret%41"));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // i + 1 < size skips the last reply, the only one not expected to be the decoding refusal.
    for (size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_EQ(replies[i], refused) << i;
    EXPECT_EQ(replies.back(), loginReply("Username or password is incorrect.", "betfair-issue", "", ""));
    // Only the well-formed one reached the identity service.
    ASSERT_EQ(requestsTo("/api/login").size(), 1u);
    EXPECT_EQ(requestsTo("/api/login")[0].body, "username=quillon&password=s3cretA");
    for (const std::string& text : replies) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // The password must appear in no reply, in no terminal output and in no message log entry.
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_EQ(BetfairNG::instance()->messageLog.asJson().find("s3cret"), std::string::npos);
}

// Without a code the service refuses with STRONG_AUTH_CODE_REQUIRED under status FAIL, a pair the
// error table has no entry for, so the reply quotes status and error.
TEST_F(QLNLoginThreads, OneTimeCodeIsTheThirdSegment) {
    // Without the code the service refuses with a word the table has only under
    // another status: the service's own words.
    EXPECT_EQ(reply("login/quillon-2fa/secret"),
              loginReply("Betfair refused the login (status FAIL, error STRONG_AUTH_CODE_REQUIRED).",
                         "betfair-issue", "", ""));
    // The third segment is appended to the password, giving secret123456 as the second body shows;
    // anything after the third segment is dropped.
    EXPECT_EQ(reply("login/quillon-2fa/secret/123456/ignored"), loginReply("", "SUCCESS", "GBP", "\xc2\xa3"));
    const auto logins = requestsTo("/api/login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].body, "username=quillon-2fa&password=secret");
    EXPECT_EQ(logins[1].body, "username=quillon-2fa&password=secret123456");
}

TEST_F(QLNLoginThreads, RefusalsAreTranslatedByStatusAndError) {
    // Each case scripts a refusal when status is set, then sends path and expects message, always
    // with loginStatus betfair-issue and empty currency fields.
    struct Case {
        const char* status;  // null: the fake's own account answers
        const char* error;
        const char* path;
        const char* message;
    } cases[] = {
        {nullptr, nullptr, "login/quillon/wrong", "Username or password is incorrect."},
        {nullptr, nullptr, "login/locked/pw",
         "Your account has just been locked by Betfair.  Please contact Betfair support."},
        // LOGIN_RESTRICTED does not hold this error word: the service's own words.
        {nullptr, nullptr, "login/restricted/pw",
         "Betfair refused the login (status LOGIN_RESTRICTED, error BETTING_RESTRICTED_LOCATION)."},
        {"LIMITED_ACCESS", "PENDING_AUTH", "login/u/p",
         "Your Betfair account has not been authorized to use Quillon.  Please contact Betfair support."},
        {"LIMITED_ACCESS", "INVALID_USERNAME_OR_PASSWORD", "login/u/p",
         "Betfair refused the login (status LIMITED_ACCESS, error INVALID_USERNAME_OR_PASSWORD)."},
        {"LOGIN_RESTRICTED", "DENMARK_MIGRATION_REQUIRED", "login/u/p",
         "Danish migration required before you can login to Quillon. Please contact Betfair support."},
        {"FAIL", "DENMARK_MIGRATION_REQUIRED", "login/u/p",
         "Danish migration is required before you can login to Quillon.  Please contact Betfair support."},
        {"LOGIN_RESTRICTED", "PERSONAL_MESSAGE_REQUIRED", "login/u/p",
         "Betfair require you to read your personal message(s) before you can login to Quillon."},
        {"FAIL", "AUTHORIZED_ONLY_FOR_DOMAIN_ES", "login/u/p", "Only authorized for domain ES."},
        {"SOMETHING_ELSE", "INVALID_USERNAME_OR_PASSWORD", "login/u/p",
         "Betfair refused the login (status SOMETHING_ELSE, error INVALID_USERNAME_OR_PASSWORD)."},
        {"FAIL", "fail", "login/u/p", "Betfair refused the login (status FAIL, error fail)."},
    };
    // The script is laid down just before its request, so each refusal answers only the login that
    // follows it.
    for (const Case& c : cases) {
        if (c.status) refuseLogin(c.status, c.error);
        EXPECT_EQ(reply(c.path), loginReply(c.message, "betfair-issue", "", "")) << c.path << " " << c.error;
    }
    // A dropped connection: the transport's words.
    script(R"({"path": "/api/login", "action": "drop", "times": 2})");
    EXPECT_EQ(reply("login/quillon/pa&ss=word 1"),
              loginReply("Quillon could not reach Betfair's login service: The connection closed without a reply.",
                         "betfair-issue", "", ""));

    // Nothing after a refusal: no account call, no stream, no session.
    EXPECT_TRUE(requestsTo(kDetailsPath).empty());
    // Any line the stream recorded must be empty, so no authentication or subscription reached it.
    for (const FakeStreamLine& line : stream->received()) EXPECT_EQ(line.line, "");
    EXPECT_FALSE(BetfairNG::instance()->isLoggedIn());
    // Price restrictions stay empty because they are loaded only after a login succeeds.
    EXPECT_TRUE(BetfairNG::instance()->betRestrictions.snapshot()->empty());
}

namespace {

// A loopback port where nothing listens (bound once, then closed).
int closedPort() {
    // The address is zeroed, so binding asks the kernel for any free loopback port; getsockname
    // reads back the port chosen, and closing without ever listening leaves it where connections
    // are refused. Returns -1 when the bind or lookup fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The text of a reply member (no escapes expected in it).
std::string member(const std::string& reply, const std::string& name) {
    // Matches the format loginReply and the bridge use: exactly one space after the colon and a
    // string value.
    const std::string key = "\"" + name + "\": \"";
    const size_t at = reply.find(key);
    // A missing member yields "<missing>", which fails any comparison with an expected value.
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + key.size();
    // The value ends at the next quote, so an escaped quote would cut it short; with no closing
    // quote the rest of the text is taken.
    return reply.substr(from, reply.find('"', from) - from);
}

}  // namespace

// A login that fails says why: in the reply's message, in the message log and
// on the terminal at the warning level, never with the password.
TEST_F(QLNLoginThreads, FailedLoginsSayWhy) {
    // A second TLS listener whose certificate the client does not trust; its returned port is
    // checked to be positive before use.
    const int rogue = fake->listen("rogue", "tls-rogue");
    ASSERT_GT(rogue, 0);
    const int closed = closedPort();
    ASSERT_GT(closed, 0);
    // The fake's own identity URL, used for the cases that reach the service and then fail.
    const std::string own = fake->url("tls", "https://");
    const std::string drop = R"({"path": "/api/login", "action": "drop", "times": 2})";
    // Each case gives an identity base URL, an optional script and the parts that must all appear
    // in the reason.
    struct Case {
        std::string identity;
        std::string script;  // empty: none
        std::vector<std::string> reason;
    } cases[] = {
        // A certificate nobody trusts: the verification's own words.
        {"https://localhost:" + std::to_string(rogue), "",
         {"could not reach Betfair", "certificate of localhost:" + std::to_string(rogue), "was refused: "}},
        {"https://localhost:" + std::to_string(closed), "",
         {"could not reach Betfair", "localhost:" + std::to_string(closed), "Connection refused"}},
        {own, drop, {"could not reach Betfair"}},
        // An answer the table has no message for names the service's words.
        {own, "{\"path\": \"/api/login\", \"json\": {\"token\": \"\", \"status\": \"LIMITED_ACCESS\", "
              "\"error\": \"INVALID_USERNAME_OR_PASSWORD\"}}",
         {"Betfair refused the login", "LIMITED_ACCESS", "INVALID_USERNAME_OR_PASSWORD"}},
    };
    // SCOPED_TRACE names the case in any failure reported inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity + " " + c.script);
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        // Pointing the client's identity calls at the case's URL selects which failure the login
        // meets.
        client->setIdentityBaseUrl(c.identity);
        if (!c.script.empty()) script(c.script);
        // The capture covers only the login request, so the text read back is that login's
        // terminal output.
        TerminalCapture capture;
        const std::string text = reply("login/quillon/s3cret");
        const std::string terminal = capture.text();

        EXPECT_EQ(member(text, "loginStatus"), "betfair-issue");
        const std::string reason = member(text, "respMsg");
        for (const std::string& part : c.reason) EXPECT_NE(reason.find(part), std::string::npos) << reason;
        // The same reason must appear in the message log after "Login failed: " and on the
        // terminal under the [Login] tag, ending its line.
        EXPECT_NE(client->messageLog.asJson().find("Login failed: " + reason), std::string::npos)
            << client->messageLog.asJson();
        EXPECT_NE(terminal.find("[Login] Login failed: " + reason + "\n"), std::string::npos) << terminal;
        // The password appears in none of the three texts.
        for (const std::string& shown : {text, terminal, client->messageLog.asJson()})
            EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
        EXPECT_FALSE(client->isLoggedIn());
    }
}

TEST_F(QLNLoginThreads, ErrorTableHasFortyEntriesInThreeGroups) {
    using client::QLNSchemeHandler;
    // Counts the non-empty messages over every pair of the six statuses and the thirty-nine errors
    // listed, 234 lookups in all.
    int found = 0;
    const char* errors[] = {"PENDING_AUTH",
                            "SECURITY_QUESTION_WRONG_3X",
                            "KYC_SUSPEND",
                            "PENDING",
                            "STRONG_AUTH_CODE_REQUIRED",
                            "DENMARK_MIGRATION_REQUIRED",
                            "DANISH_AUTHORIZATION_REQUIRED",
                            "SPAIN_MIGRATION_REQUIRED",
                            "SPANISH_TERMS_ACCEPTANCE_REQUIRED",
                            "ITALY_MIGRATION_REQUIRED",
                            "ITALIAN_CONTRACT_ACCEPTANCE_REQUIRED",
                            "CHANGE_PASSWORD_REQUIRED",
                            "PERSONAL_MESSAGE_REQUIRED",
                            "TRADING_MASTER",
                            "TRADING_MASTER_SUSPENDED",
                            "AGENT_CLIENT_MASTER",
                            "AGENT_CLIENT_MASTER_SUSPENDED",
                            "INVALID_PIN",
                            "INVALID_USERNAME_OR_PASSWORD",
                            "PIN_DELETED_ON_FAILED_COUNT_EXCEEDED",
                            "UNRECOGNIZED_DEVICE",
                            "DUPLICATE_CARDS",
                            "ACCOUNT_NOW_LOCKED",
                            "ACCOUNT_ALREADY_LOCKED",
                            "SECURITY_RESTRICTED_LOCATION",
                            "BETTING_RESTRICTED_LOCATION",
                            "INVALID_CONNECTIVITY_TO_REGULATOR",
                            "INVALID_CONNECTIVITY_TO_REGULATOR_IT",
                            "INVALID_CONNECTIVITY_TO_REGULATOR_DK",
                            "NOT_AUTHORIZED_BY_REGULATOR",
                            "NOT_AUTHORIZED_BY_REGULATOR_DK",
                            "NOT_AUTHORIZED_BY_REGULATOR_IT",
                            "TELBET_TERMS_CONDITIONS_NA",
                            "CLOSED",
                            "SELF_EXCLUDED",
                            "NOT_AUTHORIZED_FOR_DOMAIN_ES",
                            "NOT_AUTHORIZED_FOR_DOMAIN_IT",
                            "NOT_AUTHORIZED_FOR_DOMAIN_COM",
                            "AUTHORIZED_ONLY_FOR_DOMAIN_ES"};
    for (const char* status : {"LIMITED_ACCESS", "LOGIN_RESTRICTED", "FAIL", "SUCCESS", "fail", ""}) {
        for (const char* error : errors) found += !QLNSchemeHandler::loginErrorMessage(status, error).empty();
    }
    // Exactly forty of those pairs have a message of their own; any other pair yields an empty
    // message, which the refusal tests show turns into the generic "Betfair refused the login"
    // text.
    EXPECT_EQ(found, 40);
    EXPECT_EQ(QLNSchemeHandler::loginErrorMessage("FAIL", "CLOSED"), "Your account is closed.");
    EXPECT_EQ(QLNSchemeHandler::loginErrorMessage("LIMITED_ACCESS", "KYC_SUSPEND"),
              "KYC (know-your-customer) suspended.  Please contact Betfair support.");
    // The lookup is case-sensitive: "closed" finds nothing though "CLOSED" under FAIL does.
    EXPECT_EQ(QLNSchemeHandler::loginErrorMessage("FAIL", "closed"), "");
}

TEST_F(QLNLoginThreads, SessionInPlaceSkipsTheIdentityCall) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // A direct login, not through the bridge, returns 0 on success and leaves the session in place
    // before any reply.
    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    // Cleared after the direct login, so the requests counted below were made only by the two
    // replies.
    ASSERT_TRUE(fake->clear());
    // The status stays "SUCCESS" (the pages go on to trade with the session
    // held), but the message and the log say whose session it is and that the
    // credentials given were not checked; the password is written nowhere.
    const char* const held =
        "A session with Betfair is already held for account quillon: the credentials given were not checked.";
    // With a session held, a login with no credentials and one with another account's credentials
    // get the same answer.
    EXPECT_EQ(reply("login"), loginReply(held, "SUCCESS", "GBP", "\xc2\xa3"));
    EXPECT_EQ(reply("login/someone/else-secret"), loginReply(held, "SUCCESS", "GBP", "\xc2\xa3"));
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find(std::string("\"category\": \"Login\", \"message\": \"") + held), std::string::npos) << log;
    EXPECT_EQ(log.find("else-secret"), std::string::npos) << log;
    EXPECT_TRUE(requestsTo("/api/login").empty());
    // Since the fake was cleared after the direct login, this one details request came from the
    // two bridge logins together, not one each.
    EXPECT_EQ(requestsTo(kDetailsPath).size(), 1u);  // the details are read once per client
    EXPECT_FALSE(client->betRestrictions.snapshot()->empty());
}

TEST_F(QLNLoginThreads, MissingDataFilesDoNotSpoilTheLogin) {
    char pattern[] = "/tmp/qln-bridge-empty-XXXXXX";
    // An empty resource folder, so neither the race times file nor the restrictions file is found.
    const char* empty = mkdtemp(pattern);
    ASSERT_NE(empty, nullptr);
    client::SetResourceDir(empty);
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    // The test resources are restored right after the login so the checks below and later tests
    // use them again.
    bridge_test::useTestResources();
    // With no restrictions file, the restrictions stay empty while the login itself succeeds.
    EXPECT_TRUE(BetfairNG::instance()->betRestrictions.snapshot()->empty());
    EXPECT_TRUE(BetfairNG::instance()->isLoggedIn());
    // rmdir removes the folder only if it is still empty.
    rmdir(empty);
}

TEST_F(QLNLoginThreads, LogoutEndsTheSessionAndReplacesTheClient) {
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    const std::string token = client->sessionToken();
    // checklogin reports the held session's token as ssoid.
    EXPECT_EQ(reply("checklogin"),
              "{ \"respCode\": 0, \"loginStatus\": \"SUCCESS\", \"ssoid\": \"" + token + "\" }");

    ASSERT_TRUE(fake->clear());
    EXPECT_EQ(reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    const auto logouts = requestsTo("/api/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The logout call is authenticated with the same token the session held.
    EXPECT_EQ(logouts[0].header("X-Authentication"), token);
    EXPECT_FALSE(client->isLoggedIn());
    // The logout replaces the client, so current() now returns another instance.
    EXPECT_NE(BetfairNG::current(), client);
    // With no session, checklogin answers respCode 1 and nothing else.
    EXPECT_EQ(reply("checklogin"), "{ \"respCode\": 1 }");

    // A refused logout still answers success and leaves a fresh client.
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    client = BetfairNG::instance();
    // The next logout is scripted to be refused with status FAIL.
    script(
        R"({"path": "/api/logout", "json": {"token": "", "product": "", "status": "FAIL", "error": "INTERNAL_ERROR"}})");
    EXPECT_EQ(reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    // Even with the refusal, the old client is shutting down and a new one that is not logged in
    // takes its place.
    EXPECT_TRUE(client->isShuttingDown());
    EXPECT_NE(BetfairNG::current(), client);
    EXPECT_FALSE(BetfairNG::instance()->isLoggedIn());
}

// The day's record outlives a logout: after logging out and in again the
// message log still holds the first login's entries, once, then the new ones.
TEST_F(QLNLoginThreads, TheMessageLogOutlivesALogoutAndALogin) {
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    // Added straight to the first client's log, then checked for after a logout and a second login
    // on another client.
    BetfairNG::instance()->messageLog.addMessage("Placed Order", "the first login's bet", "blue");
    EXPECT_EQ(reply("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    BetfairNG::instance()->messageLog.addMessage("Placed Order", "the second login's bet", "blue");
    const std::string messages = reply("messages/get/");
    const size_t first = messages.find("the first login's bet");
    EXPECT_NE(first, std::string::npos) << messages;
    EXPECT_GT(messages.find("the second login's bet"), first) << messages;
    // Searching again from just past the first hit finds no second copy, so the first login's
    // entries were carried over once.
    EXPECT_EQ(messages.find("the first login's bet", first + 1), std::string::npos) << "once: " << messages;
}

TEST_F(QLNLoginThreads, CurrentOrdersOfTheLastPoll) {
    ASSERT_EQ(reply("login/quillon/pa&ss=word 1"), loginReply("", "SUCCESS", "GBP", "\xc2\xa3"));
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // One poll fills the client's orders text, which the bridge then reports unchanged.
    client->apiGetOrders();
    const std::string orders = client->orders();
    // The first 18 characters are { "currentOrders": so the poll produced an orders document.
    ASSERT_EQ(orders.compare(0, 18, "{ \"currentOrders\":"), 0) << orders.substr(0, 80);
    const std::string text = reply("getCurrentOrders/");
    const long delay = client->streamMarket->getAntiSpamDelay();
    // The orders text is embedded verbatim and the anti-spam delay is sent as a quoted string
    // under apidelay.
    EXPECT_EQ(text, "{ \"respCode\": 0, \"respMsg\": \"Success\", \"orders\": " + orders +
                        ", \"apidelay\": \"" + std::to_string(delay) + "\" }");
}

TEST_F(QLNLoginThreads, DefaultSettingsOfTheLoggedInAccount) {
    ASSERT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    // The head is matched exactly, including the two spaces before "settings" and the first stake
    // of set1 in the built-in defaults.
    const std::string head =
        "{ \"respCode\": 0, \"respMsg\": \"Success\",  \"settings\": { \"stakesets\": { \"set1\": [ \"2.00\"";
    // The form's value names the set to load whatever its key, so "whatever=default" loads the set
    // named default.
    std::string text = replyToForm("defaults/get/", "whatever=default");
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 200);
    EXPECT_TRUE(QLNSettings::instance()->isLoaded("default"));
    // The settings are tied to the account that logged in.
    EXPECT_EQ(QLNSettings::instance()->accountId(), "quillon-eur");

    // Saved under the second field's value, whatever its key; read back as that set.
    const std::string settings =
        "%7B%22stakesets%22%3A%7B%22set1%22%3A%5B%227%22%2C%228%22%2C%229%22%2C%2210%22%2C%2211%22%5D%7D%7D";
    EXPECT_EQ(replyToForm("defaults/set/", "settings=" + settings + "&name=userset2"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    struct stat info;
    // A saved set is written to dataHome/Quillon/qln_settings_<account>_<name>.data.
    EXPECT_EQ(stat((dataHome + "/Quillon/qln_settings_quillon-eur_userset2.data").c_str(), &info), 0);
    // Cleared so the next request has to read the set back from its file.
    QLNSettings::instance()->clear();
    text = replyToForm("defaults/get/", "set=userset2");
    EXPECT_NE(text.find("\"set1\": [ \"7\", \"8\", \"9\", \"10\", \"11\" ]"), std::string::npos)
        << text.substr(0, 200);

    // A settings text cut short (its closing braces missing) saves nothing.
    EXPECT_EQ(replyToForm("defaults/set/", "settings=" + settings.substr(0, settings.size() - 6) + "&name=cut"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters for defaults/set/: the settings field is "
              "not one complete JSON document. Nothing was done.\" }");
    // The missing file proves the cut settings were not saved under their name.
    EXPECT_NE(stat((dataHome + "/Quillon/qln_settings_quillon-eur_cut.data").c_str(), &info), 0);

    const std::string invalid =
        "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters for saving default settings.\" }";
    // Saving needs a settings field first and a name field second: a missing name, a key spelt
    // Settings, or the fields in the other order are each refused.
    EXPECT_EQ(replyToForm("defaults/set/", "settings=" + settings), invalid);
    EXPECT_EQ(replyToForm("defaults/set/", "Settings=" + settings + "&name=x"), invalid);
    EXPECT_EQ(replyToForm("defaults/set/", "name=x&settings=" + settings), invalid);
    // Loading with no form at all is refused.
    EXPECT_EQ(reply("defaults/get/"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters for loading default settings.\" }");
}

TEST_F(QLNLoginThreads, DefaultSettingsThatCannotBeSavedAreReportedAsFailures) {
    ASSERT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    // Loading the default set first also makes its folder under dataHome exist before the blocking
    // folder is made inside it.
    ASSERT_EQ(replyToForm("defaults/get/", "set=default").compare(0, 15, "{ \"respCode\": 0"), 0);
    const std::string settings = "%7B%22staketype%22%3A%22L%22%7D";
    // A set whose file cannot be replaced (a folder stands in its place), and a
    // name too long for a file name.
    const std::string blocked = dataHome + "/Quillon/qln_settings_quillon-eur_blocked.data";
    // A folder stands at the path where the blocked set's file would be written.
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    // A 300-character name is longer than the 255-byte file name limit of common Linux file
    // systems.
    for (const std::string& name : {std::string("blocked"), std::string(300, 'n')}) {
        const std::string text = replyToForm("defaults/set/", "settings=" + settings + "&name=" + name);
        const std::string failed = "{ \"respCode\": -1001, \"respMsg\": \"Your settings were not saved";
        // Only the start of the message is fixed; the rest may hold the reason for the failure.
        EXPECT_EQ(text.compare(0, failed.size(), failed), 0) << text;
    }
    struct stat info;
    // The failed save left the blocking folder in place.
    EXPECT_TRUE(stat(blocked.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    // A failure does not stop later saves; the default set still saves.
    EXPECT_EQ(replyToForm("defaults/set/", "settings=" + settings + "&name=default"),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
}

TEST_F(QLNLoginThreads, OutsidePagesOpenInTheBrowserOfTheSettings) {
    ASSERT_EQ(reply("login/quillon-eur/euro"), loginReply("", "SUCCESS", "EUR", "\xe2\x82\xac"));
    std::vector<std::vector<std::string>> launched;
    // The launcher is replaced by one that only records each command, so no browser starts;
    // TearDown removes it.
    QLNOutsideBrowser::setLauncher([&](const std::vector<std::string>& argv) { launched.push_back(argv); });
    const std::string settingsFile = dataHome + "/Quillon/qln_settings_quillon-eur.data";
    // A first start writes the built-in files; the test's settings file comes after.
    QLNSettings::instance()->loadSettings("quillon-eur", "default");
    // The video id 1x2345 from the request path appears in the page address as mID=1.2345.
    const std::string video = "https://videoplayer.betfair.com/GetPlayer.do?tr=1&mID=1.2345&allowPopup=false";
    const std::string charges = "https://www.betfair.com/www/GBR/en/aboutUs/Betfair.Charges/#";
    // Each browser name the settings file admits maps to the program launched; Safari and Default
    // both use the desktop opener.
    struct Case {
        const char* browser;
        const char* program;
    } cases[] = {{"Chrome", "google-chrome"},
                 {"Firefox", "firefox"},
                 {"Edge", "microsoft-edge"},
                 {"Safari", "xdg-open"},
                 {"Default", "xdg-open"}};
    for (const Case& c : cases) {
        bridge_test::writeFile(settingsFile, std::string("browser=") + c.browser + "\n");
        QLNSettings::instance()->clear();  // the video request loads the settings itself
        launched.clear();
        // Each case launches two pages in order, the video and then the charges page, both with
        // the same program.
        EXPECT_EQ(reply("showVideo/1x2345"), "{ \"respCode\": 0, \"respMsg\": \"Video Requested.\" }");
        EXPECT_EQ(QLNSettings::instance()->browser(), c.browser);
        EXPECT_EQ(reply("betfaircharges/show/"),
                  "{ \"respCode\": 0, \"respMsg\": \"Betfair Charges Requested.\" }");
        EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{c.program, video}, {c.program, charges}}))
            << c.browser;
    }
    launched.clear();
    EXPECT_EQ(reply("showVideo"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters sent to show video\" }");
    EXPECT_EQ(reply("showVideo/"),
              "{ \"respCode\": -1001, \"respMsg\": \"Invalid parameters sent to show video\" }");
    // A video request with no id is refused and launches nothing.
    EXPECT_TRUE(launched.empty());
}

// The settings file admits only the five names above; any other setting text is
// decided here: "default" in any letter case opens the desktop's opener, other
// names (browser names in another case included) open nothing.
TEST(QLNOutsideBrowser, OnlyWebPagesOfKnownBrowsers) {
    using Command = std::vector<std::string>;
    // commandFor returns the program and the address as separate arguments; an empty result means
    // nothing is opened.
    EXPECT_EQ(QLNOutsideBrowser::commandFor("DEFAULT", "http://x.test/"),
              (Command{"xdg-open", "http://x.test/"}));
    EXPECT_EQ(QLNOutsideBrowser::commandFor("default", "http://x.test/"),
              (Command{"xdg-open", "http://x.test/"}));
    // Names are matched exactly, apart from default in any case: other cases of the browser names,
    // unknown names and a leading space give nothing.
    for (const char* other : {"chrome", "FIREFOX", "Opera", " Default"})
        EXPECT_TRUE(QLNOutsideBrowser::commandFor(other, "https://x.test/").empty()) << other;
    // The quotes and shell words stay inside the single address argument passed to the program.
    EXPECT_EQ(QLNOutsideBrowser::commandFor("Default", "https://x.test/\"; rm -rf ~"),
              (Command{"xdg-open", "https://x.test/\"; rm -rf ~"}));  // one argument, never a shell line
    // Addresses without an http or https scheme are refused, and so is one that starts with a
    // dash.
    EXPECT_TRUE(QLNOutsideBrowser::commandFor("Default", "file:///etc/passwd").empty());
    EXPECT_TRUE(QLNOutsideBrowser::commandFor("Default", "-https://x.test/").empty());
    // An empty browser name opens nothing.
    EXPECT_TRUE(QLNOutsideBrowser::commandFor("", "https://x.test/").empty());
}
