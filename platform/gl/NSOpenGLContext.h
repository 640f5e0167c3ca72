// NSOpenGLContext: an off-screen OpenGL context in place of AppKit's view
// context. It is a real desktop OpenGL context (compatibility profile, so the
// fixed-function calls of the windowless renderer work) made through EGL on
// Mesa, drawing into a pixel buffer of its own: the platform is Mesa's
// surfaceless one (no display server needed; software rendering by llvmpipe
// when there is no GPU), falling back to EGL's default display.
//
// The drawable has 8 bits per colour channel, 8 bits of alpha and a depth
// buffer; its size is given in device pixels at creation and changed with
// setDrawableSize (which replaces the pixel buffer, so its contents are lost).
// readPixels reads the drawable back for checks.
//
// Failure: create() answers null with the reason in its error text when no
// context can be made (no EGL, no Mesa driver, no matching configuration);
// callers must treat that as an error, not as "nothing to draw".
//
// Ownership and threads: contexts are held by std::shared_ptr. A context is
// current on at most one thread at a time; makeCurrentContext and
// clearCurrentContext act on the calling thread, as in AppKit. The process's
// EGL display is initialised once (thread-safe) and kept for the process's
// life. Destroying a context that is current on the calling thread clears it
// first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NSOpenGLContext : public std::enable_shared_from_this<NSOpenGLContext> {
public:
    // A context with a drawable of `width` by `height` device pixels (each at
    // least 1). Null on failure, with the reason in `*error` when given.
    static std::shared_ptr<NSOpenGLContext> create(int width, int height, std::string* error = nullptr);
    ~NSOpenGLContext();
    NSOpenGLContext(const NSOpenGLContext&) = delete;
    NSOpenGLContext& operator=(const NSOpenGLContext&) = delete;

    // Makes this context current on the calling thread, drawing into its own
    // pixel buffer. False (with lastError set) when EGL refuses.
    bool makeCurrentContext();
    // Leaves the calling thread without a current context.
    static void clearCurrentContext();
    // The context current on the calling thread when it is one of ours, else null.
    static NSOpenGLContext* currentContext();

    // Finishes the drawing issued so far (the pixel buffer has no front buffer
    // to swap to) and counts the flush.
    void flushBuffer();
    int flushCount() const { return flushCount_; }

    // Replaces the pixel buffer with one of the new size (at least 1 by 1);
    // a context current on this thread stays current on the new buffer.
    bool setDrawableSize(int width, int height);
    int drawableWidth() const { return width_; }
    int drawableHeight() const { return height_; }

    // Reads a block of the drawable as RGBA bytes, rows from the bottom of the
    // block upwards (OpenGL's order), with (x, y) the bottom-left pixel.
    // Makes this context current on the calling thread if it is not. False
    // when the block is outside the drawable or the context cannot be made
    // current.
    bool readPixels(int x, int y, int width, int height, std::vector<uint8_t>* rgba);

    const std::string& lastError() const { return lastError_; }

private:
    NSOpenGLContext() = default;
    bool makeSurface(int width, int height);

    void* display_ = nullptr;  // EGLDisplay
    void* config_ = nullptr;   // EGLConfig
    void* context_ = nullptr;  // EGLContext
    void* surface_ = nullptr;  // EGLSurface
    int width_ = 0;
    int height_ = 0;
    int flushCount_ = 0;
    std::string lastError_;
};
