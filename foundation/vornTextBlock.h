// vornTextBlock: composes text for a std::string in a fixed block on the
// caller's stack and adds it to the string a block at a time, so a long text of
// many small pieces (the pages' JSON replies) costs one append per block instead
// of one per piece. Numbers are written straight into the block in the forms of
// vornPrices and vornMoney; texts from outside go through the one JSON escaper.
//
// Contract: the block belongs to one thread and one target string. The target
// holds everything put so far only after flush() (or the destructor): call
// flush() before anyone else appends to the target, and let the block end
// before the target is read or moved.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"

class vornTextBlock {
public:
    explicit vornTextBlock(std::string& target) : target(target) {}
    ~vornTextBlock() { flush(); }
    vornTextBlock(const vornTextBlock&) = delete;
    vornTextBlock& operator=(const vornTextBlock&) = delete;

    // A literal, copied as written (without its terminator).
    template <size_t N>
    vornTextBlock& operator<<(const char (&text)[N]) {
        put(text, N - 1);
        return *this;
    }
    // Bytes copied as they are.
    void put(const char* text, size_t length) {
        char* at = cursor;
        if (length > static_cast<size_t>(block + kSize - at)) {
            putLong(text, length);
            return;
        }
        copyBytes(at, text, length);
        cursor = at + length;
    }
    void put(char c) {
        char* at = cursor;
        if (at == block + kSize) {
            flush();
            at = cursor;
        }
        *at = c;
        cursor = at + 1;
    }
    // A text that is not a literal (a key or a colour name), copied as it is.
    void text(const char* text) { put(text, std::strlen(text)); }
    // A JSON string's content: `text` escaped as vornJSONEscapeAppend does.
    // Short texts of plain printable ASCII without quote or backslash (ids,
    // statuses, sides) are what the escaper would copy unchanged; they skip it.
    void escaped(const std::string& text) {
        if (text.size() <= kPlainCheckLimit) {
            bool plain = true;
            for (const char c : text) {
                const auto byte = static_cast<unsigned char>(c);
                plain = plain && byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
            }
            if (plain) {
                put(text.data(), text.size());
                return;
            }
        }
        escapedSlow(text);
    }

    // The texts of AsLtp, AsBetSize, AsBetMoney and AsLadderMoney.
    void ltp(double price) { cursor = WriteLtp(room(kLtpTextRoom), price); }
    void betSize(double value) { cursor = WriteBetSize(room(kMoneyTextRoom), value); }
    void betMoney(double value) { cursor = WriteBetMoney(room(kMoneyTextRoom), value); }
    void ladderMoney(double value) { cursor = WriteLadderMoney(room(kMoneyTextRoom), value); }
    // A decimal integer.
    void integer(long long value);

    // Adds what the block holds to the target.
    void flush() {
        if (cursor == block) return;
        target.append(block, static_cast<size_t>(cursor - block));
        cursor = block;
    }

private:
    static constexpr size_t kSize = 2048;
    // Room for `length` more bytes in the block (flushing first when needed);
    // `length` is at most kSize.
    char* room(size_t length) {
        if (length > static_cast<size_t>(block + kSize - cursor)) flush();
        return cursor;
    }
    // memcpy, with the short pieces of a length known only at run time (ids,
    // statuses, colours) copied by two overlapping moves instead of a call.
    static void copyBytes(char* to, const char* from, size_t length) {
        if (length > 16) {
            std::memcpy(to, from, length);
        } else if (length >= 8) {
            copyOverlapping<8>(to, from, length);
        } else if (length >= 4) {
            copyOverlapping<4>(to, from, length);
        } else if (length >= 2) {
            copyOverlapping<2>(to, from, length);
        } else if (length == 1) {
            *to = *from;
        }
    }
    // The first and the last N bytes of a piece of N to 2N bytes.
    template <size_t N>
    static void copyOverlapping(char* to, const char* from, size_t length) {
        char head[N];
        char tail[N];
        std::memcpy(head, from, N);
        std::memcpy(tail, from + length - N, N);
        std::memcpy(to, head, N);
        std::memcpy(to + length - N, tail, N);
    }
    // A piece that does not fit what is left of the block.
    void putLong(const char* text, size_t length);
    // A text the escaper has to look at.
    void escapedSlow(const std::string& text);

    static constexpr size_t kPlainCheckLimit = 32;

    std::string& target;
    char* cursor = block;  // end of what the block holds
    char block[kSize];
};
