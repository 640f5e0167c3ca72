/*
 * Keeps the view tree and maps coordinates through it. addSubview and removeFromSuperview keep
 * each child's raw superview pointer in step with the parent's owning subviews list, and setFrame
 * passes size changes down to sizable subviews. Conversions add frame origins up to the root to
 * reach window coordinates, and backing conversions multiply or divide by the window's scale.
 */
#include "platform/ui/NSView.h"

#include <algorithm>

#include "platform/ui/NSWindow.h"

NSView::~NSView() {
    // Subviews may live on through other references; clearing their back pointer means they no
    // longer name this view as superview once it is gone.
    for (const auto& subview : subviews_) subview->superview_ = nullptr;
}

void NSView::setFrame(const NSRect& frame) {
    const NSSize old = frame_.size;
    frame_ = frame;
    if (!autoresizesSubviews_) return;
    const CGFloat dw = frame.size.width - old.width;
    const CGFloat dh = frame.size.height - old.height;
    // Only a size change is passed on; a pure move leaves subviews alone, as their frames are
    // relative to this view.
    if (dw == 0 && dh == 0) return;
    // A copy: a subview may change the hierarchy while it follows.
    const auto subviews = subviews_;
    for (const auto& subview : subviews) {
        const NSAutoresizingMaskOptions mask = subview->autoresizingMask_;
        if ((mask & (NSViewWidthSizable | NSViewHeightSizable)) == 0) continue;
        NSRect resized = subview->frame_;
        // Example: the parent shrinks from 100 to 80 wide (dw = -20); a 10-wide sizable subview
        // would reach -10 and is clamped to 0.
        if (mask & NSViewWidthSizable) resized.size.width = std::max<CGFloat>(0, resized.size.width + dw);
        if (mask & NSViewHeightSizable) resized.size.height = std::max<CGFloat>(0, resized.size.height + dh);
        // Goes through the subview's own setFrame, so its sizable children follow in turn and
        // subclasses may refuse or adjust.
        subview->setFrame(resized);
    }
}

void NSView::setFrameSize(const NSSize& size) {
    NSRect frame = frame_;
    frame.size = size;
    setFrame(frame);
}

void NSView::addSubview(std::shared_ptr<NSView> view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps the view in one subviews list only; adding it again to the same parent
    // moves it to the top.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(std::move(view));
}

void NSView::removeFromSuperview() {
    NSView* parent = superview_;
    if (parent == nullptr) return;
    superview_ = nullptr;
    auto& siblings = parent->subviews_;
    auto found = std::find_if(siblings.begin(), siblings.end(),
                              [this](const std::shared_ptr<NSView>& view) { return view.get() == this; });
    // Keep this view alive until the erase is done: the superview may hold the
    // last reference.
    if (found != siblings.end()) {
        std::shared_ptr<NSView> self = *found;
        siblings.erase(found);
    }
}

NSWindow* NSView::window() const {
    const NSView* root = this;
    while (root->superview_) root = root->superview_;
    // A window is found only when the root is some window's current content view; a detached
    // subtree gives null.
    return NSWindow::windowWithContentView(root);
}

NSPoint NSView::originInWindow() const {
    // The root view (a window's content view) is the window's coordinate space.
    NSPoint origin;
    // The root's own frame is never added, since the loop stops at the view with no superview.
    // Example: a view at 10, 5 inside a child at 20, 30 of the content view has origin 30, 35.
    for (const NSView* view = this; view->superview_; view = view->superview_) {
        origin.x += view->frame_.origin.x;
        origin.y += view->frame_.origin.y;
    }
    return origin;
}

NSPoint NSView::convertPointFromView(NSPoint point, const NSView* view) const {
    // Goes through window coordinates: `view`'s point is lifted into window space, then this
    // view's origin is subtracted.
    if (view) point = view->convertPointToView(point, nullptr);
    const NSPoint origin = originInWindow();
    return NSMakePoint(point.x - origin.x, point.y - origin.y);
}

NSPoint NSView::convertPointToView(NSPoint point, const NSView* view) const {
    const NSPoint origin = originInWindow();
    NSPoint inWindow = NSMakePoint(point.x + origin.x, point.y + origin.y);
    return view ? view->convertPointFromView(inWindow, nullptr) : inWindow;
}

NSRect NSView::convertRectFromView(NSRect rect, const NSView* view) const {
    rect.origin = convertPointFromView(rect.origin, view);
    return rect;
}

NSRect NSView::convertRectToView(NSRect rect, const NSView* view) const {
    rect.origin = convertPointToView(rect.origin, view);
    return rect;
}

CGFloat NSView::backingScale() const {
    NSWindow* owner = window();
    // Without a window the scale is 1, so backing and view coordinates agree.
    return owner ? owner->backingScaleFactor() : 1;
}

NSPoint NSView::convertPointToBacking(NSPoint point) const {
    const CGFloat scale = backingScale();
    return NSMakePoint(point.x * scale, point.y * scale);
}

NSPoint NSView::convertPointFromBacking(NSPoint point) const {
    const CGFloat scale = backingScale();
    return NSMakePoint(point.x / scale, point.y / scale);
}

NSRect NSView::convertRectToBacking(NSRect rect) const {
    const CGFloat scale = backingScale();
    return NSMakeRect(rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale,
                      rect.size.height * scale);
}

NSRect NSView::convertRectFromBacking(NSRect rect) const {
    const CGFloat scale = backingScale();
    return NSMakeRect(rect.origin.x / scale, rect.origin.y / scale, rect.size.width / scale,
                      rect.size.height / scale);
}

void NSView::registerForDraggedTypes(const std::vector<std::string>& types) {
    for (const std::string& type : types) {
        // Types already registered are skipped; first-registration order is kept.
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), type) == draggedTypes_.end()) {
            draggedTypes_.push_back(type);
        }
    }
}
