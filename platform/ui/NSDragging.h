// Drag and drop of the headless windowing layer, in AppKit's terms: the drag
// operation masks, the information a drop target is given about a drag
// (NSDraggingInfo), and the start of a drag from a view (AppKit's
// -[NSWindow dragImage:at:offset:event:pasteboard:source:slideBack:]).
//
// Headless there is no modal drag loop: NSDragImage records the drag it is
// asked for (lastDrag) and returns at once; whoever plays the user (a test)
// then moves the drag over targets with NSDraggingInfo records and ends it by
// telling the source where it landed.
//
// Plain records and one process-wide record of the last drag; main thread only.
#pragma once

#include <string>

#include "platform/ui/NSEvent.h"
#include "platform/ui/NSGeometry.h"

class NSPasteboard;
class NSView;
class NSWindow;

typedef unsigned long NSDragOperation;
enum : unsigned long {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationPrivate = 8,
    NSDragOperationMove = 16,
    NSDragOperationDelete = 32,
    NSDragOperationEvery = ~0UL,
};

enum NSDraggingContext {
    NSDraggingContextOutsideApplication = 0,
    NSDraggingContextWithinApplication = 1,
};

// What a drop target learns about a drag passing over it.
struct NSDraggingInfo {
    NSPoint draggingLocation;  // window coordinates of the target's window
    NSDragOperation draggingSourceOperationMask = NSDragOperationNone;
    NSPasteboard* draggingPasteboard = nullptr;
    const void* draggingSource = nullptr;  // the source view inside this process, or null
};

// A drag started from a view.
struct NSDragRecord {
    NSWindow* window = nullptr;
    NSPoint at;
    NSSize offset;
    NSEvent event;
    NSPasteboard* pasteboard = nullptr;
    const NSView* source = nullptr;
    bool slideBack = false;
    bool hasImage = false;
};

// -[NSWindow dragImage:at:offset:event:pasteboard:source:slideBack:] with no
// image: records the drag (see above).
void NSDragImage(NSWindow* window, NSPoint at, NSSize offset, const NSEvent& event, NSPasteboard* pasteboard,
                 const NSView* source, bool slideBack);
// The last drag started, and how many were started in the process.
const NSDragRecord& NSLastDrag();
int NSDragCount();
