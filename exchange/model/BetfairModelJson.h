// Helpers shared by the exchange records' readers and page-JSON writers (and by
// the exchange client's readers of replies and page requests); not part of any
// record's interface.
//
// Stateless free functions; any thread. A reader walks one document, which the
// calling thread alone uses.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace betfair_model {

// Appends `"key": "value"` (value escaped), preceded by ", " unless `out` holds
// no more than the object's opening "{ ".
inline void appendTextMember(std::string& out, const char* key, const std::string& value) {
    if (out.size() > 2) out += ", ";
    out += '"';
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, value);
    out += '"';
}

// One member a reader takes: its key and where its value goes: a text, a double
// (through the node's typed getters), or a function given the member's node (a
// nested object, or a member that needs more than a plain read).
struct JsonMember {
    JsonMember(const char* name, std::string& target) : key(name), text(&target) {}
    JsonMember(const char* name, double& target) : key(name), number(&target) {}
    JsonMember(const char* name, std::function<void(vornXMLNode*)> read) : key(name), node(std::move(read)) {}

    const char* key;
    std::string* text = nullptr;
    double* number = nullptr;
    std::function<void(vornXMLNode*)> node;
};

// Walks the members of `it` and reads each one whose key is listed, in document
// order (a key met twice is read twice, the later value kept); other members are
// skipped. False when `it` has no members, else true.
inline bool readMembers(vornXMLNodeIterator& it, std::initializer_list<JsonMember> members) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        vornXMLNode* value = it.second();
        if (value == nullptr) continue;
        const vornQuickString& name = it.first();
        for (const JsonMember& member : members) {
            if (name.compare(member.key) != 0) continue;
            if (member.text != nullptr) {
                value->getValue(*member.text);
            } else if (member.number != nullptr) {
                value->getValue(*member.number);
            } else {
                member.node(value);
            }
            break;
        }
    }
    return true;
}

// readMembers over the children of `node`.
inline bool readMembers(vornXMLNode* node, std::initializer_list<JsonMember> members) {
    vornXMLNodeIterator it(node);
    return readMembers(it, members);
}

}  // namespace betfair_model
