/*
 * Records each drag started in the process: the newest replaces the last record and a counter
 * grows; the record is never freed.
 */
#include "platform/ui/NSDragging.h"

namespace {

struct Drags {
    NSDragRecord last;
    int count = 0;
};

Drags& drags() {
    static Drags* instance = new Drags();
    return *instance;
}

}  // namespace

void NSDragImage(NSWindow* window, NSPoint at, NSSize offset, const NSEvent& event, NSPasteboard* pasteboard,
                 const NSView* source, bool slideBack) {
    Drags& all = drags();
    // The image flag is always false, as no image is given.
    all.last = NSDragRecord{window, at, offset, event, pasteboard, source, slideBack, false};
    ++all.count;
}

const NSDragRecord& NSLastDrag() {
    return drags().last;
}

int NSDragCount() {
    return drags().count;
}
