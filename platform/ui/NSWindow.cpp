/*
 * Implements headless windows around a process-wide registry: weak references in creation order
 * plus the key window pointer, which back NSApplication's windows and keyWindow and let a view
 * find its window by content view. Frame changes go through applyFrame, which may constrain a
 * titled window to its screen's visible frame and sizes the content view to the frame minus the
 * title bar. Showing, key status, closing, miniaturizing and zooming change flags in place and
 * notify the delegate.
 */
#include "platform/ui/NSWindow.h"

#include <algorithm>
#include <vector>

#include "platform/ui/NSApplication.h"

namespace {

// The live windows in creation order, and the key window. Main thread only.
struct Windows {
    // Weak, so the registry never keeps a window alive; each window's destructor prunes expired
    // entries.
    std::vector<std::weak_ptr<NSWindow>> list;
    NSWindow* key = nullptr;
};

Windows& windows() {
    // Allocated once and never destroyed, so it is still usable from window destructors that run
    // late.
    static Windows* instance = new Windows();
    return *instance;
}

CGFloat titleBar(NSWindowStyleMask styleMask) {
    return (styleMask & NSWindowStyleMaskTitled) ? NSWindow::kTitleBarHeight : 0;
}

}  // namespace

// ---- the application's view of the windows (NSApplication.h) -------------------

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    std::vector<std::shared_ptr<NSWindow>> live;
    for (const auto& weak : ::windows().list) {
        if (auto window = weak.lock()) live.push_back(window);
    }
    return live;
}

NSWindow* NSApplication::keyWindow() const {
    return ::windows().key;
}

// ---- NSWindow -------------------------------------------------------------------

std::shared_ptr<NSWindow> NSWindow::create(const NSRect& contentRect, NSWindowStyleMask styleMask,
                                           NSBackingStoreType backing, bool /*defer*/) {
    std::shared_ptr<NSWindow> window(new NSWindow(contentRect, styleMask, backing));
    ::windows().list.push_back(window);
    return window;
}

NSWindow::NSWindow(const NSRect& contentRect, NSWindowStyleMask styleMask, NSBackingStoreType backing)
    : styleMask_(styleMask),
      backing_(backing),
      frame_(frameRectForContentRect(contentRect, styleMask)),
      requestedFrame_(frame_),
      userFrame_(frame_),
      contentView_(std::make_shared<NSView>(NSRect{NSPoint{}, contentRect.size})) {}

NSWindow::~NSWindow() {
    Windows& all = ::windows();
    if (all.key == this) all.key = nullptr;
    // By now this window's own weak entry has expired, so removing every expired entry removes it
    // as well.
    all.list.erase(std::remove_if(all.list.begin(), all.list.end(),
                                  [](const std::weak_ptr<NSWindow>& weak) { return weak.expired(); }),
                   all.list.end());
}

NSRect NSWindow::frameRectForContentRect(const NSRect& contentRect, NSWindowStyleMask styleMask) {
    NSRect frame = contentRect;
    // Example: a titled 800 by 600 content rect gives an 800 by (600 plus kTitleBarHeight) frame;
    // an untitled window adds nothing.
    frame.size.height += titleBar(styleMask);
    return frame;
}

NSRect NSWindow::contentRectForFrameRect(const NSRect& frameRect, NSWindowStyleMask styleMask) {
    NSRect content = frameRect;
    // Clamped at 0 so a frame shorter than the title bar gives an empty content height rather than
    // a negative one.
    content.size.height = std::max<CGFloat>(0, frameRect.size.height - titleBar(styleMask));
    return content;
}

NSRect NSWindow::frameRectForContentRect(const NSRect& contentRect) const {
    return frameRectForContentRect(contentRect, styleMask_);
}

NSRect NSWindow::contentRectForFrameRect(const NSRect& frameRect) const {
    return contentRectForFrameRect(frameRect, styleMask_);
}

NSRect NSWindow::constrainFrameRect(const NSRect& frameRect, const NSScreen* screen) const {
    if (screen == nullptr) return frameRect;
    const NSRect visible = screen->visibleFrame();
    NSRect rect = frameRect;
    // Only a resizable window is shortened, keeping its top edge. Example: visible height 700 and
    // a frame from y 100 to 900 becomes y 200 to 900.
    if ((styleMask_ & NSWindowStyleMaskResizable) && rect.size.height > visible.size.height) {
        const CGFloat top = NSMaxY(rect);
        rect.size.height = visible.size.height;
        rect.origin.y = top - rect.size.height;
    }
    if (NSMaxY(rect) > NSMaxY(visible)) rect.origin.y = NSMaxY(visible) - rect.size.height;
    const CGFloat lowestTop = NSMinY(visible) + titleBar(styleMask_);
    // The top may not sink below the visible bottom plus a title bar height, which leaves the
    // title bar on screen.
    if (NSMaxY(rect) < lowestTop) rect.origin.y = lowestTop - rect.size.height;
    return rect;
}

NSScreen* NSWindow::screen() const {
    return NSScreen::screenForRect(frame_);
}

void NSWindow::applyFrame(const NSRect& frame, bool constrain) {
    NSRect placed = frame;
    // Untitled windows, and calls with constrain false, are placed exactly as asked.
    if (constrain && (styleMask_ & NSWindowStyleMaskTitled)) placed = constrainFrameRect(frame, screen());
    frame_ = placed;
    // setFrameSize lets the content view's sizable subviews autoresize to the new content size.
    if (contentView_) contentView_->setFrameSize(contentRectForFrameRect(placed).size);
}

void NSWindow::setFrame(const NSRect& frame, bool display) {
    // requestedFrame_ keeps the frame as asked, before any constraint; an explicit frame also ends
    // the zoomed state.
    requestedFrame_ = frame;
    zoomed_ = false;
    applyFrame(frame, visible_);
    if (display) ++displayCount_;
}

void NSWindow::setFrameOrigin(const NSPoint& origin) {
    NSRect frame = frame_;
    frame.origin = origin;
    setFrame(frame, false);
}

void NSWindow::setContentView(std::shared_ptr<NSView> view) {
    // A null view is replaced by an empty one, so the window always has a content view.
    contentView_ = view ? view : std::make_shared<NSView>(NSZeroRect);
}

bool NSWindow::isKeyWindow() const {
    return ::windows().key == this;
}

void NSWindow::orderFront() {
    closed_ = false;
    // A miniaturized window stays hidden until deminiaturize; only the closed flag is cleared.
    if (miniaturized_) return;
    if (!visible_) {
        visible_ = true;
        applyFrame(frame_, true);
    }
}

void NSWindow::makeKeyWindow() {
    Windows& all = ::windows();
    if (all.key == this) return;
    // The old key window resigns and its delegate is told before the new one's becomeKey notice.
    if (all.key) all.key->resignKey();
    all.key = this;
    if (delegate_) delegate_->windowDidBecomeKey(this);
}

void NSWindow::makeKeyAndOrderFront() {
    std::shared_ptr<NSWindow> self = shared_from_this();
    orderFront();
    makeKeyWindow();
}

void NSWindow::resignKey() {
    Windows& all = ::windows();
    if (all.key != this) return;
    all.key = nullptr;
    if (delegate_) delegate_->windowDidResignKey(this);
}

void NSWindow::orderOut() {
    visible_ = false;
    resignKey();
}

void NSWindow::performClose() {
    if (!(styleMask_ & NSWindowStyleMaskClosable)) return;
    // The delegate may drop the last other reference while it decides.
    std::shared_ptr<NSWindow> self = shared_from_this();
    if (delegate_ && !delegate_->windowShouldClose(this)) return;
    close();
}

void NSWindow::close() {
    if (closed_) return;
    std::shared_ptr<NSWindow> self = shared_from_this();
    if (delegate_) delegate_->windowWillClose(this);
    orderOut();
    miniaturized_ = false;
    closed_ = true;
}

void NSWindow::performMiniaturize() {
    if (styleMask_ & NSWindowStyleMaskMiniaturizable) miniaturize();
}

void NSWindow::miniaturize() {
    if (miniaturized_) return;
    miniaturized_ = true;
    visible_ = false;
    resignKey();
    if (delegate_) delegate_->windowDidMiniaturize(this);
}

void NSWindow::deminiaturize() {
    if (!miniaturized_) return;
    miniaturized_ = false;
    // Shown again without constraining its frame and without becoming key.
    visible_ = true;
    if (delegate_) delegate_->windowDidDeminiaturize(this);
}

void NSWindow::performZoom() {
    if (styleMask_ & NSWindowStyleMaskResizable) zoom();
}

void NSWindow::zoom() {
    // A second zoom restores the frame saved before zooming, constrained only if visible.
    if (zoomed_) {
        applyFrame(userFrame_, visible_);
        zoomed_ = false;
        return;
    }
    NSScreen* target = screen();
    if (target == nullptr) return;
    userFrame_ = frame_;
    // Fills the visible frame unconstrained; requestedFrame_ still holds the earlier request.
    applyFrame(target->visibleFrame(), false);
    zoomed_ = true;
}

bool NSWindow::makeFirstResponder(const std::shared_ptr<NSView>& responder) {
    std::shared_ptr<NSView> current = firstResponder_.lock();
    if (current == responder) return true;
    if (responder && !responder->acceptsFirstResponder()) return false;
    if (current && !current->resignFirstResponder()) return false;
    // Cleared before the new responder is asked, so a refusal leaves the window with no first
    // responder rather than the old one.
    firstResponder_.reset();
    if (responder && !responder->becomeFirstResponder()) return false;
    firstResponder_ = responder;
    return true;
}

NSRect NSWindow::convertRectToScreen(const NSRect& rect) const {
    // Only the height differs between frame and content rect, so this offset is the frame origin;
    // sizes pass through unchanged.
    const NSPoint origin = contentRectForFrameRect(frame_).origin;
    return NSMakeRect(rect.origin.x + origin.x, rect.origin.y + origin.y, rect.size.width, rect.size.height);
}

NSRect NSWindow::convertRectFromScreen(const NSRect& rect) const {
    const NSPoint origin = contentRectForFrameRect(frame_).origin;
    return NSMakeRect(rect.origin.x - origin.x, rect.origin.y - origin.y, rect.size.width, rect.size.height);
}

NSPoint NSWindow::convertPointToScreen(const NSPoint& point) const {
    return convertRectToScreen(NSRect{point, NSSize{}}).origin;
}

NSPoint NSWindow::convertPointFromScreen(const NSPoint& point) const {
    return convertRectFromScreen(NSRect{point, NSSize{}}).origin;
}

NSWindow* NSWindow::windowWithContentView(const NSView* view) {
    if (view == nullptr) return nullptr;
    for (const auto& weak : ::windows().list) {
        std::shared_ptr<NSWindow> window = weak.lock();
        // Matches the current content view only; the first live match in creation order wins.
        if (window && window->contentView_.get() == view) return window.get();
    }
    return nullptr;
}
