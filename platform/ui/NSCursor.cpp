#include "platform/ui/NSCursor.h"

namespace {

std::shared_ptr<NSCursor>& current() {
    static auto* cursor = new std::shared_ptr<NSCursor>();
    return *cursor;
}

}  // namespace

std::shared_ptr<NSCursor> NSCursor::cursorNamed(const std::string& name) {
    return std::make_shared<NSCursor>(name);
}

std::shared_ptr<NSCursor> NSCursor::currentCursor() {
    return current();
}

void NSCursor::set() {
    current() = shared_from_this();
}
