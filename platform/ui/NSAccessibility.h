// AppKit's informal accessibility protocol for the headless windowing layer:
// the attribute, role, action and notification names (AppKit's own strings),
// the element interface that views and page elements implement
// (NSAccessibilityElement), the attribute value type (NSAccessibilityValue, in
// place of an `id`), the system's helper functions (unignored ancestor and
// children, role and action descriptions) and the notification post, which
// here records what was posted so that callers can be checked.
//
// Ownership: values and helpers hand out non-owning element pointers, as
// AppKit hands out autoreleased objects: valid on the main thread until the
// element's owner next changes (for page elements: the next accessibility
// update). Threads: main thread only, except that the posted-notification log
// takes a lock of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/NSGeometry.h"

class NSView;
class NSWindow;

// ---- attribute names ----------------------------------------------------------
extern const char* const NSAccessibilityRoleAttribute;
extern const char* const NSAccessibilityRoleDescriptionAttribute;
extern const char* const NSAccessibilityChildrenAttribute;
extern const char* const NSAccessibilityValueAttribute;
extern const char* const NSAccessibilityTitleAttribute;
extern const char* const NSAccessibilityDescriptionAttribute;
extern const char* const NSAccessibilityFocusedAttribute;
extern const char* const NSAccessibilityParentAttribute;
extern const char* const NSAccessibilityWindowAttribute;
extern const char* const NSAccessibilityTopLevelUIElementAttribute;
extern const char* const NSAccessibilityPositionAttribute;
extern const char* const NSAccessibilitySizeAttribute;
extern const char* const NSAccessibilityFocusedUIElementAttribute;

// ---- roles ----------------------------------------------------------------------
extern const char* const NSAccessibilityGroupRole;
extern const char* const NSAccessibilityUnknownRole;
extern const char* const NSAccessibilityBusyIndicatorRole;
extern const char* const NSAccessibilityButtonRole;
extern const char* const NSAccessibilityImageRole;
extern const char* const NSAccessibilityCheckBoxRole;
extern const char* const NSAccessibilityColorWellRole;
extern const char* const NSAccessibilityColumnRole;
extern const char* const NSAccessibilityComboBoxRole;
extern const char* const NSAccessibilityListRole;
extern const char* const NSAccessibilityDisclosureTriangleRole;
extern const char* const NSAccessibilityLinkRole;
extern const char* const NSAccessibilityStaticTextRole;
extern const char* const NSAccessibilityMenuRole;
extern const char* const NSAccessibilityMenuBarRole;
extern const char* const NSAccessibilityMenuItemRole;
extern const char* const NSAccessibilityProgressIndicatorRole;
extern const char* const NSAccessibilityOutlineRole;
extern const char* const NSAccessibilityPopUpButtonRole;
extern const char* const NSAccessibilityRadioButtonRole;
extern const char* const NSAccessibilityRadioGroupRole;
extern const char* const NSAccessibilityRowRole;
extern const char* const NSAccessibilityRulerRole;
extern const char* const NSAccessibilityScrollBarRole;
extern const char* const NSAccessibilityTextFieldRole;
extern const char* const NSAccessibilitySliderRole;
extern const char* const NSAccessibilityValueIndicatorRole;
extern const char* const NSAccessibilityIncrementorRole;
extern const char* const NSAccessibilitySplitterRole;
extern const char* const NSAccessibilityTabGroupRole;
extern const char* const NSAccessibilityTableRole;
extern const char* const NSAccessibilityToolbarRole;
extern const char* const NSAccessibilityWindowRole;

// ---- actions --------------------------------------------------------------------
extern const char* const NSAccessibilityPressAction;
extern const char* const NSAccessibilityShowMenuAction;

// ---- notifications --------------------------------------------------------------
extern const char* const NSAccessibilityFocusedUIElementChangedNotification;
extern const char* const NSAccessibilityTitleChangedNotification;
extern const char* const NSAccessibilityValueChangedNotification;
extern const char* const NSAccessibilityUIElementDestroyedNotification;

class NSAccessibilityElement;

// An attribute's value: nothing, a string, a boolean number, an element, an
// array of elements, a point, a size or a window.
struct NSAccessibilityValue {
    enum class Kind { Nothing, String, Boolean, Element, Elements, Point, Size, Window };

    static NSAccessibilityValue Nothing() { return NSAccessibilityValue(); }
    static NSAccessibilityValue String(const std::string& text);
    static NSAccessibilityValue Boolean(bool value);
    // A null element gives nothing.
    static NSAccessibilityValue Element(NSAccessibilityElement* element);
    static NSAccessibilityValue Elements(const std::vector<NSAccessibilityElement*>& elements);
    static NSAccessibilityValue Point(NSPoint point);
    static NSAccessibilityValue Size(NSSize size);
    // A null window gives nothing.
    static NSAccessibilityValue Window(NSWindow* window);

    bool isNothing() const { return kind == Kind::Nothing; }

    Kind kind = Kind::Nothing;
    std::string string;
    bool boolean = false;
    NSAccessibilityElement* element = nullptr;
    std::vector<NSAccessibilityElement*> elements;
    NSPoint point;
    NSSize size;
    NSWindow* window = nullptr;
};

// An object that speaks the informal accessibility protocol. The defaults are
// NSObject's: not ignored, no attributes, no actions, the object itself for hit
// tests and focus, and equality by identity.
class NSAccessibilityElement {
public:
    virtual ~NSAccessibilityElement() = default;

    virtual bool accessibilityIsIgnored() { return false; }
    virtual std::vector<std::string> accessibilityAttributeNames() { return {}; }
    virtual NSAccessibilityValue accessibilityAttributeValue(const std::string& attribute) {
        (void)attribute;
        return NSAccessibilityValue();
    }
    virtual NSAccessibilityElement* accessibilityHitTest(NSPoint point) {
        (void)point;
        return this;
    }
    virtual std::vector<std::string> accessibilityActionNames() { return {}; }
    virtual std::string accessibilityActionDescription(const std::string& action);
    virtual void accessibilityPerformAction(const std::string& action) { (void)action; }
    virtual NSAccessibilityElement* accessibilityFocusedUIElement() { return this; }
    virtual bool accessibilityNotifiesWhenDestroyed() { return false; }
    virtual bool isEqual(const NSAccessibilityElement* other) const { return other == this; }
};

// `element` when it is not ignored, else the nearest ancestor (following the
// parent attribute) that is not; null when there is none. Stops after a
// bounded number of steps, so a parent cycle answers null.
NSAccessibilityElement* NSAccessibilityUnignoredAncestor(NSAccessibilityElement* element);
// The children with every ignored child replaced by its own unignored
// children, in order; null entries are dropped. Depth is bounded.
std::vector<NSAccessibilityElement*> NSAccessibilityUnignoredChildren(
    const std::vector<NSAccessibilityElement*>& children);

// The system's human-readable description of a role ("button" for
// NSAccessibilityButtonRole); empty for a role it does not know.
std::string NSAccessibilityRoleDescription(const std::string& role, const std::string& subrole);
// The description of an element's role (from its role attribute).
std::string NSAccessibilityRoleDescriptionForUIElement(NSAccessibilityElement* element);
// The description of an action ("press" for NSAccessibilityPressAction); empty
// for an unknown one.
std::string NSAccessibilityActionDescription(const std::string& action);

// What NSView answers by itself: role group, the window and the top-level
// element (the view's window), everything else nothing. Views that are
// elements fall back to it as their superclass's answer.
NSAccessibilityValue NSAccessibilityViewAttributeValue(const NSView* view, const std::string& attribute);

// The application's focused element (NSApp's focused-UI-element attribute).
// The windowing layer has no assistive technology asking, so whoever knows the
// focus (the key window's view, or a test) installs the answer; without a
// provider the answer is null.
void NSAccessibilitySetFocusedUIElementProvider(std::function<NSAccessibilityElement*()> provider);
NSAccessibilityElement* NSAccessibilityApplicationFocusedUIElement();

// One posted notification: the element or view it was posted for (compared by
// address only, never dereferenced) and the notification's name.
struct NSAccessibilityPostedNotification {
    const void* element = nullptr;
    std::string name;
};

// Posts `notification` for `element`. The layer keeps the most recent posts
// (at most kNSAccessibilityPostedNotificationLimit) for inspection.
void NSAccessibilityPostNotification(const void* element, const std::string& notification);
constexpr size_t kNSAccessibilityPostedNotificationLimit = 1000;
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications();
void NSAccessibilityClearPostedNotifications();
