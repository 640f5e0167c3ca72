// Records shared by the windowless rendering calls of the host, the render
// handler and the display handler: paint element types, the list of dirty
// rectangles, the screen information a windowless view reports, cursor types
// and the description of a custom cursor, and the accessibility state.
// Plain value types; no locks.
#pragma once

#include <vector>

#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefRect.h"

// The two things a windowless browser paints: its view and, separately, a
// popup widget (a select box's list) that the embedder pastes over the view.
enum cef_paint_element_type_t {
    PET_VIEW = 0,
    PET_POPUP,
};

typedef std::vector<CefRect> RectList;

// What a windowless view tells the engine of its screen. The rectangles are
// in logical pixels.
struct CefScreenInfo {
    float device_scale_factor = 1.0f;
    int depth = 0;
    int depth_per_component = 0;
    int is_monochrome = 0;
    CefRect rect;
    CefRect available_rect;
};

enum cef_cursor_type_t {
    CT_POINTER = 0,
    CT_CROSS,
    CT_HAND,
    CT_IBEAM,
    CT_WAIT,
    CT_HELP,
    CT_EASTRESIZE,
    CT_NORTHRESIZE,
    CT_NORTHEASTRESIZE,
    CT_NORTHWESTRESIZE,
    CT_SOUTHRESIZE,
    CT_SOUTHEASTRESIZE,
    CT_SOUTHWESTRESIZE,
    CT_WESTRESIZE,
    CT_NORTHSOUTHRESIZE,
    CT_EASTWESTRESIZE,
    CT_NORTHEASTSOUTHWESTRESIZE,
    CT_NORTHWESTSOUTHEASTRESIZE,
    CT_COLUMNRESIZE,
    CT_ROWRESIZE,
    CT_MIDDLEPANNING,
    CT_EASTPANNING,
    CT_NORTHPANNING,
    CT_NORTHEASTPANNING,
    CT_NORTHWESTPANNING,
    CT_SOUTHPANNING,
    CT_SOUTHEASTPANNING,
    CT_SOUTHWESTPANNING,
    CT_WESTPANNING,
    CT_MOVE,
    CT_VERTICALTEXT,
    CT_CELL,
    CT_CONTEXTMENU,
    CT_ALIAS,
    CT_PROGRESS,
    CT_NODROP,
    CT_COPY,
    CT_NONE,
    CT_NOTALLOWED,
    CT_ZOOMIN,
    CT_ZOOMOUT,
    CT_GRAB,
    CT_GRABBING,
    CT_MIDDLE_PANNING_VERTICAL,
    CT_MIDDLE_PANNING_HORIZONTAL,
    CT_CUSTOM,
    CT_DND_NONE,
    CT_DND_MOVE,
    CT_DND_COPY,
    CT_DND_LINK,
};

// A custom cursor (type CT_CUSTOM): a BGRA bitmap of `size` pixels; the
// buffer belongs to the engine and is valid only during the call.
struct CefCursorInfo {
    CefPoint hotspot;
    float image_scale_factor = 1.0f;
    void* buffer = nullptr;
    CefSize size;
};

// Accessibility (and other engine features) switched on, off, or left to the
// engine's default.
enum cef_state_t {
    STATE_DEFAULT = 0,
    STATE_ENABLED,
    STATE_DISABLED,
};
