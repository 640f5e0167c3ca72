/*
 * Sends the window page's query texts through its message handler and checks their effect on a
 * real window's frame. SetUp resets the screens, opens a window and installs a native-view factory
 * that adds each browser's view to that window's content view. This links the page's browser to
 * the window; a browser made without the factory changes nothing. Send asserts that every query,
 * whatever its text, is claimed and answered once with an empty success. Frame reads the frame
 * back in bottom-left screen coordinates, and TearDown removes the factory before it closes the
 * window.
 */
#include "shell/devpages/WindowTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HandlerTestSupport.h"
#include "platform/ui/NSScreen.h"
#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"

namespace {

using namespace devpages_test;

// The window page's browser, its engine view inside a window's content view.
class WindowTest : public ::testing::Test, public DriverFixture {
protected:
    void SetUp() override {
        NSScreen::ResetScreens();  // 1440 x 900, a menu bar of 25 at the top
        client::window_test::CreateMessageHandlers(handlers.set);
        window = NSWindow::create(NSMakeRect(200, 200, 400, 300),
                                  NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                      NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable,
                                  NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront();
        std::shared_ptr<NSView> content = window->contentView();
        CefEngineDriver::SetNativeViewFactory(
            [content](CefWindowHandle, const CefRect& rect) -> CefWindowHandle {
                auto view = std::make_shared<NSView>(NSMakeRect(rect.x, rect.y, rect.width, rect.height));
                content->addSubview(view);
                return view.get();
            });
        browser = Browser("http://tests/window", nullptr, content.get());
        // A failed browser creation stops the test here, before any query is sent.
        ASSERT_TRUE(browser);
    }
    void TearDown() override {
        // Clearing the factory first means no later browser creation can add views to a window
        // that is being closed.
        CefEngineDriver::SetNativeViewFactory(nullptr);
        window->close();
        NSScreen::ResetScreens();
    }

    // Every query from the page is answered with an empty success.
    void Send(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers.only(), browser, request, callback)) << request;
        ASSERT_EQ(callback->answers.size(), 1u) << request;
        EXPECT_TRUE(callback->answers[0].success);
        EXPECT_EQ(callback->answers[0].response, "");
    }
    // Truncates the frame to ints so it can be compared as text, for example "10,655 300x200".
    std::string Frame() {
        const NSRect f = window->frame();
        return std::to_string(int(f.origin.x)) + "," + std::to_string(int(f.origin.y)) + " " +
               std::to_string(int(f.size.width)) + "x" + std::to_string(int(f.size.height));
    }

    HandlerSet handlers;
    std::shared_ptr<NSWindow> window;
    CefRefPtr<CefBrowser> browser;
};

TEST_F(WindowTest, PositionMessagesPlaceTheWindowInTheVisibleArea) {
    Send("WindowTest.Position:10,20,300,200");
    // 20 below the 25-point menu bar with a height of 200 gives y = 900-25-20-200 = 655. The
    // second request's bottom would fall below the screen, so y is raised to 0 and x to 1440-300 =
    // 1140.
    EXPECT_EQ(Frame(), "10,655 300x200");  // 20 below the menu bar
    Send("WindowTest.Position:1300,800,300,200");
    EXPECT_EQ(Frame(), "1140,0 300x200");  // moved back inside
    Send("WindowTest.Position:0,0,50,5000");
    // The width of 50 is raised to the 100 minimum, and the height of 5000 is cut to the visible
    // height of 875.
    EXPECT_EQ(Frame(), "0,0 100x875");
}

TEST_F(WindowTest, PositionWithoutExactlyFourNumbersChangesNothing) {
    const std::string before = Frame();
    // Three numbers, five numbers, a non-number, no colon, unknown commands and a lowercase
    // command are all answered with an empty success and change nothing.
    for (const char* request : {"WindowTest.Position:10,20,300", "WindowTest.Position:10,20,300,200,5",
                                "WindowTest.Position:10,x,300,200", "WindowTest.Position",
                                "WindowTest.Resize", "WindowTest.minimize", "anything"})
        Send(request);
    EXPECT_EQ(Frame(), before);
    EXPECT_FALSE(window->isMiniaturized());

    // Reading stops at the space after the fourth number, so the trailing text is ignored and the
    // move goes ahead.
    Send("WindowTest.Position:10,20,300,200 and more");
    EXPECT_EQ(Frame(), "10,655 300x200");
}

TEST_F(WindowTest, MinimizeMaximizeAndRestore) {
    const std::string before = Frame();
    Send("WindowTest.Maximize");
    EXPECT_TRUE(window->isZoomed());
    Send("WindowTest.Restore");
    EXPECT_FALSE(window->isZoomed());
    EXPECT_EQ(Frame(), before);

    Send("WindowTest.Minimize");
    EXPECT_TRUE(window->isMiniaturized());
    Send("WindowTest.Position:10,20,300,200");  // restored first, then moved
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_EQ(Frame(), "10,655 300x200");
}

TEST_F(WindowTest, ForeignPagesAreDeclinedAndBrowsersWithoutAWindowLeftAlone) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    // Pages other than the window page are declined and get no answer, and the window stays
    // unzoomed.
    EXPECT_FALSE(
        Query(handlers.only(), Browser("http://example.com/window"), "WindowTest.Maximize", callback));
    EXPECT_FALSE(Query(handlers.only(), Browser("http://tests/binding"), "WindowTest.Maximize", callback));
    EXPECT_TRUE(callback->answers.empty());
    EXPECT_FALSE(window->isZoomed());

    // No native view: answered, and nothing happens.
    CefEngineDriver::SetNativeViewFactory(nullptr);
    // This browser is created after the factory was cleared, so it has no native view. Its query
    // is still claimed and answered.
    CefRefPtr<CefBrowser> bare = Browser("http://tests/window");
    EXPECT_TRUE(Query(handlers.only(), bare, "WindowTest.Maximize", callback));
    EXPECT_EQ(callback->answers.size(), 1u);
    EXPECT_FALSE(window->isZoomed());
}

}  // namespace
