// NSView: a rectangle in its window's content area. The headless layer draws
// nothing, so a view keeps only its frame and whether it asked for a layer;
// browser views and the windowless renderer hang their own state off it.
//
// Views are held by std::shared_ptr (a window holds its content view, a view
// holds its subviews; a view's superview pointer is cleared when the superview
// goes). Threads: main thread only.
//
// Hierarchy and coordinates: a view's frame is in its superview's coordinates
// (not flipped: origin bottom-left); window coordinates are those of the
// window's content view. window() finds the window whose content view is the
// root of the view's hierarchy. Backing coordinates are view coordinates times
// the window's backing scale factor (1 without a window). When a view's size
// changes, subviews with the width or height sizable autoresizing flags grow
// or shrink by the same amount (through their setFrame) when the view
// autoresizes its subviews.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSGeometry.h"

class NSWindow;

typedef unsigned long NSAutoresizingMaskOptions;
enum : unsigned long {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

class NSView {
public:
    explicit NSView(const NSRect& frame) : frame_(frame) {}
    virtual ~NSView();
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    NSRect frame() const { return frame_; }
    // The view's own coordinates: origin 0, 0 and the frame's size.
    NSRect bounds() const { return NSRect{NSPoint{}, frame_.size}; }
    // Subclasses may refuse or follow a new frame (AppKit's setFrame:).
    virtual void setFrame(const NSRect& frame);
    void setFrameSize(const NSSize& size);
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants) { wantsLayer_ = wants; }

    // ---- hierarchy -------------------------------------------------------------
    NSView* superview() const { return superview_; }
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // Adds `view` on top of the subviews, taking it from its old superview.
    void addSubview(std::shared_ptr<NSView> view);
    void removeFromSuperview();
    // The window showing this view's hierarchy, or null.
    NSWindow* window() const;
    NSAutoresizingMaskOptions autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(NSAutoresizingMaskOptions mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool autoresizes) { autoresizesSubviews_ = autoresizes; }

    // ---- coordinates -------------------------------------------------------------
    // From `view`'s coordinates (null: the window's) into this view's, and back.
    NSPoint convertPointFromView(NSPoint point, const NSView* view) const;
    NSPoint convertPointToView(NSPoint point, const NSView* view) const;
    NSRect convertRectFromView(NSRect rect, const NSView* view) const;
    NSRect convertRectToView(NSRect rect, const NSView* view) const;
    NSPoint convertPointToBacking(NSPoint point) const;
    NSPoint convertPointFromBacking(NSPoint point) const;
    NSRect convertRectToBacking(NSRect rect) const;
    NSRect convertRectFromBacking(NSRect rect) const;

    // ---- display, input and dragging ----------------------------------------------
    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool needs) { needsDisplay_ = needs; }
    // True while the user drags the window's edge (set by the windowing layer).
    bool inLiveResize() const { return inLiveResize_; }
    void setInLiveResize(bool live) { inLiveResize_ = live; }
    bool acceptsTouchEvents() const { return acceptsTouchEvents_; }
    void setAcceptsTouchEvents(bool accepts) { acceptsTouchEvents_ = accepts; }
    void registerForDraggedTypes(const std::vector<std::string>& types);
    const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }

    // ---- responder (NSResponder), asked by NSWindow::makeFirstResponder ---------
    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

private:
    // Offset of this view's origin in window coordinates.
    NSPoint originInWindow() const;
    CGFloat backingScale() const;

    NSRect frame_;
    bool wantsLayer_ = false;
    NSView* superview_ = nullptr;
    std::vector<std::shared_ptr<NSView>> subviews_;
    NSAutoresizingMaskOptions autoresizingMask_ = NSViewNotSizable;
    bool autoresizesSubviews_ = true;
    bool needsDisplay_ = false;
    bool inLiveResize_ = false;
    bool acceptsTouchEvents_ = false;
    std::vector<std::string> draggedTypes_;
};
