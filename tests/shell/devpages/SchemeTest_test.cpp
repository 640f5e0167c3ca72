/*
 * Checks how the "client" custom scheme is registered, both by calling the registration directly
 * and through the browser application's start-up hook.
 */
#include "shell/devpages/SchemeTest.h"

#include <gtest/gtest.h>

#include "shell/ClientAppBrowser.h"

namespace {

// Exactly one scheme is registered, and the cookiable list passed in comes back unchanged.
TEST(SchemeTest, RegistersClientAsStandardCorsEnabledSchemeAndLeavesTheListAlone) {
    CefSchemeRegistrar registrar;
    std::vector<std::string> cookiable = {"kept"};
    client::scheme_test::RegisterCustomSchemes(&registrar, cookiable);
    ASSERT_EQ(registrar.schemes().count("client"), 1u);
    EXPECT_EQ(registrar.schemes().at("client"), 17);
    EXPECT_EQ(registrar.schemes().size(), 1u);
    EXPECT_EQ(cookiable, std::vector<std::string>{"kept"});
}

TEST(SchemeTest, TheApplicationDeclaresTheSchemeAtEngineStart) {
    CefRefPtr<client::ClientAppBrowser> app(new client::ClientAppBrowser());
    CefSchemeRegistrar registrar;
    app->OnRegisterCustomSchemes(&registrar);
    ASSERT_EQ(registrar.schemes().count("client"), 1u);
    // Here the options are compared with the named flag combination rather than a raw number.
    EXPECT_EQ(registrar.schemes().at("client"), CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_CORS_ENABLED);
}

}  // namespace
