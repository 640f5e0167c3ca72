// Hiding and unhiding the application (NSApplication.h).
#include "platform/ui/NSApplication.h"
#include "platform/ui/NSNotificationCenter.h"

const char* const NSApplicationDidHideNotification = "NSApplicationDidHideNotification";
const char* const NSApplicationDidUnhideNotification = "NSApplicationDidUnhideNotification";

namespace {

// Main thread only, like every windowing call.
bool hidden = false;

}  // namespace

void NSApplication::hide(void* /*sender*/) {
    if (hidden) return;
    hidden = true;
    NSNotificationCenter::defaultCenter()->postNotification(NSApplicationDidHideNotification, this);
}

void NSApplication::unhide(void* /*sender*/) {
    if (!hidden) return;
    hidden = false;
    NSNotificationCenter::defaultCenter()->postNotification(NSApplicationDidUnhideNotification, this);
}

bool NSApplication::isHidden() const {
    return hidden;
}
