/*
 * Checks how one matched bet is written as page JSON and how stream price/size pairs are read.
 * asJson() writes side, price, size, matchDate and the bet's outcome as "wins" and "loses". Given
 * an amount and a date, asJson switches to an adjusted form once that date reaches the match date.
 * Texts are escaped so the output stays well-formed JSON.
 */
#include "exchange/model/BetfairMatch.h"

#include <gtest/gtest.h>

#include "exchange/model/RecordsTestSupport.h"

using namespace records_test;

namespace {

BetfairMatch match(const char* side, double price, double size, const char* date = "") {
    BetfairMatch m;
    m.side = side;
    m.price = price;
    m.size = size;
    m.matchDate = date;
    return m;
}

}  // namespace

TEST(BetfairMatch, PlainFormStatesWinsAndLoses) {
    // A back of 10 at 3.0 wins 10 × (3 − 1) = 20.00 and loses the stake, −10.00. A lay swaps both
    // signs, and the side word is compared without regard to case.
    EXPECT_EQ(match("back", 3.0, 10).asJson(),
              "{ \"side\": \"back\", \"price\": \"3.00\", \"size\": \"10.00\", \"matchDate\": \"\", "
              "\"wins\": \"20.00\", \"loses\": \"-10.00\" }");
    struct Case {
        const char* side;
        const char* wins;
        const char* loses;
    } cases[] = {{"back", "20.00", "-10.00"}, {"BACK", "20.00", "-10.00"}, {"lay", "-20.00", "10.00"}};
    for (const Case& c : cases) {
        std::string json = match(c.side, 3.0, 10).asJson();
        EXPECT_EQ(memberOf(json, "wins"), c.wins) << c.side;
        EXPECT_EQ(memberOf(json, "loses"), c.loses) << c.side;
    }
}

TEST(BetfairMatch, AdjustedFormAtOrAfterTheMatch) {
    const char* matched = "2024-03-10T12:00:00.000Z";
    BetfairMatch back = match("back", 5.0, 10, matched);
    // The adjusted form puts a first "price" of 3.00 before the match price, which is written as
    // 5.0. Wins and loses are reckoned from the 3.00: 10 × (3 − 1) = 20.00.
    const std::string adjusted =
        "{ \"side\": \"back\", \"price\": \"3.00\", \"price\": \"5.0\", \"size\": \"10.00\", \"matchDate\": "
        "\"2024-03-10T12:00:00.000Z\", \"wins\": \"20.00\", \"loses\": \"-10.00\" }";
    EXPECT_EQ(back.asJson(50, "2024-03-10T12:00:01.000Z"), adjusted);
    EXPECT_EQ(back.asJson(50, matched), adjusted);  // a date equal to the match counts
    // A date before the match, a zero amount or an empty date all fall back to the plain form.
    EXPECT_EQ(back.asJson(50, "2024-03-10T11:59:59.000Z"), back.asJson());
    EXPECT_EQ(back.asJson(0, "2024-03-10T12:00:01.000Z"), back.asJson());
    EXPECT_EQ(back.asJson(50, ""), back.asJson());

    // A stream match has no date and counts as matched at time 0.
    BetfairMatch undated = match("lay", 5.0, 10);
    // At the adjusted 3.00, a lay of 10 gives wins of −20.00; the plain form at 5.0 would give
    // −40.00.
    EXPECT_EQ(memberOf(undated.asJson(50, "2000-01-01T00:00:00.000Z"), "wins"), "-20.00");
}

TEST(BetfairMatch, PageJsonEscapesTexts) {
    BetfairMatch odd = match("back", 2.0, 1, "");
    odd.matchDate = awkwardText();
    odd.side = "b\"ack";
    for (const std::string& json : {odd.asJson(), odd.asJson(10, "2030-01-01T00:00:00")}) {
        expectWellFormed(json);
        EXPECT_EQ(memberOf(json, "matchDate"), awkwardText());
        EXPECT_EQ(memberOf(json, "side"), "b\"ack");
    }
}

TEST(BetfairPriceSize, ReadsStreamPairs) {
    // Each inner array becomes one "mb" node whose children are its elements.
    auto doc = parse(R"({"mb":[[2.5,7,9],[2.5]],"ml":[[1.5,3]]})");
    struct Case {
        const char* key;
        int index;
        bool valid;
        double price;
        double size;
    } cases[] = {{"mb[1]", 0, true, 2.5, 7}, {"mb[2]", 0, false, 2.5, 0}, {"ml", 0, true, 1.5, 3}};
    for (const Case& c : cases) {
        // "mb[1]" finds the first inner array and "mb[2]" the second, so the index in find()
        // counts from 1.
        vornXMLNode* pair = doc->root->find(c.key);
        ASSERT_FALSE(pair->notFound()) << c.key;
        vornXMLNodeIterator it(pair);  // the pair's elements are its "anon" children
        BetfairPriceSize ps;
        // [2.5,7,9] reads price 2.5 and size 7 and ignores the third element. [2.5] returns false,
        // yet keeps its price and leaves the size at 0.
        EXPECT_EQ(ps.fromJsonStreamTupple(it), c.valid) << c.key;
        EXPECT_EQ(ps.valid, c.valid) << c.key;
        EXPECT_DOUBLE_EQ(ps.price, c.price) << c.key;
        EXPECT_DOUBLE_EQ(ps.size, c.size) << c.key;
    }
}
