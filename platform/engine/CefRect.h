// CefRect: the engine's integer rectangle (x, y, width, height) in the
// caller's coordinates. A plain value type.
#pragma once

struct CefRect {
    CefRect() = default;
    CefRect(int x_value, int y_value, int width_value, int height_value)
        : x(x_value), y(y_value), width(width_value), height(height_value) {}
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const CefRect& a, const CefRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
