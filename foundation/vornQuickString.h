// Length-counted views of text, and the two small lists that carry the document
// tree: vornArray (a singly linked list of pointers whose first cell lives in
// the list object) and vornKeyValueArray (a node's ordered attribute list).
//
// A vornQuickString either views bytes owned by someone else (a document's
// source copy, a literal, another view) and is only as valid as those bytes,
// or owns a private, zero-terminated copy. Text is bytes; no encoding is assumed.
// None of these types locks: a tree and everything in it is used by one thread
// at a time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

class vornQuickString {
public:
    vornQuickString() = default;
    // Views `text` (terminated, not owned); with `copy` an owned copy is made instead.
    explicit vornQuickString(const char* text, bool copy = false);
    // Always an owned, terminated copy of the source's bytes.
    vornQuickString(const vornQuickString& other);
    ~vornQuickString() { release(); }

    vornQuickString& operator=(const char* text) {
        release();
        data = text;
        length = text ? static_cast<int>(std::strlen(text)) : 0;
        terminated = text != nullptr;
        return *this;
    }
    // A source that does not own is shared as a view; an owning source is copied.
    vornQuickString& operator=(const vornQuickString& other) {
        if (other.owned) return assignCopyOf(other);
        if (this != &other) {
            release();
            data = other.data;
            length = other.length;
            terminated = other.terminated;
        }
        return *this;
    }
    vornQuickString& operator+=(const vornQuickString& other);

    // Owned, terminated copy of `len` bytes (zero-terminated length when `len` is 0).
    const char* strdup(const char* text, int len);
    // View of `len` bytes, neither owned nor terminated; with `len` 0 the
    // zero-terminated length is taken and the view counts as terminated.
    void assignCString(const char* text, int len) {
        release();
        data = text;
        if (len == 0) {
            length = text ? static_cast<int>(std::strlen(text)) : 0;
            terminated = text != nullptr;
        } else {
            length = len;
            terminated = false;
        }
    }

    // Bytewise comparison within the lengths; only 0 (equal) carries meaning.
    // Equal lengths with equal bytes answer at once, without a byte loop.
    int compare(const vornQuickString& other) const { return compare(other.data, other.length, false); }
    // Inline, so the length of a literal is known when compiling.
    int compare(const char* text) const {
        return compare(text, text ? static_cast<int>(std::strlen(text)) : 0, false);
    }
    // With `prefix`, 0 as soon as all `len` bytes matched (this view begins with `text`).
    int compare(const char* text, int len, bool prefix) const {
        if (len == length &&
            (text == data || (len > 0 && std::memcmp(data, text, static_cast<size_t>(len)) == 0)))
            return 0;
        return compareBytes(text, len, prefix);
    }

    // Equality alone, as compare() == 0 answers it: the lengths first, so names
    // of another length cost no byte loop (the stream readers' member tests).
    bool equals(const char* text, int len) const {
        return len == length &&
               (text == data || len <= 0 || std::memcmp(data, text, static_cast<size_t>(len)) == 0);
    }
    template <size_t N>  // a string literal
    bool equals(const char (&literal)[N]) const {
        return equals(literal, static_cast<int>(N - 1));
    }
    bool equals(const vornQuickString& other) const { return equals(other.data, other.length); }

    // Byte `i`, or a shared zero byte past the end (never written).
    const char& operator[](int i) const {
        if (i >= 0 && i < length && data) return data[i];
        return overrun;
    }
    // First byte equal to `c` within the view, or null.
    const char* strchr(int c) const;
    // A zero-terminated text: the view itself when terminated, otherwise an owned
    // copy made once. Returns "" when that copy cannot be made.
    const char* c_str();
    std::string AsString() const;
    // The bytes as a std::string_view (empty for a null or empty view); valid as
    // long as the bytes this view refers to.
    std::string_view view() const {
        return data && length > 0 ? std::string_view(data, static_cast<size_t>(length)) : std::string_view();
    }
    void clear() {
        release();
        data = nullptr;
        length = 0;
        terminated = false;
    }

    const char* getData() const { return data; }
    int getLength() const { return length; }
    bool isOwned() const { return owned; }
    bool isTerminated() const { return terminated; }

private:
    // `buffer` is set only with `owned`: a view has nothing to reset.
    void release() {
        if (owned) {
            std::free(buffer);
            owned = false;
            buffer = nullptr;
        }
    }
    int compareBytes(const char* text, int len, bool prefix) const;
    vornQuickString& assignCopyOf(const vornQuickString& other);

    static const char overrun;  // the shared zero byte past every view's end

    // Laid out for size (24 bytes, no padding, so that constructing one is two
    // wide stores): every tree node holds five of these.
    const char* data = nullptr;
    char* buffer = nullptr;
    int length = 0;
    bool owned = false;
    bool terminated = false;
    [[maybe_unused]] short unusedPadding = 0;
};

// Singly linked list of non-null pointers; does not own its elements, owns every
// cell after the embedded first one that push_back allocated. Cells handed in
// with append (a document keeps one beside each node it builds) stay the
// caller's and must outlive the list's use. count and tail are caches (-1 /
// null = unset).
class vornArray {
public:
    vornArray() = default;
    vornArray(const vornArray&) = delete;
    vornArray& operator=(const vornArray&) = delete;
    ~vornArray() {
        if (ownsCells) freeCells();
    }

    void* push_back(void* element);
    // Appends `element` using `cell`, a cell the caller owns (not yet in any list).
    void* append(void* element, vornArray* cell) {
        if (!element) return element;  // a null element cannot be stored
        if (!value) {
            value = element;
            count = 1;
            tail = nullptr;
            return element;
        }
        cell->value = element;
        cell->next = nullptr;
        lastCell()->next = cell;
        tail = cell;
        if (count >= 0) ++count;
        return element;
    }
    // Element of cell `i` (i <= 0 gives the first), or null past the end.
    void* at(int i) const;
    int length();
    void clear();

    // Cell walking for iterators: the element this cell holds and the next cell.
    void* element() const { return value; }
    vornArray* nextCell() const { return next; }

private:
    vornArray* lastCell() {
        if (tail) return tail;
        vornArray* last = this;
        while (last->next) last = last->next;
        return last;
    }
    void freeCells();

    void* value = nullptr;
    vornArray* next = nullptr;
    int count = -1;
    bool ownsCells = false;   // some cell after the first was allocated by push_back
    bool allocated = false;   // this cell was allocated by its list's push_back
    [[maybe_unused]] short unusedPadding = 0;  // no padding: constructing a list is a few wide stores
    vornArray* tail = nullptr;
};

struct vornKeyValuePair {
    vornQuickString key;
    vornQuickString value;
    vornKeyValuePair* next = nullptr;

    // The pair as an XML attribute: key="value" (written with the document tree).
    std::string AsXML() const;
};

// Ordered list of pairs with unique keys; owns its pairs.
class vornKeyValueArray {
public:
    vornKeyValueArray() = default;
    vornKeyValueArray(const vornKeyValueArray&) = delete;
    vornKeyValueArray& operator=(const vornKeyValueArray&) = delete;
    ~vornKeyValueArray() {
        if (head) freePairs();
    }

    // Changes the value of the pair with an equal key (then makes key and value
    // terminated), or appends a new pair; returns the pair.
    vornKeyValuePair* updateOrAddKeyValuePair(vornQuickString& key, vornQuickString& value);
    vornKeyValuePair* find(const vornQuickString& key) const;
    vornKeyValuePair* at(int i) const;
    vornKeyValuePair* first() const { return head; }

private:
    void freePairs();

    vornKeyValuePair* head = nullptr;
};

// Replaces every occurrence of `from` (never empty) in `text`, in place; returns `text`.
std::string& replaceAll(std::string& text, const std::string& from, const std::string& to);
