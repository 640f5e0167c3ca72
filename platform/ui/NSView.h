// NSView: a rectangle in its window's content area. The headless layer draws
// nothing, so a view keeps only its frame and whether it asked for a layer;
// browser views and the windowless renderer hang their own state off it.
//
// Views are held by std::shared_ptr (a window holds its content view). Threads:
// main thread only.
#pragma once

#include "platform/ui/NSGeometry.h"

class NSView {
public:
    explicit NSView(const NSRect& frame) : frame_(frame) {}
    virtual ~NSView() = default;
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    NSRect frame() const { return frame_; }
    // The view's own coordinates: origin 0, 0 and the frame's size.
    NSRect bounds() const { return NSRect{NSPoint{}, frame_.size}; }
    void setFrame(const NSRect& frame) { frame_ = frame; }
    void setFrameSize(const NSSize& size) { frame_.size = size; }
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants) { wantsLayer_ = wants; }

private:
    NSRect frame_;
    bool wantsLayer_ = false;
};
