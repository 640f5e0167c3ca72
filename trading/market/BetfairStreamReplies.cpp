/*
 * Reads the stream's set-up replies: each text reader checks and parses its line into a document,
 * then passes an iterator over the root's members to the matching iterator reader, which resets
 * the record and copies the known members out.
 */
#include "trading/market/BetfairStreamReplies.h"

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// Parses one line that should be a whole JSON object. The document reader takes
// an object cut short as complete, so the line must also end with its brace.
bool parseObject(const std::string& text, vornXMLDoc& document) {
    // The last non-blank byte must be the closing brace, or a line cut off before its end would be
    // taken as a whole object; trailing blanks or CR LF are allowed, but a leading blank is not,
    // since the first byte must be the brace.
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (text.empty() || text[0] != '{' || last == std::string::npos || text[last] != '}') return false;
    // A successful parse also needs a root node to iterate.
    return document.parseJSONFromCString(text.c_str(), long(text.size())) && document.root;
}

}  // namespace

bool BetfairStreamConnection::fromJsonStreamConnection(const std::string& text) {
    vornXMLDoc document;
    if (!parseObject(text, document)) {
        // A rejected line still empties the record, so the caller never sees fields left from an
        // earlier reply.
        op.clear();
        connectionId.clear();
        return false;
    }
    vornXMLNodeIterator it(document.root);
    return fromJsonStreamConnection(it);
}

bool BetfairStreamConnection::fromJsonStreamConnection(vornXMLNodeIterator& it) {
    op.clear();
    connectionId.clear();
    bool any = false;
    for (; it.cell; it++) {
        any = true;
        const vornQuickString& name = it.first();
        if (name.compare("op") == 0) {
            it.second()->getValue(op);
        } else if (name.compare("connectionId") == 0) {
            it.second()->getValue(connectionId);
        }
    }
    return any;
}

bool BetfairStreamStatus::fromJsonStreamStatus(const std::string& text) {
    vornXMLDoc document;
    if (!parseObject(text, document)) {
        *this = BetfairStreamStatus();
        return false;
    }
    vornXMLNodeIterator it(document.root);
    return fromJsonStreamStatus(it);
}

bool BetfairStreamStatus::fromJsonStreamStatus(vornXMLNodeIterator& it) {
    *this = BetfairStreamStatus();
    bool any = false;
    for (; it.cell; it++) {
        any = true;
        const vornQuickString& name = it.first();
        vornXMLNode* value = it.second();
        if (name.compare("op") == 0) {
            value->getValue(op);
        } else if (name.compare("id") == 0) {
            int number = 0;
            value->getValue(number);
            id = number;
        } else if (name.compare("statusCode") == 0) {
            value->getValue(statusCode);
        } else if (name.compare("errorCode") == 0) {
            value->getValue(errorCode);
        } else if (name.compare("errorMessage") == 0) {
            value->getValue(errorMessage);
        } else if (name.compare("connectionId") == 0) {
            value->getValue(connectionId);
        } else if (name.compare("connectionClosed") == 0) {
            value->getValue(connectionClosed);
        }
    }
    // An object whose members all have unknown names still answers true; its fields stay at their
    // defaults.
    return any;
}
