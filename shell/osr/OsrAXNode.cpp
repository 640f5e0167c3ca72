/*
 * Keeps one node of the engine's accessibility tree, built by CreateNode from a dictionary and
 * then patched by UpdateValue and UpdateLocation, where a missing key leaves the old field in
 * place. Children are named by id and resolved through the accessibility helper by (tree id, node
 * id), while the parent is a raw pointer mirrored in the parent's parent_of_ set so that either
 * side can unlink the other on destruction. AxLocation adds up the offsets of the chain of offset
 * containers, and a child tree's root counts as one extra last child. The native accessible object
 * is created on first request and cut loose in Destroy.
 */
#include "shell/osr/OsrAXNode.h"

#include <climits>
#include <cmath>
#include <unordered_set>

#include "platform/ui/NSAccessibility.h"
#include "platform/ui/NSView.h"
#include "shell/osr/OsrAXNodeObject.h"
#include "shell/osr/OsrAccessibilityHelper.h"

namespace client {

namespace {

// Saturates a 64-bit sum, e.g. 3,000,000,000 becomes INT_MAX and -3,000,000,000 becomes INT_MIN.
int ClampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A number of a location, truncated; non-finite and out-of-range values are
// clamped so the conversion is always defined.
int TruncatedNumber(CefRefPtr<CefDictionaryValue> dictionary, const char* key) {
    // NaN gives 0, +inf gives INT_MAX and -inf gives INT_MIN; finite values truncate toward zero,
    // so 12.9 gives 12 and -3.7 gives -3.
    const double value = dictionary->GetDouble(key);
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

CefRect RectFrom(CefRefPtr<CefDictionaryValue> dictionary) {
    return CefRect(TruncatedNumber(dictionary, "x"), TruncatedNumber(dictionary, "y"),
                   TruncatedNumber(dictionary, "width"), TruncatedNumber(dictionary, "height"));
}

}  // namespace

OsrAXNode::OsrAXNode(const CefString& treeId, int nodeId, OsrAccessibilityHelper* helper)
    : tree_id_(treeId), node_id_(nodeId), accessibility_helper_(helper) {}

OsrAXNode::~OsrAXNode() {
    // No link to this node may outlive it.
    for (OsrAXNode* child : parent_of_) child->parent_ = nullptr;
    // The node takes itself out of its parent's set so the parent's destructor never walks a freed
    // pointer.
    if (parent_) parent_->parent_of_.erase(this);
    // The native object is told the node is gone, so it stops using it.
    if (native_object_) native_object_->ClearNode();
}

std::unique_ptr<OsrAXNode> OsrAXNode::CreateNode(const CefString& treeId, int nodeId,
                                                 CefRefPtr<CefDictionaryValue> value,
                                                 OsrAccessibilityHelper* helper) {
    std::unique_ptr<OsrAXNode> node(new OsrAXNode(treeId, nodeId, helper));
    node->UpdateValue(value);
    return node;
}

void OsrAXNode::UpdateValue(CefRefPtr<CefDictionaryValue> value) {
    if (!value) return;
    // Each key is optional; a field whose key is absent keeps its earlier value.
    if (value->HasKey("role")) role_ = value->GetString("role");

    if (value->HasKey("child_ids")) {
        // A present "child_ids" replaces the whole list, and a null list leaves it empty.
        child_ids_.clear();
        CefRefPtr<CefListValue> ids = value->GetList("child_ids");
        if (ids) {
            child_ids_.reserve(ids->GetSize());
            for (size_t i = 0; i < ids->GetSize(); ++i)
                child_ids_.push_back(OsrAccessibilityHelper::CastToInt(ids->GetValue(i)));
        }
    }

    if (value->HasKey("location")) {
        CefRefPtr<CefDictionaryValue> location = value->GetDictionary("location");
        if (location) location_ = RectFrom(location);
    }

    if (value->HasKey("offset_container_id"))
        offset_container_id_ = OsrAccessibilityHelper::CastToInt(value->GetValue("offset_container_id"));

    if (value->HasKey("attributes")) {
        // The child tree id is cleared first, so a new attributes dictionary without "childTreeId"
        // detaches the child tree; scrollX and scrollY also fall back to 0 when absent.
        child_tree_id_ = CefString();
        attributes_ = value->GetDictionary("attributes");
        if (attributes_) {
            scroll_x_ = attributes_->HasKey("scrollX")
                            ? OsrAccessibilityHelper::CastToInt(attributes_->GetValue("scrollX"))
                            : 0;
            scroll_y_ = attributes_->HasKey("scrollY")
                            ? OsrAccessibilityHelper::CastToInt(attributes_->GetValue("scrollY"))
                            : 0;
            if (attributes_->HasKey("childTreeId")) child_tree_id_ = attributes_->GetString("childTreeId");
            if (attributes_->HasKey("name")) name_ = attributes_->GetString("name");
            if (attributes_->HasKey("value")) value_ = attributes_->GetString("value");
            if (attributes_->HasKey("description")) description_ = attributes_->GetString("description");
        }
    }
}

void OsrAXNode::UpdateLocation(CefRefPtr<CefDictionaryValue> value) {
    if (!value) return;
    // Location updates carry the rectangle under "bounds", not "location" as in UpdateValue.
    if (value->HasKey("bounds")) {
        CefRefPtr<CefDictionaryValue> bounds = value->GetDictionary("bounds");
        if (bounds) location_ = RectFrom(bounds);
    }
    if (value->HasKey("offset_container_id"))
        offset_container_id_ = OsrAccessibilityHelper::CastToInt(value->GetValue("offset_container_id"));
}

CefRefPtr<CefBrowser> OsrAXNode::GetBrowser() const {
    return accessibility_helper_ ? accessibility_helper_->GetBrowser() : nullptr;
}

NSView* OsrAXNode::GetWindowHandle() const {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    if (!browser) return nullptr;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    return host ? static_cast<NSView*>(host->GetWindowHandle()) : nullptr;
}

void OsrAXNode::SetParent(OsrAXNode* parent) {
    // Returning early for the same parent avoids a needless erase and reinsert into parent_of_.
    if (parent == parent_) return;
    if (parent_) parent_->parent_of_.erase(this);
    parent_ = parent;
    if (parent_) parent_->parent_of_.insert(this);
}

CefRect OsrAXNode::AxLocation() const {
    // The location is this node's own rectangle minus its scroll offset, moved
    // by the same of each offset node in turn (its offset container, or the
    // node hosting its tree). Walked without recursion; a node met twice (a
    // cycle in the engine's data) ends the walk.
    long long x = 0;
    long long y = 0;
    std::unordered_set<const OsrAXNode*> visited;
    const OsrAXNode* node = this;
    // Example: a node at (10, 20) whose container sits at (100, 50) with scrollY 30 gives x = 10 +
    // 100 = 110 and y = 20 + 50 - 30 = 40.
    while (node && visited.insert(node).second) {
        x += static_cast<long long>(node->location_.x) - node->scroll_x_;
        y += static_cast<long long>(node->location_.y) - node->scroll_y_;

        const OsrAXNode* offset =
            accessibility_helper_ ? accessibility_helper_->GetNode(node->tree_id_, node->offset_container_id_)
                                  : nullptr;
        // With no offset container, the walk climbs parents to the first one in another tree,
        // which is the node hosting this tree; the ancestors set stops a parent cycle.
        if (!offset) {
            std::unordered_set<const OsrAXNode*> ancestors;
            for (const OsrAXNode* up = node->parent_; up && ancestors.insert(up).second; up = up->parent_) {
                if (up->tree_id_ != node->tree_id_) {
                    offset = up;
                    break;
                }
            }
        }
        node = offset;
    }
    // Sums stay in 64 bits and are clamped only here; width and height are this node's own.
    return CefRect(ClampToInt(x), ClampToInt(y), location_.width, location_.height);
}

int OsrAXNode::GetChildCount() const {
    // The count is widened so the extra child-tree root cannot overflow before clamping.
    long long count = static_cast<long long>(child_ids_.size());
    if (!child_tree_id_.empty() && accessibility_helper_ &&
        accessibility_helper_->GetTreeRootNode(child_tree_id_))
        ++count;
    return ClampToInt(count);
}

OsrAXNode* OsrAXNode::ChildAtIndex(int index) const {
    if (index < 0 || !accessibility_helper_) return nullptr;
    const size_t at = static_cast<size_t>(index);
    // Indexes 0 to n-1 are own children and n is the child tree's root; with 3 ids and a child
    // tree, index 3 gives the root and 4 gives null.
    if (at < child_ids_.size()) return accessibility_helper_->GetNode(tree_id_, child_ids_[at]);
    if (at == child_ids_.size() && !child_tree_id_.empty())
        return accessibility_helper_->GetTreeRootNode(child_tree_id_);
    return nullptr;
}

OsrAXNodeObject* OsrAXNode::GetNativeAccessibleObject(OsrAXNode* parent) {
    // The parent is recorded only on first creation; later calls with another parent leave it
    // unchanged.
    if (!native_object_) {
        native_object_ = OsrAXNodeObject::elementWithNode(this);
        SetParent(parent);
    }
    return native_object_.get();
}

void OsrAXNode::NotifyAccessibilityEvent(const std::string& eventType) const {
    const char* notification = nullptr;
    // Only these four event types post a notification; any other type does nothing.
    if (eventType == "focus")
        notification = NSAccessibilityFocusedUIElementChangedNotification;
    else if (eventType == "textChanged")
        notification = NSAccessibilityTitleChangedNotification;
    else if (eventType == "valueChanged" || eventType == "textSelectionChanged")
        notification = NSAccessibilityValueChangedNotification;
    if (notification) NSAccessibilityPostNotification(GetWindowHandle(), notification);
}

void OsrAXNode::Destroy(std::unique_ptr<OsrAXNode> node) {
    if (!node) return;
    if (node->native_object_) {
        // The destroyed notification goes out while the native object still refers to the node,
        // and only after that is the link cleared and the object released.
        NSAccessibilityPostNotification(node->native_object_.get(),
                                        NSAccessibilityUIElementDestroyedNotification);
        node->native_object_->ClearNode();
        node->native_object_.reset();
    }
    // `node` goes out of scope here: the node is deleted.
}

}  // namespace client
