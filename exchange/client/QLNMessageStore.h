// QLNMessageStore: the message log's records, kept together in pages of the
// store's own (each page one block of texts and one of record heads) rather
// than in a block or two apiece. A day adds thousands of records among the
// passing data of its bets; records spread one to a memory page kept every
// such page resident long after the rest was freed.
//
// Records are added at the end and dropped from the front (oldest first), or
// removed anywhere (prune). A page is freed once its last record has gone; a
// record removed from the middle leaves its texts in its page until then.
//
// Threads: none; the owner's lock guards every call. A Record handed to a
// callback is valid during the call only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLNMessageStore {
public:
    // Each text at most this long (the log cuts them before).
    static constexpr size_t kMaxTextBytes = UINT16_MAX;
    // A page's texts and records; a record whose texts are longer has a page of its own.
    static constexpr size_t kPageTextBytes = 16 * 1024;
    static constexpr size_t kPageRecords = 128;

    // One record as a callback sees it.
    struct Record {
        std::string_view messageTime, category, message, color;
        time_t addedAt;
        size_t jsonBytes;
        bool isNew;
    };

    QLNMessageStore() = default;
    QLNMessageStore(const QLNMessageStore&) = delete;
    QLNMessageStore& operator=(const QLNMessageStore&) = delete;

    void add(time_t addedAt, const std::string& messageTime, const std::string& category,
             const std::string& message, const std::string& color, size_t jsonBytes);
    size_t size() const { return count; }
    // The oldest record's jsonBytes, and its removal (not on an empty store).
    size_t frontJsonBytes() const;
    void dropFront();
    // Removes every record `remove` answers true for; answers the sum of their jsonBytes.
    size_t removeIf(const std::function<bool(const Record&)>& remove);
    // Calls `visit` for the records from index `first` on, oldest first.
    void forEachFrom(size_t first, const std::function<void(const Record&)>& visit) const;
    // The jsonBytes of the records, newest first, while `take` answers true.
    void newestFirst(const std::function<bool(size_t jsonBytes)>& take) const;
    // The allocator's count of what the pages hold.
    size_t heldBytes() const;

private:
    struct Head {
        uint32_t offset;  // of its texts in the page's texts
        uint16_t timeBytes, categoryBytes, messageBytes, colorBytes;
        uint32_t jsonBytes;
        bool isNew;
        time_t addedAt;
    };
    struct Page {
        std::string texts;  // reserved when made, never grown past it
        std::vector<Head> heads;
        size_t first = 0;  // heads before it are dropped
    };
    static Record recordOf(const Page& page, const Head& head);

    std::deque<std::unique_ptr<Page>> pages;  // oldest first
    size_t count = 0;
};
