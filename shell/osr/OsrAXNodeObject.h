// OsrAXNodeObject: the accessibility element of one page node (OsrAXNode) in
// the windowless view. It answers the system's accessibility queries (role,
// texts, focus, parent, children, window, position, size) from the node,
// answers hit tests with itself, and performs the press and show-menu actions
// as a synthetic click (press and release) at the node's centre, sent to the
// engine.
//
// Ownership: the node owns its object and clears the object's node when the
// node goes; from then on the object answers nothing. The parent recorded at
// creation is the node's view (the browser's window handle), not owned; it is
// never dereferenced unless the view is still the browser's view. Elements
// answered by attribute values are valid until the tree next changes.
// Threads: main thread only; no locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefInputEvents.h"
#include "platform/ui/NSAccessibility.h"
#include "platform/ui/NSGeometry.h"

class NSView;

namespace client {

class OsrAXNode;

class OsrAXNodeObject : public NSAccessibilityElement {
public:
    // A new object for the node (the node keeps it).
    static std::shared_ptr<OsrAXNodeObject> elementWithNode(OsrAXNode* node);
    explicit OsrAXNodeObject(OsrAXNode* node);
    OsrAXNodeObject(const OsrAXNodeObject&) = delete;
    OsrAXNodeObject& operator=(const OsrAXNodeObject&) = delete;

    // The node, or null once it is gone.
    OsrAXNode* node() const { return node_; }
    // Called by the node when it goes.
    void ClearNode() { node_ = nullptr; }

    // The system role of the node's role text (the text itself when no row
    // of the role table names it).
    std::string axRole() const;
    std::string axName() const;
    std::string axValue() const;
    std::string axDescription() const;
    // The native objects of the node's children, in index order; missing
    // children are left out.
    std::vector<NSAccessibilityElement*> getKids();
    // The node's bottom-left corner on the screen (origin bottom left).
    NSPoint position() const;
    NSSize size() const;
    // A press and a release of `button` at the node's centre.
    void doMouseClick(cef_mouse_button_type_t button);

    bool isEqual(const NSAccessibilityElement* other) const override;
    bool accessibilityIsIgnored() override { return false; }
    std::vector<std::string> accessibilityAttributeNames() override;
    NSAccessibilityValue accessibilityAttributeValue(const std::string& attribute) override;
    NSAccessibilityElement* accessibilityHitTest(NSPoint point) override;
    std::vector<std::string> accessibilityActionNames() override;
    std::string accessibilityActionDescription(const std::string& action) override;
    void accessibilityPerformAction(const std::string& action) override;
    NSAccessibilityElement* accessibilityFocusedUIElement() override;
    bool accessibilityNotifiesWhenDestroyed() override { return true; }

    // The role table: the system role for an engine role text, or the text.
    static std::string SystemRoleFor(const std::string& engineRole);

private:
    // The recorded parent when it is still the node's view, else null.
    NSView* LiveView() const;

    OsrAXNode* node_;
    NSView* const parent_;
};

}  // namespace client
