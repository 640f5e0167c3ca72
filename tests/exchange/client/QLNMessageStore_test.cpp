// The message log's record pages: records read back whole across pages in
// order, from any index and newest first, after removals anywhere and drops
// from the front; pages freed once their records have gone.
#include "exchange/client/QLNMessageStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kRecords = 3 * QLNMessageStore::kPageRecords + 10;

// Adds records "0" to "n-1" (as message and jsonBytes), every one of a
// different length, a long one among them in a page of its own.
void fill(QLNMessageStore& store) {
    for (size_t i = 0; i < kRecords; ++i) {
        const std::string message = i == 200 ? std::string(QLNMessageStore::kPageTextBytes + 5, 'L') : std::to_string(i);
        store.add(time_t(1000 + i), "2026-12-16T23:00:00.000Z", i % 2 ? "Odd" : "Even", message,
                  std::string(i % 7, 'c'), i);
    }
}

std::vector<size_t> fromIndex(const QLNMessageStore& store, size_t first) {
    std::vector<size_t> seen;
    store.forEachFrom(first, [&](const QLNMessageStore::Record& record) {
        EXPECT_EQ(record.messageTime, "2026-12-16T23:00:00.000Z");
        EXPECT_EQ(record.category, record.jsonBytes % 2 ? "Odd" : "Even");
        EXPECT_EQ(record.color, std::string(record.jsonBytes % 7, 'c'));
        EXPECT_EQ(record.addedAt, time_t(1000 + record.jsonBytes));
        if (record.jsonBytes != 200) {
            EXPECT_EQ(record.message, std::to_string(record.jsonBytes));
        }
        seen.push_back(record.jsonBytes);
    });
    return seen;
}

std::vector<size_t> range(size_t from, size_t to, size_t step = 1) {
    std::vector<size_t> values;
    for (size_t i = from; i < to; i += step) values.push_back(i);
    return values;
}

}  // namespace

TEST(QLNMessageStore, RecordsReadBackAcrossPagesAfterRemovalsAndDrops) {
    QLNMessageStore store;
    fill(store);
    ASSERT_EQ(store.size(), kRecords);
    EXPECT_EQ(fromIndex(store, 0), range(0, kRecords));
    EXPECT_EQ(fromIndex(store, 150), range(150, kRecords));
    std::vector<size_t> newest;
    store.newestFirst([&](size_t bytes) {
        newest.push_back(bytes);
        return newest.size() < 3;
    });
    EXPECT_EQ(newest, (std::vector<size_t>{kRecords - 1, kRecords - 2, kRecords - 3}));

    // Every odd one goes: the even ones stay in order.
    size_t removed = 0;
    for (size_t i = 1; i < kRecords; i += 2) removed += i;
    EXPECT_EQ(store.removeIf([](const QLNMessageStore::Record& record) { return record.jsonBytes % 2 == 1; }),
              removed);
    EXPECT_EQ(store.size(), kRecords / 2);
    EXPECT_EQ(fromIndex(store, 0), range(0, kRecords, 2));
    EXPECT_EQ(fromIndex(store, 100), range(200, kRecords, 2));

    // Dropping from the front frees the pages left empty.
    const size_t heldBefore = store.heldBytes();
    while (store.frontJsonBytes() < 300) store.dropFront();
    EXPECT_EQ(fromIndex(store, 0), range(300, kRecords, 2));
    EXPECT_LT(store.heldBytes(), heldBefore - QLNMessageStore::kPageTextBytes * 2);
    while (store.size() > 0) store.dropFront();
    store.add(1001, "2026-12-16T23:00:00.000Z", "Odd", "1", "c", 1);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(fromIndex(store, 0), (std::vector<size_t>{1}));
}
