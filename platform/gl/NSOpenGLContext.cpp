/*
 * Wraps an EGL desktop-OpenGL context drawing into an off-screen pixel-buffer surface of a given
 * size, with current-context, flush, resize and pixel read-back calls. All contexts share one EGL
 * display set up once per process, and create picks an RGBA8 configuration with depth, makes the
 * context and then its first surface. makeCurrentContext records the context in a thread-local
 * pointer, which the other calls and the destructor consult to learn whether this context is
 * current on the calling thread. Failures leave their text in lastError_.
 */
#include "platform/gl/NSOpenGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <mutex>

namespace {

// The context current on this thread, when it is one of ours.
thread_local NSOpenGLContext* tCurrent = nullptr;

// Must run right after the failing EGL call, since eglGetError reports and resets the thread's
// last EGL error; the text is cut to fit 96 bytes.
std::string eglErrorText(const char* what) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04x)", what,
                  static_cast<unsigned>(eglGetError()));
    return text;
}

struct ProcessDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

// Mesa's surfaceless platform needs no display server; EGL's default display is
// the fallback for drivers without it.
const ProcessDisplay& processDisplay() {
    static ProcessDisplay result;
    static std::once_flag once;
    // The display is chosen once per process and the outcome, display or error text, is kept; a
    // failure is not retried, so every later create fails with the same message.
    std::call_once(once, [] {
        EGLDisplay display = EGL_NO_DISPLAY;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        std::string extensions = clientExtensions ? clientExtensions : "";
        if (extensions.find("EGL_MESA_platform_surfaceless") != std::string::npos) {
            auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (getPlatformDisplay)
                display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        EGLint major = 0;
        EGLint minor = 0;
        // A surfaceless display that will not initialize is dropped in favour of the default
        // display.
        if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor)) display = EGL_NO_DISPLAY;
        if (display == EGL_NO_DISPLAY) {
            display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor)) {
                result.error = eglErrorText("eglInitialize");
                return;
            }
        }
        if (display == EGL_NO_DISPLAY) {
            result.error = "no EGL display (is Mesa's EGL driver installed?)";
            return;
        }
        result.display = display;
    });
    return result;
}

}  // namespace

std::shared_ptr<NSOpenGLContext> NSOpenGLContext::create(int width, int height, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = "OpenGL context: " + text;
        return std::shared_ptr<NSOpenGLContext>();
    };
    if (width < 1 || height < 1) return fail("drawable size must be at least 1 by 1");
    const ProcessDisplay& shared = processDisplay();
    if (shared.display == EGL_NO_DISPLAY) return fail(shared.error);
    // Desktop OpenGL rather than OpenGL ES: the renderer draws with the
    // fixed-function pipeline.
    if (!eglBindAPI(EGL_OPENGL_API)) return fail(eglErrorText("eglBindAPI(EGL_OPENGL_API)"));

    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       16,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(shared.display, configAttributes, &config, 1, &count) || count < 1)
        return fail("no pixel-buffer configuration with RGBA8 and depth for desktop OpenGL");

    // A compatibility context (the default profile for versions below 3.2).
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(shared.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) return fail(eglErrorText("eglCreateContext"));

    std::shared_ptr<NSOpenGLContext> result(new NSOpenGLContext());
    result->display_ = shared.display;
    result->config_ = config;
    result->context_ = context;
    // On failure result goes out of scope here and its destructor destroys the context just made.
    if (!result->makeSurface(width, height)) return fail(result->lastError_);
    return result;
}

NSOpenGLContext::~NSOpenGLContext() {
    // Releasing first keeps this thread from holding a context and surface that are about to be
    // destroyed.
    if (tCurrent == this) clearCurrentContext();
    if (surface_) eglDestroySurface(display_, surface_);
    if (context_) eglDestroyContext(display_, context_);
}

bool NSOpenGLContext::makeSurface(int width, int height) {
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display_, config_, attributes);
    if (surface == EGL_NO_SURFACE) {
        lastError_ = eglErrorText("eglCreatePbufferSurface");
        return false;
    }
    // The new surface is made before the old one is destroyed, so a failed resize keeps the old
    // surface and size.
    if (surface_) eglDestroySurface(display_, surface_);
    surface_ = surface;
    width_ = width;
    height_ = height;
    return true;
}

bool NSOpenGLContext::makeCurrentContext() {
    if (!eglMakeCurrent(display_, surface_, surface_, context_)) {
        lastError_ = eglErrorText("eglMakeCurrent");
        return false;
    }
    tCurrent = this;
    return true;
}

void NSOpenGLContext::clearCurrentContext() {
    // Releases whichever of these contexts is current on this thread, not necessarily the one it
    // is called on; when none is recorded, nothing is released.
    if (!tCurrent) return;
    eglMakeCurrent(tCurrent->display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tCurrent = nullptr;
}

NSOpenGLContext* NSOpenGLContext::currentContext() {
    return tCurrent;
}

void NSOpenGLContext::flushBuffer() {
    // Every flush is counted, but the wait for drawing to finish happens only when this context is
    // current on the calling thread.
    if (tCurrent == this) glFinish();
    ++flushCount_;
}

bool NSOpenGLContext::setDrawableSize(int width, int height) {
    if (width < 1 || height < 1) {
        lastError_ = "drawable size must be at least 1 by 1";
        return false;
    }
    if (width == width_ && height == height_) return true;
    const bool wasCurrent = tCurrent == this;
    // The surface is swapped while released, then the context is made current again on the new
    // surface; if makeSurface fails the context stays released.
    if (wasCurrent) clearCurrentContext();
    if (!makeSurface(width, height)) return false;
    return wasCurrent ? makeCurrentContext() : true;
}

bool NSOpenGLContext::readPixels(int x, int y, int width, int height, std::vector<uint8_t>* rgba) {
    // Subtractions keep x + width from being computed: on a 100 by 50 drawable, x 90 with width 20
    // fails since 90 > 80.
    if (!rgba || x < 0 || y < 0 || width < 1 || height < 1 || x > width_ - width || y > height_ - height) {
        lastError_ = "block outside the drawable";
        return false;
    }
    // Reading makes this context current on the calling thread and leaves it current.
    if (tCurrent != this && !makeCurrentContext()) return false;
    rgba->assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    glFinish();
    // Earlier GL errors are drained so the final glGetError reflects glReadPixels alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Tight packing makes each row exactly width * 4 bytes, matching the buffer: a 20 by 10 block
    // fills 800 bytes, rows from y upward.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
    return glGetError() == GL_NO_ERROR;
}
