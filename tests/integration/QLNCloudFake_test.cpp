// The publisher's cloud over TLS against the fake: the cloud login's body and
// headers, the service password from the environment (escaped, never printed),
// version verdicts, replies that fix no verdict, the 2700-second token, and
// incident reports with their account and code rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/QLNCloud.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "integration/MenuCloudFakeTest.h"

namespace {

// Fixture over the fake cloud server: its static helpers script the fake's version policy and
// drive a fresh version check, and `fake->clear()` empties the fake's request log so each test
// sees only its own requests.
class QLNCloudFake : public MenuCloudFakeTest {
protected:
    // Clearing after the control call leaves the log with no requests, so a check that follows
    // finds exactly its own version request. An ASSERT failing here returns only from this helper,
    // not from the test.
    static void setPolicy(const std::string& json) {
        control("/_fake/cloud/policy", json);
        ASSERT_TRUE(fake->clear());
    }

    // The verdict of a fresh check (the cached one forgotten first).
    static bool freshVerdict(BetfairNG& client, std::string& latest) {
        // The verdict is cached for the process, so without this reset every case after the first
        // would send no request and fail its one-request assertion.
        QLNCloud::resetVersionVerdict();
        std::string current;
        const bool valid = client.isValidVersion(current, latest);
        // The client's own version; every policy in the tests is judged against "2.9.1".
        EXPECT_EQ(current, "2.9.1");
        return valid;
    }
};

}  // namespace

TEST_F(QLNCloudFake, LoginSendsServiceAccountWithoutExchangeHeaders) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // qlclogin answers 0 on success; on failure the link's error text is printed with the
    // assertion.
    ASSERT_EQ(client->qlclogin(), 0) << client->cloudLink().error();
    EXPECT_EQ(client->cloudLink().status(), "SUCCESS");
    EXPECT_TRUE(client->cloudLink().isLoggedIn());
    // The login time is the fixture's fixed clock reading at the moment of login.
    EXPECT_EQ(client->cloudLink().loginTime(), kMenuNow);

    const auto logins = requestsTo("/account/login");
    ASSERT_EQ(logins.size(), 1u);
    const FakeRequest& login = logins[0];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.sni, "localhost");
    EXPECT_EQ(login.body, R"({"email": "service@quillon.test", "password": "Kp7wRz3mX#%"})");
    EXPECT_EQ(login.header("Accept"), "application/json");
    EXPECT_EQ(login.header("Accept-Charset"), "UTF-8");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    // A cloud login must carry none of the exchange's session headers; a count of 0 rules out even
    // an empty one.
    for (const char* absent : {"Authorization", "X-Application", "X-Authentication"}) {
        EXPECT_EQ(login.headerCount(absent), 0) << absent;
    }
}

TEST_F(QLNCloudFake, PasswordFromEnvironmentIsEscapedAndNeverPrinted) {
    // Quote, backslash, ampersand, equals, percent and space: the expected body shows only the
    // quote and the backslash escaped (\" and \\), with %41 and the space kept verbatim, so this
    // is JSON escaping and not URL encoding.
    const std::string password = "c&i=\"p\\ss\"=%41 w";
    setenv(vornConfig::kCloudEmailVar, "ci@quillon.test", 1);
    setenv(vornConfig::kCloudPasswordVar, password.c_str(), 1);
    vornConfig::instance()->reload();
    std::shared_ptr<BetfairNG> client = loggedIn();
    // Restored before the captured calls so later tests see the defaults; the login asserted below
    // still carries the values set here.
    setenv(vornConfig::kCloudEmailVar, kCloudEmail, 1);
    unsetenv(vornConfig::kCloudPasswordVar);
    vornConfig::instance()->reload();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int login = client->qlclogin();
    std::string current, latest;
    const bool valid = client->isValidVersion(current, latest);
    client->notifyIncident("_BETSLOW_");
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    ASSERT_EQ(login, 0) << client->cloudLink().error();
    EXPECT_TRUE(valid);
    const auto logins = requestsTo("/account/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, R"({"email": "ci@quillon.test", "password": "c&i=\"p\\ss\"=%41 w"})");
    // Neither the service account nor the bearer token shows in any output.
    const auto versions = requestsTo(kVersionPath);
    ASSERT_EQ(versions.size(), 1u);
    // Drops the 7 characters of "Bearer " to leave the bare token.
    const std::string token = versions[0].header("Authorization").substr(7);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(printed.find(password), std::string::npos) << printed;
    // A leading fragment of the password is searched as well, so a partly printed password also
    // fails.
    EXPECT_EQ(printed.find("c&i="), std::string::npos) << printed;
    EXPECT_EQ(printed.find(token), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ci@quillon.test"), std::string::npos) << printed;
    // The configuration's description must not show the default service password either.
    EXPECT_EQ(vornConfig::instance()->describe().find("Kp7wRz3mX"), std::string::npos);
}

TEST_F(QLNCloudFake, VersionVerdicts) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    struct Case {
        const char* policy;
        bool valid;
        const char* latest;
    } cases[] = {
        {R"({"latestversion": "2.9.1", "supportedversions": [], "disabledversions": ["2.9.1"]})", true, ""},
        {R"({"latestversion": "3.0.0", "supportedversions": ["2.9.0", "2.9.1"], "disabledversions": []})",
         true, "3.0.0"},
        {R"({"latestversion": "3.0.0", "supportedversions": ["2.9.1"], "disabledversions": ["2.9.1"]})",
         false, "3.0.0"},
        {R"({"latestversion": "3.0.0", "supportedversions": [], "disabledversions": []})", false, "3.0.0"},
        {R"({"latestversion": "3.0.0", "supportedversions": ["2.9.10", "2.9"], "disabledversions": ["2.6.0"]})",
         false, "3.0.0"},
        {R"({"latestversion": "3.0.0", "supportedversions": "2.9.1", "urlmac": "x", "urlwindows": "y"})",
         true, "3.0.0"},
    };
    for (const Case& c : cases) {
        setPolicy(c.policy);
        // Set beforehand to show that the check overwrites latest, even with an empty string.
        std::string latest = "stale";
        EXPECT_EQ(freshVerdict(*client, latest), c.valid) << c.policy;
        EXPECT_EQ(latest, c.latest) << c.policy;
        const auto versions = requestsTo(kVersionPath);
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0].method, "GET");
        // Checks the first 13 characters, the length of "Bearer cloud-", so the token comes from
        // the cloud login and not from an exchange session.
        EXPECT_EQ(versions[0].header("Authorization").compare(0, 13, "Bearer cloud-"), 0);
        EXPECT_EQ(versions[0].headerCount("X-Application"), 0);
    }

    // The verdict is fixed for the process: a new client asks nothing.
    ASSERT_TRUE(fake->clear());
    std::shared_ptr<BetfairNG> other = BetfairNG::create();
    std::string current, latest;
    // True because the last case's verdict was valid and stays cached.
    EXPECT_TRUE(other->isValidVersion(current, latest));
    EXPECT_EQ(latest, "");  // a cached verdict names no latest version
    EXPECT_TRUE(fake->requests().empty());
}

TEST_F(QLNCloudFake, UnreadableVersionRepliesFixNoVerdict) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // A gateway error page, an empty body, JSON without policy fields, and a connection dropped
    // twice.
    const std::string scripts[] = {
        R"({"path": "/api/QLN/version/", "status": 502, "content_type": "text/html", "body": "<html>Bad Gateway</html>"})",
        R"({"path": "/api/QLN/version/", "status": 200, "body": ""})",
        R"({"path": "/api/QLN/version/", "status": 200, "json": {"status": "maintenance"}})",
        R"({"path": "/api/QLN/version/", "action": "drop", "times": 2})",
    };
    // A policy that rejects 2.9.1, so a verdict fixed by mistake would show up as false.
    setPolicy(R"({"latestversion": "3.0.0", "supportedversions": [], "disabledversions": ["2.9.1"]})");
    int asked = 0;
    for (const std::string& text : scripts) {
        script(text);
        std::string current, latest;
        EXPECT_TRUE(client->isValidVersion(current, latest)) << text;
        EXPECT_EQ(latest, "") << text;
        // The log was cleared only by setPolicy, so this count is cumulative: 1, 2, 3, then 5.
        asked = int(requestsTo(kVersionPath).size());
    }
    EXPECT_EQ(asked, 1 + 1 + 1 + 2);  // each check asked again (the drop twice: one retry)
    // The next readable policy fixes the verdict.
    std::string current, latest;
    // The first readable reply fixes false; the second call below reuses it, so the total stays at
    // 5 + 1 = 6.
    EXPECT_FALSE(client->isValidVersion(current, latest));
    EXPECT_EQ(latest, "3.0.0");
    EXPECT_FALSE(client->isValidVersion(current, latest));
    EXPECT_EQ(requestsTo(kVersionPath).size(), 6u);
}

TEST_F(QLNCloudFake, TokenLastsForItsTimeAndIsRenewed) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    client->notifyIncident("_BETFAIL_");
    // At 2699 seconds the token is still used; one more second reaches 2700 and forces a new
    // login.
    vornClock::advance(2699);
    client->notifyIncident("_CANCELFAIL_");
    EXPECT_EQ(requestsTo("/account/login").size(), 1u);
    vornClock::advance(1);
    client->notifyIncident("_OPENFAIL_");
    EXPECT_EQ(requestsTo("/account/login").size(), 2u);
    EXPECT_EQ(client->cloudLink().loginTime(), kMenuNow + 2700);

    // A token the service no longer takes: the check fixes nothing and the next
    // one logs in again.
    control("/_fake/cloud/expire", "{}");
    ASSERT_TRUE(fake->clear());
    std::string current, latest;
    EXPECT_TRUE(client->isValidVersion(current, latest));
    EXPECT_TRUE(requestsTo("/account/login").empty());
    EXPECT_TRUE(client->isValidVersion(current, latest));
    EXPECT_EQ(requestsTo("/account/login").size(), 1u);
    EXPECT_EQ(requestsTo(kVersionPath).size(), 2u);
}

TEST_F(QLNCloudFake, RefusedLoginsAreFailures) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    ASSERT_EQ(client->qlclogin(), 0);
    ASSERT_TRUE(client->cloudLink().hasAccessToken());

    // Refused while a token from before is held: a failure, and nothing is sent.
    vornClock::advance(2700);
    script(R"({"path": "/account/login", "status": 401, "json": {"error": "invalid_grant"}})");
    client->notifyIncident("_BETFAIL_");
    EXPECT_EQ(client->cloudLink().status(), "FAIL");
    EXPECT_FALSE(client->cloudLink().isLoggedIn());
    EXPECT_EQ(client->cloudLink().loginTime(), 0);
    EXPECT_TRUE(requestsUnder("/api/QLN/").empty());
    std::string current, latest;
    script(R"({"path": "/account/login", "status": 200, "body": ""})");
    // A failed login answers false here, whereas an unreadable version reply (see the test above)
    // answers true.
    EXPECT_FALSE(client->isValidVersion(current, latest));  // no verdict yet
    EXPECT_EQ(client->cloudLink().error(), "No rnode");
    script(R"({"path": "/account/login", "action": "drop", "times": 2})");
    // A dropped login is retried once, hence the two drops; both fail and qlclogin returns -1.
    EXPECT_EQ(client->qlclogin(), -1);
    EXPECT_EQ(client->cloudLink().status(), "FAIL");
    EXPECT_FALSE(client->cloudLink().error().empty());
    EXPECT_TRUE(requestsUnder("/api/QLN/").empty());

    // The service takes logins again: so does the client.
    EXPECT_EQ(client->qlclogin(), 0);
    EXPECT_TRUE(client->isValidVersion(current, latest));
}

TEST_F(QLNCloudFake, IncidentsNeedAccountAndKnownCode) {
    // No account identifier: nothing at all is sent, not even a cloud login.
    std::shared_ptr<BetfairNG> anonymous = BetfairNG::create();
    anonymous->notifyIncident("_BETFAIL_");
    EXPECT_TRUE(fake->requests().empty());

    std::shared_ptr<BetfairNG> client = loggedIn();
    // Codes are checked case-sensitively against a known set: lower case, unknown, empty and
    // path-like codes are all dropped before any request.
    for (const char* code : {"_betfail_", "_UNKNOWN_", "", "../_BETFAIL_"}) client->notifyIncident(code);
    EXPECT_TRUE(fake->requests().empty());

    client->notifyIncident("_OPENSLOW_");  // sent although nothing raises it
    client->notifyIncident("_ORDERSTREAMFAIL_");
    const auto sent = requestsUnder("/api/QLN/subscriber/");
    ASSERT_EQ(sent.size(), 2u);
    // The account from the logged-in configuration forms one path segment; the code is the last
    // segment, and the body is empty.
    EXPECT_EQ(sent[0].target, "/api/QLN/subscriber/quillon/apiincidentnotify/_OPENSLOW_");
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header("Authorization").compare(0, 13, "Bearer cloud-"), 0);
    EXPECT_EQ(sent[0].headerCount("X-Authentication"), 0);
    const auto recorded = incidents();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].account, "quillon");
    EXPECT_EQ(recorded[1].code, "_ORDERSTREAMFAIL_");
}

TEST_F(QLNCloudFake, AccountIdentifierIsOnePathSegment) {
    QLNCloud cloud;
    const std::string account = "../admin/x y?z#\xC3\xB6";
    ASSERT_EQ(cloud.notifyIncident(account, "_BETFAIL_"), 0);
    const auto sent = requestsUnder("/api/QLN/subscriber/");
    ASSERT_EQ(sent.size(), 1u);
    // Each of '/', space, '?' and '#' is percent-encoded and the two non-ASCII bytes are escaped
    // one by one, while the dots stay as they are, so the fake decodes the segment back into the
    // whole account.
    EXPECT_EQ(sent[0].target,
              "/api/QLN/subscriber/..%2Fadmin%2Fx%20y%3Fz%23%C3%B6/apiincidentnotify/_BETFAIL_");
    const auto recorded = incidents();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].account, account);
    EXPECT_EQ(recorded[0].code, "_BETFAIL_");
}
