// The engine driver in deterministic mode: browsers are announced and closed
// in the engine's order through the UI thread's queue, identifiers are unique,
// every host and frame call is recorded in the documented form, and the fired
// sequences (navigation, popup, developer tools) reach the client as the
// engine would deliver them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/RecordingClient.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefValues.h"

namespace {

typedef std::vector<std::string> Texts;

// Every test starts and ends with dropped queues and a reset driver, and gets a fresh
// RecordingClient, so no browser or queued task carries over.
class EngineDriver : public ::testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        client = new RecordingClient();
    }
    void TearDown() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
    }
    // Client callbacks are posted to the UI queue; this runs them on the test thread and returns
    // how many tasks ran.
    static size_t runUI() { return CefEngineThreads::RunPendingTasks(TID_UI); }

    // Creates a child window of 800×600 in the fake parent, or a windowless browser. CreateBrowser
    // only returns a bool, so the browser is fetched from the driver as the last one created.
    CefRefPtr<CefBrowser> create(const std::string& url = "http://tests/start", bool windowless = false) {
        CefWindowInfo info;
        if (windowless) {
            info.SetAsWindowless(parent);
        } else {
            info.SetAsChild(parent, CefRect(0, 0, 800, 600));
        }
        CefBrowserSettings settings;
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client, url, settings, nullptr, nullptr));
        return CefEngineDriver::LastCreatedBrowser();
    }
    static std::string id(CefRefPtr<CefBrowser> browser) { return std::to_string(browser->GetIdentifier()); }

    CefRefPtr<RecordingClient> client;
    // Only the address of this int is used, as a window handle that tests compare against what the
    // driver hands back.
    int parentView = 0;
    CefWindowHandle parent = &parentView;
};

TEST_F(EngineDriver, CreationIsAnnouncedOnTheUIQueueWithUniqueIdentifiers) {
    CefRefPtr<CefBrowser> first = create();
    CefRefPtr<CefBrowser> second = create();
    ASSERT_TRUE(first && second);
    // Nothing reaches the client before the UI thread runs its tasks.
    EXPECT_TRUE(client->events().empty());
    // The two creations queued exactly two announcement tasks, delivered in creation order.
    EXPECT_EQ(2u, runUI());
    EXPECT_EQ((Texts{"OnAfterCreated " + id(first), "OnAfterCreated " + id(second)}), client->events());
    EXPECT_EQ(0, client->offUI());

    EXPECT_NE(first->GetIdentifier(), second->GetIdentifier());
    // Identifiers increase with each creation.
    EXPECT_GT(second->GetIdentifier(), first->GetIdentifier());
    EXPECT_TRUE(CefEngineDriver::GetBrowser(first->GetIdentifier())->IsSame(first));
    EXPECT_EQ(2u, CefEngineDriver::LiveBrowserCount());

    // The browser carries what it was created with.
    EXPECT_EQ("http://tests/start", first->GetMainFrame()->GetURL().ToString());
    EXPECT_TRUE(first->GetMainFrame()->IsMain());
    EXPECT_EQ(client.get(), first->GetHost()->GetClient().get());
    EXPECT_TRUE(first->GetHost()->GetRequestContext());
    EXPECT_FALSE(first->GetHost()->IsWindowRenderingDisabled());
    EXPECT_TRUE(first->GetHost()->GetBrowser()->IsSame(first));

    // Identifiers are never reused, not even after a reset.
    const int last = second->GetIdentifier();
    // Reset drops the live browsers but not the identifier counter. So the third browser still
    // gets a larger identifier, and the first can no longer be looked up.
    CefEngineDriver::Reset();
    CefRefPtr<CefBrowser> third = create();
    EXPECT_GT(third->GetIdentifier(), last);
    EXPECT_EQ(nullptr, CefEngineDriver::GetBrowser(first->GetIdentifier()).get());
}

TEST_F(EngineDriver, SyncCreationBelongsToTheUIThread) {
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 10, 10));
    // Off the UI thread, synchronous creation returns null and creates nothing.
    EXPECT_EQ(nullptr, CefBrowserHost::CreateBrowserSync(info, client, "about:blank", CefBrowserSettings(),
                                                         nullptr, nullptr)
                           .get());
    EXPECT_EQ(0u, CefEngineDriver::LiveBrowserCount());

    CefRefPtr<CefBrowser> browser;
    // Posting to the UI queue and running it makes the synchronous call happen on the UI thread.
    // There OnAfterCreated is already recorded when the call returns.
    CefPostTask(TID_UI, CefCreateClosureTask([&] {
                    browser = CefBrowserHost::CreateBrowserSync(info, client, "about:blank",
                                                                CefBrowserSettings(), nullptr, nullptr);
                    // Announced before it returned.
                    EXPECT_EQ(1u, client->events().size());
                }));
    runUI();
    ASSERT_TRUE(browser);
    EXPECT_EQ((Texts{"OnAfterCreated " + id(browser)}), client->events());
    // A synchronous creation leaves no announcement task behind.
    EXPECT_EQ(0u, CefEngineThreads::PendingTaskCount(TID_UI));
}

TEST_F(EngineDriver, WindowlessBrowserNeedsARenderHandler) {
    // This client offers no render handler, and a windowless creation with it is refused.
    class PlainClient : public CefClient {
        IMPLEMENT_REFCOUNTING(PlainClient);
    };
    CefWindowInfo info;
    info.SetAsWindowless(parent);
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(info, new PlainClient(), "about:blank", CefBrowserSettings(),
                                               nullptr, nullptr));
    CefRefPtr<CefBrowser> browser = create("about:blank", true);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->GetHost()->IsWindowRenderingDisabled());
    // A windowless host reports the handle that was given to SetAsWindowless.
    EXPECT_EQ(parent, browser->GetHost()->GetWindowHandle());
}

TEST_F(EngineDriver, CloseRunsDoCloseThenTheWindowCloserThenOnBeforeClose) {
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    client->clear();
    std::vector<std::string> closerSaw;
    // The closer runs after DoClose was recorded (checked inside). Calling TryCloseBrowser from it
    // answers true, which lets the close go on to OnBeforeClose.
    CefEngineDriver::SetNativeWindowCloser([&](CefRefPtr<CefBrowser> closing, CefWindowHandle window) {
        closerSaw.push_back(closing->IsSame(browser) && window == parent ? "closer"
                                                                         : "closer with wrong args");
        // The window's own close handler asks again and may now go.
        closerSaw.push_back(closing->GetHost()->TryCloseBrowser() ? "may close" : "kept");
        EXPECT_EQ((Texts{"DoClose " + id(browser)}), client->events());
    });
    CefRefPtr<CefBrowserHost> host = browser->GetHost();

    host->CloseBrowser(false);
    // CloseBrowser only posts the close, so nothing is recorded until the UI queue runs.
    EXPECT_TRUE(client->events().empty());  // posted, not run
    runUI();
    EXPECT_EQ((Texts{"closer", "may close"}), closerSaw);
    EXPECT_EQ((Texts{"DoClose " + id(browser), "OnBeforeClose " + id(browser)}), client->events());
    EXPECT_TRUE(CefEngineDriver::IsClosed(browser));
    EXPECT_EQ(0u, CefEngineDriver::LiveBrowserCount());
    // The browser is gone for its host and frames, and it let go of its client.
    EXPECT_EQ(nullptr, host->GetBrowser().get());
    EXPECT_EQ(nullptr, host->GetClient().get());
    EXPECT_EQ(nullptr, browser->GetMainFrame()->GetBrowser().get());
    EXPECT_TRUE(client->HasOneRef());

    // Later closes change nothing.
    host->CloseBrowser(true);
    runUI();
    // The second close, even forced, adds nothing to the two events already recorded.
    EXPECT_EQ(2u, client->events().size());
}

TEST_F(EngineDriver, DoCloseTrueWaitsForTheForcedClose) {
    // When DoClose answers true, the embedder closes its own window, so the driver stays in the
    // closing state and never calls the closer.
    client->do_close_answer = true;
    int closerCalls = 0;
    CefEngineDriver::SetNativeWindowCloser([&](CefRefPtr<CefBrowser>, CefWindowHandle) { ++closerCalls; });
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    client->clear();

    browser->GetHost()->CloseBrowser(false);
    runUI();
    EXPECT_EQ((Texts{"DoClose " + id(browser)}), client->events());
    EXPECT_TRUE(CefEngineDriver::IsClosing(browser));
    EXPECT_FALSE(CefEngineDriver::IsClosed(browser));
    // While it waits, TryCloseBrowser refuses.
    EXPECT_FALSE(browser->GetHost()->TryCloseBrowser());
    // An unforced close while waiting does nothing more.
    browser->GetHost()->CloseBrowser(false);
    runUI();
    EXPECT_EQ(1u, client->events().size());

    // Only a forced close completes the waiting close with OnBeforeClose.
    browser->GetHost()->CloseBrowser(true);
    runUI();
    EXPECT_EQ((Texts{"DoClose " + id(browser), "OnBeforeClose " + id(browser)}), client->events());
    EXPECT_EQ(0, closerCalls);  // the embedder closes its own window
}

TEST_F(EngineDriver, UnloadHandlingKeepsAnUnforcedCloseOnly) {
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    client->clear();
    // With unload disallowed, an unforced close stops before DoClose and the browser stays alive.
    // The forced close below ignores the setting.
    CefEngineDriver::SetUnloadAllowed(browser, false);
    browser->GetHost()->CloseBrowser(false);
    runUI();
    EXPECT_TRUE(client->events().empty());
    EXPECT_EQ(1u, CefEngineDriver::LiveBrowserCount());

    browser->GetHost()->CloseBrowser(true);
    runUI();
    EXPECT_EQ((Texts{"DoClose " + id(browser), "OnBeforeClose " + id(browser)}), client->events());
}

TEST_F(EngineDriver, TryCloseStartsTheCloseOnce) {
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    client->clear();
    // The first TryCloseBrowser answers false but starts the close. Once the close has run, the
    // same call answers true.
    EXPECT_FALSE(browser->GetHost()->TryCloseBrowser());
    runUI();
    EXPECT_EQ((Texts{"DoClose " + id(browser), "OnBeforeClose " + id(browser)}), client->events());
    EXPECT_TRUE(browser->GetHost()->TryCloseBrowser());
}

// Each row: a call on the host or a frame, and the text it must record.
TEST_F(EngineDriver, HostAndFrameCallsAreRecordedInTheDocumentedForm) {
    CefRefPtr<CefBrowser> browser = create("http://tests/start", true);
    runUI();
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // Calls on this added frame are recorded with the "side." prefix, and main frame calls with
    // "main.".
    CefRefPtr<CefFrame> sub = CefEngineDriver::AddFrame(browser, "side", "http://tests/side");

    CefMouseEvent mouse;
    mouse.x = 10;
    mouse.y = 20;
    mouse.modifiers = EVENTFLAG_SHIFT_DOWN;
    CefKeyEvent key;
    key.type = KEYEVENT_KEYUP;
    key.native_key_code = 56;
    key.modifiers = EVENTFLAG_IS_KEY_PAD;
    CefTouchEvent touch;
    touch.id = 7;
    touch.x = 1.5f;
    touch.y = 2;
    touch.type = CEF_TET_PRESSED;
    CefCompositionUnderline underline;
    underline.range = CefRange(0, 3);
    underline.color = 0xff000000u;
    underline.thick = 1;

    // In the recorded forms, booleans appear as true or false and most enums and flags as numbers
    // (PET_POPUP by name). Structs appear as {field=value} and lists in brackets. Strings are
    // unquoted, so an empty string leaves nothing between its commas.
    const struct {
        std::function<void()> call;
        std::string recorded;
    } cases[] = {
        {[&] { host->WasResized(); }, "WasResized()"},
        {[&] { host->WasHidden(true); }, "WasHidden(true)"},
        {[&] { host->Invalidate(PET_POPUP); }, "Invalidate(PET_POPUP)"},
        {[&] { host->SendFocusEvent(false); }, "SendFocusEvent(false)"},
        {[&] { host->SendMouseClickEvent(mouse, MBT_RIGHT, true, 2); },
         "SendMouseClickEvent({x=10, y=20, modifiers=2}, 2, true, 2)"},
        {[&] { host->SendMouseMoveEvent(mouse, true); },
         "SendMouseMoveEvent({x=10, y=20, modifiers=2}, true)"},
        {[&] { host->SendMouseWheelEvent(mouse, -3, 4); },
         "SendMouseWheelEvent({x=10, y=20, modifiers=2}, -3, 4)"},
        {[&] { host->SendKeyEvent(key); },
         "SendKeyEvent({type=2, modifiers=512, windows_key_code=0, native_key_code=56, is_system_key=0, "
         "character=0, unmodified_character=0, focus_on_editable_field=0})"},
        {[&] { host->SendTouchEvent(touch); },
         "SendTouchEvent({id=7, x=1.5, y=2, radius_x=0, radius_y=0, rotation_angle=0, pressure=0, type=1, "
         "modifiers=0, pointer_type=0})"},
        {[&] { host->ImeCommitText("ab", CefRange::InvalidRange(), 0); },
         "ImeCommitText(ab, {from=-1, to=-1}, 0)"},
        {[&] { host->ImeSetComposition("ka", {underline}, CefRange(-1, -1), CefRange(2, 2)); },
         "ImeSetComposition(ka, [{range={from=0, to=3}, color=4278190080, background_color=0, thick=1, "
         "style=0}], "
         "{from=-1, to=-1}, {from=2, to=2})"},
        {[&] { host->ImeFinishComposingText(false); }, "ImeFinishComposingText(false)"},
        {[&] { host->ImeCancelComposition(); }, "ImeCancelComposition()"},
        {[&] { host->DragTargetDragOver(mouse, DRAG_OPERATION_COPY); },
         "DragTargetDragOver({x=10, y=20, modifiers=2}, 1)"},
        {[&] { host->DragSourceEndedAt(5, 6, DRAG_OPERATION_MOVE); }, "DragSourceEndedAt(5, 6, 16)"},
        {[&] { host->DragSourceSystemDragEnded(); }, "DragSourceSystemDragEnded()"},
        {[&] { host->SetAccessibilityState(STATE_ENABLED); }, "SetAccessibilityState(1)"},
        {[&] { host->SetAutoResizeEnabled(true, CefSize(20, 20), CefSize(1000, 1000)); },
         "SetAutoResizeEnabled(true, {width=20, height=20}, {width=1000, height=1000})"},
        {[&] { host->SetZoomLevel(0.5); }, "SetZoomLevel(0.5)"},
        {[&] {
             // The mode is recorded as its decimal value 16777219, the empty title as nothing, and
             // the null callback not at all.
             host->RunFileDialog(0x01000003, "", "trace.txt", {"text/*", ".log"}, 0, nullptr);
         },
         "RunFileDialog(16777219, , trace.txt, [text/*, .log], 0)"},
        {[&] { main->LoadURL("http://tests/other"); }, "main.LoadURL(http://tests/other)"},
        {[&] { main->ExecuteJavaScript("alert('x');", "about:blank", 0); },
         "main.ExecuteJavaScript(alert('x');, about:blank, 0)"},
        {[&] { sub->Undo(); }, "side.Undo()"},
        {[&] { browser->GoBack(); }, "GoBack()"},
    };
    for (const auto& row : cases) {
        // Clearing before each row makes the recorded list hold exactly the one entry for that
        // row's call.
        CefEngineDriver::ClearCalls(browser);
        row.call();
        EXPECT_EQ((Texts{row.recorded}), CefEngineDriver::Calls(browser)) << row.recorded;
    }

    // Calls with state: the host answers what was set.
    EXPECT_EQ(0.5, host->GetZoomLevel());
    EXPECT_EQ("http://tests/other", main->GetURL().ToString());
    // The frame rate starts at 30 and is clamped to 1..60, so 0 reads back as 1 and 75 as 60. The
    // recorded calls keep the requested values, not the clamped ones.
    EXPECT_EQ(30, host->GetWindowlessFrameRate());
    host->SetWindowlessFrameRate(0);
    EXPECT_EQ(1, host->GetWindowlessFrameRate());
    host->SetWindowlessFrameRate(75);
    EXPECT_EQ(60, host->GetWindowlessFrameRate());
    EXPECT_EQ((Texts{"SetWindowlessFrameRate(0)", "SetWindowlessFrameRate(75)"}),
              CefEngineDriver::CallsNamed(browser, "SetWindowlessFrameRate"));

    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    // A nonzero message id is returned as given, and id 0 gets a generated positive id. An empty
    // method returns 0 but is still recorded. The params object is kept as the same pointer.
    EXPECT_EQ(5, host->ExecuteDevToolsMethod(5, "Network.emulateNetworkConditions", params));
    EXPECT_EQ(params.get(), CefEngineDriver::LastDevToolsParams(browser).get());
    EXPECT_GT(host->ExecuteDevToolsMethod(0, "Page.reload", nullptr), 0);
    EXPECT_EQ(0, host->ExecuteDevToolsMethod(0, "", nullptr));
    EXPECT_EQ((Texts{"ExecuteDevToolsMethod(5, Network.emulateNetworkConditions)",
                     "ExecuteDevToolsMethod(0, Page.reload)", "ExecuteDevToolsMethod(0, )"}),
              CefEngineDriver::CallsNamed(browser, "ExecuteDevToolsMethod"));

    CefRefPtr<CefDragData> drag = CefDragData::Create();
    host->DragTargetDragEnter(drag, mouse, DRAG_OPERATION_EVERY);
    // The drag data passed to DragTargetDragEnter is kept as the same object.
    EXPECT_EQ(drag.get(), CefEngineDriver::LastDragEnterData(browser).get());

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.Test");
    main->SendProcessMessage(PID_RENDERER, message);
    // Sending makes the message read-only, and the call records the target process as its number.
    EXPECT_TRUE(message->IsReadOnly());
    ASSERT_EQ(1u, CefEngineDriver::SentProcessMessages(browser).size());
    EXPECT_EQ((Texts{"main.SendProcessMessage(1, ClientRenderer.Test)"}),
              CefEngineDriver::CallsNamed(browser, "main.SendProcessMessage"));
}

TEST_F(EngineDriver, NavigationFollowsTheEngineOrder) {
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    client->clear();
    const std::string b = id(browser);

    CefEngineDriver::Navigation navigation;
    navigation.url = "http://tests/page";
    navigation.title = "Page";
    // A successful navigation goes in this order: OnBeforeBrowse, loading true, address, load
    // start, title, load end with 200, loading false.
    ASSERT_TRUE(CefEngineDriver::Navigate(browser, navigation));
    runUI();
    EXPECT_EQ((Texts{"OnBeforeBrowse " + b + " http://tests/page", "OnLoadingStateChange " + b + " true",
                     "OnAddressChange " + b + " http://tests/page", "OnLoadStart " + b + " http://tests/page",
                     "OnTitleChange " + b + " Page", "OnLoadEnd " + b + " 200",
                     "OnLoadingStateChange " + b + " false"}),
              client->events());
    EXPECT_FALSE(browser->IsLoading());

    client->clear();
    navigation.url = "http://tests/missing";
    navigation.title.clear();
    // With an error set, OnLoadError carries the error's number in place of the title and
    // OnLoadEnd. The redirect flag adds "redirect" to OnBeforeBrowse.
    navigation.error = ERR_NAME_NOT_RESOLVED;
    navigation.is_redirect = true;
    CefEngineDriver::Navigate(browser, navigation);
    runUI();
    EXPECT_EQ(
        (Texts{"OnBeforeBrowse " + b + " http://tests/missing redirect",
               "OnLoadingStateChange " + b + " true", "OnAddressChange " + b + " http://tests/missing",
               "OnLoadStart " + b + " http://tests/missing",
               "OnLoadError " + b + " -105 http://tests/missing", "OnLoadingStateChange " + b + " false"}),
        client->events());

    // A navigation the request handler cancels goes no further.
    client->clear();
    // When the request handler cancels, only OnBeforeBrowse is recorded, and the main frame keeps
    // the URL of the previous navigation.
    client->cancel_navigation = true;
    navigation.url = "http://tests/blocked";
    CefEngineDriver::Navigate(browser, navigation);
    runUI();
    EXPECT_EQ((Texts{"OnBeforeBrowse " + b + " http://tests/blocked redirect"}), client->events());
    EXPECT_EQ("http://tests/missing", browser->GetMainFrame()->GetURL().ToString());
}

TEST_F(EngineDriver, PopupUsesWhatOnBeforePopupLeft) {
    CefRefPtr<CefBrowser> opener = create();
    runUI();
    CefRefPtr<RecordingClient> popupClient = new RecordingClient();
    // With popup_client set, the popup is created with that client, so its OnAfterCreated goes
    // there and not to the opener's client.
    client->popup_client = popupClient;
    client->clear();

    ASSERT_TRUE(
        CefEngineDriver::OpenPopup(opener, "http://tests/popup", WOD_NEW_POPUP, CefPopupFeatures(), true));
    runUI();
    EXPECT_EQ((Texts{"OnBeforePopup " + id(opener) + " http://tests/popup"}), client->events());
    ASSERT_EQ(2u, CefEngineDriver::LiveBrowserCount());
    CefRefPtr<CefBrowser> popup = CefEngineDriver::LastCreatedBrowser();
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_EQ(popupClient.get(), popup->GetHost()->GetClient().get());
    // The popup's settings are checked for the value left for them during OnBeforePopup.
    EXPECT_EQ(15, CefEngineDriver::GetSettings(popup).windowless_frame_rate);
    EXPECT_EQ("http://tests/popup", popup->GetMainFrame()->GetURL().ToString());
    EXPECT_EQ((Texts{"OnAfterCreated " + id(popup)}), popupClient->events());

    // A cancelled popup creates no browser, so only the opener and the first popup stay alive.
    client->cancel_popups = true;
    CefEngineDriver::OpenPopup(opener, "http://tests/popup2", WOD_NEW_POPUP, CefPopupFeatures(), true);
    runUI();
    EXPECT_EQ(2u, CefEngineDriver::LiveBrowserCount());
}

TEST_F(EngineDriver, DeveloperToolsOpenOnceAndCloseWithTheirBrowser) {
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    EXPECT_FALSE(host->HasDevTools());

    host->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint(3, 4));
    EXPECT_TRUE(host->HasDevTools());
    // A second ShowDevTools opens no second tools browser; the count of 2 is the browser and one
    // tools browser. Both calls are still recorded with their points.
    host->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint());
    runUI();
    EXPECT_EQ(2u, CefEngineDriver::LiveBrowserCount());
    EXPECT_EQ((Texts{"ShowDevTools({x=3, y=4})", "ShowDevTools({x=0, y=0})"}),
              CefEngineDriver::CallsNamed(browser, "ShowDevTools"));
    CefRefPtr<CefBrowser> devTools = CefEngineDriver::DevToolsBrowser(browser);
    ASSERT_TRUE(devTools);

    // CloseDevTools closes the tools browser through the UI queue and clears HasDevTools.
    host->CloseDevTools();
    runUI();
    EXPECT_FALSE(host->HasDevTools());
    EXPECT_TRUE(CefEngineDriver::IsClosed(devTools));

    // Developer tools open when their browser closes go with it.
    host->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint());
    runUI();
    devTools = CefEngineDriver::DevToolsBrowser(browser);
    // A forced close of the browser closes its open developer tools along with it, leaving nothing
    // alive.
    host->CloseBrowser(true);
    runUI();
    EXPECT_TRUE(CefEngineDriver::IsClosed(devTools));
    EXPECT_EQ(0u, CefEngineDriver::LiveBrowserCount());
}

TEST_F(EngineDriver, PostedCallbacksAreDroppedOnceTheBrowserClosed) {
    CefRefPtr<CefBrowser> browser = create("about:blank", true);
    runUI();
    client->clear();
    // The paint goes through the client's render handler and is recorded as "OnPaint <id> 3x2".
    auto paint = [](CefRefPtr<CefClient> c, CefRefPtr<CefBrowser> b) {
        c->GetRenderHandler()->OnPaint(b, PET_VIEW, RectList{CefRect(0, 0, 3, 2)}, "", 3, 2);
    };
    ASSERT_TRUE(CefEngineDriver::Post(browser, TID_UI, paint));
    browser->GetHost()->CloseBrowser(true);
    // Post still succeeds after CloseBrowser, because the close itself is only queued. By the time
    // this paint runs, the close has happened and it is dropped.
    ASSERT_TRUE(CefEngineDriver::Post(browser, TID_UI, paint));
    runUI();
    // The first paint came before the close; the second was dropped.
    EXPECT_EQ(
        (Texts{"OnPaint " + id(browser) + " 3x2", "DoClose " + id(browser), "OnBeforeClose " + id(browser)}),
        client->events());
}

TEST_F(EngineDriver, FramesAnswerSourceAndTextThroughTheUIQueue) {
    class Visitor : public CefStringVisitor {
    public:
        // Records the string handed over and whether it arrived on the UI thread.
        void Visit(const CefString& string) override {
            seen = string.ToString();
            onUI = CefCurrentlyOn(TID_UI);
        }
        std::string seen;
        bool onUI = false;
        IMPLEMENT_REFCOUNTING(Visitor);
    };
    CefRefPtr<CefBrowser> browser = create();
    runUI();
    // Gives the main frame a source and a text for GetSource and GetText to hand back.
    CefEngineDriver::SetPageContents(browser->GetMainFrame(), "<p>hi</p>", "hi");
    CefRefPtr<Visitor> source = new Visitor();
    CefRefPtr<Visitor> text = new Visitor();
    browser->GetMainFrame()->GetSource(source);
    browser->GetMainFrame()->GetText(text);
    // The visitors are only called once the UI queue runs, not from GetSource itself.
    EXPECT_TRUE(source->seen.empty());
    runUI();
    EXPECT_EQ("<p>hi</p>", source->seen);
    EXPECT_EQ("hi", text->seen);
    EXPECT_TRUE(source->onUI);
}

}  // namespace
