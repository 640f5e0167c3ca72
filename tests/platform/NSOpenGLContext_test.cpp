// The off-screen OpenGL context: a real Mesa context that draws and reads back.
// A machine where no context can be made fails here with EGL's reason.
#include "platform/gl/NSOpenGLContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reports EGL's reason through the failed expectation when no context can be made, and expects the
// error to stay empty on success. It can still return null, so each caller asserts before going
// on.
std::shared_ptr<NSOpenGLContext> makeContext(int width, int height) {
    std::string error;
    std::shared_ptr<NSOpenGLContext> context = NSOpenGLContext::create(width, height, &error);
    EXPECT_TRUE(context) << error;
    EXPECT_TRUE(error.empty());
    return context;
}

TEST(NSOpenGLContext, DrawsAndReadsBackDesktopGL) {
    std::shared_ptr<NSOpenGLContext> context = makeContext(8, 4);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->makeCurrentContext()) << context->lastError();
    EXPECT_EQ(NSOpenGLContext::currentContext(), context.get());

    // Fixed-function drawing needs the desktop API, not OpenGL ES.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).find("OpenGL ES"), std::string::npos) << version;

    // The clear is blue with alpha 0.5; the test expects that alpha back as the byte 128.
    glClearColor(0, 0, 1, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    // An identity projection leaves the vertices in clip space, so x from -1 to 0 covers the left
    // half of the 8-pixel width, columns 0 to 3.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glColor4f(1, 0, 0, 1);
    glBegin(GL_QUADS);  // the left half, in immediate mode
    glVertex2f(-1, -1);
    glVertex2f(0, -1);
    glVertex2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    // Each flush is counted, so one flush gives a count of 1.
    context->flushBuffer();
    EXPECT_EQ(context->flushCount(), 1);

    std::vector<uint8_t> pixels;
    ASSERT_TRUE(context->readPixels(0, 0, 8, 4, &pixels));
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
    // Pixels are 4 RGBA bytes each in rows of 8. Row 1, column 1 starts at byte (1*8+1)*4 = 36,
    // inside the red half. Row 2, column 6 starts at byte (2*8+6)*4 = 88, in the cleared blue
    // half.
    const uint8_t* left = &pixels[(1 * 8 + 1) * 4];
    const uint8_t* right = &pixels[(2 * 8 + 6) * 4];
    EXPECT_EQ(std::vector<int>(left, left + 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<int>(right, right + 4), (std::vector<int>{0, 0, 255, 128}));

    NSOpenGLContext::clearCurrentContext();
    EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);
}

TEST(NSOpenGLContext, ResizingKeepsTheContextCurrentOnTheNewBuffer) {
    std::shared_ptr<NSOpenGLContext> context = makeContext(4, 4);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->makeCurrentContext());
    // The buffer is resized while the context is current, and the context stays current on the new
    // buffer.
    ASSERT_TRUE(context->setDrawableSize(16, 2));
    EXPECT_EQ(context->drawableWidth(), 16);
    EXPECT_EQ(context->drawableHeight(), 2);
    EXPECT_EQ(NSOpenGLContext::currentContext(), context.get());

    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> pixels;
    // Pixel (15,1) is the last column and row of the new 16 by 2 buffer; it would lie outside the
    // old 4 by 4 one.
    ASSERT_TRUE(context->readPixels(15, 1, 1, 1, &pixels));
    EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), (std::vector<int>{0, 255, 0, 255}));

    // Blocks outside the drawable and sizes below 1 are refused.
    EXPECT_FALSE(context->readPixels(0, 0, 17, 1, &pixels));
    EXPECT_FALSE(context->readPixels(-1, 0, 1, 1, &pixels));
    // A refused size leaves the drawable as it was, still 16 wide.
    EXPECT_FALSE(context->setDrawableSize(0, 5));
    EXPECT_EQ(context->drawableWidth(), 16);
    NSOpenGLContext::clearCurrentContext();
}

// Each context draws into its own buffer, one cleared white and the other black, so a read from
// either must see only its own colour.
TEST(NSOpenGLContext, TwoContextsKeepTheirOwnPixelsAndInvalidSizesFail) {
    std::shared_ptr<NSOpenGLContext> first = makeContext(2, 2);
    std::shared_ptr<NSOpenGLContext> second = makeContext(2, 2);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->makeCurrentContext());
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(second->makeCurrentContext());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    std::vector<uint8_t> pixels;
    ASSERT_TRUE(first->readPixels(0, 0, 1, 1, &pixels));  // makes `first` current again
    EXPECT_EQ(NSOpenGLContext::currentContext(), first.get());
    EXPECT_EQ(pixels[0], 255);
    // This read makes `second` current, so resetting it afterwards destroys the current context.
    ASSERT_TRUE(second->readPixels(0, 0, 1, 1, &pixels));
    EXPECT_EQ(pixels[0], 0);

    // Destroying the current context leaves the thread without one.
    second.reset();
    EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);

    std::string error;
    // A zero width is refused at creation, and the error text says why.
    EXPECT_FALSE(NSOpenGLContext::create(0, 10, &error));
    EXPECT_NE(error.find("at least 1 by 1"), std::string::npos) << error;
}

}  // namespace
