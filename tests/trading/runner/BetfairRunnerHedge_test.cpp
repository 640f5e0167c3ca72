// The ladder hedge table: a hedge stake and the resulting win at each of the
// 350 ladder prices, and the two-runner market table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "support/StrictJson.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

// The summary the table opens with when the runner holds no bets; with no position the whole table
// is this summary and a hedge side of none.
const char* const kEmptySummary =
    R"({ "backBets": [], "layBets": [], "betProgress": [], "betTO": [], "betSL": [] })";

// The row of the table's "hedges" (or "optihedges") list at a price text.
std::string row(const std::string& table, const std::string& price, const char* list = "\"hedges\": [") {
    // Finding the list first keeps a price in the own "hedges" list from being taken for the same
    // price in "optihedges", which follows it; the leading quote keeps "hedges" from matching
    // inside "optihedges".
    const size_t start = table.find(list);
    if (start == std::string::npos) return "";
    // The closing quote after the price text anchors the whole text, so "2.50" never matches a row
    // priced "12.50".
    const size_t at = table.find("{ \"price\": \"" + price + "\"", start);
    if (at == std::string::npos) return "";
    // Rows hold no nested object, so the first closing brace ends the row. Either search failing
    // gives an empty string, which no expected row equals.
    return table.substr(at, table.find('}', at) + 1 - at);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search restarts one byte past the last hit, so overlapping occurrences are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool valid(const std::string& json, std::string* why) {
    return strict_json::Validator(json).run(why);
}

class HedgeTableTest : public ::testing::Test {
protected:
    // Each test gets a rate of 1.0 and a fresh runner with no bets or matches.
    ScopedRate rate{1.0};
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
};

}  // namespace

TEST(HedgeLadder, ThreeHundredFiftyPricesWithTheLaddersTexts) {
    const std::vector<double>& prices = BetfairRunner::ladderHedgePrices();
    const std::vector<std::string>& texts = BetfairRunner::ladderHedgePriceTexts();
    ASSERT_EQ(prices.size(), 350u);
    ASSERT_EQ(texts.size(), 350u);
    for (int i = 0; i < 350; ++i) {
        // The table lists the ladder from its highest price down: index 0 is ladder step 349
        // ("1000") and index 349 is step 0 ("1.01").
        EXPECT_EQ(texts[i], LadderText(349 - i)) << i;
        EXPECT_EQ(AsLtp(prices[i]), texts[i]) << i;
        EXPECT_NEAR(prices[i], LadderValue(349 - i), 1e-9) << "only subtraction error";
    }
    EXPECT_EQ(texts.front(), "1000");
    EXPECT_EQ(texts.back(), "1.01");
}

TEST_F(HedgeTableTest, NoPositionGivesTheSummaryAndNoRows) {
    EXPECT_EQ(runner->calcLadderHedge(),
              std::string("{ \"ladderbets\": ") + kEmptySummary + ", \"hedgeside\": \"none\"}");
}

TEST_F(HedgeTableTest, BackPositionIsHedgedByLaying) {
    addMatch(*runner, "back", 3.0, 10);  // W 20, L -10
    const std::string table = runner->calcLadderHedge();
    std::string why;
    EXPECT_TRUE(valid(table, &why)) << why;
    EXPECT_NE(table.find("\"hedgeside\": \"lay\", \"hedges\": [{ \"price\": \"1000\""), std::string::npos);
    EXPECT_EQ(count(table, "{ \"price\""), 350u);
    // A lay hedge stake is (W - L) / price, cut to the cent, and "win" is the if-wins result W -
    // stake * (price - 1). At 1000: 30 / 1000 = 0.03, and 20 - 0.03 * 999 = -9.97.
    EXPECT_EQ(row(table, "1000"), R"({ "price": "1000", "amount": "0.03", "win": "-9.97" })");
    EXPECT_EQ(row(table, "2.50"), R"({ "price": "2.50", "amount": "12.00", "win": "2.00" })");
    EXPECT_EQ(row(table, "5.0"), R"({ "price": "5.0", "amount": "6.00", "win": "-4.00" })");
    // At 1.01: 30 / 1.01 = 29.7029... lays 29.70, and 20 - 29.70 * 0.01 = 19.703 shows 19.70.
    EXPECT_EQ(row(table, "1.01"), R"({ "price": "1.01", "amount": "29.70", "win": "19.70" })");
    EXPECT_EQ(row(table, "10.0"), R"({ "price": "10.0", "amount": "3.00", "win": "-7.00" })");
    EXPECT_EQ(row(table, "20"), R"({ "price": "20", "amount": "1.50", "win": "-8.50" })");
    // The last row's brace, a space, the list's bracket and the table's brace end the text.
    EXPECT_EQ(table.substr(table.size() - 4), "} ]}") << "the list closes with a space and a bracket";
    EXPECT_EQ(table.find("optihedge"), std::string::npos) << "not a two-runner market";
}

TEST_F(HedgeTableTest, LayPositionIsHedgedByBacking) {
    addMatch(*runner, "lay", 3.0, 10);  // W -20, L 10
    const std::string table = runner->calcLadderHedge();
    EXPECT_NE(table.find("\"hedgeside\": \"back\""), std::string::npos);
    // A back hedge on W -20, L 10: 30 / 2.5 = 12 backed, and -20 + 12 * 1.5 = -2.
    EXPECT_EQ(row(table, "2.50"), R"({ "price": "2.50", "amount": "12.00", "win": "-2.00" })");
    EXPECT_EQ(row(table, "4.0"), R"({ "price": "4.0", "amount": "7.50", "win": "2.50" })");
}

TEST_F(HedgeTableTest, StakesBelowACentShowNoWin) {
    addMatch(*runner, "back", 2.0, 2.5);  // W 2.5, L -2.5: 5 / 1000 = 0.005
    const std::string table = runner->calcLadderHedge();
    // 0.005 is cut to 0.00, not rounded up, and a zero stake shows an empty win.
    EXPECT_EQ(row(table, "1000"), R"({ "price": "1000", "amount": "0.00", "win": "" })");
    EXPECT_EQ(row(table, "500"), R"({ "price": "500", "amount": "0.01", "win": "-2.49" })");
}

TEST_F(HedgeTableTest, TwoRunnerMarketHedgesTheWholeMarket) {
    runner->runnerCount = 2;
    addMatch(*runner, "back", 3.0, 10);  // W 20, L -10
    std::string table = runner->calcLadderHedge();
    // No record of the other runner yet: the market table repeats the runner's own.
    const std::string marker = ", \"optihedgeside\": \"lay\", \"optihedges\": ";
    const std::string ownMarker = "\"hedges\": ";
    const size_t opti = table.find(marker);
    const size_t own = table.find(ownMarker);
    ASSERT_NE(opti, std::string::npos);
    ASSERT_NE(own, std::string::npos);
    // The own list's text runs from just after its marker up to the market marker; the market list
    // must repeat it byte for byte.
    const size_t length = opti - own - ownMarker.size();
    EXPECT_EQ(table.substr(own + ownMarker.size(), length), table.substr(opti + marker.size(), length));
    // The market list is the table's last member: only the closing brace follows it.
    EXPECT_EQ(opti + marker.size() + length + 1, table.size());
    std::string why;
    EXPECT_TRUE(valid(table, &why)) << why;

    // The other runner loses 10 if it loses and wins 20 if it wins: optiW 10, optiL 10.
    runner->notifyOtherBackLay("2", 0, 0, 20, -10);
    // With the other runner's figures the market's win and lose come out equal, so there is no
    // side to hedge and no market rows.
    table = runner->calcLadderHedge();
    EXPECT_NE(table.find("\"optihedgeside\": \"none\"}"), std::string::npos);
    EXPECT_EQ(table.find("\"optihedges\""), std::string::npos);

    // optiW 20 - 5 = 15, optiL -10 + 0 = -10: a lay of 25 / p.
    runner->notifyOtherBackLay("2", 0, 0, 0, -5);
    table = runner->calcLadderHedge();
    // 25 / 2.00 = 12.50 laid, and 15 - 12.50 * 1 = 2.50.
    EXPECT_EQ(row(table, "2.00", "\"optihedges\": ["),
              R"({ "price": "2.00", "amount": "12.50", "win": "2.50" })");

    runner->activeHedgeType = "Z";
    // Any hedge type other than H drops the market members altogether.
    EXPECT_EQ(runner->calcLadderHedge().find("optihedgeside"), std::string::npos) << "only for the H type";
}

// The table shows what the hedge would place at each price: the hedge's own
// stake (the one close function, toward zero to the cent, never up to an
// allowed stake), not the stake rounded to the nearest cent or allowed stake.
TEST_F(HedgeTableTest, EachRowIsTheStakeTheHedgePlaces) {
    // Back 10 at 3.00 gives W 20, L -10, so the lay stake at a price p is 30 / p before the cut.
    addMatch(*runner, "back", 3.0, 10);  // W 20, L -10
    // 30 / 3.05 = 9.836: the hedge lays 9.83 (9.84 would lay past flat).
    EXPECT_EQ(row(runner->calcLadderHedge(), "3.05"), R"({ "price": "3.05", "amount": "9.83", "win": "-0.15" })");

    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    const std::string blocked =
        R"({"2.50": [{"from": 0.01, "to": 9.99, "status": "ok"}, {"from": 10, "to": 13, "status": "blocked"},)"
        R"( {"from": 13.01, "to": 9999, "status": "ok"}]})";
    withMembers(blocked, [&](vornXMLNodeIterator& it) { return client->betRestrictions.fromJson(it); });
    // The restriction table is read through the shared client, so rebuilding the table picks up
    // the blocked band.
    const std::string table = runner->calcLadderHedge();
    // 12 is blocked at 2.50: the hedge goes down to 9.99, never up to 13.01.
    EXPECT_EQ(row(table, "2.50").rfind(R"({ "price": "2.50", "amount": "9.99", )", 0), 0u) << row(table, "2.50");
    // The same restriction snapshot the loop passes to StakeOf, so each row can be checked against
    // the stake the close computes.
    std::shared_ptr<const BetfairRestrictionTable> restrictions = client->betRestrictions.snapshot();
    ledger::Selection position;
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        // HedgedSelection reads the runner's bets and matches, so the runner lock is held while it
        // runs.
        position = hedge_close::HedgedSelection(*runner, nullptr, hedge_close::Extent::Matched, ledger::Side::Lay);
    }
    const std::vector<double>& prices = BetfairRunner::ladderHedgePrices();
    const std::vector<std::string>& texts = BetfairRunner::ladderHedgePriceTexts();
    // Every one of the 350 rows is compared, up to the win member, with StakeOf's allowed stake
    // formatted by AsBetSize.
    for (size_t i = 0; i < prices.size(); ++i) {
        const double placed =
            hedge_close::StakeOf(hedge_close::HedgeTerms(*runner, ledger::Side::Lay, prices[i]), position,
                                 restrictions.get())
                .allowed;
        const std::string shown = row(table, texts[i]);
        EXPECT_EQ(shown.substr(0, shown.find(", \"win\"")),
                  "{ \"price\": \"" + texts[i] + "\", \"amount\": \"" + AsBetSize(placed) + "\"")
            << texts[i];
    }
    // Clears the blocked band so later tests using the same client see no restrictions.
    client->betRestrictions.clear();
}

TEST(HedgeLadder, TwoDecimalTextsMatchThePrintfForm) {
    std::vector<double> values = {0,         -0.0,         0.001, -0.001, 0.005, 0.015,   0.125,
                                  0.375,     1.125,        2.675, -2.675, 1.005, 12.345,  29.702970297029704,
                                  99999.995, 1e14 + 0.125, 1e15,  -1e15,  1e300, -1e-300, 4.9e-324};
    std::mt19937_64 generator(12345);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes step through 10^-3 to 10^10, one power per value, so every size class is
        // covered; the fixed seed makes failures repeatable.
        const double magnitude = std::pow(10.0, (i % 14) - 3);
        values.push_back(unit(generator) * magnitude);
        values.push_back(std::round(unit(generator) * magnitude * 800) / 800);  // many exact halves of a cent
    }
    for (double value : values) {
        std::string text;
        runner_detail::appendTwoDecimals(text, value);
        // The fast two-decimal writer must give the same text as AsBetSize for every value;
        // hexfloat prints the exact double that failed.
        ASSERT_EQ(text, AsBetSize(value)) << std::hexfloat << value;
    }
}
