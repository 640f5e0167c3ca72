#include "platform/ui/NSCursor.h"

namespace {

std::shared_ptr<NSCursor>& current() {
    static auto* cursor = new std::shared_ptr<NSCursor>();
    return *cursor;
}

const NSCursor*& currentRaw() {
    static const NSCursor* cursor = nullptr;
    return cursor;
}

}  // namespace

std::shared_ptr<NSCursor> NSCursor::cursorNamed(const std::string& name) {
    return std::make_shared<NSCursor>(name);
}

std::shared_ptr<NSCursor> NSCursor::currentCursor() {
    return current();
}

void NSCursor::set() {
    // A cursor not held by a shared_ptr cannot be kept; it becomes current
    // for as long as the caller keeps it.
    std::shared_ptr<NSCursor> self = weak_from_this().lock();
    current() = self;
    currentRaw() = this;
}

const NSCursor* NSCursor::currentCursorObject() {
    return currentRaw();
}
