// The headless windowing layer's windows and screens: AppKit's frame
// arithmetic, keeping titled windows on screen, closing through the delegate,
// key status, zoom and miniaturize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSScreen.h"
#include "platform/ui/NSWindow.h"

namespace {

// Most tests use this style. Closable is what lets performClose close a window, and Resizable is
// what lets an oversized frame be shrunk to the visible frame.
constexpr NSWindowStyleMask kTitled = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                      NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;

// Writes each delegate callback, prefixed with its name, to a log that several recorders can
// share, so a test can check the order of events across windows. windowShouldClose answers with
// allowClose, so a test can veto a close.
class WindowRecorder : public NSWindowDelegate {
public:
    explicit WindowRecorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    bool windowShouldClose(NSWindow*) override {
        log_->push_back(name_ + " should close");
        return allowClose;
    }
    void windowWillClose(NSWindow*) override { log_->push_back(name_ + " will close"); }
    void windowDidBecomeKey(NSWindow*) override { log_->push_back(name_ + " key"); }
    void windowDidResignKey(NSWindow*) override { log_->push_back(name_ + " resign"); }
    void windowDidMiniaturize(NSWindow*) override { log_->push_back(name_ + " mini"); }
    void windowDidDeminiaturize(NSWindow*) override { log_->push_back(name_ + " demini"); }
    bool allowClose = true;

private:
    std::string name_;
    // The log is not owned: the vector must outlive every callback that reaches this recorder.
    std::vector<std::string>* log_;
};

class NSWindowTest : public testing::Test {
protected:
    // One screen of 1000 by 800 whose visible part leaves out a menu bar of 25
    // points and a dock of 50.
    void SetUp() override {
        // Each entry pairs a screen's frame with its visible frame. Here the visible top is 50 +
        // 725 = 775, the edge the constraining tests below measure against.
        NSScreen::SetScreens({{NSMakeRect(0, 0, 1000, 800), NSMakeRect(0, 50, 1000, 725)}});
    }
    // Restores the screens so the empty or two-screen setups of single tests do not carry into the
    // next test.
    void TearDown() override { NSScreen::ResetScreens(); }
};

// Checks each field on its own so a failure names the field. Exact equality holds because every
// value here is a whole number.
void expectRect(const NSRect& rect, CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    EXPECT_EQ(rect.origin.x, x);
    EXPECT_EQ(rect.origin.y, y);
    EXPECT_EQ(rect.size.width, width);
    EXPECT_EQ(rect.size.height, height);
}

}  // namespace

TEST_F(NSWindowTest, FrameIsContentPlusTitleBar) {
    // The title bar is 28 points and sits above the content: 200 + 28 = 228 in height, with the
    // origin unchanged. The reverse call takes the 28 back off.
    expectRect(NSWindow::frameRectForContentRect(NSMakeRect(10, 20, 300, 200), kTitled), 10, 20, 300, 228);
    expectRect(NSWindow::contentRectForFrameRect(NSMakeRect(10, 20, 300, 228), kTitled), 10, 20, 300, 200);
    // A borderless window has no title bar, so its frame equals its content rect.
    expectRect(NSWindow::frameRectForContentRect(NSMakeRect(0, 0, 1, 1), NSWindowStyleMaskBorderless), 0, 0,
               1, 1);

    // create takes a content rect, so the window's frame is 300 + 28 = 328 high. A new window is
    // not visible.
    auto window = NSWindow::create(NSMakeRect(100, 100, 400, 300), kTitled, NSBackingStoreBuffered, false);
    expectRect(window->frame(), 100, 100, 400, 328);
    // The content view's frame is in window coordinates, so it starts at 0,0 with the content
    // size.
    expectRect(window->contentView()->frame(), 0, 0, 400, 300);
    EXPECT_FALSE(window->isVisible());
    // A frame 428 high leaves 428 − 28 = 400 of content, and the display count of 1 shows that
    // this call drew once.
    window->setFrame(NSMakeRect(100, 100, 500, 428), true);
    expectRect(window->contentView()->bounds(), 0, 0, 500, 400);
    EXPECT_EQ(window->displayCount(), 1);
}

TEST_F(NSWindowTest, TitledWindowsAreKeptBelowTheTopOfTheVisibleFrame) {
    // Asked for with its bottom edge at the visible frame's height (725): the
    // window would stand above the screen's visible part.
    auto window = NSWindow::create(NSMakeRect(0, 725, 600, 400), kTitled, NSBackingStoreBuffered, false);
    window->setFrame(NSMakeRect(0, 725, 600, 428), true);
    // The frame stays outside the visible frame because the window is hidden.
    expectRect(window->frame(), 0, 725, 600, 428);  // hidden: not constrained
    // Ordering the window in applies the constraint: its top would be 725 + 428 = 1153, above the
    // visible top of 775, so the window is moved down.
    window->makeKeyAndOrderFront();
    expectRect(window->frame(), 0, 775 - 428, 600, 428);  // top edge at the visible top
    window->setFrame(NSMakeRect(0, 725, 600, 428), true);
    // requestedFrame keeps the rect as asked while frame() holds the constrained one: 775 − 428 =
    // 347.
    expectRect(window->requestedFrame(), 0, 725, 600, 428);
    expectRect(window->frame(), 0, 347, 600, 428);

    // Taller than the visible frame: a resizable window is made to fit.
    window->setFrame(NSMakeRect(10, 0, 600, 2000), false);
    // 2000 exceeds the visible height, so the height becomes 725 and the bottom moves to the
    // visible bottom at 50. x stays at 10.
    expectRect(window->frame(), 10, 50, 600, 725);
    // A window dropped below the screen keeps its title bar reachable.
    window->setFrameOrigin(NSMakePoint(10, -900));
    // Only the title bar is kept inside the visible frame: the top lands at the visible bottom
    // plus the title bar's height.
    EXPECT_EQ(NSMaxY(window->frame()), 50 + NSWindow::kTitleBarHeight);

    // Without a screen nothing is moved.
    NSScreen::SetScreens({});
    EXPECT_EQ(NSScreen::mainScreen(), nullptr);
    // With no screen, even a y of 5000 is kept as asked.
    window->setFrame(NSMakeRect(0, 5000, 600, 428), false);
    expectRect(window->frame(), 0, 5000, 600, 428);
}

TEST_F(NSWindowTest, ScreenForRectTakesTheLargerOverlap) {
    // Two screens side by side: the second starts at x = 1000 and has no menu bar or dock.
    NSScreen::SetScreens({{NSMakeRect(0, 0, 1000, 800), NSMakeRect(0, 0, 1000, 775)},
                          {NSMakeRect(1000, 0, 800, 600), NSMakeRect(1000, 0, 800, 600)}});
    const std::vector<NSScreen*> screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 2u);
    // The rect spans x 900 to 1200. It overlaps the first screen by 100 and the second by 200, so
    // the second wins.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(900, 0, 300, 100)), screens[1]);
    // A rect that touches no screen falls back to the main screen.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(-5000, 0, 10, 10)), NSScreen::mainScreen());
    // The main screen is the first one listed.
    EXPECT_EQ(NSScreen::mainScreen(), screens[0]);
}

TEST_F(NSWindowTest, ClosingAsksTheDelegateAndMovesKeyStatus) {
    std::vector<std::string> log;
    WindowRecorder first("a", &log);
    // Both recorders write to the same log, so the order of events between the two windows is
    // checked.
    WindowRecorder second("b", &log);
    auto a = NSWindow::create(NSMakeRect(0, 0, 100, 100), kTitled, NSBackingStoreBuffered, false);
    auto b = NSWindow::create(NSMakeRect(0, 0, 100, 100), kTitled, NSBackingStoreBuffered, false);
    a->setDelegate(&first);
    b->setDelegate(&second);
    a->makeKeyAndOrderFront();
    // Making b key first resigns a, which gives "a key", "a resign", "b key".
    b->makeKeyAndOrderFront();
    EXPECT_TRUE(b->isKeyWindow());
    EXPECT_EQ(NSApplication::sharedApplication()->keyWindow(), b.get());

    second.allowClose = false;
    // The vetoed close is still logged as "b should close", and the window stays on screen.
    b->performClose();
    EXPECT_TRUE(b->isVisible());
    second.allowClose = true;
    // This time the close goes through: will close, then b resigns key.
    b->performClose();
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(b->isClosed());
    // Key status does not pass back to a, even though a is still visible.
    EXPECT_EQ(NSApplication::sharedApplication()->keyWindow(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a key", "a resign", "b key", "b should close", "b should close",
                                             "b will close", "b resign"}));

    // A window without a close button ignores the close button.
    auto plain =
        NSWindow::create(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
    plain->orderFront();
    // The style has Titled only, without Closable, so performClose leaves the window open.
    plain->performClose();
    EXPECT_TRUE(plain->isVisible());

    // The application lists live windows only.
    const size_t before = NSApplication::sharedApplication()->windows().size();
    // Dropping the last reference removes the window from the application's list.
    plain.reset();
    EXPECT_EQ(NSApplication::sharedApplication()->windows().size(), before - 1);
}

TEST_F(NSWindowTest, ZoomAndMiniaturize) {
    std::vector<std::string> log;
    WindowRecorder recorder("w", &log);
    // Content of 200 by 100 gives a frame of 200 by 128 at 10,100.
    auto window = NSWindow::create(NSMakeRect(10, 100, 200, 100), kTitled, NSBackingStoreBuffered, false);
    window->setDelegate(&recorder);
    window->makeKeyAndOrderFront();
    const NSRect before = window->frame();

    window->performZoom();
    EXPECT_TRUE(window->isZoomed());
    // Zooming fills the visible frame exactly.
    expectRect(window->frame(), 0, 50, 1000, 725);
    window->performZoom();
    EXPECT_FALSE(window->isZoomed());
    // A second zoom restores the frame saved before the first zoom.
    EXPECT_TRUE(NSEqualRects(window->frame(), before));

    // Miniaturizing hides the window and takes its key status, which logs "w resign" before "w
    // mini".
    window->performMiniaturize();
    EXPECT_TRUE(window->isMiniaturized());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());
    window->orderFront();  // a miniaturized window stays in the dock
    EXPECT_FALSE(window->isVisible());
    // Deminiaturizing shows the window again but does not make it key: the log has no second "w
    // key".
    window->deminiaturize();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"w key", "w resign", "w mini", "w demini"}));
}
