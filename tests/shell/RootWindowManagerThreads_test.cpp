// The window manager and the root windows with the engine running: the first
// window's geometry, window sizes, closing (the last window quits the loop),
// quit requests, the active window and browser, request contexts, and objects
// that die on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/ui/NSApplication.h"
#include "platform/ui/NSScreen.h"
#include "shell/ClientAppDelegate.h"
#include "shell/ClientApplication.h"
#include "shell/DeleteOnMainThread.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/RootWindowMac.h"
#include "shell/RootWindowManager.h"
#include "shell/ShellSupport.h"
#include "shell/ShellFixture.h"
#include "support/IdentifiedBrowser.h"

using client::RootWindow;
using client::RootWindowConfig;
using client::RootWindowMac;
using client::RootWindowManager;

namespace {

// The shell as start-up leaves it: context, loop, engine and window manager,
// on a main screen of 1440 by 900 points with a visible frame of 1440 by 875.
class RootWindowManagerThreads : public shell_test::ShellFixture {
protected:
    void Start(std::vector<std::string> switches = {}) {
        ASSERT_NO_FATAL_FAILURE(StartShell(switches));
        manager_ = context_->GetRootWindowManager();
        ASSERT_NE(manager_, nullptr);
    }

    void TearDown() override { StopShell(); }

    static RootWindowMac* mac(const CefRefPtr<RootWindow>& window) {
        return static_cast<RootWindowMac*>(window.get());
    }

    CefRefPtr<RootWindow> Create(CefRect bounds, bool hidden = false, bool extension = false) {
        RootWindowConfig config;
        config.bounds = bounds;
        config.initially_hidden = hidden;
        config.with_extension = extension;
        return manager_->CreateRootWindow(config);
    }

    RootWindowManager* manager_ = nullptr;
};

}  // namespace

TEST_F(RootWindowManagerThreads, FirstWindowIsPlacedAtTheTopLeftOfTheMainScreen) {
    Start();
    ClientAppDelegate delegate(false, false);
    delegate.createApplication();
    EXPECT_EQ(NSApp()->delegate(), &delegate);
    ASSERT_EQ(manager_->window_count(), 1u);

    NSWindow* window = NSApp()->keyWindow();
    ASSERT_NE(window, nullptr);
    CefRefPtr<RootWindow> root = RootWindow::GetForNSWindow(window);
    ASSERT_TRUE(root);
    EXPECT_EQ(manager_->active_root_window(), root.get());
    EXPECT_EQ(root->GetWindowHandle(), window->contentView());

    // Content 1024 by 720; placed with its frame's bottom-left corner asked for at
    // (0, visible frame height), which AppKit keeps on screen: the window's top
    // edge lies at the top of the visible frame, its left edge at x 0.
    EXPECT_EQ(window->contentView()->frame().size.width, 1024);
    EXPECT_EQ(window->contentView()->frame().size.height, 720);
    EXPECT_EQ(window->requestedFrame().origin.x, 0);
    EXPECT_EQ(window->requestedFrame().origin.y, 875);
    EXPECT_EQ(window->frame().origin.x, 0);
    EXPECT_EQ(NSMaxY(window->frame()), 875);
    EXPECT_EQ(window->frame().size.height, 720 + NSWindow::kTitleBarHeight);
    EXPECT_EQ(window->styleMask(), 0x100Fu);
    EXPECT_EQ(window->title(), "Quillon");
    EXPECT_EQ(window->appearance(), NSAppearanceNameAqua);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->contentView()->wantsLayer());
    const NSColor white = window->backgroundColor();
    EXPECT_EQ(white.red + white.green + white.blue + white.alpha, 4);
    EXPECT_FALSE(root->WithWindowlessRendering());
}

TEST_F(RootWindowManagerThreads, WindowlessFirstWindowOnAColouredBackground) {
    Start({"--off-screen-rendering-enabled", "--background-color=red"});
    ClientAppDelegate delegate(false, true);
    delegate.createApplication();
    NSWindow* window = NSApp()->keyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->contentView()->wantsLayer());
    EXPECT_TRUE(RootWindow::GetForNSWindow(window)->WithWindowlessRendering());
    const NSColor red = window->backgroundColor();
    EXPECT_EQ(red.red, 1);
    EXPECT_EQ(red.green, 0);
    EXPECT_EQ(red.blue, 0);
    EXPECT_EQ(red.alpha, 1);
}

TEST_F(RootWindowManagerThreads, DefaultSizeAndHiddenWindows) {
    Start();
    struct Case {
        CefRect bounds;
        CGFloat x;
        CGFloat requestedY;
    };
    const Case cases[] = {
        {CefRect(), 0, 875},
        {CefRect(100, 50, 0, 0), 100, 825},
        {CefRect(0, 0, 500, 0), 0, 875},  // a width without a height
    };
    for (const Case& test : cases) {
        CefRefPtr<RootWindow> root = Create(test.bounds);
        std::shared_ptr<NSWindow> window = mac(root)->window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->contentView()->frame().size.width, 800);
        EXPECT_EQ(window->contentView()->frame().size.height, 600);
        EXPECT_EQ(window->requestedFrame().origin.x, test.x);
        EXPECT_EQ(window->requestedFrame().origin.y, test.requestedY);
    }

    // Hidden: made, but neither shown nor placed (nor activated, being an extension window).
    CefRefPtr<RootWindow> hidden = Create(CefRect(10, 20, 300, 200), true, true);
    std::shared_ptr<NSWindow> window = mac(hidden)->window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->frame().origin.y, 875 - 20);  // content origin as made, not constrained
    EXPECT_EQ(window->displayCount(), 0);
    EXPECT_TRUE(hidden->WithExtension());
    EXPECT_NE(manager_->active_root_window(), hidden.get());
    // Showing it later changes nothing when it is already in the asked state.
    hidden->Show(RootWindow::ShowNormal);
    EXPECT_TRUE(window->isVisible());
    hidden->Show(RootWindow::ShowMaximized);
    EXPECT_TRUE(window->isZoomed());
    hidden->Show(RootWindow::ShowMaximized);
    EXPECT_TRUE(window->isZoomed());
    hidden->Show(RootWindow::ShowMinimized);
    EXPECT_TRUE(window->isMiniaturized());
    EXPECT_FALSE(window->isZoomed());
    hidden->Hide();
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(RootWindowManagerThreads, ClosingTheLastOfSeveralWindowsQuitsTheLoop) {
    Start();
    CefRefPtr<RootWindow> first = Create(CefRect(0, 0, 400, 300));
    CefRefPtr<RootWindow> second = Create(CefRect(50, 50, 400, 300));
    ASSERT_EQ(manager_->window_count(), 2u);
    std::weak_ptr<NSWindow> firstWindow = mac(first)->window();
    size_t afterFirst = 99;
    bool checked = false;
    // The browser closes first (engine tasks), then the window: wait for the
    // manager to hear of it, then close the second. Runs only if closing one
    // of two windows did not quit the loop.
    int turns = 0;
    std::function<void()> afterClose = [&] {
        if (manager_->window_count() != 1 && ++turns < 100) {
            loop_->PostClosure(afterClose);
            return;
        }
        afterFirst = manager_->window_count();
        checked = true;
        second->Close(false);
    };
    loop_->PostClosure([&] {
        first->Close(false);
        loop_->PostClosure(afterClose);
    });
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(afterFirst, 1u);
    EXPECT_TRUE(checked);
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_EQ(mac(first)->window(), nullptr);
    first.reset();
    EXPECT_TRUE(firstWindow.expired());  // the window went with its root window
}

TEST_F(RootWindowManagerThreads, QuitRequestsFromAnyThreadCloseEveryWindow) {
    Start();
    ClientAppDelegate delegate(false, false);
    delegate.createApplication();
    Create(CefRect(0, 0, 300, 200));
    std::thread other([] { NSApplication::performOnMainThread([] { NSApp()->terminate(nullptr); }); });
    other.join();
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(manager_->window_count(), 0u);

    // Closing from another thread moves to the main thread.
    Create(CefRect(0, 0, 300, 200));
    std::thread closer([this] { manager_->CloseAllWindows(true); });
    closer.join();
    EXPECT_EQ(manager_->window_count(), 1u);
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(manager_->window_count(), 0u);

    // With no window left, a quit request ends the loop by itself.
    NSApplication::performOnMainThread([] { NSApp()->terminate(nullptr); });
    EXPECT_EQ(loop_->Run(), 0);
}

TEST_F(RootWindowManagerThreads, ActiveWindowAndItsBrowser) {
    Start();
    CefRefPtr<RootWindow> first = Create(CefRect(0, 0, 300, 200));
    CefRefPtr<RootWindow> extension = Create(CefRect(), true, true);
    EXPECT_EQ(manager_->active_root_window(), first.get());  // the first window counts as activated
    CefRefPtr<RootWindow> second = Create(CefRect(0, 0, 300, 200));
    EXPECT_EQ(manager_->active_root_window(), second.get());  // made key when shown

    // A browser created for a window that was activated before it existed.
    CefRefPtr<CefBrowser> browser(new IdentifiedBrowser(7));
    manager_->OnBrowserCreated(first.get(), new IdentifiedBrowser(8));
    EXPECT_EQ(manager_->GetActiveBrowser(), nullptr);
    manager_->OnBrowserCreated(second.get(), browser);
    EXPECT_EQ(manager_->GetActiveBrowser(), browser);
    std::thread reader([&] { EXPECT_EQ(manager_->GetActiveBrowser(), browser); });
    reader.join();

    manager_->OnRootWindowActivated(extension.get());  // extension windows never become active
    EXPECT_EQ(manager_->active_root_window(), second.get());
    mac(first)->window()->makeKeyAndOrderFront();
    EXPECT_EQ(manager_->active_root_window(), first.get());
    EXPECT_EQ(manager_->GetActiveBrowser(), nullptr);  // the first window has no browser

    // A forced close takes the window at once and the browser with the
    // engine's next turn; then the manager forgets the window.
    first->Close(true);
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ(manager_->active_root_window(), nullptr);
    EXPECT_EQ(manager_->window_count(), 2u);
    manager_->CloseAllWindows(true);
    EXPECT_EQ(loop_->Run(), 0);
}

TEST_F(RootWindowManagerThreads, BrowsersShareOneRequestContextByDefault) {
    Start();
    CefRefPtr<RootWindow> window = Create(CefRect(0, 0, 10, 10));
    CefRefPtr<CefRequestContext> a = manager_->GetRequestContext(window.get());
    CefRefPtr<CefRequestContext> b = manager_->GetRequestContext(window.get());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->IsSharingWith(CefRequestContext::GetGlobalContext()));
    EXPECT_FALSE(a->IsGlobal());
}

TEST_F(RootWindowManagerThreads, ARequestContextPerBrowser) {
    Start({"--request-context-per-browser", "--cache-path=/tmp/qln-contexts"});
    EXPECT_TRUE(manager_->request_context_per_browser());
    CefRefPtr<RootWindow> window = Create(CefRect(0, 0, 10, 10));
    CefRefPtr<CefRequestContext> a = manager_->GetRequestContext(window.get());
    CefRefPtr<CefRequestContext> b = manager_->GetRequestContext(window.get());
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->IsSharingWith(b));
    // The cache folder is the switch's value followed by the time in whole seconds.
    const std::string path = a->GetCachePath();
    ASSERT_GT(path.size(), 18u);
    EXPECT_EQ(path.compare(0, 18, "/tmp/qln-contexts/"), 0) << path;
    EXPECT_EQ(path.find_first_not_of("0123456789", 18), std::string::npos) << path;
}

TEST_F(RootWindowManagerThreads, PerBrowserContextsSharingTheCacheOrInMemory) {
    Start(
        {"--request-context-per-browser", "--request-context-shared-cache", "--cache-path=/tmp/qln-shared"});
    CefRefPtr<RootWindow> window = Create(CefRect(0, 0, 10, 10));
    EXPECT_EQ(manager_->GetRequestContext(window.get())->GetCachePath().ToString(), "/tmp/qln-shared");
    context_->Shutdown();
    loop_.reset();
    context_.reset();
    argv_.clear();
    Start({"--request-context-per-browser"});
    CefRefPtr<RootWindow> other = Create(CefRect(0, 0, 10, 10));
    EXPECT_EQ(manager_->GetRequestContext(other.get())->GetCachePath().ToString(), "");
}

TEST_F(RootWindowManagerThreads, ContextHandlerRefusesExtensionsWithPerBrowserContexts) {
    Start({"--request-context-per-browser", "--load-extension=set_page_color"});
    CefRefPtr<RootWindow> window = Create(CefRect(0, 0, 10, 10));
    testing::internal::CaptureStderr();
    manager_->GetRequestContext(window.get());  // on the main thread: the handler hears at once
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Cannot mix --load-extension and --request-context-per-browser"), std::string::npos);
}

TEST(ClientRequestContextHandler, AlwaysAllowsThePdfPlugin) {
    CefRefPtr<client::ClientRequestContextHandler> handler(new client::ClientRequestContextHandler());
    struct Case {
        const char* mime;
        cef_plugin_policy_t before;
        bool decided;
        cef_plugin_policy_t after;
    };
    const Case cases[] = {
        {"application/pdf", PLUGIN_POLICY_BLOCK, true, PLUGIN_POLICY_ALLOW},
        {"application/pdf", PLUGIN_POLICY_DISABLE, true, PLUGIN_POLICY_ALLOW},
        {"application/pdf", PLUGIN_POLICY_ALLOW, false, PLUGIN_POLICY_ALLOW},
        {"application/PDF", PLUGIN_POLICY_BLOCK, false, PLUGIN_POLICY_BLOCK},
        {"application/x-shockwave-flash", PLUGIN_POLICY_BLOCK, false, PLUGIN_POLICY_BLOCK},
    };
    for (const Case& test : cases) {
        cef_plugin_policy_t policy = test.before;
        EXPECT_EQ(handler->OnBeforePluginLoad(test.mime, "", true, "", nullptr, &policy), test.decided)
            << test.mime;
        EXPECT_EQ(policy, test.after) << test.mime;
    }
}

TEST(ClientApplication, DispatchIsMarkedAndTheMarkRestoredAfterAThrow) {
    auto* application = dynamic_cast<ClientApplication*>(ClientApplication::sharedApplication());
    ASSERT_NE(application, nullptr);
    bool during = false;
    NSEvent event;
    event.action = [&] {
        during = application->isHandlingSendEvent();
        throw std::runtime_error("from a handler");
    };
    EXPECT_THROW(application->sendEvent(event), std::runtime_error);
    EXPECT_TRUE(during);
    EXPECT_FALSE(application->isHandlingSendEvent());
}

namespace {

std::atomic<int> deletedOnMain{0};
std::atomic<int> deletedElsewhere{0};

class MainThreadOnly : public CefBaseRefCounted {
private:
    ~MainThreadOnly() override {
        if (CefCurrentlyOn(TID_UI))
            ++deletedOnMain;
        else
            ++deletedElsewhere;
    }
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(MainThreadOnly);
};

}  // namespace

TEST_F(RootWindowManagerThreads, LastReleaseOffTheMainThreadDeletesOnIt) {
    Start();
    CefRefPtr<MainThreadOnly> object(new MainThreadOnly());
    std::thread other([&] { object.reset(); });
    other.join();
    EXPECT_EQ(deletedOnMain + deletedElsewhere, 0);
    loop_->PostClosure([this] { loop_->Quit(); });
    loop_->Run();
    EXPECT_EQ(deletedOnMain, 1);
    EXPECT_EQ(deletedElsewhere, 0);
}
