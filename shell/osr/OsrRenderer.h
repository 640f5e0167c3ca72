// OsrRenderer: turns the engine's off-screen paint buffers into one OpenGL
// texture and draws it as a full-view quad with the fixed-function pipeline.
// It keeps the popup rectangle (select boxes and similar widgets arrive as a
// separate buffer pasted into the view texture), an optional red outline of the
// last updated rectangle, and a rotation (the spin) that the view's rotating
// drag applies to the quad.
//
// Buffers are 32-bit BGRA, the first row the top of the page; they are
// uploaded straight from the engine's memory through the unpack row length and
// skip settings, never copied. Sizes and rectangles are device pixels.
//
// Contract: OnPaint and Render need the view's OpenGL context current on the
// calling thread (the windowless window makes it current around each paint);
// the destructor deletes the texture and so needs that context current when a
// texture was made. The browser arguments are not used. Main thread only; no
// locks. A plain class held by value inside the windowless window.
#pragma once

#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRect.h"
#include "platform/engine/CefRenderTypes.h"
#include "shell/osr/OsrRendererSettings.h"

namespace client {

class OsrRenderer {
public:
    explicit OsrRenderer(const OsrRendererSettings& settings);
    ~OsrRenderer();
    OsrRenderer(const OsrRenderer&) = delete;
    OsrRenderer& operator=(const OsrRenderer&) = delete;

    // One-time GL set-up (clear colour, unpack alignment, the texture); later
    // calls do nothing.
    void Initialize();
    // Draws the frame: background gradient, the spun textured quad, and the
    // update outline when asked for. Nothing before the first view paint.
    void Render();

    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
    // Keeps the popup rectangle, moved inside the view where it fits; sizes of
    // 0 or less are ignored.
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
    // Uploads the dirty parts of a view buffer, or a popup buffer into the
    // popup rectangle (clipped to the view). `buffer` holds width * height
    // BGRA pixels.
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height);

    void ClearPopupRects();
    const CefRect& popup_rect() const { return popup_rect_; }
    const CefRect& requested_popup_rect() const { return requested_popup_rect_; }

    void SetSpin(float spinX, float spinY);
    // Subtracts the deltas from the spin.
    void IncrementSpin(float spinDX, float spinDY);

    // Read access for the view and for checks.
    int GetViewWidth() const { return view_width_; }
    int GetViewHeight() const { return view_height_; }
    unsigned int texture_id() const { return texture_id_; }
    const CefRect& update_rect() const { return update_rect_; }
    float spin_x() const { return spin_x_; }
    float spin_y() const { return spin_y_; }
    // True when the background colour's alpha is 0 (transparent painting).
    bool IsTransparent() const;

private:
    CefRect GetPopupRectInWebView(const CefRect& original) const;

    const OsrRendererSettings settings_;
    bool initialized_ = false;
    unsigned int texture_id_ = 0;
    int view_width_ = 0;
    int view_height_ = 0;
    CefRect popup_rect_;
    CefRect requested_popup_rect_;
    float spin_x_ = 0;
    float spin_y_ = 0;
    CefRect update_rect_;
};

}  // namespace client
