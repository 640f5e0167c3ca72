// Shared by the document readers' fuzz targets: walks every node of a parsed
// (or partly parsed) tree through the typed getters, the attribute lookup and
// the iterator, and aborts when a node lies deeper than the reader's limit, so
// the recursive writers and lookups cannot run out of stack, or when a JSON
// number reads other than the C conversion reads its text; and writes a
// tree's whole shape as text, to compare the trees two readers build.
#pragma once

#include <cstdlib>
#include <cstring>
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
        // A JSON number token is read without the general path (short ones by
        // their digits): its value must be the C conversion's, to the bit.
        if (node->isJSONValue &&
            (node->tokenType == vornXMLNode::kTokenInteger || node->tokenType == vornXMLNode::kTokenNumber) &&
            node->text.getLength() > 0 && node->type.getLength() == 0) {
            const double expected = std::strtod(node->text.AsString().c_str(), nullptr);
            if (std::memcmp(&number, &expected, sizeof number) != 0 &&
                !(number != number && expected != expected))
                std::abort();
        }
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

// Every field a reader of the tree can see, node by node in document order.
inline std::string shape(const vornXMLNode& top) {
    std::string out;
    std::vector<std::pair<const vornXMLNode*, int>> pending{{&top, 0}};
    while (!pending.empty()) {
        const vornXMLNode* node = pending.back().first;
        const int level = pending.back().second;
        pending.pop_back();
        out += std::to_string(level) + " " + node->name.AsString() + "|" + node->alias.AsString() + "|" +
               node->text.AsString() + "|" + std::to_string(node->kind) + std::to_string(node->tokenType) +
               (node->isArray ? "a" : "") + (node->isJSONValue ? "j" : "") + (node->modified ? "m" : "");
        for (vornKeyValuePair* pair = node->attributes.first(); pair; pair = pair->next)
            out += " @" + pair->key.AsString() + "=" + pair->value.AsString();
        out += '\n';
        std::vector<const vornXMLNode*> children;
        for (const vornArray* cell = &node->children; cell && cell->element(); cell = cell->nextCell())
            children.push_back(static_cast<const vornXMLNode*>(cell->element()));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, level + 1);
    }
    return out;
}

}  // namespace document_fuzz
