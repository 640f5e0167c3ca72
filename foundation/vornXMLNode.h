// One element of the document tree that holds every XML and JSON text the
// program reads (exchange replies, stream messages, data files, page requests),
// the iterator that readers walk a node's children with, and the path lookup.
//
// Ownership: nodes are created, owned and freed only by their vornXMLDoc. A
// node's name, alias, attribute texts and raw value (`text`) are views into the
// document's copy of the source; node pointers, the names the iterator returns
// and every view stay valid only until the document is cleared or destroyed.
// `decoded` is a cache overwritten by every decode: getters return copies.
//
// Lookups never return null: a failed lookup returns the one shared not-found
// node (`nodeNotFound`), on which every getter, getAttribute and setValue
// refuses to act, so lookups can be chained without tests for null.
// Typed getters first clear their output, then read the value text (`text`,
// else the attribute "value"); they return false on the not-found node,
// without a value, or for a value of another schema type.
//
// Threads: nodes take no locks. A document and its nodes are used by one thread
// at a time; the not-found node and the shared empty name are never modified.
#pragma once

#include <map>
#include <string>

#include "foundation/vornQuickString.h"

class vornXMLDoc;

class vornXMLNode {
public:
    // kind values
    static constexpr int kRoot = 0;     // the document's root element
    static constexpr int kParent = 1;   // an element that has received a child
    static constexpr int kElement = 2;  // any other element (the initial value)

    // JSON token kinds kept in tokenType (see vornXMLDoc::getJSONToken).
    static constexpr int kTokenObject = 2;
    static constexpr int kTokenString = 3;
    static constexpr int kTokenEscapedString = 4;
    static constexpr int kTokenNull = 5;
    static constexpr int kTokenBool = 6;
    static constexpr int kTokenInteger = 7;
    static constexpr int kTokenNumber = 8;

    vornXMLNode() = default;
    vornXMLNode(const vornXMLNode&) = delete;
    vornXMLNode& operator=(const vornXMLNode&) = delete;
    // Releases attribute pairs, owned texts and the children list (not the
    // child nodes, which the document frees).
    ~vornXMLNode() = default;

    // The shared not-found node.
    static vornXMLNode* nodeNotFound;
    bool notFound() const { return this == nodeNotFound; }
    static vornXMLNode* returnNotFound() { return nodeNotFound; }

    // ---- value getters --------------------------------------------------
    // The decoded value text, else the decoded attribute "value"; empty on the
    // not-found node or when decoding fails.
    std::string getValue() const;
    // Decoded value text. False on the not-found node, when the node is typed
    // other than "string" (unless `force`), without a value, or when decoding fails.
    bool getValue(std::string& out, bool force = false) const;
    // True (unless not found or typed other than "boolean"); out is true only
    // for a value text, else attribute "value", of exactly "true" or "1".
    bool getValue(bool& out) const;
    // Leading decimal integer; untyped or "int" nodes, or "...Enum" via getEnumValue.
    bool getValue(int& out) const;
    // Leading decimal integer for untyped/"long"/"int"; "dateTime" gives the UTC time.
    bool getValue(long& out) const;
    // Leading decimal number for untyped/"float"/"double" nodes. A JSON number
    // token (its text checked by the parser) is read here without the general
    // path, so the stream readers' number reads cost one short conversion.
    bool getValue(double& out) const {
        if (isJSONValue && (tokenType == kTokenInteger || tokenType == kTokenNumber) &&
            text.getLength() > 0 && type.getLength() == 0)
            return readNumberToken(out);
        return readDouble(out);
    }
    // Enumeration position of the decoded value text by the node's type.
    bool getEnumValue(int& out) const;
    // Decoded value of attribute `name`; `fallback` when not found, absent or undecodable.
    std::string getAttribute(const char* name, const char* fallback = "") const;

    // ---- value setting and coding ---------------------------------------
    // Stores the XML-encoded `value` as the node's text (owned by the node) and
    // marks the node and its ancestors modified. False on the not-found node,
    // or for a node typed other than "string" unless `force`.
    bool setValue(const std::string& value, bool force = false);
    // true: marks the node and every ancestor; false: clears the node only.
    void setModifiedFlag(bool isModified, bool unused = false);
    // Decodes `source` into `decoded` (JSON escapes when isJSONValue, else XML
    // references); true on success.
    bool decodeValue(const vornQuickString& source) const;
    // Decodes `text` into `decoded` with the numeric getters' lenient XML rules.
    bool decodeValue() const;
    // JSON-escape decoding of `source` into `decoded`; always true.
    bool decodeValueJSON(const vornQuickString& source) const;
    // Appends the XML-encoded form of `value` to `out` (owned result).
    static void encodeValue(vornQuickString& out, const char* value);

    // ---- lookup ---------------------------------------------------------
    // The node `path` leads to ("name", "a/b", "/root/x", "//name", "x[2]",
    // "x[@id='7']", "../x"), or the not-found node. Callers pass deep = false.
    vornXMLNode* find(const char* path, bool deep = false);
    // True when the node's name or alias equals `step`; with `localNames` also
    // when they do after stripping namespace prefixes ("ns:price" answers "price").
    // Inline: the stream readers test member names with it.
    bool nodeNameEquals(const vornQuickString& step, bool localNames) const {
        return nameMatches(name, step, localNames) || nameMatches(alias, step, localNames);
    }

    // ---- writers --------------------------------------------------------
    std::string AsXML() const;
    // A negative level gives AsXML(); `indent` null indents with tabs.
    std::string AsXMLIndented(const char* indent, int level) const;
    // The node as one JSON object text (runs of same-named siblings become arrays).
    std::string AsJSON() const;
    // The node's own value as a JSON value text.
    std::string AsJSONValue() const;

    // ---- fields (read by record readers; written by the document) -------
    // Laid out for size (192 bytes): a document builds one per member and element.
    int kind = kElement;
    int tokenType = 0;
    bool modified = false;
    bool isArray = false;      // JSON: an element of a JSON array
    bool isJSONValue = false;  // the value came from JSON (JSON escapes)
    short refCount = 0;
    vornQuickString name;
    vornQuickString alias;  // value of the attribute "name", when present
    vornArray children;     // child nodes in document order
    vornXMLNode* parent = nullptr;
    vornXMLDoc* document = nullptr;
    mutable vornQuickString decoded;  // cache of the last decoded value (owned)
    vornQuickString text;             // the value exactly as in the source
    vornQuickString type;             // schema type from "xsi:type"; empty when untyped
    vornKeyValueArray attributes;     // in source order, values encoded like `text`

private:
    // Whether `candidate` is `step` or, with `localNames`, ends with ":" followed
    // by it: the length first, then the few bytes in a loop (names are short).
    static bool nameMatches(const vornQuickString& candidate, const vornQuickString& step, bool localNames) {
        const int length = candidate.getLength();
        const int wanted = step.getLength();
        const char* bytes = candidate.getData();
        if (length != wanted) {
            if (!localNames || length <= wanted) return false;
            bytes += length - wanted;
            if (bytes[-1] != ':') return false;
        }
        const char* want = step.getData();
        if (bytes == want) return true;
        for (int i = 0; i < wanted; ++i)
            if (bytes[i] != want[i]) return false;
        return true;
    }
    // getValue(double&) for a JSON number token (always true), and for everything else.
    bool readNumberToken(double& out) const;
    bool readDouble(double& out) const;
    void appendJSON(std::string& out) const;
    void appendXML(std::string& out) const;
    void appendXMLIndented(std::string& out, const char* indent, int level) const;
    void appendJSONValue(std::string& out) const;
    vornXMLNode* findFrom(const char* path, bool deep);
};

// Walks the children of one node. `cell` is null once the iterator is exhausted
// (or when built on a null, not-found or childless node). Holds no ownership;
// invalid once the document is cleared or destroyed.
//
//   for (vornXMLNodeIterator it(node); it.cell; it++)
//       if (it.first().compare("marketId") == 0) it.second()->getValue(id);
class vornXMLNodeIterator {
public:
    // Inline: the stream readers build one per object they walk.
    explicit vornXMLNodeIterator(vornXMLNode* node) {
        if (node && !node->notFound() && node->children.element()) list = cell = &node->children;
    }

    // The current child's name; a shared empty text when exhausted.
    const vornQuickString& first() {
        if (!cell || !cell->element()) return emptyName();
        if (!name) name = &static_cast<vornXMLNode*>(cell->element())->name;
        return *name;
    }
    // The current child; null when exhausted.
    vornXMLNode* second() const { return cell ? static_cast<vornXMLNode*>(cell->element()) : nullptr; }
    // Moves to the next child: true, or false (and exhausted) when there is none.
    bool operator++(int) {
        name = nullptr;
        if (cell && cell->nextCell()) {
            cell = cell->nextCell();
            ++index;
            return true;
        }
        cell = nullptr;
        return false;
    }

    vornArray* list = nullptr;
    vornArray* cell = nullptr;
    int index = 0;
    const vornQuickString* name = nullptr;

private:
    // The shared empty name an exhausted iterator answers.
    static const vornQuickString& emptyName();
};

// Process-wide registry of enumerations (namespace -> type -> null-terminated
// list of value names). Nothing registers an enumeration, so it stays empty.
// Created on first use; never modified afterwards.
class vornSoapEnums {
public:
    static vornSoapEnums* instance();
    // 0 when `ns` or `type` is not registered; -1 when the type's list is empty or
    // lacks `value`; otherwise the 0-based position of `value` in the list.
    int stringToEnum(const char* ns, const vornQuickString& type, const char* value) const;

private:
    vornSoapEnums() = default;
    std::map<std::string, std::map<std::string, const char* const*>> registry;
};

// UTF-8 bytes of a sequence of UTF-16 code units (one unit per wide character).
// A high surrogate followed by a low one gives one four-byte character; an
// unpaired surrogate gives nothing.
std::string UTF16toUTF8(const std::wstring& units);

// A text as a JSON value: unquoted when it is a plain decimal number, else
// quoted when `quote` (one extra backslash before each backslash-quote pair).
std::string AsJSONValue(const char* text, bool quote);
