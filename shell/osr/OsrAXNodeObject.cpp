/*
 * Answers the system's accessibility queries for one page node by reading the node's fields on
 * every call, with no caching, so each answer reflects the engine's latest update. Roles go
 * through a table, built once, that maps engine role texts to system roles. Texts are copied from
 * the node. Geometry starts from the node's view-coordinate rectangle (AxLocation) and is
 * converted through the view and its window to the screen. Children are fetched from the node on
 * each query, which makes their native objects on first request with this node as their parent.
 * Actions become a press and release sent to the browser host, and once ClearNode has run every
 * query answers empty or nothing.
 */
#include "shell/osr/OsrAXNodeObject.h"

#include <climits>
#include <unordered_map>

#include "platform/engine/CefBrowser.h"
#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"
#include "shell/osr/OsrAXNode.h"

namespace client {

namespace {

// Narrows a sum taken in long long back to int, saturating at the limits instead of wrapping; for
// example, INT_MAX + 10 gives INT_MAX, not a negative number.
int ClampPointToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The lambda runs once, on the first call, and the map is kept for the life of the process; keys
// are engine role texts and values are system role names.
const std::unordered_map<std::string, const char*>& RoleTable() {
    static const std::unordered_map<std::string, const char*> table = [] {
        std::unordered_map<std::string, const char*> roles;
        // Maps every engine role in the list to the one system role; because assignment is used, a
        // later call naming the same engine role overwrites an earlier one.
        auto add = [&roles](const char* systemRole, std::initializer_list<const char*> engineRoles) {
            for (const char* engineRole : engineRoles) roles[engineRole] = systemRole;
        };
        // Structural, landmark and media roles with no closer system role are all answered as a
        // group.
        add(NSAccessibilityGroupRole, {"abbr",
                                       "alertDialog",
                                       "alert",
                                       "application",
                                       "article",
                                       "audio",
                                       "banner",
                                       "blockquote",
                                       "caption",
                                       "complementary",
                                       "contentInfo",
                                       "definition",
                                       "descriptionListDetail",
                                       "descriptionListTerm",
                                       "details",
                                       "dialog",
                                       "div",
                                       "document",
                                       "embeddedObject",
                                       "figcaption",
                                       "figure",
                                       "footer",
                                       "form",
                                       "genericContainer",
                                       "grid",
                                       "group",
                                       "iframe",
                                       "iframePresentational",
                                       "imageMap",
                                       "labelText",
                                       "legend",
                                       "listItem",
                                       "log",
                                       "main",
                                       "mark",
                                       "marquee",
                                       "math",
                                       "navigation",
                                       "note",
                                       "paragraph",
                                       "pre",
                                       "presentational",
                                       "region",
                                       "search",
                                       "status",
                                       "svgRoot",
                                       "tabPanel",
                                       "tableHeaderContainer",
                                       "time",
                                       "timer",
                                       "tooltip",
                                       "video"});
        // These engine roles are answered as the unknown role rather than passed through as raw
        // text.
        add(NSAccessibilityUnknownRole, {"annotation", "ignored", "menuListPopup", "unknown"});
        add(NSAccessibilityBusyIndicatorRole, {"busyIndicator"});
        add(NSAccessibilityButtonRole, {"button", "buttonDropDown", "menuButton"});
        add(NSAccessibilityImageRole, {"canvas", "image"});
        add(NSAccessibilityCheckBoxRole, {"checkBox", "switch", "toggleButton"});
        add(NSAccessibilityColorWellRole, {"colorWell"});
        add(NSAccessibilityColumnRole, {"column"});
        add(NSAccessibilityComboBoxRole, {"comboBox"});
        add(NSAccessibilityListRole, {"descriptionList", "directory", "listBox", "list"});
        add(NSAccessibilityDisclosureTriangleRole, {"disclosureTriangle"});
        add(NSAccessibilityLinkRole, {"imageMapLink", "link"});
        add(NSAccessibilityStaticTextRole, {"listBoxOption", "staticText"});
        add(NSAccessibilityMenuRole, {"menu"});
        add(NSAccessibilityMenuBarRole, {"menuBar"});
        add(NSAccessibilityMenuItemRole, {"menuItem", "menuItemCheckBox", "menuItemRadio", "menuListOption"});
        add(NSAccessibilityProgressIndicatorRole, {"meter", "progressIndicator"});
        add(NSAccessibilityOutlineRole, {"outline", "tree"});
        add(NSAccessibilityPopUpButtonRole, {"popUpButton"});
        // Tabs are answered as radio buttons, alongside tabGroup and tabList, which become the tab
        // group role.
        add(NSAccessibilityRadioButtonRole, {"radioButton", "tab"});
        add(NSAccessibilityRadioGroupRole, {"radioGroup"});
        add(NSAccessibilityRowRole, {"row", "treeItem"});
        add(NSAccessibilityRulerRole, {"ruler"});
        add(NSAccessibilityScrollBarRole, {"scrollBar"});
        add(NSAccessibilityTextFieldRole, {"searchBox", "textField"});
        add(NSAccessibilitySliderRole, {"slider"});
        add(NSAccessibilityValueIndicatorRole, {"sliderThumb"});
        add(NSAccessibilityIncrementorRole, {"spinButton"});
        add(NSAccessibilitySplitterRole, {"splitter"});
        add(NSAccessibilityTabGroupRole, {"tabGroup", "tabList"});
        add(NSAccessibilityTableRole, {"table", "treeGrid"});
        add(NSAccessibilityToolbarRole, {"toolbar"});
        add(NSAccessibilityWindowRole, {"window"});
        return roles;
    }();
    return table;
}

// The view as an accessibility element, when its class is one.
NSAccessibilityElement* ViewElement(NSView* view) {
    // The dynamic_cast yields null when the view's class does not derive from the element class; a
    // null view never reaches the cast.
    return view ? dynamic_cast<NSAccessibilityElement*>(view) : nullptr;
}

// A view's answer for an attribute: its own when it is an element, else what
// a plain NSView answers.
NSAccessibilityValue ViewAttribute(NSView* view, const std::string& attribute) {
    // When the view is an element, its own override answers; otherwise the plain view behaviour
    // answers.
    if (NSAccessibilityElement* element = ViewElement(view))
        return element->accessibilityAttributeValue(attribute);
    return NSAccessibilityViewAttributeValue(view, attribute);
}

}  // namespace

std::shared_ptr<OsrAXNodeObject> OsrAXNodeObject::elementWithNode(OsrAXNode* node) {
    return std::make_shared<OsrAXNodeObject>(node);
}

// The view is captured once, here; LiveView later compares it with the browser's current view. A
// null node leaves parent_ null, so LiveView then always returns null.
OsrAXNodeObject::OsrAXNodeObject(OsrAXNode* node)
    : node_(node), parent_(node ? node->GetWindowHandle() : nullptr) {}

// Unknown texts pass through unchanged: "checkBox" gives the check-box role, while "foo" gives
// "foo".
std::string OsrAXNodeObject::SystemRoleFor(const std::string& engineRole) {
    const auto& table = RoleTable();
    auto found = table.find(engineRole);
    return found == table.end() ? engineRole : std::string(found->second);
}

// Returns the recorded pointer only while the browser still reports that same view. If the view
// was replaced or is gone, null comes back, so a stale pointer never reaches a caller.
NSView* OsrAXNodeObject::LiveView() const {
    if (!node_ || !parent_) return nullptr;
    return node_->GetWindowHandle() == parent_ ? parent_ : nullptr;
}

// After ClearNode, this and the other text getters answer an empty string.
std::string OsrAXNodeObject::axRole() const {
    return node_ ? SystemRoleFor(node_->AxRole().ToString()) : std::string();
}

std::string OsrAXNodeObject::axName() const {
    return node_ ? node_->AxName().ToString() : std::string();
}

std::string OsrAXNodeObject::axValue() const {
    return node_ ? node_->AxValue().ToString() : std::string();
}

std::string OsrAXNodeObject::axDescription() const {
    return node_ ? node_->AxDescription().ToString() : std::string();
}

// Asks the node for its children on every call; ids with no node are skipped, so the result can be
// shorter than GetChildCount. Each child's native object is made on first request with this node
// as its parent, and later calls return the same object. The pointers stay owned by the child
// nodes.
std::vector<NSAccessibilityElement*> OsrAXNodeObject::getKids() {
    std::vector<NSAccessibilityElement*> kids;
    if (!node_) return kids;
    const int count = node_->GetChildCount();
    for (int index = 0; index < count; ++index) {
        OsrAXNode* child = node_->ChildAtIndex(index);
        if (child) kids.push_back(child->GetNativeAccessibleObject(node_));
    }
    return kids;
}

// The rectangle uses a top-left origin in view coordinates. Its top-left corner is flipped into
// the view's bottom-left coordinates, taken to the screen, and then lowered by the height. For
// example, with view height 600 and location (10, 50, 100, 20), the point in the view is (10,
// 550); if the screen offset is (200, 100) that becomes (210, 650), and the result is (210, 630).
// Without a live view or a window, the result is (0, -height).
NSPoint OsrAXNodeObject::position() const {
    if (!node_) return NSPoint();
    const CefRect location = node_->AxLocation();
    NSView* view = LiveView();
    NSPoint screen;  // (0, 0) without a window
    if (view) {
        // The top-left corner in the view's bottom-left coordinates, then in
        // the window's, then on the screen.
        const NSPoint inView = NSMakePoint(location.x, NSHeight(view->bounds()) - location.y);
        const NSPoint inWindow = view->convertPointToView(inView, nullptr);
        if (NSWindow* window = view->window())
            screen = window->convertRectToScreen(NSRect{inWindow, NSSize()}).origin;
    }
    return NSMakePoint(screen.x, screen.y - location.height);
}

// Only the size of the converted rectangle is kept, so the origin passed in does not affect the
// answer; without a live view or a window the size is zero.
NSSize OsrAXNodeObject::size() const {
    if (!node_) return NSSize();
    const CefRect location = node_->AxLocation();
    NSView* view = LiveView();
    NSWindow* window = view ? view->window() : nullptr;
    if (!window) return NSSize();
    return window->convertRectToScreen(NSMakeRect(location.x, location.y, location.width, location.height))
        .size;
}

// Returns silently when the node, browser or host is missing. The point is in view coordinates, as
// AxLocation gives them. For example, location (10, 50, 101, 21) clicks at (10 + 50, 50 + 10) =
// (60, 60).
void OsrAXNodeObject::doMouseClick(cef_mouse_button_type_t button) {
    if (!node_) return;
    CefRefPtr<CefBrowser> browser = node_->GetBrowser();
    if (!browser) return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    const CefRect location = node_->AxLocation();
    CefMouseEvent event;
    // Halves truncate towards zero; the sums are taken wide so that extreme
    // locations cannot overflow.
    event.x = ClampPointToInt(static_cast<long long>(location.x) + location.width / 2);
    event.y = ClampPointToInt(static_cast<long long>(location.y) + location.height / 2);
    // The press must go before the release; both carry a click count of 1, so together they form a
    // single click.
    host->SendMouseClickEvent(event, button, false, 1);
    host->SendMouseClickEvent(event, button, true, 1);
}

// Equality is by node, not by object, so any two objects for the same node compare equal.
bool OsrAXNodeObject::isEqual(const NSAccessibilityElement* other) const {
    const OsrAXNodeObject* object = dynamic_cast<const OsrAXNodeObject*>(other);
    return object && object->node_ == node_;
}

// The list is built once and a copy is returned on each call.
std::vector<std::string> OsrAXNodeObject::accessibilityAttributeNames() {
    static const std::vector<std::string> names = {
        NSAccessibilityRoleAttribute,     NSAccessibilityRoleDescriptionAttribute,
        NSAccessibilityChildrenAttribute, NSAccessibilityValueAttribute,
        NSAccessibilityTitleAttribute,    NSAccessibilityDescriptionAttribute,
        NSAccessibilityFocusedAttribute,  NSAccessibilityParentAttribute,
        NSAccessibilityWindowAttribute,   NSAccessibilityTopLevelUIElementAttribute,
        NSAccessibilityPositionAttribute, NSAccessibilitySizeAttribute,
    };
    return names;
}

// Every attribute is computed fresh, and once the node is cleared all of them answer Nothing.
NSAccessibilityValue OsrAXNodeObject::accessibilityAttributeValue(const std::string& attribute) {
    if (!node_) return NSAccessibilityValue::Nothing();
    if (attribute == NSAccessibilityRoleAttribute) return NSAccessibilityValue::String(axRole());
    // The description comes from the mapped system role, with no subrole.
    if (attribute == NSAccessibilityRoleDescriptionAttribute)
        return NSAccessibilityValue::String(NSAccessibilityRoleDescription(axRole(), std::string()));
    // True only when the application's focused element is equal, by isEqual, to this object, that
    // is, when it refers to the same node.
    if (attribute == NSAccessibilityFocusedAttribute) {
        NSAccessibilityElement* focused = NSAccessibilityApplicationFocusedUIElement();
        return NSAccessibilityValue::Boolean(focused != nullptr && focused->isEqual(this));
    }
    // The parent answered is the live view's unignored ancestor, not the node's parent node, so
    // each node reports the view side as its parent.
    if (attribute == NSAccessibilityParentAttribute)
        return NSAccessibilityValue::Element(NSAccessibilityUnignoredAncestor(ViewElement(LiveView())));
    if (attribute == NSAccessibilityChildrenAttribute)
        return NSAccessibilityValue::Elements(NSAccessibilityUnignoredChildren(getKids()));
    // Both attributes are delegated to the live view, through its own override when it is an
    // element.
    if (attribute == NSAccessibilityWindowAttribute || attribute == NSAccessibilityTopLevelUIElementAttribute)
        return ViewAttribute(LiveView(), attribute);
    if (attribute == NSAccessibilityPositionAttribute) return NSAccessibilityValue::Point(position());
    if (attribute == NSAccessibilitySizeAttribute) return NSAccessibilityValue::Size(size());
    if (attribute == NSAccessibilityDescriptionAttribute)
        return NSAccessibilityValue::String(axDescription());
    if (attribute == NSAccessibilityValueAttribute) return NSAccessibilityValue::String(axValue());
    if (attribute == NSAccessibilityTitleAttribute) return NSAccessibilityValue::String(axName());
    return NSAccessibilityValue::Nothing();
}

// The point is not examined, and since this object never reports itself as ignored, the answer is
// this object for any point.
NSAccessibilityElement* OsrAXNodeObject::accessibilityHitTest(NSPoint point) {
    (void)point;
    return NSAccessibilityUnignoredAncestor(this);
}

// Only press is advertised, although accessibilityPerformAction also accepts show-menu.
std::vector<std::string> OsrAXNodeObject::accessibilityActionNames() {
    return {NSAccessibilityPressAction};
}

std::string OsrAXNodeObject::accessibilityActionDescription(const std::string& action) {
    return NSAccessibilityActionDescription(action);
}

// Press sends a left click and show-menu a right click; any other action does nothing.
void OsrAXNodeObject::accessibilityPerformAction(const std::string& action) {
    if (action == NSAccessibilityPressAction)
        doMouseClick(MBT_LEFT);
    else if (action == NSAccessibilityShowMenuAction)
        doMouseClick(MBT_RIGHT);
}

// Focus queries stop at this object and never descend into its children.
NSAccessibilityElement* OsrAXNodeObject::accessibilityFocusedUIElement() {
    return NSAccessibilityUnignoredAncestor(this);
}

}  // namespace client
