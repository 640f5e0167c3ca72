// The runner's JSON for the pages: meta, delta and hedge proposals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>

#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornClock.h"
#include "support/StrictJson.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

bool jsonValid(const std::string& json, std::string* why) {
    return strict_json::Validator(json).run(why);
}

// The text of member `key` of a flat JSON text, from its value's first byte up
// to (not including) the next member's key `next`.
std::string member(const std::string& json, const std::string& key, const std::string& next) {
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + key.size() + 4;
    const size_t to = json.find(", \"" + next + "\": ", from);
    return json.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t found = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++found;
    return found;
}

// A closed bet's row in the pages' delta: { "isValid": 0, "referenceOrder": ... }.
std::string closedRow(const std::string& reference) {
    return "\"betData\": { \"isValid\": 0, \"referenceOrder\": \"" + reference + "\" }";
}

class RunnerJsonTest : public ::testing::Test {
protected:
    void TearDown() override { vornClock::useRealTime(); }

    ScopedRate rate{1.0};
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
};

}  // namespace

TEST_F(RunnerJsonTest, DisplayNameTakesClothAndDrawWhenTheyCount) {
    struct Case {
        const char* name;
        const char* cloth;
        const char* draw;
        const char* shown;
    } cases[] = {
        {"Red Rum", "3", "5", "3. Red Rum (5)"},
        {"Red Rum", "3", "0", "3. Red Rum"},
        {"Red Rum", "null", "7", "Red Rum (7)"},
        {"10 Downing Street", "1", "", "10 Downing Street"},  // begins with the cloth text
        {"1. Blue Flash", "1", "", "1. Blue Flash"},
        {"Red Rum", "4A", "A4", "4A. Red Rum"},
        {"Red Rum", "", "null", "Red Rum"},
        {"", "2", "3", "2.  (3)"},
    };
    for (const Case& c : cases) {
        runner->name = c.name;
        runner->saddleCloth = c.cloth;
        runner->stallDraw = c.draw;
        EXPECT_EQ(runner->displayName(), c.shown) << c.name << " " << c.cloth << " " << c.draw;
    }
}

TEST_F(RunnerJsonTest, MetaObject) {
    runner->selectionId("47972");
    runner->name = "Red Rum";
    runner->saddleCloth = "3";
    runner->stallDraw = "5";
    runner->jockey = "B Fletcher";
    runner->handicap = -1.5;
    runner->adjustmentFactor = 12.5;
    runner->sortPriority = 3;
    runner->status = "ACTIVE";
    const std::string meta = runner->asJsonMeta();
    EXPECT_EQ(
        meta,
        R"x({ "selectionId": "47972", "name": "3. Red Rum (5)", "silkUrl": "", "trainerName": "", )x"
        R"("ageWeight": "", "form": "", "wearing": "", "owner": "", "jockey": "B Fletcher", "colorType": "", )"
        R"("sexType": "", "bred": "", "daysSinceLastRun": "", "jockeyClaim": "", "saddleCloth": "3", )"
        R"("stallDraw": "5", "forecastPriceNumerator": "", "officialRating": "", "sireBred": "", "sireName": "", )"
        R"("sireYearBorn": "", "damBred": "", "damName": "", "damYearBorn": "", "damSireBred": "", )"
        R"("damSireName": "", "damSireYearBorn": "", "asianHandicapDoubleLine": "", "handicap": "-1.50", )"
        R"("adjustmentFactor": "12.50", "sortPriority": "3", "status": "ACTIVE", "removalDate": "" })");
}

TEST_F(RunnerJsonTest, FreshRunnerDelta) {
    runner->selectionId("5");
    const std::string delta = runner->asJsonDelta();
    std::string why;
    ASSERT_TRUE(jsonValid(delta, &why)) << why;
    EXPECT_EQ(
        delta.substr(0, delta.find(", \"selHedge\"")),
        R"({ "status": "", "selectionId": "5", "ltp": " ", "ltpHigh": " ", "ltpLow": " ", )"
        R"("stopEntryTriggerPrice": " ", "lastTradeAmount": "", "activeHedgeType": "H", "sumBacks": "0.00", )"
        R"("sumLays": "0.00", "ifWins": "0.00", "ifWinsColor": "green", "ifLoses": "0.00", "ifLosesColor": "green")");
    const std::string never = R"({ "hedgeAmount": "0.00", "hedgePrice": " ", "hedgeIfWins": "0.00", )"
                              R"("hedgeSide": "", "hedgeColor": "green" })";
    EXPECT_EQ(member(delta, "selHedge", "tv"),
              "{ \"availZero\": " + never + ", \"availZeroPL\": " + never + ", \"availHedge\": " + never +
                  ", \"availOptiHedge\": " + never + ", \"ltpZeroHedge\": " + never +
                  ", \"ltpHedge\": " + never + "}");
    EXPECT_EQ(member(delta, "zones", "ltpHistory"),
              R"({ "hotHigh": "", "hotLow": "", "warmHigh": "", "warmLow": "" })");
    const std::string history = member(delta, "ltpHistory", "ladderPrices");
    EXPECT_EQ(history.substr(0, 2), "[ ");
    EXPECT_NE(history.find(
                  R"({ "intervalSeconds": 60, "ltphigh": " ", "ltphightrend": "yellow", "ltplow": "1000")"),
              std::string::npos);
    EXPECT_EQ(
        member(delta, "stopEntry", "tickOffset"),
        R"({ "active": 0, "bettype": "L", "comparison": "ge", "threshold": "12.0", "maxprice": "15.0", "size": "2.00", "changed": 0})");
    EXPECT_EQ(member(delta, "tickOffset", "stopLoss"), R"({ "active": 0 })");
    EXPECT_EQ(member(delta, "backWeight", "layWeight"), "\"0.00%\"");
    EXPECT_EQ(delta.substr(delta.find(", \"bets\"")),
              R"(, "bets": [], "activesls": [], "matchedBets": [] })");
}

// A stop whose take-profit closed the position (the bet and its take-profit
// fully matched: the stop's close is done) no longer fires, so it is not
// listed as armed; a stop with a take-profit still open is.
TEST_F(RunnerJsonTest, StopsWhoseTakeProfitsClosedThePositionAreNotListed) {
    runner->selectionId("5");
    addMatch(*runner, "back", 3.0, 10);
    addMatch(*runner, "lay", 2.9, 10);
    auto closed = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 10, 3.0, "QLN1"));
    closed->toolStopLoss().active(true);
    closed->toolStopLoss().ticks(5);
    closed->toolTickOffset().active(true);
    closed->toolTickOffset().type("N");
    closed->betFullyMatchedTimeNow();
    bindTool(*runner, streamOrder("2", "LAY", 2.9, 10, 0, 0, "QLN2"), "Tick Offset", "1");
    runner->fileFollowUp(*closed, "QLN2");
    EXPECT_NE(member(runner->asJsonDelta(), "activesls", "matchedBets"), "[]") << "its take-profit not matched yet";
    report(*runner, streamOrder("2", "LAY", 2.9, 10, 10, 2.9, "QLN2"));
    EXPECT_EQ(member(runner->asJsonDelta(), "activesls", "matchedBets"), "[]");
    // Its trigger price trades: nothing fires.
    runner->checkPrice(3.25);
    EXPECT_EQ(stopStage(*runner, *closed), BetfairRunner::StopStage::Done);

    // Still open to close: listed.
    addMatch(*runner, "back", 4.0, 10);
    auto open = bindTool(*runner, streamOrder("3", "BACK", 4.0, 10, 10, 4.0, "QLN3"));
    open->toolStopLoss().active(true);
    open->toolStopLoss().ticks(5);
    EXPECT_EQ(member(runner->asJsonDelta(), "activesls", "matchedBets"),
              R"([{ "active": 1, "ticks": "5", "percent": "0", "type": "H", "triggerprice": "4.5", )"
              R"("ticksorpercent": "T", "summary": "S.L.5T-H" }])");
}

// A stop armed on a bet that ends with nothing matched (the trader's cancel,
// a lapse, a kill) has nothing to close: its close ends and it is no longer
// listed (it was, with a trigger price of 1.04 worked out from no match). A
// bet cancelled after part of it matched keeps its stop for that part. While
// the bet awaits its match, the stop is listed at the trigger its asked price
// gives (3 ticks above 3.00: 3.15), not at 1.04 worked out from no match.
TEST_F(RunnerJsonTest, AStopWhoseBetEndedWithNothingMatchedEndsAndIsNotListed) {
    runner->selectionId("5");
    struct Case {
        const char* what;
        double matched;  // of 10, when the rest is cancelled
        BetfairRunner::StopStage stage;
        bool listed;
    } cases[] = {{"cancelled with nothing matched", 0, BetfairRunner::StopStage::Done, false},
                 {"cancelled after 4 matched", 4, BetfairRunner::StopStage::Armed, true}};
    int bet = 1;
    for (const Case& c : cases) {
        const std::string betId = std::to_string(bet++);
        auto back = bindTool(*runner, streamOrder(betId, "BACK", 3.0, 10, 0, 0, "QLN" + betId));
        back->toolStopLoss().active(true);
        back->toolStopLoss().ticks(3);
        report(*runner, streamOrder(betId, "BACK", 3.0, 10, 0, 0, "QLN" + betId));
        EXPECT_EQ(member(runner->asJsonDelta(), "activesls", "matchedBets"),
                  R"([{ "active": 1, "ticks": "3", "percent": "0", "type": "H", "triggerprice": "3.15", )"
                  R"("ticksorpercent": "T", "summary": "S.L.3T-H" }])")
            << c.what << ": awaits its match";
        if (c.matched > 0) addMatch(*runner, "back", 3.0, c.matched);
        BetfairOrder cancelled = streamOrder(betId, "BACK", 3.0, 10, c.matched, c.matched > 0 ? 3.0 : 0, "QLN" + betId);
        cancelled.sizeCancelled = 10 - c.matched;
        cancelled.sizeRemaining = 0;
        cancelled.status = "EXECUTION_COMPLETE";
        report(*runner, cancelled);
        EXPECT_EQ(stopStage(*runner, *back), c.stage) << c.what;
        const std::string listed = member(runner->asJsonDelta(), "activesls", "matchedBets");
        EXPECT_EQ(listed != "[]", c.listed) << c.what << ": " << listed;
        EXPECT_EQ(listed.find("\"triggerprice\": \"1.04\""), std::string::npos) << c.what << ": " << listed;
        back->toolStopLoss().active(false);
        runner->stopSettingChanged(*back);
    }
}

// A poll tests a bet for a stop to list only while its stop may be armed: a
// bet with no stop, or whose stop ended, leaves the walk, and comes back when
// its stop is armed again (a hedge gave it back, the trader turned it on).
TEST_F(RunnerJsonTest, AStopLeavesThePollsWalkWhenDoneAndComesBackArmed) {
    runner->selectionId("5");
    addMatch(*runner, "back", 3.0, 10);
    addMatch(*runner, "back", 4.0, 10);
    bindTool(*runner, streamOrder("1", "BACK", 4.0, 10, 10, 4.0, "QLN1"));
    auto stopped = bindTool(*runner, streamOrder("2", "BACK", 3.0, 10, 10, 3.0, "QLN2"));
    stopped->toolStopLoss().active(true);
    stopped->toolStopLoss().ticks(5);
    auto walked = [this] {
        std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
        return runner->stopToolsLocked().size();
    };
    const std::string armed =
        R"([{ "active": 1, "ticks": "5", "percent": "0", "type": "H", "triggerprice": "3.25", )"
        R"("ticksorpercent": "T", "summary": "S.L.5T-H" }])";
    EXPECT_EQ(member(runner->asJsonDelta(), "activesls", "matchedBets"), armed);
    EXPECT_EQ(walked(), 1u) << "the bet with no stop is still walked";

    struct Step {
        const char* what;
        std::function<void()> act;
        bool listed;
    };
    const Step steps[] = {
        {"a hedge took it over", [&] { runner->endStop(*stopped, ledger::closeEventOf(ledger::CloseEventKind::Hedged), true); }, false},
        {"the hedge gave it back", [&] { runner->rearmStop(*stopped, false); }, true},
        {"turned off",
         [&] {
             stopped->toolStopLoss().active(false);
             runner->stopSettingChanged(*stopped);
         },
         false},
        {"turned on again",
         [&] {
             stopped->toolStopLoss().active(true);
             runner->stopSettingChanged(*stopped);
         },
         true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(member(runner->asJsonDelta(), "activesls", "matchedBets"), step.listed ? armed : "[]")
            << step.what;
        EXPECT_EQ(walked(), step.listed ? 1u : 0u) << step.what;
    }
}

TEST_F(RunnerJsonTest, DeltaCarriesPositionOrdersStopsAndMatches) {
    runner->selectionId("5");
    runner->status = "ACTIVE";
    runner->ltp.store(2.5);
    applyChange(*runner, levelsJson({{2.48, 100}}, {{2.5, 100}}));
    addMatch(*runner, "back", 3.0, 10);
    addMatch(*runner, "lay", 2.0, 5);
    // An original bet with an armed stop loss of 5 ticks, type H.
    auto original = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 10, 3.0, "QLN1"));
    original->toolStopLoss().active(true);
    original->toolStopLoss().ticks(5);
    // One whose stop fired, and one with a percent stop.
    auto fired = bindTool(*runner, streamOrder("2", "LAY", 3.0, 4, 4, 3.0, "QLN2"));
    fired->toolStopLoss().active(true);
    runner->fireStop(*fired);
    auto percent = bindTool(*runner, streamOrder("3", "LAY", 4.0, 4, 4, 4.0, "QLN3"));
    percent->toolStopLoss().active(true);
    percent->toolStopLoss().ticksorpercent("P");
    percent->toolStopLoss().percent(10);
    percent->toolStopLoss().type("Z");
    // A pre-order in flight (never filled from the exchange) writes nothing.
    auto waiting = std::make_shared<QLNOrder>();
    waiting->referenceOrder("QLN4");
    runner->addPreOrder(waiting);

    const std::string delta = runner->asJsonDelta();
    std::string why;
    ASSERT_TRUE(jsonValid(delta, &why)) << why;
    // The totals give 20 - 5 and -10 + 5; the bets hold 8 matched lays, 3 more
    // than the totals' 5, which count too (as a poll-fed match would), at the
    // price of those the totals lack: 3 at 3.00 (win -6, lose +3).
    EXPECT_EQ(member(delta, "ifWins", "ifWinsColor"), "\"9.00\"");
    EXPECT_EQ(member(delta, "ifLoses", "ifLosesColor"), "\"-2.00\"");
    EXPECT_EQ(member(delta, "ifLosesColor", "selHedge"), "\"red\"");
    EXPECT_EQ(member(delta, "ltp", "ltpHigh"), "\"2.50\"");

    const std::string bets = member(delta, "bets", "activesls");
    EXPECT_NE(bets.find("\"betId\": \"1\""), std::string::npos);
    EXPECT_NE(bets.find("\"betId\": \"3\""), std::string::npos);
    EXPECT_EQ(bets.find("QLN4"), std::string::npos);
    EXPECT_EQ(bets.substr(0, 2), "[{");

    EXPECT_EQ(
        member(delta, "activesls", "matchedBets"),
        R"([{ "active": 1, "ticks": "5", "percent": "0", "type": "H", "triggerprice": "3.25", )"
        R"("ticksorpercent": "T", "summary": "S.L.5T-H" }, { "active": 1, "ticks": "0", "percent": "10", )"
        R"("type": "Z", "triggerprice": "3.70", "ticksorpercent": "P", "summary": "S.L.10%-Z" }])");
    const std::string matched = delta.substr(delta.find("\"matchedBets\": ") + 15);
    EXPECT_NE(matched.find("},{"), std::string::npos) << "matched bets are joined by a comma alone";

    // Every runner delta carries the ladder's changes once: a second has none.
    const std::string second = runner->asJsonDelta();
    const std::string ladder = member(second, "ladderPrices", "gridPrices");
    EXPECT_EQ(ladder.find(R"({ "lays": [], "backs": [], "tvs": [], "hedge": )"), 0u);
    EXPECT_NE(member(second, "gridPrices", "stopEntry").find("\"bestBacks\": [{"), std::string::npos);
}

TEST_F(RunnerJsonTest, RemovedRunnerListsNothing) {
    runner->status = "Removed";
    addMatch(*runner, "back", 3.0, 10);
    auto original = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 10, 3.0));
    original->toolStopLoss().active(true);
    const std::string delta = runner->asJsonDelta();
    EXPECT_EQ(delta.substr(delta.find(", \"bets\"")),
              R"(, "bets": [], "activesls": [], "matchedBets": [] })");
    EXPECT_NE(delta.find("\"status\": \"Removed\""), std::string::npos);
}

TEST_F(RunnerJsonTest, ToolOrdersAreListedAsReportedOncePerReference) {
    auto first = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 0, 0, "QLN1"));
    // A second tool order under the same reference that was never filled in.
    auto shadow = std::make_shared<QLNOrder>();
    shadow->referenceOrder("QLN1");
    BetfairOrder stale = streamOrder("9", "BACK", 3.0, 10, 0, 0, "QLN1");
    stale.valid = false;
    shadow->setBetfairOrder(&stale);
    runner->toolOrders.push_back(shadow);
    // Only a report writes a bet: the poll leaves the tool order as reported
    // even when the runner's copy alone has moved on.
    fileCopy(*runner, streamOrder("1", "BACK", 3.0, 10, 6, 3.0, "QLN1"));

    const std::string bets = member(runner->asJsonDelta(), "bets", "activesls");
    EXPECT_EQ(first->betfairOrder()->sizeMatched, 0);
    EXPECT_NE(bets.find("\"betId\": \"1\""), std::string::npos);
    EXPECT_EQ(bets.find("\"betId\": \"9\""), std::string::npos) << "only the first of one reference";
}

TEST_F(RunnerJsonTest, HostileTextsStillGiveValidJson) {
    const std::string hostile[] = {
        "quote \" backslash \\ end",      std::string("control \x01\x1f\n\t chars"),
        "invalid \xff\xfe utf-8 \xc3",    "overlong \xc0\xaf and surrogate \xed\xa0\x80",
        "valid caf\xc3\xa9 \xe2\x82\xac", "</script>{\"injected\": 1}",
    };
    for (const std::string& text : hostile) {
        runner->selectionId(text);
        runner->name = text;
        runner->jockey = text;
        runner->saddleCloth = text;
        runner->status = text;
        runner->removalDate = text;
        runner->metadata["x"] = text;
        runner->tickOffset.active(true);
        runner->tickOffset.type(text);
        runner->stopLoss.active(true);
        runner->stopLoss.ticksorpercent(text);
        runner->activeHedgeType = text;
        BetfairOrder order = streamOrder(text, text, 3.0, 10, 4, 3.0, text);
        auto tool = bindTool(*runner, order, text);
        tool->toolStopLoss().active(true);
        tool->toolStopLoss().type(text);
        addMatch(*runner, text, 2.0, 1);
        std::string why;
        EXPECT_TRUE(jsonValid(runner->asJsonMeta(), &why)) << why;
        EXPECT_TRUE(jsonValid(runner->asJsonDelta(), &why)) << why;
        EXPECT_TRUE(jsonValid(runner->asJsonSummaryHedge(), &why)) << why;
        EXPECT_TRUE(jsonValid(runner->calcLadderHedge(), &why)) << why;
    }
    // Figures that are not numbers stay inside quotes.
    addMatch(*runner, "back", std::nan(""), 1);
    runner->ltp.store(2.5);
    std::string why;
    EXPECT_TRUE(jsonValid(runner->asJsonDelta(), &why)) << why;
}

// A long trading day: thousands of bets closed, two still open. A closed bet's
// row tells the pages to drop it for as long as a page polling once a minute
// needs to see it; after that the runner's bets are those of its open bets.
TEST_F(RunnerJsonTest, ClosedBetsLeaveTheDeltaOnceEveryPageHasSeenThem) {
    constexpr int64_t kShownMs = BetfairRunner::kClosedBetShownMs;
    static_assert(kShownMs > 60000, "a page polling once a minute sees every closed bet");
    constexpr int kClosed = 3000;
    vornClock::setNow(1700000000);
    runner->selectionId("5");
    auto open = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 4, 3.0, "QLN1"));
    bindTool(*runner, streamOrder("2", "LAY", 2.5, 6, 0, 0, "QLN2"));
    const std::string openOnly = member(runner->asJsonDelta(), "bets", "activesls");
    ASSERT_EQ(countOf(openOnly, "\"isValid\": 1"), 2u);

    for (int i = 0; i < kClosed; ++i) {
        const std::string id = std::to_string(1000 + i);
        // Matched in full, or the rest cancelled.
        BetfairOrder done = streamOrder(id, i % 2 ? "BACK" : "LAY", 3.0, 5, i % 2 ? 5 : 2, 3.0, "QLN" + id);
        done.sizeCancelled = done.sizeRemaining;
        done.sizeRemaining = 0;
        done.status = "EXECUTION_COMPLETE";
        bindTool(*runner, done);
    }
    std::string delta = runner->asJsonDelta();
    std::string why;
    ASSERT_TRUE(jsonValid(delta, &why)) << why;
    EXPECT_EQ(countOf(member(delta, "bets", "activesls"), "\"isValid\": 0"), size_t{kClosed});
    EXPECT_NE(delta.find(closedRow("QLN1000")), std::string::npos);

    // One of the open bets closes a minute into the window.
    vornClock::advance(60);
    BetfairOrder matched = streamOrder("1", "BACK", 3.0, 10, 10, 3.0, "QLN1");
    matched.status = "EXECUTION_COMPLETE";
    fileCopy(*runner, matched);
    open->setBetfairOrder(&matched);

    vornClock::advanceMs(kShownMs - 60000 - 1);
    delta = member(runner->asJsonDelta(), "bets", "activesls");
    EXPECT_EQ(countOf(delta, "\"isValid\": 0"), size_t{kClosed} + 1) << "still within the window";

    // The day's closed bets leave together; the one closed later stays its own while.
    vornClock::advanceMs(1);
    delta = member(runner->asJsonDelta(), "bets", "activesls");
    EXPECT_EQ(countOf(delta, "\"isValid\": 0"), 1u);
    EXPECT_NE(delta.find(closedRow("QLN1")), std::string::npos);
    EXPECT_LT(delta.size(), 2 * openOnly.size());

    vornClock::advance(60);
    delta = member(runner->asJsonDelta(), "bets", "activesls");
    EXPECT_EQ(countOf(delta, "\"isValid\": 0"), 0u);
    EXPECT_EQ(countOf(delta, "\"isValid\": 1"), 1u) << "an open bet stays however long it is open";
    EXPECT_NE(delta.find("\"referenceOrder\": \"QLN2\""), std::string::npos);
}
