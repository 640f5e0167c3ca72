// The engine's input records that a windowless view fills and hands to the
// browser host (CefBrowserHost::Send*Event, the drag target calls, the input
// method calls): event flags, key events, mouse events, touch events, mouse
// buttons, drag operations and the underlines of an input-method composition.
//
// The numeric values are the engine's; the shell converts the platform's
// events to them and tests compare them as numbers. Plain value types; no
// locks.
#pragma once

#include <cstdint>

#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefSettings.h"

// The platform's own event behind an engine key event (an NSEvent on macOS);
// opaque to the engine.
typedef void* CefEventHandle;

// Modifier and state flags of an input event (bit flags).
enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
    EVENTFLAG_ALTGR_DOWN = 1 << 12,
    EVENTFLAG_IS_REPEAT = 1 << 13,
};

enum cef_key_event_type_t {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR,
};

// A key event. Characters are single UTF-16 units (0: none). Fields not set
// stay 0.
struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    char16_t character = 0;
    char16_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};

enum cef_mouse_button_type_t {
    MBT_LEFT = 0,
    MBT_MIDDLE,
    MBT_RIGHT,
};

// A mouse position in the view's logical pixels (origin top left) with the
// event's flags.
struct CefMouseEvent {
    int x = 0;
    int y = 0;
    uint32_t modifiers = 0;
};

enum cef_touch_event_type_t {
    CEF_TET_RELEASED = 0,
    CEF_TET_PRESSED,
    CEF_TET_MOVED,
    CEF_TET_CANCELLED,
};

enum cef_pointer_type_t {
    CEF_POINTER_TYPE_TOUCH = 0,
    CEF_POINTER_TYPE_MOUSE,
    CEF_POINTER_TYPE_PEN,
    CEF_POINTER_TYPE_ERASER,
    CEF_POINTER_TYPE_UNKNOWN,
};

// One touch point, in the view's logical pixels.
struct CefTouchEvent {
    int id = 0;
    float x = 0;
    float y = 0;
    float radius_x = 0;
    float radius_y = 0;
    float rotation_angle = 0;
    float pressure = 0;
    cef_touch_event_type_t type = CEF_TET_RELEASED;
    uint32_t modifiers = 0;
    cef_pointer_type_t pointer_type = CEF_POINTER_TYPE_TOUCH;
};

// Drag-and-drop operations (bit flags); the same values as the platform's
// drag-operation masks.
enum cef_drag_operations_mask_t : unsigned int {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    DRAG_OPERATION_EVERY = 0xFFFFFFFFu,
};

enum cef_composition_underline_style_t {
    CEF_CUS_SOLID = 0,
    CEF_CUS_DOT,
    CEF_CUS_DASH,
    CEF_CUS_NONE,
};

// One underline of the text being composed by an input method; colours are
// 32-bit ARGB.
struct CefCompositionUnderline {
    CefRange range;
    cef_color_t color = 0;
    cef_color_t background_color = 0;
    int thick = 0;
    cef_composition_underline_style_t style = CEF_CUS_SOLID;
};
