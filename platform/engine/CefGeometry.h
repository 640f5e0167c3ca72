// The engine's small geometry records besides CefRect: a point (CefPoint), a
// size (CefSize), a text range (CefRange, from and to; (-1, -1) is the invalid
// range), insets, and a draggable region of a page (CefDraggableRegion).
// Plain value types; no locks.
#pragma once

#include <climits>

#include "platform/engine/CefRect.h"

struct CefPoint {
    CefPoint() = default;
    CefPoint(int x_value, int y_value) : x(x_value), y(y_value) {}
    friend bool operator==(const CefPoint& a, const CefPoint& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const CefPoint& a, const CefPoint& b) { return !(a == b); }

    int x = 0;
    int y = 0;
};

struct CefSize {
    CefSize() = default;
    CefSize(int width_value, int height_value) : width(width_value), height(height_value) {}
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const CefSize& a, const CefSize& b) {
        return a.width == b.width && a.height == b.height;
    }
    friend bool operator!=(const CefSize& a, const CefSize& b) { return !(a == b); }

    int width = 0;
    int height = 0;
};

// A range of characters, [from, to). The input method's "nothing" is (-1, -1).
struct CefRange {
    CefRange() = default;
    CefRange(int from_value, int to_value) : from(from_value), to(to_value) {}
    static CefRange InvalidRange() { return CefRange(-1, -1); }
    friend bool operator==(const CefRange& a, const CefRange& b) { return a.from == b.from && a.to == b.to; }
    friend bool operator!=(const CefRange& a, const CefRange& b) { return !(a == b); }

    int from = 0;
    int to = 0;
};

struct CefInsets {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// A region of a page that drags the window (draggable) or is excluded from
// such a region (not draggable), in view coordinates.
struct CefDraggableRegion {
    CefDraggableRegion() = default;
    CefDraggableRegion(const CefRect& bounds_value, bool draggable_value)
        : bounds(bounds_value), draggable(draggable_value) {}
    friend bool operator==(const CefDraggableRegion& a, const CefDraggableRegion& b) {
        return a.bounds == b.bounds && a.draggable == b.draggable;
    }

    CefRect bounds;
    bool draggable = false;
};
