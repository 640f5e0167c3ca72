/*
 * The slower paths of vornTextBlock, which empty the block into the target first so the target
 * keeps the order in which pieces were put.
 */
#include "foundation/vornTextBlock.h"

#include <charconv>

#include "foundation/vornText.h"

void vornTextBlock::escapedSlow(const std::string& text) {
    flush();
    vornJSONEscapeAppend(target, text);
}

void vornTextBlock::putLong(const char* text, size_t length) {
    flush();
    // After the flush the block is empty, so any piece up to kSize fits it.
    if (length > kSize) {
        target.append(text, length);
        return;
    }
    std::memcpy(cursor, text, length);
    cursor += length;
}

void vornTextBlock::integer(long long value) {
    // The longest long long text is 20 characters with its sign, so 24 bytes always hold it.
    char* at = room(24);
    cursor = std::to_chars(at, at + 24, value).ptr;
}
