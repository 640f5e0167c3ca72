// The windowless page's accessibility trees on arbitrary engine values: the
// bytes are read as JSON; an object is a tree event, a list of objects a
// sequence of tree events, and any list inside that list a location event.
// Then every node that ids near the input's can name is walked: children,
// locations, native objects and their attributes. No crash, no hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/CefParser.h"
#include "shell/osr/OsrAXNodeObject.h"
#include "shell/osr/OsrAccessibilityHelper.h"

namespace {

void Walk(client::OsrAccessibilityHelper& helper, const CefString& treeId) {
    for (int id = -2; id <= 40; ++id) {
        client::OsrAXNode* node = helper.GetNode(treeId, id);
        if (!node) continue;
        node->AxLocation();
        const int count = node->GetChildCount();
        for (int i = -1; i <= count && i < 64; ++i) node->ChildAtIndex(i);
        client::OsrAXNodeObject* object = node->GetNativeAccessibleObject(nullptr);
        for (const std::string& name : object->accessibilityAttributeNames())
            object->accessibilityAttributeValue(name);
        object->accessibilityPerformAction(NSAccessibilityPressAction);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CefRefPtr<CefValue> value = CefParseJSON(data, size, JSON_PARSER_ALLOW_TRAILING_COMMAS);
    if (!value) return 0;
    client::OsrAccessibilityHelper helper(nullptr, nullptr);
    std::vector<CefString> treeIds = {"", "t", "f"};
    if (value->GetType() == VTYPE_LIST) {
        CefRefPtr<CefListValue> events = value->GetList();
        for (size_t i = 0; i < events->GetSize() && i < 64; ++i) {
            CefRefPtr<CefValue> event = events->GetValue(i);
            if (event->GetType() == VTYPE_LIST) {
                helper.UpdateAccessibilityLocation(event);
            } else {
                helper.UpdateAccessibilityTree(event);
                CefRefPtr<CefDictionaryValue> dictionary = event->GetDictionary();
                if (dictionary && dictionary->GetType("ax_tree_id") == VTYPE_STRING)
                    treeIds.push_back(dictionary->GetString("ax_tree_id"));
            }
        }
    } else {
        helper.UpdateAccessibilityTree(value);
    }
    helper.GetRootNode();
    helper.GetFocusedNode();
    for (const CefString& treeId : treeIds) Walk(helper, treeId);
    return 0;
}
