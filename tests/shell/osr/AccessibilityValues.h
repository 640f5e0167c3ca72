// Builders of the engine's accessibility event values for the tests: tree
// events with updates and nodes, and location events.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/engine/CefValues.h"

namespace ax_test {

// Indices run from 0 in vector order; an empty vector gives an empty list.
inline CefRefPtr<CefListValue> IntList(const std::vector<int>& ids) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (size_t i = 0; i < ids.size(); ++i) list->SetInt(i, ids[i]);
    return list;
}

// All four values are stored as doubles under the keys x, y, width and height.
inline CefRefPtr<CefDictionaryValue> Rect(double x, double y, double width, double height) {
    CefRefPtr<CefDictionaryValue> rect = CefDictionaryValue::Create();
    rect->SetDouble("x", x);
    rect->SetDouble("y", y);
    rect->SetDouble("width", width);
    rect->SetDouble("height", height);
    return rect;
}

// A node dictionary; further keys are set on the result by the caller.
inline CefRefPtr<CefDictionaryValue> Node(int id, const std::string& role,
                                          const std::vector<int>& children = {}) {
    // child_ids is always written, as an empty list when no children are given.
    CefRefPtr<CefDictionaryValue> node = CefDictionaryValue::Create();
    node->SetInt("id", id);
    node->SetString("role", role);
    node->SetList("child_ids", IntList(children));
    return node;
}

// Starts an empty update; AddNodes and SetTreeData fill it in.
inline CefRefPtr<CefDictionaryValue> Update() {
    return CefDictionaryValue::Create();
}

// Nodes keep the order in which they are given, and this replaces any "nodes" list already on the
// update.
inline void AddNodes(CefRefPtr<CefDictionaryValue> update,
                     std::initializer_list<CefRefPtr<CefDictionaryValue>> nodes) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    size_t i = 0;
    for (const CefRefPtr<CefDictionaryValue>& node : nodes) list->SetDictionary(i++, node);
    update->SetList("nodes", list);
}

// parent_tree_id is written only when non-empty. focus_id is written only together with a
// non-empty focusedTreeId, so its default of -1 never appears alone. has_tree_data is set to true
// even when the tree_data dictionary is empty.
inline void SetTreeData(CefRefPtr<CefDictionaryValue> update, const std::string& parentTreeId,
                        const std::string& focusedTreeId = "", int focusId = -1) {
    CefRefPtr<CefDictionaryValue> data = CefDictionaryValue::Create();
    if (!parentTreeId.empty()) data->SetString("parent_tree_id", parentTreeId);
    if (!focusedTreeId.empty()) {
        data->SetString("focused_tree_id", focusedTreeId);
        data->SetInt("focus_id", focusId);
    }
    update->SetDictionary("tree_data", data);
    update->SetBool("has_tree_data", true);
}

// Wraps {ax_tree_id, updates} in a CefValue holding a dictionary; this is the form passed to
// UpdateAccessibilityTree.
inline CefRefPtr<CefValue> TreeEvent(const std::string& treeId,
                                     std::initializer_list<CefRefPtr<CefDictionaryValue>> updates) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    size_t i = 0;
    for (const CefRefPtr<CefDictionaryValue>& update : updates) list->SetDictionary(i++, update);
    CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
    event->SetString("ax_tree_id", treeId);
    event->SetList("updates", list);
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(event);
    return value;
}

// The bounds and the offset container id are nested under new_location, and each item names its
// own tree id.
inline CefRefPtr<CefDictionaryValue> LocationItem(const std::string& treeId, int id,
                                                  CefRefPtr<CefDictionaryValue> bounds, int offsetContainer) {
    CefRefPtr<CefDictionaryValue> newLocation = CefDictionaryValue::Create();
    newLocation->SetDictionary("bounds", bounds);
    newLocation->SetInt("offset_container_id", offsetContainer);
    CefRefPtr<CefDictionaryValue> item = CefDictionaryValue::Create();
    item->SetString("ax_tree_id", treeId);
    item->SetInt("id", id);
    item->SetDictionary("new_location", newLocation);
    return item;
}

// A location event is a CefValue holding a list at the top level, unlike the dictionary that
// TreeEvent builds.
inline CefRefPtr<CefValue> ListEvent(std::initializer_list<CefRefPtr<CefDictionaryValue>> items) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    size_t i = 0;
    for (const CefRefPtr<CefDictionaryValue>& item : items) list->SetDictionary(i++, item);
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(list);
    return value;
}

}  // namespace ax_test
