// Shared by the document readers' fuzz targets: walks every node of a parsed
// (or partly parsed) tree through the typed getters, the attribute lookup and
// the iterator, and aborts when a node lies deeper than the reader's limit, so
// the recursive writers and lookups cannot run out of stack.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/vornXMLDoc.h"

namespace document_fuzz {

inline int depthOf(const vornXMLNode* node) {
    int depth = 0;
    for (; node; node = node->parent) ++depth;
    return depth;
}

// Every node of `doc`, with `attribute` looked up on each.
inline void walkTree(vornXMLDoc& doc, const char* attribute) {
    if (!doc.root) return;
    std::vector<vornXMLNode*> pending{doc.root};
    while (!pending.empty()) {
        vornXMLNode* node = pending.back();
        pending.pop_back();
        if (depthOf(node) > vornXMLDoc::kMaxDepth + 2) std::abort();
        std::string text;
        node->getValue(text, true);
        node->getValue();
        double number;
        node->getValue(number);
        long whole;
        node->getValue(whole);
        int small;
        node->getValue(small);
        bool flag;
        node->getValue(flag);
        node->getAttribute(attribute, "");
        for (vornXMLNodeIterator it(node); it.cell; it++) {
            it.first();
            pending.push_back(it.second());
        }
    }
}

}  // namespace document_fuzz
