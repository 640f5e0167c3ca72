// The exchange client's session against the fake exchange over TLS: login and
// its failure words, the one-time code, keep-alive timing and "NO_SESSION",
// the freshness rule, web-login adoption and the outcomes of a logout.
#include <gtest/gtest.h>

#include <string>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "integration/BetfairNGFakeTest.h"

namespace {

// Fixture for the session tests, built on the fake-exchange fixture whose helpers (loggedIn,
// script, requestsTo, the clock start kStart and the credentials) the tests below use; it adds one
// way to end a session from outside the client under test.
class BetfairNGSession : public BetfairNGFakeTest {
protected:
    // Ends the session of `token` at the fake exchange, as a logout elsewhere would.
    static void endSessionAtExchange(const std::string& token) {
        // A second client adopts the token through processWebLogin, which sends no login, so only
        // its logout reaches the exchange and the client under test keeps its token.
        std::shared_ptr<BetfairNG> other = BetfairNG::create();
        other->processWebLogin(token);
        // A failed ASSERT here returns only from this helper, so the calling test keeps running
        // with the session possibly still open.
        ASSERT_EQ(other->logout(), 0);
        ASSERT_EQ(other->getLoginStatus(), "SUCCESS");
    }
};

}  // namespace

// One good login must send one form-encoded POST over TLS with the application key and no session
// header, and leave a session whose keep-alive time is the login moment.
TEST_F(BetfairNGSession, LoginSendsEncodedFormAndHoldsSession) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
    EXPECT_EQ(client->getLoginStatus(), "SUCCESS");
    EXPECT_TRUE(client->isLoggedIn());
    EXPECT_EQ(client->getAccountId(), kUser);
    // Login counts as a keep-alive, so the 600-second keep-alive gap and the 1200-second freshness
    // gap are measured from kStart.
    EXPECT_EQ(client->getLastKeepAlive(), kStart);
    EXPECT_EQ(client->sessionToken().compare(0, 5, "fake-"), 0);

    const auto logins = requestsTo("/api/login");
    ASSERT_EQ(logins.size(), 1u);
    const FakeRequest& request = logins[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.listener, "tls");
    EXPECT_EQ(request.sni, "localhost");
    EXPECT_EQ(request.header("X-Application"), kAppKey);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Accept-Charset"), "UTF-8");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headerCount("X-Authentication"), 0);
    // "&", "=" and the blank of the password are encoded: they cannot add fields.
    EXPECT_EQ(request.body, "username=quillon&password=pa%26ss%3Dword+1");
}

// The first login without a code is refused with the service's word; the second sends the code
// glued to the password with no separator, "secret" + "123456" giving "secret123456".
TEST_F(BetfairNGSession, OneTimeCodeIsAppendedToThePassword) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    EXPECT_EQ(client->login("quillon-2fa", "secret", ""), -1);
    EXPECT_EQ(client->getLoginStatus(), "FAIL");
    EXPECT_EQ(client->getLoginError(), "STRONG_AUTH_CODE_REQUIRED");
    EXPECT_FALSE(client->isLoggedIn());

    ASSERT_EQ(client->login("quillon-2fa", "secret", "123456"), 0) << client->getLoginError();
    const auto logins = requestsTo("/api/login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].body, "username=quillon-2fa&password=secret");
    EXPECT_EQ(logins[1].body, "username=quillon-2fa&password=secret123456");
}

// The identity service's words reach the caller unchanged.
TEST_F(BetfairNGSession, RefusedLoginsPassTheWordsThrough) {
    struct Case {
        const char* user;
        const char* password;
        const char* status;
        const char* error;
    };
    // The last case shows the status word is passed through as well: "LOGIN_RESTRICTED", not
    // "FAIL".
    const Case cases[] = {
        {"quillon", "wrong", "FAIL", "INVALID_USERNAME_OR_PASSWORD"},
        {"nobody", "pw", "FAIL", "INVALID_USERNAME_OR_PASSWORD"},
        {"locked", "pw", "FAIL", "ACCOUNT_NOW_LOCKED"},
        {"suspended", "pw", "FAIL", "SUSPENDED"},
        {"pending", "pw", "FAIL", "PENDING_AUTH"},
        {"restricted", "pw", "LOGIN_RESTRICTED", "BETTING_RESTRICTED_LOCATION"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        EXPECT_EQ(client->login(c.user, c.password, ""), -1) << c.user;
        EXPECT_EQ(client->getLoginStatus(), c.status) << c.user;
        EXPECT_EQ(client->getLoginError(), c.error) << c.user;
        EXPECT_FALSE(client->isLoggedIn()) << c.user;
        // With no session, the freshness check answers false.
        EXPECT_FALSE(client->isSessionFresh()) << c.user;
    }
}

TEST_F(BetfairNGSession, LoginReplyWithoutTokenOrRootOrTransportFails) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // A SUCCESS status with no token still fails: login returns -1 while the status stays
    // "SUCCESS", so callers must check the return or isLoggedIn, not the status alone.
    script(R"({"path": "/api/login", "json": {"status": "SUCCESS"}})");
    EXPECT_EQ(client->login(kUser, kPassword, ""), -1);
    EXPECT_EQ(client->getLoginStatus(), "SUCCESS");
    EXPECT_FALSE(client->isLoggedIn());

    script(R"({"path": "/api/login", "body": "Service Unavailable"})");
    EXPECT_EQ(client->login(kUser, kPassword, ""), -1);
    EXPECT_EQ(client->getLoginStatus(), "FAIL");
    // A body that is not JSON becomes an error text carrying the HTTP status.
    EXPECT_EQ(client->getLoginError(), "HTTP 200: the reply is not JSON");

    // Dropped twice: the request client's one retry also fails.
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/api/login", "action": "drop", "times": 2})");
    EXPECT_EQ(client->login(kUser, kPassword, ""), -1);
    EXPECT_EQ(client->getLoginStatus(), "FAIL");
    EXPECT_FALSE(client->getLoginError().empty());
    // The transport's error text must not echo the password.
    EXPECT_EQ(client->getLoginError().find("pa&ss"), std::string::npos);
    EXPECT_EQ(requestsTo("/api/login").size(), 2u);
    EXPECT_FALSE(client->isLoggedIn());
}

// At 1000 seconds after login the session is still fresh, so login sends nothing; at 1300 it is
// past 1200 and login sends only a keep-alive, moving the keep-alive time to kStart + 1300.
TEST_F(BetfairNGSession, LoginWhileSessionHeldSkipsTheCall) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string token = client->sessionToken();
    vornClock::advance(1000);
    EXPECT_EQ(client->login(kUser, kPassword, ""), 0);
    EXPECT_TRUE(fake->requests().empty());

    // Stale: a keep-alive refreshes the session and no login is sent.
    vornClock::advance(300);
    EXPECT_EQ(client->login(kUser, kPassword, ""), 0);
    const auto all = fake->requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].target, "/api/keepAlive");
    EXPECT_EQ(all[0].header("X-Authentication"), token);
    EXPECT_EQ(client->getLastKeepAlive(), kStart + 1300);
}

// At 599 seconds keepAlive returns 0 and sends nothing; at 600 it sends one POST with an empty
// body and moves the keep-alive time to kStart + 600.
TEST_F(BetfairNGSession, KeepAliveNotSoonerThan600Seconds) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    vornClock::advance(599);
    EXPECT_EQ(client->keepAlive(), 0);
    EXPECT_TRUE(fake->requests().empty());

    vornClock::advance(1);
    EXPECT_EQ(client->keepAlive(), 0);
    const auto keepAlives = requestsTo("/api/keepAlive");
    ASSERT_EQ(keepAlives.size(), 1u);
    EXPECT_EQ(keepAlives[0].method, "POST");
    EXPECT_EQ(keepAlives[0].header("X-Authentication"), client->sessionToken());
    EXPECT_EQ(keepAlives[0].header("X-Application"), kAppKey);
    EXPECT_EQ(keepAlives[0].header("Content-Type"), "application/json");
    EXPECT_EQ(keepAlives[0].body, "");
    EXPECT_EQ(client->getLastKeepAlive(), kStart + 600);
    EXPECT_EQ(client->getLoginStatus(), "SUCCESS");
}

// At exactly 1200 seconds the session is fresh without a call; at 1201 the check sends a
// keep-alive and stays fresh, with the keep-alive time now kStart + 1201.
TEST_F(BetfairNGSession, FreshnessRuleSendsKeepAliveWhenStale) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string token = client->sessionToken();
    vornClock::advance(1200);
    EXPECT_TRUE(client->isSessionFresh());
    EXPECT_TRUE(fake->requests().empty());

    vornClock::advance(1);
    EXPECT_TRUE(client->isSessionFresh());
    EXPECT_EQ(requestsTo("/api/keepAlive").size(), 1u);
    EXPECT_EQ(client->getLastKeepAlive(), kStart + 1201);

    // A refused keep-alive with another error keeps the session but it is not fresh.
    vornClock::advance(1201);
    script(
        R"({"path": "/api/keepAlive", "json": {"token": "", "product": "k", "status": "FAIL", "error": "INTERNAL_ERROR"}})");
    EXPECT_FALSE(client->isSessionFresh());
    EXPECT_TRUE(client->isLoggedIn());
    EXPECT_EQ(client->sessionToken(), token);
    EXPECT_EQ(client->getLoginError(), "INTERNAL_ERROR");

    // The exchange no longer knows the session: "NO_SESSION" ends it.
    endSessionAtExchange(token);
    // The check is still stale, so it sends a keep-alive; the NO_SESSION answer clears the token
    // and sets the status to FAIL.
    EXPECT_FALSE(client->isSessionFresh());
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_EQ(client->sessionToken(), "");
    EXPECT_EQ(client->getLoginStatus(), "FAIL");
    EXPECT_EQ(client->getLoginError(), "NO_SESSION");

    // Without a session the calls send nothing.
    ASSERT_TRUE(fake->clear());
    int result = 0, errorCode = 0;
    std::string errorText;
    // getWallet reports failure through its result argument and sends no request.
    client->getWallet(0, result, errorCode, errorText);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(fake->requests().empty());
}

TEST_F(BetfairNGSession, WebLoginAdoptionServesTheCalls) {
    std::shared_ptr<BetfairNG> original = loggedIn();
    std::shared_ptr<BetfairNG> adopted = BetfairNG::create();
    // Adoption sends nothing and knows no account id, yet the adopted token alone serves the funds
    // call.
    EXPECT_EQ(adopted->processWebLogin(original->sessionToken()), 0);
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(adopted->getAccountId(), "");

    int result = -1, errorCode = 0;
    std::string errorText;
    const BetfairAccountBank wallet = adopted->getWallet(0, result, errorCode, errorText);
    EXPECT_EQ(result, 0);
    // 1234.5 is the balance the fake's funds reply carries.
    EXPECT_EQ(wallet.availableToBetBalance, 1234.5);
    const auto funds = requestsTo(kFundsPath);
    ASSERT_EQ(funds.size(), 1u);
    EXPECT_EQ(funds[0].header("X-Authentication"), original->sessionToken());
}

TEST_F(BetfairNGSession, LogoutEndsSessionAtTheDefaultIdentityHost) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    const std::string token = client->sessionToken();
    // The web login may have pointed login and keep-alive elsewhere; logout still
    // goes to the default jurisdiction's host.
    client->setIdentityBaseUrl("https://127.0.0.1:9");
    // A good logout clears the token and the keep-alive time and marks the client as shutting
    // down.
    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(client->getLoginStatus(), "SUCCESS");
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_EQ(client->sessionToken(), "");
    EXPECT_EQ(client->getLastKeepAlive(), 0);
    EXPECT_TRUE(client->isShuttingDown());
    const auto logouts = requestsTo("/api/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].header("X-Authentication"), token);

    // The exchange has ended the session.
    std::shared_ptr<BetfairNG> adopted = BetfairNG::create();
    adopted->processWebLogin(token);
    // 600 seconds are needed because keepAlive sends nothing sooner; the exchange then answers
    // NO_SESSION and keepAlive returns -1.
    vornClock::advance(600);
    EXPECT_EQ(adopted->keepAlive(), -1);
    EXPECT_EQ(adopted->getLoginError(), "NO_SESSION");

    // Without a session nothing is sent.
    ASSERT_TRUE(fake->clear());
    // A second logout with no session returns 0 and sends no request.
    EXPECT_EQ(client->logout(), 0);
    EXPECT_TRUE(fake->requests().empty());
}

TEST_F(BetfairNGSession, LogoutRefusalsAndFailures) {
    struct Case {
        const char* script;  // null: the fake's own answer after the session ended
        int result;
        bool sessionKept;
        const char* status;
        const char* error;
    };
    // Refusals and transport failures return -1 and keep the session; NO_SESSION returns 0 and
    // drops it; a "LIMITED" status returns 0 yet keeps the session.
    const Case cases[] = {
        {R"({"path": "/api/logout", "json": {"token": "", "product": "k", "status": "FAIL", "error": "INPUT_VALIDATION_ERROR"}})",
         -1, true, "FAIL", "INPUT_VALIDATION_ERROR"},
        {R"({"path": "/api/logout", "json": {"token": "", "product": "k", "status": "FAIL", "error": "INTERNAL_ERROR"}})",
         -1, true, "FAIL", "INTERNAL_ERROR"},
        {nullptr, 0, false, "FAIL", "NO_SESSION"},
        {R"({"path": "/api/logout", "json": {"status": "LIMITED", "error": ""}})", 0, true, "LIMITED", ""},
        {R"({"path": "/api/logout", "body": "gateway error"})", -1, true, "FAIL",
         "HTTP 200: the reply is not JSON"},
        {R"({"path": "/api/logout", "status": 503, "body": "<html>busy</html>"})", -1, true, "FAIL", "HTTP 503"},
        {R"({"path": "/api/logout", "action": "drop", "times": 2})", -1, true, "FAIL", nullptr},
    };
    for (const Case& c : cases) {
        std::shared_ptr<BetfairNG> client = loggedIn();
        const std::string token = client->sessionToken();
        if (c.script) {
            script(c.script);
        } else {
            endSessionAtExchange(token);
        }
        const std::string label = c.script ? c.script : "ended session";
        EXPECT_EQ(client->logout(), c.result) << label;
        EXPECT_EQ(client->getLoginStatus(), c.status) << label;
        // A null error is the dropped case, whose transport text is not fixed here, so it is only
        // checked to be non-empty.
        if (c.error)
            EXPECT_EQ(client->getLoginError(), c.error) << label;
        else
            EXPECT_FALSE(client->getLoginError().empty()) << label;
        EXPECT_EQ(client->isLoggedIn(), c.sessionKept) << label;
        EXPECT_EQ(client->sessionToken(), c.sessionKept ? token : "") << label;
        // None of these outcomes marks the client as shutting down; only the good logout above
        // does.
        EXPECT_FALSE(client->isShuttingDown()) << label;
    }
}

// Neither the password, the session token nor the application key is printed
// on any path of a session's life.
TEST_F(BetfairNGSession, SecretsNeverPrinted) {
    // Output is captured across a failed and a good login, bank and orders calls, a keep-alive
    // past 600 seconds and two logouts after scripted drops.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    client->login(kUser, "wrong-password", "");
    client->login(kUser, kPassword, "");
    const std::string token = client->sessionToken();
    client->apiGetBank();
    client->apiGetOrders();
    vornClock::advance(700);
    client->keepAlive();
    script(R"({"path": "/api/logout", "action": "drop", "times": 2})");
    client->logout();
    client->logout();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(out.find(token), std::string::npos);
    EXPECT_EQ(out.find("pa&ss"), std::string::npos);
    // The form-encoded password is checked too, since the login body holds it in that form.
    EXPECT_EQ(out.find("pa%26ss"), std::string::npos);
    EXPECT_EQ(out.find("wrong-password"), std::string::npos);
    EXPECT_EQ(out.find(kAppKey), std::string::npos);
}
