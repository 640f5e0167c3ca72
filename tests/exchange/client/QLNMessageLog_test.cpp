#include "exchange/client/QLNMessageLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "exchange/model/RecordsTestSupport.h"
#include "foundation/vornDate.h"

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

    EXPECT_EQ(strictJson(json, "[r[\"message\"] for r in d]"), hexLines({"first", awkwardText(), "third"}));
    EXPECT_EQ(strictJson(json, "[d[2][\"category\"], d[2][\"color\"]]"), hexLines({"Cat\\", "ora\"nge"}));
}

TEST(QLNMessageLog, NewRecordsAreNeverPruned) {
    QLNMessageLog log;
    for (int i = 0; i < 151; ++i) log.addMessage("Bank API", "message " + std::to_string(i), "blue");
    EXPECT_EQ(log.size(), 151u);
    log.housekeeping();
    EXPECT_EQ(log.size(), 151u);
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
