// The web login's addresses, the main-site rule and the session id taken from
// "Cookie" headers.
#include "shell/WebLogin.h"

#include <gtest/gtest.h>

#include "ShellSupport.h"
#include "foundation/vornConfig.h"

using client::web_login::IsMainSiteURL;
using client::web_login::Jurisdiction;
using client::web_login::SessionIdFromCookies;

namespace {

// emplace keeps repeated names as separate entries in insertion order, which the last-match test
// depends on.
CefRequest::HeaderMap headers(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CefRequest::HeaderMap map;
    for (const auto& entry : entries) map.emplace(entry.first, entry.second);
    return map;
}

}  // namespace

// The main jurisdiction's identity base comes from the configured variable, with its trailing
// slash dropped. Other jurisdictions use fixed hosts. Every login page carries the same main-site
// return address, whatever the jurisdiction.
TEST(WebLoginAddresses, LoginPagesNameTheKeyAndTheMainSite) {
    // Locals are destroyed in reverse order of declaration, so declaring this guard before the
    // ScopedEnv makes its reload run last.
    struct ReloadAtEnd {
        ~ReloadAtEnd() { vornConfig::instance()->reload(); }  // runs after the variable is restored
    } reload_at_end;
    shell_test::ScopedEnv identity(vornConfig::kIdentityUrlVar, "https://identity.example/");
    // Re-reads the configuration after the variable is set and before any address is asked for.
    vornConfig::instance()->reload();
    EXPECT_EQ(client::web_login::IdentityBaseURL(Jurisdiction::kMain), "https://identity.example");
    EXPECT_EQ(client::web_login::LoginPageURL(Jurisdiction::kMain, "KEY1"),
              "https://identity.example/view/login?product=KEY1&url=https://www.betfair.com");
    EXPECT_EQ(client::web_login::LoginPageURL(Jurisdiction::kSe, "K"),
              "https://identitysso.betfair.se/view/login?product=K&url=https://www.betfair.com");
    EXPECT_EQ(client::web_login::IdentityBaseURL(Jurisdiction::kRo), "https://identitysso.betfair.ro");
    EXPECT_EQ(client::web_login::LadderPageURL(), "https://quillon.internal/QuillonResources/ladder.html");
}

// The cases show that scheme and host match regardless of case, and that a port, user information,
// query or fragment is allowed. The host must equal the main site exactly, rather than begin with
// it or appear elsewhere in the text. Any scheme but https, and empty text, give false.
TEST(WebLoginAddresses, OnlyTheMainSiteOverHttpsCounts) {
    const struct {
        const char* url;
        bool main_site;
    } cases[] = {
        {"https://www.betfair.com/", true},
        {"https://www.betfair.com", true},
        {"HTTPS://WWW.Betfair.COM/exchange?x=1", true},
        {"https://www.betfair.com:443/path", true},
        {"https://user@www.betfair.com/", true},
        {"https://www.betfair.com#frag", true},
        {"http://www.betfair.com/", false},                // not over TLS
        {"https://www.betfair.com.evil.example/", false},  // host only begins with it
        {"https://evil.example/www.betfair.com", false},   // in the path
        {"https://evil.example/?u=https://www.betfair.com", false},
        {"https://www.betfair.com@evil.example/", false},  // user information, not host
        {"https://xwww.betfair.com/", false},
        {"wss://www.betfair.com/", false},
        {"", false},
    };
    // Streaming the URL makes a failing case name itself.
    for (const auto& entry : cases) EXPECT_EQ(IsMainSiteURL(entry.url), entry.main_site) << entry.url;
}

// The output starts as "untouched", so the second check proves the id is written only on success.
// The cases show that "loggedIn=true;" with its semicolon must occur and that the id runs to the
// next semicolon or the end. An empty id counts as none, and the first ssoid in a header wins.
TEST(WebLoginCookies, SessionIdRules) {
    const struct {
        const char* cookie;
        const char* id;  // null: none adopted
    } cases[] = {
        {"a=1; ssoid=ABC123; loggedIn=true; z=2", "ABC123"},
        {"loggedIn=true; b=2; ssoid=TAIL+/=", "TAIL+/="},  // last pair: the rest of the value
        {"ssoid=ABC; loggedIn=true", nullptr},             // "loggedIn=true;" does not occur
        {"loggedIn=true; nothing=here", nullptr},          // no ssoid
        {"ssoid=X; loggedIn=false; y=1", nullptr},
        {"loggedIn=true; ssoid=; x=1", nullptr},  // empty id: no session
        {"loggedIn=true; ssoid=FIRST; ssoid=SECOND;", "FIRST"},
    };
    // Each case gets a fresh map holding one "Cookie" header.
    for (const auto& entry : cases) {
        std::string id = "untouched";
        const bool found = SessionIdFromCookies(headers({{"Cookie", entry.cookie}}), &id);
        EXPECT_EQ(found, entry.id != nullptr) << entry.cookie;
        EXPECT_EQ(id, entry.id ? entry.id : "untouched") << entry.cookie;
    }
}

// Header names match only in exact case. Each matching Cookie header overwrites the id, so the
// later match "TWO" replaces "ONE". A non-matching header leaves the id as it is, and the
// lowercase header is skipped.
TEST(WebLoginCookies, OnlyHeadersNamedExactlyCookieAndTheLastMatchWins) {
    std::string id;
    EXPECT_FALSE(SessionIdFromCookies(headers({{"cookie", "loggedIn=true; ssoid=LOWER;"}}), &id));
    EXPECT_FALSE(SessionIdFromCookies(headers({{"COOKIE", "loggedIn=true; ssoid=UPPER;"}}), &id));
    EXPECT_TRUE(SessionIdFromCookies(headers({{"Cookie", "loggedIn=true; ssoid=ONE;"},
                                              {"Cookie", "nothing"},
                                              {"Cookie", "ssoid=TWO; loggedIn=true;"},
                                              {"cookie", "loggedIn=true; ssoid=THREE;"}}),
                                     &id));
    EXPECT_EQ(id, "TWO");
}
