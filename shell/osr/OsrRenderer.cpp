#include "shell/osr/OsrRenderer.h"

#include <GL/gl.h>

#include <algorithm>

namespace client {

namespace {

// The full-view quad, interleaved as texture coordinate (s, t) then position
// (x, y, z). Texture row 0 (the top of the page) lands at the top edge (y = 1).
const GLfloat kQuadVertices[] = {
    0.0f, 1.0f, -1.0f, -1.0f, 0.0f,  //
    1.0f, 1.0f, 1.0f,  -1.0f, 0.0f,  //
    1.0f, 0.0f, 1.0f,  1.0f,  0.0f,  //
    0.0f, 0.0f, -1.0f, 1.0f,  0.0f,  //
};

// `rect` cut to the buffer's area (0, 0, width, height); empty when it lies
// outside.
CefRect ClipToBuffer(const CefRect& rect, int width, int height) {
    const long left = std::max<long>(rect.x, 0);
    const long top = std::max<long>(rect.y, 0);
    const long right = std::min<long>(static_cast<long>(rect.x) + rect.width, width);
    const long bottom = std::min<long>(static_cast<long>(rect.y) + rect.height, height);
    if (right <= left || bottom <= top) return CefRect();
    return CefRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                   static_cast<int>(bottom - top));
}

}  // namespace

OsrRenderer::OsrRenderer(const OsrRendererSettings& settings) : settings_(settings) {}

OsrRenderer::~OsrRenderer() {
    if (texture_id_ != 0) glDeleteTextures(1, &texture_id_);
}

bool OsrRenderer::IsTransparent() const {
    return (settings_.background_color >> 24) == 0;
}

void OsrRenderer::Initialize() {
    if (initialized_) return;

    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);

    if (IsTransparent()) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    } else {
        // The clear colour is opaque whatever the alpha byte says.
        const cef_color_t color = settings_.background_color;
        glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(color & 0xFF) / 255.0f, 1.0f);
    }

    // Rows of the engine's buffers are not padded.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    glGenTextures(1, &texture_id_);
    glBindTexture(GL_TEXTURE_2D, texture_id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    initialized_ = true;
}

void OsrRenderer::Render() {
    if (view_width_ == 0 || view_height_ == 0) return;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, view_width_, view_height_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();

    // A red-to-blue gradient behind the page, visible where the page is
    // transparent.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glBegin(GL_QUADS);
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glColor4f(0.0f, 0.0f, 1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    glPopAttrib();

    // The spin goes to the projection matrix, the current one.
    if (spin_x_ != 0) glRotatef(-spin_x_, 1.0f, 0.0f, 0.0f);
    if (spin_y_ != 0) glRotatef(-spin_y_, 0.0f, 1.0f, 0.0f);

    const bool transparent = IsTransparent();
    if (transparent) {
        // The engine's pixels carry premultiplied alpha.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
    }

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_id_);
    glInterleavedArrays(GL_T2F_V3F, 0, kQuadVertices);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisable(GL_TEXTURE_2D);

    if (transparent) glDisable(GL_BLEND);

    if (settings_.show_update_rect && update_rect_.width >= 1 && update_rect_.height >= 1) {
        const int left = update_rect_.x + 1;
        const int right = update_rect_.x + update_rect_.width;
        const int top = update_rect_.y;
        const int bottom = update_rect_.y + update_rect_.height - 1;

        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // Pixel coordinates with the origin at the top left.
        glOrtho(0, view_width_, view_height_, 0, 0, 1);

        glLineWidth(1);
        glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
        glBegin(GL_LINE_STRIP);
        glVertex2i(left, top);
        glVertex2i(right, top);
        glVertex2i(right, bottom);
        glVertex2i(left, bottom);
        glVertex2i(left, top);
        glEnd();

        glPopMatrix();
        glPopAttrib();
    }
}

void OsrRenderer::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    (void)browser;
    if (!show) ClearPopupRects();
}

void OsrRenderer::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    (void)browser;
    if (rect.width <= 0 || rect.height <= 0) return;
    requested_popup_rect_ = rect;
    popup_rect_ = GetPopupRectInWebView(requested_popup_rect_);
}

CefRect OsrRenderer::GetPopupRectInWebView(const CefRect& original) const {
    CefRect rect(original);
    // Moved left or up to fit inside the view, never past its origin; a popup
    // larger than the view keeps its size and is clipped at upload.
    rect.x = std::max(rect.x, 0);
    if (static_cast<long>(rect.x) + rect.width > view_width_)
        rect.x = static_cast<int>(std::max<long>(static_cast<long>(view_width_) - rect.width, 0));
    rect.y = std::max(rect.y, 0);
    if (static_cast<long>(rect.y) + rect.height > view_height_)
        rect.y = static_cast<int>(std::max<long>(static_cast<long>(view_height_) - rect.height, 0));
    return rect;
}

void OsrRenderer::ClearPopupRects() {
    popup_rect_ = CefRect();
    requested_popup_rect_ = CefRect();
}

void OsrRenderer::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                          const RectList& dirtyRects, const void* buffer, int width, int height) {
    (void)browser;
    // A buffer without pixels has nothing to upload (and would leave the view
    // size at 0 or negative).
    if (!buffer || width <= 0 || height <= 0) return;

    if (!initialized_) Initialize();

    const bool transparent = IsTransparent();
    if (transparent) glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_id_);

    if (type == PET_VIEW) {
        const int old_width = view_width_;
        const int old_height = view_height_;
        view_width_ = width;
        view_height_ = height;

        // An empty dirty list outlines nothing.
        if (settings_.show_update_rect) update_rect_ = dirtyRects.empty() ? CefRect() : dirtyRects[0];

        glPixelStorei(GL_UNPACK_ROW_LENGTH, view_width_);

        if (old_width != view_width_ || old_height != view_height_ ||
            (dirtyRects.size() == 1 && dirtyRects[0] == CefRect(0, 0, view_width_, view_height_))) {
            // Upload the whole buffer.
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, view_width_, view_height_, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
        } else {
            // Upload each dirty rectangle straight from the buffer; rectangles
            // reaching outside the buffer are cut to it, so nothing is read
            // past its end.
            for (const CefRect& dirty : dirtyRects) {
                const CefRect rect = ClipToBuffer(dirty, width, height);
                if (rect.IsEmpty()) continue;
                glPixelStorei(GL_UNPACK_SKIP_PIXELS, rect.x);
                glPixelStorei(GL_UNPACK_SKIP_ROWS, rect.y);
                glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height, GL_BGRA,
                                GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
            }
        }
    } else if (type == PET_POPUP && popup_rect_.width > 0 && popup_rect_.height > 0) {
        int skip_pixels = 0;
        int skip_rows = 0;
        int x = popup_rect_.x;
        int y = popup_rect_.y;
        int w = width;
        int h = height;

        // Crop the popup buffer to the view's area.
        if (x < 0) {
            skip_pixels = -x;
            x = 0;
        }
        if (y < 0) {
            skip_rows = -y;
            y = 0;
        }
        // Skipped columns and rows are not read, so they leave the width and
        // height too; otherwise each row would be read past its end.
        w -= skip_pixels;
        h -= skip_rows;
        if (x + w > view_width_) w = view_width_ - x;
        if (y + h > view_height_) h = view_height_ - y;

        if (w > 0 && h > 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
        }
    }

    glDisable(GL_TEXTURE_2D);
    if (transparent) glDisable(GL_BLEND);
}

void OsrRenderer::SetSpin(float spinX, float spinY) {
    spin_x_ = spinX;
    spin_y_ = spinY;
}

void OsrRenderer::IncrementSpin(float spinDX, float spinDY) {
    spin_x_ -= spinDX;
    spin_y_ -= spinDY;
}

}  // namespace client
