// NSOpenGLView: a view that shows an OpenGL context's drawing. The context is
// an off-screen NSOpenGLContext (platform/gl) made on first request with the
// view's size in backing pixels (at least 1 by 1); update() resizes its
// drawable to follow the view. The pixel format is kept as its attribute list
// (AppKit's NSOpenGLPixelFormatAttribute values, 0-terminated).
//
// openGLContext() answers null when no context can be made (no EGL or Mesa);
// openGLContextError() tells why. Main thread only; held by std::shared_ptr
// like every view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gl/NSOpenGLContext.h"
#include "platform/ui/NSView.h"

typedef unsigned int NSOpenGLPixelFormatAttribute;
enum : unsigned int {
    NSOpenGLPFADoubleBuffer = 5,
    NSOpenGLPFADepthSize = 12,
};

class NSOpenGLView : public NSView {
public:
    NSOpenGLView(const NSRect& frame, const std::vector<NSOpenGLPixelFormatAttribute>& pixel_format)
        : NSView(frame), pixelFormat_(pixel_format) {}

    const std::vector<NSOpenGLPixelFormatAttribute>& pixelFormat() const { return pixelFormat_; }
    std::shared_ptr<NSOpenGLContext> openGLContext();
    const std::string& openGLContextError() const { return contextError_; }
    // Resizes the context's drawable to the view's backing size.
    void update();
    bool wantsBestResolutionOpenGLSurface() const { return bestResolution_; }
    void setWantsBestResolutionOpenGLSurface(bool wants) { bestResolution_ = wants; }

private:
    void backingSize(int* width, int* height) const;

    const std::vector<NSOpenGLPixelFormatAttribute> pixelFormat_;
    std::shared_ptr<NSOpenGLContext> context_;
    std::string contextError_;
    bool bestResolution_ = false;
};
