// The internal host's factory: each handler knows the page whose browser made
// its request, so the market's delta counts that page among its pollers; a
// request without a browser (the loopback gateway's) is anonymous.
#include <gtest/gtest.h>

#include "bridge/QLNSchemeHandler.h"
#include "support/IdentifiedBrowser.h"

using client::ClientSchemeHandlerFactory;
using client::QLNSchemeHandler;

TEST(QLNSchemeHandlerFactory, AHandlerKnowsThePageThatMadeItsRequest) {
    CefRefPtr<ClientSchemeHandlerFactory> factory(new ClientSchemeHandlerFactory());
    struct Case {
        CefRefPtr<CefBrowser> browser;
        bool anonymous;
        int64_t page;  // 0 for none
    } cases[] = {{new IdentifiedBrowser(7), false, 7}, {new IdentifiedBrowser(12), false, 12}, {nullptr, true, 0}};
    for (const Case& c : cases) {
        CefRefPtr<CefResourceHandler> made = factory->Create(c.browser, nullptr, "https", CefRequest::Create());
        ASSERT_TRUE(made);
        const DeltaPoller poller = static_cast<QLNSchemeHandler*>(made.get())->poller();
        EXPECT_EQ(poller.anonymous(), c.anonymous) << c.page;
        EXPECT_EQ(poller.page, c.page);
    }
}
