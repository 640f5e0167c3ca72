/*
 * Acts on the NSWindow that shows a browser. Each browser-taking method finds that window through
 * the host's view and passes it to the matching static *Window function, and does nothing when
 * there is no window. SetWindowPos translates between the page's top-down coordinates and the
 * screen's bottom-up ones around ModifyBounds.
 */
#include "shell/devpages/WindowTestRunnerMac.h"

#include "platform/ui/NSScreen.h"
#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"

namespace client {
namespace window_test {

void WindowTestRunnerMac::SetPos(CefRefPtr<CefBrowser> browser, int x, int y, int width, int height) {
    if (NSWindow* window = GetWindow(browser)) SetWindowPos(*window, x, y, width, height);
}

void WindowTestRunnerMac::Minimize(CefRefPtr<CefBrowser> browser) {
    if (NSWindow* window = GetWindow(browser)) MinimizeWindow(*window);
}

void WindowTestRunnerMac::Maximize(CefRefPtr<CefBrowser> browser) {
    if (NSWindow* window = GetWindow(browser)) MaximizeWindow(*window);
}

void WindowTestRunnerMac::Restore(CefRefPtr<CefBrowser> browser) {
    if (NSWindow* window = GetWindow(browser)) RestoreWindow(*window);
}

// Any missing link gives null: no browser, no host, no view handle, or a view in no window.
NSWindow* WindowTestRunnerMac::GetWindow(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    NSView* view = host ? static_cast<NSView*>(host->GetWindowHandle()) : nullptr;
    return view ? view->window() : nullptr;
}

void WindowTestRunnerMac::SetWindowPos(NSWindow& window, int x, int y, int width, int height) {
    // A minimized or zoomed window is brought back first, so the new frame applies to a normal
    // window.
    RestoreWindow(window);

    const NSScreen* screen = window.screen();
    // A window on no screen uses the main screen. With neither, both rectangles are zero.
    if (screen == nullptr) screen = NSScreen::mainScreen();
    const NSRect frame = screen ? screen->frame() : NSZeroRect;
    const NSRect visible = screen ? screen->visibleFrame() : NSZeroRect;

    // Screen coordinates grow upwards from the bottom; the page's grow
    // downwards from the top.
    const CefRect display(static_cast<int>(visible.origin.x),
                          static_cast<int>(frame.size.height - visible.size.height - visible.origin.y),
                          static_cast<int>(visible.size.width), static_cast<int>(visible.size.height));
    CefRect bounds(x, y, width, height);
    ModifyBounds(display, bounds);

    // Converts back to bottom-up: y 25 and height 300 on that screen become 1000 - 300 - 25 = 675.
    window.setFrame(
        NSMakeRect(bounds.x, frame.size.height - bounds.height - bounds.y, bounds.width, bounds.height),
        true);
}

void WindowTestRunnerMac::MinimizeWindow(NSWindow& window) {
    window.performMiniaturize();
}

void WindowTestRunnerMac::MaximizeWindow(NSWindow& window) {
    // Zoom toggles, so calling this on a zoomed window returns it to its previous frame.
    window.performZoom();
}

void WindowTestRunnerMac::RestoreWindow(NSWindow& window) {
    if (window.isMiniaturized())
        window.deminiaturize();
    else if (window.isZoomed())
        window.performZoom();
}

}  // namespace window_test
}  // namespace client
