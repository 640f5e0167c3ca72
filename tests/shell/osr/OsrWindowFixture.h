// Test fixture of the windowless browser window: a titled window of 400 by 300
// points whose content view holds the window's OpenGL view, a browser created
// by the engine driver (deterministic mode), and helpers that build the
// system's events and read the host calls the driver recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefTask.h"
#include "platform/ui/NSEvent.h"
#include "platform/ui/NSWindow.h"
#include "shell/BrowserWindow.h"
#include "shell/osr/BrowserOpenGLView.h"
#include "shell/osr/BrowserWindowOsrMac.h"
#include "shell/osr/BrowserWindowOsrMacImpl.h"

namespace osr_test {

// A key event as the system delivers it.
inline NSEvent Key(NSEventType type, unsigned short key_code, const std::u16string& characters,
                   const std::u16string& unmodified, NSEventModifierFlags flags = 0) {
    NSEvent event;
    event.type = type;
    event.keyCode = key_code;
    event.characters = characters;
    event.charactersIgnoringModifiers = unmodified;
    event.modifierFlags = flags;
    return event;
}
inline NSEvent Flags(unsigned short key_code, NSEventModifierFlags flags) {
    return Key(NSEventTypeFlagsChanged, key_code, u"", u"", flags);
}

// The root window's side of a browser window: remembers what it was told.
class RecordingDelegate : public client::BrowserWindow::Delegate {
public:
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override { created = browser; }
    void OnBrowserWindowDestroyed() override { ++destroyed; }
    void OnSetAddress(const std::string&) override {}
    void OnSetTitle(const std::string&) override {}
    void OnSetFullscreen(bool) override {}
    void OnAutoResize(const CefSize&) override {}
    void OnSetLoadingState(bool, bool, bool) override {}
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}

    CefRefPtr<CefBrowser> created;
    int destroyed = 0;
};

class OsrWindowTest : public ::testing::Test {
protected:
    static constexpr double kWidth = 400;
    static constexpr double kHeight = 300;

    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        NSEvent::setCurrentModifierFlags(0);
        window_ =
            NSWindow::create(NSMakeRect(100, 100, kWidth, kHeight),
                             NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskResizable,
                             NSBackingStoreBuffered, false);
    }

    void TearDown() override {
        RunUI();
        if (!browser_ && browser_window_) browser_ = browser_window_->GetBrowser();
        CloseBrowser();
        browser_window_.reset();
        window_.reset();
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
    }

    static void RunUI() {
        while (CefEngineThreads::RunPendingTasks(TID_UI) > 0) {
        }
    }

    // The windowless window, its view in the content view, and (unless
    // `with_browser` is false) the browser the engine created for it.
    void Create(double scale = 1.0, bool with_browser = true, OsrRendererSettings settings = {}) {
        window_->setBackingScaleFactor(scale);
        browser_window_ =
            std::make_unique<client::BrowserWindowOsrMac>(&delegate_, "http://tests/start", settings);
        browser_window_->CreateBrowser(window_->contentView(),
                                       CefRect(0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight)),
                                       CefBrowserSettings(), nullptr, nullptr);
        view_ = browser_window_->impl()->view();
        if (with_browser) {
            RunUI();
            browser_ = browser_window_->GetBrowser();
            ASSERT_TRUE(browser_);
            CefEngineDriver::ClearCalls(browser_);
        }
    }

    void CloseBrowser() {
        if (!browser_) return;
        browser_->GetHost()->CloseBrowser(true);
        RunUI();
        browser_ = nullptr;
    }

    std::vector<std::string> Calls() const { return CefEngineDriver::Calls(browser_); }
    std::vector<std::string> CallsNamed(const std::string& name) const {
        return CefEngineDriver::CallsNamed(browser_, name);
    }
    void ClearCalls() { CefEngineDriver::ClearCalls(browser_); }

    // ---- events ------------------------------------------------------------------
    // A mouse event at window point (x, y) (origin bottom-left of the content).
    NSEvent Mouse(NSEventType type, double x, double y, NSEventModifierFlags flags = 0,
                  long clicks = 1) const {
        NSEvent event = NSEvent::mouseEventWithType(type, NSMakePoint(x, y), flags, 1.0,
                                                    window_->windowNumber(), 0, clicks, 1.0f);
        event.window = window_.get();
        return event;
    }
    // The same point given as view coordinates from the top-left corner.
    NSEvent MouseAtViewPoint(NSEventType type, double x, double y, NSEventModifierFlags flags = 0,
                             long clicks = 1) const {
        return Mouse(type, x, kHeight - y, flags, clicks);
    }
    NSEvent Scroll(NSEventPhase phase, double x, double y, int64_t dx, int64_t dy) const {
        NSEvent event = Mouse(NSEventTypeScrollWheel, x, y);
        event.phase = phase;
        event.scrollPointDeltaAxis2 = dx;
        event.scrollPointDeltaAxis1 = dy;
        return event;
    }

    RecordingDelegate delegate_;
    std::shared_ptr<NSWindow> window_;
    std::unique_ptr<client::BrowserWindowOsrMac> browser_window_;
    std::shared_ptr<client::BrowserOpenGLView> view_;
    CefRefPtr<CefBrowser> browser_;
};

}  // namespace osr_test
