/*
 * Implements the text views and the two lists declared beside it. An owning vornQuickString holds
 * a malloc'd, zero-terminated copy, and the paths that take a new copy build it before releasing
 * the old buffer, because the source may lie in that buffer. vornArray keeps its first element in
 * the list object itself and frees only the cells push_back allocated, while vornKeyValueArray is
 * searched from its head with compare().
 */
#include "foundation/vornQuickString.h"

#include <cstdlib>
#include <cstring>

const char vornQuickString::overrun = 0;

namespace {

// Zero-terminated length of `text` as the view's signed length.
int textLength(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// Owned, zero-terminated copy of `len` bytes; null when the allocation fails.
char* copyBytes(const char* text, int len) {
    // Writes the terminator itself, so a null `text` with `len` 0 yields an owned empty string.
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!copy) return nullptr;
    if (len > 0) std::memcpy(copy, text, static_cast<size_t>(len));
    copy[len] = 0;
    return copy;
}

// Bytes to copy of a source view: its length, or its zero-terminated length when
// it has data and a length of 0.
int sourceLength(const char* data, int length) {
    if (length < 0) return 0;
    return (data && length == 0) ? textLength(data) : length;
}
}  // namespace

vornQuickString::vornQuickString(const char* text, bool copy) {
    if (copy && text) {
        // With len 0, strdup measures `text` by strlen; on failure it leaves data null and owned
        // false, which the check below detects.
        strdup(text, 0);
        if (!owned) {  // allocation failed: keep a view, not known to be terminated
            data = text;
            length = textLength(text);
        }
        return;
    }
    data = text;
    length = textLength(text);
    terminated = text != nullptr;
}

vornQuickString::vornQuickString(const vornQuickString& other) {
    // The members still hold their defaults here, so a null source or a failed copy falls back to
    // strdup("", 0).
    if (other.data) strdup(other.data, sourceLength(other.data, other.length));
    if (!owned) strdup("", 0);
}

vornQuickString& vornQuickString::assignCopyOf(const vornQuickString& other) {
    if (this == &other) return *this;
    char* copy = copyBytes(other.data, sourceLength(other.data, other.length));
    if (!copy) return *this;  // allocation failed: unchanged
    release();
    buffer = copy;
    data = copy;
    // Recounted with strlen, so an embedded zero shortens it: a source "ab\0c" of length 4 gives
    // "ab" of length 2.
    length = static_cast<int>(std::strlen(copy));
    owned = terminated = true;
    return *this;
}

const char* vornQuickString::strdup(const char* text, int len) {
    if (text && len == 0) len = textLength(text);
    if (!text || len < 0) len = 0;
    char* copy = copyBytes(text, len);
    // Released only after copying, so `text` may point into the old buffer; a failed allocation
    // still loses the previous text and leaves a null view.
    release();
    if (!copy) {
        data = nullptr;
        length = 0;
        terminated = false;
        return "";
    }
    buffer = copy;
    data = copy;
    length = len;
    owned = terminated = true;
    return copy;
}

vornQuickString& vornQuickString::operator+=(const vornQuickString& other) {
    // Copying of either text stops early at a zero byte inside it.
    auto usable = [](const char* p, int n) {
        if (!p || n <= 0) return 0;
        const void* zero = std::memchr(p, 0, static_cast<size_t>(n));
        return zero ? static_cast<int>(static_cast<const char*>(zero) - p) : n;
    };
    // Both parts are measured and copied before release, so appending a string to itself works;
    // "ab" += "c\0d" (length 3) gives "abc".
    int mine = usable(data, length);
    int theirs = usable(other.data, other.length);
    char* joined = static_cast<char*>(std::malloc(static_cast<size_t>(mine) + theirs + 1));
    if (!joined) return *this;
    if (mine) std::memcpy(joined, data, static_cast<size_t>(mine));
    if (theirs) std::memcpy(joined + mine, other.data, static_cast<size_t>(theirs));
    joined[mine + theirs] = 0;
    release();
    buffer = joined;
    data = joined;
    length = mine + theirs;
    owned = terminated = true;
    return *this;
}

int vornQuickString::compareBytes(const char* text, int len, bool prefix) const {
    // Reached only when compare()'s fast path found no equality; an empty view answers -len.
    if (text == data && len == length) return 0;
    if (length == 0) return -len;
    if (length < 0 || len <= 0) return length - len;
    int shorter = length < len ? length : len;
    for (int i = 0; i < shorter; ++i) {
        signed char a = static_cast<signed char>(data[i]);
        signed char b = static_cast<signed char>(text[i]);
        if (a != b) return a - b;
    }
    // With prefix, "abc" against "ab" stops with shorter == len == 2 and answers 0; without it,
    // the answer is the length difference 1.
    if (prefix && shorter == len) return 0;
    return length - len;
}

const char* vornQuickString::strchr(int c) const {
    if (!data || length <= 0) return nullptr;
    return static_cast<const char*>(std::memchr(data, c, static_cast<size_t>(length)));
}

const char* vornQuickString::c_str() {
    if (terminated && data) return data;
    // Every owned string is terminated, so only views reach this copy; it replaces the view, so
    // later calls return at once.
    char* copy = copyBytes(data, (data && length > 0) ? length : 0);
    if (!copy) return "";
    release();
    buffer = copy;
    data = copy;
    if (length < 0) length = 0;
    owned = terminated = true;
    return copy;
}

std::string vornQuickString::AsString() const {
    if (!data || length <= 0) return std::string();
    return std::string(data, static_cast<size_t>(length));
}

void* vornArray::push_back(void* element) {
    if (!element) return element;  // a null element cannot be stored
    if (!value) {
        value = element;
        count = 1;
        tail = nullptr;
        return element;
    }
    // Later elements get heap cells flagged as allocated, which freeCells deletes; cells linked by
    // append are only walked past.
    vornArray* cell = new vornArray;
    cell->value = element;
    cell->allocated = true;
    lastCell()->next = cell;
    tail = cell;
    ownsCells = true;
    // An unset count (-1) stays unset; length() recounts it and caches the result.
    if (count >= 0) ++count;
    return element;
}

void* vornArray::at(int i) const {
    const vornArray* cell = this;
    for (int n = 0; n < i && cell; ++n) cell = cell->next;
    return cell ? cell->value : nullptr;
}

int vornArray::length() {
    if (count >= 0) return count;
    int n = value ? 1 : 0;
    for (const vornArray* cell = next; cell; cell = cell->next) ++n;
    count = n;
    return n;
}

void vornArray::freeCells() {
    vornArray* cell = next;
    while (cell) {
        vornArray* following = cell->next;
        if (cell->allocated) delete cell;  // a cell's own ownsCells is false: no walk
        cell = following;
    }
    ownsCells = false;
}

void vornArray::clear() {
    if (ownsCells) freeCells();
    // The count becomes a known 0, not the unset -1.
    value = nullptr;
    next = nullptr;
    tail = nullptr;
    count = 0;
}

void vornKeyValueArray::freePairs() {
    while (head) {
        vornKeyValuePair* following = head->next;
        delete head;
        head = following;
    }
}

vornKeyValuePair* vornKeyValueArray::updateOrAddKeyValuePair(vornQuickString& key, vornQuickString& value) {
    vornKeyValuePair* last = nullptr;
    for (vornKeyValuePair* pair = head; pair; pair = pair->next) {
        if (pair->key.compare(key) == 0) {
            // When `value` is a view, the pair now points at the caller's bytes; c_str copies them
            // into owned memory only if that view is unterminated.
            pair->value = value;
            pair->key.c_str();
            pair->value.c_str();
            return pair;
        }
        last = pair;
    }
    // Appended after the last pair, so the order is insertion order; a new key and value stay as
    // assigned, views of the caller's bytes when those are views.
    vornKeyValuePair* pair = new vornKeyValuePair;
    pair->key = key;
    pair->value = value;
    if (last)
        last->next = pair;
    else
        head = pair;
    return pair;
}

vornKeyValuePair* vornKeyValueArray::find(const vornQuickString& key) const {
    for (vornKeyValuePair* pair = head; pair; pair = pair->next)
        if (pair->key.compare(key) == 0) return pair;
    return nullptr;
}

vornKeyValuePair* vornKeyValueArray::at(int i) const {
    vornKeyValuePair* pair = head;
    for (int n = 0; n < i && pair; ++n) pair = pair->next;
    return pair;
}

std::string& replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Resuming after the inserted text keeps a `to` that contains `from` from being replaced
        // again: "aa" with "a" → "ab" gives "abab".
        at += to.size();
    }
    return text;
}
