// client::window_test::WindowTestRunnerMac: the window runner over the native
// window (NSWindow) that shows a browser: the window of the view that is the
// browser host's window handle. A browser without one (closed, or a view in no
// window) is left alone.
//
// The *Window functions do the same on a given window; the root windows use
// them for full-screen requests (maximize on entering, restore on leaving).
//
// Threads: main thread only, like every NSWindow call. No state.
#pragma once

#include "shell/devpages/WindowTestRunner.h"

class NSWindow;

namespace client {
namespace window_test {

class WindowTestRunnerMac : public WindowTestRunner {
public:
    WindowTestRunnerMac() = default;

    void SetPos(CefRefPtr<CefBrowser> browser, int x, int y, int width, int height) override;
    void Minimize(CefRefPtr<CefBrowser> browser) override;
    void Maximize(CefRefPtr<CefBrowser> browser) override;
    void Restore(CefRefPtr<CefBrowser> browser) override;

    // The top-level window that shows `browser`, or null.
    static NSWindow* GetWindow(CefRefPtr<CefBrowser> browser);

    // Restores `window` first, then places it at x, y (relative to the top-left
    // corner of its screen's visible area) with the given size, kept inside
    // that area by ModifyBounds, and redraws it.
    static void SetWindowPos(NSWindow& window, int x, int y, int width, int height);
    // As the minimize button does.
    static void MinimizeWindow(NSWindow& window);
    // As the zoom button does: a second call returns to the previous frame.
    static void MaximizeWindow(NSWindow& window);
    // Deminiaturizes a minimized window, else un-zooms a zoomed one, else
    // does nothing.
    static void RestoreWindow(NSWindow& window);
};

}  // namespace window_test
}  // namespace client
