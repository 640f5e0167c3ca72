// OsrAccessibilityHelper: the accessibility trees of one windowless page, kept
// from the engine's accessibility events. A tree event (a dictionary with
// "ax_tree_id" and a list of "updates") clears, creates and updates nodes,
// sets tree data (parent tree, focus) and root nodes; a location event (a list
// of {"ax_tree_id", "id", "new_location"}) moves nodes. There is one tree per
// engine tree id (the page and each embedded frame); trees are never removed.
// The root tree is the last one whose tree data named no parent tree; it is
// forgotten when its own root node is cleared.
//
// The values come from the engine, i.e. from outside the program: anything of
// the wrong shape is skipped item by item, ids that name nothing are ignored,
// and malformed structures (child cycles, nodes listed under several parents,
// a tree embedded in itself, huge or non-finite numbers) neither crash nor
// hang; a clear destroys each node at most once.
//
// Ownership: the helper owns its trees and they own their nodes; node pointers
// it hands out stay valid until the node is cleared by a later update or the
// helper goes. The browser is held with a counted reference (for the view and
// for clicks). Threads: main thread only; no locks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefValues.h"
#include "shell/osr/OsrAXNode.h"
#include "shell/osr/OsrAXTree.h"

namespace client {

class OsrAccessibilityHelper {
public:
    // Keeps the browser, then applies `value` as a tree event.
    OsrAccessibilityHelper(CefRefPtr<CefValue> value, CefRefPtr<CefBrowser> browser);
    ~OsrAccessibilityHelper();
    OsrAccessibilityHelper(const OsrAccessibilityHelper&) = delete;
    OsrAccessibilityHelper& operator=(const OsrAccessibilityHelper&) = delete;

    void UpdateAccessibilityTree(CefRefPtr<CefValue> value);
    void UpdateAccessibilityLocation(CefRefPtr<CefValue> value);

    // An id value: a string is read as the decimal integer at its start
    // (leading blanks, optional sign, digits; none gives 0; clamped into int
    // range); any other value as its integer.
    static int CastToInt(CefRefPtr<CefValue> value);

    OsrAXNode* GetNode(const CefString& treeId, int nodeId) const;
    OsrAXNode* GetTreeRootNode(const CefString& treeId) const;
    OsrAXNode* GetRootNode() const { return GetTreeRootNode(root_tree_id_); }
    OsrAXNode* GetFocusedNode() const { return GetNode(focused_tree_id_, focused_node_id_); }
    void UpdateFocusedNode(const CefString& treeId, int nodeId);
    // Destroys the node and its descendants of the same tree (children of an
    // embedded tree are only detached). Null does nothing.
    void DestroyNode(OsrAXNode* node);

    CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
    const CefString& RootTreeId() const { return root_tree_id_; }
    const CefString& FocusedTreeId() const { return focused_tree_id_; }
    int FocusedNodeId() const { return focused_node_id_; }
    // The tree with that id, or null.
    const OsrAXTree* GetTree(const CefString& treeId) const;
    size_t TreeCount() const { return tree_map_.size(); }

private:
    void UpdateLayout(const CefString& treeId, CefRefPtr<CefDictionaryValue> update);
    OsrAXTree& TreeFor(const CefString& treeId);

    CefString root_tree_id_;
    CefString focused_tree_id_;
    int focused_node_id_ = -1;
    CefRefPtr<CefBrowser> browser_;
    std::map<std::string, std::unique_ptr<OsrAXTree>> tree_map_;
};

}  // namespace client
