// The client handler in the deterministic engine: the context menu and its
// test submenu, notifications to the browser window (main thread only, dropped
// once detached), the console log, downloads, drag, quota, authentication,
// protocol execution, render-process ends, load-error and certificate pages,
// the message router's life and the developer tools.
#include "shell/ClientHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientHandlerSupport.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefExtension.h"
#include "platform/engine/CefSSLInfo.h"
#include "platform/engine/CefTask.h"
#include "shell/ErrorPages.h"
#include "shell/devpages/TestRunner.h"

using client::ClientHandler;
using client_handler_test::ReadFile;
using client_handler_test::RecordingDelegate;

namespace {

// Fixture for tests that call the handler only on the main thread.
class ClientHandlerTest : public client_handler_test::DeterministicShell {};
// The same shell; these tests also call the handler from threads of their own.
class ClientHandlerCallersThreads : public client_handler_test::DeterministicShell {};

// Flattens a menu model to text: items joined by '|', separators as '-', submenus as label[items]
// recursively, and checked check or radio items prefixed with '*'. For example, a checked check
// item followed by a separator reads "*Check Item|-".
std::string MenuText(CefRefPtr<CefMenuModel> model) {
    std::string text;
    for (size_t i = 0; i < model->GetCount(); ++i) {
        if (!text.empty()) text += "|";
        switch (model->GetTypeAt(i)) {
            case MENUITEMTYPE_SEPARATOR:
                text += "-";
                break;
            case MENUITEMTYPE_SUBMENU:
                text += model->GetLabelAt(i).ToString() + "[" + MenuText(model->GetSubMenuAt(i)) + "]";
                break;
            case MENUITEMTYPE_CHECK:
            case MENUITEMTYPE_RADIO:
                text += (model->IsCheckedAt(i) ? "*" : "") + model->GetLabelAt(i).ToString();
                break;
            default:
                text += model->GetLabelAt(i).ToString();
        }
    }
    return text;
}

// Context-menu parameters with only the type flags and the click point set.
CefRefPtr<CefContextMenuParams> PageParams(int flags, int x = 0, int y = 0) {
    CefRefPtr<CefContextMenuParams> params = CefContextMenuParams::Create();
    params->SetTypeFlags(flags);
    params->SetCoords(x, y);
    return params;
}

// Every entry the handler adds to a page menu, in MenuText form. The test submenu starts with the
// check item checked and the first radio item chosen.
const char kOurMenu[] =
    "&Show DevTools|Close DevTools|-|Inspect Element|-|Web login|Web login (se)|Web login (ro)|-|"
    "Context Menu Test[*Check Item|*Radio Item 1|Radio Item 2|Radio Item 3]";

}  // namespace

TEST_F(ClientHandlerTest, ContextMenuEntriesAndTestSubmenuState) {
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    // A fresh page menu gets exactly these entries, and the delegate is told once.
    handler_->OnBeforeContextMenu(nullptr, nullptr, PageParams(CM_TYPEFLAG_PAGE), model);
    EXPECT_EQ(MenuText(model), kOurMenu);
    EXPECT_EQ(delegate_.context_menus, 1);

    // The engine's own entries stay ahead of ours, with one separator between.
    model = CefMenuModel::Create();
    model->AddItem(MENU_ID_BACK, "Back");
    // The frame flag alone suffices; the extra link flag changes nothing.
    handler_->OnBeforeContextMenu(nullptr, nullptr, PageParams(CM_TYPEFLAG_FRAME | CM_TYPEFLAG_LINK), model);
    EXPECT_EQ(MenuText(model), std::string("Back|-|") + kOurMenu);

    // Neither page nor frame: nothing added, the delegate is still told.
    model = CefMenuModel::Create();
    // Link and editable flags without page or frame add nothing.
    handler_->OnBeforeContextMenu(nullptr, nullptr, PageParams(CM_TYPEFLAG_LINK | CM_TYPEFLAG_EDITABLE),
                                  model);
    EXPECT_EQ(model->GetCount(), 0u);
    // Three calls so far: the delegate hears every OnBeforeContextMenu, whether or not entries
    // were added.
    EXPECT_EQ(delegate_.context_menus, 3);

    // The marks follow the chosen commands.
    CefRefPtr<CefContextMenuParams> params = PageParams(CM_TYPEFLAG_PAGE);
    // The check command toggles, so the starting checked item becomes unchecked, and radio 3
    // becomes the choice.
    EXPECT_TRUE(handler_->OnContextMenuCommand(nullptr, nullptr, params,
                                               ClientHandler::CLIENT_ID_TESTMENU_CHECKITEM, 0));
    EXPECT_TRUE(handler_->OnContextMenuCommand(nullptr, nullptr, params,
                                               ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM3, 0));
    model = CefMenuModel::Create();
    handler_->OnBeforeContextMenu(nullptr, nullptr, params, model);
    // Only the submenu is compared, found by substring; the rest of the menu is as before.
    EXPECT_NE(MenuText(model).find("Context Menu Test[Check Item|Radio Item 1|Radio Item 2|*Radio Item 3]"),
              std::string::npos)
        << MenuText(model);
    // Toggling again re-checks the item. Radio 2 is index 1, since indices count from 0.
    EXPECT_TRUE(handler_->OnContextMenuCommand(nullptr, nullptr, params,
                                               ClientHandler::CLIENT_ID_TESTMENU_CHECKITEM, 0));
    EXPECT_TRUE(handler_->OnContextMenuCommand(nullptr, nullptr, params,
                                               ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM2, 0));
    EXPECT_TRUE(handler_->check_item_checked());
    EXPECT_EQ(handler_->radio_item_index(), 1);

    // The submenu itself and the engine's commands are not ours.
    for (int id : {static_cast<int>(ClientHandler::CLIENT_ID_TESTMENU_SUBMENU),
                   static_cast<int>(MENU_ID_BACK), 26503, 26514})
        EXPECT_FALSE(handler_->OnContextMenuCommand(nullptr, nullptr, params, id, 0)) << id;
}

TEST_F(ClientHandlerTest, ContextMenuThroughTheEngine) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    std::string shown;
    // The driver shows the menu as the engine would and hands the built model to the lambda; Drain
    // runs the posted work first.
    ASSERT_TRUE(
        CefEngineDriver::ShowContextMenu(browser, PageParams(CM_TYPEFLAG_PAGE),
                                         [&](CefRefPtr<CefMenuModel> model) { shown = MenuText(model); }));
    Drain();
    EXPECT_EQ(shown, kOurMenu);
    int answered = -1;
    // The callback receives whether the handler took the chosen command.
    ASSERT_TRUE(CefEngineDriver::ChooseContextMenuCommand(browser, PageParams(CM_TYPEFLAG_PAGE, 12, 34),
                                                          ClientHandler::CLIENT_ID_CLOSE_DEVTOOLS, 0,
                                                          [&](bool handled) { answered = handled; }));
    Drain();
    // 1 means handled; -1 would mean the callback never ran.
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "CloseDevTools").size(), 1u);
}

TEST_F(ClientHandlerCallersThreads, DevToolsOpenAtTheClickedPointAndOnlyOnce) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    // Inspect element opens DevTools at the menu's click point (12, 34); no frame is needed.
    EXPECT_TRUE(handler_->OnContextMenuCommand(browser, nullptr, PageParams(CM_TYPEFLAG_PAGE, 12, 34),
                                               ClientHandler::CLIENT_ID_INSPECT_ELEMENT, 0));
    Drain();
    std::vector<std::string> shows = CefEngineDriver::CallsNamed(browser, "ShowDevTools");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_NE(shows[0].find("{x=12, y=34}"), std::string::npos) << shows[0];
    // The DevTools browser now exists.
    ASSERT_TRUE(CefEngineDriver::DevToolsBrowser(browser));

    // From another thread the call moves to the UI thread first.
    std::thread other([&] { handler_->ShowDevTools(browser, CefPoint(0, 0)); });
    other.join();
    // Still one call: the show from the other thread waits on the UI queue until drained.
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "ShowDevTools").size(), 1u);
    Drain();
    shows = CefEngineDriver::CallsNamed(browser, "ShowDevTools");
    ASSERT_EQ(shows.size(), 2u);
    // The posted call carries its own point, (0, 0).
    EXPECT_NE(shows[1].find("{x=0, y=0}"), std::string::npos) << shows[1];
}

TEST_F(ClientHandlerCallersThreads, WindowNotificationsOnTheMainThreadOnly) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    // Creation is the only notification so far.
    EXPECT_EQ(delegate_.Take(), "created");

    CefEngineDriver::Navigation navigation;
    navigation.url = "https://page.example/next";
    navigation.title = "Next page";
    navigation.can_go_back = true;
    // The driver runs a full load: loading starts with back possible, address and title follow,
    // and loading ends.
    ASSERT_TRUE(CefEngineDriver::Navigate(browser, navigation));
    Drain();
    // The loading word lists is_loading, can_go_back and can_go_forward in that order.
    EXPECT_EQ(delegate_.Take(),
              "loading(1,1,0) address(https://page.example/next) title(Next page) loading(0,1,0)");

    // A subframe's address does not reach the window.
    CefRefPtr<CefFrame> sub = CefEngineDriver::AddFrame(browser, "sub", "https://frame.example/");
    // The address change of a subframe is ignored.
    handler_->OnAddressChange(browser, sub, "https://frame.example/other");
    EXPECT_EQ(delegate_.Take(), "");

    // Off the main thread: posted, delivered when the main thread runs.
    std::thread other([&] {
        handler_->OnTitleChange(browser, "From elsewhere");
        handler_->OnFullscreenModeChange(browser, true);
        handler_->OnAutoResize(browser, CefSize(30, 40));
        handler_->OnDraggableRegionsChanged(browser, nullptr,
                                            {CefDraggableRegion(CefRect(1, 2, 3, 4), true)});
        handler_->OnTakeFocus(browser, true);
    });
    other.join();
    // Nothing delivered yet: calls from the other thread were posted to the UI queue, not run
    // there.
    EXPECT_EQ(delegate_.Take(), "");
    Drain();
    // Drained on the main thread, they arrive in the order posted.
    EXPECT_EQ(delegate_.Take(), "title(From elsewhere) fullscreen(1) resize(30x40) regions(1) takefocus(1)");

    // Detached on the main thread while a notification waits there: dropped.
    CefPostTask(TID_UI, CefCreateClosureTask([&] {
                    // Inside this UI task, the other thread's title is queued behind the running
                    // task. The detaching happens first, so the queued title finds no delegate.
                    std::thread later([&] { handler_->OnTitleChange(browser, "Too late"); });
                    later.join();
                    handler_->DetachDelegate();
                }));
    Drain();
    EXPECT_EQ(delegate_.Take(), "");
}

TEST_F(ClientHandlerTest, ConsoleLogLinesAndOneAlert) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    CefEngineDriver::ClearCalls(browser);
    // false leaves the message to the engine's own console handling.
    EXPECT_FALSE(
        handler_->OnConsoleMessage(browser, LOGSEVERITY_WARNING, "careful", "https://s.example/a.js", 42));
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_DEFAULT, "plain", "src", 7));
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_FATAL, "fatal", "src", 8));
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_ERROR, "bad \xc3\xa9", "src", 9));
    // Each entry is Level, Message, Source, Line and a dash separator. DEFAULT and FATAL get an
    // empty level with no line break after "Level:". Message bytes are written as given.
    EXPECT_EQ(
        ReadFile(folder_ + "/console.log"),
        "Level: Warn\nMessage: careful\nSource: https://s.example/a.js\nLine: 42\n-----------------------\n"
        "Level: Message: plain\nSource: src\nLine: 7\n-----------------------\n"
        "Level: Message: fatal\nSource: src\nLine: 8\n-----------------------\n"
        "Level: Error\nMessage: bad \xc3\xa9\nSource: src\nLine: 9\n-----------------------\n");
    // Four messages give one alert, naming the log's full path.
    std::vector<std::string> scripts = CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("alert('Console messages written to \"" + folder_ + "/console.log\"');"),
              std::string::npos)
        << scripts[0];
}

TEST_F(ClientHandlerTest, ConsoleLogThatCannotBeOpenedWaitsWithTheAlert) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    CefEngineDriver::ClearCalls(browser);
    const std::string log = folder_ + "/console.log";
    // A directory in the log's place makes opening the file fail.
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);  // a folder in the file's place
    // The failed write logs nothing and shows no alert.
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_INFO, "lost", "src", 1));
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript").empty());
    ASSERT_EQ(rmdir(log.c_str()), 0);
    // Once writable, the next message is written and brings the alert that was held back.
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_DEBUG, "kept", "src", 2));
    EXPECT_EQ(ReadFile(log), "Level: Debug\nMessage: kept\nSource: src\nLine: 2\n-----------------------\n");
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript").size(), 1u);
}

TEST_F(ClientHandlerTest, ConsoleLogIsPrivateToTheUser) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    const std::string log = folder_ + "/console.log";
    // With umask 0, the file's mode is exactly the mode the handler creates it with.
    const mode_t oldMask = umask(0);  // the widest: the mode is the one the handler asks for
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_INFO, "first", "src", 1));
    umask(oldMask);
    struct stat info;
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    // Only the owner may read and write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A log that an older build left readable by others is closed to them.
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    // A write to an existing, wider log narrows it back to 0600.
    EXPECT_FALSE(handler_->OnConsoleMessage(browser, LOGSEVERITY_INFO, "second", "src", 2));
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(log).find("Message: second\n"), std::string::npos);
}

TEST_F(ClientHandlerTest, DownloadAsksForAPathAndAnnouncesTheFile) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    CefEngineDriver::ClearCalls(browser);
    CefRefPtr<CefDownloadItem> item = CefDownloadItem::Create();
    item->SetSuggestedFileName("report.csv");
    CefRefPtr<CefBeforeDownloadCallback> callback;
    // The driver runs a download that ends at this path and hands over the before-download
    // callback.
    ASSERT_TRUE(CefEngineDriver::Download(browser, item, "/downloads/report.csv",
                                          [&](CefRefPtr<CefBeforeDownloadCallback> c) { callback = c; }));
    Drain();
    ASSERT_TRUE(callback);
    // The download goes on with an empty path and the dialog shown, so the save dialog chooses the
    // location.
    EXPECT_TRUE(callback->continued());
    EXPECT_EQ(callback->path(), "");
    EXPECT_TRUE(callback->showDialog());
    std::vector<std::string> scripts = CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript");
    ASSERT_EQ(scripts.size(), 1u);
    // The finished download is announced with its full path.
    EXPECT_NE(scripts[0].find("alert('File \"/downloads/report.csv\" downloaded successfully.');"),
              std::string::npos)
        << scripts[0];

    // An update of an unfinished download announces nothing.
    CefRefPtr<CefDownloadItem> running = CefDownloadItem::Create();
    running->SetState(true, false, false);
    // The item is still in progress, so no alert is added.
    handler_->OnDownloadUpdated(browser, running, CefDownloadItemCallback::Create());
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript").size(), 1u);
}

TEST_F(ClientHandlerTest, SmallDecisions) {
    // Drag: the link operation needs a text fragment.
    CefRefPtr<CefDragData> link = CefDragData::Create();
    // Link data with no fragment text.
    link->SetLinkURL("https://x.example/");
    CefRefPtr<CefDragData> fragment = CefDragData::Create();
    fragment->SetFragmentText("some text");
    // For OnDragEnter, true cancels the drag. A link drag without fragment text is refused, even
    // when copy is also offered.
    EXPECT_TRUE(handler_->OnDragEnter(nullptr, link, DRAG_OPERATION_LINK));
    EXPECT_TRUE(handler_->OnDragEnter(
        nullptr, link, static_cast<cef_drag_operations_mask_t>(DRAG_OPERATION_COPY | DRAG_OPERATION_LINK)));
    EXPECT_FALSE(handler_->OnDragEnter(nullptr, fragment, DRAG_OPERATION_LINK));
    EXPECT_FALSE(handler_->OnDragEnter(nullptr, link, DRAG_OPERATION_COPY));

    // Quota: up to 20 MiB granted.
    CefRefPtr<CefRecordingCallback> granted = CefRecordingCallback::Create();
    CefRefPtr<CefRecordingCallback> refused = CefRecordingCallback::Create();
    // 20 MiB = 20 × 1024 × 1024 = 20971520 bytes is granted. One byte more is refused, and both
    // requests are answered at once (true).
    EXPECT_TRUE(handler_->OnQuotaRequest(nullptr, "https://q.example/", 20971520, granted));
    EXPECT_TRUE(handler_->OnQuotaRequest(nullptr, "https://q.example/", 20971521, refused));
    EXPECT_EQ(granted->answer(), CefRecordingCallback::kContinued);
    EXPECT_EQ(refused->answer(), CefRecordingCallback::kCancelled);

    // Authentication: proxies and the test host only.
    CefRefPtr<CefAuthCallback> proxy = CefAuthCallback::Create();
    // A proxy gets fixed credentials from the handler.
    EXPECT_TRUE(handler_->GetAuthCredentials(nullptr, "https://o/", true, "proxy.example", 8080, "r", "basic",
                                             proxy));
    EXPECT_EQ(proxy->username(), "plumo");
    EXPECT_EQ(proxy->password(), "plumo");
    CefRefPtr<CefAuthCallback> test_host = CefAuthCallback::Create();
    // The test host gets a plain continue. Any other host returns false, leaving the callback
    // unanswered, and the engine cancels.
    EXPECT_TRUE(handler_->GetAuthCredentials(nullptr, "https://o/", false, "httpbin.org", 443, "r", "basic",
                                             test_host));
    EXPECT_TRUE(test_host->continued());
    CefRefPtr<CefAuthCallback> other = CefAuthCallback::Create();
    EXPECT_FALSE(
        handler_->GetAuthCredentials(nullptr, "https://o/", false, "bank.example", 443, "r", "basic", other));
    EXPECT_FALSE(other->answered());

    // Protocol execution: "spotify:" exactly.
    const struct {
        const char* url;
        bool allowed;
    } protocols[] = {{"spotify:track:1", true}, {"SPOTIFY:track:1", false}, {"https://spotify.com/", false}};
    // Only the exact lower-case scheme prefix is allowed; an upper-case scheme or an https URL
    // naming the service is not.
    for (const auto& entry : protocols) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(entry.url);
        bool allow = false;
        handler_->OnProtocolExecution(nullptr, nullptr, request, allow);
        EXPECT_EQ(allow, entry.allowed) << entry.url;
    }

    // Renderer messages: the focused-node note is consumed.
    EXPECT_TRUE(handler_->OnProcessMessageReceived(
        nullptr, nullptr, PID_RENDERER, CefProcessMessage::Create("ClientRenderer.FocusedNodeChanged")));
    // Unknown message names fall through (false) to other handlers.
    EXPECT_FALSE(handler_->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER,
                                                    CefProcessMessage::Create("Something.Else")));

    // Without the switches: cursor changes allowed, focus taken, no popups
    // opened as tabs, no client certificate chosen here.
    EXPECT_FALSE(handler_->OnCursorChange(nullptr, nullptr, CT_POINTER, CefCursorInfo()));
    // Without the no-activate switch, focus is always taken (false).
    EXPECT_FALSE(handler_->OnSetFocus(nullptr, FOCUS_SOURCE_NAVIGATION));
    for (cef_window_open_disposition_t disposition : {WOD_CURRENT_TAB, WOD_NEW_POPUP, WOD_NEW_WINDOW})
        EXPECT_FALSE(handler_->OnOpenURLFromTab(nullptr, nullptr, "https://t.example/", disposition, true));
    EXPECT_FALSE(handler_->OnSelectClientCertificate(nullptr, false, "h", 443, {},
                                                     CefSelectClientCertificateCallback::Create()));
    // A default key event is not pre-handled.
    EXPECT_FALSE(handler_->OnPreKeyEvent(nullptr, CefKeyEvent(), nullptr, nullptr));
}

TEST_F(ClientHandlerTest, RenderProcessEndReloadsTheStartPageUnlessItIsShowing) {
    const struct {
        const char* start;
        const char* showing;
        bool reloads;
    } cases[] = {
        {"https://Start.example/App", "https://start.example/app/inner", false},  // begins with it, any case
        {"https://start.example/app", "https://other.example/", true},
        {"https://start.example/app", "", false},
        {"chrome://crash", "https://other.example/", false},
        {"", "https://other.example/", false},
    };
    for (const auto& entry : cases) {
        CefRefPtr<ClientHandler> handler = new client::ClientHandlerStd(&delegate_, entry.start);
        CefRefPtr<CefBrowser> browser = CreateBrowser("https://first.example/", handler);
        // This sets what the main frame shows at crash time.
        CefEngineDriver::SetFrameURL(browser->GetMainFrame(), entry.showing);
        CefEngineDriver::ClearCalls(browser);
        handler->OnRenderProcessTerminated(browser, TS_PROCESS_CRASHED);
        std::vector<std::string> loads = CefEngineDriver::CallsNamed(browser, "main.LoadURL");
        if (entry.reloads) {
            ASSERT_EQ(loads.size(), 1u) << entry.start;
            EXPECT_EQ(loads[0], std::string("main.LoadURL(") + entry.start + ")");
        } else {
            EXPECT_TRUE(loads.empty()) << entry.start << " " << entry.showing;
        }
        // Closing each browser keeps the browser count and router of one case from reaching the
        // next.
        CloseBrowser(browser);
    }
}

TEST_F(ClientHandlerTest, LoadErrorsShowTheErrorPageExceptAbortsAndSpotify) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    CefEngineDriver::ClearCalls(browser);

    // Aborted loads show no error page.
    handler_->OnLoadError(browser, frame, ERR_ABORTED, "aborted", "https://stopped.example/");
    CefEngineDriver::SetFrameURL(frame, "spotify:track:1");
    // A failed load of that scheme, with the frame showing that URL, shows no error page either.
    handler_->OnLoadError(browser, frame, ERR_UNKNOWN_URL_SCHEME, "", "spotify:track:1");
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "main.LoadURL").empty());

    CefEngineDriver::SetFrameURL(frame, "https://page.example/");
    // The error page is loaded as a data URI of HTML built from the failed URL, the error's number
    // and the engine's text.
    handler_->OnLoadError(browser, frame, ERR_UNKNOWN_URL_SCHEME, "", "foo:bar");
    handler_->OnLoadError(browser, frame, ERR_INTERNET_DISCONNECTED, "<b>offline</b>",
                          "https://gone.example/");
    std::vector<std::string> loads = CefEngineDriver::CallsNamed(browser, "main.LoadURL");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], "main.LoadURL(" +
                            client::test_runner::GetDataURI(client::GetErrorPageHTML("foo:bar", -302, ""),
                                                            "text/html") +
                            ")");
    // The engine's text is escaped like the URL.
    EXPECT_EQ(loads[1],
              "main.LoadURL(" +
                  client::test_runner::GetDataURI(
                      client::GetErrorPageHTML("https://gone.example/", -106, "&lt;b&gt;offline&lt;/b&gt;"),
                      "text/html") +
                  ")");
}

TEST_F(ClientHandlerTest, CertificateErrorsShowTheCertificateAndCancel) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    CefEngineDriver::ClearCalls(browser);

    // A certificate error with no certificate returns false and loads no page.
    CefRefPtr<CefRecordingCallback> none = CefRecordingCallback::Create();
    EXPECT_FALSE(handler_->OnCertificateError(browser, ERR_CERT_DATE_INVALID, "https://bad.example/",
                                              CefSSLInfo::Create(CERT_STATUS_DATE_INVALID, nullptr), none));
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "main.LoadURL").empty());

    CefRefPtr<CefX509Certificate> certificate = CefX509Certificate::Create();
    certificate->SetSubject(CefX509CertPrincipal::Create("bad.example"));
    certificate->SetEncoded("der", "pem");
    // An authority error is never waved through, whatever the site.
    CefRefPtr<CefRecordingCallback> callback = CefRecordingCallback::Create();
    // false cancels the request, and the callback is never used.
    EXPECT_FALSE(handler_->OnCertificateError(browser, ERR_CERT_AUTHORITY_INVALID, "https://bad.example/x",
                                              CefSSLInfo::Create(CERT_STATUS_AUTHORITY_INVALID, certificate),
                                              callback));
    EXPECT_EQ(callback->answer(), CefRecordingCallback::kNone);
    std::vector<std::string> loads = CefEngineDriver::CallsNamed(browser, "main.LoadURL");
    ASSERT_EQ(loads.size(), 1u);
    // The page shows the certificate's information for the given status under the error's number.
    const std::string page = client::GetErrorPageHTML(
        "https://bad.example/x", -202,
        client::GetCertificateInformation(certificate, CERT_STATUS_AUTHORITY_INVALID));
    EXPECT_EQ(loads[0], "main.LoadURL(" + client::test_runner::GetDataURI(page, "text/html") + ")");
}

TEST_F(ClientHandlerTest, EachFirstBrowserGetsAFreshRouterAndHandlerSet) {
    // No router exists before the first browser.
    EXPECT_FALSE(handler_->message_router());
    CefRefPtr<CefBrowser> first = CreateBrowser("https://page.example/");
    CefRefPtr<CefMessageRouterBrowserSide> router = handler_->message_router();
    ASSERT_TRUE(router);
    EXPECT_EQ(handler_->browser_count(), 1);
    // The test pages' handlers are registered: the prompt handler takes its
    // query, nobody takes an unknown one; a page's query message goes to the router.
    EXPECT_NE(router->QueryFromPage(first, first->GetMainFrame(), 1, "Prompt.FPS:null", false), 0);
    EXPECT_EQ(router->QueryFromPage(first, first->GetMainFrame(), 2, "Nobody.answers", false), 0);
    CefRefPtr<CefProcessMessage> query = CefProcessMessage::Create("cefQuery");
    query->GetArgumentList()->SetInt(0, 3);
    query->GetArgumentList()->SetString(1, "Prompt.DSF:null");
    query->GetArgumentList()->SetBool(2, false);
    // A cefQuery message of id, request text and persistent flag is routed to the router, which
    // takes it (true).
    EXPECT_TRUE(handler_->OnProcessMessageReceived(first, first->GetMainFrame(), PID_RENDERER, query));
    CefRefPtr<CefBrowser> second = CreateBrowser("https://page.example/2");
    EXPECT_EQ(handler_->message_router(), router);
    EXPECT_EQ(handler_->browser_count(), 2);
    CloseBrowser(first);
    // The router stays while one browser remains.
    EXPECT_EQ(handler_->message_router(), router);
    CloseBrowser(second);
    EXPECT_EQ(handler_->browser_count(), 0);
    // Closing the last browser releases the router.
    EXPECT_FALSE(handler_->message_router());
    // Both creations come first, then each browser's closing and closed pair.
    EXPECT_EQ(delegate_.Take(), "created created closing closed closing closed");

    CefRefPtr<CefBrowser> third = CreateBrowser("https://page.example/3");
    ASSERT_TRUE(handler_->message_router());
    // The next first browser gets a new router.
    EXPECT_NE(handler_->message_router(), router);
}

TEST_F(ClientHandlerCallersThreads, TestOriginResourcesAndResponseFilters) {
    auto filter_for = [&](const char* url) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        return handler_->GetResourceResponseFilter(nullptr, nullptr, request, CefResponse::Create());
    };
    // Only the test origin's response-filter page gets a filter; the app's own resources get none.
    EXPECT_TRUE(filter_for("http://tests/response_filter.html"));
    EXPECT_FALSE(filter_for("https://quillon.internal/QuillonResources/ladder.html"));

    // A string resource set from another thread is posted, so Drain must run before fetching.
    std::thread other([&] { handler_->SetStringResource("get_text.html", "<p>stored</p>"); });
    other.join();
    Drain();
    EXPECT_EQ(FetchThroughHandler("http://tests/get_text.html"), "<p>stored</p>");
    // A page never set gets the default body.
    EXPECT_EQ(FetchThroughHandler("http://tests/get_source.html"),
              "<html><body>No data available</body></html>");
    handler_->SetStringResource("get_source.html", "first");
    // Setting the same page twice keeps the last value.
    handler_->SetStringResource("get_source.html", "second");
    Drain();
    EXPECT_EQ(FetchThroughHandler("http://tests/get_source.html"), "second");
}

TEST_F(ClientHandlerTest, OfflineStateGoesThroughTheDevToolsProtocol) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    EXPECT_TRUE(
        CefEngineDriver::CallsNamed(browser, "ExecuteDevToolsMethod").empty());  // no "offline" switch
    handler_->SetOfflineState(browser, true);
    std::vector<std::string> calls = CefEngineDriver::CallsNamed(browser, "ExecuteDevToolsMethod");
    ASSERT_EQ(calls.size(), 1u);
    // Switching offline makes exactly one DevTools call, to the network-conditions method.
    EXPECT_EQ(calls[0], "ExecuteDevToolsMethod(0, Network.emulateNetworkConditions)");
    CefRefPtr<CefDictionaryValue> params = CefEngineDriver::LastDevToolsParams(browser);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->GetType("offline"), VTYPE_BOOL);
    EXPECT_TRUE(params->GetBool("offline"));
    // Latency and both throughputs are zero doubles, next to the offline flag, making four keys in
    // all.
    for (const char* key : {"latency", "downloadThroughput", "uploadThroughput"}) {
        EXPECT_EQ(params->GetType(key), VTYPE_DOUBLE) << key;
        EXPECT_EQ(params->GetDouble(key), 0.0) << key;
    }
    EXPECT_EQ(params->GetSize(), 4u);
}

TEST_F(ClientHandlerTest, ExtensionBrowsersResizeThemselves) {
    CefRefPtr<CefBrowser> browser = CreateBrowser("https://page.example/");
    EXPECT_TRUE(CefEngineDriver::CallsNamed(browser, "SetAutoResizeEnabled").empty());
    // An extension attached to the browser, followed by a manual OnAfterCreated, turns on
    // auto-resize between 20×20 and 1000×1000.
    CefEngineDriver::SetExtension(browser,
                                  CefExtension::Create("abc", "/somewhere/else/extension", nullptr, nullptr));
    handler_->OnAfterCreated(browser);
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "SetAutoResizeEnabled"),
              std::vector<std::string>{
                  "SetAutoResizeEnabled(true, {width=20, height=20}, {width=1000, height=1000})"});
    EXPECT_EQ(handler_->browser_count(), 2);  // the manual call counted as a second browser
}
