// The windowed browser window on its own: what it tells its owner through the
// browser's life, the popup configuration, and the image cache's deletion on
// the engine's UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefTask.h"
#include "shell/BrowserWindowStdMac.h"
#include "shell/ClientHandler.h"
#include "shell/ImageCache.h"

namespace {

// Writes each BrowserWindow delegate call as a short string, in order, and keeps the browser it
// was told of in created.
class Owner : public client::BrowserWindow::Delegate {
public:
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
        events.push_back("created");
        created = browser;
    }
    void OnBrowserWindowClosing() override { events.push_back("closing"); }
    void OnBrowserWindowDestroyed() override { events.push_back("destroyed"); }
    void OnSetAddress(const std::string& url) override { events.push_back("address " + url); }
    void OnSetTitle(const std::string& title) override { events.push_back("title " + title); }
    void OnSetFullscreen(bool fullscreen) override {
        events.push_back(fullscreen ? "fullscreen" : "windowed");
    }
    void OnAutoResize(const CefSize& size) override {
        events.push_back("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    // The three flags become one digit each, in the order loading, back, forward: (true, false,
    // true) gives "loading 101".
    void OnSetLoadingState(bool loading, bool back, bool forward) override {
        events.push_back(std::string("loading ") + (loading ? "1" : "0") + (back ? "1" : "0") +
                         (forward ? "1" : "0"));
    }
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override {
        events.push_back("regions " + std::to_string(regions.size()));
    }

    std::vector<std::string> events;
    CefRefPtr<CefBrowser> created;
};

// A browser whose only override is GetIdentifier, which returns 99.
class FakeBrowser : public CefBrowser {
public:
    int GetIdentifier() override { return 99; }

private:
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace

TEST(BrowserWindow, TellsItsOwnerOfTheBrowsersLifeAndPassesTheRestOn) {
    Owner owner;
    // The window starts with no browser and no native view.
    client::BrowserWindowStdMac window(&owner, "https://example.test/start");
    EXPECT_FALSE(window.GetBrowser());
    EXPECT_FALSE(window.GetWindowHandle());
    EXPECT_FALSE(window.IsClosing());
    EXPECT_EQ(window.GetDeviceScaleFactor(), 1.0f);
    window.SetDeviceScaleFactor(2.0f);
    // The windowed window ignores a new scale factor, so it stays at 1.
    EXPECT_EQ(window.GetDeviceScaleFactor(), 1.0f);

    CefRefPtr<CefBrowser> browser(new FakeBrowser());
    // The window keeps the browser and passes it to its owner, which logs "created".
    window.OnBrowserCreated(browser);
    EXPECT_EQ(window.GetBrowser(), browser);
    EXPECT_FALSE(window.GetWindowHandle());  // a browser without a native view
    window.OnSetAddress("https://a.test/");
    window.OnSetTitle("A");
    window.OnSetFullscreen(true);
    window.OnAutoResize(CefSize(10, 20));
    window.OnSetLoadingState(true, false, true);
    window.OnSetDraggableRegions({CefDraggableRegion(CefRect(0, 0, 1, 1), true)});
    // Closing sets IsClosing before the owner hears "closing".
    window.OnBrowserClosing(browser);
    EXPECT_TRUE(window.IsClosing());
    // Once the browser has closed, the window lets go of it and the owner hears "destroyed".
    window.OnBrowserClosed(browser);
    EXPECT_FALSE(window.GetBrowser());
    EXPECT_TRUE(window.IsClosing());  // for the rest of the window's life
    EXPECT_EQ(owner.events,
              (std::vector<std::string>{"created", "address https://a.test/", "title A", "fullscreen",
                                        "resize 10x20", "loading 101", "regions 1", "closing", "destroyed"}));
    EXPECT_EQ(owner.created, browser);
    CefEngineThreads::DropPendingTasks();  // the handler's detaching, posted for the main thread
}

TEST(BrowserWindow, APopupIsMadeInTheTemporaryViewWithTheWindowsHandler) {
    Owner owner;
    client::BrowserWindowStdMac window(&owner, "");
    // The popup's temporary parent view, 1 by 1.
    std::shared_ptr<NSView> temp = std::make_shared<NSView>(NSMakeRect(0, 0, 1, 1));
    CefWindowInfo info;
    info.bounds = CefRect(5, 5, 5, 5);
    info.hidden = 1;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 42;
    // The popup config points info at the temporary view, empties the bounds, clears hidden and
    // supplies a client.
    window.GetPopupConfig(temp, info, client, settings);
    EXPECT_EQ(info.parent_view, temp.get());
    EXPECT_EQ(info.bounds, CefRect(0, 0, 0, 0));
    EXPECT_EQ(info.hidden, 0);
    // The client has to be a ClientHandler, and a windowed one, since is_osr() is false.
    auto* handler = dynamic_cast<client::ClientHandler*>(client.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->is_osr());
    EXPECT_EQ(settings.windowless_frame_rate, 42);  // left alone
}

TEST(ImageCacheThreads, TheLastReleaseElsewhereDeletesOnTheUIThread) {
    // Clears tasks left by earlier tests, so the counts below start from zero.
    CefEngineThreads::DropPendingTasks();
    CefRefPtr<client::ImageCache> cache(new client::ImageCache());
    std::atomic<bool> released{false};
    // This thread is not bound to the UI thread, so the last release here posts the deletion
    // instead of deleting.
    std::thread other([&] {
        cache.reset();
        released = true;
    });
    other.join();
    ASSERT_TRUE(released);
    // Still alive: its deletion waits in the UI thread's queue.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 1u);
    CefEngineThreads::BindCurrentThread(TID_UI);
    // With this thread bound as the UI thread, the queued deletion runs; the call returns how many
    // tasks ran, here 1.
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_UI), 1u);
    // Unbinding keeps the thread from counting as the UI thread in the checks that follow.
    CefEngineThreads::UnbindCurrentThread();

    // On the UI thread the last release deletes at once; a dropped deletion task
    // still frees the cache (checked by the address sanitizer's leak check).
    CefEngineThreads::BindCurrentThread(TID_UI);
    { CefRefPtr<client::ImageCache> here(new client::ImageCache()); }
    CefEngineThreads::UnbindCurrentThread();
    // Nothing was queued, because the release above happened while this thread was bound to the UI
    // thread.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
    { CefRefPtr<client::ImageCache> dropped(new client::ImageCache()); }
    // Unbound again, the same release queues one deletion.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 1u);
    // Drops the queued deletion so no task outlives this test.
    CefEngineThreads::DropPendingTasks();
}
