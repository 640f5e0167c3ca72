// Root windows with their browsers, the engine stepped deterministically on
// the main thread: the first window's browser, the close sequences (unload
// handling, the page closing itself, a window gone before its browser came),
// popups in the temporary window, full screen, auto-resize, titles and the
// accessibility preference; the application's menus, the Tests menu and the
// accessibility switch; extension windows and the image cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefExtension.h"
#include "platform/ui/CFPreferences.h"
#include "platform/ui/NSApplication.h"
#include "platform/ui/NSMenu.h"
#include "platform/ui/NSScreen.h"
#include "shell/BrowserWindow.h"
#include "shell/ClientAppDelegate.h"
#include "shell/ClientApplication.h"
#include "shell/ImageCache.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMenuNib.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/RootWindowMac.h"
#include "shell/RootWindowManager.h"
#include "shell/ShellSupport.h"
#include "shell/TempWindowMac.h"
#include "shell/ShellFixture.h"

using client::RootWindow;
using client::RootWindowConfig;
using client::RootWindowMac;
using client::RootWindowManager;

namespace {

// Fixture that starts the shell with the given switches and keeps its root window manager. Each
// test then drives the engine itself, either with Step or by running the main loop until the
// application quits.
class RootWindowBrowsersThreads : public shell_test::ShellFixture {
protected:
    // ASSERT_NO_FATAL_FAILURE ends Start as soon as StartShell fails, before manager_ is read.
    // manager_ then stays null, so TearDown skips closing windows.
    void Start(std::vector<std::string> switches = {}) {
        ASSERT_NO_FATAL_FAILURE(StartShell(switches));
        manager_ = context_->GetRootWindowManager();
        ASSERT_NE(manager_, nullptr);
    }

    // Windows left open are force-closed (true) and Step runs the resulting close work before
    // StopShell. This is skipped when manager_ is null, which happens when Start failed or when a
    // test cleared it after tearing the shell down itself.
    void TearDown() override {
        if (manager_) {
            manager_->CloseAllWindows(true);
            Step();
        }
        StopShell();
    }

    // Runs the engine's and the main loop's pending work on this (the UI) thread.
    static void Step() {
        // Work run in one round can post more work, so rounds repeat until both queues report
        // nothing run. The cap of ten rounds keeps work that keeps posting itself from looping
        // forever.
        for (int round = 0; round < 10; ++round) {
            if (CefEngineThreads::RunPendingTasks(TID_UI) == 0 &&
                CefEngineThreads::RunDueUIWork(CefEngineThreads::kAllSources) == 0)
                return;
        }
    }

    // Every root window made here is treated as a RootWindowMac to reach its NSWindow and delegate
    // calls; the cast is not checked.
    static RootWindowMac* mac(const CefRefPtr<RootWindow>& window) {
        return static_cast<RootWindowMac*>(window.get());
    }

    // Only bounds and url are set in the config. The window exists on return, but its browser is
    // created by the engine and appears only after a Step.
    CefRefPtr<RootWindow> Create(CefRect bounds, const std::string& url = "https://example.test/") {
        RootWindowConfig config;
        config.bounds = bounds;
        config.url = url;
        return manager_->CreateRootWindow(config);
    }

    // Owned by the shell's context, not by the fixture; it is valid only between Start and the
    // context's shutdown.
    RootWindowManager* manager_ = nullptr;
};

}  // namespace

// createApplication opens the first window and makes it key, so the key window is where the
// main-URL browser should land.
TEST_F(RootWindowBrowsersThreads, TheFirstWindowGetsABrowserOnTheMainUrlFillingItsContent) {
    Start();
    ClientAppDelegate delegate(false, false);
    delegate.createApplication();
    NSWindow* window = NSApp()->keyWindow();
    ASSERT_NE(window, nullptr);
    CefRefPtr<RootWindow> root = RootWindow::GetForNSWindow(window);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->GetBrowser());  // the engine creates it asynchronously

    // One Step lets the engine finish creating the browser it was asked for.
    Step();
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(CefEngineDriver::GetStartURL(browser), context_->GetMainURL());
    const CefWindowInfo info = CefEngineDriver::GetWindowInfo(browser);
    EXPECT_EQ(info.parent_view, window->contentView().get());
    // The browser is placed at the content view's origin with the window's full content size, and
    // is not created hidden.
    EXPECT_EQ(info.bounds, CefRect(0, 0, 1024, 720));
    EXPECT_EQ(info.hidden, 0);
    EXPECT_EQ(manager_->GetActiveBrowser(), browser);
    EXPECT_EQ(manager_->GetWindowForBrowser(browser->GetIdentifier()), root);
    EXPECT_EQ(RootWindow::GetForBrowser(browser->GetIdentifier()), root);
    // The engine's view is a child of the content view, filling it.
    ASSERT_EQ(window->contentView()->subviews().size(), 1u);
    // The handle the host reports is the very view inserted into the content view, so resizing
    // that view resizes the page.
    EXPECT_EQ(window->contentView()->subviews()[0].get(), browser->GetHost()->GetWindowHandle());
    EXPECT_EQ(window->contentView()->subviews()[0]->frame().size.width, 1024);
    // Windowed browsers have no scale factor of their own.
    EXPECT_EQ(root->GetDeviceScaleFactor(), 0);
}

TEST_F(RootWindowBrowsersThreads, AnUnloadHandlerKeepsTheWindowUntilTheEngineLetsItGo) {
    Start();
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 400, 300));
    Step();
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    ASSERT_TRUE(browser);
    std::weak_ptr<NSWindow> window = mac(root)->window();

    // With unload refused, the non-forced Close below asks the page first and has to leave both
    // the window and the browser open.
    CefEngineDriver::SetUnloadAllowed(browser, false);
    root->Close(false);
    Step();
    EXPECT_EQ(manager_->window_count(), 1u);
    EXPECT_FALSE(window.expired());
    ASSERT_TRUE(mac(root)->window());
    EXPECT_FALSE(mac(root)->window()->isClosed());
    EXPECT_FALSE(CefEngineDriver::IsClosed(browser));

    // The page lets go: the browser closes, the engine closes the window, and
    // the manager hears of it once (then quits, the last window being gone).
    CefEngineDriver::SetUnloadAllowed(browser, true);
    bool quit = false;
    // The second Close is made from inside the running loop, so the loop is running when the
    // manager quits. Run returning 0 shows the quit came after the last window was gone.
    loop_->PostClosure([&] {
        root->Close(false);
        loop_->PostClosure([&] { quit = true; });
    });
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_TRUE(CefEngineDriver::IsClosed(browser));
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_EQ(mac(root)->window(), nullptr);
    EXPECT_FALSE(root->GetBrowser());
}

TEST_F(RootWindowBrowsersThreads, APageThatClosesItselfTakesItsWindowWithIt) {
    Start();
    // A second window keeps the manager from quitting when the self-closing page's window goes, so
    // the count can be checked as 1 afterwards.
    CefRefPtr<RootWindow> keep = Create(CefRect(0, 0, 300, 200));
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 400, 300));
    Step();
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    ASSERT_TRUE(browser);
    std::shared_ptr<NSWindow> window = mac(root)->window();
    browser->GetHost()->CloseBrowser(true);  // window.close() in the page
    Step();
    EXPECT_TRUE(CefEngineDriver::IsClosed(browser));
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(mac(root)->window(), nullptr);
    EXPECT_EQ(manager_->window_count(), 1u);
    EXPECT_EQ(manager_->GetWindowForBrowser(browser->GetIdentifier()), nullptr);
}

TEST_F(RootWindowBrowsersThreads, AWindowClosedBeforeItsBrowserCameClosesTheBrowser) {
    Start();
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 400, 300));
    root->Close(false);  // no browser yet: the window goes at once
    EXPECT_EQ(mac(root)->window(), nullptr);
    // The count still includes the window whose browser is on its way. Only after the engine
    // delivers that browser and it is closed does the count fall to zero.
    EXPECT_EQ(manager_->window_count(), 1u);  // the browser window is still coming
    bool ran = false;
    // The flag shows the loop handled posted work before quitting, rather than returning at once.
    loop_->PostClosure([&] { ran = true; });
    EXPECT_EQ(loop_->Run(), 0);  // the late browser was closed, so the last window went
    EXPECT_TRUE(ran);
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_EQ(CefEngineDriver::LiveBrowserCount(), 0u);
}

TEST_F(RootWindowBrowsersThreads, PopupsWaitForTheirBrowserInTheTemporaryWindow) {
    Start();
    CefRefPtr<RootWindow> opener_window = Create(CefRect(0, 0, 400, 300));
    Step();
    CefRefPtr<CefBrowser> opener = opener_window->GetBrowser();
    ASSERT_TRUE(opener);
    EXPECT_FALSE(manager_->has_temp_window());

    // Only the position is given; the x and y values count only because their Set flags are 1. The
    // size is left unset, which is why the popup gets the 800 by 600 default checked below.
    CefPopupFeatures features;
    features.x = 100;
    features.xSet = 1;
    features.y = 50;
    features.ySet = 1;
    ASSERT_TRUE(
        CefEngineDriver::OpenPopup(opener, "https://example.test/popup", WOD_NEW_POPUP, features, true));
    CefEngineThreads::RunPendingTasks(TID_UI);  // OnBeforePopup only: the popup window, no browser yet
    EXPECT_TRUE(manager_->has_temp_window());
    ASSERT_EQ(manager_->window_count(), 2u);
    // This read can still be empty, since the browser is not created yet; it is read again after
    // the Step.
    CefRefPtr<CefBrowser> popup = CefEngineDriver::LastCreatedBrowser();
    // The temporary window's view exists only while a popup is pending or while root windows
    // remain. The test keeps a shared handle to compare identity later.
    std::shared_ptr<NSView> temp_view = client::TempWindowMac::GetWindowHandle();
    ASSERT_TRUE(temp_view);

    Step();
    popup = CefEngineDriver::LastCreatedBrowser();
    ASSERT_TRUE(popup);
    ASSERT_FALSE(popup->IsSame(opener));
    // The engine was given the temporary view as parent, since the popup's own root window had no
    // view to give when OnBeforePopup ran.
    EXPECT_EQ(CefEngineDriver::GetWindowInfo(popup).parent_view, temp_view.get());
    CefRefPtr<RootWindow> popup_window = manager_->GetWindowForBrowser(popup->GetIdentifier());
    ASSERT_TRUE(popup_window);
    std::shared_ptr<NSWindow> window = mac(popup_window)->window();
    ASSERT_TRUE(window);
    // 800 by 600 (no size given) at (100, visible frame height − 50).
    EXPECT_EQ(window->contentView()->frame().size.width, 800);
    EXPECT_EQ(window->contentView()->frame().size.height, 600);
    EXPECT_EQ(window->requestedFrame().origin.x, 100);
    // With y = 50 taken from the top, 825 comes from the test screen's visible frame height of 875
    // minus 50, because frame origins count from the bottom.
    EXPECT_EQ(window->requestedFrame().origin.y, 825);
    // The popup's view moved from the temporary window into its own.
    EXPECT_TRUE(temp_view->subviews().empty());
    ASSERT_EQ(window->contentView()->subviews().size(), 1u);
    EXPECT_EQ(window->contentView()->subviews()[0].get(), popup->GetHost()->GetWindowHandle());
    EXPECT_EQ(window->contentView()->subviews()[0]->frame().size.width, 800);

    // A second popup reuses the temporary window.
    ASSERT_TRUE(CefEngineDriver::OpenPopup(opener, "https://example.test/2", WOD_NEW_POPUP,
                                           CefPopupFeatures(), true));
    Step();
    // Three windows: the opener and the two popups, with no second temporary window.
    EXPECT_EQ(manager_->window_count(), 3u);
    EXPECT_EQ(client::TempWindowMac::GetWindowHandle(), temp_view);

    // The temporary window goes with the last root window.
    manager_->CloseAllWindows(false);
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_FALSE(manager_->has_temp_window());
    EXPECT_FALSE(client::TempWindowMac::GetWindowHandle());
}

TEST_F(RootWindowBrowsersThreads, FullscreenTitleAutoResizeAndTheVoiceOverPreference) {
    Start();
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 400, 300));
    Step();
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    ASSERT_TRUE(browser);
    std::shared_ptr<NSWindow> window = mac(root)->window();

    RootWindowMac* delegate = mac(root);
    // Full screen is shown through the window's zoomed state, and turning it off restores it.
    delegate->OnSetFullscreen(true);
    EXPECT_TRUE(window->isZoomed());
    delegate->OnSetFullscreen(false);
    EXPECT_FALSE(window->isZoomed());

    delegate->OnSetTitle("Ladder");
    EXPECT_EQ(window->title(), "Ladder");

    // The origin is saved to check that auto-resize changes only the content size and keeps the
    // window's x position.
    const NSPoint origin = window->frame().origin;
    delegate->OnAutoResize(CefSize(640, 480));
    EXPECT_EQ(window->contentView()->frame().size.width, 640);
    EXPECT_EQ(window->contentView()->frame().size.height, 480);
    EXPECT_EQ(window->frame().origin.x, origin.x);

    // Accessibility follows the user's VoiceOver setting when a load finishes.
    delegate->OnSetLoadingState(false, false, false);
    // The preference is unset, so a finished load makes no accessibility call.
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "SetAccessibilityState").empty());
    CFPreferencesSetAppBooleanValue("voiceOverOnOffKey", "com.apple.universalaccess", true);
    // A load still in progress does not read the preference, even with it set.
    delegate->OnSetLoadingState(true, false, false);
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "SetAccessibilityState").empty());
    delegate->OnSetLoadingState(false, false, false);
    // Removed only after the finished load has read it, and before any later test can see it. That
    // one load gave exactly one SetAccessibilityState(1).
    CFPreferencesRemoveAppValue("voiceOverOnOffKey", "com.apple.universalaccess");
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "SetAccessibilityState"),
              std::vector<std::string>{"SetAccessibilityState(1)"});
}

// Each case starts its own shell and tears it down by hand at the end of the loop, so the two
// cases do not share a context.
TEST_F(RootWindowBrowsersThreads, TheMainMenuAndItsTestsMenu) {
    struct Case {
        std::vector<std::string> switches;
        bool osr;
        bool has_rate_items;
    };
    // The fps and scale-factor items appear only when off-screen rendering is switched on, and the
    // delegate is told the same through its second argument.
    const Case cases[] = {{{}, false, false}, {{"--off-screen-rendering-enabled"}, true, true}};
    for (const Case& test : cases) {
        Start(test.switches);
        ClientAppDelegate delegate(false, test.osr);
        delegate.createApplication();
        NSMenu* main_menu = NSApp()->mainMenu();
        ASSERT_NE(main_menu, nullptr);
        NSMenuItem* tests = main_menu->itemWithTag(client::kTestsMenuTag);
        ASSERT_NE(tests, nullptr);
        ASSERT_NE(tests->submenu(), nullptr);
        long rate_items = 0;
        // Items are recognised by their action selector string, not by title or position.
        for (long i = 0; i < tests->submenu()->numberOfItems(); ++i) {
            const std::string& action = tests->submenu()->itemAtIndex(i)->action();
            if (action == "menuTestsSetFPS:" || action == "menuTestsSetScaleFactor:") ++rate_items;
        }
        EXPECT_EQ(rate_items, test.has_rate_items ? 2 : 0);
        // The 18 items are the 16 common ones plus the two rate items.
        EXPECT_EQ(tests->submenu()->numberOfItems(), test.has_rate_items ? 18 : 16);
        // Mirrors TearDown and also drops the loop, context and argv so the next Start begins from
        // scratch. Clearing manager_ keeps the fixture's TearDown from touching the destroyed
        // manager.
        manager_->CloseAllWindows(true);
        Step();
        context_->Shutdown();
        loop_.reset();
        context_.reset();
        manager_ = nullptr;
        argv_.clear();
    }
}

TEST_F(RootWindowBrowsersThreads, TestsItemsRunOnTheKeyWindowsBrowser) {
    Start();
    ClientAppDelegate delegate(false, false);
    delegate.createApplication();
    Step();
    // The Tests submenu is found by its tag; the mute item is then found by its action.
    NSMenu* tests = NSApp()->mainMenu()->itemWithTag(client::kTestsMenuTag)->submenu();
    long mute = -1;
    for (long i = 0; i < tests->numberOfItems(); ++i) {
        if (tests->itemAtIndex(i)->action() == "menuTestsMuteAudio:") mute = i;
    }
    ASSERT_GE(mute, 0);
    // The expected target is the key window's browser, looked up the same way the menu action
    // would find it.
    CefRefPtr<CefBrowser> browser =
        CefRefPtr<RootWindow>(RootWindow::GetForNSWindow(NSApp()->keyWindow()))->GetBrowser();
    ASSERT_TRUE(browser);
    // The true result only means the item's action ran. The same call returns true below when no
    // browser receives anything.
    EXPECT_TRUE(tests->performActionForItemAtIndex(mute));
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "SetAudioMuted"),
              std::vector<std::string>{"SetAudioMuted(true)"});

    // The assistive interface switch acts on the same browser.
    NSApp()->accessibilitySetValue(1, "AXEnhancedUserInterface");
    NSApp()->accessibilitySetValue(0, "AXEnhancedUserInterface");
    NSApp()->accessibilitySetValue(1, "AXSomethingElse");
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "SetAccessibilityState"),
              (std::vector<std::string>{"SetAccessibilityState(1)", "SetAccessibilityState(2)"}));

    // No key window: nothing happens.
    NSApp()->keyWindow()->orderOut();
    ASSERT_EQ(NSApp()->keyWindow(), nullptr);
    // Earlier calls are cleared so the check below sees only what happens without a key window.
    CefEngineDriver::ClearCalls(browser);
    EXPECT_TRUE(tests->performActionForItemAtIndex(mute));
    NSApp()->accessibilitySetValue(1, "AXEnhancedUserInterface");
    // Neither the menu item nor the accessibility switch reached the browser.
    EXPECT_TRUE(CefEngineDriver::Calls(browser).empty());

    // The about item shows the standard panel.
    NSMenu* app_menu = NSApp()->mainMenu()->itemAtIndex(0)->submenu();
    const int panels = NSApp()->aboutPanelCount();
    for (long i = 0; i < app_menu->numberOfItems(); ++i) {
        if (app_menu->itemAtIndex(i)->action() == "orderFrontStandardAboutPanel:")
            app_menu->performActionForItemAtIndex(i);
    }
    EXPECT_EQ(NSApp()->aboutPanelCount(), panels + 1);
}

TEST_F(RootWindowBrowsersThreads, QuitFromTheMenuClosesEveryWindowFirst) {
    Start();
    ClientAppDelegate delegate(false, false);
    delegate.createApplication();
    // This window plus the one createApplication opened gives the two live browsers checked next.
    Create(CefRect(0, 0, 300, 200));
    Step();
    ASSERT_EQ(CefEngineDriver::LiveBrowserCount(), 2u);
    NSMenu* app_menu = NSApp()->mainMenu()->itemAtIndex(0)->submenu();
    long quit = -1;
    for (long i = 0; i < app_menu->numberOfItems(); ++i) {
        if (app_menu->itemAtIndex(i)->action() == "terminate:") quit = i;
    }
    ASSERT_GE(quit, 0);
    // terminate: is sent from inside the running loop. Run returns 0 only after the quit has
    // closed every window and browser.
    loop_->PostClosure([&] { app_menu->performActionForItemAtIndex(quit); });
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_EQ(CefEngineDriver::LiveBrowserCount(), 0u);
}

TEST_F(RootWindowBrowsersThreads, ExtensionsGetOneHiddenWindowEach) {
    Start();
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 300, 200));
    Step();
    CefRefPtr<CefDictionaryValue> manifest = CefDictionaryValue::Create();
    CefRefPtr<CefDictionaryValue> action = CefDictionaryValue::Create();
    action->SetString("default_popup", "popup.html");
    manifest->SetDictionary("browser_action", action);
    // extension and again share one identifier and path. no_popup has an empty manifest, so it has
    // no browser_action popup.
    CefRefPtr<CefExtension> extension = CefExtension::Create("abcd", "/ext/a", manifest, nullptr);
    CefRefPtr<CefExtension> again = CefExtension::Create("abcd", "/ext/a", manifest, nullptr);
    CefRefPtr<CefExtension> no_popup =
        CefExtension::Create("efgh", "/ext/b", CefDictionaryValue::Create(), nullptr);

    // An extension without a default popup is neither stored nor given a window.
    manager_->AddExtension(no_popup);
    EXPECT_TRUE(manager_->extensions().empty());
    EXPECT_EQ(manager_->window_count(), 1u);

    // The extension with a popup is stored once and gets one window right away; its browser
    // follows on Step.
    manager_->AddExtension(extension);
    ASSERT_EQ(manager_->extensions().size(), 1u);
    ASSERT_EQ(manager_->window_count(), 2u);
    Step();
    CefRefPtr<CefBrowser> extension_browser = CefEngineDriver::LastCreatedBrowser();
    ASSERT_TRUE(extension_browser);
    // The start URL is built from the extension's identifier and its default_popup page.
    EXPECT_EQ(CefEngineDriver::GetStartURL(extension_browser), "chrome-extension://abcd/popup.html");
    CefRefPtr<RootWindow> extension_window =
        manager_->GetWindowForBrowser(extension_browser->GetIdentifier());
    ASSERT_TRUE(extension_window);
    EXPECT_TRUE(extension_window->WithExtension());
    EXPECT_FALSE(mac(extension_window)->window()->isVisible());
    // The hidden extension window does not become the active root window.
    EXPECT_EQ(manager_->active_root_window(), root.get());

    // The same identifier again changes nothing; a window already showing the
    // extension is not doubled when another window hears of it.
    manager_->AddExtension(again);
    EXPECT_EQ(manager_->extensions().size(), 1u);
    // Tying the browser to extension lets the manager find the window by identifier, so it also
    // matches again.
    CefEngineDriver::SetExtension(extension_browser, extension);
    EXPECT_TRUE(manager_->HasRootWindowAsExtension(again));
    Create(CefRect(0, 0, 300, 200));
    // Three windows, not four: the new window did not open another window for the extension
    // already shown.
    EXPECT_EQ(manager_->window_count(), 3u);
    // Creating an extension window directly for the popup-less extension is refused.
    EXPECT_FALSE(manager_->CreateRootWindowAsExtension(no_popup, CefRect(), nullptr, nullptr, false, false));
}

TEST_F(RootWindowBrowsersThreads, TheImageCacheIsMadeOnceAndDroppedWithTheLastWindow) {
    Start();
    Create(CefRect(0, 0, 300, 200));
    CefRefPtr<client::ImageCache> cache = manager_->GetImageCache();
    ASSERT_TRUE(cache);
    // A second call returns the same cache object rather than making a new one.
    EXPECT_EQ(manager_->GetImageCache(), cache);
    EXPECT_EQ(cache->size(), 0u);
    // The manager holds its own reference to the cache while windows exist.
    EXPECT_FALSE(cache->HasOneRef());
    manager_->CloseAllWindows(true);
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_TRUE(cache->HasOneRef());  // the manager let go at clean-up
}

TEST_F(RootWindowBrowsersThreads, LoadExtensionSwitchOpensTheExtensionsWindow) {
    const std::string folder = shell_test::tempFolder();
    // A minimal manifest with a default popup is written into a fresh temporary folder.
    FILE* file = std::fopen((folder + "/manifest.json").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string manifest = "{\"browser_action\": {\"default_popup\": \"popup.html\"}}";
    std::fwrite(manifest.data(), 1, manifest.size(), file);
    std::fclose(file);

    // The switch lists the folder, an empty entry and a path that does not exist, split by
    // semicolons. Only the folder yields an extension.
    Start({"--load-extension=" + folder + ";;/no/such/extension"});
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 300, 200));
    // stderr is captured from here so the active-browser log line can be searched for at the end.
    testing::internal::CaptureStderr();
    Step();  // the browser's request context loads the extensions
    ASSERT_EQ(manager_->extensions().size(), 1u);
    CefRefPtr<CefExtension> extension = *manager_->extensions().begin();
    EXPECT_EQ(extension->GetPath().ToString(), folder);
    ASSERT_EQ(manager_->window_count(), 2u);
    CefRefPtr<CefBrowser> popup_browser = CefEngineDriver::LastCreatedBrowser();
    EXPECT_EQ(CefEngineDriver::GetStartURL(popup_browser),
              "chrome-extension://" + extension->GetIdentifier().ToString() + "/popup.html");

    // The extension's scripts see the active window's browser.
    CefRefPtr<CefRequestContextHandler> handler =
        root->GetBrowser()->GetHost()->GetRequestContext()->GetHandler();
    // The request context's handler must also act as the extension handler, otherwise the cast
    // yields null.
    auto* extension_handler = dynamic_cast<CefExtensionHandler*>(handler.get());
    ASSERT_NE(extension_handler, nullptr);
    // While root is the active window, its browser is what the extension sees.
    EXPECT_EQ(extension_handler->GetActiveBrowser(extension, popup_browser, false), root->GetBrowser());
    mac(root)->window()->orderOut();
    // With root hidden and reported destroyed, no active window remains. root itself stays alive
    // through its reference, and the lookup below returns nothing and logs the message.
    manager_->OnRootWindowDestroyed(root.get());  // no active window any more
    EXPECT_FALSE(extension_handler->GetActiveBrowser(extension, popup_browser, false));
    const std::string log = testing::internal::GetCapturedStderr();
    // On failure, the captured log is printed with the message.
    EXPECT_NE(log.find("No active browser available for extension"), std::string::npos) << log;
}

TEST_F(RootWindowBrowsersThreads, HidingTheApplicationLeavesMiniaturizedWindowsAlone) {
    Start();
    CefRefPtr<RootWindow> shown = Create(CefRect(0, 0, 300, 200));
    CefRefPtr<RootWindow> minimized = Create(CefRect(0, 0, 300, 200));
    // One window is minimised and one is left shown, so hiding and unhiding can be checked against
    // both states.
    minimized->Show(RootWindow::ShowMinimized);
    // The windowed browser windows follow their parent view; hiding the
    // application must reach each delegate without touching the windows' state.
    NSApp()->hide(nullptr);
    EXPECT_TRUE(NSApp()->isHidden());
    EXPECT_TRUE(mac(minimized)->window()->isMiniaturized());
    NSApp()->unhide(nullptr);
    EXPECT_FALSE(NSApp()->isHidden());
    EXPECT_TRUE(mac(shown)->window()->isVisible());
}

TEST_F(RootWindowBrowsersThreads, NavigationActionsOfTheWindowDelegate) {
    Start();
    CefRefPtr<RootWindow> root = Create(CefRect(0, 0, 300, 200));
    Step();
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    ASSERT_TRUE(browser);
    // The window's delegate must be the root window delegate that handles the URL field.
    auto* delegate = dynamic_cast<client::RootWindowDelegate*>(mac(root)->window()->delegate());
    ASSERT_NE(delegate, nullptr);
    CefEngineDriver::ClearCalls(browser);
    delegate->takeURLStringValueFrom("example.test/page");
    delegate->takeURLStringValueFrom("https://example.test/");
    delegate->takeURLStringValueFrom("about:blank");
    delegate->takeURLStringValueFrom("not a url");
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "main.LoadURL"),
              (std::vector<std::string>{"main.LoadURL(http://example.test/page)",
                                        "main.LoadURL(https://example.test/)", "main.LoadURL(about:blank)",
                                        "main.LoadURL(not a url)"}));
}
