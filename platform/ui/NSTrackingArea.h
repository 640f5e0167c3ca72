// NSTrackingArea: a region of a view that reports mouse movement to its owner.
// The headless layer keeps the record (rectangle, options, owner) so that a
// view's set-up can be checked; it does not generate events itself. Held by
// std::shared_ptr; main thread only.
#pragma once

#include "platform/ui/NSGeometry.h"

typedef unsigned long NSTrackingAreaOptions;
enum : unsigned long {
    NSTrackingMouseEnteredAndExited = 0x01,
    NSTrackingMouseMoved = 0x02,
    NSTrackingCursorUpdate = 0x04,
    NSTrackingActiveWhenFirstResponder = 0x10,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveInActiveApp = 0x40,
    NSTrackingActiveAlways = 0x80,
    NSTrackingAssumeInside = 0x100,
    NSTrackingInVisibleRect = 0x200,
    NSTrackingEnabledDuringMouseDrag = 0x400,
};

struct NSTrackingArea {
    NSRect rect;
    NSTrackingAreaOptions options = 0;
    const void* owner = nullptr;
};
