#include "foundation/vornTextBlock.h"

#include <charconv>

#include "foundation/vornText.h"

namespace {
// Short texts of plain printable ASCII without quote or backslash are what the
// escaper would copy unchanged; they skip it.
constexpr size_t kPlainCheckLimit = 64;

bool plainForJson(const std::string& text) {
    if (text.size() > kPlainCheckLimit) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    return true;
}
}  // namespace

void vornTextBlock::escaped(const std::string& text) {
    if (plainForJson(text)) {
        put(text.data(), text.size());
        return;
    }
    flush();
    vornJSONEscapeAppend(target, text);
}

void vornTextBlock::putLong(const char* text, size_t length) {
    flush();
    if (length > kSize) {
        target.append(text, length);
        return;
    }
    std::memcpy(cursor, text, length);
    cursor += length;
}

void vornTextBlock::integer(long long value) {
    char* at = room(24);
    cursor = std::to_chars(at, at + 24, value).ptr;
}
