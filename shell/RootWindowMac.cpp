#include "shell/RootWindowMac.h"

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSScreen.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"

namespace client {

namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kWindowTitle = "Quillon";
constexpr NSWindowStyleMask kStyleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                         NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable |
                                         NSWindowStyleMaskUnifiedTitleAndToolbar;

bool onMainThread() {
    MainMessageLoop* loop = MainMessageLoop::Get();
    return loop == nullptr || loop->RunsTasksOnCurrentThread();
}

NSRect visibleFrameOf(NSScreen* screen) {
    return screen ? screen->visibleFrame() : NSZeroRect;
}

}  // namespace

// ---- RootWindow's platform functions ----------------------------------------------

CefRefPtr<RootWindow> RootWindow::Create(bool /*use_views*/) {
    return new RootWindowMac();
}

CefRefPtr<RootWindow> RootWindow::GetForNSWindow(NSWindow* window) {
    if (window == nullptr) return nullptr;
    auto* delegate = dynamic_cast<RootWindowDelegate*>(window->delegate());
    if (delegate == nullptr) return nullptr;
    return delegate->root_window();
}

// ---- RootWindowDelegate ---------------------------------------------------------

RootWindowDelegate::RootWindowDelegate(std::shared_ptr<NSWindow> window, RootWindowMac* root_window)
    : window_(std::move(window)), root_window_(root_window) {
    window_->setDelegate(this);
}

RootWindowDelegate::~RootWindowDelegate() {
    if (window_ && window_->delegate() == this) window_->setDelegate(nullptr);
}

void RootWindowDelegate::windowDidBecomeKey(NSWindow* /*window*/) {
    // The browser window would get the focus here; none exists in this build.
    if (root_window_->delegate()) root_window_->delegate()->OnRootWindowActivated(root_window_);
}

void RootWindowDelegate::windowDidResignKey(NSWindow* /*window*/) {
    // The browser window would lose the focus here.
}

void RootWindowDelegate::windowDidMiniaturize(NSWindow* /*window*/) {
    // The browser window would be hidden here.
}

void RootWindowDelegate::windowDidDeminiaturize(NSWindow* /*window*/) {
    // The browser window would be shown here.
}

bool RootWindowDelegate::windowShouldClose(NSWindow* /*window*/) {
    // The window manager may drop its reference while the window closes.
    CefRefPtr<RootWindow> keep(root_window_);
    // With a browser that is not closing yet, the engine would be asked to close
    // it first and the window kept; this build has none, so the window goes now.
    cleanup();
    return true;
}

void RootWindowDelegate::cleanup() {
    if (!window_) return;
    std::shared_ptr<NSWindow> window = std::move(window_);
    if (window->delegate() == this) window->setDelegate(nullptr);
    window->setContentView(std::make_shared<NSView>(NSZeroRect));
    root_window_->impl().OnNativeWindowDestroyed();
}

// ---- RootWindowMacImpl ----------------------------------------------------------

RootWindowMacImpl::RootWindowMacImpl(RootWindowMac& root_window) : root_window_(root_window) {}

RootWindowMacImpl::~RootWindowMacImpl() {
    window_delegate_.reset();
    if (window_) window_->close();
}

void RootWindowMacImpl::Init(RootWindow::Delegate* /*delegate*/, const RootWindowConfig& config,
                             const CefBrowserSettings& settings) {
    with_controls_ = config.with_controls;
    with_windowless_rendering_ = config.with_osr;
    with_extension_ = config.with_extension;
    start_rect_ = config.bounds;
    initialized_ = true;

    if (onMainThread()) {
        CreateRootWindow(settings, config.initially_hidden);
        return;
    }
    CefRefPtr<RootWindowMacImpl> self(this);
    const bool hidden = config.initially_hidden;
    MainMessageLoop::Get()->PostClosure(
        [self, settings, hidden] { self->CreateRootWindow(settings, hidden); });
}

void RootWindowMacImpl::CreateRootWindow(const CefBrowserSettings& /*settings*/, bool initially_hidden) {
    if (window_ || window_destroyed_) return;
    const int width = start_rect_.width > 0 && start_rect_.height > 0 ? start_rect_.width : kDefaultWidth;
    const int height = start_rect_.width > 0 && start_rect_.height > 0 ? start_rect_.height : kDefaultHeight;
    const int x = start_rect_.x;
    const int y = start_rect_.y;

    const NSRect screen_rect = visibleFrameOf(NSScreen::mainScreen());
    window_ = NSWindow::create(NSMakeRect(x, screen_rect.size.height - y, width, height), kStyleMask,
                               NSBackingStoreBuffered, false);
    window_->setTitle(kWindowTitle);
    window_->setAppearance(NSAppearanceNameAqua);
    window_delegate_.reset(new RootWindowDelegate(window_, &root_window_));
    window_->setReleasedWhenClosed(false);

    const cef_color_t color = MainContext::Get() ? MainContext::Get()->GetBackgroundColor() : 0xFFFFFFFF;
    window_->setBackgroundColor(NSColor::colorWithCalibratedRed(
        ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, 1));

    std::shared_ptr<NSView> content_view = window_->contentView();
    if (!with_windowless_rendering_) content_view->setWantsLayer(true);
    with_controls_ = false;
    // The browser would be created in the content view here (0, 0 and the
    // view's size, the delegate's request context); browser windows are not
    // part of this build yet.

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
    if ((minimized && mode == RootWindow::ShowMinimized) || (visible && mode == RootWindow::ShowNormal) ||
        (zoomed && mode == RootWindow::ShowMaximized))
        return;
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
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->orderOut();
}

void RootWindowMacImpl::SetBounds(int x, int y, size_t width, size_t height) {
    if (!window_) return;
    NSScreen* screen = window_->screen();
    const NSRect screen_rect = visibleFrameOf(screen ? screen : NSScreen::mainScreen());
    NSRect frame = window_->frameRectForContentRect(NSMakeRect(0, 0, width, height));
    frame.origin = NSMakePoint(x, screen_rect.size.height - y);
    window_->setFrame(frame, true);
}

void RootWindowMacImpl::Close(bool force) {
    if (!window_) return;
    CefRefPtr<RootWindowMacImpl> self(this);
    std::shared_ptr<NSWindow> window = window_;
    window_delegate_->set_force_close(force);
    window->performClose();
    window_destroyed_ = true;
}

void RootWindowMacImpl::OnNativeWindowDestroyed() {
    window_.reset();
    window_destroyed_ = true;
    NotifyDestroyedIfDone();
}

void RootWindowMacImpl::NotifyDestroyedIfDone() {
    if (!window_destroyed_ || !browser_destroyed_ || destroyed_notified_) return;
    destroyed_notified_ = true;
    if (root_window_.delegate()) root_window_.delegate()->OnRootWindowDestroyed(&root_window_);
}

// ---- RootWindowMac --------------------------------------------------------------

RootWindowMac::RootWindowMac() : impl_(new RootWindowMacImpl(*this)) {}

void RootWindowMac::Init(Delegate* delegate, const RootWindowConfig& config,
                         const CefBrowserSettings& settings) {
    delegate_ = delegate;
    impl_->Init(delegate, config, settings);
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
    CefRefPtr<RootWindow> keep(this);
    impl_->Close(force);
}

void RootWindowMac::SetDeviceScaleFactor(float /*device_scale_factor*/) {
    // Only windowless browser windows have a scale factor; none exists yet.
}

float RootWindowMac::GetDeviceScaleFactor() const {
    return 0;
}

CefRefPtr<CefBrowser> RootWindowMac::GetBrowser() const {
    return nullptr;
}

std::shared_ptr<NSView> RootWindowMac::GetWindowHandle() const {
    std::shared_ptr<NSWindow> window = impl_->window();
    return window ? window->contentView() : nullptr;
}

bool RootWindowMac::WithWindowlessRendering() const {
    return impl_->with_windowless_rendering();
}

bool RootWindowMac::WithExtension() const {
    return impl_->with_extension();
}

}  // namespace client
