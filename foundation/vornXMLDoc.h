// One parsed XML or JSON text: owns every node of its tree and the copy of the
// source text that the nodes' names, attribute texts and raw values view; parses
// XML (or JSON when the text's first byte is "{"), writes the tree back as XML or
// JSON, and keeps the last parse error with its code, line, column and offset.
//
// Ownership: the document frees every node it created, and its source copy, on
// clear() and on destruction. Node pointers and every view into the tree are
// valid until then. When a text is parsed in place (XML with length 0, or JSON
// with length 0 when copySource is false) the caller keeps the text alive as
// long as the document; the parser never writes into it.
//
// Parsing is on the path of every stream message, so a parse is one pass over
// the bytes with no allocation per node: nodes, and the list cells that link
// them to their parents, live in blocks owned by the document (one allocation
// per block), kept for the document's next parse and, when it is destroyed, in
// a small per-thread cache for the next document on that thread; the source
// copy's buffer is kept the same way.
//
// Two JSON readers build the same tree. parseJSONFromCString is lenient (a
// truncated text parses as far as it goes, commas are optional). parseStrictJSON
// accepts exactly what vornJSONCheck accepts (one complete RFC 8259 value), so a
// text read with it needs no separate check first.
//
// Hostile input: every scan is bounded by the end of the source (its length, or
// its first zero byte); nesting deeper than kMaxDepth fails with
// PARSE_NESTING_TOO_DEEP and one element takes at most 256 attributes. Error
// texts never quote the source (a reply may carry a session token): they give
// the code, line, column and offset only. A JSON failure inside the parser also
// writes that text as a debug line (vornLog).
//
// Threads: no locks. A document is used by one thread at a time (it may be
// handed to another thread and destroyed there); documents on different threads
// share only the not-found node and the shared empty name.
#pragma once

#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "foundation/vornQuickString.h"
#include "foundation/vornXMLNode.h"

class vornXMLDoc {
public:
    // Error codes (names shown by getErrorDescVerbose).
    enum {
        OK = 0,
        NO_MEMORY = 1,
        SOURCE_INVALID = 2,
        PARSE_UNEXPECTED_CLOSE_TAG = 3,
        PARSE_OPEN_TAG_EXPECTED = 4,
        PARSE_CLOSE_TAG_MALFORMED = 5,
        PARSE_COMMENT_ERROR = 6,
        PARSE_ATTRIBUTE_EXPECTED = 7,
        PARSE_VALUE_EXPECTED = 8,
        PARSE_NAME_INVALID = 9,
        PARSE_JSON_MALFORMED = 10,
        PARSE_DOCTYPE_MALFORMED = 11,
        PARSE_NESTING_TOO_DEEP = 12,
    };

    // XML sequence kinds returned by getNextSequence.
    enum {
        SEQ_COMMENT = 1,
        SEQ_OPEN_TAG = 2,
        SEQ_EMPTY_END = 3,
        SEQ_CLOSE_TAG = 4,
        SEQ_END = 5,
        SEQ_ATTRIBUTE = 6,
        SEQ_VALUE = 7,
        SEQ_VALUE_REFS = 8,
        SEQ_ERROR = 9,
        SEQ_DOCTYPE = 10,
    };

    // JSON token kinds returned by getJSONToken.
    enum {
        TOK_NONE = 0,
        TOK_KEY = 1,
        TOK_STRING = 3,
        TOK_ESCAPED_STRING = 4,
        TOK_NULL = 5,
        TOK_BOOL = 6,
        TOK_INTEGER = 7,
        TOK_NUMBER = 8,
        TOK_OPEN_OBJECT = 10,
        TOK_CLOSE_OBJECT = 11,
        TOK_OPEN_ARRAY = 12,
        TOK_CLOSE_ARRAY = 13,
        TOK_COMMA = 14,
        TOK_END = 15,
    };

    // Deepest element nesting either parser accepts.
    static constexpr int kMaxDepth = 512;

    // Whether documents copy a zero-length (measured) text before parsing it.
    static constexpr bool copyOnAssignmentDefault = true;

    vornXMLDoc();
    // Parses `text` at once (XML, or JSON when it begins with "{"); read the
    // outcome from `root` and the error fields.
    explicit vornXMLDoc(const char* text);
    vornXMLDoc(const vornXMLDoc&) = delete;
    vornXMLDoc& operator=(const vornXMLDoc&) = delete;
    ~vornXMLDoc();

    // Clears the document and parses XML, or JSON when the first byte is "{".
    // A positive `length` copies that many bytes; 0 parses the zero-terminated
    // text in place (JSON: copied when copySource). True on success.
    bool parseXMLFromCString(const void* text, long length);
    // Clears the document and parses JSON (a text beginning with "{" or "[");
    // with `length` 0 the zero-terminated text is measured. True on success; a
    // failure inside the parser also writes the verbose error text as a debug line.
    bool parseJSONFromCString(const char* text, long length);
    // Clears the document and parses exactly one complete JSON value, checked
    // while it is read: true exactly when vornJSONCheck::isValue accepts the
    // `length` bytes at `text` (zero bytes included; the text is copied). The
    // tree is the one parseJSONFromCString builds; beyond it, a text that the
    // lenient reader refuses but JSON allows still parses: a space before a
    // member's colon, a scalar as the whole text (it becomes the root's value), a
    // scalar after objects in an array (a further element of the run), a
    // repeated "#text" member (the last one is kept), an object or array as the
    // value of an "@" or "#text" member (ignored, as the lenient reader does),
    // and more than 256 "@" members on one object (those past 256 are ignored).
    // Prints nothing; the error fields tell why a text was refused.
    bool parseStrictJSON(const char* text, size_t length);

    // Frees every node and the owned source; resets root, errorCode, errorText.
    // The error location stays as it was.
    void clear();

    // Gives back the storage the calling thread keeps for its next document
    // (what its destroyed documents left). For a thread about to wait idle
    // (a pool's worker between jobs): a stream thread that parses one
    // message after another keeps it, so its next message allocates nothing.
    static void releaseThreadStorage();
    // A thread's kept storage goes back by itself once it has been kept this
    // long (checked as a document gives storage back), so a thread that parsed
    // a burst and then only small messages does not hold the burst's storage.
    static constexpr int64_t kThreadStorageMs = 30000;
    // Sets that time for every thread (tests shorten it). Any thread.
    static void keepThreadStorageFor(std::chrono::milliseconds time);

    // The root as XML (empty without a root): indented with `indent` per level
    // (tabs when null) when `indented`, else compact.
    std::string AsXML(const char* indent = nullptr, bool indented = false) const;
    // The whole document as JSON: the root's AsJSON(), or "{}" without a root.
    std::string AsJSON(bool unused = false) const;
    // "Error Code:  N\nError String:NAME\nError Line:  L\nError Col:   C\n"
    // "Error Offset:O\nDescription: TEXT". Never includes the source text.
    std::string getErrorDescVerbose() const;
    // Name of an error code ("Unknown" outside the table).
    static const char* errorName(int code);

    // A new node owned by the document, not linked to a parent. Null only when
    // allocation fails.
    vornXMLNode* createNode(const vornQuickString& name);
    // As above, named `name` (copied into the node when `copy`, else viewed).
    vornXMLNode* createNode(const char* name, bool copy);
    // Number of nodes the document holds.
    size_t nodeCount() const { return nodesUsed; }

    // ---- parser steps (used by the two parse entry points) ---------------
    // XML tokenizer: the next sequence kind (SEQ_*), with token/attribute views set.
    int getNextSequence();
    // Builds the tree from XML sequences under `node` (null at the top); 0 or the error code.
    int parseDoc(vornXMLNode* node);
    // Reads an element value at the current position into `token`; true when well formed.
    bool getValue();
    // JSON tokenizer: the next token kind (TOK_*), its text in `token`.
    int getJSONToken();
    // Parses JSON tokens into `node` to the end of the current object or array;
    // 0 or the error code.
    int parseJSON(vornXMLNode* node);

    // Reads one attribute (name="value" or name='value') starting at `text`, not
    // reading at or past `end` (null: up to the first zero byte). Returns the
    // bytes consumed, 0 when no name was found, negative when malformed. With
    // `forLookup` the closing quote must be followed by "]" (path predicates).
    static int getAttributeFromCString(vornQuickString& name, vornQuickString& value, const char* text,
                                       bool forLookup, const char* end = nullptr);
    // Length of the character or entity reference at `p` in an attribute value;
    // negative when a reference is malformed.
    static int skipAttrChar(const char* p, const char* end);
    // True when a ";" follows the "&" at `p` within the next ten characters.
    static bool isXMLEscape(const char* p, const char* end);

    // The current token view (JSON token text, XML name or value).
    const vornQuickString& currentToken() const { return token; }

    // ---- state read by callers --------------------------------------------
    vornXMLNode* root = nullptr;
    bool copySource = copyOnAssignmentDefault;
    int errorLine = 0;
    int errorColumn = 0;
    int errorOffset = 0;
    std::string errorText;
    int errorCode = 0;

private:
    // A node and the list cell that links it into its parent's children (a
    // parent's first child sits in the parent's own embedded cell instead).
    struct Slot {
        vornXMLNode node;
        vornArray cell;
    };
    // Raw storage for `capacity` slots, after this header, in one allocation.
    struct NodeBlock {
        Slot* slots = nullptr;
        size_t capacity = 0;
        size_t used = 0;  // constructed slots, from the start
    };

    static NodeBlock* allocateBlock(size_t capacity);
    static void freeBlock(NodeBlock* block);
    NodeBlock* nextBlock();
    // A new slot whose node is unnamed (an empty view, set by the caller).
    // The node storage steps run once per node: always inlined into the readers.
    __attribute__((always_inline)) Slot* createSlot() {
        if (freeSlot == freeEnd && !nextBlock()) return nullptr;
        Slot* slot = new (freeSlot) Slot;
        ++freeSlot;
        ++nodesUsed;
        vornXMLNode& node = slot->node;
        node.document = this;
        node.refCount = 1;
        return slot;
    }
    // A new slot whose node is named by the `length` bytes at `name` (viewed).
    __attribute__((always_inline)) Slot* createSlot(const char* name, int length) {
        Slot* slot = createSlot();
        if (!slot) return nullptr;
        if (length > 0)
            slot->node.name.assignCString(name, length);
        else
            slot->node.name = "";
        return slot;
    }
    __attribute__((always_inline)) vornXMLNode* linkChild(vornXMLNode* parent, Slot* slot) {
        if (!slot) return nullptr;
        vornXMLNode* child = &slot->node;
        child->parent = parent;
        parent->children.append(child, &slot->cell);
        if (parent->kind == vornXMLNode::kElement) parent->kind = vornXMLNode::kParent;
        return child;
    }
    // A new child of `parent` named by a view of `length` bytes at `name`.
    __attribute__((always_inline)) vornXMLNode* addChild(vornXMLNode* parent, const char* name, int length) {
        return linkChild(parent, createSlot(name, length));
    }
    // A new child of `parent` named like `name` (a view stays a view; an owned name is copied).
    __attribute__((always_inline)) vornXMLNode* addChild(vornXMLNode* parent, const vornQuickString& name) {
        Slot* slot = createSlot();
        if (slot) slot->node.name = name;
        return linkChild(parent, slot);
    }
    // Sets `modified` on the node and its ancestors. While a parse runs no flag is
    // cleared, so every marked node's ancestors are marked and the walk can stop
    // at the first one.
    static void markModified(vornXMLNode* node) {
        for (vornXMLNode* n = node; n; n = n->parent) {
            if (n != node && n->modified) break;
            n->modified = true;
        }
    }
    bool prepareSource(const char* text, long length, bool copy);
    void releaseSource();
    void releaseNodes();
    void setError(int code, const char* description, bool locate);
    void setErrorText(int code, std::string description, bool locate);
    int readValue();
    bool addAttribute(vornXMLNode* node, vornQuickString& key, vornQuickString& value, int codeOnLimit,
                      bool* stored = nullptr);
    void skipJSONValue();
    template <bool Strict>
    int parseJSONAt(vornXMLNode* node, int level, int context, int valueDepth, vornXMLNode* resume = nullptr);
    int parseIgnoredJSONValue(int kind, int valueDepth);
    int readTagName(const char* from, vornQuickString& out) const;
    bool skipSpace();

    const char* source = nullptr;     // the text being parsed
    const char* sourceEnd = nullptr;  // one past its last byte (its first zero byte or length;
                                      // the byte there is zero, which ends the scanners' loops)
    char* ownedSource = nullptr;      // the document's copy (kept across parses for reuse)
    size_t ownedCapacity = 0;
    bool ownsSource = false;

    std::vector<NodeBlock*> blocks;     // node storage; blocks stay for the next parse
    size_t fillBlock = 0;               // index of the block being filled
    NodeBlock* fillingBlock = nullptr;  // that block; null before the first node
    Slot* freeSlot = nullptr;           // its next unused slot (its `used` is brought
    Slot* freeEnd = nullptr;            // up to date when the block is left)
    size_t nodesUsed = 0;

    vornQuickString token;
    vornQuickString attributeValue;
    const char* tagStart = nullptr;
    const char* position = nullptr;
    bool hasReferences = false;
    int state = 0;
    int tokenKind = 0;
    int depth = 0;        // XML nesting of the current element
    bool strict = false;  // the JSON reader runs for parseStrictJSON
};
