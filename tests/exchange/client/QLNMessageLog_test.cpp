#include "exchange/client/QLNMessageLog.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "exchange/model/RecordsTestSupport.h"
#include "foundation/vornDate.h"
#include "foundation/vornLog.h"
#include "support/HeapBytes.h"

using namespace records_test;

TEST(QLNMessageLog, EmptyAndSingleRecordShapes) {
    QLNMessageLog log;
    EXPECT_EQ(log.asJson(), "[  ]");

    time_t before = time(nullptr);
    log.addMessage("Bank API", "Bet placed: 2.00 @ 3.40", "green");
    time_t after = time(nullptr);
    std::string json = log.asJson(true);
    EXPECT_EQ(json, log.asJson(false));

    const std::string head = "[ { \"messageTime\" : \"";
    const size_t stampLength = std::string("2024-03-10T12:34:56.000Z").size();
    ASSERT_GT(json.size(), head.size() + stampLength);
    std::string stamp = json.substr(head.size(), stampLength);
    EXPECT_EQ(json, head + stamp +
                        "\", \"category\": \"Bank API\", \"message\": \"Bet placed: 2.00 @ 3.40\", "
                        "\"color\": \"green\" } ]");
    EXPECT_TRUE(stamp == NowStringYYYYMMDDTHHMMSS(before) || stamp == NowStringYYYYMMDDTHHMMSS(after))
        << stamp;
}

TEST(QLNMessageLog, RecordsInOrderAndEscaped) {
    QLNMessageLog log;
    log.addMessage("Bank API", "first", "blue");
    log.addMessage("Hedge", awkwardText(), "red");
    log.addMessage("Cat\\", "third", "ora\"nge");
    std::string json = log.asJson();
    expectWellFormed(json);

    const std::vector<std::string> read =
        outsideReader(json, {"[r[\"message\"] for r in d]", "[d[2][\"category\"], d[2][\"color\"]]"});
    EXPECT_EQ(read[0], hexLines({"first", awkwardText(), "third"}));
    EXPECT_EQ(read[1], hexLines({"Cat\\", "ora\"nge"}));
}

TEST(QLNMessageLog, NewRecordsAreNeverPruned) {
    QLNMessageLog log;
    for (int i = 0; i < 151; ++i) log.addMessage("Bank API", "message " + std::to_string(i), "blue");
    EXPECT_EQ(log.size(), 151u);
    log.housekeeping();
    EXPECT_EQ(log.size(), 151u);
}

// A day of messages (a failing funds poll adds one every 11 seconds) must not
// grow the log or every messages/get/ reply without end: the oldest records go
// first, whatever their new mark.
TEST(QLNMessageLog, HoldsABoundedNumberOfRecordsOldestDroppedFirst) {
    QLNMessageLog log;
    const size_t total = QLNMessageLog::kMaxRecords + 25;
    for (size_t i = 0; i < total; ++i) log.addMessage("Bank API", "message " + std::to_string(i), "red");
    EXPECT_EQ(log.size(), QLNMessageLog::kMaxRecords);
    const std::string json = log.asJson();
    expectWellFormed(json);
    EXPECT_EQ(outsideReader(json, {"[str(len(d)), d[0][\"message\"], d[-1][\"message\"]]"})[0],
              hexLines({std::to_string(QLNMessageLog::kMaxRecords), "message 25",
                        "message " + std::to_string(total - 1)}));
}

TEST(QLNMessageLog, ReplyStaysWithinItsByteBoundWhateverTheTexts) {
    QLNMessageLog log;
    // Long texts reach the byte bound long before the record bound; control
    // bytes grow six-fold when escaped.
    const std::string longText(200 * 1024, '\x01');
    for (int i = 0; i < 60; ++i) log.addMessage("Cancel Order(s)", std::to_string(i) + longText, "red");
    std::string json = log.asJson();
    EXPECT_LE(json.size(), QLNMessageLog::kMaxReplyBytes);
    expectWellFormed(json);
    // The newest record is kept, its text cut to the per-record bound.
    EXPECT_NE(json.find("\"message\": \"59\\u0001"), std::string::npos);
    EXPECT_EQ(json.find("\"message\": \"0\\u0001"), std::string::npos);

    // A text cut at the bound never ends inside a multi-byte character.
    std::string euros;
    while (euros.size() < QLNMessageLog::kMaxTextBytes + 10) euros += "\xe2\x82\xac";
    for (const std::string& prefix : {std::string(), std::string("a"), std::string("ab")})
        log.addMessage("Hedge", prefix + euros, "blue");
    json = log.asJson();
    EXPECT_LE(json.size(), QLNMessageLog::kMaxReplyBytes);
    expectWellFormed(json);
    std::vector<std::string> lengths;
    for (const size_t prefix : {0, 1, 2})
        lengths.push_back(std::to_string((QLNMessageLog::kMaxTextBytes - prefix) / 3 * 3 + prefix));
    EXPECT_EQ(outsideReader(json, {"[str(len(r[\"message\"].encode())) for r in d[-3:]]"})[0],
              hexLines({lengths[0], lengths[1], lengths[2]}));
}

// The records a trader must learn of with no page open reach the terminal:
// among them the red entries of automation that could not act (a stop or a
// hedge that could not close its position, a fill-or-kill whose cancel is not
// confirmed). Routine records stay off it.
TEST(QLNMessageLog, WhatTheTraderMustActOnReachesTheTerminal) {
    const struct {
        const char* category;
        const char* color;
        bool shown;
    } cases[] = {
        {"Failed Order", "red", true},    {"Unknown Order Status", "red", true}, {"Stop Loss", "red", true},
        {"Hedge", "red", true},           {"Failed Hedge", "red", true},         {"Fill or Kill", "red", true},
        {"Placed Order", "blue", false},  {"Hedge At Price", "blue", false},     {"Cancel Order", "blue", false},
    };
    const vornLog::Level threshold = vornLog::threshold();
    vornLog::setThreshold(vornLog::Level::kWarning);  // as the program runs by default
    for (const auto& c : cases) {
        QLNMessageLog log;
        testing::internal::CaptureStdout();
        log.addMessage(c.category, "could not close the position", c.color);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find(std::string("[") + c.category + "] could not close the position") !=
                      std::string::npos,
                  c.shown)
            << c.category << ": " << printed;
    }
    vornLog::setThreshold(threshold);
}

// The tail: the newest records, oldest first, at most kTailRecords of them and
// kTailBytes of records, but never without the newest record.
TEST(QLNMessageLog, TailHoldsTheNewestRecordsWithinItsBounds) {
    QLNMessageLog log;
    EXPECT_EQ(log.asJsonTail(), "[  ]");
    for (size_t i = 0; i < QLNMessageLog::kTailRecords + 50; ++i)
        log.addMessage("Bank API", "message " + std::to_string(i), "red");
    std::string json = log.asJsonTail();
    expectWellFormed(json);
    EXPECT_EQ(outsideReader(json, {"[str(len(d)), d[0][\"message\"], d[-1][\"message\"]]"})[0],
              hexLines({std::to_string(QLNMessageLog::kTailRecords), "message 50",
                        "message " + std::to_string(QLNMessageLog::kTailRecords + 49)}));

    // Long records: the byte bound decides, and the newest always comes.
    log.addMessage("Hedge", "big " + std::string(QLNMessageLog::kMaxTextBytes, '\x01'), "blue");
    json = log.asJsonTail();
    expectWellFormed(json);
    EXPECT_EQ(outsideReader(json, {"[str(len(d)), d[0][\"message\"][:4]]"})[0], hexLines({"1", "big "}));
    for (int i = 0; i < 3; ++i) log.addMessage("Hedge", std::string(20 * 1024, 'x'), "blue");
    json = log.asJsonTail();
    EXPECT_LE(json.size(), QLNMessageLog::kTailBytes + 4);
    EXPECT_EQ(outsideReader(json, {"[str(len(d))]"})[0], hexLines({"3"}));
}

// What the log says its records hold is what the allocator counts for them:
// records with texts kept inside the string and apart from it, over several
// of the list's blocks. They are added on a thread of their own that then
// ends, so its cache of freed blocks (the writers' scratch texts) is not in
// the count; a thread before it has made the arena such a thread takes.
TEST(QLNMessageLog, HeldBytesAreTheRecordsShareOfTheHeap) {
    if (!heap_test::kHeapReadable) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
    std::vector<std::string> texts;
    for (size_t i = 0; i < 300; ++i) texts.push_back(std::string(1 + i * 7 % 900, 'x'));
    QLNMessageLog log;
    std::thread([] { std::free(std::malloc(64)); }).join();
    const size_t heldBefore = log.heldBytes();
    const size_t heapBefore = heap_test::liveHeapBytes();
    std::thread writer([&] {
        for (size_t i = 0; i < texts.size(); ++i)
            log.addMessage(i % 2 ? "Bank API" : "Cancel Order(s)", texts[i], i % 3 ? "red" : "green");
    });
    writer.join();
    const double held = double(log.heldBytes() - heldBefore);
    const double heap = double(heap_test::liveHeapBytes() - heapBefore);
    EXPECT_GT(held, 300 * 150.0) << "the records' own blocks are missing";
    EXPECT_NEAR(held, heap, 1024.0);
}

// A record costs its texts and little more: a day keeps thousands (a few for
// each bet). Written on a thread that then ends, as above.
TEST(QLNMessageLog, ARecordCostsLittleMoreThanItsTexts) {
    if (!heap_test::kHeapReadable) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
    const std::string category = "Place Order(s)";
    const std::string message = "Bet placed: BACK 2.00 @ 3.40 on The Runner (1.234567890), reference 1a2b3c4d";
    const std::string colour = "green";
    const size_t stampBytes = NowStringYYYYMMDDTHHMMSS(time(nullptr)).size();
    constexpr size_t kRecords = 1000;
    QLNMessageLog log;
    std::thread([] { std::free(std::malloc(64)); }).join();
    const size_t heapBefore = heap_test::liveHeapBytes();
    std::thread([&] {
        for (size_t i = 0; i < kRecords; ++i) log.addMessage(category, message, colour);
    }).join();
    ASSERT_EQ(log.size(), kRecords);
    const double perRecord = double(heap_test::liveHeapBytes() - heapBefore) / kRecords;
    const double texts = double(stampBytes + category.size() + message.size() + colour.size());
    EXPECT_LE(perRecord, texts + 100) << "texts of " << texts << " bytes";
}

// The records of a day lie together, not among the day's passing data: once
// what passed is freed and trimmed, the system keeps little more than the
// records for them (records spread one to a page kept every page resident).
TEST(QLNMessageLog, RecordsKeepNoPagesOfThePassingData) {
    if (!heap_test::kHeapReadable) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
    constexpr size_t kRecords = 2000;
    QLNMessageLog log;
    malloc_trim(0);
    const size_t residentBefore = heap_test::residentAnonBytes();
    std::thread([&] {
        std::vector<std::unique_ptr<char[]>> passing;
        for (size_t i = 0; i < kRecords; ++i) {
            // A bet's passing data (touched, so it is resident), then its record.
            passing.emplace_back(new char[3000]);
            std::memset(passing.back().get(), 1, 3000);
            log.addMessage("Place Order(s)", "Bet placed: BACK 2.00 @ 3.40, reference " + std::to_string(i), "green");
        }
    }).join();
    malloc_trim(0);
    const double grown = double(heap_test::residentAnonBytes()) - double(residentBefore);
    EXPECT_LT(grown, double(log.heldBytes()) + 512 * 1024)
        << "the records hold " << log.heldBytes() << " bytes";
}

TEST(QLNMessageLogThreads, WritersAndAReaderShareTheLog) {
    QLNMessageLog log;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&log, w] {
            for (int i = 0; i < 50; ++i)
                log.addMessage("Thread", std::to_string(w) + "-" + std::to_string(i), "blue");
        });
    }
    std::string last;
    for (int i = 0; i < 50; ++i) last = log.asJson();
    for (std::thread& writer : writers) writer.join();
    expectWellFormed(last);
    EXPECT_EQ(log.size(), 200u);
    std::string all = log.asJson();
    expectWellFormed(all);
    for (int w = 0; w < 4; ++w) {
        EXPECT_NE(all.find("\"" + std::to_string(w) + "-49\""), std::string::npos) << w;
    }
}
