/*
 * Holds the process-wide event state (held modifier keys, the event being dispatched, local
 * monitors) and runs dispatch through the monitors before delivery; also builds mouse events,
 * filters touches and reads the scroll fields of the Quartz event.
 */
#include "platform/ui/NSEvent.h"

#include <algorithm>

namespace {

// Process-wide event state; main thread only, as AppKit's.
struct EventState {
    NSEventModifierFlags modifierFlags = 0;
    const NSEvent* current = nullptr;
    std::vector<std::shared_ptr<NSEventMonitor>> monitors;
};

EventState& eventState() {
    // Never freed, so the state stays usable to the end of the process.
    static EventState* instance = new EventState();
    return *instance;
}

}  // namespace

std::vector<NSTouch> NSEvent::touchesMatchingPhase(NSTouchPhase phaseMask, const NSView* view) const {
    std::vector<NSTouch> matching;
    for (const NSTouch& touch : touches) {
        // A touch matches when any bit of its phase is in the mask: with NSTouchPhaseTouching
        // (1|2|4), an ended touch (8) is left out and a moved one (2) kept.
        if ((touch.phase & phaseMask) == 0) continue;
        // A null view, or a touch of no view, matches any view.
        if (view && touch.view && touch.view != view) continue;
        matching.push_back(touch);
    }
    return matching;
}

NSEvent NSEvent::mouseEventWithType(NSEventType type, NSPoint location, NSEventModifierFlags flags,
                                    double timestamp, long windowNumber, long /*eventNumber*/,
                                    long clickCount, float pressure) {
    NSEvent event;
    event.type = type;
    event.locationInWindow = location;
    event.modifierFlags = flags;
    event.timestamp = timestamp;
    event.windowNumber = windowNumber;
    event.clickCount = clickCount;
    event.pressure = pressure;
    return event;
}

NSEventModifierFlags NSEvent::currentModifierFlags() {
    return eventState().modifierFlags;
}

void NSEvent::setCurrentModifierFlags(NSEventModifierFlags flags) {
    eventState().modifierFlags = flags;
}

const NSEvent* NSEvent::currentEvent() {
    return eventState().current;
}

std::shared_ptr<NSEventMonitor> NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMask mask,
                                                                              NSEventMonitorHandler handler) {
    // An empty handler installs nothing and answers null.
    if (!handler) return nullptr;
    auto monitor = std::make_shared<NSEventMonitor>();
    monitor->mask = mask;
    monitor->handler = std::move(handler);
    eventState().monitors.push_back(monitor);
    return monitor;
}

void NSEvent::removeMonitor(const std::shared_ptr<NSEventMonitor>& monitor) {
    auto& monitors = eventState().monitors;
    // Erases by pointer equality; a null or already removed monitor leaves the list as it is.
    monitors.erase(std::remove(monitors.begin(), monitors.end(), monitor), monitors.end());
}

size_t NSEvent::localMonitorCount() {
    return eventState().monitors.size();
}

void NSEvent::dispatch(NSEvent& event, const std::function<void(NSEvent&)>& deliver) {
    EventState& all = eventState();
    // Kept so that a nested dispatch restores the outer event when it returns.
    const NSEvent* previous = all.current;
    all.current = &event;
    // A copy: handlers may add or remove monitors (and drop the last reference
    // to their own) while they run.
    const auto monitors = all.monitors;
    NSEvent* target = &event;
    for (const auto& monitor : monitors) {
        if (!target) break;
        // The mask is tested against the type of the current target, which an earlier handler may
        // have replaced with another event.
        if ((monitor->mask & NSEventMaskFromType(target->type)) == 0) continue;
        target = monitor->handler(target);
    }
    // Delivery gets whatever the last handler returned, which need not be `event` itself.
    if (target && deliver) deliver(*target);
    all.current = previous;
}

int64_t CGEventGetIntegerValueField(const NSEvent& event, CGEventField field) {
    switch (field) {
        case kCGScrollWheelEventDeltaAxis1:
            return event.scrollDeltaAxis1;
        case kCGScrollWheelEventDeltaAxis2:
            return event.scrollDeltaAxis2;
        case kCGScrollWheelEventPointDeltaAxis1:
            return event.scrollPointDeltaAxis1;
        case kCGScrollWheelEventPointDeltaAxis2:
            return event.scrollPointDeltaAxis2;
        default:
            return 0;
    }
}
