// The cloud link without a network: path-segment encoding, the incident code
// table, and what happens while no cloud service is configured.
#include "exchange/client/QLNCloud.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/QLNProvisioningManager.h"
#include "foundation/vornConfig.h"

TEST(QLNCloud, PathSegmentEncoding) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"quillon", "quillon"},
        {"john.smith-99_x~", "john.smith-99_x~"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"../../admin", "..%2F..%2Fadmin"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
        {"\xC3\xB6", "%C3%B6"},
        {"\r\n", "%0D%0A"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(QLNCloud::encodePathSegment(c.text), c.encoded) << c.text;
}

TEST(QLNCloud, IncidentCodeTable) {
    QLNProvisioningManager* manager = QLNProvisioningManager::instance();
    ASSERT_EQ(manager, QLNProvisioningManager::instance());
    const char* codes[] = {"_BETFAIL_",  "_BETSLOW_",  "_CANCELFAIL_",       "_CANCELSLOW_",     "_OPENSLOW_",
                           "_OPENFAIL_", "_MENUFAIL_", "_MARKETSTREAMFAIL_", "_ORDERSTREAMFAIL_"};
    for (const char* code : codes) EXPECT_TRUE(manager->isIncidentCode(code)) << code;
    EXPECT_EQ(manager->description("_MENUFAIL_"), "Failed to load menus.");
    EXPECT_EQ(manager->description("_OPENSLOW_"), "Slow opening market.");
    for (const char* other : {"_betfail_", "BETFAIL", "_BETFAIL_ ", "", "Bet placement failure."}) {
        EXPECT_FALSE(manager->isIncidentCode(other)) << other;
    }
}

TEST(QLNCloud, WithoutAConfiguredService) {
    unsetenv(vornConfig::kCloudUrlVar);
    vornConfig::instance()->reload();
    QLNCloud::resetVersionVerdict();
    QLNCloud cloud;
    EXPECT_FALSE(cloud.isConfigured());
    EXPECT_EQ(cloud.login(), -1);
    EXPECT_EQ(cloud.status(), "FAIL");
    EXPECT_FALSE(cloud.isLoggedIn());
    // No policy to apply: the version may be used, and no verdict is fixed.
    std::string current = "x", latest = "y";
    EXPECT_TRUE(cloud.isValidVersion(current, latest));
    EXPECT_EQ(current, "2.9.1");
    EXPECT_EQ(latest, "");
    EXPECT_EQ(cloud.notifyIncident("quillon", "_BETFAIL_"), -1);

    // A client without an account identifier sends nothing, whatever the code.
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    EXPECT_EQ(client->getAccountId(), "");
    client->notifyIncident("_BETFAIL_");
    EXPECT_EQ(client->cloudLink().status(), "");  // not even a cloud login
}
