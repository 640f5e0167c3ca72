// The windowless renderer drawing into a real off-screen OpenGL context (Mesa):
// every check reads the pixels back. A machine without a usable context fails
// these tests with the context's error.
#include "shell/osr/OsrRenderer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/NSOpenGLContext.h"

namespace {

struct Rgba {
    int r, g, b, a;
};

bool Near(const Rgba& actual, const Rgba& expected, int tolerance = 2) {
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance;
}

std::string Text(const Rgba& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

// A paint buffer as the engine makes it: BGRA bytes, the first row the top.
class Buffer {
public:
    Buffer(int width, int height, Rgba fill) : width_(width), height_(height), bytes_(width * height * 4) {
        Fill(CefRect(0, 0, width, height), fill);
    }
    void Fill(const CefRect& rect, Rgba c) {
        for (int y = rect.y; y < rect.y + rect.height; ++y)
            for (int x = rect.x; x < rect.x + rect.width; ++x) Set(x, y, c);
    }
    void Set(int x, int y, Rgba c) {
        uint8_t* p = &bytes_[(y * width_ + x) * 4];
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
        p[3] = static_cast<uint8_t>(c.a);
    }
    const void* data() const { return bytes_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::vector<uint8_t> bytes_;
};

const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kWhite{255, 255, 255, 255};
const Rgba kYellow{255, 255, 0, 255};
const Rgba kGrey{128, 128, 128, 255};

OsrRendererSettings Opaque(bool showUpdateRect = false) {
    OsrRendererSettings settings;
    settings.background_color = 0xFFFFFFFF;
    settings.show_update_rect = showUpdateRect;
    return settings;
}

class OsrRendererTest : public ::testing::Test {
protected:
    void MakeContext(int width, int height) {
        std::string error;
        context_ = NSOpenGLContext::create(width, height, &error);
        ASSERT_TRUE(context_) << error;
        ASSERT_TRUE(context_->makeCurrentContext()) << context_->lastError();
    }
    void TearDown() override {
        renderer_.reset();  // deletes its texture while the context is current
        NSOpenGLContext::clearCurrentContext();
    }

    void Paint(cef_paint_element_type_t type, const Buffer& buffer, const RectList& dirty) {
        renderer_->OnPaint(nullptr, type, dirty, buffer.data(), buffer.width(), buffer.height());
    }
    void PaintWhole(const Buffer& buffer) {
        Paint(PET_VIEW, buffer, {CefRect(0, 0, buffer.width(), buffer.height())});
    }
    void Frame() {
        renderer_->Render();
        context_->flushBuffer();
    }
    // The drawn pixel at (x, y) counted from the top left, as the page is.
    Rgba At(int x, int y) {
        std::vector<uint8_t> pixel;
        EXPECT_TRUE(context_->readPixels(x, context_->drawableHeight() - 1 - y, 1, 1, &pixel));
        if (pixel.size() != 4) return Rgba{-1, -1, -1, -1};
        return Rgba{pixel[0], pixel[1], pixel[2], pixel[3]};
    }

    std::shared_ptr<NSOpenGLContext> context_;
    std::unique_ptr<client::OsrRenderer> renderer_;
};

TEST_F(OsrRendererTest, NothingIsDrawnBeforeTheFirstViewPaint) {
    MakeContext(4, 4);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Frame();
    EXPECT_TRUE(Near(At(1, 1), kGreen)) << Text(At(1, 1));
    EXPECT_EQ(renderer_->GetViewWidth(), 0);
    // A buffer without pixels does not count as a view paint.
    Buffer empty(1, 1, kRed);
    renderer_->OnPaint(nullptr, PET_VIEW, {}, empty.data(), 0, 5);
    renderer_->OnPaint(nullptr, PET_VIEW, {}, nullptr, 4, 4);
    Frame();
    EXPECT_TRUE(Near(At(1, 1), kGreen)) << Text(At(1, 1));
}

TEST_F(OsrRendererTest, ViewBufferFillsTheViewWithTheFirstRowAtTheTop) {
    MakeContext(8, 6);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    Buffer page(8, 6, kRed);
    page.Fill(CefRect(4, 0, 4, 3), kGreen);  // top right
    page.Fill(CefRect(0, 3, 4, 3), kBlue);   // bottom left
    page.Fill(CefRect(4, 3, 4, 3), kWhite);  // bottom right
    PaintWhole(page);
    Frame();
    EXPECT_EQ(renderer_->GetViewWidth(), 8);
    EXPECT_EQ(renderer_->GetViewHeight(), 6);
    EXPECT_TRUE(Near(At(0, 0), kRed)) << Text(At(0, 0));
    EXPECT_TRUE(Near(At(7, 0), kGreen)) << Text(At(7, 0));
    EXPECT_TRUE(Near(At(0, 5), kBlue)) << Text(At(0, 5));
    EXPECT_TRUE(Near(At(7, 5), kWhite)) << Text(At(7, 5));
    EXPECT_TRUE(Near(At(3, 2), kRed)) << Text(At(3, 2));
    EXPECT_TRUE(Near(At(4, 3), kWhite)) << Text(At(4, 3));

    // Initialising again keeps the texture; destruction deletes it.
    const unsigned int texture = renderer_->texture_id();
    ASSERT_NE(texture, 0u);
    renderer_->Initialize();
    EXPECT_EQ(renderer_->texture_id(), texture);
    EXPECT_TRUE(glIsTexture(texture));
    renderer_.reset();
    EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(OsrRendererTest, SameSizePaintsUploadOnlyTheirDirtyRectangles) {
    MakeContext(8, 6);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    PaintWhole(Buffer(8, 6, kRed));

    // The new buffer is all blue, but only (2, 1, 3, 2) is dirty.
    Paint(PET_VIEW, Buffer(8, 6, kBlue), {CefRect(2, 1, 3, 2)});
    Frame();
    EXPECT_TRUE(Near(At(2, 1), kBlue)) << Text(At(2, 1));
    EXPECT_TRUE(Near(At(4, 2), kBlue)) << Text(At(4, 2));
    EXPECT_TRUE(Near(At(1, 1), kRed)) << Text(At(1, 1));
    EXPECT_TRUE(Near(At(5, 1), kRed)) << Text(At(5, 1));
    EXPECT_TRUE(Near(At(2, 3), kRed)) << Text(At(2, 3));

    // Two rectangles that together cover the view each upload; one reaching
    // past the buffer is cut to it; an empty list uploads nothing.
    Paint(PET_VIEW, Buffer(8, 6, kGreen), {CefRect(0, 0, 8, 3), CefRect(-4, 3, 100, 100)});
    Frame();
    EXPECT_TRUE(Near(At(0, 0), kGreen)) << Text(At(0, 0));
    EXPECT_TRUE(Near(At(7, 5), kGreen)) << Text(At(7, 5));
    Paint(PET_VIEW, Buffer(8, 6, kWhite), {});
    Frame();
    EXPECT_TRUE(Near(At(3, 3), kGreen)) << Text(At(3, 3));

    // One dirty rectangle equal to the whole view uploads the whole buffer.
    Paint(PET_VIEW, Buffer(8, 6, kYellow), {CefRect(0, 0, 8, 6)});
    Frame();
    EXPECT_TRUE(Near(At(0, 0), kYellow)) << Text(At(0, 0));
    EXPECT_TRUE(Near(At(7, 5), kYellow)) << Text(At(7, 5));
}

TEST_F(OsrRendererTest, ANewSizeUploadsTheWholeBufferWhateverTheDirtyList) {
    MakeContext(8, 6);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    PaintWhole(Buffer(4, 3, kRed));
    Paint(PET_VIEW, Buffer(8, 6, kBlue), {CefRect(0, 0, 1, 1)});
    Frame();
    EXPECT_EQ(renderer_->GetViewWidth(), 8);
    EXPECT_TRUE(Near(At(7, 5), kBlue)) << Text(At(7, 5));
    EXPECT_TRUE(Near(At(4, 3), kBlue)) << Text(At(4, 3));
}

TEST_F(OsrRendererTest, PopupRectanglesAreMovedIntoTheView) {
    MakeContext(4, 4);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    PaintWhole(Buffer(400, 300, kRed));

    struct Case {
        CefRect given;
        CefRect expected;
    };
    const Case cases[] = {
        {CefRect(200, 10, 300, 50), CefRect(100, 10, 300, 50)},  // moved left to fit
        {CefRect(0, 10, 500, 50), CefRect(0, 10, 500, 50)},      // wider than the view: x 0, width kept
        {CefRect(50, 280, 20, 50), CefRect(50, 250, 20, 50)},    // moved up to fit
        {CefRect(-30, -5, 20, 10), CefRect(0, 0, 20, 10)},       // never before the origin
        {CefRect(10, 20, 30, 40), CefRect(10, 20, 30, 40)},      // inside: unchanged
    };
    for (const Case& c : cases) {
        renderer_->OnPopupSize(nullptr, c.given);
        EXPECT_EQ(renderer_->requested_popup_rect(), c.given);
        EXPECT_EQ(renderer_->popup_rect(), c.expected)
            << c.given.x << "," << c.given.y << " -> " << renderer_->popup_rect().x << ","
            << renderer_->popup_rect().y;
    }

    // A size of 0 either way is ignored; hiding clears both rectangles.
    renderer_->OnPopupSize(nullptr, CefRect(1, 1, 0, 10));
    renderer_->OnPopupSize(nullptr, CefRect(1, 1, 10, -1));
    EXPECT_EQ(renderer_->popup_rect(), CefRect(10, 20, 30, 40));
    renderer_->OnPopupShow(nullptr, true);
    EXPECT_EQ(renderer_->popup_rect(), CefRect(10, 20, 30, 40));
    renderer_->OnPopupShow(nullptr, false);
    EXPECT_TRUE(renderer_->popup_rect().IsEmpty());
    EXPECT_TRUE(renderer_->requested_popup_rect().IsEmpty());
    renderer_->OnPopupSize(nullptr, CefRect(1, 1, 5, 5));
    renderer_->ClearPopupRects();
    EXPECT_EQ(renderer_->popup_rect(), CefRect());
    EXPECT_EQ(renderer_->requested_popup_rect(), CefRect());
}

TEST_F(OsrRendererTest, PopupBufferIsPastedAtThePopupRectangleAndClippedToTheView) {
    MakeContext(8, 6);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    PaintWhole(Buffer(8, 6, kGrey));

    // Without a popup rectangle a popup buffer uploads nothing.
    Paint(PET_POPUP, Buffer(3, 2, kRed), {CefRect(0, 0, 3, 2)});
    Frame();
    EXPECT_TRUE(Near(At(0, 0), kGrey)) << Text(At(0, 0));

    // A popup 10 wide at x 0 in an 8-wide view: only its first 8 columns land.
    renderer_->OnPopupSize(nullptr, CefRect(0, 2, 10, 2));
    Buffer popup(10, 2, kBlue);
    popup.Fill(CefRect(7, 0, 1, 2), kYellow);  // the view's last column
    popup.Fill(CefRect(8, 0, 2, 2), kRed);     // past the view
    Paint(PET_POPUP, popup, {CefRect(0, 0, 10, 2)});
    Frame();
    EXPECT_TRUE(Near(At(0, 2), kBlue)) << Text(At(0, 2));
    EXPECT_TRUE(Near(At(6, 3), kBlue)) << Text(At(6, 3));
    EXPECT_TRUE(Near(At(7, 2), kYellow)) << Text(At(7, 2));
    EXPECT_TRUE(Near(At(0, 1), kGrey)) << Text(At(0, 1));
    EXPECT_TRUE(Near(At(0, 4), kGrey)) << Text(At(0, 4));

    // A popup moved inside the view lands at its clamped place; rows past the
    // bottom are cut.
    renderer_->OnPopupSize(nullptr, CefRect(7, 5, 3, 3));  // moved to (5, 3)
    Buffer small(3, 4, kGreen);                            // one row taller than its rectangle
    Paint(PET_POPUP, small, {CefRect(0, 0, 3, 4)});
    Frame();
    EXPECT_TRUE(Near(At(5, 3), kGreen)) << Text(At(5, 3));
    EXPECT_TRUE(Near(At(7, 5), kGreen)) << Text(At(7, 5));
    EXPECT_TRUE(Near(At(4, 5), kGrey)) << Text(At(4, 5));
}

TEST_F(OsrRendererTest, ClearColourFollowsTheBackgroundAlpha) {
    MakeContext(2, 2);
    struct Case {
        cef_color_t background;
        float expected[4];
    };
    const Case cases[] = {
        {0x00000000, {0, 0, 0, 0}},
        {0x00FF8040, {0, 0, 0, 0}},  // alpha 0: transparent whatever the colour
        {0x01336699, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}},
        {0x80FF0000, {1, 0, 0, 1}},  // any alpha above 0 gives an opaque clear colour
    };
    for (const Case& c : cases) {
        OsrRendererSettings settings;
        settings.background_color = c.background;
        client::OsrRenderer renderer(settings);
        EXPECT_EQ(renderer.IsTransparent(), (c.background >> 24) == 0);
        renderer.Initialize();
        float clear[4] = {-1, -1, -1, -1};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(clear[i], c.expected[i], 0.01) << std::hex << c.background << " " << i;
    }
}

TEST_F(OsrRendererTest, TransparentPagesShowTheGradientThroughPremultipliedBlending) {
    MakeContext(4, 6);
    renderer_.reset(new client::OsrRenderer(OsrRendererSettings()));  // background 0: transparent
    Buffer page(4, 6, Rgba{0, 0, 0, 0});                              // fully transparent
    page.Fill(CefRect(0, 5, 2, 1), Rgba{0, 128, 0, 128});             // half-covering green in the bottom row
    PaintWhole(page);
    Frame();

    // The gradient runs from red at the bottom edge to blue at the top; pixel
    // centres of row r from the top sit at t = (r + 0.5) / 6 below the top.
    auto gradient = [](int rowFromTop) {
        const double towardsBottom = (rowFromTop + 0.5) / 6.0;
        return Rgba{static_cast<int>(255 * towardsBottom + 0.5), 0,
                    static_cast<int>(255 * (1 - towardsBottom) + 0.5), 255};
    };
    EXPECT_TRUE(Near(At(3, 0), gradient(0), 3)) << Text(At(3, 0));
    EXPECT_TRUE(Near(At(3, 5), gradient(5), 3)) << Text(At(3, 5));
    // Premultiplied: source + (1 - source alpha) * destination.
    const Rgba under = gradient(5);
    const Rgba blended{(under.r + 1) / 2, 128, (under.b + 1) / 2, 255};
    EXPECT_TRUE(Near(At(0, 5), blended, 3)) << Text(At(0, 5)) << " expected " << Text(blended);

    // With an opaque background the same page hides the gradient: no blending.
    renderer_.reset(new client::OsrRenderer(Opaque()));
    PaintWhole(page);
    Frame();
    EXPECT_TRUE(Near(At(3, 0), Rgba{0, 0, 0, 0}, 0)) << Text(At(3, 0));
}

TEST_F(OsrRendererTest, UpdateRectangleIsOutlinedInRed) {
    MakeContext(64, 80);
    renderer_.reset(new client::OsrRenderer(Opaque(true)));
    PaintWhole(Buffer(64, 80, kGrey));
    Paint(PET_VIEW, Buffer(64, 80, kGrey), {CefRect(10, 20, 30, 40), CefRect(0, 0, 2, 2)});
    EXPECT_EQ(renderer_->update_rect(), CefRect(10, 20, 30, 40));
    Frame();

    // The outline runs through (11, 20), (40, 20), (40, 59), (11, 59); a line on
    // a pixel edge may land on either side of it.
    auto redNear = [this](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Near(At(x + dx, y + dy), kRed, 8)) return true;
        return false;
    };
    EXPECT_TRUE(redNear(25, 20));   // top edge
    EXPECT_TRUE(redNear(25, 59));   // bottom edge
    EXPECT_TRUE(redNear(11, 40));   // left edge
    EXPECT_TRUE(redNear(40, 40));   // right edge
    EXPECT_FALSE(redNear(25, 40));  // inside
    EXPECT_FALSE(redNear(5, 40));   // outside
    EXPECT_FALSE(redNear(50, 70));
    EXPECT_FALSE(redNear(1, 1));  // only the first dirty rectangle is outlined

    // An empty dirty list outlines nothing.
    Paint(PET_VIEW, Buffer(64, 80, kGrey), {});
    EXPECT_TRUE(renderer_->update_rect().IsEmpty());
    Frame();
    EXPECT_FALSE(redNear(25, 20));

    // Without the setting there is no outline.
    renderer_.reset(new client::OsrRenderer(Opaque(false)));
    PaintWhole(Buffer(64, 80, kGrey));
    Paint(PET_VIEW, Buffer(64, 80, kGrey), {CefRect(10, 20, 30, 40)});
    Frame();
    EXPECT_FALSE(redNear(25, 20));
    EXPECT_TRUE(renderer_->update_rect().IsEmpty());
}

TEST_F(OsrRendererTest, SpinRotatesTheQuad) {
    MakeContext(8, 6);
    renderer_.reset(new client::OsrRenderer(Opaque()));
    Buffer page(8, 6, kRed);
    page.Fill(CefRect(4, 0, 4, 3), kGreen);  // top right
    page.Fill(CefRect(0, 3, 8, 3), kBlue);   // bottom half
    PaintWhole(page);

    // Half a turn about the Y axis mirrors left and right.
    renderer_->SetSpin(0, 180);
    Frame();
    EXPECT_TRUE(Near(At(0, 0), kGreen)) << Text(At(0, 0));
    EXPECT_TRUE(Near(At(7, 0), kRed)) << Text(At(7, 0));
    EXPECT_TRUE(Near(At(0, 5), kBlue)) << Text(At(0, 5));

    // Increments subtract; half a turn about X as well mirrors top and bottom.
    renderer_->IncrementSpin(-180, 0);
    EXPECT_FLOAT_EQ(renderer_->spin_x(), 180);
    EXPECT_FLOAT_EQ(renderer_->spin_y(), 180);
    Frame();
    EXPECT_TRUE(Near(At(0, 5), kGreen)) << Text(At(0, 5));
    EXPECT_TRUE(Near(At(7, 5), kRed)) << Text(At(7, 5));
    EXPECT_TRUE(Near(At(3, 0), kBlue)) << Text(At(3, 0));

    renderer_->SetSpin(0, 0);
    Frame();
    EXPECT_TRUE(Near(At(7, 0), kGreen)) << Text(At(7, 0));
}

}  // namespace
