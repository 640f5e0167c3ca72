/*
 * Implements RootWindow with three cooperating objects. RootWindowMac is the reference-counted
 * face: it forwards to its impl and holds a reference across calls that may drop the last one.
 * RootWindowMacImpl owns the top-level window, that window's delegate and the browser window, and
 * tracks whether each has gone. RootWindowDelegate receives window events and application
 * hide/unhide notifications. Init or InitAsPopup records the config and makes the browser window.
 * CreateRootWindow then builds the top-level window, on the main thread or, for popups, once the
 * browser exists. The manager learns of destruction exactly once, after both the window and the
 * browser are gone.
 */
#include "shell/RootWindowMac.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/CFPreferences.h"
#include "platform/ui/NSApplication.h"
#include "platform/ui/NSNotificationCenter.h"
#include "platform/ui/NSScreen.h"
#include "shell/BrowserWindowStdMac.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/TempWindowMac.h"
#include "shell/devpages/WindowTestRunnerMac.h"
#include "shell/osr/BrowserWindowOsrMac.h"

namespace client {

namespace {

// Content size used when the configured bounds lack a positive width or a positive height.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kWindowTitle = "Quillon";
constexpr NSWindowStyleMask kStyleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                         NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable |
                                         NSWindowStyleMaskUnifiedTitleAndToolbar;

// With no main loop yet, the current thread counts as the main thread; Init uses this to choose
// between creating the window now and posting it.
bool onMainThread() {
    MainMessageLoop* loop = MainMessageLoop::Get();
    return loop == nullptr || loop->RunsTasksOnCurrentThread();
}

// A missing screen gives a zero rectangle, so the y flip then uses a height of 0.
NSRect visibleFrameOf(NSScreen* screen) {
    return screen ? screen->visibleFrame() : NSZeroRect;
}

// True when `text` parses as a URL: not empty, no blank or control character.
bool parsesAsURL(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// True when `text` starts with a scheme: a letter, then letters, digits, "+",
// "-" or ".", then ":".
bool hasScheme(const std::string& text) {
    // For example, "ab:cd" returns true at the ":". "1ab" fails on its first character, and
    // "ab/cd" fails at "/". Text that never reaches a ":" returns false.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

}  // namespace

// ---- RootWindow's platform functions ----------------------------------------------

CefRefPtr<RootWindow> RootWindow::Create(bool /*use_views*/) {
    // The views flag is ignored; every window is of this one kind.
    return new RootWindowMac();
}

CefRefPtr<RootWindow> RootWindow::GetForNSWindow(NSWindow* window) {
    if (window == nullptr) return nullptr;
    // Only windows whose delegate is a RootWindowDelegate map to a root window; any other delegate
    // gives null.
    auto* delegate = dynamic_cast<RootWindowDelegate*>(window->delegate());
    if (delegate == nullptr) return nullptr;
    return delegate->root_window();
}

// ---- RootWindowDelegate ---------------------------------------------------------

RootWindowDelegate::RootWindowDelegate(std::shared_ptr<NSWindow> window, RootWindowMac* root_window)
    : window_(std::move(window)), root_window_(root_window) {
    // The delegate installs itself on the window. The destructor and cleanup remove it only if it
    // is still the window's delegate.
    window_->setDelegate(this);
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // The callbacks capture this, so the destructor removes every observer registered for it
    // before the object goes.
    center->addObserver(this, NSApplicationDidHideNotification, nullptr,
                        [this](const void*) { applicationDidHide(); });
    center->addObserver(this, NSApplicationDidUnhideNotification, nullptr,
                        [this](const void*) { applicationDidUnhide(); });
}

RootWindowDelegate::~RootWindowDelegate() {
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (window_ && window_->delegate() == this) window_->setDelegate(nullptr);
}

BrowserWindow* RootWindowDelegate::browser_window() const {
    // This is null once the browser window has been destroyed, so each caller checks it.
    return root_window_->impl().browser_window();
}

void RootWindowDelegate::windowDidBecomeKey(NSWindow* /*window*/) {
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->SetFocus(true);
    // Becoming key focuses the browser and tells the window manager this window is now active.
    if (root_window_->root_delegate()) root_window_->root_delegate()->OnRootWindowActivated(root_window_);
}

void RootWindowDelegate::windowDidResignKey(NSWindow* /*window*/) {
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->SetFocus(false);
}

void RootWindowDelegate::windowDidMiniaturize(NSWindow* /*window*/) {
    // A minimized window hides its browser; deminiaturizing shows it again.
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->Hide();
}

void RootWindowDelegate::windowDidDeminiaturize(NSWindow* /*window*/) {
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->Show();
}

void RootWindowDelegate::applicationDidHide() {
    // Minimized windows are skipped because their browser was already hidden when minimized and
    // must stay hidden when the application unhides.
    if (!window_ || window_->isMiniaturized()) return;
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->Hide();
}

void RootWindowDelegate::applicationDidUnhide() {
    if (!window_ || window_->isMiniaturized()) return;
    if (BrowserWindow* browser_window = this->browser_window()) browser_window->Show();
}

bool RootWindowDelegate::windowShouldClose(NSWindow* /*window*/) {
    // The window manager may drop its reference while the window closes.
    CefRefPtr<RootWindow> keep(root_window_);
    // On a normal close with a live browser, the browser is asked to close first and the window
    // stays open. When the engine later closes the window again, IsClosing is true and the code
    // falls through to cleanup.
    if (!force_close_) {
        BrowserWindow* browser_window = this->browser_window();
        if (browser_window && !browser_window->IsClosing()) {
            CefRefPtr<CefBrowser> browser = browser_window->GetBrowser();
            CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
            if (host) {
                // The page's unload handling runs first; the engine then closes
                // this window again, with the browser closing.
                host->CloseBrowser(false);
                return false;
            }
        }
    }
    // This is reached on a forced close, when the browser is already closing, or when there is no
    // browser or host to ask.
    cleanup();
    return true;
}

void RootWindowDelegate::cleanup() {
    if (!window_) return;
    // Moving window_ out makes cleanup run once; a second call returns at the check above.
    std::shared_ptr<NSWindow> window = std::move(window_);
    if (window->delegate() == this) window->setDelegate(nullptr);
    // The window's content view is replaced by an empty zero-size view before the impl is told
    // that the window is gone.
    window->setContentView(std::make_shared<NSView>(NSZeroRect));
    root_window_->impl().OnNativeWindowDestroyed();
}

void RootWindowDelegate::goBack() {
    if (CefRefPtr<CefBrowser> browser = root_window_->GetBrowser()) browser->GoBack();
}

void RootWindowDelegate::goForward() {
    if (CefRefPtr<CefBrowser> browser = root_window_->GetBrowser()) browser->GoForward();
}

void RootWindowDelegate::reload() {
    if (CefRefPtr<CefBrowser> browser = root_window_->GetBrowser()) browser->Reload();
}

void RootWindowDelegate::stopLoading() {
    if (CefRefPtr<CefBrowser> browser = root_window_->GetBrowser()) browser->StopLoad();
}

void RootWindowDelegate::takeURLStringValueFrom(const std::string& text) {
    CefRefPtr<CefBrowser> browser = root_window_->GetBrowser();
    if (!browser) return;
    std::string url = text;
    if (parsesAsURL(url) && !hasScheme(url)) url = "http://" + url;
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(url);
}

// ---- RootWindowMacImpl ----------------------------------------------------------

RootWindowMacImpl::RootWindowMacImpl(RootWindowMac& root_window) : root_window_(root_window) {}

RootWindowMacImpl::~RootWindowMacImpl() {
    // The delegate is destroyed first, so it unhooks from the window before the window closes.
    window_delegate_.reset();
    if (window_) window_->close();
}

void RootWindowMacImpl::CreateBrowserWindow(const std::string& startup_url) {
    // The windowless renderer takes its settings from the main context when one exists, and
    // defaults otherwise.
    if (with_windowless_rendering_) {
        OsrRendererSettings settings;
        if (MainContext* context = MainContext::Get()) context->PopulateOsrSettings(&settings);
        browser_window_.reset(new BrowserWindowOsrMac(&root_window_, startup_url, settings));
        return;
    }
    browser_window_.reset(new BrowserWindowStdMac(&root_window_, startup_url));
}

void RootWindowMacImpl::Init(RootWindow::Delegate* /*delegate*/, const RootWindowConfig& config,
                             const CefBrowserSettings& settings) {
    with_controls_ = config.with_controls;
    with_windowless_rendering_ = config.with_osr;
    with_extension_ = config.with_extension;
    start_rect_ = config.bounds;

    CreateBrowserWindow(config.url);
    initialized_ = true;

    // On the main thread the window is made now. Otherwise the closure holds a reference to the
    // impl, so it stays alive until the posted creation runs, and it copies the settings and the
    // hidden flag.
    if (onMainThread()) {
        CreateRootWindow(settings, config.initially_hidden);
        return;
    }
    CefRefPtr<RootWindowMacImpl> self(this);
    const bool hidden = config.initially_hidden;
    MainMessageLoop::Get()->PostClosure(
        [self, settings, hidden] { self->CreateRootWindow(settings, hidden); });
}

void RootWindowMacImpl::InitAsPopup(RootWindow::Delegate* /*delegate*/, bool with_controls, bool with_osr,
                                    const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                    CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
    with_controls_ = with_controls;
    with_windowless_rendering_ = with_osr;
    is_popup_ = true;

    // Only the fields the popup sets override start_rect_; the others keep their current values.
    if (popup_features.xSet) start_rect_.x = popup_features.x;
    if (popup_features.ySet) start_rect_.y = popup_features.y;
    if (popup_features.widthSet) start_rect_.width = popup_features.width;
    if (popup_features.heightSet) start_rect_.height = popup_features.height;

    CreateBrowserWindow(std::string());
    initialized_ = true;

    // The engine creates the popup browser in the temporary window; the
    // top-level window follows in OnBrowserCreated.
    browser_window_->GetPopupConfig(TempWindowMac::GetWindowHandle(), window_info, client, settings);
}

void RootWindowMacImpl::CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden) {
    // Creation happens at most once and never after a close. For example, a posted creation that
    // runs after Close does nothing.
    if (window_ || window_destroyed_) return;
    // Both sides must be positive to be used. For example, bounds of 300 by 0 give 800 by 600.
    const bool sized = start_rect_.width > 0 && start_rect_.height > 0;
    const int width = sized ? start_rect_.width : kDefaultWidth;
    const int height = sized ? start_rect_.height : kDefaultHeight;
    const int x = start_rect_.x;
    const int y = start_rect_.y;

    const NSRect screen_rect = visibleFrameOf(NSScreen::mainScreen());
    // y is measured down from the top of the visible frame. For example, a visible height of 900
    // and y of 100 put the frame's origin at 800.
    window_ = NSWindow::create(NSMakeRect(x, screen_rect.size.height - y, width, height), kStyleMask,
                               NSBackingStoreBuffered, false);
    if (!window_) {
        std::fprintf(stderr, "Check failed: window_class. \n");
        std::abort();
    }
    window_->setTitle(kWindowTitle);
    window_->setAppearance(NSAppearanceNameAqua);
    window_delegate_.reset(new RootWindowDelegate(window_, &root_window_));
    // Closing must not release the window; the shared pointer keeps ownership.
    window_->setReleasedWhenClosed(false);

    // Bits 16–23 become red, 8–15 green and 0–7 blue, each divided by 255, and alpha is fixed at
    // 1. For example, 0xFF336699 gives 0.2, 0.4 and 0.6.
    const cef_color_t color = MainContext::Get() ? MainContext::Get()->GetBackgroundColor() : 0xFFFFFFFF;
    window_->setBackgroundColor(NSColor::colorWithCalibratedRed(
        ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, 1));

    std::shared_ptr<NSView> content_view = window_->contentView();
    const NSRect content_bounds = content_view->bounds();
    // Only windowed browsers get a layer-backed content view.
    if (!with_windowless_rendering_) content_view->setWantsLayer(true);
    // Cleared whatever the config asked, so no window ever shows controls.
    with_controls_ = false;

    // A popup's browser already exists, so it is shown in the content view at (0, 0) with the
    // view's size. Other windows create their browser there with the manager's request context,
    // which is null without a delegate.
    if (is_popup_) {
        browser_window_->ShowPopup(content_view, 0, 0, static_cast<size_t>(content_bounds.size.width),
                                   static_cast<size_t>(content_bounds.size.height));
    } else {
        RootWindow::Delegate* delegate = root_window_.root_delegate();
        CefRefPtr<CefRequestContext> request_context =
            delegate ? delegate->GetRequestContext(&root_window_) : nullptr;
        const CefRect rect(0, 0, static_cast<int>(content_bounds.size.width),
                           static_cast<int>(content_bounds.size.height));
        browser_window_->CreateBrowser(content_view, rect, settings, nullptr, request_context);
    }

    // A hidden window is neither shown nor placed. Otherwise SetBounds runs after Show, placing
    // the content area with the same coordinates used at creation.
    if (!initially_hidden) {
        Show(RootWindow::ShowNormal);
        SetBounds(x, y, static_cast<size_t>(width), static_cast<size_t>(height));
    }
}

void RootWindowMacImpl::Show(RootWindow::ShowMode mode) {
    if (!window_) return;
    const bool visible = window_->isVisible();
    const bool minimized = window_->isMiniaturized();
    const bool zoomed = window_->isZoomed();
    // The call does nothing when the window is already in the requested state; a visible window
    // asked for ShowNormal is left as it is.
    if ((minimized && mode == RootWindow::ShowMinimized) || (visible && mode == RootWindow::ShowNormal) ||
        (zoomed && mode == RootWindow::ShowMaximized))
        return;
    // The window first leaves a minimized or zoomed state, then is brought front if needed, then
    // takes the requested mode.
    if (minimized)
        window_->deminiaturize();
    else if (zoomed)
        window_->performZoom();
    if (!window_->isVisible()) window_->makeKeyAndOrderFront();
    if (mode == RootWindow::ShowMinimized)
        window_->performMiniaturize();
    else if (mode == RootWindow::ShowMaximized)
        window_->performZoom();
}

void RootWindowMacImpl::Hide() {
    if (!window_) return;
    // A minimized window is restored before being ordered out, so it is hidden rather than left
    // minimized.
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->orderOut();
}

void RootWindowMacImpl::SetBounds(int x, int y, size_t width, size_t height) {
    if (!window_) return;
    NSScreen* screen = window_->screen();
    const NSRect screen_rect = visibleFrameOf(screen ? screen : NSScreen::mainScreen());
    // The content size is turned into a frame size that includes the title bar. The origin is
    // flipped against the visible frame of the window's own screen, falling back to the main
    // screen.
    NSRect frame = window_->frameRectForContentRect(NSMakeRect(0, 0, width, height));
    frame.origin = NSMakePoint(x, screen_rect.size.height - y);
    window_->setFrame(frame, true);
}

void RootWindowMacImpl::Close(bool force) {
    if (!window_) return;
    // The reference keeps the impl alive while performClose may run cleanup and
    // OnNativeWindowDestroyed.
    CefRefPtr<RootWindowMacImpl> self(this);
    std::shared_ptr<NSWindow> window = window_;
    // windowShouldClose reads this flag to decide whether the browser closes first.
    window_delegate_->set_force_close(force);
    window->performClose();
    // Marked even when the close was put off for the browser: the window goes
    // once the engine has closed the browser.
    window_destroyed_ = true;
}

void RootWindowMacImpl::OnNativeWindowDestroyed() {
    // The reference keeps the impl alive through CloseBrowser and the delegate's notification.
    CefRefPtr<RootWindowMacImpl> self(this);
    window_.reset();
    window_destroyed_ = true;
    // A window that went without closing its browser first (a forced close)
    // takes the browser's view with it: the browser ends too, as the engine's
    // does when its view is destroyed.
    if (browser_window_ && !browser_window_->IsClosing()) {
        CefRefPtr<CefBrowser> browser = browser_window_->GetBrowser();
        CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
        if (host) host->CloseBrowser(true);
    }
    NotifyDestroyedIfDone();
}

void RootWindowMacImpl::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<RootWindowMacImpl> self(this);
    // A popup's top-level window is made now, visible and with default settings, because its
    // browser now exists.
    if (is_popup_) CreateRootWindow(CefBrowserSettings(), false);
    if (RootWindow::Delegate* delegate = root_window_.root_delegate())
        delegate->OnBrowserCreated(&root_window_, browser);
    // A window that went before its browser arrived: the browser has nowhere
    // to show and would keep the root window (and the program) alive.
    if (!window_ && browser_window_ && !browser_window_->IsClosing()) {
        if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->CloseBrowser(true);
    }
}

void RootWindowMacImpl::OnBrowserWindowDestroyed() {
    CefRefPtr<RootWindowMacImpl> self(this);
    browser_window_.reset();
    // When the window has not been closed, or still exists, it is force-closed, and Close marks it
    // destroyed. If the window had already gone, only the browser flag is set.
    if (!window_destroyed_ || window_) {
        // The browser went first (the page closed itself): close the window too.
        Close(true);
    }
    browser_destroyed_ = true;
    NotifyDestroyedIfDone();
}

void RootWindowMacImpl::OnSetTitle(const std::string& title) {
    if (window_) window_->setTitle(title);
}

void RootWindowMacImpl::OnSetFullscreen(bool fullscreen) {
    CefRefPtr<CefBrowser> browser = root_window_.GetBrowser();
    if (!browser) return;
    // A new runner is made for each call and used to maximize or restore the browser.
    std::unique_ptr<window_test::WindowTestRunnerMac> runner(new window_test::WindowTestRunnerMac());
    if (fullscreen)
        runner->Maximize(browser);
    else
        runner->Restore(browser);
}

void RootWindowMacImpl::OnAutoResize(const CefSize& new_size) {
    if (!window_) return;
    NSRect frame = window_->frameRectForContentRect(NSMakeRect(0, 0, new_size.width, new_size.height));
    // The window keeps its origin, takes the new content size and is shown.
    frame.origin = window_->frame().origin;
    window_->setFrame(frame, true);
    Show(RootWindow::ShowNormal);
}

void RootWindowMacImpl::OnSetLoadingState(bool is_loading) {
    if (is_loading) return;
    bool exists = false;
    // The accessibility state is enabled after a load finishes, but only when this app preference
    // is present and true.
    if (!CFPreferencesGetAppBooleanValue("voiceOverOnOffKey", "com.apple.universalaccess", &exists)) return;
    CefRefPtr<CefBrowser> browser = root_window_.GetBrowser();
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (host) host->SetAccessibilityState(STATE_ENABLED);
}

void RootWindowMacImpl::NotifyDestroyedIfDone() {
    // The manager is notified once, only after both the window and the browser have gone, in
    // whichever order they went.
    if (!window_destroyed_ || !browser_destroyed_ || destroyed_notified_) return;
    destroyed_notified_ = true;
    if (RootWindow::Delegate* delegate = root_window_.root_delegate())
        delegate->OnRootWindowDestroyed(&root_window_);
}

// ---- RootWindowMac --------------------------------------------------------------

RootWindowMac::RootWindowMac() : impl_(new RootWindowMacImpl(*this)) {}

void RootWindowMac::Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
                         const CefBrowserSettings& settings) {
    delegate_ = delegate;
    impl_->Init(delegate, config, settings);
}

void RootWindowMac::InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool with_osr,
                                const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
    delegate_ = delegate;
    impl_->InitAsPopup(delegate, with_controls, with_osr, popup_features, window_info, client, settings);
}

void RootWindowMac::Show(ShowMode mode) {
    impl_->Show(mode);
}

void RootWindowMac::Hide() {
    impl_->Hide();
}

void RootWindowMac::SetBounds(int x, int y, size_t width, size_t height) {
    impl_->SetBounds(x, y, width, height);
}

void RootWindowMac::Close(bool force) {
    // The manager may drop its reference while the window closes, so this one keeps the object
    // alive until Close returns.
    CefRefPtr<RootWindow> keep(this);
    impl_->Close(force);
}

void RootWindowMac::SetDeviceScaleFactor(float device_scale_factor) {
    if (impl_->with_windowless_rendering() && impl_->browser_window())
        impl_->browser_window()->SetDeviceScaleFactor(device_scale_factor);
}

float RootWindowMac::GetDeviceScaleFactor() const {
    if (impl_->with_windowless_rendering() && impl_->browser_window())
        return impl_->browser_window()->GetDeviceScaleFactor();
    // Windowed browsers, and windows without a browser window, report 0.
    return 0;
}

CefRefPtr<CefBrowser> RootWindowMac::GetBrowser() const {
    BrowserWindow* browser_window = impl_->browser_window();
    return browser_window ? browser_window->GetBrowser() : nullptr;
}

std::shared_ptr<NSView> RootWindowMac::GetWindowHandle() const {
    std::shared_ptr<NSWindow> window = impl_->window();
    // Null once the top-level window has gone or before it is created.
    return window ? window->contentView() : nullptr;
}

bool RootWindowMac::WithWindowlessRendering() const {
    return impl_->with_windowless_rendering();
}

bool RootWindowMac::WithExtension() const {
    return impl_->with_extension();
}

void RootWindowMac::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<RootWindow> keep(this);
    impl_->OnBrowserCreated(browser);
}

void RootWindowMac::OnBrowserWindowDestroyed() {
    CefRefPtr<RootWindow> keep(this);
    impl_->OnBrowserWindowDestroyed();
}

void RootWindowMac::OnSetAddress(const std::string& /*url*/) {
    // No window has an address field.
}

void RootWindowMac::OnSetTitle(const std::string& title) {
    impl_->OnSetTitle(title);
}

void RootWindowMac::OnSetFullscreen(bool fullscreen) {
    impl_->OnSetFullscreen(fullscreen);
}

void RootWindowMac::OnAutoResize(const CefSize& new_size) {
    impl_->OnAutoResize(new_size);
}

void RootWindowMac::OnSetLoadingState(bool is_loading, bool /*can_go_back*/, bool /*can_go_forward*/) {
    impl_->OnSetLoadingState(is_loading);
}

void RootWindowMac::OnSetDraggableRegions(const std::vector<CefDraggableRegion>& /*regions*/) {
    // Windows with a browser view of the engine's have no draggable regions here.
}

}  // namespace client
