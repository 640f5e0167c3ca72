/*
 * Keeps the page's accessibility trees keyed by tree id and applies the engine's tree and location
 * events to them. UpdateAccessibilityTree splits a tree event into updates for UpdateLayout, which
 * clears a subtree, records tree data and focus, creates or updates nodes, and then sets the root,
 * in that order. UpdateAccessibilityLocation moves existing nodes in place. Trees are made on
 * demand only by TreeFor, while lookups never make them. Focus is held as a (tree id, node id)
 * pair and is announced only when the pair changes.
 */
#include "shell/osr/OsrAccessibilityHelper.h"

#include <cctype>
#include <climits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace client {

// The first event is applied at once; a malformed value leaves the helper with no trees.
OsrAccessibilityHelper::OsrAccessibilityHelper(CefRefPtr<CefValue> value, CefRefPtr<CefBrowser> browser)
    : browser_(browser) {
    UpdateAccessibilityTree(value);
}

OsrAccessibilityHelper::~OsrAccessibilityHelper() = default;

// Non-string values go to GetInt, and null gives 0. Strings are read leniently: leading spaces,
// one sign, then digits up to the first non-digit. For example, " -12abc" gives -12 and "abc"
// gives 0.
int OsrAccessibilityHelper::CastToInt(CefRefPtr<CefValue> value) {
    if (!value) return 0;
    if (value->GetType() != VTYPE_STRING) return value->GetInt();
    const std::string text = value->GetString().ToString();
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Accumulate with a ceiling so that a long run of digits saturates instead
    // of overflowing.
    long long magnitude = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        // The cap is INT_MAX + 1, not INT_MAX, so that "-2147483648" can still reach INT_MIN;
        // "99999999999" ends at INT_MAX. The cap also keeps magnitude * 10 far inside the long
        // long range.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    const long long signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT_MAX) return INT_MAX;
    if (signed_value < INT_MIN) return INT_MIN;
    return static_cast<int>(signed_value);
}

// This lookup never inserts, unlike TreeFor.
const OsrAXTree* OsrAccessibilityHelper::GetTree(const CefString& treeId) const {
    auto found = tree_map_.find(treeId.ToString());
    return found == tree_map_.end() ? nullptr : found->second.get();
}

// operator[] inserts an empty slot for a new id, which is then filled, so any id, including an
// empty one, gets a tree.
OsrAXTree& OsrAccessibilityHelper::TreeFor(const CefString& treeId) {
    std::unique_ptr<OsrAXTree>& tree = tree_map_[treeId.ToString()];
    if (!tree) tree.reset(new OsrAXTree());
    return *tree;
}

OsrAXNode* OsrAccessibilityHelper::GetNode(const CefString& treeId, int nodeId) const {
    const OsrAXTree* tree = GetTree(treeId);
    return tree ? tree->GetNode(nodeId) : nullptr;
}

// Null when the tree is missing, or when its root id is -1 or names no node it holds.
OsrAXNode* OsrAccessibilityHelper::GetTreeRootNode(const CefString& treeId) const {
    const OsrAXTree* tree = GetTree(treeId);
    return tree ? tree->GetNode(tree->GetRootNodeId()) : nullptr;
}

// Events that are not a dictionary with "ax_tree_id" and "updates" are ignored. All updates apply
// to that one tree, and entries that are not dictionaries are skipped.
void OsrAccessibilityHelper::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
    if (!value || value->GetType() != VTYPE_DICTIONARY) return;
    CefRefPtr<CefDictionaryValue> event = value->GetDictionary();
    if (!event || !event->HasKey("ax_tree_id") || !event->HasKey("updates")) return;
    const CefString treeId = event->GetString("ax_tree_id");
    CefRefPtr<CefListValue> updates = event->GetList("updates");
    if (!updates) return;
    // The size is read at every step: an update never changes the event, but
    // the loop must not trust a size taken before it.
    for (size_t i = 0; i < updates->GetSize(); ++i) {
        CefRefPtr<CefDictionaryValue> update = updates->GetDictionary(i);
        if (update) UpdateLayout(treeId, update);
    }
}

// Each entry names its own tree. Entries missing a key, or naming an unknown tree or node, are
// skipped, and nothing is created here.
void OsrAccessibilityHelper::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
    if (!value || value->GetType() != VTYPE_LIST) return;
    CefRefPtr<CefListValue> locations = value->GetList();
    if (!locations) return;
    for (size_t i = 0; i < locations->GetSize(); ++i) {
        CefRefPtr<CefDictionaryValue> item = locations->GetDictionary(i);
        if (!item || !item->HasKey("ax_tree_id") || !item->HasKey("id") || !item->HasKey("new_location"))
            continue;
        CefRefPtr<CefDictionaryValue> newLocation = item->GetDictionary("new_location");
        if (!newLocation) continue;
        OsrAXNode* node = GetNode(item->GetString("ax_tree_id"), CastToInt(item->GetValue("id")));
        if (node) node->UpdateLocation(newLocation);
    }
}

// The steps run in this order so that a cleared node can be sent again and made fresh in the same
// update, and so that root_id can name a node created in step 3.
void OsrAccessibilityHelper::UpdateLayout(const CefString& treeId, CefRefPtr<CefDictionaryValue> update) {
    // 1. Clearing a node and its subtree.
    if (update->HasKey("node_id_to_clear")) {
        const int nodeId = CastToInt(update->GetValue("node_id_to_clear"));
        auto found = tree_map_.find(treeId.ToString());
        if (found != tree_map_.end() && found->second->GetRootNodeId() == nodeId) {
            // Only the page's own tree losing its root leaves the page without
            // a root tree; an embedded frame's root going does not.
            if (root_tree_id_ == treeId) root_tree_id_ = CefString();
            // The root id is reset before DestroyNode so that GetTreeRootNode never answers the
            // node being destroyed.
            found->second->SetRootNodeId(-1);
        }
        if (focused_tree_id_ == treeId && focused_node_id_ == nodeId) UpdateFocusedNode(CefString(), -1);
        DestroyNode(GetNode(treeId, nodeId));
    }

    // 2. Tree data: the parent tree and the focus.
    if (update->HasKey("tree_data") && update->HasKey("has_tree_data") && update->GetBool("has_tree_data")) {
        CefRefPtr<CefDictionaryValue> treeData = update->GetDictionary("tree_data");
        if (treeData) {
            OsrAXTree& tree = TreeFor(treeId);
            tree.SetParentTreeId(treeData->HasKey("parent_tree_id") ? treeData->GetString("parent_tree_id")
                                                                    : CefString());
            if (tree.GetParentTreeId().empty()) root_tree_id_ = treeId;
            if (treeData->HasKey("focus_id") && treeData->HasKey("focused_tree_id")) {
                UpdateFocusedNode(treeData->GetString("focused_tree_id"),
                                  CastToInt(treeData->GetValue("focus_id")));
            }
        }
    }

    // 3. Nodes to create or update.
    if (update->HasKey("nodes")) {
        CefRefPtr<CefListValue> nodes = update->GetList("nodes");
        for (size_t i = 0; nodes && i < nodes->GetSize(); ++i) {
            CefRefPtr<CefDictionaryValue> item = nodes->GetDictionary(i);
            if (!item) continue;
            OsrAXTree& tree = TreeFor(treeId);
            const int nodeId = CastToInt(item->GetValue("id"));
            // A known id is updated in place, which keeps its native object and parent links; an
            // unknown id gets a new node.
            if (OsrAXNode* node = tree.GetNode(nodeId))
                node->UpdateValue(item);
            else
                tree.AddNode(OsrAXNode::CreateNode(treeId, nodeId, item, this));
        }
    }

    // 4. The root, when it names a node the tree holds.
    if (update->HasKey("root_id")) {
        // The root is set only when the tree already holds that node; otherwise the previous root
        // id stays.
        const int rootId = CastToInt(update->GetValue("root_id"));
        auto found = tree_map_.find(treeId.ToString());
        if (found != tree_map_.end() && found->second->GetNode(rootId)) found->second->SetRootNodeId(rootId);
    }
}

void OsrAccessibilityHelper::UpdateFocusedNode(const CefString& treeId, int nodeId) {
    // Repeating the same pair is a no-op, so tree data that is sent again does not post focus
    // again. The notification goes out only when the new pair names an existing node.
    if (treeId == focused_tree_id_ && nodeId == focused_node_id_) return;
    focused_tree_id_ = treeId;
    focused_node_id_ = nodeId;
    if (OsrAXNode* node = GetFocusedNode()) node->NotifyAccessibilityEvent("focus");
}

void OsrAccessibilityHelper::DestroyNode(OsrAXNode* node) {
    if (!node) return;
    const CefString treeId = node->OsrTreeId();

    // Walk the subtree without recursion, children before their parent, each
    // node once: the engine's child lists may repeat ids or form cycles.
    struct Frame {
        OsrAXNode* node;
        int next_child;
    };
    // The start node is marked as seen up front, so a child list that points back to it cannot
    // revisit it.
    std::unordered_set<OsrAXNode*> seen{node};
    std::vector<Frame> stack{{node, 0}};
    std::vector<OsrAXNode*> order;  // post-order: children first
    while (!stack.empty()) {
        // The reference is fetched again on each pass, since push_back can move the stack's
        // storage; next_child is advanced before any push.
        Frame& frame = stack.back();
        if (frame.next_child < frame.node->GetChildCount()) {
            OsrAXNode* child = frame.node->ChildAtIndex(frame.next_child++);
            if (!child) continue;
            // Every child reached has its parent link dropped, even a repeated one or one from
            // another tree.
            child->SetParent(nullptr);
            // A child from another tree is neither descended into nor destroyed.
            if (child->OsrTreeId() == treeId && seen.insert(child).second) stack.push_back({child, 0});
            continue;
        }
        // A node is recorded only after all its children, so for A with children B and C, where B
        // has child D, the order is D, B, C, A.
        order.push_back(frame.node);
        stack.pop_back();
    }

    OsrAXTree& tree = TreeFor(treeId);
    for (OsrAXNode* doomed : order) {
        // The node is taken out by id and then compared; if the map held a different node under
        // that id, it is put back untouched.
        std::unique_ptr<OsrAXNode> owned = tree.TakeNode(doomed->OsrNodeId());
        if (owned.get() != doomed) {
            // Not this tree's node under that id: leave the map as it was.
            if (owned) tree.AddNode(std::move(owned));
            continue;
        }
        // Destroy posts the destroyed notification, detaches the native object and deletes the
        // node.
        OsrAXNode::Destroy(std::move(owned));
    }
}

}  // namespace client
