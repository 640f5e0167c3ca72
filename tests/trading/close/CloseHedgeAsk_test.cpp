// The trader's hedge request judged: each refusal in the order the trader
// reads it, the part a page's stake keeps, the closing bets' hold measured
// for that part or the whole, and the first bet once its cancels are
// answered; then the record the request opens: planning its start, and its
// first pass (the take-over's retire, the first bet, the claim).
#include "trading/close/CloseHedgeAsk.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
             f.twoRunners = true;
         },
         ""},
        {"paired selection in a market of more than two runners",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a.pairedWith = "43";
             f.pairedRunner = true;
         },
         "an optihedge closes the position of a market of two runners, and this market has another number of runners"},
        {"paired with the hedged selection itself",
         [](HedgeAsk& a, HedgeAskFacts& f) {
             a.pairedWith = "42";
             f.pairedRunner = true;
             f.twoRunners = true;
         },
         "the optihedge selection 42 is the hedged selection itself"},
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

// A record the trader's request opened: a lay at 3.05 of selection 42 (of
// part: `partCents`; `stake` the page's stake as written).
CloseSetup asked(int64_t partCents = -1, const std::string& stake = "", HedgeRole role = HedgeRole::Hedged) {
    CloseSetup setup;
    setup.kind = partCents >= 0 ? CloseKind::HedgePart : CloseKind::Hedge;
    setup.market = "1.23";
    setup.selection = "42";
    setup.side = Side::Lay;
    setup.price = 3.05;
    setup.hedge.strategy = "Hedge";
    setup.hedge.role = role;
    if (role == HedgeRole::Watch) setup.hedge.pairedWith = "43";
    setup.hedge.partCents = partCents;
    setup.hedge.asked = true;
    setup.hedge.askedStake = stake;
    setup.hedge.takenOverAtStart.bets["b1r"].stop = true;
    return setup;
}

// The runner as the record's first event finds it (in `market`): the
// closing lays on its side, a take-profit t1 with 3 open, a stop's lay s1
// with 10 open, a take-profit t2 with 4 open.
CloseFacts runnerGiven(std::optional<MarketState> market = MarketState::Open) {
    CloseFacts facts;
    facts.market = market;
    HedgeRestart& restart = facts.restart.emplace();
    restart.closing = {{"t1", "lay", 2.9, 300, 300, false},
                       {"s1", "lay", 3.15, 1000, 1000, true},
                       {"t2", "lay", 2.9, 400, 400, false}};
    restart.known = {"b1", "t1", "s1", "t2"};
    return facts;
}

CloseEvent eventOf(CloseEventKind kind, const std::string& betId = "") {
    CloseEvent e;
    e.kind = kind;
    e.betId = betId;
    return e;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
    return out;
}

// Its pass with what it measured, in an open market.
CloseStep passWith(const Close& hedge, const HedgePassFacts& measured) {
    CloseFacts facts;
    facts.nowMs = 500;
    facts.market = MarketState::Open;
    facts.hedgePass = measured;
    return Close::step(hedge, facts, eventOf(CloseEventKind::HedgePass));
}

HedgePassFacts leaves(double needs, double allowed) {
    HedgePassFacts measured;
    measured.needs = needs;
    measured.allowed = allowed;
    return measured;
}

// The record planned its start with nothing to cancel: its next pass is its first.
Close plannedWithNothingToCancel(const CloseSetup& setup) {
    CloseFacts given = runnerGiven();
    given.restart->closing.clear();
    return Close::step(Close(setup), given, eventOf(CloseEventKind::HedgeAsked)).close;
}

// Its first event plans its start in an open market, once the runner is
// given: the stops of the closing bets it cancels are its own first
// (TakeOver, no retire: their follow-ups are retired once the cancels are
// answered), then those cancels (of part, no more open stake than its part
// and none of a stop's; a paired watch of part nothing). Until they go it
// plans its start again and places nothing.
TEST(CloseHedgeAsk, TheRequestsRecordPlansItsStartAsItsFirstEventFindsTheRunner) {
    struct Row {
        const char* what;
        CloseSetup setup;
        CloseFacts facts;
        std::string cancels;  // "-": no take-over or cancel yet
    } rows[] = {
        {"the whole position", asked(), runnerGiven(), "t1 s1 t2"},
        {"a part of 5: t1 and not t2 (3 + 4 over 5), never the stop's", asked(500), runnerGiven(), "t1"},
        {"a part of 7: t1 and t2", asked(700), runnerGiven(), "t1 t2"},
        {"a paired watch of part cancels nothing on its runner", asked(700, "", HedgeRole::Watch), runnerGiven(), ""},
        {"the market suspended", asked(), runnerGiven(MarketState::Suspended), "-"},
        {"the runner not given yet", asked(), CloseFacts{}, "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Close opened(row.setup);
        ASSERT_TRUE(opened.afresh());
        const CloseStep step = Close::step(opened, row.facts, eventOf(CloseEventKind::HedgeAsked));
        std::string cancels = "-", takes = "-";
        for (const CloseAction& action : step.actions) {
            EXPECT_NE(action.kind, CloseAction::Kind::Place);
            if (action.kind == CloseAction::Kind::TakeOver) {
                EXPECT_FALSE(action.retire) << "retired before its cancels are answered";
                takes = joined(action.betIds);
            }
            if (action.kind == CloseAction::Kind::Cancel) cancels = joined(action.betIds);
        }
        EXPECT_EQ(cancels, row.cancels == "" ? "-" : row.cancels);
        EXPECT_EQ(takes, row.cancels);
        if (row.cancels == "" || row.cancels == "-") continue;
        EXPECT_TRUE(step.close.afresh());
        EXPECT_EQ(passWith(step.close, leaves(9.83, 9.83)).actions.size(), 0u) << "placed before its cancels went";
        const Close sent = Close::step(step.close, CloseFacts{}, eventOf(CloseEventKind::CancelSent, "t1")).close;
        EXPECT_FALSE(sent.afresh());
    }
    // Resumed at a login before its start went, a whole position's hedge
    // retires as it takes over (the login's order image is its answer).
    const Close waiting = Close::step(Close(asked()), CloseFacts{}, eventOf(CloseEventKind::SessionEnded)).close;
    EXPECT_TRUE(waiting.resumed()) << "its start, once logged in, not planned from the login's order image";
    EXPECT_FALSE(Close(asked()).resumed());
    const Close loggedIn = Close::step(waiting, CloseFacts{}, eventOf(CloseEventKind::LoggedIn)).close;
    const CloseStep resumed = Close::step(loggedIn, runnerGiven(), eventOf(CloseEventKind::Report));
    ASSERT_FALSE(resumed.actions.empty());
    EXPECT_EQ(resumed.actions[0].kind, CloseAction::Kind::TakeOver);
    EXPECT_TRUE(resumed.actions[0].retire);
    EXPECT_FALSE(resumed.close.retiresAtPass());
}

// The kinds of `actions`, in order: T take-over (R with retire), P place
// (its stake), S said, C claim, K kept as hedged.
std::string kinds(const std::vector<CloseAction>& actions) {
    std::string out;
    for (const CloseAction& action : actions) {
        switch (action.kind) {
            case CloseAction::Kind::TakeOver: out += action.retire ? "R " : "T "; break;
            case CloseAction::Kind::Place: out += "P" + std::to_string(action.placement.stakeCents) + " "; break;
            case CloseAction::Kind::Tell: out += "S "; break;
            case CloseAction::Kind::Claim: out += "C "; break;
            case CloseAction::Kind::KeepHedged: out += "K "; break;
            default: out += "? "; break;
        }
    }
    return out;
}

// Its first pass that acts: a whole position's hedge first retires the
// runner's follow-ups (its pass passes again with what the retire left, which
// the record keeps to give back); then its first bet is the request's
// judgement (JudgeFirstHedgeBet: the page's stake above what closes what is
// open says so), with its claim. A hedge of part retires nothing and claims
// nothing. Later passes place as any hedge's do.
TEST(CloseHedgeAsk, TheFirstPassRetiresTheFollowUpsThenPlacesAndClaims) {
    struct Row {
        const char* what;
        CloseSetup setup;
        double allowed;
        std::string first, then;  // the first pass's kinds, and the next's
    } rows[] = {
        {"the whole position, the page's stake above it", asked(-1, "12"), 9.83, "R ", "S P983 C K "},
        {"the whole position at a price", asked(), 9.83, "R ", "P983 C K "},
        {"a part of 5", asked(500, "5"), 5, "P500 K ", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Close planned = plannedWithNothingToCancel(row.setup);
        ASSERT_FALSE(planned.afresh());
        EXPECT_EQ(planned.retiresAtPass(), row.setup.hedge.partCents < 0);
        const CloseStep first = passWith(planned, leaves(row.allowed, row.allowed));
        EXPECT_EQ(kinds(first.actions), row.first);
        EXPECT_FALSE(first.close.retiresAtPass());
        Close placed = first.close;
        if (!row.then.empty()) {
            // The pass again, with the take-over as its retire left it.
            HedgePassFacts retired = leaves(row.allowed, row.allowed);
            HedgeStart& start = retired.start.emplace();
            start.takenOver = planned.takenOver();
            start.takenOver->bets["b1r"].followUps = {"t1"};
            start.known = {"b1", "t1", "t1r"};
            const CloseStep again = passWith(first.close, retired);
            EXPECT_EQ(kinds(again.actions), row.then);
            const auto kept = again.close.takenOver().bets.find("b1r");
            ASSERT_NE(kept, again.close.takenOver().bets.end());
            EXPECT_EQ(kept->second.followUps, std::vector<std::string>{"t1"}) << "the retire's follow-ups not kept";
            // A take-profit placed while its cancels were out is a bet it knows (not left to its tools).
            EXPECT_TRUE(again.close.knows("t1r"));
            EXPECT_EQ(again.close.traderActIn(HedgeReportedBet{"t1", "t1r", "Tick Offset", "b1", 0, false, ""}),
                      CloseEventKind::Report);
            placed = again.close;
        }
        CloseEvent sent = eventOf(CloseEventKind::Sent);
        sent.reference = "h1";
        placed = Close::step(placed, CloseFacts{}, sent).close;
        EXPECT_EQ(kinds(passWith(placed, leaves(1, 1)).actions), "P100 K ")
            << "a later bet says nothing of the page's stake and claims nothing";
    }
}

// Its first bet counts a closing bet whose cancel is still unknown as it
// stood and says so (later passes wait for the exchange's word); covered by
// it, it places nothing yet and says it cancels it again.
TEST(CloseHedgeAsk, TheFirstBetCountsACancelStillUnknownAsItStood) {
    CloseFacts given = runnerGiven();
    given.restart->closing = {{"t1", "lay", 2.9, 1000, 1000, false}};
    const Close planned = Close::step(Close(asked(500)), given, eventOf(CloseEventKind::HedgeAsked)).close;
    const Close started = Close::step(planned, CloseFacts{}, eventOf(CloseEventKind::CancelSent, "t1")).close;
    HedgePassSight sight;
    sight.market = true;
    sight.cancelsUnknown = true;
    EXPECT_EQ(started.hedgePassDue(sight), HedgePassDue::Pass);
    HedgePassFacts unknown = leaves(0, 0);
    unknown.cancelsUnknown = true;
    unknown.unknownCancels = unknown.notCancelled = {"t1"};
    const CloseStep first = passWith(started, unknown);
    ASSERT_EQ(kinds(first.actions), "S S K ");
    EXPECT_EQ(first.actions[0].text,
              "The hedge of selection 42 places nothing yet: bets t1, which Betfair did not cancel, close its position "
              "as they stand. It cancels them again and hedges what is left once they are gone.");
    EXPECT_EQ(first.actions[1].text,
              "The hedge counts bets t1 as they stood: Betfair has not said whether they were cancelled. It hedges "
              "what is left once it does.");
    EXPECT_EQ(first.close.hedgePassDue(sight), HedgePassDue::None) << "a later pass counted an unknown cancel";
    EXPECT_EQ(kinds(passWith(first.close, unknown).actions), "");
}

}  // namespace
