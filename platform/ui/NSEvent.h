// NSEvent: an input event of the headless windowing layer, with AppKit's event
// types, modifier flags, scroll and touch phases and key codes, so that code
// written against AppKit reads the same numbers here. Application-defined
// events carry the action their sender wants done when the event is dispatched.
//
// An event is a plain record: the sender (the application's event dispatch, or
// a test playing the system's part) fills the fields that AppKit would give an
// event of that type; the others keep their zero defaults. Locations are window
// points with the origin at the bottom-left corner of the window's content area.
// Characters are UTF-16, as AppKit's strings.
//
// Process-wide state, main thread only (as in AppKit):
// - the modifier keys held right now (AppKit's class method +modifierFlags),
//   answered by currentModifierFlags() and set by whoever delivers keys;
// - the event being dispatched (NSApp's currentEvent), set by dispatch();
// - local event monitors: addLocalMonitorForEventsMatchingMask installs a
//   handler that sees every dispatched event of the mask before it reaches its
//   target; the handler's answer is the event to deliver (null swallows it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSGeometry.h"

class NSView;
class NSWindow;

enum NSEventType {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeMouseEntered = 8,
    NSEventTypeMouseExited = 9,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
    NSEventTypeAppKitDefined = 13,
    NSEventTypeSystemDefined = 14,
    NSEventTypeApplicationDefined = 15,
    NSEventTypePeriodic = 16,
    NSEventTypeCursorUpdate = 17,
    NSEventTypeRotate = 18,
    NSEventTypeBeginGesture = 19,
    NSEventTypeEndGesture = 20,
    NSEventTypeScrollWheel = 22,
    NSEventTypeTabletPoint = 23,
    NSEventTypeTabletProximity = 24,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
    NSEventTypeOtherMouseDragged = 27,
    NSEventTypeGesture = 29,
    NSEventTypeMagnify = 30,
    NSEventTypeSwipe = 31,
};

typedef unsigned long long NSEventMask;
inline NSEventMask NSEventMaskFromType(NSEventType type) {
    return 1ULL << static_cast<unsigned>(type);
}
constexpr NSEventMask NSEventMaskScrollWheel = 1ULL << NSEventTypeScrollWheel;
constexpr NSEventMask NSEventMaskAny = ~0ULL;

typedef unsigned long NSEventModifierFlags;
enum : unsigned long {
    NSEventModifierFlagCapsLock = 1UL << 16,
    NSEventModifierFlagShift = 1UL << 17,
    NSEventModifierFlagControl = 1UL << 18,
    NSEventModifierFlagOption = 1UL << 19,
    NSEventModifierFlagCommand = 1UL << 20,
    NSEventModifierFlagNumericPad = 1UL << 21,
    NSEventModifierFlagHelp = 1UL << 22,
    NSEventModifierFlagFunction = 1UL << 23,
    NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL,
};

// Phases of a scroll gesture.
typedef unsigned long NSEventPhase;
enum : unsigned long {
    NSEventPhaseNone = 0,
    NSEventPhaseBegan = 1,
    NSEventPhaseStationary = 2,
    NSEventPhaseChanged = 4,
    NSEventPhaseEnded = 8,
    NSEventPhaseCancelled = 16,
    NSEventPhaseMayBegin = 32,
};

// Phases of one touch on a trackpad; also used as a mask.
typedef unsigned long NSTouchPhase;
enum : unsigned long {
    NSTouchPhaseBegan = 1,
    NSTouchPhaseMoved = 2,
    NSTouchPhaseStationary = 4,
    NSTouchPhaseEnded = 8,
    NSTouchPhaseCancelled = 16,
    NSTouchPhaseTouching = NSTouchPhaseBegan | NSTouchPhaseMoved | NSTouchPhaseStationary,
    NSTouchPhaseAny = ~0UL,
};

// Key codes of the keys whose meaning the layer's users look at (AppKit's
// virtual key codes of a US keyboard).
enum : unsigned short {
    kVK_ANSI_A = 0,
    kVK_ANSI_S = 1,
    kVK_Return = 36,
    kVK_Tab = 48,
    kVK_Delete = 51,
    kVK_Escape = 53,
    kVK_RightCommand = 54,
    kVK_Command = 55,
    kVK_Shift = 56,
    kVK_CapsLock = 57,
    kVK_Option = 58,
    kVK_Control = 59,
    kVK_RightShift = 60,
    kVK_RightOption = 61,
    kVK_RightControl = 62,
    kVK_Function = 63,
    kVK_ANSI_KeypadDecimal = 65,
    kVK_ANSI_KeypadMultiply = 67,
    kVK_ANSI_KeypadPlus = 69,
    kVK_ANSI_KeypadClear = 71,
    kVK_ANSI_KeypadDivide = 75,
    kVK_ANSI_KeypadEnter = 76,
    kVK_ANSI_KeypadMinus = 78,
    kVK_ANSI_KeypadEquals = 81,
    kVK_ANSI_Keypad0 = 82,
    kVK_ANSI_Keypad1 = 83,
    kVK_ANSI_Keypad2 = 84,
    kVK_ANSI_Keypad3 = 85,
    kVK_ANSI_Keypad4 = 86,
    kVK_ANSI_Keypad5 = 87,
    kVK_ANSI_Keypad6 = 88,
    kVK_ANSI_Keypad7 = 89,
    kVK_ANSI_Keypad8 = 91,
    kVK_ANSI_Keypad9 = 92,
    kVK_LeftArrow = 123,
    kVK_RightArrow = 124,
    kVK_DownArrow = 125,
    kVK_UpArrow = 126,
};

// Integer fields of the Quartz event behind an AppKit event.
typedef uint32_t CGEventField;
enum : uint32_t {
    kCGScrollWheelEventDeltaAxis1 = 11,
    kCGScrollWheelEventDeltaAxis2 = 12,
    kCGScrollWheelEventPointDeltaAxis1 = 96,
    kCGScrollWheelEventPointDeltaAxis2 = 97,
};

// One touch of a trackpad event. `identity` stands for the touch's identity
// object: equal for the same finger throughout a gesture; identityHash() is
// the object's hash. `view` is the view the touch belongs to (null: any).
struct NSTouch {
    uint64_t identity = 0;
    NSTouchPhase phase = NSTouchPhaseBegan;
    NSPoint normalizedPosition;  // 0 to 1 across the trackpad, origin bottom-left
    const NSView* view = nullptr;

    unsigned long identityHash() const {
        return static_cast<unsigned long>(identity * 0x9E3779B97F4A7C15ULL);
    }
};

struct NSEvent;
// A local monitor's handler: the event to deliver, or null to swallow it.
typedef std::function<NSEvent*(NSEvent*)> NSEventMonitorHandler;
// The token of an installed local monitor (AppKit's opaque monitor object).
struct NSEventMonitor {
    NSEventMask mask = 0;
    NSEventMonitorHandler handler;
};

struct NSEvent {
    NSEventType type = NSEventTypeApplicationDefined;
    NSWindow* window = nullptr;
    // Application-defined events: the work done at dispatch.
    std::function<void()> action;

    // Mouse, key, scroll and touch events.
    NSPoint locationInWindow;
    NSEventModifierFlags modifierFlags = 0;
    double timestamp = 0;
    long windowNumber = 0;
    long clickCount = 0;
    float pressure = 0;
    unsigned short keyCode = 0;
    std::u16string characters;
    std::u16string charactersIgnoringModifiers;
    bool isARepeat = false;
    NSEventPhase phase = NSEventPhaseNone;
    NSEventPhase momentumPhase = NSEventPhaseNone;
    // The Quartz event's scroll fields (kCGScrollWheelEvent*).
    int64_t scrollDeltaAxis1 = 0;
    int64_t scrollDeltaAxis2 = 0;
    int64_t scrollPointDeltaAxis1 = 0;
    int64_t scrollPointDeltaAxis2 = 0;
    std::vector<NSTouch> touches;

    // The touches whose phase is in `phaseMask` and that belong to `view` (or
    // to no view in particular).
    std::vector<NSTouch> touchesMatchingPhase(NSTouchPhase phaseMask, const NSView* view) const;

    // AppKit's +mouseEventWithType:location:modifierFlags:timestamp:
    // windowNumber:context:eventNumber:clickCount:pressure: (no graphics context).
    static NSEvent mouseEventWithType(NSEventType type, NSPoint location, NSEventModifierFlags flags,
                                      double timestamp, long windowNumber, long eventNumber, long clickCount,
                                      float pressure);

    // +[NSEvent modifierFlags]: the modifier keys held now.
    static NSEventModifierFlags currentModifierFlags();
    static void setCurrentModifierFlags(NSEventModifierFlags flags);

    // The event being dispatched (NSApp's currentEvent), or null.
    static const NSEvent* currentEvent();

    // Local monitors, see above. remove accepts a monitor that is already gone.
    static std::shared_ptr<NSEventMonitor> addLocalMonitorForEventsMatchingMask(
        NSEventMask mask, NSEventMonitorHandler handler);
    static void removeMonitor(const std::shared_ptr<NSEventMonitor>& monitor);
    static size_t localMonitorCount();

    // Dispatch as AppKit's event loop does: `event` becomes the current event,
    // the local monitors of its type see it in the order they were installed,
    // and `deliver` receives what they leave (not called when one swallowed it).
    // Monitors added or removed by a handler take effect for the next event.
    static void dispatch(NSEvent& event, const std::function<void(NSEvent&)>& deliver);
};

// CGEventGetIntegerValueField([event CGEvent], field): the scroll fields above,
// 0 for any other field.
int64_t CGEventGetIntegerValueField(const NSEvent& event, CGEventField field);
