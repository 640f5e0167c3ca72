/*
 * Gives the accessibility names their AppKit string values and implements the value factories and
 * helper functions declared with them. The helpers reach elements only through their virtual
 * interface: the parent attribute upwards for the unignored ancestor, the children attribute
 * downwards for unignored children, both bounded by kMaxAccessibilityDepth. Role and action
 * descriptions are fixed lookups by name text. Two pieces of process-wide state sit behind
 * accessor functions: the focused-element provider, which has no lock, and the posted-notification
 * log, a bounded deque behind its own mutex that posting appends to and inspection copies or
 * clears.
 */
#include "platform/ui/NSAccessibility.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/ui/NSView.h"

// Callers compare these names with std::string equality or map lookup, so matching is by text, not
// by pointer.
const char* const NSAccessibilityRoleAttribute = "AXRole";
const char* const NSAccessibilityRoleDescriptionAttribute = "AXRoleDescription";
const char* const NSAccessibilityChildrenAttribute = "AXChildren";
const char* const NSAccessibilityValueAttribute = "AXValue";
const char* const NSAccessibilityTitleAttribute = "AXTitle";
const char* const NSAccessibilityDescriptionAttribute = "AXDescription";
const char* const NSAccessibilityFocusedAttribute = "AXFocused";
const char* const NSAccessibilityParentAttribute = "AXParent";
const char* const NSAccessibilityWindowAttribute = "AXWindow";
const char* const NSAccessibilityTopLevelUIElementAttribute = "AXTopLevelUIElement";
const char* const NSAccessibilityPositionAttribute = "AXPosition";
const char* const NSAccessibilitySizeAttribute = "AXSize";
const char* const NSAccessibilityFocusedUIElementAttribute = "AXFocusedUIElement";

// NSAccessibilityRoleDescription below holds a description for each of these roles;
// NSAccessibilityWindowRole has the same text as NSAccessibilityWindowAttribute.
const char* const NSAccessibilityGroupRole = "AXGroup";
const char* const NSAccessibilityUnknownRole = "AXUnknown";
const char* const NSAccessibilityBusyIndicatorRole = "AXBusyIndicator";
const char* const NSAccessibilityButtonRole = "AXButton";
const char* const NSAccessibilityImageRole = "AXImage";
const char* const NSAccessibilityCheckBoxRole = "AXCheckBox";
const char* const NSAccessibilityColorWellRole = "AXColorWell";
const char* const NSAccessibilityColumnRole = "AXColumn";
const char* const NSAccessibilityComboBoxRole = "AXComboBox";
const char* const NSAccessibilityListRole = "AXList";
const char* const NSAccessibilityDisclosureTriangleRole = "AXDisclosureTriangle";
const char* const NSAccessibilityLinkRole = "AXLink";
const char* const NSAccessibilityStaticTextRole = "AXStaticText";
const char* const NSAccessibilityMenuRole = "AXMenu";
const char* const NSAccessibilityMenuBarRole = "AXMenuBar";
const char* const NSAccessibilityMenuItemRole = "AXMenuItem";
const char* const NSAccessibilityProgressIndicatorRole = "AXProgressIndicator";
const char* const NSAccessibilityOutlineRole = "AXOutline";
const char* const NSAccessibilityPopUpButtonRole = "AXPopUpButton";
const char* const NSAccessibilityRadioButtonRole = "AXRadioButton";
const char* const NSAccessibilityRadioGroupRole = "AXRadioGroup";
const char* const NSAccessibilityRowRole = "AXRow";
const char* const NSAccessibilityRulerRole = "AXRuler";
const char* const NSAccessibilityScrollBarRole = "AXScrollBar";
const char* const NSAccessibilityTextFieldRole = "AXTextField";
const char* const NSAccessibilitySliderRole = "AXSlider";
const char* const NSAccessibilityValueIndicatorRole = "AXValueIndicator";
const char* const NSAccessibilityIncrementorRole = "AXIncrementor";
const char* const NSAccessibilitySplitterRole = "AXSplitter";
const char* const NSAccessibilityTabGroupRole = "AXTabGroup";
const char* const NSAccessibilityTableRole = "AXTable";
const char* const NSAccessibilityToolbarRole = "AXToolbar";
const char* const NSAccessibilityWindowRole = "AXWindow";

// Only these two actions have descriptions in NSAccessibilityActionDescription.
const char* const NSAccessibilityPressAction = "AXPress";
const char* const NSAccessibilityShowMenuAction = "AXShowMenu";

const char* const NSAccessibilityFocusedUIElementChangedNotification = "AXFocusedUIElementChanged";
const char* const NSAccessibilityTitleChangedNotification = "AXTitleChanged";
const char* const NSAccessibilityValueChangedNotification = "AXValueChanged";
const char* const NSAccessibilityUIElementDestroyedNotification = "AXUIElementDestroyed";

namespace {

// Walks of the parent chain and of ignored children stop here, so a
// malformed hierarchy (a cycle) cannot hang or exhaust the stack.
constexpr int kMaxAccessibilityDepth = 256;

// The posted notifications, oldest first; the mutex guards every read and write of entries, since
// posts may come from any thread.
struct NotificationLog {
    std::mutex lock;
    std::deque<NSAccessibilityPostedNotification> entries;
};

// A function-local static, constructed thread-safely on first use, so the first post from any
// thread finds it ready.
NotificationLog& notificationLog() {
    static NotificationLog log;
    return log;
}

// Empty until NSAccessibilitySetFocusedUIElementProvider runs; unlike the log it has no lock, so
// installing and asking belong on the same thread.
std::function<NSAccessibilityElement*()>& focusedProvider() {
    static std::function<NSAccessibilityElement*()> provider;
    return provider;
}

// Appends child if it is not ignored, otherwise splices in the unignored descendants found through
// its children attribute, in order. With children [A, B, null] where B is ignored and has children
// [C, D], the result is [A, C, D].
void appendUnignored(NSAccessibilityElement* child, int depth, std::vector<NSAccessibilityElement*>* out) {
    if (!child) return;
    if (!child->accessibilityIsIgnored()) {
        out->push_back(child);
        return;
    }
    // An ignored element reached at depth kMaxAccessibilityDepth adds nothing, so a cycle of
    // ignored elements stops after 256 levels instead of recursing without end.
    if (depth >= kMaxAccessibilityDepth) return;
    // A children attribute that is not an element array leaves elements empty, so the ignored
    // child then contributes nothing.
    NSAccessibilityValue children = child->accessibilityAttributeValue(NSAccessibilityChildrenAttribute);
    for (NSAccessibilityElement* grandchild : children.elements) appendUnignored(grandchild, depth + 1, out);
}

}  // namespace

// Each factory starts from a default value and sets only the kind and its one field; readers must
// check kind, since every other field keeps its default.
NSAccessibilityValue NSAccessibilityValue::String(const std::string& text) {
    NSAccessibilityValue value;
    value.kind = Kind::String;
    value.string = text;
    return value;
}

NSAccessibilityValue NSAccessibilityValue::Boolean(bool flag) {
    NSAccessibilityValue value;
    value.kind = Kind::Boolean;
    value.boolean = flag;
    return value;
}

// A null element returns the default value, so the kind stays Nothing rather than Element holding
// a null pointer.
NSAccessibilityValue NSAccessibilityValue::Element(NSAccessibilityElement* element) {
    NSAccessibilityValue value;
    if (!element) return value;
    value.kind = Kind::Element;
    value.element = element;
    return value;
}

NSAccessibilityValue NSAccessibilityValue::Elements(const std::vector<NSAccessibilityElement*>& elements) {
    NSAccessibilityValue value;
    value.kind = Kind::Elements;
    value.elements = elements;
    return value;
}

NSAccessibilityValue NSAccessibilityValue::Point(NSPoint point) {
    NSAccessibilityValue value;
    value.kind = Kind::Point;
    value.point = point;
    return value;
}

NSAccessibilityValue NSAccessibilityValue::Size(NSSize size) {
    NSAccessibilityValue value;
    value.kind = Kind::Size;
    value.size = size;
    return value;
}

// As with Element, a null window yields kind Nothing.
NSAccessibilityValue NSAccessibilityValue::Window(NSWindow* window) {
    NSAccessibilityValue value;
    if (!window) return value;
    value.kind = Kind::Window;
    value.window = window;
    return value;
}

// An element that does not override this answers from the system table, so AXPress is described as
// "press".
std::string NSAccessibilityElement::accessibilityActionDescription(const std::string& action) {
    return NSAccessibilityActionDescription(action);
}

// Climbs parent attributes at most kMaxAccessibilityDepth times: for an ignored E whose parent P
// is not ignored, step 0 moves to P and step 1 returns P. A parent attribute that is not an
// element has a null element field, which ends the loop with null, as does running out of steps.
NSAccessibilityElement* NSAccessibilityUnignoredAncestor(NSAccessibilityElement* element) {
    for (int step = 0; element && step < kMaxAccessibilityDepth; ++step) {
        if (!element->accessibilityIsIgnored()) return element;
        element = element->accessibilityAttributeValue(NSAccessibilityParentAttribute).element;
    }
    return nullptr;
}

// Each top-level child starts at depth 0, so the depth bound applies to each branch separately.
std::vector<NSAccessibilityElement*> NSAccessibilityUnignoredChildren(
    const std::vector<NSAccessibilityElement*>& children) {
    std::vector<NSAccessibilityElement*> result;
    for (NSAccessibilityElement* child : children) appendUnignored(child, 0, &result);
    return result;
}

std::string NSAccessibilityRoleDescription(const std::string& role, const std::string& subrole) {
    (void)subrole;
    // Built once, thread-safely, on the first call; the role constants become std::string keys, so
    // lookup compares text. The subrole plays no part.
    static const std::map<std::string, std::string> descriptions = {
        {NSAccessibilityGroupRole, "group"},
        {NSAccessibilityUnknownRole, "unknown"},
        {NSAccessibilityBusyIndicatorRole, "busy indicator"},
        {NSAccessibilityButtonRole, "button"},
        {NSAccessibilityImageRole, "image"},
        {NSAccessibilityCheckBoxRole, "check box"},
        {NSAccessibilityColorWellRole, "color well"},
        {NSAccessibilityColumnRole, "column"},
        {NSAccessibilityComboBoxRole, "combo box"},
        {NSAccessibilityListRole, "list"},
        {NSAccessibilityDisclosureTriangleRole, "disclosure triangle"},
        {NSAccessibilityLinkRole, "link"},
        {NSAccessibilityStaticTextRole, "text"},
        {NSAccessibilityMenuRole, "menu"},
        {NSAccessibilityMenuBarRole, "menu bar"},
        {NSAccessibilityMenuItemRole, "menu item"},
        {NSAccessibilityProgressIndicatorRole, "progress indicator"},
        {NSAccessibilityOutlineRole, "outline"},
        {NSAccessibilityPopUpButtonRole, "pop up button"},
        {NSAccessibilityRadioButtonRole, "radio button"},
        {NSAccessibilityRadioGroupRole, "radio group"},
        {NSAccessibilityRowRole, "row"},
        {NSAccessibilityRulerRole, "ruler"},
        {NSAccessibilityScrollBarRole, "scroll bar"},
        {NSAccessibilityTextFieldRole, "text field"},
        {NSAccessibilitySliderRole, "slider"},
        {NSAccessibilityValueIndicatorRole, "value indicator"},
        {NSAccessibilityIncrementorRole, "stepper"},
        {NSAccessibilitySplitterRole, "splitter"},
        {NSAccessibilityTabGroupRole, "tab group"},
        {NSAccessibilityTableRole, "table"},
        {NSAccessibilityToolbarRole, "toolbar"},
        {NSAccessibilityWindowRole, "window"},
    };
    // An unknown or empty role finds nothing and yields an empty string.
    auto found = descriptions.find(role);
    return found == descriptions.end() ? std::string() : found->second;
}

// A role attribute that is not a string has an empty string field, which finds no description; a
// null element also gives empty.
std::string NSAccessibilityRoleDescriptionForUIElement(NSAccessibilityElement* element) {
    if (!element) return std::string();
    return NSAccessibilityRoleDescription(
        element->accessibilityAttributeValue(NSAccessibilityRoleAttribute).string, std::string());
}

// Any other action, including an empty one, yields an empty string.
std::string NSAccessibilityActionDescription(const std::string& action) {
    if (action == NSAccessibilityPressAction) return "press";
    if (action == NSAccessibilityShowMenuAction) return "show menu";
    return std::string();
}

// The role description comes from the same table, giving "group". A view with no window gets
// Nothing for both window attributes, since NSAccessibilityValue::Window turns null into Nothing.
NSAccessibilityValue NSAccessibilityViewAttributeValue(const NSView* view, const std::string& attribute) {
    if (!view) return NSAccessibilityValue();
    if (attribute == NSAccessibilityRoleAttribute)
        return NSAccessibilityValue::String(NSAccessibilityGroupRole);
    if (attribute == NSAccessibilityRoleDescriptionAttribute)
        return NSAccessibilityValue::String(NSAccessibilityRoleDescription(NSAccessibilityGroupRole, ""));
    if (attribute == NSAccessibilityWindowAttribute || attribute == NSAccessibilityTopLevelUIElementAttribute)
        return NSAccessibilityValue::Window(view->window());
    return NSAccessibilityValue();
}

// Replaces any earlier provider; installing an empty function makes the focused element null
// again.
void NSAccessibilitySetFocusedUIElementProvider(std::function<NSAccessibilityElement*()> provider) {
    focusedProvider() = std::move(provider);
}

// Calls the provider on every request, so the answer reflects the focus at the moment of asking.
NSAccessibilityElement* NSAccessibilityApplicationFocusedUIElement() {
    const std::function<NSAccessibilityElement*()>& provider = focusedProvider();
    return provider ? provider() : nullptr;
}

// Appends under the lock, then drops from the front until at most
// kNSAccessibilityPostedNotificationLimit remain: with 1000 entries held, the 1001st post evicts
// the oldest and leaves 1000. The element is stored only as an address.
void NSAccessibilityPostNotification(const void* element, const std::string& notification) {
    NotificationLog& log = notificationLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.entries.push_back(NSAccessibilityPostedNotification{element, notification});
    while (log.entries.size() > kNSAccessibilityPostedNotificationLimit) log.entries.pop_front();
}

// Returns a copy taken under the lock, oldest first, so callers can inspect it while other threads
// keep posting.
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications() {
    NotificationLog& log = notificationLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return std::vector<NSAccessibilityPostedNotification>(log.entries.begin(), log.entries.end());
}

// Empties the log; posts after this start a fresh history.
void NSAccessibilityClearPostedNotifications() {
    NotificationLog& log = notificationLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.entries.clear();
}
