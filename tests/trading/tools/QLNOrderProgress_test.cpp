/*
 * Tests QLNOrderProgress, which holds one price and lists of lay and back percentages, and the
 * JSON it writes. A fresh record shows a blank price and zeros. On each side, the first bet added
 * gives the current percent and the mean of all bets gives the overall percent.
 */
#include "trading/tools/QLNOrderProgress.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trading/tools/ToolsTestSupport.h"

using namespace tools_test;

TEST(QLNOrderProgress, FreshRecordAndOnePriceOnly) {
    QLNOrderProgress p;
    EXPECT_EQ(p.asJson(),
              "{ \"price\": \" \", \"currentLayBetPercent\": 0, \"overallLayPercent\": 0.000000, "
              "\"currentBackBetPercent\": 0, \"overallBackPercent\": 0.000000 }");

    // An unset price (0) accepts anything and stays unset when 0 is given.
    EXPECT_TRUE(p.addLayBet(0, 10));
    EXPECT_TRUE(p.addBackBet(2.5, 40));
    // Once the back bet has set the price to 2.5, any other price, NaN included, is refused and
    // adds no entry.
    EXPECT_FALSE(p.addLayBet(2.52, 50));
    EXPECT_FALSE(p.addBackBet(NAN, 50));
    EXPECT_EQ(p.price(), 2.5);
    EXPECT_EQ(p.layPercents().size(), 1u);
    EXPECT_EQ(p.backPercents().size(), 1u);
    EXPECT_TRUE(p.addLayBet(2.5, 50));
    EXPECT_EQ(p.layPercents().size(), 2u);
}

TEST(QLNOrderProgress, CurrentIsTheFirstEntryAndOverallTheMean) {
    QLNOrderProgress p;
    p.addBackBet(3, 40);
    p.addBackBet(3, 80);
    // Back bets of 40 and 80 give a current percent of 40 (the first) and an overall percent of 60
    // (their mean); the untouched lay side stays at 0.
    EXPECT_EQ(p.asJson(),
              "{ \"price\": \"3.00\", \"currentLayBetPercent\": 0, \"overallLayPercent\": 0.000000, "
              "\"currentBackBetPercent\": 40.000000, \"overallBackPercent\": 60.000000 }");
    QLNOrderProgress lay;
    lay.addLayBet(4.1, 100);
    lay.addLayBet(4.1, 50);
    EXPECT_EQ(lay.asJson(),
              "{ \"price\": \"4.1\", \"currentLayBetPercent\": 100.000000, \"overallLayPercent\": 75.000000, "
              "\"currentBackBetPercent\": 0, \"overallBackPercent\": 0.000000 }");
}

TEST(QLNOrderProgress, NumbersThatAreNotFiniteStayValidJson) {
    QLNOrderProgress p;
    // Non-finite percentages are written as 0.000000, so the output still parses as JSON.
    p.addBackBet(2, INFINITY);
    p.addLayBet(2, NAN);
    expectValidJson(p.asJson());
    EXPECT_NE(p.asJson().find("\"currentBackBetPercent\": 0.000000"), std::string::npos);
}
