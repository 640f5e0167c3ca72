/*
 * Holds the main bundle's interface files as functions keyed by name and runs one on load; the
 * bundle is never freed.
 */
#include "platform/ui/NSBundle.h"

NSBundle* NSBundle::mainBundle() {
    static NSBundle* bundle = new NSBundle();
    return bundle;
}

void NSBundle::registerNib(const std::string& name, NibLoader loader) {
    nibs_[name] = std::move(loader);
}

bool NSBundle::hasNib(const std::string& name) const {
    return nibs_.count(name) != 0;
}

bool NSBundle::loadNibNamed(const std::string& name, void* owner) {
    auto found = nibs_.find(name);
    // A name registered with an empty function still counts for hasNib but fails to load.
    if (found == nibs_.end() || !found->second) return false;
    // A copy: the loader may register files itself.
    NibLoader loader = found->second;
    loader(owner);
    return true;
}
