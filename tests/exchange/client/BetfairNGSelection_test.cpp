// Matching-bet selection: which of a runner's open bets a cancel or a re-price
// picks, by side and ladder price or by strategy group; and the pages' tool
// update, which reaches the runner inline.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using runner_test::fileCopy;
using runner_test::streamOrder;

// Files an exchange order copy with a strategy reference (and, optionally, a status).
void addOrder(BetfairRunner& runner, const std::string& betId, const std::string& side, double price,
              double remaining, const std::string& strategy, const std::string& status = "") {
    // The copy comes from streamOrder, and its remaining size is then overwritten, so a remaining
    // of 0 gives a bet with nothing left unmatched.
    BetfairOrder order = streamOrder(betId, side, price, remaining + 1, 1, price);
    order.sizeRemaining = remaining;
    order.referenceStrategy = strategy;
    // An empty status keeps whatever status streamOrder gave the copy; only a named status
    // replaces it.
    if (!status.empty()) order.status = status;
    fileCopy(runner, order);
}

// Calls the group overload with the five strategy flags in one go, where the other overload takes
// the side and the price text instead.
std::string byStrategy(BetfairRunner* runner, const std::string& side, bool hedge, bool stopLoss,
                       bool tickOffset, bool original, bool supertool) {
    return BetfairLedger::getMatchingSelectionBets(runner, side, hedge, stopLoss, tickOffset, original,
                                                   supertool);
}

TEST(BetfairNGSelection, AbsentOrEmptyRunnerSelectsNothing) {
    // A null runner gives an empty string from both overloads, and a runner with no orders does
    // the same.
    EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(nullptr, "back", "1.50"), "");
    EXPECT_EQ(byStrategy(nullptr, "all", true, true, true, true, true), "");
    auto runner = BetfairRunner::create();
    EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(runner.get(), "back", "1.50"), "");
}

TEST(BetfairNGSelection, OnlyOpenBetsAreSelected) {
    auto runner = BetfairRunner::create();
    addOrder(*runner, "1", "BACK", 2.0, 5, "original");
    addOrder(*runner, "2", "BACK", 2.0, 0, "original");                         // nothing unmatched
    addOrder(*runner, "3", "BACK", 2.0, 5, "original", "EXECUTION_COMPLETE");   // complete
    addOrder(*runner, "4", "BACK", 2.0, 5, "original", "EXECUTABLE_COMPLETE");  // complete (the stream's word)
    addOrder(*runner, "", "BACK", 2.0, 5, "original");                          // no bet id
    addOrder(*runner, "5", "BACK", 2.0, 5, "original");
    // The answer is the bet ids joined by commas in the order they were filed. Bet 2 has nothing
    // remaining, bets 3 and 4 carry a complete status, and one bet has an empty id, so only 1 and
    // 5 stay.
    EXPECT_EQ(byStrategy(runner.get(), "all", true, true, true, true, true), "1,5");
    // An empty side counts as both sides here, just as it does in the SideFilter cases.
    EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(runner.get(), "", "2.00"), "1,5");
}

TEST(BetfairNGSelection, SideFilter) {
    auto runner = BetfairRunner::create();
    addOrder(*runner, "1", "BACK", 2.0, 5, "original");
    addOrder(*runner, "2", "LAY", 2.0, 5, "original");
    // Side names are matched without regard to case. "all", an empty side and an unknown word such
    // as "x" all select both sides.
    const std::pair<const char*, const char*> cases[] = {
        {"back", "1"}, {"BACK", "1"}, {"Lay", "2"}, {"lay", "2"}, {"all", "1,2"}, {"", "1,2"}, {"x", "1,2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(runner.get(), c.first, "2.00"), c.second)
            << c.first;
        // Both overloads must give the same answer for every side, and the side name is printed if
        // they do not.
        EXPECT_EQ(byStrategy(runner.get(), c.first, true, true, true, true, true), c.second) << c.first;
    }
}

TEST(BetfairNGSelection, PriceMatchesTheLadderTextExactly) {
    auto runner = BetfairRunner::create();
    addOrder(*runner, "1", "BACK", 1.5, 5, "original");
    addOrder(*runner, "2", "BACK", 4.5, 5, "original");
    addOrder(*runner, "3", "BACK", 25, 5, "original");
    // The price is compared with the ladder's own text, not as a number. 1.5 is written "1.50",
    // 4.5 is written "4.5" and 25 is written "25", so any other spelling of the same value selects
    // nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"1.50", "1"}, {"1.5", ""}, {"4.5", "2"}, {"4.50", ""}, {"25", "3"}, {"25.0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(runner.get(), "back", c.first), c.second)
            << c.first;
}

TEST(BetfairNGSelection, StrategyGroups) {
    auto runner = BetfairRunner::create();
    addOrder(*runner, "1", "BACK", 2.0, 5, "original");
    addOrder(*runner, "2", "BACK", 2.0, 5, "stop entry");
    addOrder(*runner, "3", "BACK", 2.0, 5, "Hedge");
    addOrder(*runner, "4", "BACK", 2.0, 5, "my hedge bet");
    addOrder(*runner, "5", "BACK", 2.0, 5, "STOP LOSS");
    addOrder(*runner, "6", "BACK", 2.0, 5, "stop loss!");
    addOrder(*runner, "7", "BACK", 2.0, 5, "Tick Offset");
    addOrder(*runner, "8", "BACK", 2.0, 5, "supertool");
    addOrder(*runner, "9", "BACK", 2.0, 5, "");
    addOrder(*runner, "10", "BACK", 2.0, 5, "outside the tool");
    // Bet 3 is "Hedge" and bet 4 is "my hedge bet", and both fall in the hedge group. Bet 5, "STOP
    // LOSS", is selected but bet 6, "stop loss!", never is. Bets 9 and 10 have an empty reference
    // and "outside the tool", and no flag selects them.
    struct Case {
        bool hedge, stopLoss, tickOffset, original, supertool;
        const char* selected;
    } cases[] = {
        {true, true, true, true, true, "1,2,3,4,5,7,8"},
        {true, true, true, false, true, "3,4,5,7,8"},  // what hedging and supertool orders cancel
        {false, false, false, true, false, "1,2"},
        {true, false, false, false, false, "3,4"},
        {false, true, false, false, false, "5"},
        {false, false, true, false, false, "7"},
        {false, false, false, false, true, "8"},
        {false, false, false, false, false, ""},
    };
    // Each row's expected list also serves as the failure message, so a broken row shows itself.
    for (const Case& c : cases)
        EXPECT_EQ(byStrategy(runner.get(), "all", c.hedge, c.stopLoss, c.tickOffset, c.original, c.supertool),
                  c.selected)
            << c.selected;
}

TEST(BetfairNGSelection, ABetWithTwoCopiesIsSelectedOnce) {
    auto runner = BetfairRunner::create();
    // The duplicate is appended while runnerLock is held, the lock taken around changes to the
    // runner's orders list.
    addOrder(*runner, "1", "BACK", 2.0, 5, "original");
    // A second copy of the same bet (the stream may file one under its
    // reference before the bet id is known).
    runner->runnerLock.lock();
    runner->orders.push_back(std::make_unique<BetfairOrder>(*runner->orders.front()));
    runner->runnerLock.unlock();
    // Both copies carry id "1", and the answer names it once instead of giving "1,1".
    EXPECT_EQ(BetfairLedger::getMatchingSelectionBets(runner.get(), "back", "2.00"), "1");
    EXPECT_EQ(byStrategy(runner.get(), "back", true, true, true, true, true), "1");
}

TEST(BetfairNGToolUpdate, AppliesToolsToTheNamedRunners) {
    orders_test::OpenMarket open("1.5");
    ASSERT_NE(open.book, nullptr);
    auto first = open.addRunner("11");
    auto second = open.addRunner("12");
    const std::string tickOffset =
        "{\"active\": 1, \"type\": \"N\", \"ticks\": 4, \"percent\": 0, \"ticksorpercent\": \"T\"}";
    const std::string stopLoss =
        "{\"active\": 1, \"type\": \"H\", \"ticks\": 6, \"percent\": 0, \"ticksorpercent\": \"T\"}";
    const std::string success = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";
    const std::string failure = "{ \"respCode\": -1001, \"respMsg\": \"Failed to update stop entry\" }";

    // Tools go to the runner named before them; a later selection id redirects.
    auto doc = orders_test::document(
        "{\"marketId\": \"1x5\", \"selectionId\": \"11\", \"tickoffsettool\": " + tickOffset +
        ", \"selectionId\": \"12\", \"stoplosstool\": " + stopLoss + "}");
    // The market id comes in the web form "1x5", while OpenMarket opened "1.5". The update still
    // reaches that market, so the id is turned into the exchange form before the lookup. Runner 11
    // gets the tick offset and runner 12 gets the stop loss.
    EXPECT_EQ(open.client->ledger().updateStopEntry(*doc), success);
    EXPECT_TRUE(first->tickOffset.active());
    EXPECT_EQ(first->tickOffset.ticks(), 4);
    // The stop loss was named after the second selection id, so runner 11's stop loss stays
    // inactive.
    EXPECT_FALSE(first->stopLoss.active());
    EXPECT_TRUE(second->stopLoss.active());
    EXPECT_EQ(second->stopLoss.ticks(), 6);

    // All four cases return the same failure reply: the tool comes before any id, there is no
    // tool, market 1.6 is not open, or selection 99 has no runner.
    const std::string failing[] = {
        "{\"stoplosstool\": " + stopLoss + ", \"marketId\": \"1.5\", \"selectionId\": \"11\"}",  // ids after
        "{\"marketId\": \"1.5\", \"selectionId\": \"11\"}",                                      // no tool
        "{\"marketId\": \"1.6\", \"selectionId\": \"11\", \"stoplosstool\": " + stopLoss + "}",  // not open
        "{\"marketId\": \"1.5\", \"selectionId\": \"99\", \"stoplosstool\": " + stopLoss + "}",  // no runner
    };
    for (const std::string& json : failing)
        EXPECT_EQ(open.client->ledger().updateStopEntry(*orders_test::document(json)), failure) << json;
    // A tool object its reader does not read whole changes nothing and is no success.
    EXPECT_EQ(open.client->ledger().updateStopEntry(*orders_test::document(
                  "{\"marketId\": \"1.5\", \"selectionId\": \"11\", \"tickoffsettool\": {\"active\": 0}}")),
              failure);
    // The rejected tick-offset object held only "active", and it left runner 11 with the 4-tick
    // offset it had before.
    EXPECT_TRUE(first->tickOffset.active());
    EXPECT_EQ(first->tickOffset.ticks(), 4);
}

}  // namespace
