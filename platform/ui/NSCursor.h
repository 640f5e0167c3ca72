// NSCursor: a mouse cursor of the headless windowing layer. set() makes it the
// current cursor; currentCursor() answers the cursor set last (null before
// any). Cursors are held by std::shared_ptr; the layer keeps the current one
// alive. Main thread only.
#pragma once

#include <memory>
#include <string>

class NSCursor : public std::enable_shared_from_this<NSCursor> {
public:
    // A cursor named for checks ("arrow", "IBeam", "pointingHand", ...).
    static std::shared_ptr<NSCursor> cursorNamed(const std::string& name);
    static std::shared_ptr<NSCursor> arrowCursor() { return cursorNamed("arrow"); }
    static std::shared_ptr<NSCursor> currentCursor();
    // The cursor set last, whether or not a shared_ptr holds it (compare only).
    static const NSCursor* currentCursorObject();

    const std::string& name() const { return name_; }
    void set();

    explicit NSCursor(const std::string& name) : name_(name) {}

private:
    const std::string name_;
};
