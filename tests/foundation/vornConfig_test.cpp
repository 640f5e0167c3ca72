/*
 * Checks that the configuration singleton reads its URLs, keys and credentials from environment
 * variables only when reload() runs. Unset, empty or line-broken values fall back to built-in
 * defaults, and describe() masks secrets. The fixture unsets every variable in kAllVariables and
 * reloads before and after each test, so no test sees another test's environment or a value the
 * shared instance kept. Each test therefore sets variables with setenv and then calls reload()
 * before reading.
 */
#include "foundation/vornConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/vornText.h"

namespace {

// Every variable the fixture clears; a variable left out of this list keeps whatever a test set
// for it, for the rest of the process.
const char* const kAllVariables[] = {
    vornConfig::kIdentityUrlVar,   vornConfig::kApiUrlVar,           vornConfig::kNavigationUrlVar,
    vornConfig::kStreamUrlVar,     vornConfig::kCloudUrlVar,         vornConfig::kCloudEmailVar,
    vornConfig::kCloudPasswordVar, vornConfig::kAppKeyVar,           vornConfig::kCaFileVar,
    vornConfig::kHttpAuthUserVar,  vornConfig::kHttpAuthPasswordVar,
};

class vornConfigTest : public ::testing::Test {
protected:
    void SetUp() override { clearAll(); }
    void TearDown() override { clearAll(); }
    // The reload after unsetting is needed because the singleton holds what it last read, not the
    // live environment.
    static void clearAll() {
        for (const char* name : kAllVariables) unsetenv(name);
        vornConfig::instance()->reload();
    }
};

}  // namespace

TEST_F(vornConfigTest, DefaultsAreThePublicHostsAndBuiltInCredentials) {
    vornConfig* config = vornConfig::instance();
    EXPECT_EQ(config->identityUrl(), "https://identitysso.betfair.com");
    EXPECT_EQ(config->apiUrl(), "https://api.betfair.com");
    EXPECT_EQ(config->navigationUrl(),
              "https://api.betfair.com/exchange/betting/rest/v1/en/navigation/menu.json");
    EXPECT_EQ(config->streamUrl(), "https://stream-api.betfair.com:443");
    EXPECT_EQ(config->appKey(), "Zr5CnDc4UhNc1IwC");
    EXPECT_EQ(config->cloudPassword(), "Kp7wRz3mX#%");
    EXPECT_EQ(config->cloudUrl(), "");
    EXPECT_EQ(config->caFile(), "");
    EXPECT_EQ(config->httpAuthUser(), "plumo");
    EXPECT_EQ(config->httpAuthPassword(), "plumo");
}

TEST_F(vornConfigTest, EnvironmentOverridesAfterReload) {
    // The two trailing slashes are expected to be gone from apiUrl() after reload.
    setenv(vornConfig::kApiUrlVar, "https://localhost:8443//", 1);
    setenv(vornConfig::kAppKeyVar, "key-from-env", 1);
    setenv(vornConfig::kCaFileVar, "/tmp/ca.pem", 1);
    setenv(vornConfig::kIdentityUrlVar, "", 1);  // empty: the default
    setenv(vornConfig::kHttpAuthUserVar, "proxy-user", 1);
    setenv(vornConfig::kHttpAuthPasswordVar, "proxy-pass", 1);
    vornConfig* config = vornConfig::instance();
    EXPECT_EQ(config->apiUrl(), "https://api.betfair.com") << "read once, until reload";
    config->reload();
    EXPECT_EQ(config->apiUrl(), "https://localhost:8443");
    EXPECT_EQ(config->appKey(), "key-from-env");
    EXPECT_EQ(config->caFile(), "/tmp/ca.pem");
    EXPECT_EQ(config->identityUrl(), "https://identitysso.betfair.com");
    EXPECT_EQ(config->httpAuthUser(), "proxy-user");
    EXPECT_EQ(config->httpAuthPassword(), "proxy-pass");
}

TEST_F(vornConfigTest, ValueWithALineBreakIsNotUsed) {
    // The value holds a CR LF followed by a header-like line; the whole value is refused and the
    // built-in key stays, not a trimmed part of it.
    setenv(vornConfig::kAppKeyVar, "abc\r\nX-Injected: 1", 1);
    vornConfig::instance()->reload();
    EXPECT_EQ(vornConfig::instance()->appKey(), "Zr5CnDc4UhNc1IwC");
}

TEST_F(vornConfigTest, DescribeHidesSecrets) {
    setenv(vornConfig::kCloudPasswordVar, "hunter2-secret", 1);
    setenv(vornConfig::kCloudEmailVar, "svc@example.com", 1);
    vornConfig::instance()->reload();
    const std::string text = vornConfig::instance()->describe();
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(text.find("Zr5CnDc4UhNc1IwC"), std::string::npos);
    EXPECT_NE(text.find("QLN_CLOUD_PASSWORD=***\n"), std::string::npos);
    EXPECT_NE(text.find("QLN_APP_KEY=***\n"), std::string::npos);
    EXPECT_NE(text.find("QLN_HTTP_AUTH_PASSWORD=***\n"), std::string::npos);
    EXPECT_NE(text.find("QLN_CLOUD_EMAIL=svc@example.com\n"), std::string::npos);
}

// The list --help prints names every variable describe() shows, in its order,
// and shows no built-in secret as a default.
TEST_F(vornConfigTest, TheVariableListNamesEveryVariableAndShowsNoSecret) {
    std::vector<std::string> described;
    // describe() prints one NAME=value line per variable, so the name is the text before the first
    // '='; the empty piece after the final newline is dropped.
    for (const std::string& line : SplitString(vornConfig::instance()->describe(), "\n")) {
        if (!line.empty()) described.push_back(line.substr(0, line.find('=')));
    }
    std::vector<std::string> listed;
    for (const vornConfig::Variable& variable : vornConfig::variables()) {
        listed.push_back(variable.name);
        EXPECT_NE(std::string(variable.meaning), "") << variable.name;
        // Each built-in secret is searched for as a substring, so a shown default that only embeds
        // one also fails.
        for (const char* secret : {"Zr5CnDc4UhNc1IwC", "Kp7wRz3mX#%", "plumo"})
            EXPECT_EQ(std::string(variable.shownDefault).find(secret), std::string::npos) << variable.name;
    }
    // Compared as ordered vectors, so the help list must match describe() in both its names and
    // their order.
    EXPECT_EQ(listed, described);
}
