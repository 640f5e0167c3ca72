// OsrAXTree: one accessibility tree of a windowless page (the page's own tree,
// or an embedded frame's), holding its nodes by id. The tree owns its nodes;
// the OsrAccessibilityHelper owns the trees and changes them. Main thread only.
#pragma once

#include <map>
#include <memory>

#include "platform/engine/CefString.h"
#include "shell/osr/OsrAXNode.h"

namespace client {

class OsrAXTree {
public:
    OsrAXTree() = default;
    OsrAXTree(const OsrAXTree&) = delete;
    OsrAXTree& operator=(const OsrAXTree&) = delete;

    // Null when the tree holds no node with that id.
    OsrAXNode* GetNode(int nodeId) const {
        auto found = node_map_.find(nodeId);
        return found == node_map_.end() ? nullptr : found->second.get();
    }
    void AddNode(std::unique_ptr<OsrAXNode> node) {
        const int id = node->OsrNodeId();
        node_map_[id] = std::move(node);
    }
    // Removes the node from the map and hands over its ownership (null when
    // missing).
    std::unique_ptr<OsrAXNode> TakeNode(int nodeId) {
        auto found = node_map_.find(nodeId);
        if (found == node_map_.end()) return nullptr;
        std::unique_ptr<OsrAXNode> node = std::move(found->second);
        node_map_.erase(found);
        return node;
    }
    size_t NodeCount() const { return node_map_.size(); }

    const CefString& GetParentTreeId() const { return parent_tree_id_; }
    void SetParentTreeId(const CefString& parentTreeId) { parent_tree_id_ = parentTreeId; }
    int GetRootNodeId() const { return root_node_id_; }
    void SetRootNodeId(int rootNodeId) { root_node_id_ = rootNodeId; }

private:
    CefString parent_tree_id_;
    int root_node_id_ = -1;
    std::map<int, std::unique_ptr<OsrAXNode>> node_map_;
};

}  // namespace client
