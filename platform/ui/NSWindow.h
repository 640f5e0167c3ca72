// NSWindow: one top-level window of the headless windowing layer, with
// AppKit's style masks, frame arithmetic and life cycle, so code written for
// AppKit computes the same rectangles here.
//
// Geometry: the frame is the whole window in screen coordinates (origin at the
// bottom-left); a titled window's frame is its content rectangle plus a title
// bar of kTitleBarHeight points on top. As AppKit does for titled windows,
// the frame is kept on screen whenever the window is ordered onto the screen
// or its frame is set while visible (constrainFrameRect:toScreen:): its top
// edge is moved down to the top of the screen's visible frame, or up so the
// title bar stays reachable, and a resizable window taller than the visible
// frame is made to fit. requestedFrame() keeps the last frame that was asked
// for, before that constraint.
//
// Life cycle: performClose asks the delegate (windowShouldClose) and closes
// on yes; close tells the delegate (windowWillClose) and takes the window off
// the screen. Key status moves with makeKeyAndOrderFront; the delegate hears
// windowDidBecomeKey / windowDidResignKey, windowDidMiniaturize /
// windowDidDeminiaturize.
//
// Ownership: windows are made by create() and held by std::shared_ptr; the
// application lists them without owning them. The delegate is not owned (as
// in AppKit) and must outlive its time as delegate. Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/NSGeometry.h"
#include "platform/ui/NSScreen.h"
#include "platform/ui/NSView.h"

typedef unsigned long NSWindowStyleMask;
enum : unsigned long {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
    NSWindowStyleMaskUnifiedTitleAndToolbar = 1 << 12,
};

enum NSBackingStoreType {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

// A colour with components from 0 to 1.
struct NSColor {
    CGFloat red = 0;
    CGFloat green = 0;
    CGFloat blue = 0;
    CGFloat alpha = 0;
    static NSColor colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
        return NSColor{red, green, blue, alpha};
    }
};

// The name of AppKit's light appearance.
constexpr const char* NSAppearanceNameAqua = "NSAppearanceNameAqua";

class NSWindow;

class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;
    virtual bool windowShouldClose(NSWindow* sender) {
        (void)sender;
        return true;
    }
    virtual void windowWillClose(NSWindow* window) { (void)window; }
    virtual void windowDidBecomeKey(NSWindow* window) { (void)window; }
    virtual void windowDidResignKey(NSWindow* window) { (void)window; }
    virtual void windowDidMiniaturize(NSWindow* window) { (void)window; }
    virtual void windowDidDeminiaturize(NSWindow* window) { (void)window; }
};

class NSWindow : public std::enable_shared_from_this<NSWindow> {
public:
    // Height of a titled window's title bar.
    static constexpr CGFloat kTitleBarHeight = 28;

    // A hidden window whose content area is `contentRect` (screen coordinates).
    static std::shared_ptr<NSWindow> create(const NSRect& contentRect, NSWindowStyleMask styleMask,
                                            NSBackingStoreType backing, bool defer);
    ~NSWindow();
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    static NSRect frameRectForContentRect(const NSRect& contentRect, NSWindowStyleMask styleMask);
    static NSRect contentRectForFrameRect(const NSRect& frameRect, NSWindowStyleMask styleMask);
    NSRect frameRectForContentRect(const NSRect& contentRect) const;
    NSRect contentRectForFrameRect(const NSRect& frameRect) const;

    NSRect frame() const { return frame_; }
    NSRect requestedFrame() const { return requestedFrame_; }
    void setFrame(const NSRect& frame, bool display);
    void setFrameOrigin(const NSPoint& origin);
    // `frameRect` moved (and for a resizable window shortened) to lie on `screen`
    // as described above; unchanged without a screen.
    NSRect constrainFrameRect(const NSRect& frameRect, const NSScreen* screen) const;
    // The screen that holds the larger part of the window.
    NSScreen* screen() const;
    NSWindowStyleMask styleMask() const { return styleMask_; }
    NSBackingStoreType backingType() const { return backing_; }

    std::shared_ptr<NSView> contentView() const { return contentView_; }
    // Replaces the content view; a null view is replaced by an empty one.
    void setContentView(std::shared_ptr<NSView> view);

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title) { title_ = title; }
    NSColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color) { backgroundColor_ = color; }
    const std::string& appearance() const { return appearance_; }
    void setAppearance(const std::string& name) { appearance_ = name; }
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }

    NSWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(NSWindowDelegate* delegate) { delegate_ = delegate; }

    bool isVisible() const { return visible_; }
    bool isMiniaturized() const { return miniaturized_; }
    bool isZoomed() const { return zoomed_; }
    bool isKeyWindow() const;
    // Closed by close() and not shown since.
    bool isClosed() const { return closed_; }
    // Number of redisplays asked for (setFrame with display).
    int displayCount() const { return displayCount_; }

    void orderFront();
    void makeKeyWindow();
    void makeKeyAndOrderFront();
    void orderOut();

    // The close button: asks the delegate, closes on yes. Without a close
    // button (no Closable style) nothing happens.
    void performClose();
    void close();

    void performMiniaturize();
    void miniaturize();
    void deminiaturize();
    // The zoom button: between the screen's visible frame and the frame before.
    void performZoom();
    void zoom();

    // ---- backing store, numbering, first responder, screen coordinates ---------
    // Device pixels per point (1 by default; 2 for a Retina screen).
    CGFloat backingScaleFactor() const { return backingScaleFactor_; }
    void setBackingScaleFactor(CGFloat factor) { backingScaleFactor_ = factor; }
    // A number unique among the process's windows.
    long windowNumber() const { return windowNumber_; }
    // Asks the current first responder to resign and `responder` (null: the
    // window itself) to accept and become it; false when either refuses.
    bool makeFirstResponder(const std::shared_ptr<NSView>& responder);
    // The first responder, or null for the window itself (or a view that has gone).
    std::shared_ptr<NSView> firstResponder() const { return firstResponder_.lock(); }
    // Window coordinates (origin at the content area's bottom-left) to screen
    // coordinates and back.
    NSRect convertRectToScreen(const NSRect& rect) const;
    NSRect convertRectFromScreen(const NSRect& rect) const;
    NSPoint convertPointToScreen(const NSPoint& point) const;
    NSPoint convertPointFromScreen(const NSPoint& point) const;
    // The live window whose content view is `view`, or null.
    static NSWindow* windowWithContentView(const NSView* view);

private:
    NSWindow(const NSRect& contentRect, NSWindowStyleMask styleMask, NSBackingStoreType backing);
    void applyFrame(const NSRect& frame, bool constrain);
    void resignKey();

    const NSWindowStyleMask styleMask_;
    const NSBackingStoreType backing_;
    NSRect frame_;
    NSRect requestedFrame_;
    NSRect userFrame_;  // the frame before zooming
    std::shared_ptr<NSView> contentView_;
    std::string title_;
    NSColor backgroundColor_;
    std::string appearance_;
    NSWindowDelegate* delegate_ = nullptr;
    bool releasedWhenClosed_ = true;
    bool visible_ = false;
    bool miniaturized_ = false;
    bool zoomed_ = false;
    bool closed_ = false;
    int displayCount_ = 0;
    CGFloat backingScaleFactor_ = 1;
    const long windowNumber_ = nextWindowNumber();
    std::weak_ptr<NSView> firstResponder_;

    static long nextWindowNumber() {
        static long next = 0;
        return ++next;
    }
};
