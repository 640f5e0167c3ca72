// The trader's hedge request judged: each refusal in the order the trader
// reads it, the part a page's stake keeps, the closing bets' hold measured
// for that part or the whole, and the first bet once its cancels are answered.
#include "trading/close/CloseHedgeAsk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ledger;

// A lay hedge at 3.05 of selection 42, whose back of 10 at 3.00 matched: it
// lays 9.83, and nothing live closes any of it.
HedgeAsk layAt305() {
    HedgeAsk ask;
    ask.selection = "42";
    ask.price = "3.05";
    ask.side = "LAY";
    return ask;
}

HedgeAsk pageStake(const std::string& amount) {
    HedgeAsk ask = layAt305();
    ask.pageStake = true;
    ask.amount = amount;
    return ask;
}

HedgeAskFacts backOfTenMatched() {
    HedgeAskFacts facts;
    facts.marketHere = true;
    facts.runner = true;
    facts.closing = Side::Lay;
    facts.needs = facts.allowed = 9.83;
    facts.stakeAllowed = true;
    facts.wholeNeeds = facts.wholeAllowed = 9.83;
    facts.partNeeds = facts.partAllowed = 5;
    return facts;
}

struct AskCase {
    const char* name;
    std::function<void(HedgeAsk&, HedgeAskFacts&)> change;
    std::string refusal;  // "" it goes ahead
    int64_t partCents = -1;
};

TEST(CloseHedgeAsk, RefusesInTheOrderTheTraderReadsAndKeepsThePartThePageNames) {
    const std::string selection = "selection 42";
    const std::string covered = "the matched bets and the closing bets still live on selection 42 cover its position";
    const std::vector<AskCase> cases = {
        {"a hedge that closes what is open", [](HedgeAsk&, HedgeAskFacts&) {}, ""},
        {"market not open here (nothing else read)",
         [](HedgeAsk&, HedgeAskFacts& f) { f = HedgeAskFacts(); },
         "the market is not open in Quillon"},
        {"market suspended", [](HedgeAsk&, HedgeAskFacts& f) { f.closedStatus = "SUSPENDED"; },
         "the market is SUSPENDED, not open for betting"},
        {"price between two ladder steps", [](HedgeAsk& a, HedgeAskFacts&) { a.price = "3.03"; },
         "the price 3.03 is not a price of the exchange's ladder"},
        {"selection not in the market", [](HedgeAsk&, HedgeAskFacts& f) { f.runner = false; },
         selection + " is not in the market"},
        {"paired selection not in the market", [](HedgeAsk& a, HedgeAskFacts&) { a.pairedWith = "43"; },
         "the optihedge selection 43 is not in the market"},
        {"paired selection in the market",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a.pairedWith = "43";
             f.pairedRunner = true;
         },
         ""},
        {"a side that is neither", [](HedgeAsk& a, HedgeAskFacts&) { a.side = "sideways"; },
         "the side SIDEWAYS is neither BACK nor LAY"},
        {"nothing matched", [](HedgeAsk&, HedgeAskFacts& f) { f.needs = f.allowed = 0; },
         "there is no matched position to hedge on selection 42"},
        {"the side that adds to the position", [](HedgeAsk& a, HedgeAskFacts&) { a.side = "back"; },
         "a back bet would add to the position on selection 42 instead of closing it (closing it needs a lay bet)"},
        {"closing stake below the smallest allowed (never rounded up)",
         [](HedgeAsk&, HedgeAskFacts& f) {
             f.needs = 0.5;
             f.allowed = 0;
         },
         "the stake 0.50 that closes the position on selection 42 is below the smallest the bet-size "
         "restrictions allow at 3.05"},
        {"page stake not a number", [](HedgeAsk& a, HedgeAskFacts&) { a = pageStake("abc"); },
         "the stake abc is not an amount to bet"},
        {"page stake of nothing", [](HedgeAsk& a, HedgeAskFacts&) { a = pageStake("0"); },
         "the stake 0 is not an amount to bet"},
        {"page stake the restrictions refuse",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a = pageStake("5");
             f.stakeAllowed = false;
         },
         "the stake 5.00 is not allowed at 3.05 by the bet-size restrictions"},
        {"covered by the closing bets it leaves live", [](HedgeAsk&, HedgeAskFacts& f) { f.wholeNeeds = 0; },
         covered},
        {"what is held leaves a stake below the smallest",
         [](HedgeAsk&, HedgeAskFacts& f) {
             f.wholeNeeds = 0.5;
             f.wholeAllowed = 0;
         },
         "the stake 0.50 that closes the position on selection 42 is below the smallest the bet-size "
         "restrictions allow at 3.05"},
        {"a page stake below what closes it all keeps its part, judged by the part's hold",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a = pageStake("5");
             f.wholeNeeds = 0;
         },
         "", 500},
        {"a part the closing bets up to it cover",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a = pageStake("5");
             f.partNeeds = 0;
         },
         covered, 500},
        {"a page stake of exactly what closes it all is the whole, judged by the whole's hold",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a = pageStake("9.83");
             f.wholeNeeds = 0;
         },
         covered},
        {"a page stake above what closes it all is the whole", [](HedgeAsk& a, HedgeAskFacts&) { a = pageStake("12"); },
         ""},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        HedgeAsk ask = layAt305();
        HedgeAskFacts facts = backOfTenMatched();
        c.change(ask, facts);
        const HedgeAskVerdict verdict = JudgeHedgeAsk(ask, facts);
        EXPECT_EQ(verdict.refusal, c.refusal);
        if (c.refusal.empty()) {
            EXPECT_TRUE(verdict.actions.empty());
            EXPECT_EQ(verdict.partCents, c.partCents);
            EXPECT_DOUBLE_EQ(verdict.price, 3.05);
            continue;
        }
        if (c.partCents >= 0) {
            EXPECT_EQ(verdict.partCents, c.partCents);
        }
        // A refusal changes nothing, and says so once in red.
        ASSERT_EQ(verdict.actions.size(), 1u);
        EXPECT_EQ(verdict.actions[0].kind, CloseAction::Kind::Tell);
        EXPECT_EQ(verdict.actions[0].category, kFailedHedgeCategory);
        EXPECT_EQ(verdict.actions[0].text,
                  "Quillon did not hedge: " + c.refusal + ". No bet was cancelled or placed for it.");
    }
    // The at-price forms name the stake that closes the position.
    EXPECT_DOUBLE_EQ(JudgeHedgeAsk(layAt305(), backOfTenMatched()).stake, 9.83);
}

struct FirstCase {
    const char* name;
    HedgeAsk ask;
    double needs, allowed;
    std::vector<std::string> notCancelled;
    double stake;  // 0: none
    std::string category, text;  // its entry ("" none)
};

TEST(CloseHedgeAsk, FirstBetClosesWhatIsLeftAndSaysWhyItPlacesLessOrNothing) {
    const std::vector<FirstCase> cases = {
        {"what is left", layAt305(), 9.83, 9.83, {}, 9.83, "", ""},
        {"covered once its cancels went", layAt305(), 0, 0, {}, 0, kFailedHedgeCategory,
         "Quillon did not hedge: the matched bets and the closing bets still live on selection 42 cover its "
         "position. No hedge bet was placed for it."},
        {"covered by bets Betfair did not cancel: it cancels them again", layAt305(), 0, 0, {"7", "8"}, 0, "Hedge",
         "The hedge of selection 42 places nothing yet: bets 7, 8, which Betfair did not cancel, close its "
         "position as they stand. It cancels them again and hedges what is left once they are gone."},
        {"below the smallest stake", layAt305(), 0.5, 0, {}, 0, kFailedHedgeCategory,
         "Quillon did not hedge: the stake 0.50 that closes the position on selection 42 is below the smallest "
         "the bet-size restrictions allow at 3.05. No hedge bet was placed for it."},
        {"below the smallest stake as bets Betfair did not cancel stand: it cancels them again", layAt305(), 0.13,
         0, {"7"}, 0, "Hedge",
         "The hedge of selection 42 places nothing yet: bets 7, which Betfair did not cancel, close its position as "
         "they stand. It cancels them again and hedges what is left once they are gone."},
        {"a page stake above what closes what is open places that", pageStake("12"), 9.83, 9.83, {}, 9.83, "Hedge",
         "The hedge stake 12 named for selection 42 is more than the 9.83 that closes what is open at 3.05: 9.83 "
         "was placed."},
        {"a page stake the restrictions cut down says so", pageStake("9.83"), 9.83, 9.5, {}, 9.5, "Hedge",
         "The hedge stake 9.83 named for selection 42 is more than the 9.50 that closes what is open at 3.05: 9.50 "
         "was placed."},
        {"a part placed as asked", pageStake("5"), 5, 5, {}, 5, "", ""},
    };
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HedgeAskVerdict verdict = JudgeHedgeAsk(c.ask, backOfTenMatched());
        ASSERT_TRUE(verdict.refusal.empty()) << verdict.refusal;
        const HedgeFirstBet first = JudgeFirstHedgeBet(c.ask, verdict, c.needs, c.allowed, c.notCancelled);
        EXPECT_DOUBLE_EQ(first.stake, c.stake);
        if (c.text.empty()) {
            EXPECT_TRUE(first.actions.empty());
            continue;
        }
        ASSERT_EQ(first.actions.size(), 1u);
        EXPECT_EQ(first.actions[0].category, c.category);
        EXPECT_EQ(first.actions[0].text, c.text);
    }
}

}  // namespace
