// The document's ownership side: node storage, the source copy, clearing, the
// error fields and the whole-document writers. The XML reader is in
// vornXMLDoc_xml.cpp, the JSON reader in vornXMLDoc_json.cpp.
#include "foundation/vornXMLDoc.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// Node blocks grow from small (most stream messages hold a few dozen nodes) to
// large (catalogue and menu documents hold tens of thousands).
constexpr size_t kFirstBlockNodes = 32;
constexpr size_t kLargestBlockNodes = 4096;
// Storage kept after clear() for the next parse of the same document.
constexpr size_t kKeptNodes = 4096;
constexpr size_t kKeptSourceBytes = 1 << 20;
// A source buffer a destroyed document leaves to the next one on its thread.
constexpr size_t kSpareSourceBytes = 64 << 10;
// Most attributes one element may carry.
constexpr int kMaxAttributes = 256;
}  // namespace

namespace {
// Storage freed by documents is kept per thread for the next document (a stream
// loop parses one message after another), so a small document costs no
// allocation. Each block entry is one allocation: the block header, then slots.
// Only small storage is kept: a long-lived thread that once parsed a large reply
// (a busy day's orders list, a full market image) gives its large blocks back
// at once instead of holding them for the rest of the run.
//
// What is kept goes back once it has been kept kThreadStorageMs: a stream
// thread reuses it from one message to the next meanwhile, and once a burst is
// over (a market's settlement, a busy minute) it does not hold the burst's
// storage for the rest of the day while it reads only heartbeats.
struct SpareStorage {
    std::vector<std::pair<size_t, void*>> blocks;  // capacity, allocation
    size_t blockBytes = 0;                         // the kept blocks' slots, in bytes
    char* source = nullptr;                        // one source buffer
    size_t sourceCapacity = 0;
    std::chrono::steady_clock::time_point since;  // when the kept storage was last given back
    // Frees what is kept.
    void release();
    // Frees what is kept when it has been kept longer than its time (called
    // as a document takes storage, so a late small one starts afresh).
    void releaseWhenOld();
    ~SpareStorage();
};
std::atomic<int64_t> keepStorageMs{vornXMLDoc::kThreadStorageMs};
constexpr size_t kSpareBlocksPerThread = 8;
// The kept blocks' slots together: the blocks of documents up to about a
// thousand nodes (32 to 512 nodes each), more than any stream message holds.
constexpr size_t kSpareBlockBytesPerThread = 128 << 10;
thread_local bool spareGone = false;  // set once the thread's cache is destroyed
thread_local SpareStorage spare;

SpareStorage::~SpareStorage() {
    release();
    spareGone = true;
}

void SpareStorage::release() {
    for (auto& entry : blocks) ::operator delete(entry.second);
    std::vector<std::pair<size_t, void*>>().swap(blocks);
    blockBytes = 0;
    std::free(source);
    source = nullptr;
    sourceCapacity = 0;
    since = std::chrono::steady_clock::now();
}

void SpareStorage::releaseWhenOld() {
    const auto now = std::chrono::steady_clock::now();
    if (now - since > std::chrono::milliseconds(keepStorageMs.load(std::memory_order_relaxed))) release();
}

template <typename T>
size_t alignedSize(size_t size) {
    const size_t align = alignof(T);
    return (size + align - 1) / align * align;
}
}  // namespace

vornXMLDoc::vornXMLDoc() = default;

vornXMLDoc::vornXMLDoc(const char* text) {
    if (text && copySource)
        parseXMLFromCString(text, static_cast<long>(std::strlen(text)));
    else
        parseXMLFromCString(text, 0);
}

vornXMLDoc::~vornXMLDoc() {
    clear();
    for (NodeBlock* block : blocks) freeBlock(block);
    releaseSource();
}

void vornXMLDoc::releaseThreadStorage() {
    if (!spareGone) spare.release();
}

void vornXMLDoc::keepThreadStorageFor(std::chrono::milliseconds time) {
    keepStorageMs.store(time.count());
}

vornXMLDoc::NodeBlock* vornXMLDoc::allocateBlock(size_t capacity) {
    void* storage = nullptr;
    if (!spareGone) {
        spare.releaseWhenOld();
        auto& kept = spare.blocks;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].first != capacity) continue;
            storage = kept[i].second;
            spare.blockBytes -= capacity * sizeof(Slot);
            kept[i] = kept.back();
            kept.pop_back();
            break;
        }
    }
    const size_t header = alignedSize<Slot>(sizeof(NodeBlock));
    if (!storage) storage = ::operator new(header + capacity * sizeof(Slot), std::nothrow);
    if (!storage) return nullptr;
    NodeBlock* block = new (storage) NodeBlock;
    block->slots = reinterpret_cast<Slot*>(static_cast<char*>(storage) + header);
    block->capacity = capacity;
    return block;
}

void vornXMLDoc::freeBlock(NodeBlock* block) {
    size_t capacity = block->capacity;
    block->~NodeBlock();
    const size_t bytes = capacity * sizeof(Slot);
    if (!spareGone && spare.blocks.size() < kSpareBlocksPerThread &&
        spare.blockBytes + bytes <= kSpareBlockBytesPerThread) {
        spare.blocks.emplace_back(capacity, static_cast<void*>(block));
        spare.blockBytes += bytes;
        return;
    }
    ::operator delete(static_cast<void*>(block));
}

void vornXMLDoc::releaseSource() {
    if (!ownedSource) return;
    if (!spareGone && ownedCapacity <= kSpareSourceBytes && ownedCapacity > spare.sourceCapacity) {
        std::free(spare.source);
        spare.source = ownedSource;
        spare.sourceCapacity = ownedCapacity;
    } else {
        std::free(ownedSource);
    }
    ownedSource = nullptr;
    ownedCapacity = 0;
}

void vornXMLDoc::releaseNodes() {
    size_t kept = 0;
    size_t keep = 0;
    if (fillingBlock) fillingBlock->used = static_cast<size_t>(freeSlot - fillingBlock->slots);
    // In creation order: a parent's list may still walk its children's cells.
    for (NodeBlock* block : blocks) {
        for (Slot *slot = block->slots, *end = slot + block->used; slot < end; ++slot) slot->~Slot();
        block->used = 0;
        if (kept + block->capacity <= kKeptNodes) {
            kept += block->capacity;
            blocks[keep++] = block;
        } else {
            freeBlock(block);
        }
    }
    blocks.resize(keep);
    fillBlock = 0;
    fillingBlock = nullptr;
    freeSlot = freeEnd = nullptr;
    nodesUsed = 0;
}

void vornXMLDoc::clear() {
    releaseNodes();
    root = nullptr;
    if (ownedSource && ownedCapacity > kKeptSourceBytes) {
        std::free(ownedSource);
        ownedSource = nullptr;
        ownedCapacity = 0;
    }
    source = nullptr;
    sourceEnd = nullptr;
    ownsSource = false;
    position = nullptr;
    tagStart = nullptr;
    token.clear();
    attributeValue.clear();
    state = 0;
    depth = 0;
    strict = false;
    errorCode = 0;
    errorText.clear();
}

bool vornXMLDoc::prepareSource(const char* text, long length, bool copy) {
    size_t size = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    // Views and error offsets count bytes in 32 bits.
    if (size >= static_cast<size_t>(INT_MAX)) {
        setError(SOURCE_INVALID, "Source is too long", false);
        return false;
    }
    if (copy) {
        if (!spareGone) spare.releaseWhenOld();
        if (!ownedSource && !spareGone && spare.sourceCapacity >= size + 1) {
            ownedSource = spare.source;
            ownedCapacity = spare.sourceCapacity;
            spare.source = nullptr;
            spare.sourceCapacity = 0;
        }
        if (!ownedSource || ownedCapacity < size + 1) {
            char* fresh = static_cast<char*>(std::malloc(size + 1));
            if (!fresh) {
                setError(NO_MEMORY, "Malloc failed", false);
                return false;
            }
            std::free(ownedSource);
            ownedSource = fresh;
            ownedCapacity = size + 1;
        }
        std::memcpy(ownedSource, text, size);
        ownedSource[size] = 0;
        source = ownedSource;
        ownsSource = true;
    } else {
        source = text;
        ownsSource = false;
    }
    // The text ends at its length or at its first zero byte, whichever comes first.
    const void* zero = std::memchr(source, 0, size);
    sourceEnd = zero ? static_cast<const char*>(zero) : source + size;
    position = source;
    return true;
}

vornXMLDoc::NodeBlock* vornXMLDoc::nextBlock() {
    // Blocks kept from an earlier parse are filled in order before new ones are made.
    if (fillingBlock) {
        fillingBlock->used = static_cast<size_t>(freeSlot - fillingBlock->slots);
        ++fillBlock;
    }
    while (fillBlock < blocks.size() && blocks[fillBlock]->used == blocks[fillBlock]->capacity) ++fillBlock;
    NodeBlock* block = nullptr;
    if (fillBlock < blocks.size()) {
        block = blocks[fillBlock];
    } else {
        size_t capacity = blocks.empty() ? kFirstBlockNodes : blocks.back()->capacity * 2;
        if (capacity > kLargestBlockNodes) capacity = kLargestBlockNodes;
        block = allocateBlock(capacity);
        if (!block) return nullptr;
        if (blocks.empty()) blocks.reserve(4);  // one allocation for a typical document's blocks
        blocks.push_back(block);
        fillBlock = blocks.size() - 1;
    }
    fillingBlock = block;
    freeSlot = block->slots + block->used;
    freeEnd = block->slots + block->capacity;
    return block;
}

vornXMLNode* vornXMLDoc::createNode(const vornQuickString& nodeName) {
    Slot* slot = createSlot();
    if (!slot) return nullptr;
    slot->node.name = nodeName;  // a view stays a view; an owned name is copied
    return &slot->node;
}

vornXMLNode* vornXMLDoc::createNode(const char* nodeName, bool copy) {
    vornQuickString viewed(nodeName ? nodeName : "", copy);
    return createNode(viewed);
}

bool vornXMLDoc::addAttribute(vornXMLNode* node, vornQuickString& key, vornQuickString& value,
                              int codeOnLimit, bool* stored) {
    int count = 0;
    for (vornKeyValuePair* pair = node->attributes.first(); pair; pair = pair->next, ++count)
        if (pair->key.compare(key) == 0) break;
    // Attribute lists are searched linearly on every addition; a cap keeps a
    // hostile text from making that quadratic. The strict JSON reader accepts
    // what JSON allows, so it leaves the attributes past the cap out instead.
    if (count >= kMaxAttributes && strict) {
        if (stored) *stored = false;
        return true;
    }
    if (count >= kMaxAttributes) {
        setErrorText(codeOnLimit,
                     "More than " + std::to_string(kMaxAttributes) + " attributes on one element", true);
        return false;
    }
    node->attributes.updateOrAddKeyValuePair(key, value);
    if (stored) *stored = true;
    return true;
}

// ---- errors -------------------------------------------------------------------

const char* vornXMLDoc::errorName(int code) {
    switch (code) {
        case OK:
            return "OK";
        case NO_MEMORY:
            return "NO_MEMORY";
        case SOURCE_INVALID:
            return "SOURCE_INVALID";
        case PARSE_UNEXPECTED_CLOSE_TAG:
            return "PARSE_UNEXPECTED_CLOSE_TAG";
        case PARSE_OPEN_TAG_EXPECTED:
            return "PARSE_OPEN_TAG_EXPECTED";
        case PARSE_CLOSE_TAG_MALFORMED:
            return "PARSE_CLOSE_TAG_MALFORMED";
        case PARSE_COMMENT_ERROR:
            return "PARSE_COMMENT_ERROR";
        case PARSE_ATTRIBUTE_EXPECTED:
            return "PARSE_ATTRIBUTE_EXPECTED";
        case PARSE_VALUE_EXPECTED:
            return "PARSE_VALUE_EXPECTED";
        case PARSE_NAME_INVALID:
            return "PARSE_NAME_INVALID";
        case PARSE_JSON_MALFORMED:
            return "PARSE_JSON_MALFORMED";
        case PARSE_DOCTYPE_MALFORMED:
            return "PARSE_DOCTYPE_MALFORMED";
        case PARSE_NESTING_TOO_DEEP:
            return "PARSE_NESTING_TOO_DEEP";
        default:
            return "Unknown";
    }
}

void vornXMLDoc::setError(int code, const char* description, bool locate) {
    setErrorText(code, description, locate);
}

void vornXMLDoc::setErrorText(int code, std::string description, bool locate) {
    errorCode = code;
    errorText = std::move(description);
    if (!locate || !source || !position) return;
    const char* at = position < source ? source : (position > sourceEnd ? sourceEnd : position);
    int line = 1;
    const char* lineStart = source;
    for (const char* p = source; p < at; ++p) {
        if (*p == '\n') {
            ++line;
            lineStart = p + 1;
        }
    }
    errorOffset = static_cast<int>(at - source);
    errorLine = line;
    errorColumn = static_cast<int>(at - lineStart) + 1;
}

std::string vornXMLDoc::getErrorDescVerbose() const {
    // The source text is not quoted: a reply can carry a session token.
    std::string out = "Error Code:  " + std::to_string(errorCode);
    out += "\nError String:";
    out += errorName(errorCode);
    out += "\nError Line:  " + std::to_string(errorLine);
    out += "\nError Col:   " + std::to_string(errorColumn);
    out += "\nError Offset:" + std::to_string(errorOffset);
    out += "\nDescription: " + errorText;
    return out;
}

// ---- writers ------------------------------------------------------------------

std::string vornXMLDoc::AsXML(const char* indent, bool indented) const {
    if (!root) return std::string();
    return indented ? root->AsXMLIndented(indent, 0) : root->AsXML();
}

std::string vornXMLDoc::AsJSON(bool) const {
    return root ? root->AsJSON() : std::string("{}");
}
