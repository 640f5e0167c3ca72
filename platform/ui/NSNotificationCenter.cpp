/*
 * Keeps a flat list of registrations and calls the matching handlers on a post, comparing
 * observers and objects by address only. postNotification walks a snapshot of the list and checks
 * that each entry is still registered. Handlers may therefore add or remove registrations while a
 * post is running.
 */
#include "platform/ui/NSNotificationCenter.h"

#include <algorithm>

const char* const NSWindowDidChangeBackingPropertiesNotification =
    "NSWindowDidChangeBackingPropertiesNotification";

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
    static auto* center = new NSNotificationCenter();
    return center;
}

void NSNotificationCenter::addObserver(const void* observer, const std::string& name, const void* object,
                                       std::function<void(const void* object)> handler) {
    // A registration without an observer or a callable handler is dropped silently.
    if (observer == nullptr || !handler) return;
    observations_.push_back(Observation{observer, name, object, std::move(handler)});
}

void NSNotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
    observations_.erase(std::remove_if(observations_.begin(), observations_.end(),
                                       [&](const Observation& o) {
                                           return o.observer == observer &&
                                                  (name.empty() || o.name == name) &&
                                                  (object == nullptr || o.object == object);
                                       }),
                        observations_.end());
}

void NSNotificationCenter::postNotification(const std::string& name, const void* object) {
    // A copy: handlers may add or remove observations.
    const std::vector<Observation> current = observations_;
    for (const Observation& o : current) {
        // A registration with a null object matches every sender; one with an object matches only
        // that sender.
        if (o.name != name || (o.object != nullptr && o.object != object)) continue;
        // Skip a registration removed by an earlier handler of this post.
        const bool live = std::any_of(observations_.begin(), observations_.end(), [&](const Observation& l) {
            return l.observer == o.observer && l.name == o.name && l.object == o.object;
        });
        if (live) o.handler(object);
    }
}

size_t NSNotificationCenter::observationCount(const void* observer) const {
    return std::count_if(observations_.begin(), observations_.end(),
                         [observer](const Observation& o) { return o.observer == observer; });
}
