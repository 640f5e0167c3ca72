// The windowless browser window: browser creation with its OpenGL view,
// visibility and focus, the geometry it answers the engine, painting through
// the renderer, popups and drags, and its client handler's forwarding.
#include <GL/gl.h>

#include <thread>

#include "OsrWindowFixture.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefEngine.h"
#include "platform/engine/CefStreamWriter.h"
#include "platform/gl/NSOpenGLContext.h"
#include "platform/ui/NSCursor.h"
#include "shell/osr/ClientHandlerOsr.h"
#include "shell/osr/OsrRenderer.h"

namespace {

using osr_test::OsrWindowTest;

// Each test runs against the fixture's window, view and browser window; the tests compare Calls()
// with engine call strings in the order they were made.
class BrowserWindowOsrMacTest : public OsrWindowTest {
protected:
    // The window's client handler, which receives the engine's render callbacks; the close test
    // keeps its own reference to it after the window lets go.
    client::ClientHandlerOsr* Handler() const { return browser_window_->client_handler_osr(); }
};

TEST_F(BrowserWindowOsrMacTest, CreatesAWindowlessBrowserInItsView) {
    // Passing false leaves the browser unbuilt until RunUI, so the view and its place in the
    // window's content view are checked first.
    Create(1.0, false);
    ASSERT_TRUE(view_);
    EXPECT_EQ(browser_window_->GetWindowHandle(), std::static_pointer_cast<NSView>(view_));
    EXPECT_EQ(view_->superview(), window_->contentView().get());
    RunUI();
    browser_ = browser_window_->GetBrowser();
    ASSERT_TRUE(browser_);
    // The browser the window reports must be the one its delegate was told about, created
    // windowless with this view as parent and loading the start URL.
    EXPECT_EQ(delegate_.created, browser_);
    const CefWindowInfo info = CefEngineDriver::GetWindowInfo(browser_);
    EXPECT_EQ(info.windowless_rendering_enabled, 1);
    EXPECT_EQ(info.parent_view, static_cast<CefWindowHandle>(static_cast<NSView*>(view_.get())));
    EXPECT_EQ(CefEngineDriver::GetStartURL(browser_), "http://tests/start");
    EXPECT_EQ(view_->getBrowser(), browser_);
}

TEST_F(BrowserWindowOsrMacTest, PopupConfigIsWindowlessWithThisWindowsHandler) {
    Create();
    auto temp = std::make_shared<NSView>(NSMakeRect(0, 0, 1, 1));
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 17;
    // The popup gets windowless rendering and this window's handler, takes the passed view as its
    // parent, and keeps the caller's frame rate: 17 stays 17.
    browser_window_->GetPopupConfig(temp, info, client, settings);
    EXPECT_EQ(info.windowless_rendering_enabled, 1);
    EXPECT_EQ(info.parent_view, static_cast<CefWindowHandle>(temp.get()));
    EXPECT_EQ(client.get(), static_cast<CefClient*>(Handler()));
    EXPECT_EQ(settings.windowless_frame_rate, 17);
}

TEST_F(BrowserWindowOsrMacTest, ShowAndHideTellTheEngineOnce) {
    Create();
    browser_window_->Show();
    browser_window_->Hide();
    browser_window_->Hide();
    browser_window_->Show();
    // A focus event goes out on every call, but WasHidden only when the state changes: the second
    // Hide sends just the focus loss, and the last Show un-hides before it refocuses.
    const std::vector<std::string> expected = {
        "SendFocusEvent(true)",  "SendFocusEvent(false)", "WasHidden(true)",
        "SendFocusEvent(false)", "WasHidden(false)",      "SendFocusEvent(true)",
    };
    EXPECT_EQ(Calls(), expected);
}

TEST_F(BrowserWindowOsrMacTest, HideBeforeTheBrowserDoesNothing) {
    Create(1.0, false);
    // With no browser yet, Hide, Show and SetBounds are ignored, so the window never records
    // itself as hidden.
    browser_window_->Hide();
    browser_window_->Show();
    browser_window_->SetBounds(1, 2, 3, 4);
    EXPECT_FALSE(browser_window_->impl()->hidden());
}

TEST_F(BrowserWindowOsrMacTest, SetFocusMakesTheViewFirstResponderEvenForFalse) {
    Create();
    // Even a request to drop focus makes the view first responder and sends focus true to the
    // engine.
    browser_window_->SetFocus(false);
    EXPECT_EQ(window_->firstResponder(), std::static_pointer_cast<NSView>(view_));
    EXPECT_EQ(Calls(), std::vector<std::string>{"SendFocusEvent(true)"});
}

TEST_F(BrowserWindowOsrMacTest, ViewRectFromTheBackingSize) {
    CefRect rect(5, 6, 7, 8);
    // Before the view: 1 by 1 at the origin.
    client::BrowserWindowOsrMac early(&delegate_, "http://tests/", OsrRendererSettings());
    // A window whose view does not exist yet answers the engine with a 1 by 1 rect at the origin,
    // scale 1 and no handle.
    early.GetViewRect(nullptr, rect);
    EXPECT_EQ(rect, CefRect(0, 0, 1, 1));
    EXPECT_EQ(early.GetDeviceScaleFactor(), 1.0f);
    EXPECT_FALSE(early.GetWindowHandle());

    Create(2.0);
    // At scale factor 2 the engine is told the size in logical pixels, 400 by 300.
    browser_window_->GetViewRect(browser_, rect);
    EXPECT_EQ(rect, CefRect(0, 0, 400, 300));
    CefScreenInfo info;
    info.depth = 24;
    // GetScreenInfo fills in the scale and both rectangles but leaves depth as the caller set it.
    ASSERT_TRUE(browser_window_->GetScreenInfo(browser_, info));
    EXPECT_EQ(info.device_scale_factor, 2.0f);
    EXPECT_EQ(info.rect, CefRect(0, 0, 400, 300));
    EXPECT_EQ(info.available_rect, CefRect(0, 0, 400, 300));
    EXPECT_EQ(info.depth, 24);

    // A view that converts to 0 logical pixels still reports 1 by 1.
    window_->setFrame(NSMakeRect(100, 100, 0.4, NSWindow::kTitleBarHeight + 0.2), false);
    browser_window_->GetViewRect(browser_, rect);
    EXPECT_EQ(rect, CefRect(0, 0, 1, 1));
    ASSERT_TRUE(browser_window_->GetScreenInfo(browser_, info));
    EXPECT_EQ(info.rect, CefRect(0, 0, 1, 1));
    EXPECT_EQ(info.available_rect, CefRect(0, 0, 1, 1));
    CefRect root(9, 9, 9, 9);
    // With a zero-size view, GetRootScreenRect returns false and leaves the caller's rect
    // untouched.
    EXPECT_FALSE(browser_window_->GetRootScreenRect(browser_, root));
    EXPECT_EQ(root, CefRect(9, 9, 9, 9));
}

TEST_F(BrowserWindowOsrMacTest, ScreenPointIsBottomLeftScreenCoordinates) {
    // Scale 2 does not multiply the result: the view point and the screen point are both in
    // logical pixels, so view x 10 lands at 100 + 10.
    Create(2.0);
    int x = 0;
    int y = 0;
    // View (10, 20) from the top: window (10, 280); the content area starts at
    // screen (100, 100).
    ASSERT_TRUE(browser_window_->GetScreenPoint(browser_, 10, 20, x, y));
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 380);
}

TEST_F(BrowserWindowOsrMacTest, PopupGeometryInDevicePixels) {
    Create(2.0);
    std::vector<uint8_t> pixels(800 * 600 * 4, 0);
    browser_window_->OnPaint(browser_, PET_VIEW, {CefRect(0, 0, 800, 600)}, pixels.data(), 800, 600);
    // The popup rect arrives in logical pixels and is kept in device pixels: (10, 20, 30, 40)
    // times scale 2 gives (20, 40, 60, 80).
    browser_window_->OnPopupSize(browser_, CefRect(10, 20, 30, 40));
    client::OsrRenderer& renderer = browser_window_->impl()->renderer();
    EXPECT_EQ(renderer.popup_rect(), CefRect(20, 40, 60, 80));
    // Cleared so that only the calls made by the hide are checked.
    ClearCalls();

    // Hiding clears both rectangles and asks for the view again.
    browser_window_->OnPopupShow(browser_, false);
    EXPECT_TRUE(renderer.popup_rect().IsEmpty());
    EXPECT_TRUE(renderer.requested_popup_rect().IsEmpty());
    EXPECT_EQ(Calls(), std::vector<std::string>{"Invalidate(PET_VIEW)"});
}

TEST_F(BrowserWindowOsrMacTest, TinyPaintsAreDroppedAndOthersDrawn) {
    Create();
    std::shared_ptr<NSOpenGLContext> context = view_->openGLContext();
    // The streamed error text explains why the GL context is unavailable.
    ASSERT_TRUE(context) << view_->openGLContextError();
    std::vector<uint8_t> pixels(3 * 3 * 4, 0xff);
    struct Case {
        int width, height;
        bool painted;
    };
    // The cases show that a paint is dropped when both sides are at most 2 pixels, and drawn with
    // one flush once either side reaches 3.
    const Case cases[] = {{2, 2, false}, {1, 1, false}, {3, 1, true}, {2, 3, true}};
    for (const Case& c : cases) {
        const int flushes = context->flushCount();
        browser_window_->OnPaint(browser_, PET_VIEW, {CefRect(0, 0, c.width, c.height)}, pixels.data(),
                                 c.width, c.height);
        EXPECT_EQ(context->flushCount() - flushes, c.painted ? 1 : 0) << c.width << "x" << c.height;
        // Every paint, drawn or dropped, leaves no OpenGL context current.
        EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);
    }
}

TEST_F(BrowserWindowOsrMacTest, ViewPaintWithAPopupAsksForThePopupInsideTheSameFrame) {
    Create();
    std::shared_ptr<NSOpenGLContext> context = view_->openGLContext();
    ASSERT_TRUE(context) << view_->openGLContextError();
    std::vector<uint8_t> view_pixels(400 * 300 * 4, 0x20);
    browser_window_->OnPaint(browser_, PET_VIEW, {CefRect(0, 0, 400, 300)}, view_pixels.data(), 400, 300);
    // Once a view frame exists, a popup rect is set; the next view paint draws and flushes once
    // and also asks the engine to invalidate the popup.
    browser_window_->OnPopupSize(browser_, CefRect(0, 0, 100, 20));
    ClearCalls();
    const int flushes = context->flushCount();
    browser_window_->OnPaint(browser_, PET_VIEW, {CefRect(0, 0, 400, 300)}, view_pixels.data(), 400, 300);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Invalidate(PET_POPUP)"});
    EXPECT_EQ(context->flushCount(), flushes + 1);
}

TEST_F(BrowserWindowOsrMacTest, DragStartUsesTheViewsCurrentScaleFactor) {
    Create(1.0);
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetFragmentText("x");
    // At scale 1 the drag starts at the engine's view point (40, 50), and the copy mask becomes
    // the view's allowed copy operation.
    ASSERT_TRUE(browser_window_->StartDragging(browser_, data, DRAG_OPERATION_COPY, 40, 50));
    EXPECT_EQ(NSLastDrag().at.x, 40);
    EXPECT_EQ(NSLastDrag().at.y, 50);
    EXPECT_EQ(view_->currentAllowedOps(), NSDragOperationCopy);
    // Ends the first drag before the second one starts.
    view_->draggedImageEndedAt(NSMakePoint(0, 0), NSDragOperationNone);

    // After a change of screen the start point still lands where it is.
    window_->setBackingScaleFactor(2.0);
    // The new scale reaches the view only through resetDeviceScaleFactor; at scale 2 the start
    // point is still (40, 50), so the point is converted with the factor the view holds now.
    view_->resetDeviceScaleFactor();
    ASSERT_TRUE(browser_window_->StartDragging(browser_, data, DRAG_OPERATION_COPY, 40, 50));
    EXPECT_EQ(NSLastDrag().at.x, 40);
    EXPECT_EQ(NSLastDrag().at.y, 50);
}

TEST_F(BrowserWindowOsrMacTest, CursorChangesSetTheNativeCursor) {
    Create();
    auto cursor = NSCursor::cursorNamed("IBeam");
    // The handler reports the change as handled and makes the given cursor the current native
    // cursor.
    EXPECT_TRUE(Handler()->OnCursorChange(browser_, cursor.get(), CT_IBEAM, CefCursorInfo()));
    EXPECT_EQ(NSCursor::currentCursorObject(), cursor.get());
}

TEST_F(BrowserWindowOsrMacTest, CloseDetachesTheWindowFromItsHandler) {
    Create();
    CefRefPtr<client::ClientHandlerOsr> handler = Handler();
    ASSERT_TRUE(handler);
    // While the window is open, the handler's OSR delegate is the window itself.
    EXPECT_EQ(handler->osr_delegate(),
              static_cast<client::ClientHandlerOsr::OsrDelegate*>(browser_window_.get()));
    CefRefPtr<CefBrowser> browser = browser_;
    // Closing reports one destruction to the window delegate and detaches the window from the
    // handler, which the local reference keeps alive.
    CloseBrowser();
    EXPECT_EQ(delegate_.destroyed, 1);
    EXPECT_EQ(handler->osr_delegate(), nullptr);

    // The handler answers the engine's neutral defaults from now on.
    CefRect rect(3, 4, 50, 60);
    // The detached handler keeps the rect's origin and shrinks it to 1 by 1: (3, 4, 50, 60)
    // becomes (3, 4, 1, 1).
    handler->GetViewRect(browser, rect);
    EXPECT_EQ(rect, CefRect(3, 4, 1, 1));
    CefScreenInfo info;
    EXPECT_FALSE(handler->GetScreenInfo(browser, info));
    int x = 0, y = 0;
    EXPECT_FALSE(handler->GetScreenPoint(browser, 1, 1, x, y));
    EXPECT_FALSE(handler->GetRootScreenRect(browser, rect));
    EXPECT_FALSE(handler->StartDragging(browser, CefDragData::Create(), DRAG_OPERATION_COPY, 1, 1));
    std::vector<uint8_t> pixels(16 * 16 * 4, 0);
    // With no delegate the void callbacks simply return; OnCursorChange still reports true.
    handler->OnPaint(browser, PET_VIEW, {CefRect(0, 0, 16, 16)}, pixels.data(), 16, 16);
    handler->OnPopupShow(browser, true);
    handler->OnPopupSize(browser, CefRect(0, 0, 5, 5));
    handler->UpdateDragCursor(browser, DRAG_OPERATION_COPY);
    handler->OnImeCompositionRangeChanged(browser, CefRange(0, 1), {});
    handler->OnAccessibilityTreeChange(nullptr);
    handler->OnAccessibilityLocationChange(nullptr);
    EXPECT_TRUE(handler->OnCursorChange(browser, nullptr, CT_POINTER, CefCursorInfo()));
    // Releases the window while this test still holds the handler.
    browser_window_.reset();
}

TEST_F(BrowserWindowOsrMacTest, ReplacedViewIsCutOffFromTheWindow) {
    Create();
    std::shared_ptr<client::BrowserOpenGLView> first = view_;
    auto parent = window_->contentView();
    // Showing a popup builds a new view in the given parent; the old view loses its browser and is
    // removed from the window.
    browser_window_->ShowPopup(parent, 0, 0, 200, 100);
    view_ = browser_window_->impl()->view();
    EXPECT_NE(first, view_);
    EXPECT_FALSE(first->getBrowser());
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(view_->frame().size.width, 200);
    // Swapping the view sends only a resize and a focus gain to the engine.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"WasResized()", "SendFocusEvent(true)"}));
}

// ---- the client handler's forwarding -------------------------------------------------

// An OSR delegate that records what reaches it.
class RecordingOsrDelegate : public client::ClientHandlerOsr::OsrDelegate {
public:
    // Each notification appends a fixed label to calls so a test can check which ones arrived and
    // in what order; the queries answer fixed values that can be recognised.
    void OnAfterCreated(CefRefPtr<CefBrowser>) override { calls.push_back("OnAfterCreated"); }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { calls.push_back("OnBeforeClose"); }
    bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(1, 2, 3, 4);
        return true;
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, 640, 480); }
    // The offsets of 1000 and 2000 make a forwarded point recognisable: view (5, 6) comes back as
    // (1005, 2006).
    bool GetScreenPoint(CefRefPtr<CefBrowser>, int vx, int vy, int& sx, int& sy) override {
        sx = vx + 1000;
        sy = vy + 2000;
        return true;
    }
    bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo& info) override {
        // A scale of 3 marks the answer as coming from this delegate.
        info.device_scale_factor = 3;
        return true;
    }
    void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override { calls.push_back(show ? "show" : "hide"); }
    void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) override { calls.push_back("OnPopupSize"); }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int width,
                 int) override {
        // The width is recorded so the arguments can be seen passing through: width 77 yields
        // "OnPaint 77".
        calls.push_back("OnPaint " + std::to_string(width));
    }
    bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t, int,
                       int) override {
        // Records nothing, so only the return value shows that the call was forwarded.
        return true;
    }
    void UpdateDragCursor(CefRefPtr<CefBrowser>, cef_drag_operations_mask_t) override {
        calls.push_back("cursor");
    }
    void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>, const CefRange&, const RectList&) override {
        calls.push_back("ime");
    }
    void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, cef_cursor_type_t,
                        const CefCursorInfo&) override {
        calls.push_back("OnCursorChange");
    }
    void UpdateAccessibilityTree(CefRefPtr<CefValue>) override { calls.push_back("tree"); }
    void UpdateAccessibilityLocation(CefRefPtr<CefValue>) override { calls.push_back("location"); }

    // Labels in the order the notifications arrived.
    std::vector<std::string> calls;
};

// A window delegate whose callbacks all do nothing, for handlers that need one while the tests
// ignore window events.
class NullWindowDelegate : public client::ClientHandler::Delegate {
public:
    void OnBrowserCreated(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
    void OnSetAddress(const std::string&) override {}
    void OnSetTitle(const std::string&) override {}
    void OnSetFullscreen(bool) override {}
    void OnAutoResize(const CefSize&) override {}
    void OnSetLoadingState(bool, bool, bool) override {}
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
};

TEST(ClientHandlerOsr, ForwardsRenderCallsToItsDelegate) {
    NullWindowDelegate window;
    RecordingOsrDelegate osr;
    CefRefPtr<client::ClientHandlerOsr> handler =
        new client::ClientHandlerOsr(&window, &osr, "http://tests/");
    // The handler reports itself as windowless and serves as its own render and accessibility
    // handler.
    EXPECT_TRUE(handler->is_osr());
    EXPECT_EQ(handler->GetRenderHandler().get(), static_cast<CefRenderHandler*>(handler.get()));
    EXPECT_EQ(handler->GetAccessibilityHandler().get(), static_cast<CefAccessibilityHandler*>(handler.get()));

    CefRect rect;
    EXPECT_TRUE(handler->GetRootScreenRect(nullptr, rect));
    EXPECT_EQ(rect, CefRect(1, 2, 3, 4));
    handler->GetViewRect(nullptr, rect);
    EXPECT_EQ(rect, CefRect(0, 0, 640, 480));
    int x = 0, y = 0;
    EXPECT_TRUE(handler->GetScreenPoint(nullptr, 5, 6, x, y));
    EXPECT_EQ(x, 1005);
    EXPECT_EQ(y, 2006);
    CefScreenInfo info;
    EXPECT_TRUE(handler->GetScreenInfo(nullptr, info));
    EXPECT_EQ(info.device_scale_factor, 3.0f);
    EXPECT_TRUE(handler->StartDragging(nullptr, CefDragData::Create(), DRAG_OPERATION_COPY, 1, 1));
    handler->OnPopupShow(nullptr, false);
    handler->OnPopupSize(nullptr, CefRect(0, 0, 1, 1));
    // A paint with no rects and no pixels is still forwarded unchanged.
    handler->OnPaint(nullptr, PET_VIEW, {}, nullptr, 77, 1);
    handler->UpdateDragCursor(nullptr, DRAG_OPERATION_MOVE);
    handler->OnImeCompositionRangeChanged(nullptr, CefRange(0, 1), {});
    // The engine's tree and location changes reach the delegate as UpdateAccessibilityTree and
    // UpdateAccessibilityLocation.
    handler->OnAccessibilityTreeChange(nullptr);
    handler->OnAccessibilityLocationChange(nullptr);
    EXPECT_TRUE(handler->OnCursorChange(nullptr, nullptr, CT_HAND, CefCursorInfo()));
    // StartDragging and the queries record nothing, so the list holds only the eight
    // notifications, in call order.
    const std::vector<std::string> expected = {"hide", "OnPopupSize", "OnPaint 77", "cursor",
                                               "ime",  "tree",        "location",   "OnCursorChange"};
    EXPECT_EQ(osr.calls, expected);
    // Detaches both delegates so the reference-counted handler keeps no pointer to these stack
    // objects once they leave scope.
    handler->DetachDelegate();
    handler->DetachOsrDelegate();
}

// The switch is read from the engine's global command line, which exists
// while the engine runs (and runs its threads).
TEST(ClientHandlerOsrThreads, CursorChangesStayAwayFromTheWindowWhenSwitchedOff) {
    std::string program = "quillon";
    std::string disabled = "--mouse-cursor-change-disabled";
    char* argv[] = {&program[0], &disabled[0]};
    // argv holds a program name and the switch; CefInitialize parses them into the global command
    // line the handler reads.
    ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), CefSettings(), nullptr, nullptr));
    {
        NullWindowDelegate window;
        RecordingOsrDelegate osr;
        CefRefPtr<client::ClientHandlerOsr> handler =
            new client::ClientHandlerOsr(&window, &osr, "http://tests/");
        // With the switch on, the handler still reports the cursor change as handled but passes
        // nothing to the delegate.
        EXPECT_TRUE(handler->OnCursorChange(nullptr, nullptr, CT_HAND, CefCursorInfo()));
        EXPECT_TRUE(osr.calls.empty());
        handler->DetachDelegate();
        handler->DetachOsrDelegate();
    }
    // After shutdown the thread binding and any queued tasks are cleared so they do not carry over
    // into later tests.
    CefShutdown();
    CefEngineThreads::UnbindCurrentThread();
    CefEngineThreads::DropPendingTasks();
}

TEST(ClientHandlerOsrThreads, DetachFromAnotherThreadWaitsForTheUIThread) {
    // Starts from an empty queue so RunPendingTasks runs only what this test posts.
    CefEngineThreads::DropPendingTasks();
    NullWindowDelegate window;
    RecordingOsrDelegate osr;
    CefRefPtr<client::ClientHandlerOsr> handler =
        new client::ClientHandlerOsr(&window, &osr, "http://tests/");
    // Detaching off the UI thread only queues the work, so the thread can be joined before
    // anything changes.
    std::thread other([handler]() { handler->DetachOsrDelegate(); });
    other.join();
    // Not yet: the detach waits in the UI queue.
    EXPECT_EQ(handler->osr_delegate(), &osr);
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ(handler->osr_delegate(), nullptr);
    // Detaches the window delegate and runs whatever UI tasks that queued before the locals leave
    // scope.
    handler->DetachDelegate();
    CefEngineThreads::RunPendingTasks(TID_UI);
}

}  // namespace
