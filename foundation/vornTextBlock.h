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
        if (length > kSize - used) {
            flush();
            if (length > kSize) {
                target.append(text, length);
                return;
            }
        }
        std::memcpy(block + used, text, length);
        used += length;
    }
    void put(char c) {
        if (used == kSize) flush();
        block[used++] = c;
    }
    // A text that is not a literal (a key or a colour name), copied as it is.
    void text(const char* text) { put(text, std::strlen(text)); }
    // A JSON string's content: `text` escaped as vornJSONEscapeAppend does.
    void escaped(const std::string& text);

    // The texts of AsLtp, AsBetSize, AsBetMoney and AsLadderMoney.
    void ltp(double price);
    void betSize(double value);
    void betMoney(double value);
    void ladderMoney(double value);
    // A decimal integer.
    void integer(long long value);

    // Adds what the block holds to the target.
    void flush() {
        if (used == 0) return;
        target.append(block, used);
        used = 0;
    }

private:
    static constexpr size_t kSize = 2048;
    // Room for `length` more bytes in the block (flushing first when needed);
    // `length` is at most kSize.
    char* room(size_t length) {
        if (length > kSize - used) flush();
        return block + used;
    }
    void commit(char* end) { used = static_cast<size_t>(end - block); }

    std::string& target;
    size_t used = 0;
    char block[kSize];
};
