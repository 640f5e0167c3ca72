/*
 * Checks the window test runner's plain helpers and its Mac implementation. ModifyBounds is given
 * rectangles against a display area, and each result is compared as an "x,y wxh" string built by
 * Str. ReadPositionNumbers is given texts with a limit of five numbers. The Mac fixture resets the
 * screens and opens a titled, resizable window before each test, then closes it and resets the
 * screens again afterwards. The tests move, zoom and minimize that window and read its frame back
 * in screen coordinates whose origin is at the bottom left.
 */
#include "shell/devpages/WindowTestRunner.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/ui/NSScreen.h"
#include "platform/ui/NSWindow.h"
#include "shell/devpages/WindowTest.h"
#include "shell/devpages/WindowTestRunnerMac.h"

namespace {

using client::window_test::ReadPositionNumbers;
using client::window_test::WindowTestRunner;
using client::window_test::WindowTestRunnerMac;

// For example, CefRect(10, 45, 300, 200) becomes "10,45 300x200".
std::string Str(const CefRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

TEST(WindowTestRunner, ModifyBoundsKeepsTheWindowInsideTheDisplay) {
    // The display starts 25 down, so an input y of 20 becomes 45. For 1300,800 at 300x200, the
    // right edge 1300+300 passes 1440, so x becomes 1140, and the bottom passes 25+875=900, so y
    // becomes 900-200=700.
    const CefRect display(0, 25, 1440, 875);
    const struct {
        CefRect in;
        const char* out;
    } cases[] = {
        {CefRect(10, 20, 300, 200), "10,45 300x200"},        // relative to the display's corner
        {CefRect(10, 20, 50, 50), "10,45 100x100"},          // minimum size
        {CefRect(10, 20, 1440, 875), "0,25 1440x875"},       // display size, moved to its edge
        {CefRect(10, 20, 5000, 300), "0,45 1440x300"},       // wider than the display
        {CefRect(-50, -80, 300, 200), "0,25 300x200"},       // left of and above the display
        {CefRect(1300, 800, 300, 200), "1140,700 300x200"},  // past the right and bottom edges
        {CefRect(1140, 0, 300, 200), "1140,25 300x200"},     // right edge reached exactly: unchanged
    };
    for (const auto& c : cases) {
        CefRect window = c.in;
        WindowTestRunner::ModifyBounds(display, window);
        EXPECT_EQ(Str(window), c.out) << Str(c.in);
    }
}

TEST(WindowTestRunner, ModifyBoundsOfExtremeNumbersStaysInRange) {
    const CefRect display(100, 25, 1440, 875);
    // The width INT_MAX is cut to the display's 1440 and the height INT_MIN is raised to the
    // minimum of 100. x then moves to the display's left edge at 100, and y to 25+875-100=800,
    // with no overflow along the way.
    CefRect window(INT_MAX, INT_MAX, INT_MAX, INT_MIN);
    WindowTestRunner::ModifyBounds(display, window);
    EXPECT_EQ(Str(window), "100,800 1440x100");

    // No screen: everything is 0, the minimum size still holds.
    CefRect lonely(5, 5, 10, 10);
    // The 100x100 minimum is applied first; keeping that window inside a display of size zero then
    // puts its far corner at 0, which gives an origin of -100,-100.
    WindowTestRunner::ModifyBounds(CefRect(), lonely);
    EXPECT_EQ(Str(lonely), "-100,-100 100x100");
}

TEST(WindowTestRunner, PositionNumbersAreReadUpToTheFirstNonNumber) {
    const struct {
        const char* text;
        const char* numbers;
    } cases[] = {
        {"10,20,300,200", "10 20 300 200"},
        {" 10, 20,300,\t-200", "10 20 300 -200"},
        {"10 ,20,300,200", "10"},  // the comma must follow the number
        {"10,20,300,200abc,5", "10 20 300 200"},
        {"10,20,x,300,200", "10 20"},
        {"10,,20", "10"},
        {"1,2,3,4,5,6", "1 2 3 4 5"},
        {"", ""},
        {"-", ""},
        {"99999999999999999999,-99999999999999999999", "2147483647 -2147483648"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Joins the numbers with single spaces so that an empty result compares as "".
        for (int number : ReadPositionNumbers(c.text, 5))
            joined += (joined.empty() ? "" : " ") + std::to_string(number);
        EXPECT_EQ(joined, c.numbers) << c.text;
    }
}

class WindowTestRunnerMacTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSScreen::ResetScreens();  // 1440 x 900, a menu bar of 25 at the top
        // Gives every Mac test a visible key window at 200,200, sized 400x300, that can be
        // minimized and resized.
        window = NSWindow::create(NSMakeRect(200, 200, 400, 300),
                                  NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                      NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable,
                                  NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        window->close();
        NSScreen::ResetScreens();
    }

    std::shared_ptr<NSWindow> window;
};

TEST_F(WindowTestRunnerMacTest, PositionIsMeasuredFromTheTopLeftOfTheVisibleArea) {
    // Coordinates are taken from the top left of the visible area, so 20 down from the 25-point
    // menu bar puts the top edge 45 from the screen top. The bottom-left y is therefore
    // 900-45-200=655.
    WindowTestRunnerMac::SetWindowPos(*window, 10, 20, 300, 200);
    const NSRect frame = window->frame();
    EXPECT_EQ(frame.origin.x, 10);
    EXPECT_EQ(frame.origin.y, 900 - 200 - 45);  // 20 below the menu bar
    EXPECT_EQ(frame.size.width, 300);
    EXPECT_EQ(frame.size.height, 200);
    // A nonzero display count shows that the window was redrawn after it moved.
    EXPECT_GT(window->displayCount(), 0);
}

TEST_F(WindowTestRunnerMacTest, PositionOnAnotherVisibleAreaUsesThatScreen) {
    // A dock of 50 at the left and 40 at the bottom, a menu bar of 25.
    NSScreen::SetScreens({{NSMakeRect(0, 0, 1000, 800), NSMakeRect(50, 40, 950, 735)}});
    WindowTestRunnerMac::SetWindowPos(*window, 0, 0, 2000, 2000);
    const NSRect frame = window->frame();
    EXPECT_EQ(frame.origin.x, 50);
    EXPECT_EQ(frame.origin.y, 40);
    EXPECT_EQ(frame.size.width, 950);
    EXPECT_EQ(frame.size.height, 735);
}

TEST_F(WindowTestRunnerMacTest, MinimizedOrZoomedWindowIsRestoredBeforeItMoves) {
    WindowTestRunnerMac::MinimizeWindow(*window);
    ASSERT_TRUE(window->isMiniaturized());
    // A minimized window is deminiaturized first, and then the new size is applied.
    WindowTestRunnerMac::SetWindowPos(*window, 10, 20, 300, 200);
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_EQ(window->frame().size.width, 300);

    WindowTestRunnerMac::MaximizeWindow(*window);
    ASSERT_TRUE(window->isZoomed());
    // A zoomed window is unzoomed first, and then the new origin and size are applied.
    WindowTestRunnerMac::SetWindowPos(*window, 30, 40, 500, 400);
    EXPECT_FALSE(window->isZoomed());
    EXPECT_EQ(window->frame().origin.x, 30);
    EXPECT_EQ(window->frame().size.height, 400);
}

TEST_F(WindowTestRunnerMacTest, RestoreUndoesMinimizeThenZoomAndOtherwiseDoesNothing) {
    const NSRect before = window->frame();
    // On a window that is neither minimized nor zoomed, RestoreWindow leaves the frame exactly as
    // it was.
    WindowTestRunnerMac::RestoreWindow(*window);
    EXPECT_TRUE(NSEqualRects(window->frame(), before));
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_FALSE(window->isZoomed());

    WindowTestRunnerMac::MaximizeWindow(*window);
    EXPECT_TRUE(window->isZoomed());
    EXPECT_FALSE(NSEqualRects(window->frame(), before));
    // Unzooming returns the frame that the window had before MaximizeWindow.
    WindowTestRunnerMac::RestoreWindow(*window);
    EXPECT_FALSE(window->isZoomed());
    EXPECT_TRUE(NSEqualRects(window->frame(), before));

    WindowTestRunnerMac::MinimizeWindow(*window);
    EXPECT_TRUE(window->isMiniaturized());
    // Restoring from the minimized state leaves the window visible again.
    WindowTestRunnerMac::RestoreWindow(*window);
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
