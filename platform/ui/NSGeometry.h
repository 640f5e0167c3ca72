// Geometry of the windowing layer, in AppKit's terms: points as doubles, the
// origin at the bottom-left corner of the main screen, y growing upwards. A
// rectangle's origin is its bottom-left corner.
//
// Plain value types and free functions; no state.
#pragma once

typedef double CGFloat;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

inline NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return NSPoint{x, y};
}

inline NSSize NSMakeSize(CGFloat width, CGFloat height) {
    return NSSize{width, height};
}

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return NSRect{NSPoint{x, y}, NSSize{width, height}};
}

const NSRect NSZeroRect = NSRect{};

inline CGFloat NSMinX(const NSRect& rect) {
    return rect.origin.x;
}
inline CGFloat NSMinY(const NSRect& rect) {
    return rect.origin.y;
}
inline CGFloat NSMaxX(const NSRect& rect) {
    return rect.origin.x + rect.size.width;
}
inline CGFloat NSMaxY(const NSRect& rect) {
    return rect.origin.y + rect.size.height;
}
inline CGFloat NSWidth(const NSRect& rect) {
    return rect.size.width;
}
inline CGFloat NSHeight(const NSRect& rect) {
    return rect.size.height;
}
inline bool NSIsEmptyRect(const NSRect& rect) {
    return !(rect.size.width > 0 && rect.size.height > 0);
}
inline bool NSEqualRects(const NSRect& a, const NSRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}
