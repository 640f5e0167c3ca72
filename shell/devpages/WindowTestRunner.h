// client::window_test::WindowTestRunner: moves, sizes, minimizes, maximizes and
// restores the top-level window that shows a browser, for the window test page
// and for the root windows' full-screen requests. The base holds the rule that
// keeps a requested window rectangle inside the screen's visible area
// (ModifyBounds); a platform subclass acts on the native window.
//
// Rectangles here are CefRect values with y growing downwards from the top of
// the screen. Threads: the main thread (the engine's UI thread), where the
// window calls are made. No state of its own.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRect.h"

namespace client {
namespace window_test {

class WindowTestRunner {
public:
    // Smallest width and height a window is given.
    static constexpr int kMinimumSize = 100;

    WindowTestRunner() = default;
    WindowTestRunner(const WindowTestRunner&) = delete;
    WindowTestRunner& operator=(const WindowTestRunner&) = delete;

    virtual void SetPos(CefRefPtr<CefBrowser> browser, int x, int y, int width, int height) = 0;
    virtual void Minimize(CefRefPtr<CefBrowser> browser) = 0;
    virtual void Maximize(CefRefPtr<CefBrowser> browser) = 0;
    virtual void Restore(CefRefPtr<CefBrowser> browser) = 0;
    virtual ~WindowTestRunner() = default;

    // Makes `window` (given relative to the display's top-left corner) absolute
    // and fits it into `display`: no part left of or above the display, sizes
    // of at least kMinimumSize and at most the display's, and moved back inside
    // when its right or bottom edge reaches past the display's.
    static void ModifyBounds(const CefRect& display, CefRect& window);
};

}  // namespace window_test
}  // namespace client
