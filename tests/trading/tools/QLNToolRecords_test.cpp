/*
 * Tests for four tool records, which write JSON through asJson and are read back through the
 * readInto helper. The offset records (stop loss and tick offset) move a price by ladder ticks or
 * by a percent of its odds part, either up or down by side. The stop entry fires against a
 * threshold and hands back the size, the maximum price and the side. readInto resets a record to
 * its defaults before reading and returns true only when enough known members were seen. The tests
 * also pin which texts each record takes as "active".
 */
#include <gtest/gtest.h>

#include "trading/tools/QLNFillOrKill.h"
#include "trading/tools/QLNStopEntry.h"
#include "trading/tools/QLNStopLoss.h"
#include "trading/tools/QLNTickOffset.h"
#include "trading/tools/ToolsTestSupport.h"

using namespace tools_test;

namespace {

// The two offset record types share setter names, so one template builds either of them, with type
// defaulting to "H".
template <typename Record>
Record offsetRecord(bool active, const char* letter, int ticks, int percent, const char* type = "H") {
    Record r;
    r.active(active);
    r.ticksorpercent(letter);
    r.ticks(ticks);
    r.percent(percent);
    r.type(type);
    return r;
}

}  // namespace

// An inactive record writes only its active flag unless full output is asked for, and an active
// one always writes the full object. The stop loss quotes ticks and percent while the tick offset
// writes them as numbers. The summary has the form prefix, value, 'T' or '%', '-', type.
TEST(QLNToolRecords, OffsetRecordsWriteTheShortOrTheFullObject) {
    QLNStopLoss sl;
    QLNTickOffset to;
    EXPECT_EQ(sl.asJson(false), "{ \"active\": 0 }");
    EXPECT_EQ(to.asJson(false), "{ \"active\": 0 }");
    EXPECT_EQ(
        sl.asJson(true),
        "{ \"active\": 0, \"ticks\": \"0\", \"percent\": \"0\", \"type\": \"H\", \"ticksorpercent\": \"T\", "
        "\"summary\": \"S.L.0T-H\" }");
    EXPECT_EQ(to.asJson(true),
              "{ \"active\": 0, \"ticks\": 0, \"percent\": 0, \"type\": \"H\", \"ticksorpercent\": \"T\", "
              "\"summary\": \"T.O.0T-H\" }");
    EXPECT_EQ(
        offsetRecord<QLNStopLoss>(true, "T", 2, 7).asJson(false),
        "{ \"active\": 1, \"ticks\": \"2\", \"percent\": \"7\", \"type\": \"H\", \"ticksorpercent\": \"T\", "
        "\"summary\": \"S.L.2T-H\" }");

    // Any letter but "T" selects the percent summary.
    for (const char* letter : {"P", "X", "", "t"}) {
        // In percent mode the summary shows the percent, 5, rather than the ticks, 3.
        std::string json = offsetRecord<QLNTickOffset>(true, letter, 3, 5, "Z").asJson(false);
        EXPECT_NE(json.find("\"summary\": \"T.O.5%-Z\""), std::string::npos) << letter;
    }
}

// Quotes, backslashes and a newline inside stored texts must still give valid JSON, and reading
// that JSON back must restore the same texts.
TEST(QLNToolRecords, WritersEscapeTheTextsTheyHold) {
    QLNStopLoss sl = offsetRecord<QLNStopLoss>(true, "T\"", 1, 1, "H\\\"}");
    expectValidJson(sl.asJson(false));
    QLNStopEntry se;
    se.bettype("\"L");
    se.comparison("g\ne");
    expectValidJson(se.asJson());
    // What is written reads back as it was stored.
    QLNStopLoss back;
    readInto(back, sl.asJson(false));
    EXPECT_EQ(back.type(), "H\\\"}");
    EXPECT_EQ(back.ticksorpercent(), "T\"");
}

TEST(QLNToolRecords, OffsetPriceByTicksAndByPercent) {
    // Both offset types compute the same prices. Tick mode steps along the ladder and moves up
    // only for the exact side "back". Percent mode scales the part above 1: 3.0 back at 10% gives
    // 1 + 2 * 1.10 = 3.2, and lay at 100% gives 1.0, which is clamped to 1.01. Percent mode also
    // counts "BACK" and "b" as back, and any letter other than "T" selects it.
    struct Case {
        const char* letter;
        int ticks;
        int percent;
        double price;
        const char* side;
        double expected;
    } cases[] = {
        {"T", 2, 0, 3.0, "back", 3.1},    // up the 0.05 steps
        {"T", 2, 0, 3.0, "lay", 2.96},    // down the 0.02 steps
        {"T", 2, 0, 3.0, "BACK", 2.96},   // only the exact "back" moves up
        {"T", 2, 0, 3.0, "", 2.96},       //
        {"T", 5, 0, 999, "back", 1000},   // clamped to the ladder's end
        {"T", 5, 0, 1.02, "lay", 1.01},   // and its start
        {"P", 0, 10, 3.0, "back", 3.2},   // 1 + 2 * 1.10, snapped down
        {"P", 0, 10, 3.0, "BACK", 3.2},   // the percent rule takes "BACK" as back
        {"P", 0, 10, 3.0, "lay", 2.8},    // 3 - 0.2, snapped up
        {"P", 0, 100, 3.0, "lay", 1.01},  // the whole odds part
        {"X", 0, 10, 3.0, "b", 3.2},      //
        {"P", 0, -50, 3.0, "back", 2.0},  //
    };
    for (const Case& c : cases) {
        QLNStopLoss sl = offsetRecord<QLNStopLoss>(true, c.letter, c.ticks, c.percent);
        QLNTickOffset to = offsetRecord<QLNTickOffset>(true, c.letter, c.ticks, c.percent);
        EXPECT_DOUBLE_EQ(sl.triggerPriceFromOriginalPrice(c.price, c.side), c.expected)
            << c.letter << " " << c.ticks << " " << c.percent << " " << c.side;
        EXPECT_DOUBLE_EQ(to.triggerPriceFromOriginalPrice(c.price, c.side), c.expected);
    }
    // An inactive record yields 0 instead of a price.
    EXPECT_EQ(offsetRecord<QLNStopLoss>(false, "T", 2, 0).triggerPriceFromOriginalPrice(3.0, "back"), 0);
    EXPECT_EQ(offsetRecord<QLNTickOffset>(false, "P", 0, 10).triggerPriceFromOriginalPrice(3.0, "lay"), 0);
}

TEST(QLNToolRecords, StopLossTestAtItsBoundary) {
    // Four steps of 0.05 from 3.0 give 3.2, and five steps of 0.02 down give 2.9. A back stop is
    // met at or above its price and a lay stop at or below it.
    QLNStopLoss backStop = offsetRecord<QLNStopLoss>(true, "T", 4, 0);  // 3.0 back: stop at 3.2
    QLNStopLoss layStop = offsetRecord<QLNStopLoss>(true, "T", 5, 0);   // 3.0 lay: stop at 2.9
    struct Case {
        const QLNStopLoss* record;
        const char* side;
        double current;
        bool met;
    } cases[] = {
        {&backStop, "back", 3.2, true}, {&backStop, "back", 3.25, true}, {&backStop, "back", 3.15, false},
        {&layStop, "lay", 2.9, true},   {&layStop, "lay", 2.88, true},   {&layStop, "lay", 2.92, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.record->triggerConditionMet(3.0, c.current, c.side), c.met) << c.side << " " << c.current;

    // Inactive: the stop price is 0, so a back is "met" at any price and a lay never.
    QLNStopLoss off;
    EXPECT_TRUE(off.triggerConditionMet(3.0, 1.01, "back"));
    EXPECT_FALSE(off.triggerConditionMet(3.0, 1.01, "lay"));
}

// The defaults give a threshold of 12.0, a size of 2.0, a maximum price of 15.0 and a lay side.
// "ge" fires at or above the threshold and "le" at or below it. "GE" is not "ge" and behaves like
// "le". When the entry does not fire, the outputs are zeroed and the side emptied.
TEST(QLNToolRecords, StopEntryFiresAtOrBeyondItsThreshold) {
    struct Case {
        const char* comparison;
        double price;
        bool fires;
    } cases[] = {
        {"ge", 12.0, true}, {"ge", 12.5, true},  {"ge", 11.5, false}, {"le", 12.0, true},
        {"le", 11.5, true}, {"le", 12.5, false}, {"GE", 11.5, true},  {"GE", 12.5, false},
    };
    for (const Case& c : cases) {
        QLNStopEntry se;
        se.active(true);
        se.comparison(c.comparison);
        double size = -1, maxPrice = -1;
        std::string side = "junk";
        EXPECT_EQ(se.triggerPriceFromOriginalPrice(c.price, size, maxPrice, side), c.fires)
            << c.comparison << " " << c.price;
        EXPECT_EQ(size, c.fires ? 2.0 : 0);
        EXPECT_EQ(maxPrice, c.fires ? 15.0 : 0);
        EXPECT_EQ(side, c.fires ? "LAY" : "");
        EXPECT_TRUE(se.active()) << "firing leaves the stop entry armed";
    }

    // An inactive entry never fires and still clears all three outputs.
    QLNStopEntry inactive;
    double size = 5, maxPrice = 5;
    std::string side = "BACK";
    EXPECT_FALSE(inactive.triggerPriceFromOriginalPrice(100, size, maxPrice, side));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(maxPrice, 0);
    EXPECT_EQ(side, "");

    // Any bet type other than the exact "L" gives a back.
    for (const char* bettype : {"B", "", "l"}) {
        QLNStopEntry se;
        se.active(true);
        se.bettype(bettype);
        EXPECT_TRUE(se.triggerPriceFromOriginalPrice(12, size, maxPrice, side));
        EXPECT_EQ(side, "BACK") << bettype;
    }
}

// Calling the setter marks the entry changed, even when the value stays the same. asJson reports
// the change once and then clears the flag, so the second call matches the defaults again.
TEST(QLNToolRecords, StopEntryReportsASwitchOnce) {
    QLNStopEntry se;
    const std::string defaults =
        "{ \"active\": 0, \"bettype\": \"L\", \"comparison\": \"ge\", \"threshold\": \"12.0\", \"maxprice\": "
        "\"15.0\", \"size\": \"2.00\", \"changed\": 0}";
    EXPECT_EQ(se.asJson(), defaults);
    se.active(false);
    EXPECT_NE(se.asJson().find("\"changed\": 1}"), std::string::npos);
    EXPECT_EQ(se.asJson(), defaults);
}

// Seconds are written as a quoted string, and only in the full form. An active record always uses
// the full form, here with -1 seconds.
TEST(QLNToolRecords, FillOrKillJson) {
    QLNFillOrKill fk;
    EXPECT_EQ(fk.asJson(false), "{ \"active\": 0 }");
    fk.seconds(3);
    EXPECT_EQ(fk.asJson(true), "{ \"active\": 0, \"seconds\": \"3\" }");
    fk.active(true);
    fk.seconds(-1);
    EXPECT_EQ(fk.asJson(false), "{ \"active\": 1, \"seconds\": \"-1\" }");
}

// Numbers may come as strings or as JSON numbers, and unknown members are ignored. The result is
// true once the count of known members seen reaches the count the record needs.
TEST(QLNToolRecords, OffsetReaderCountsKnownMembers) {
    QLNStopLoss sl;
    EXPECT_TRUE(readInto(sl,
                         "{ \"active\": \"1\", \"type\": \"Z\", \"ticks\": \"4\", \"percent\": 9, "
                         "\"ticksorpercent\": \"P\", \"other\": 1 }"));
    EXPECT_TRUE(sl.active());
    EXPECT_EQ(sl.type(), "Z");
    EXPECT_EQ(sl.ticks(), 4);
    EXPECT_EQ(sl.percent(), 9);
    EXPECT_EQ(sl.ticksorpercent(), "P");

    // A missing member: false, and the reset's default stands.
    EXPECT_FALSE(
        readInto(sl, "{ \"active\": true, \"type\": \"N\", \"ticks\": 3, \"ticksorpercent\": \"P\" }"));
    EXPECT_EQ(sl.percent(), 0);
    EXPECT_EQ(sl.ticks(), 3);

    // A repeated member counts twice; the absent one keeps the default.
    QLNTickOffset to;
    // Five occurrences pass, even though one is a repeat and ticksorpercent is absent. The later
    // "yes" wins, so the record ends active.
    EXPECT_TRUE(readInto(
        to, "{ \"active\": 0, \"active\": \"yes\", \"type\": \"H\", \"ticks\": 2, \"percent\": 1 }"));
    EXPECT_TRUE(to.active());
    EXPECT_EQ(to.ticksorpercent(), "T");

    // An empty object resets everything.
    EXPECT_FALSE(readInto(to, "{ }"));
    EXPECT_FALSE(to.active());
    EXPECT_EQ(to.ticks(), 0);
    EXPECT_EQ(to.type(), "H");
}

// Offset and fill-or-kill records accept true, yes and 1 in any case, while the stop entry accepts
// them only in lowercase. Texts such as "on" or empty are inactive for all of them.
TEST(QLNToolRecords, ActiveTexts) {
    struct Case {
        const char* value;  // JSON value text
        bool offsetAndFillOrKill;
        bool stopEntry;
    } cases[] = {
        {"\"true\"", true, true}, {"true", true, true},    {"\"yes\"", true, true},
        {"\"1\"", true, true},    {"1", true, true},       {"\"TRUE\"", true, false},
        {"\"Yes\"", true, false}, {"\"0\"", false, false}, {"\"no\"", false, false},
        {"\"on\"", false, false}, {"\"\"", false, false},  {"false", false, false},
    };
    for (const Case& c : cases) {
        std::string v = c.value;
        QLNStopLoss sl;
        readInto(sl, "{ \"active\": " + v + " }");
        QLNFillOrKill fk;
        readInto(fk, "{ \"active\": " + v + " }");
        QLNStopEntry se;
        readInto(se, "{ \"active\": " + v + " }");
        EXPECT_EQ(sl.active(), c.offsetAndFillOrKill) << v;
        EXPECT_EQ(fk.active(), c.offsetAndFillOrKill) << v;
        EXPECT_EQ(se.active(), c.stopEntry) << v;
    }
}

TEST(QLNToolRecords, FillOrKillAndStopEntryReaders) {
    QLNFillOrKill fk;
    // The read returns false for a partial object, yet the member it did find is still stored.
    EXPECT_FALSE(readInto(fk, "{ \"seconds\": \"7\" }"));
    EXPECT_FALSE(fk.active());
    EXPECT_EQ(fk.seconds(), 7);
    EXPECT_TRUE(readInto(fk, "{ \"active\": \"true\", \"seconds\": -1 }"));
    EXPECT_TRUE(fk.active());
    EXPECT_EQ(fk.seconds(), -1);

    QLNStopEntry se;
    se.active(true);
    se.threshold(3);
    // An empty object resets active, changed and threshold to their defaults.
    EXPECT_FALSE(readInto(se, "{ }"));
    EXPECT_FALSE(se.active());
    EXPECT_FALSE(se.changed());
    EXPECT_EQ(se.threshold(), 12.0);

    // All six readable members are present, so the read returns true.
    EXPECT_TRUE(readInto(se,
                         "{ \"active\": \"true\", \"bettype\": \"B\", \"comparison\": \"le\", \"threshold\": "
                         "\"4.5\", \"maxprice\": 5, \"size\": \"3.25\", \"changed\": 1 }"));
    EXPECT_TRUE(se.active());
    EXPECT_FALSE(se.changed()) << "\"changed\" is not read";
    EXPECT_EQ(se.bettype(), "B");
    EXPECT_EQ(se.comparison(), "le");
    EXPECT_EQ(se.threshold(), 4.5);
    EXPECT_EQ(se.maxprice(), 5.0);
    EXPECT_EQ(se.size(), 3.25);

    // Five known members are not enough.
    EXPECT_FALSE(
        readInto(se,
                 "{ \"active\": \"true\", \"bettype\": \"B\", \"comparison\": \"le\", \"threshold\": "
                 "4.5, \"maxprice\": 5 }"));
}
