/*
 * Checks BetfairOrder as read from REST listCurrentOrders entries and from order-stream "uo"
 * items, and as written back as page JSON. streamOrder walks to the first uo item and requires
 * fromJsonStreamOrder to succeed and use up the iterator. streamItem wraps bare members in a
 * minimal ocm message, and restEntry wraps an entry in a currentOrders array. The tests cover the
 * mapping of stream codes to words, the recomputed open stake, the open and listing forms,
 * equality and copying.
 */
#include "exchange/model/BetfairOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "exchange/model/RecordsTestSupport.h"

using namespace records_test;

namespace {

// Reads the first "uo" item of an order-stream message.
BetfairOrder streamOrder(const std::string& message) {
    auto doc = parse(message);
    vornXMLNodeIterator it(at(*doc, {"oc", "orc", "uo"}));
    BetfairOrder order;
    EXPECT_TRUE(order.fromJsonStreamOrder(it));
    // A null cell afterwards shows that the reader moved past the single item instead of stopping
    // inside it.
    EXPECT_EQ(it.cell, nullptr);
    return order;
}

BetfairOrder streamItem(const std::string& itemMembers) {
    return streamOrder(R"({"op":"ocm","oc":[{"id":"1.2","orc":[{"id":7,"uo":[{)" + itemMembers + "}]}]}]}");
}

BetfairOrder restEntry(const std::string& entry) {
    auto doc = parse(R"({"currentOrders":[)" + entry + "]}");
    vornXMLNodeIterator it(at(*doc, {"currentOrders"}));
    BetfairOrder order;
    // The return value is not checked, so entries that read as invalid can still be inspected
    // through valid.
    order.fromJson(it);
    return order;
}

}  // namespace

TEST(BetfairOrderRest, ReadsRecordedListCurrentOrdersEntryAndListsItInFull) {
    auto doc = parse(exchangeData("rest/list_current_orders.json"));
    vornXMLNodeIterator it(at(*doc, {"result", "currentOrders"}));
    BetfairOrder order;
    ASSERT_TRUE(order.fromJson(it));
    EXPECT_EQ(it.cell, nullptr);
    EXPECT_TRUE(order.valid);
    EXPECT_EQ(order.betId, "71958694780");
    EXPECT_EQ(order.marketId, "1.125875592");
    EXPECT_EQ(order.selectionId, "6412775");
    EXPECT_EQ(order.status, "EXECUTION_COMPLETE");
    EXPECT_DOUBLE_EQ(order.price, 1.22);
    EXPECT_DOUBLE_EQ(order.size, 2.0);
    EXPECT_DOUBLE_EQ(order.averagePriceMatched, 1.22);
    EXPECT_DOUBLE_EQ(order.sizeMatched, 2.0);

    // The REST entry's regulator codes and match date are not among the members read.
    EXPECT_EQ(order.regulatorCode, "");
    EXPECT_EQ(order.matchedDate, "");
    order.marketName = "Winner 2016/17";
    order.selectionName = "Red Bull Salzburg";
    // A completed REST entry keeps the exchange's word and is still listed; the
    // status itself is not written.
    EXPECT_EQ(
        order.asJsonFromGetOrders(),
        "{ \"betId\": \"71958694780\", \"marketId\": \"1.125875592\", \"marketName\": \"Winner 2016/17\", "
        "\"selectionId\": \"6412775\", \"selectionName\": \"Red Bull Salzburg\", \"orderType\": \"LIMIT\", "
        "\"persistenceType\": \"LAPSE\", \"side\": \"LAY\", \"price\": \"1.22\", \"size\": \"2.00\", "
        "\"bspLiability\": \"0.00\", \"placedDate\": \"2016-07-30T16:21:49.000Z\", "
        "\"avgPriceMatched\": \"1.22\", \"sizeMatched\": \"2.00\", \"sizeRemaining\": \"0.00\", "
        "\"sizeLapsed\": \"0.00\", \"sizeCancelled\": \"0.00\", \"sizeVoided\": \"0.00\", "
        "\"regulatorCode\": \"\", \"regulatorAuthCode\": \"\", "
        "\"matchedDate\": \"\", \"lapsedDate\": \"\", \"referenceOrder\": \"\", \"referenceStrategy\": \"\" "
        "}");
}

TEST(BetfairOrderRest, EntryShapes) {
    // An entry with no members is invalid. One holding only a priceSize object is valid, takes its
    // price and size from that object and skips the object's other members.
    EXPECT_FALSE(restEntry("{}").valid);

    BetfairOrder onlyPriceSize = restEntry(R"({"priceSize":{"price":2.5,"size":4,"other":1}})");
    EXPECT_TRUE(onlyPriceSize.valid);
    EXPECT_DOUBLE_EQ(onlyPriceSize.price, 2.5);
    EXPECT_DOUBLE_EQ(onlyPriceSize.size, 4);

    // A price given as a string is parsed as a number, avgPriceMatched lands in
    // averagePriceMatched, and unknown members are skipped.
    BetfairOrder plain = restEntry(R"({"price":"3.45","size":10,"avgPriceMatched":3.4,"unknown":"x"})");
    EXPECT_TRUE(plain.valid);
    EXPECT_DOUBLE_EQ(plain.price, 3.45);
    EXPECT_DOUBLE_EQ(plain.size, 10);
    EXPECT_DOUBLE_EQ(plain.averagePriceMatched, 3.4);
}

TEST(BetfairOrderStream, ReadsRecordedOrderUpdateAsOpenOrder) {
    // Stream codes are spelled out as the REST words, while placedDate keeps the stream's number
    // as text.
    BetfairOrder order = streamOrder(exchangeData("stream/streaming_ocm_UPDATE.json"));
    EXPECT_TRUE(order.valid);
    EXPECT_EQ(order.betId, "78996704480");
    EXPECT_EQ(order.side, "LAY");
    EXPECT_EQ(order.status, "EXECUTABLE");
    EXPECT_EQ(order.persistenceType, "LAPSE");
    EXPECT_EQ(order.orderType, "LIMIT");
    EXPECT_EQ(order.placedDate, "1478546670000");
    EXPECT_EQ(order.regulatorCode, "REG_GGC");
    EXPECT_DOUBLE_EQ(order.sizeRemaining, 2);
    // A LAY of 2.00 open at 1.02 gives win −2 × (1.02 − 1) = −0.04 and lose 2.00.
    EXPECT_EQ(order.asJsonUnmatched(),
              "{ \"isValid\": 1, \"betId\": \"78996704480\", \"orderType\": \"LIMIT\", \"persistenceType\": "
              "\"LAPSE\", \"side\": \"LAY\", \"price\": \"1.02\", \"size\": \"2.00\", \"placedDate\": "
              "\"1478546670000\", \"referenceOrder\": \"\", \"referenceStrategy\": \"\", \"win\": \"-0.04\", "
              "\"lose\": \"2.00\" }");
}

TEST(BetfairOrderStream, CompletedRecordedOrderIsClosedInBothForms) {
    BetfairOrder order = streamOrder(exchangeData("stream/streaming_ocm_FULL_IMAGE.json"));
    EXPECT_EQ(order.status, "EXECUTABLE_COMPLETE");
    EXPECT_EQ(order.side, "BACK");
    // The open form shrinks to isValid 0 plus referenceOrder, and the listing form is empty,
    // unlike the completed REST entry above.
    EXPECT_EQ(order.asJsonUnmatched(), "{ \"isValid\": 0, \"referenceOrder\": \"\" }");
    EXPECT_EQ(order.asJsonFromGetOrders(), "");
}

TEST(BetfairOrderStream, OpenStakeIsRecomputedAndNeverNegative) {
    struct Case {
        const char* members;
        double sizeRemaining;
    } cases[] = {
        {R"("id":"1","s":10,"sm":4,"sc":6,"sr":6)", 0},
        {R"("id":"1","s":10,"sm":12)", 0},
        {R"("id":"1","s":10,"sm":4,"sr":6)", 6},
        {R"("id":"1","s":10,"sm":1,"sl":2,"sc":3,"sv":0.5)", 3.5},
        // Splits to the cent leave nothing open (in doubles 10 - 2.03 - 7.97 is not 0).
        {R"("id":"1","s":10,"sm":2.03,"sc":7.97,"status":"EC")", 0},
        {R"("id":"1","s":5.1,"sm":0.7,"sl":4.4)", 0},
        {R"("id":"1","s":3.3,"sm":1.1,"sc":1.1,"sv":1.1)", 0},
    };
    // sizeRemaining is size minus matched, lapsed, cancelled and voided, floored at zero, and "sr"
    // is not used. So 10 − 4 − 6 = 0 despite "sr":6, 10 − 12 gives 0, and 10 − 1 − 2 − 3 − 0.5 =
    // 3.5.
    for (const Case& c : cases) {
        const BetfairOrder order = streamItem(c.members);
        EXPECT_EQ(order.sizeRemaining, c.sizeRemaining) << c.members;
        // openCents() must match sizeRemaining rounded to cents, so the two views of the open
        // stake agree.
        EXPECT_EQ(order.openCents(), std::llround(c.sizeRemaining * 100)) << c.members;
    }
    // Every split of 10.00 into matched and cancelled to the cent closes the order.
    int open = 0;
    // Each of the 1001 splits writes cents as text; for example, matched 203 gives "sm":2.03 and
    // "sc":7.97. Any split that leaves a nonzero remainder or open cents is counted.
    for (int matched = 0; matched <= 1000; ++matched) {
        char members[96];
        std::snprintf(members, sizeof(members), R"("id":"1","s":10,"sm":%d.%02d,"sc":%d.%02d)", matched / 100,
                      matched % 100, (1000 - matched) / 100, (1000 - matched) % 100);
        const BetfairOrder order = streamItem(members);
        open += order.sizeRemaining != 0 || order.openCents() != 0;
    }
    EXPECT_EQ(open, 0);
}

// A matched stake's average price is what the stop and the take-profit
// reckon from: a report of matched stake that names none (or 0) takes the
// bet's own price, where it matched or better, never 0 (a stop 3 ticks above
// 0 would lay at 1.04).
TEST(BetfairOrderStream, MatchedStakeWithoutAnAverageTakesTheBetsPrice) {
    struct Case {
        const char* members;
        double average;
    } cases[] = {
        {R"("id":"1","p":3,"s":10,"sm":6,"sc":4)", 3},
        {R"("id":"1","p":3,"s":10,"sm":6,"avp":0,"sr":4)", 3},
        {R"("id":"1","p":3,"s":10,"sm":6,"avp":3.1,"sr":4)", 3.1},
        {R"("id":"1","p":3,"s":10,"sr":10)", 0},
    };
    // With nothing matched, the average stays 0; the bet's price is taken only when a matched
    // stake is reported.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(streamItem(c.members).averagePriceMatched, c.average) << c.members;
}

TEST(BetfairOrder, BothCompleteWordsAreComplete) {
    BetfairOrder order;
    for (const char* word : {"EXECUTION_COMPLETE", "EXECUTABLE_COMPLETE"}) {
        order.status = word;
        EXPECT_TRUE(order.isComplete()) << word;
    }
    for (const char* word : {"EXECUTABLE", "", "PENDING"}) {
        order.status = word;
        EXPECT_FALSE(order.isComplete()) << word;
    }
    // The stream code "EC" maps to EXECUTABLE_COMPLETE, and "E" maps to a word that isComplete()
    // rejects.
    EXPECT_TRUE(streamItem(R"("id":"1","status":"EC")").isComplete());
    EXPECT_FALSE(streamItem(R"("id":"1","status":"E")").isComplete());
}

TEST(BetfairOrderStream, NullsCodesAndMissingId) {
    // A JSON null and the text "null" both leave a date empty, and a null bsp leaves bspLiability
    // at 0.
    BetfairOrder nulls = streamItem(R"("id":"9","bsp":null,"md":null,"ld":"null","s":2)");
    EXPECT_EQ(nulls.bspLiability, 0);
    EXPECT_EQ(nulls.matchedDate, "");
    EXPECT_EQ(nulls.lapsedDate, "");
    EXPECT_DOUBLE_EQ(streamItem(R"("id":"9","bsp":12.5)").bspLiability, 12.5);

    BetfairOrder codes = streamItem(R"("id":"9","side":"X","status":"EC","pt":"MOC","ot":"LOC")");
    // An unknown side code is kept as given, while the pt and ot codes are spelled out in full.
    EXPECT_EQ(codes.side, "X");
    EXPECT_EQ(codes.status, "EXECUTABLE_COMPLETE");
    EXPECT_EQ(codes.persistenceType, "MARKET_ON_CLOSE");
    EXPECT_EQ(codes.orderType, "LIMIT_ON_CLOSE");
    EXPECT_EQ(streamItem(R"("id":"9","pt":"P","ot":"MOC")").persistenceType, "PERSIST");
    EXPECT_EQ(streamItem(R"("id":"9","pt":"P","ot":"MOC")").orderType, "MARKET_ON_CLOSE");

    BetfairOrder noId = streamItem(R"("p":2,"s":5)");
    // Without an id the order is invalid and its listing form is empty.
    EXPECT_FALSE(noId.valid);
    EXPECT_EQ(noId.asJsonFromGetOrders(), "");
}

TEST(BetfairOrder, WinAndLoseOfTheOpenPart) {
    BetfairOrder order;
    order.valid = true;
    order.price = 3.0;
    // With price 3, size 15 and 5 matched, the open 10 give win 10 × (3 − 1) = 20.00 and lose
    // −10.00 for a back. Sides that are not back, such as "X", are reckoned as a lay.
    order.size = 15;
    order.sizeMatched = 5;
    order.sizeRemaining = 10;
    std::string win;
    std::string lose;
    struct Case {
        const char* side;
        const char* win;
        const char* lose;
    } cases[] = {{"BACK", "20.00", "-10.00"},
                 {"back", "20.00", "-10.00"},
                 {"LAY", "-20.00", "10.00"},
                 {"X", "-20.00", "10.00"}};
    for (const Case& c : cases) {
        order.side = c.side;
        order.calcWinLose(win, lose);
        EXPECT_EQ(win, c.win) << c.side;
        EXPECT_EQ(lose, c.lose) << c.side;
    }
    order.side = "BACK";
    // The open stake, not the requested size, is shown.
    EXPECT_EQ(memberOf(order.asJsonUnmatched(), "size"), "10.00");
    // The win of 20.00 again comes from the open 10, not from 15 × 2 = 30.
    EXPECT_EQ(memberOf(order.asJsonUnmatched(), "win"), "20.00");
}

TEST(BetfairOrder, ClosedWhenNothingIsOpen) {
    BetfairOrder order;
    order.valid = true;
    order.status = "EXECUTABLE";
    order.price = 2;
    order.size = 10;
    order.sizeRemaining = 4;
    EXPECT_EQ(memberOf(order.asJsonUnmatched(), "isValid"), "1");
    order.sizeMatched = 4;
    order.sizeCancelled = 6;  // the counters account for the whole size
    // Matched 4 plus cancelled 6 equals the size of 10, which closes the order even though
    // sizeRemaining still reads 4.
    EXPECT_EQ(memberOf(order.asJsonUnmatched(), "isValid"), "0");
    order.sizeCancelled = 0;
    order.sizeRemaining = 0;
    // A sizeRemaining of 0 also closes it, although matched 4 covers only part of the size.
    EXPECT_EQ(memberOf(order.asJsonUnmatched(), "isValid"), "0");
}

TEST(BetfairOrder, ChangeTestComparesOnlyTheTrackedFields) {
    // Side, placedDate, referenceOrder and marketId are outside the comparison, so b still equals
    // a after they change.
    BetfairOrder a = streamItem(R"("id":"5","p":3,"s":10,"side":"B","pd":1,"status":"E","pt":"L","sm":2)");
    BetfairOrder b = a;
    b.side = "LAY";
    b.placedDate = "other";
    b.referenceOrder = "QLN7";
    b.marketId = "1.9";
    EXPECT_TRUE(a == b);
    b.sizeMatched = 3;
    EXPECT_FALSE(a == b);
    b = a;
    b.status = "EXECUTABLE_COMPLETE";
    EXPECT_FALSE(a == b);
    b = a;
    b.price = NAN;
    a.price = NAN;
    // The price is compared by value, and NaN equals nothing, so two NaN prices make the orders
    // unequal.
    EXPECT_FALSE(a == b);
}

TEST(BetfairOrder, AssignmentCopiesEveryFieldAndClearEmptiesThem) {
    BetfairOrder source = restEntry(R"({"betId":"1","marketId":"1.5","selectionId":"7","price":2})");
    source.marketName = "m";
    source.lapsedDate = "d";
    source.referenceOrder = "QLN1";
    BetfairOrder copy;
    copy.referenceStrategy = "stale";
    // The source's referenceStrategy is empty, and assignment writes that empty text over the
    // target's "stale".
    copy = source;
    EXPECT_EQ(copy.marketId, "1.5");
    EXPECT_EQ(copy.marketName, "m");
    EXPECT_EQ(copy.lapsedDate, "d");
    EXPECT_EQ(copy.referenceStrategy, "");
    // clear() resets valid, the texts and the price shown below.
    copy.clear();
    EXPECT_FALSE(copy.valid);
    EXPECT_EQ(copy.referenceOrder, "");
    EXPECT_EQ(copy.lapsedDate, "");
    EXPECT_EQ(copy.price, 0);
}

TEST(BetfairOrder, PageJsonEscapesEveryText) {
    // Escaped quotes, backslashes and control characters in the reply arrive
    // decoded in the record and must be escaped again, exactly once.
    BetfairOrder order =
        streamItem(R"("id":"8","p":2,"s":4,"side":"B","status":"E","rfo":"QLN\"1\\","rfs":"a\nb\u0001")");
    ASSERT_EQ(order.referenceOrder, "QLN\"1\\");
    ASSERT_EQ(order.referenceStrategy, "a\nb\x01");
    order.marketName = awkwardText();
    order.selectionName = awkwardText();

    // memberOf decodes the output again, so getting back the exact decoded text shows each
    // character was escaped once.
    std::string open = order.asJsonUnmatched();
    expectWellFormed(open);
    EXPECT_EQ(memberOf(open, "referenceOrder"), "QLN\"1\\");
    EXPECT_EQ(memberOf(open, "referenceStrategy"), "a\nb\x01");

    std::string listed = order.asJsonFromGetOrders();
    expectWellFormed(listed);
    EXPECT_EQ(memberOf(listed, "selectionName"), awkwardText());
    EXPECT_EQ(memberOf(listed, "marketName"), awkwardText());

    // With nothing open, the closed form is written; it still carries referenceOrder and must
    // escape it too.
    order.sizeRemaining = 0;
    std::string closed = order.asJsonUnmatched();
    expectWellFormed(closed);
    EXPECT_EQ(memberOf(closed, "referenceOrder"), "QLN\"1\\");
}
