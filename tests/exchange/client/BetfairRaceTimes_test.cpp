// Average race times: reading the file, the keys a record makes, lookups by
// key and by menu node, and the built-in table behind them.
#include "exchange/client/BetfairRaceTimes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "support/TestPaths.h"

namespace {

std::string record(const std::string& course, const std::string& name, const std::string& race,
                   const std::string& type, const std::string& time, bool withCount = true) {
    std::string out = "{\"COURSE\": \"" + course + "\", \"NAME\": \"" + name +
                      "\", \"COUNTRY\": \"GB\", \"RACE\": \"" + race + "\", \"RACE_TYPE\": \"" + type +
                      "\", \"AVG_WINNING_TIME\": " + time + ", \"DISTANCE\": \"4400\", \"JUMPS_FLAG\": 1";
    if (withCount) out += ", \"RACE_COUNT\": 57";
    return out + "}";
}

std::string file(const std::string& records) {
    return "{\"version\": \"1\", \"racetimes\": [" + records + "]}";
}

}  // namespace

TEST(BetfairRaceTimes, RecordsMakeTwoKeysWithTypeSuffix) {
    BetfairRaceTimes times;
    times.load(file(record("Kempton", "Kempton Park", "2m4f", "Hurdle", "291") + "," +
                    record("Ascot", "Ascot", "1m", "Flat", "\"99.8\"") + "," +
                    record("Fakenham", "Fakenham", "2m", "National Hunt Flat", "236.1") + "," +
                    record("Aintree", "Aintree", "3m", "Chase", "371") + "," +
                    record("Nowhere", "Nowhere", "2m", "Hurdle", "200", false)));
    EXPECT_EQ(times.entry("gb_kempton_2m4f_hrd"), "291");
    EXPECT_EQ(times.entry("gb_kempton park_2m4f_hrd"), "291");
    EXPECT_EQ(times.entry("gb_ascot_1m"), "99.8");
    EXPECT_EQ(times.entry("gb_fakenham_2m_nhf"), "236.1");
    EXPECT_EQ(times.entry("gb_aintree_3m_chs"), "371");
    EXPECT_EQ(times.entry("gb_nowhere_2m_hrd"), "");  // lacks "RACE_COUNT": skipped
    EXPECT_EQ(times.size(), 5u);                      // course and name agree for Ascot, Fakenham and Aintree

    EXPECT_EQ(times.averageTime("GB_Kempton_2m4f_Hcap_Hrd"), 291);
    EXPECT_EQ(times.averageTime("gb_kempton park_2m4f hrd"), 291);
    EXPECT_EQ(times.averageTime("gb_ascot_1m"), 99);
    EXPECT_EQ(times.averageTime("gb_aintree_3m nov chs"), 371);

    // A later record replaces an earlier value; one without leading digits reads 0
    // and does not fall back to the built-in table.
    times.load(file(record("Kempton", "Kempton", "2m4f", "Hurdle", "\"n/a\"")));
    EXPECT_EQ(times.entry("gb_kempton park_2m4f_hrd"), "291");
    EXPECT_EQ(times.averageTime("gb_kempton_2m4f_hrd"), 0);
}

// The pages ask for the same race on every poll: a repeated key keeps its
// answer only until a file changes the table.
TEST(BetfairRaceTimes, RepeatedKeyFollowsEachLoadedFile) {
    BetfairRaceTimes times;
    const std::string key = "GB_Kempton_2m4f_Hcap_Hrd";
    EXPECT_EQ(times.averageTime(key), 292);  // built-in
    EXPECT_EQ(times.averageTime(key), 292);
    times.load(file(record("Kempton", "Kempton", "2m4f", "Hurdle", "291")));
    EXPECT_EQ(times.averageTime(key), 291);
    EXPECT_EQ(times.averageTime("gb_kempton_2m4f"), 265);
    EXPECT_EQ(times.averageTime(key), 291);
    times.load(file(record("Kempton", "Kempton", "2m4f", "Hurdle", "288")));
    EXPECT_EQ(times.averageTime(key), 288);
}

TEST(BetfairRaceTimes, BadFilesAddNothing) {
    BetfairRaceTimes times;
    for (const std::string& text :
         {std::string(""), std::string("not json"), std::string("{\"racetimes\": ["),
          std::string("{\"other\": []}"), std::string("[1, 2]"),
          file(record("Kempton", "Kempton", "2m", "Hurdle", "240", false))}) {
        times.load(text);
        EXPECT_EQ(times.size(), 0u) << text;
    }
    // A member named twice counts twice: the record has ten and is skipped.
    times.load(
        "{\"racetimes\": [{\"COURSE\": \"A\", \"COURSE\": \"B\", \"NAME\": \"A\", \"COUNTRY\": \"GB\", "
        "\"RACE\": \"5f\", \"RACE_TYPE\": \"Flat\", \"AVG_WINNING_TIME\": 60, \"DISTANCE\": \"1100\", "
        "\"JUMPS_FLAG\": 0, \"RACE_COUNT\": 3}]}");
    EXPECT_EQ(times.size(), 0u);
}

TEST(BetfairRaceTimes, BuiltInTable) {
    BetfairRaceTimes empty;
    struct Case {
        const char* key;
        int seconds;
    } cases[] = {
        {"gb_kempton_2m4f_hrd", 292},
        {"gb_kempton_2m4f", 265},
        {"gb_kempton_2m4f_chs", 240},
        {"gb_kempton_2m4f_nhf", 290},
        {"gb_kempton_1m5f_hrd", 301},
        {"gb_kempton_1m7f claim_hrd", 207},  // the type does not follow the token
        {"gb_kempton_2m4f claim_hrd", 292},  // anywhere counts from 2m on
        {"gb_kempton_1m6f_nhf", 209},
        {"gb_x_2m_hrd_chs", 239},  // hurdle is tested first
        {"gb_x_3m3f_chs", 425},
        {"gb_x_4m4f", 500},  // falls to "4m"
        {"gb_x_5m", 0},
        {"gb_x_8f", 0},
        {"gb_x_2m 1m", 100},  // the earlier row decides
        {"gb_romford_a4 480m", 0},
        {"gb_romford_a1 264m", 500},  // holds "4m"
        {"gb_x_5f hcap", 61},
        {"gb_x_6f_hrd", 75},
        {"gb_x_7f", 88},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(empty.averageTime(c.key), c.seconds) << c.key;
}

TEST(BetfairRaceTimes, NodeKeys) {
    const std::string menu = R"({"children": [
        {"id": "1.1", "name": "2m Hcap Hrd", "type": "RACE", "venue": "Kempton", "countryCode": "GB"},
        {"id": "1.2", "name": "2m4f Mdn Nov Chs", "type": "RACE", "venue": "Kempton Park", "country": "Ire",
         "countryCode": "GB"},
        {"id": "1.3", "name": "A4 480m", "type": "RACE", "venue": "Romford", "countryCode": "GB"}]})";
    vornXMLDoc document;
    ASSERT_TRUE(document.parseXMLFromCString(menu.c_str(), long(menu.size())));
    std::vector<vornXMLNode*> races;
    for (vornXMLNodeIterator it(document.root); it.cell; it++) races.push_back(it.second());
    ASSERT_EQ(races.size(), 3u);
    EXPECT_EQ(BetfairRaceTimes::nodeKey(races[0]), "gb_kempton_2m_hrd");
    EXPECT_EQ(BetfairRaceTimes::nodeKey(races[1]), "ire_kempton park_2m4f_chs");  // "country" wins
    EXPECT_EQ(BetfairRaceTimes::nodeKey(races[2]), "gb_romford_a4 480m");

    BetfairRaceTimes times;
    EXPECT_EQ(times.averageTime(races[0]), 239);  // built-in
    EXPECT_EQ(times.averageTime(races[2]), 0);    // not found
    times.load(file(record("Kempton", "Kempton Park", "2m", "Hurdle", "244.6")));
    EXPECT_EQ(times.averageTime(races[0]), 244);  // by course and distance
}

TEST(BetfairRaceTimes, ShippedFileLoads) {
    std::ifstream in(test_paths::source() + "/resources/QuillonResources/avgracetimes.json");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    BetfairRaceTimes times;
    times.load(text.str());
    EXPECT_GT(times.size(), 200u);
    EXPECT_EQ(times.averageTime("gb_kempton_2m4f_hrd"), 291);
    EXPECT_EQ(times.averageTime("gb_kempton park_2m4f_hrd"), 291);
    // Every entry is a plausible winning time.
    for (const char* key : {"gb_kempton_5f", "ire_dundalk_7f", "gb_cheltenham_3m_chs"}) {
        const int seconds = times.averageTime(key);
        EXPECT_GT(seconds, 50) << key;
        EXPECT_LT(seconds, 500) << key;
    }
}
