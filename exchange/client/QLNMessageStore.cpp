/*
 * Keeps the log's records in pages, each with one reserved text buffer and one vector of
 * fixed-size heads that index into it. add appends at the back page and opens a new page whenever
 * the current one runs out of heads or reserved text room. dropFront and removeIf take records
 * away: dropFront moves a page's start index forward, removeIf erases heads. Readers rebuild each
 * record as string views over its page's texts with recordOf. Because a page's texts are never
 * reallocated, those views and the heads' offsets stay valid until the page itself is freed.
 */
#include "exchange/client/QLNMessageStore.h"

#include <algorithm>

#include "foundation/vornAllocator.h"

namespace {

// A string's own block, when its text is not kept inside the string object.
size_t textBlockBytes(const std::string& text) {
    // A short text kept inside the string object has its data pointer within the object's own
    // bytes, so it has no heap block of its own and counts 0.
    const char* inside = reinterpret_cast<const char*>(&text);
    const bool apart = text.data() < inside || text.data() >= inside + sizeof(text);
    return apart ? vornAllocator::blockBytes(text.data()) : 0;
}

}  // namespace

void QLNMessageStore::add(time_t addedAt, const std::string& messageTime, const std::string& category,
                          const std::string& message, const std::string& color, size_t jsonBytes) {
    const size_t bytes = messageTime.size() + category.size() + message.size() + color.size();
    Page* page = pages.empty() ? nullptr : pages.back().get();
    // A record needs a new page when there is no page, the page has all 128 heads, or its texts
    // would pass the reserved capacity. For example, 16,000 bytes held plus a 500-byte record
    // needs a fresh page, since appending must never reallocate the texts under live views.
    if (!page || page->heads.size() == kPageRecords || page->texts.size() + bytes > page->texts.capacity()) {
        auto fresh = std::make_unique<Page>();
        // A record longer than 16 KiB gets a page reserved to its own size.
        fresh->texts.reserve(std::max(kPageTextBytes, bytes));
        fresh->heads.reserve(kPageRecords);
        page = fresh.get();
        pages.push_back(std::move(fresh));
    }
    Head head;
    head.offset = uint32_t(page->texts.size());
    head.timeBytes = uint16_t(messageTime.size());
    head.categoryBytes = uint16_t(category.size());
    head.messageBytes = uint16_t(message.size());
    head.colorBytes = uint16_t(color.size());
    head.jsonBytes = uint32_t(jsonBytes);
    head.isNew = true;
    head.addedAt = addedAt;
    page->texts += messageTime;
    page->texts += category;
    page->texts += message;
    page->texts += color;
    page->heads.push_back(head);
    ++count;
}

QLNMessageStore::Record QLNMessageStore::recordOf(const Page& page, const Head& head) {
    // The views point into the page's texts and are valid only while the page lives.
    const std::string_view texts(page.texts);
    size_t at = head.offset;
    const auto next = [&](size_t bytes) {
        const std::string_view text = texts.substr(at, bytes);
        at += bytes;
        return text;
    };
    Record record{};
    record.messageTime = next(head.timeBytes);
    record.category = next(head.categoryBytes);
    record.message = next(head.messageBytes);
    record.color = next(head.colorBytes);
    record.addedAt = head.addedAt;
    record.jsonBytes = head.jsonBytes;
    record.isNew = head.isNew;
    return record;
}

size_t QLNMessageStore::frontJsonBytes() const {
    const Page& page = *pages.front();
    return page.heads[page.first].jsonBytes;
}

void QLNMessageStore::dropFront() {
    Page& page = *pages.front();
    // Moving `first` forward drops the head without shifting the vector. The page's memory is
    // freed only when its last head is dropped, which can leave no pages at all.
    ++page.first;
    --count;
    if (page.first == page.heads.size()) pages.pop_front();
}

size_t QLNMessageStore::removeIf(const std::function<bool(const Record&)>& remove) {
    size_t removedBytes = 0;
    for (auto it = pages.begin(); it != pages.end();) {
        Page& page = **it;
        // Survivors are shifted down, but their texts stay in place, so their offsets still hold.
        const auto kept = std::remove_if(page.heads.begin() + long(page.first), page.heads.end(), [&](const Head& head) {
            if (!remove(recordOf(page, head))) return false;
            removedBytes += head.jsonBytes;
            --count;
            return true;
        });
        page.heads.erase(kept, page.heads.end());
        // An emptied page goes; the last one stays to take the next records.
        if (page.first == page.heads.size() && std::next(it) != pages.end()) {
            it = pages.erase(it);
        } else {
            ++it;
        }
    }
    return removedBytes;
}

void QLNMessageStore::forEachFrom(size_t first, const std::function<void(const Record&)>& visit) const {
    size_t index = 0;
    for (const auto& page : pages) {
        const size_t live = page->heads.size() - page->first;
        // `index` counts live records over the pages already passed. With 3 and 5 live records and
        // first = 4, the first page is skipped (index becomes 3) and the second starts one past
        // its `first`.
        if (index + live <= first) {
            index += live;
            continue;
        }
        for (size_t i = page->first + (first > index ? first - index : 0); i < page->heads.size(); ++i)
            visit(recordOf(*page, page->heads[i]));
        index += live;
    }
}

void QLNMessageStore::newestFirst(const std::function<bool(size_t jsonBytes)>& take) const {
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        // Walks from the newest head down to `first`; stops as soon as `take` answers false.
        for (size_t i = (*page)->heads.size(); i > (*page)->first; --i) {
            if (!take((*page)->heads[i - 1].jsonBytes)) return;
        }
    }
}

size_t QLNMessageStore::heldBytes() const {
    // The deque's blocks of page pointers: 512 bytes each, and the one begun.
    constexpr size_t kPointersPerBlock = 512 / sizeof(std::unique_ptr<Page>);
    // One pointer block is counted beyond the full ones, since the deque always has one in use.
    size_t bytes = (pages.size() / kPointersPerBlock + 1) * (512 + sizeof(size_t));
    for (const auto& page : pages) {
        bytes += vornAllocator::blockBytes(page.get()) + textBlockBytes(page->texts) +
                 vornAllocator::blockBytes(page->heads.data());
    }
    return bytes;
}
