// An image the engine hands over (favicons, drag images): one bitmap of
// width by height pixels, 32-bit BGRA, with its scale factor. This build
// keeps the bytes and never decodes or draws them.
//
// Made with Create() (empty), held through CefRefPtr. Threads: one thread at a
// time (the engine's UI thread).
#pragma once

#include <cstddef>
#include <string>

#include "platform/engine/CefBase.h"

class CefImage : public CefBaseRefCounted {
public:
    static CefRefPtr<CefImage> Create() { return new CefImage(); }

    bool IsEmpty() { return width_ == 0 || height_ == 0; }
    size_t GetWidth() { return width_; }
    size_t GetHeight() { return height_; }
    float GetScaleFactor() { return scale_; }
    // Replaces the bitmap with a copy of `size` bytes (width * height * 4
    // expected); false, and nothing kept, for a size that does not match.
    bool AddBitmap(float scale_factor, int pixel_width, int pixel_height, const void* pixel_data,
                   size_t size) {
        if (pixel_width <= 0 || pixel_height <= 0 || !pixel_data ||
            size != static_cast<size_t>(pixel_width) * static_cast<size_t>(pixel_height) * 4) {
            return false;
        }
        scale_ = scale_factor;
        width_ = static_cast<size_t>(pixel_width);
        height_ = static_cast<size_t>(pixel_height);
        pixels_.assign(static_cast<const char*>(pixel_data), size);
        return true;
    }
    const std::string& pixels() const { return pixels_; }

private:
    CefImage() = default;
    ~CefImage() override = default;

    size_t width_ = 0;
    size_t height_ = 0;
    float scale_ = 1.0f;
    std::string pixels_;
    IMPLEMENT_REFCOUNTING(CefImage);
};
