// The client handler with the engine's threads running and the shell started
// (main context, window manager, global command line): the switches it
// reads, the web login against the exchange client, notifications sent from
// other threads, and the windows it opens through the window manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientHandlerSupport.h"
#include "ShellSupport.h"
#include "shell/ShellFixture.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornConfig.h"
#include "platform/engine/CefEngine.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefSSLInfo.h"
#include "platform/ui/NSScreen.h"
#include "shell/ClientApplication.h"
#include "shell/ClientHandler.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/RootWindowManager.h"
#include "shell/WebLogin.h"

using client::ClientHandler;
using client_handler_test::RecordingDelegate;

namespace {

// Every exchange URL points here during this suite; the default web-login case expects this exact
// text back as the configured identity base.
constexpr const char* kClosed = "https://127.0.0.1:9";
// The three variables set to kClosed for the whole suite; the cloud URL variable is unset
// separately.
const char* const kExchangeVars[] = {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar,
                                     vornConfig::kNavigationUrlVar};

// Fixture with the engine's threads running. Start brings the shell up with the given switches and
// creates a fresh handler. TearDown closes every live browser, pumps, drops the handler and stops
// the shell. It then checks that every delegate call came on the main thread and that the exchange
// client was released.
class ClientHandlerThreads : public shell_test::ShellFixture {
protected:
    static void SetUpTestSuite() {
        // The exchange client may start its loop: it can reach nothing from here.
        for (const char* name : kExchangeVars) setenv(name, kClosed, 1);
        unsetenv(vornConfig::kCloudUrlVar);
        // Reloading makes the configuration take up the changed environment; it runs once, before
        // any test's Start.
        vornConfig::instance()->reload();
    }
    static void TearDownTestSuite() {
        for (const char* name : kExchangeVars) unsetenv(name);
        // Reloading after unsetting leaves later suites with the configuration their own
        // environment gives.
        vornConfig::instance()->reload();
    }

    void Start(std::vector<std::string> switches = {}) {
        // Ends any exchange client left from an earlier test, so each test begins without it.
        BetfairNG::terminate();
        ASSERT_NO_FATAL_FAILURE(StartShell(switches));
        // The handler is created only once the shell, with this test's switches, is running; the
        // switch tests depend on that order.
        handler_ = new client::ClientHandlerStd(&delegate_, "https://start.example/");
    }

    void TearDown() override {
        for (CefRefPtr<CefBrowser> browser : CefEngineDriver::LiveBrowsers())
            browser->GetHost()->CloseBrowser(true);
        // About 20 ms of pumping lets the close notifications reach the delegate before the
        // handler is released.
        PumpFor(20);
        handler_ = nullptr;
        StopShell();
        EXPECT_EQ(delegate_.off_main_thread, 0);
        // Fails the test if the exchange client, or its loop, is still alive after 20 s.
        EXPECT_TRUE(ReleaseExchangeClient());
    }

    // Runs the UI thread's due work (this thread is the UI thread) for about
    // `ms` milliseconds, or until `done` holds.
    void PumpFor(int ms, std::function<bool()> done = nullptr) {
        // The deadline uses the steady clock, so wall-clock changes cannot stretch or cut the
        // pumping.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each call runs the UI work that is due; this thread acts as the UI thread.
            CefDoMessageLoopWork();
            if (done && done()) return;
            // The 1 ms sleep keeps the loop from spinning while other threads post work.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs `work` on the engine's IO thread and waits for it.
    template <class T>
    T OnIO(std::function<T()> work) {
        std::promise<T> result;
        // The closure captures `result` and `work` by reference. That is sound only because this
        // function waits for the future before returning.
        CefPostTask(TID_IO, CefCreateClosureTask([&] { result.set_value(work()); }));
        std::future<T> future = result.get_future();
        // Pumping while waiting lets UI work posted by the IO task run. Blocking on the future
        // alone would stall any IO work that waits for the UI thread.
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            CefDoMessageLoopWork();
        return future.get();
    }

    CefRefPtr<CefBrowser> CreateBrowser(const std::string& url) {
        CefWindowInfo info;
        // CreateBrowserSync hands back the browser at once, so no pumping is needed before it is
        // used.
        return CefBrowserHost::CreateBrowserSync(info, handler_, url, CefBrowserSettings(), nullptr, nullptr);
    }

    // Replaces the exchange client and waits until the old one (and its loop) is gone.
    static bool ReleaseExchangeClient() {
        // A weak pointer observes the old client without keeping it alive. Its expiry shows that
        // every owner, the loop included, has let go.
        std::weak_ptr<BetfairNG> old = BetfairNG::current();
        BetfairNG::terminate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 2 ms for up to 20 s; the result is false if the client still lives at the
        // deadline.
        while (!old.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return old.expired();
    }

    cef_return_value_t ResourceLoad(const std::string& url, const CefRequest::HeaderMap& headers,
                                    CefRefPtr<CefRecordingCallback> callback) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        request->SetHeaderMap(headers);
        // OnBeforeResourceLoad is called on the IO thread, as the engine would call it, and its
        // answer is returned.
        return OnIO<cef_return_value_t>(
            [&] { return handler_->OnBeforeResourceLoad(nullptr, nullptr, request, callback); });
    }

    RecordingDelegate delegate_;
    CefRefPtr<ClientHandler> handler_;
};

// Builds a certificate with only its subject name set; the selection tests tell certificates apart
// by this name.
CefRefPtr<CefX509Certificate> Named(const std::string& name) {
    CefRefPtr<CefX509Certificate> certificate = CefX509Certificate::Create();
    certificate->SetSubject(CefX509CertPrincipal::Create(name));
    return certificate;
}

}  // namespace

TEST_F(ClientHandlerThreads, SwitchesForCursorFocusAndOfflineMode) {
    Start({"--mouse-cursor-change-disabled", "--offline", "--no-activate"});
    // With the cursor switch, cursor changes are reported as handled; without it, SmallDecisions
    // expects false.
    EXPECT_TRUE(handler_->OnCursorChange(nullptr, nullptr, CT_POINTER, CefCursorInfo()));

    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    ASSERT_TRUE(browser);
    // Offline: the emulation is switched on at creation and for each new document.
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "ExecuteDevToolsMethod").size(), 1u);
    handler_->OnDocumentAvailableInMainFrame(browser);
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "ExecuteDevToolsMethod").size(), 2u);
    EXPECT_TRUE(CefEngineDriver::LastDevToolsParams(browser)->GetBool("offline"));

    // No activation while the first page loads; afterwards focus is taken.
    EXPECT_TRUE(handler_->OnSetFocus(browser, FOCUS_SOURCE_NAVIGATION));
    handler_->OnLoadingStateChange(browser, true, false, false);
    // While the first page is still loading, focus is refused (true) whatever its source.
    EXPECT_TRUE(handler_->OnSetFocus(browser, FOCUS_SOURCE_SYSTEM));
    handler_->OnLoadingStateChange(browser, false, false, false);
    // Once the first load has ended, false lets the browser take focus.
    EXPECT_FALSE(handler_->OnSetFocus(browser, FOCUS_SOURCE_NAVIGATION));
}

TEST_F(ClientHandlerThreads, ClientCertificateByTheSwitchValue) {
    Start({"--ssl-client-certificate=Trader Two"});
    // Two certificates carry the wanted name. The first of them, offered[1], is the one chosen.
    const std::vector<CefRefPtr<CefX509Certificate>> offered = {Named("Trader One"), Named("Trader Two"),
                                                                Named("Trader Two")};
    CefRefPtr<CefSelectClientCertificateCallback> chosen = CefSelectClientCertificateCallback::Create();
    EXPECT_TRUE(handler_->OnSelectClientCertificate(nullptr, false, "h.example", 443, offered, chosen));
    EXPECT_TRUE(chosen->selected());
    EXPECT_EQ(chosen->certificate(), offered[1]);

    // A name that no certificate carries (letter case counts): the request
    // goes on without a certificate instead of waiting for ever.
    CefRefPtr<CefSelectClientCertificateCallback> none = CefSelectClientCertificateCallback::Create();
    // Names compare exactly: a different letter case or one extra letter does not match, and the
    // callback is answered with no certificate.
    EXPECT_TRUE(handler_->OnSelectClientCertificate(nullptr, false, "h.example", 443,
                                                    {Named("trader two"), Named("Trader Twoo")}, none));
    EXPECT_TRUE(none->selected());
    EXPECT_FALSE(none->certificate());
}

TEST_F(ClientHandlerThreads, ClientCertificateSwitchWithoutValueSendsNone) {
    // The switch is given with no value.
    Start({"--ssl-client-certificate"});
    CefRefPtr<CefSelectClientCertificateCallback> callback = CefSelectClientCertificateCallback::Create();
    // Even a certificate with an empty subject is not chosen for an empty value. The request is
    // still answered, with no certificate.
    EXPECT_TRUE(handler_->OnSelectClientCertificate(nullptr, false, "h.example", 443, {Named("")}, callback));
    EXPECT_TRUE(callback->selected());
    EXPECT_FALSE(callback->certificate());
}

TEST_F(ClientHandlerThreads, WebLoginCommandsOpenTheLoginPageAndPointTheIdentityCalls) {
    Start();
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://quillon.internal/QuillonResources/ladder.html");
    ASSERT_TRUE(browser);
    // The application key is sent in the login URL as the product parameter.
    const std::string key = vornConfig::instance()->appKey();
    const struct {
        int command;
        const char* identity;
    } cases[] = {
        {ClientHandler::CLIENT_ID_WEB_LOGIN_RO, "https://identitysso.betfair.ro"},
        {ClientHandler::CLIENT_ID_WEB_LOGIN_SE, "https://identitysso.betfair.se"},
        {ClientHandler::CLIENT_ID_WEB_LOGIN, kClosed},  // the configured identity service
    };
    for (const auto& entry : cases) {
        // Calls are cleared each round, so the one LoadURL checked is the one this command made.
        CefEngineDriver::ClearCalls(browser);
        EXPECT_TRUE(handler_->OnContextMenuCommand(browser, browser->GetMainFrame(),
                                                   CefContextMenuParams::Create(), entry.command, 0));
        // The login page lives under the chosen identity base, with a fixed return URL.
        EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "main.LoadURL"),
                  std::vector<std::string>{std::string("main.LoadURL(") + entry.identity +
                                           "/view/login?product=" + key + "&url=https://www.betfair.com)"});
        // The command also moves the exchange client's identity base, so its identity calls go to
        // the same service as the page.
        EXPECT_EQ(BetfairNG::instance()->getIdentityBaseUrl(), entry.identity);
    }
    // Opening login pages alone logs nothing in.
    EXPECT_FALSE(BetfairNG::instance()->isLoggedIn());
}

TEST_F(ClientHandlerThreads, CookieOfTheMainSiteHandsTheSessionToTheExchangeClient) {
    Start();
    CefRequest::HeaderMap cookie;
    cookie.emplace("Accept", "*/*");
    // The session token is the ssoid value; the other cookies around it are ignored.
    cookie.emplace("Cookie", "lang=en; ssoid=SESSION-42; loggedIn=true; other=1");

    // Not the main site over https: nothing adopted. Every request goes on as
    // the resource manager decides (no provider takes these: load normally).
    for (const char* url : {"http://www.betfair.com/exchange", "https://www.betfair.com.evil.example/",
                            "https://evil.example/www.betfair.com/", "https://quillon.internal/api/x"}) {
        // Plain http, a look-alike host, the name only in the path, and the app's internal origin
        // are the non-matching cases.
        CefRefPtr<CefRecordingCallback> callback = CefRecordingCallback::Create();
        // Each of these continues (RV_CONTINUE) and none adopts the session.
        EXPECT_EQ(ResourceLoad(url, cookie, callback), RV_CONTINUE) << url;
        EXPECT_FALSE(BetfairNG::instance()->isLoggedIn()) << url;
    }

    // Pages poll the session while the IO thread adopts it.
    std::atomic<bool> stop{false};
    // This thread reads the login state throughout the adoption, so reads run concurrently with
    // the IO thread's write.
    std::thread poller([&] {
        while (!stop.load()) BetfairNG::instance()->isLoggedIn();
    });
    CefRefPtr<CefRecordingCallback> callback = CefRecordingCallback::Create();
    // The https main site with the cookie adopts the session, and the request still continues.
    EXPECT_EQ(ResourceLoad("https://www.betfair.com/exchange/plus/", cookie, callback), RV_CONTINUE);
    stop = true;
    poller.join();
    EXPECT_TRUE(BetfairNG::instance()->isLoggedIn());
    EXPECT_EQ(BetfairNG::instance()->sessionToken(), "SESSION-42");
    // A successful adoption also sets the login status text.
    EXPECT_EQ(BetfairNG::instance()->getLoginStatus(), "SUCCESS");

    // A later matching request replaces the session.
    CefRequest::HeaderMap renewed;
    renewed.emplace("Cookie", "loggedIn=true; ssoid=SESSION-43");
    // The answer is not checked here; only the replaced token matters.
    ResourceLoad("https://www.betfair.com/", renewed, CefRecordingCallback::Create());
    EXPECT_EQ(BetfairNG::instance()->sessionToken(), "SESSION-43");
}

TEST_F(ClientHandlerThreads, ConsoleLogHidesTheExchangeSessionToken) {
    // The working directory is saved, and Start runs inside a fresh folder. The console log then
    // lands in that folder even after returning, as the check below expects.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    const std::string folder = shell_test::tempFolder();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    Start();
    ASSERT_EQ(chdir(cwd), 0);
    CefRequest::HeaderMap cookie;
    cookie.emplace("Cookie", "loggedIn=true; ssoid=TOKEN-5150");
    ResourceLoad("https://www.betfair.com/", cookie, CefRecordingCallback::Create());
    // Precondition: the exchange client holds the token that must be hidden.
    ASSERT_EQ(BetfairNG::instance()->sessionToken(), "TOKEN-5150");

    // Each occurrence of the token, in the message and in the source, becomes ***. Level, line and
    // separator are written as usual.
    handler_->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, "cookie: ssoid=TOKEN-5150;x=TOKEN-5150",
                               "https://www.betfair.com/a.js?s=TOKEN-5150", 3);
    EXPECT_EQ(client_handler_test::ReadFile(folder + "/console.log"),
              "Level: Info\nMessage: cookie: ssoid=***;x=***\nSource: https://www.betfair.com/a.js?s=***\n"
              "Line: 3\n-----------------------\n");
    // The test removes its own folder, since the fixture does not know of it.
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST_F(ClientHandlerThreads, RedirectToTheMainSiteReturnsToTheLadderOnceLoggedIn) {
    Start();
    // The browser starts on the identity login page, where a login would begin.
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://identitysso.betfair.com/view/login");
    ASSERT_TRUE(browser);
    auto navigate = [&](const char* url, bool redirect) {
        CefEngineDriver::ClearCalls(browser);
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        // OnBeforeBrowse returns false in every case, so navigation always goes on. Returning to
        // the ladder is a separate LoadURL.
        EXPECT_FALSE(handler_->OnBeforeBrowse(browser, browser->GetMainFrame(), request, true, redirect));
        return CefEngineDriver::CallsNamed(browser, "main.LoadURL");
    };
    const std::vector<std::string> ladder = {"main.LoadURL(" + client::web_login::LadderPageURL() + ")"};

    EXPECT_TRUE(navigate("https://www.betfair.com/", true).empty());  // not logged in
    // processWebLogin marks the client as logged in, so the next redirect to the main site leads
    // back to the ladder.
    BetfairNG::instance()->processWebLogin("SESSION");
    EXPECT_EQ(navigate("https://www.betfair.com/", true), ladder);
    EXPECT_TRUE(navigate("https://www.betfair.com/", false).empty());  // not a redirect
    EXPECT_TRUE(navigate("https://elsewhere.example/?to=www.betfair.com", true).empty());
}

TEST_F(ClientHandlerThreads, NotificationsFromManyThreadsArriveOnTheMainThread) {
    Start();
    std::vector<std::thread> threads;
    // 4 threads × 25 rounds × 2 notifications = 200 words, each containing one '('.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i] {
            for (int n = 0; n < 25; ++n) {
                handler_->OnTitleChange(nullptr, "t" + std::to_string(i));
                handler_->OnFullscreenModeChange(nullptr, n % 2 == 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::string words;
    // Words are gathered across pumps because Take clears them. The wait stops at 200 or after 2
    // s.
    PumpFor(2000, [&] {
        words += delegate_.Take() + " ";
        size_t count = 0;
        for (size_t at = words.find('('); at != std::string::npos; at = words.find('(', at + 1)) ++count;
        return count == 200;
    });
    size_t count = 0;
    // Recounting after the wait makes a timeout show up as a count below 200.
    for (size_t at = words.find('('); at != std::string::npos; at = words.find('(', at + 1)) ++count;
    EXPECT_EQ(count, 200u);

    // Detached from another thread: the detaching runs on the main thread, and
    // nothing reaches the window after it.
    std::thread detacher([this] { handler_->DetachDelegate(); });
    detacher.join();
    // A notification sent after detaching must never reach the window.
    std::thread late([this] { handler_->OnTitleChange(nullptr, "late"); });
    late.join();
    // 50 ms gives any posted task time to run; still nothing may arrive.
    PumpFor(50);
    EXPECT_EQ(delegate_.Take(), "");
}

TEST_F(ClientHandlerThreads, NewTabsAndDevToolsOpenWindowsOfTheWindowManager) {
    Start();
    client::RootWindowManager* manager = context_->GetRootWindowManager();
    ASSERT_NE(manager, nullptr);
    // The count is taken first, since the started shell may already have windows.
    const size_t windows = manager->window_count();
    // Background and foreground tabs both open as windows of the manager (true), whether or not
    // the gesture flag is set.
    EXPECT_TRUE(
        handler_->OnOpenURLFromTab(nullptr, nullptr, "https://tab.example/", WOD_NEW_BACKGROUND_TAB, true));
    EXPECT_TRUE(
        handler_->OnOpenURLFromTab(nullptr, nullptr, "https://tab2.example/", WOD_NEW_FOREGROUND_TAB, false));
    // A plain new window is declined (false), leaving it to the engine, and opens no window here.
    EXPECT_FALSE(handler_->OnOpenURLFromTab(nullptr, nullptr, "https://no.example/", WOD_NEW_WINDOW, true));
    // The windows are created asynchronously; the wait ends once two browsers are live.
    PumpFor(2000, [&] { return CefEngineDriver::LiveBrowserCount() >= 2; });
    EXPECT_EQ(manager->window_count(), windows + 2);
    std::vector<std::string> urls;
    for (CefRefPtr<CefBrowser> browser : CefEngineDriver::LiveBrowsers())
        urls.push_back(CefEngineDriver::GetStartURL(browser));
    // The expectation relies on the live browsers being listed in creation order.
    EXPECT_EQ(urls, (std::vector<std::string>{"https://tab.example/", "https://tab2.example/"}));

    // Developer tools open in a new popup window of the manager.
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    ASSERT_TRUE(browser);
    EXPECT_TRUE(handler_->OnContextMenuCommand(browser, browser->GetMainFrame(),
                                               CefContextMenuParams::Create(),
                                               ClientHandler::CLIENT_ID_SHOW_DEVTOOLS, 0));
    PumpFor(2000, [&] { return bool(CefEngineDriver::DevToolsBrowser(browser)); });
    EXPECT_TRUE(CefEngineDriver::DevToolsBrowser(browser));
    // The DevTools window is the third new window; the page browser made with CreateBrowser added
    // none.
    EXPECT_EQ(manager->window_count(), windows + 3);

    // A popup of the page gets a window of its own, with that window's handler.
    const size_t before = CefEngineDriver::LiveBrowserCount();
    // The driver opens the popup as the page itself would, with user gesture.
    ASSERT_TRUE(CefEngineDriver::OpenPopup(browser, "https://popup.example/", WOD_NEW_POPUP,
                                           CefPopupFeatures(), true));
    PumpFor(2000, [&] { return CefEngineDriver::LiveBrowserCount() > before; });
    EXPECT_EQ(manager->window_count(), windows + 4);
    CefRefPtr<CefBrowser> popup = CefEngineDriver::LastCreatedBrowser();
    ASSERT_TRUE(popup);
    EXPECT_EQ(CefEngineDriver::GetStartURL(popup), "https://popup.example/");
    CefRefPtr<CefClient> popup_client = popup->GetHost()->GetClient();
    EXPECT_TRUE(popup_client);
    // The popup has a client of its own, not the page's handler.
    EXPECT_NE(popup_client.get(), static_cast<CefClient*>(handler_.get()));
}
