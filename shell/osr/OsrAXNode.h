// OsrAXNode: one node of a windowless page's accessibility tree as the engine
// last described it (role, texts, location, scroll offset, children, an
// embedded frame's tree), with the native accessibility object that answers the
// system for it (OsrAXNodeObject).
//
// Ownership: the node's tree (OsrAXTree, inside the OsrAccessibilityHelper)
// owns it. The node owns its native object; when the node goes, the object is
// told (it then answers nothing) and a destroyed notification is posted for
// it. `parent` is a non-owning link to the node that first asked for this
// node's native object; it is cleared whenever that parent is destroyed, so it
// never dangles, whatever the engine's child lists say.
//
// Values come from the engine, i.e. from outside: missing or mistyped keys are
// skipped, numbers are clamped into int range, and location arithmetic
// saturates; cycles of offset containers or parents end the walk.
//
// Threads: main thread only; no locks.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRect.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefValues.h"

class NSView;

namespace client {

class OsrAccessibilityHelper;
class OsrAXNodeObject;

class OsrAXNode {
public:
    // A new node with those ids and `value` applied (UpdateValue).
    static std::unique_ptr<OsrAXNode> CreateNode(const CefString& treeId, int nodeId,
                                                 CefRefPtr<CefDictionaryValue> value,
                                                 OsrAccessibilityHelper* helper);
    ~OsrAXNode();
    OsrAXNode(const OsrAXNode&) = delete;
    OsrAXNode& operator=(const OsrAXNode&) = delete;

    // Applies the keys present in a node dictionary (role, child ids,
    // location, offset container, attributes).
    void UpdateValue(CefRefPtr<CefDictionaryValue> value);
    // Applies a location event's "new_location" dictionary.
    void UpdateLocation(CefRefPtr<CefDictionaryValue> value);

    // The browser's native view (the windowless view), or null.
    NSView* GetWindowHandle() const;
    CefRefPtr<CefBrowser> GetBrowser() const;
    void SetParent(OsrAXNode* parent);
    // The node's rectangle in view coordinates: its location minus its scroll
    // offset, plus the position of its offset container (or of the node that
    // hosts its tree).
    CefRect AxLocation() const;
    int GetChildCount() const;
    // Null when the index names a missing node or is out of range.
    OsrAXNode* ChildAtIndex(int index) const;
    // The node's native object, made on first request with `parent` becoming
    // the node's parent. Valid while the node lives (the node keeps it).
    OsrAXNodeObject* GetNativeAccessibleObject(OsrAXNode* parent);
    // Posts the system notification that belongs to the engine's event name
    // ("focus", "textChanged", "valueChanged", "textSelectionChanged") for the
    // node's view; other names post nothing.
    void NotifyAccessibilityEvent(const std::string& eventType) const;
    // Posts the destroyed notification for the native object, detaches it and
    // deletes the node. Only the node's tree may call it, with ownership.
    static void Destroy(std::unique_ptr<OsrAXNode> node);

    const CefString& OsrTreeId() const { return tree_id_; }
    int OsrNodeId() const { return node_id_; }
    const CefString& AxRole() const { return role_; }
    const CefString& AxValue() const { return value_; }
    const CefString& AxName() const { return name_; }
    const CefString& AxDescription() const { return description_; }
    const CefString& ChildTreeId() const { return child_tree_id_; }
    const CefRect& Location() const { return location_; }
    const std::vector<int>& ChildIds() const { return child_ids_; }
    int OffsetContainerId() const { return offset_container_id_; }
    OsrAXNode* GetParent() const { return parent_; }
    OsrAccessibilityHelper* GetAccessibilityHelper() const { return accessibility_helper_; }
    CefRefPtr<CefDictionaryValue> Attributes() const { return attributes_; }
    // The native object when one has been made, else null.
    OsrAXNodeObject* NativeObjectIfMade() const { return native_object_.get(); }

private:
    OsrAXNode(const CefString& treeId, int nodeId, OsrAccessibilityHelper* helper);

    const CefString tree_id_;
    const int node_id_;
    CefString child_tree_id_;
    CefString role_;
    CefString value_;
    CefString name_;
    CefString description_;
    CefRect location_;
    int scroll_x_ = 0;
    int scroll_y_ = 0;
    std::vector<int> child_ids_;
    std::shared_ptr<OsrAXNodeObject> native_object_;
    OsrAXNode* parent_ = nullptr;
    // The nodes whose `parent_` is this node, cleared when this node goes.
    std::set<OsrAXNode*> parent_of_;
    int offset_container_id_ = -1;
    OsrAccessibilityHelper* const accessibility_helper_;
    CefRefPtr<CefDictionaryValue> attributes_;
};

}  // namespace client
