// A close's life: one table of stage by event (what each event does to a
// close in each stage, and what it asks to send), then the pace of a refused
// bet, what the trader's cancels cover, and the book that plans a selection's
// closes as one.
#include "trading/close/Close.h"
#include "trading/close/CloseBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ledger;
using S = CloseStage;
using E = CloseEventKind;

CloseSetup stopSetup(const std::string& selection = "42") {
    CloseSetup setup;
    setup.kind = CloseKind::Stop;
    setup.market = "1.23";
    setup.selection = selection;
    setup.name = "back 10 @ 3.00 on selection " + selection;
    setup.original = "b1";
    setup.side = Side::Lay;
    return setup;
}

// A selection's facts for the book: a matched back of 10 at 3.00, each of
// `ids` a stop of it whose plan lays at 3.15.
CloseBook::SelectionFacts backOfTenStoppedAt315(const std::vector<CloseBook::Id>& ids) {
    CloseBook::SelectionFacts out;
    out.selection.matched.count(Side::Back, 3.0, 1000);
    for (CloseBook::Id id : ids) {
        CloseTerms terms;
        terms.price = 3.15;
        terms.bets.push_back(CloseBet{"b1", Side::Back, Measure::Stake, 1000, 3.0, 0, 3.0, false, false});
        out.closes[id].terms = terms;
    }
    return out;
}

// The plan asks for a lay of 10 at 3.15 (or nothing).
CloseFacts factsAt(int64_t nowMs, bool placing = true) {
    CloseFacts facts;
    facts.nowMs = nowMs;
    if (placing) facts.plan.placement = Placement{Side::Lay, 3.15, 1000};
    return facts;
}

CloseEvent event(E kind, std::string reference = "") {
    CloseEvent e;
    e.kind = kind;
    e.reference = std::move(reference);
    return e;
}

CloseEvent refused(Refusal why, std::string reference = "r1") {
    CloseEvent e = event(E::Refused, std::move(reference));
    e.refusal = why;
    return e;
}

CloseEvent market(MarketState state) {
    CloseEvent e = event(E::Market);
    e.market = state;
    return e;
}

CloseEvent cancelOf(CancelScope scope, Side side = Side::Lay, double price = 0, std::string betId = "") {
    CloseEvent e = event(E::TraderCancel);
    e.scope = scope;
    e.side = side;
    e.price = price;
    e.betId = std::move(betId);
    return e;
}

// The trader's cancel of bet `betId`, of `strategy`, with `openCents` of it
// live, following another bet or not.
CloseEvent cancelOfBet(std::string betId, std::string strategy, int64_t openCents, bool followUp = false) {
    CloseEvent e = cancelOf(CancelScope::Bet, Side::Lay, 0, std::move(betId));
    e.strategy = std::move(strategy);
    e.cents = openCents;
    e.followUp = followUp;
    return e;
}

// The stream reported bet `betId` cancelled, by `by` as far as the book knows.
CloseEvent cancelled(std::string betId, CancelledBy by) {
    CloseEvent e = event(E::BetCancelled);
    e.betId = std::move(betId);
    e.cancelledBy = by;
    return e;
}


Close after(const Close& close, const CloseEvent& e, const CloseFacts& facts = factsAt(0, false)) {
    return Close::step(close, facts, e).close;
}

// One letter an action: C cancel, A ask, P place, T tell, W tell and wait
// for the login, N name at quit, K a hedge's take-over as it plans again, G
// give the take-over back, J a line of the one entry the caller joins, E end
// the pair's other record, L a hedge's claim, B a blue note (a pass's KeepHedged has its own test:
// AHedgesPassKeepsWhatItCountedAsItsOwn).
std::string letters(const std::vector<CloseAction>& actions) {
    std::string out;
    for (const CloseAction& action : actions)
        if (action.kind != CloseAction::Kind::KeepHedged) out += "CAPTWNKG-JELB"[static_cast<int>(action.kind)];
    return out;
}

// A table of a close's events has a row for every kind the enum has: a kind
// added without one fails here.
template <typename Row>
void expectEveryKindHasARow(const std::vector<Row>& table, const char* whose) {
    std::vector<bool> seen(static_cast<size_t>(E::Count), false);
    for (const Row& row : table) seen.at(static_cast<size_t>(row.event.kind)) = true;
    for (size_t kind = 0; kind < seen.size(); ++kind)
        EXPECT_TRUE(seen[kind]) << whose << ": no row for " << closeEventName(static_cast<E>(kind));
}

// A stop in each stage. All but the armed one fired, laid 10 at 3.15 (r1,
// sent at 0) and, for their stage: the session ended; the market suspended;
// r1 refused for want of funds at 100; the market closed.
std::array<Close, 6> stopInEachStage() {
    const Close armed(stopSetup());
    CloseEvent fired = event(E::Fired);
    fired.price = 3.15;
    const Close closing = after(after(armed, fired, factsAt(0)), event(E::Sent, "r1"));
    return {armed,
            closing,
            after(closing, event(E::SessionEnded)),
            after(closing, market(MarketState::Suspended)),
            after(closing, refused(Refusal::Funds), factsAt(100, false)),
            after(closing, market(MarketState::Closed))};
}

TEST(Close, EveryStageAgainstEveryEvent) {
    const std::array<Close, 6> from = stopInEachStage();
    const std::array<S, 6> stages = {S::Armed, S::Closing, S::WaitingLogin, S::WaitingMarket, S::WaitingFunds,
                                     S::Done};
    for (size_t at = 0; at < from.size(); ++at) ASSERT_EQ(from[at].stage(), stages[at]) << closeStageName(stages[at]);

    struct Expect {
        S stage;
        const char* actions;
    };
    struct Row {
        CloseEvent event;
        // From Armed, Closing, WaitingLogin, WaitingMarket, WaitingFunds, Done.
        std::array<Expect, 6> to;
        // The market as the step's facts give it (none: the event carries no facts).
        std::optional<MarketState> book = std::nullopt;
    };
    // At 500 ms: within the pace of r1's refusal (sent at 0), so the close
    // waiting for funds places nothing yet; the plan asks for a lay of 10.
    const std::vector<Row> table = {
        {event(E::Fired), {{{S::Closing, "P"}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                            {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::Report), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                             {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::OrderImage), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                 {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // A stop fired while the market is suspended (a suspension of 30
        // seconds or any other length) places nothing and waits for the
        // market; the stream's word that it opened places at once (the
        // Market Open row).
        {event(E::Fired), {{{S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::WaitingLogin, ""},
                            {S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::Done, ""}}},
         MarketState::Suspended},
        {event(E::Sent, "r2"), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                 {S::Closing, ""}, {S::Done, ""}}}},
        {event(E::Placed, "r1"), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""},
                                   {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // A refusal is said once for the close, and a close waiting for a
        // login or for the market waits on.
        {refused(Refusal::Funds), {{{S::Armed, ""}, {S::WaitingFunds, "T"}, {S::WaitingLogin, ""},
                                    {S::WaitingMarket, "T"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // A failure already known (r1's, to the close waiting for funds) changes nothing.
        {refused(Refusal::Suspended), {{{S::Armed, ""}, {S::WaitingMarket, "T"}, {S::WaitingLogin, ""},
                                        {S::WaitingMarket, "T"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // The refusal is what happened, though the book (its word late) still
        // says the market is open: the close waits for the market, not for funds.
        {refused(Refusal::Suspended), {{{S::Armed, ""}, {S::WaitingMarket, "T"}, {S::WaitingLogin, ""},
                                        {S::WaitingMarket, "T"}, {S::WaitingFunds, ""}, {S::Done, ""}}},
         MarketState::Open},
        {refused(Refusal::Session), {{{S::Armed, ""}, {S::WaitingLogin, "W"}, {S::WaitingLogin, ""},
                                      {S::WaitingLogin, "W"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // Another bet's refusal (not its last: an earlier close's, or
        // another close's) moves no close: it plans as for any change.
        {refused(Refusal::Funds, "r9"), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""},
                                          {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::Lost, "r1"), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                 {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::WrittenOff, "r1"), {{{S::Armed, ""}, {S::WaitingFunds, "T"}, {S::WaitingLogin, ""},
                                       {S::WaitingMarket, "T"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // Its last bet stayed with the session that sent it (a login adopted
        // the stop, not the bet): as written off.
        {event(E::LeftBehind, "r1"), {{{S::Armed, ""}, {S::WaitingFunds, "T"}, {S::WaitingLogin, ""},
                                       {S::WaitingMarket, "T"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::CancelOutcome), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""},
                                    {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // A cancel going out moves no close: its answer does.
        {event(E::CancelSent), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                 {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {market(MarketState::Open), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""},
                                      {S::Closing, "P"}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {market(MarketState::Suspended), {{{S::Armed, ""}, {S::WaitingMarket, ""}, {S::WaitingLogin, ""},
                                           {S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::Done, ""}}}},
        // An inactive market is not open now, as a suspended one: its closes wait.
        {market(MarketState::Inactive), {{{S::Armed, ""}, {S::WaitingMarket, ""}, {S::WaitingLogin, ""},
                                          {S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::Done, ""}}}},
        {market(MarketState::NotOpenHere), {{{S::Armed, ""}, {S::WaitingMarket, "T"}, {S::WaitingLogin, ""},
                                             {S::WaitingMarket, "T"}, {S::WaitingMarket, "T"}, {S::Done, ""}}}},
        // A closed market ends every close of it, armed or fired, each with
        // its line of the stops' one red entry, and nothing is sent to it after.
        {market(MarketState::Closed), {{{S::Done, "J"}, {S::Done, "J"}, {S::Done, "J"}, {S::Done, "J"},
                                        {S::Done, "J"}, {S::Done, ""}}}},
        // Whatever event brings the word that the market has closed (here a
        // pass's facts), it is decided in the step alike.
        {event(E::Report), {{{S::Done, "J"}, {S::Done, "J"}, {S::Done, "J"}, {S::Done, "J"},
                             {S::Done, "J"}, {S::Done, ""}}},
         MarketState::Closed},
        // The session ended: said once, and the close waits for the login.
        {event(E::SessionEnded), {{{S::Armed, ""}, {S::WaitingLogin, "W"}, {S::WaitingLogin, ""},
                                   {S::WaitingLogin, "W"}, {S::WaitingLogin, "W"}, {S::Done, ""}}}},
        // The login a close waited for waives the pace of its refused bet
        // once; a close that was not waiting for one keeps its pace.
        {event(E::LoggedIn), {{{S::Armed, ""}, {S::Closing, "P"}, {S::Closing, "P"}, {S::WaitingMarket, ""},
                               {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::HandedOver), {{{S::Armed, ""}, {S::WaitingLogin, ""}, {S::WaitingLogin, ""},
                                 {S::WaitingLogin, ""}, {S::WaitingLogin, ""}, {S::Done, ""}}}},
        // A bet of the trader's re-plans a stop.
        {event(E::TraderBet), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // A cancel that covers the close ends it, live bet or not.
        {cancelOf(CancelScope::Everything), {{{S::Armed, ""}, {S::Done, "T"}, {S::Done, "T"}, {S::Done, "T"},
                                              {S::Done, "T"}, {S::Done, ""}}}},
        {event(E::TurnedOff), {{{S::Done, ""}, {S::Done, ""}, {S::Done, ""}, {S::Done, ""}, {S::Done, ""},
                                {S::Done, ""}}}},
        {event(E::Hedged), {{{S::Done, ""}, {S::Done, ""}, {S::Done, ""}, {S::Done, ""}, {S::Done, ""},
                             {S::Done, ""}}}},
        {event(E::MoveStarted), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                  {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::MoveEnded), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::PriceTick), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::LoopTurn), {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                               {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::Quit), {{{S::Armed, "N"}, {S::Closing, "N"}, {S::WaitingLogin, "N"}, {S::WaitingMarket, "N"},
                           {S::WaitingFunds, "N"}, {S::Done, ""}}}},
        // A re-price and the hedge's own events leave a stop in its stage.
        {event(E::Repriced, "r9"), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                     {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::TakenStopEnded, "b1"), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                           {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::BetsEnded), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::PairEnded), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::HedgePass), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // Its own bet r1 cancelled by neither a close nor a move: the trader
        // cancelled it, and a stop that acts ends and says so. Cancelled by a
        // close or a move, or another bet: nothing changes (its report plans again).
        {cancelled("r1", CancelledBy::Unknown), {{{S::Armed, ""}, {S::Done, "T"}, {S::Done, "T"},
                                                  {S::Done, "T"}, {S::Done, "T"}, {S::Done, ""}}}},
        {cancelled("r1", CancelledBy::Close), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                                {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {cancelled("r1", CancelledBy::Move), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                               {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {cancelled("t1", CancelledBy::Unknown), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                                  {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        // The trader's cancel going out is the book's to file: the close
        // heard the cancel as it was asked.
        {event(E::TraderCancelSent), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""},
                                       {S::WaitingMarket, ""}, {S::WaitingFunds, ""}, {S::Done, ""}}}},
        {event(E::HedgeAsked), {{{S::Armed, ""}, {S::Closing, ""}, {S::WaitingLogin, ""}, {S::WaitingMarket, ""},
                                 {S::WaitingFunds, ""}, {S::Done, ""}}}},
    };
    expectEveryKindHasARow(table, "a stop");
    for (const Row& row : table) {
        for (size_t at = 0; at < from.size(); ++at) {
            CloseFacts facts = factsAt(500);
            facts.market = row.book;
            const CloseStep step = Close::step(from[at], facts, row.event);
            const char* book = row.book ? " (with the book's status)" : "";
            EXPECT_EQ(step.close.stage(), row.to[at].stage)
                << closeStageName(stages[at]) << " + " << closeEventName(row.event.kind) << book << " gave "
                << closeStageName(step.close.stage());
            EXPECT_EQ(letters(step.actions), row.to[at].actions)
                << closeStageName(stages[at]) << " + " << closeEventName(row.event.kind) << book;
        }
    }
}

TEST(Close, WhatItTellsNamesTheCloseAndWhy) {
    const std::array<Close, 6> from = stopInEachStage();
    const CloseStep closed = Close::step(from[4], factsAt(500), market(MarketState::Closed));
    ASSERT_EQ(closed.actions.size(), 1u);
    EXPECT_EQ(closed.actions[0].text,
              "The stop loss of back 10 @ 3.00 on selection 42 could not close the position: market 1.23 has "
              "closed, so nothing more is sent to it. Please check the position.");
    EXPECT_EQ(closed.close.end(), CloseEnd::MarketClosed);
    // Nothing of the position left open: the close ends without a word.
    CloseFacts flat = factsAt(500, false);
    flat.closed = true;
    EXPECT_TRUE(Close::step(from[1], flat, market(MarketState::Closed)).actions.empty());
    // An armed stop whose bet has matched nothing had no position to close: it ends without a word.
    CloseFacts unmatched = factsAt(500, false);
    unmatched.matched = false;
    const CloseStep armedEnds = Close::step(from[0], unmatched, market(MarketState::Closed));
    EXPECT_TRUE(armedEnds.actions.empty());
    EXPECT_EQ(armedEnds.close.end(), CloseEnd::MarketClosed);

    const CloseStep ended = Close::step(from[1], factsAt(500), event(E::SessionEnded));
    ASSERT_EQ(ended.actions.size(), 1u);
    EXPECT_EQ(ended.actions[0].kind, CloseAction::Kind::WaitLogin);
    EXPECT_EQ(ended.actions[0].text,
              "The stop loss of back 10 @ 3.00 on selection 42 waits: the session with Betfair has ended. It "
              "closes the position after the next login on this account.");
    // Said again only after a login, should the session end once more.
    const Close again = after(after(ended.close, event(E::LoggedIn), factsAt(600, false)), event(E::SessionEnded));
    EXPECT_EQ(again.stage(), S::WaitingLogin);
    EXPECT_EQ(letters(Close::step(after(ended.close, event(E::LoggedIn)), factsAt(700, false),
                                  event(E::SessionEnded)).actions),
              "W");

    // A refusal as the market suspended says what it waits for.
    EXPECT_EQ(Close::step(from[1], factsAt(500), refused(Refusal::Suspended)).actions.at(0).text,
              "The stop loss of back 10 @ 3.00 on selection 42 could not place its closing bet: market 1.23 is "
              "suspended. It tries again once the market opens.");

    const CloseStep quit = Close::step(from[0], factsAt(500), event(E::Quit));
    EXPECT_EQ(quit.actions.at(0).text, "the stop loss of back 10 @ 3.00 on selection 42 (armed)");
    EXPECT_EQ(Close::step(from[1], factsAt(500), event(E::Quit)).actions.at(0).text,
              "the stop loss of back 10 @ 3.00 on selection 42 (closing)");
}

TEST(Close, RefusedBetIsPlacedAgainNoSoonerThanASecondAfterItWasSent) {
    const Close waiting = stopInEachStage()[4];  // r1 sent at 0, refused at 100
    struct Case {
        int64_t nowMs;
        const char* actions;
    };
    for (const Case& c : {Case{500, ""}, Case{999, ""}, Case{1000, "P"}, Case{5000, "P"}}) {
        EXPECT_EQ(letters(Close::step(waiting, factsAt(c.nowMs), event(E::LoopTurn)).actions), c.actions)
            << "at " << c.nowMs << " ms";
        EXPECT_EQ(waiting.mayPlace(c.nowMs), c.actions[0] == 'P');
    }
    // Placed again and refused again: its pace runs from the new send, and
    // the refusal is not said twice.
    const Close resent = after(waiting, event(E::Sent, "r2"), factsAt(1200, false));
    EXPECT_EQ(resent.stage(), S::Closing);
    const CloseStep refusedAgain = Close::step(resent, factsAt(1300), refused(Refusal::Funds, "r2"));
    EXPECT_EQ(letters(refusedAgain.actions), "");
    EXPECT_FALSE(refusedAgain.close.mayPlace(2199));
    EXPECT_TRUE(refusedAgain.close.mayPlace(2200));
    // A refusal of an older bet does not reset the pace of the last one.
    EXPECT_TRUE(after(resent, refused(Refusal::Funds, "r1")).mayPlace(1300));

    // After a login the first placement does not wait out the pace.
    const Close loggedOut = after(waiting, event(E::SessionEnded));
    const CloseStep login = Close::step(loggedOut, factsAt(150), event(E::LoggedIn));
    EXPECT_EQ(login.close.stage(), S::WaitingFunds);
    EXPECT_EQ(letters(login.actions), "P");
    // That bet refused too: the same login heard again (the login's own pass
    // and its order image's) waives nothing more, so it is not placed again
    // within a second of its send.
    const Close again = after(after(login.close, event(E::Sent, "r2"), factsAt(200, false)),
                              refused(Refusal::Funds, "r2"), factsAt(300, false));
    EXPECT_EQ(letters(Close::step(again, factsAt(400), event(E::LoggedIn)).actions), "");
    EXPECT_EQ(letters(Close::step(again, factsAt(1200), event(E::LoggedIn)).actions), "P");
}

// The market's status as the facts of a pass give it: a close that acts
// places only while the market is open; one waiting for the market acts once
// the facts or the stream's event say it is open (the event at once, a refused
// bet's pace waived; the facts within the pace of its last send).
TEST(Close, TheMarketsStatusHoldsAClosesPlacementsUntilItOpens) {
    const std::array<Close, 6> from = stopInEachStage();
    struct Row {
        MarketState market;
        // From Armed, Closing, WaitingLogin, WaitingMarket, WaitingFunds, Done (at 1500 ms, past r1's pace).
        std::array<std::pair<S, const char*>, 6> to;
    };
    const Row table[] = {
        {MarketState::Open, {{{S::Armed, ""}, {S::Closing, "P"}, {S::WaitingLogin, ""}, {S::Closing, "P"},
                              {S::WaitingFunds, "P"}, {S::Done, ""}}}},
        {MarketState::Suspended, {{{S::Armed, ""}, {S::WaitingMarket, ""}, {S::WaitingLogin, ""},
                                   {S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::Done, ""}}}},
        {MarketState::Inactive, {{{S::Armed, ""}, {S::WaitingMarket, ""}, {S::WaitingLogin, ""},
                                  {S::WaitingMarket, ""}, {S::WaitingMarket, ""}, {S::Done, ""}}}},
        // Not open in the program: said once, when there is something to place.
        {MarketState::NotOpenHere, {{{S::Armed, ""}, {S::WaitingMarket, "T"}, {S::WaitingLogin, ""},
                                     {S::WaitingMarket, "T"}, {S::WaitingMarket, "T"}, {S::Done, ""}}}},
    };
    for (const Row& row : table)
        for (size_t at = 0; at < from.size(); ++at) {
            CloseFacts facts = factsAt(1500);
            facts.market = row.market;
            const CloseStep step = Close::step(from[at], facts, event(E::LoopTurn));
            EXPECT_EQ(step.close.stage(), row.to[at].first)
                << closeStageName(from[at].stage()) << " in market state " << static_cast<int>(row.market);
            EXPECT_EQ(letters(step.actions), row.to[at].second)
                << closeStageName(from[at].stage()) << " in market state " << static_cast<int>(row.market);
        }
    // Nothing to place: a market not open in the program is not said.
    CloseFacts idle = factsAt(1500, false);
    idle.market = MarketState::NotOpenHere;
    EXPECT_EQ(letters(Close::step(from[1], idle, event(E::LoopTurn)).actions), "");

    // Its lay refused as the market suspended (sent at 0, refused at 100).
    const Close refusedHere = after(from[1], refused(Refusal::Suspended), factsAt(100, false));
    ASSERT_EQ(refusedHere.stage(), S::WaitingMarket);
    CloseFacts suspended = factsAt(5000);
    suspended.market = MarketState::Suspended;
    for (const E kind : {E::LoopTurn, E::PriceTick, E::Report, E::CancelOutcome, E::Placed, E::MoveEnded}) {
        const CloseStep held = Close::step(refusedHere, suspended, event(kind));
        EXPECT_EQ(held.close.stage(), S::WaitingMarket) << closeEventName(kind);
        EXPECT_EQ(letters(held.actions), "") << "placed in a suspended market on " << closeEventName(kind);
    }
    EXPECT_FALSE(refusedHere.mayPlace(5000, MarketState::Suspended));
    // The book still says open (the stream's word of the suspension not in
    // yet): the refusal holds it, not once a second against the suspended
    // market. Should the stream never speak, the book is believed again
    // kSuspendedHoldMs after the refusal (at 100), and it tries once more.
    CloseFacts openAt = factsAt(0);
    openAt.market = MarketState::Open;
    const int64_t believed = 100 + Close::kSuspendedHoldMs;
    for (const int64_t nowMs : {int64_t(500), int64_t(1000), int64_t(3000), believed - 1}) {
        openAt.nowMs = nowMs;
        const CloseStep held = Close::step(refusedHere, openAt, event(E::LoopTurn));
        EXPECT_EQ(held.close.stage(), S::WaitingMarket) << "at " << nowMs << " ms";
        EXPECT_EQ(letters(held.actions), "") << "placed into the suspended market at " << nowMs << " ms";
        EXPECT_FALSE(refusedHere.mayPlace(nowMs, MarketState::Open)) << "at " << nowMs << " ms";
    }
    openAt.nowMs = believed;
    EXPECT_TRUE(refusedHere.mayPlace(believed, MarketState::Open));
    const CloseStep tried = Close::step(refusedHere, openAt, event(E::LoopTurn));
    EXPECT_EQ(tried.close.stage(), S::WaitingFunds);
    EXPECT_EQ(letters(tried.actions), "P");
    // Tried again and refused again as suspended: held anew from that refusal, and not said twice.
    const Close resent = after(tried.close, event(E::Sent, "r2"), factsAt(believed, false));
    const CloseStep again = Close::step(resent, factsAt(believed + 100, false), refused(Refusal::Suspended, "r2"));
    EXPECT_EQ(again.close.stage(), S::WaitingMarket);
    EXPECT_EQ(letters(again.actions), "");
    EXPECT_FALSE(again.close.mayPlace(believed + 2000, MarketState::Open));
    EXPECT_TRUE(again.close.mayPlace(believed + 100 + Close::kSuspendedHoldMs, MarketState::Open));
    // The stream tells of the suspension, then the book says open again
    // (its event late): the stream's word is the newer, and it places at the pace.
    openAt.nowMs = 1000;
    const Close told = after(refusedHere, market(MarketState::Suspended), factsAt(300, false));
    const CloseStep late = Close::step(told, openAt, event(E::LoopTurn));
    EXPECT_EQ(late.close.stage(), S::WaitingFunds);
    EXPECT_EQ(letters(late.actions), "P");
    // The stream said the market opened again after the bet was sent: the
    // refusal came from that suspension, over now, and holds nothing.
    const Close reopenedFirst =
        after(after(from[1], market(MarketState::Suspended)), market(MarketState::Open), factsAt(50, false));
    const CloseStep stale = Close::step(reopenedFirst, factsAt(100), refused(Refusal::Suspended));
    EXPECT_EQ(stale.close.stage(), S::WaitingMarket);  // no facts of the market: as the refusal says
    EXPECT_TRUE(stale.close.mayPlace(1000, MarketState::Open));
    // The stream says it opened: it acts at once, whatever the pace.
    const Close reopened = after(after(refusedHere, market(MarketState::Suspended)), market(MarketState::Open));
    EXPECT_EQ(reopened.stage(), S::WaitingFunds);
    EXPECT_TRUE(reopened.mayPlace(200));
    openAt.nowMs = 200;
    EXPECT_EQ(letters(Close::step(refusedHere, openAt, market(MarketState::Open)).actions), "P");
    // The facts leave a close waiting for the login or done as it is.
    EXPECT_FALSE(from[2].mayPlace(5000, MarketState::Open));
    EXPECT_FALSE(from[5].mayPlace(5000, MarketState::Open));
}

TEST(Close, CancelsAndQuestionsComeBeforeAnyPlacementAndNothingMovesDuringAMove) {
    const Close closing = stopInEachStage()[1];
    CloseFacts facts = factsAt(500, false);
    facts.plan.cancels = {"tp1"};
    facts.unknownCancels = {"tp0"};
    const CloseStep step = Close::step(closing, facts, event(E::Report));
    EXPECT_EQ(letters(step.actions), "AC");
    EXPECT_EQ(step.actions[0].betIds, std::vector<std::string>{"tp0"});
    EXPECT_EQ(step.actions[1].betIds, std::vector<std::string>{"tp1"});

    // While the trader re-prices a bet of the selection nothing is sent;
    // its end plans again. Two moves: both must end.
    const Close moving = after(after(closing, event(E::MoveStarted)), event(E::MoveStarted));
    EXPECT_EQ(letters(Close::step(moving, factsAt(500), event(E::PriceTick)).actions), "");
    const Close oneEnded = after(moving, event(E::MoveEnded));
    EXPECT_EQ(letters(Close::step(oneEnded, factsAt(500), event(E::PriceTick)).actions), "");
    EXPECT_EQ(letters(Close::step(oneEnded, factsAt(500), event(E::MoveEnded)).actions), "P");

    // The stream reports nothing left: the close is over, quietly.
    CloseFacts closed = factsAt(500, false);
    closed.closed = true;
    const CloseStep over = Close::step(closing, closed, event(E::Report));
    EXPECT_EQ(over.close.end(), CloseEnd::Closed);
    EXPECT_EQ(letters(over.actions), "");
    // So from every stage, whatever the event (nothing says it still closes,
    // waits for a login or could not close): an armed stop's too (its bet's
    // take-profits closed all of it). One done already keeps why.
    const std::array<Close, 6> from = stopInEachStage();
    for (const CloseEvent& e : {event(E::Report), event(E::LoopTurn), event(E::SessionEnded), event(E::HandedOver),
                                event(E::LoggedIn), market(MarketState::Closed), market(MarketState::Suspended),
                                event(E::Quit)})
        for (size_t at = 0; at < from.size(); ++at) {
            const std::string where = closeStageName(from[at].stage()) + std::string(" + ") + closeEventName(e.kind);
            const CloseStep step = Close::step(from[at], closed, e);
            EXPECT_EQ(step.close.stage(), S::Done) << where;
            EXPECT_EQ(step.close.end(), at + 1 < from.size() ? CloseEnd::Closed : from[at].end()) << where;
            EXPECT_EQ(letters(step.actions), "") << where;
        }
}

// Whether a stop fired is kept once it is done: it, not its take-profits,
// closes what its bet matched.
TEST(Close, AStopRemembersThatItFired) {
    const std::array<Close, 6> from = stopInEachStage();
    EXPECT_FALSE(from[0].fired()) << "armed";
    for (size_t at = 1; at < from.size(); ++at) EXPECT_TRUE(from[at].fired()) << closeStageName(from[at].stage());
    EXPECT_FALSE(after(from[0], event(E::Hedged)).fired()) << "ended before it fired";
    EXPECT_TRUE(after(from[1], event(E::Hedged)).fired());
}

TEST(Close, TraderCancelEndsTheClosesItCovers) {
    // A stop laying at 3.15 with its bet r1 (bet id 9).
    const Close closing = after(stopInEachStage()[1], [] {
        CloseEvent placed = event(E::Placed, "r1");
        placed.betId = "9";
        return placed;
    }());
    struct Case {
        const char* what;
        CloseEvent cancel;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"its bet by id", cancelOf(CancelScope::Bet, Side::Lay, 0, "9"), true},
        {"another bet", cancelOf(CancelScope::Bet, Side::Lay, 0, "8"), false},
        {"its side", cancelOf(CancelScope::Side, Side::Lay), true},
        {"the other side", cancelOf(CancelScope::Side, Side::Back), false},
        {"its price", cancelOf(CancelScope::Price, Side::Lay, 3.15), true},
        {"another price", cancelOf(CancelScope::Price, Side::Lay, 3.2), false},
        {"its price on the other side", cancelOf(CancelScope::Price, Side::Back, 3.15), false},
        {"its selection", cancelOf(CancelScope::Selection), true},
        {"everything", cancelOf(CancelScope::Everything), true},
    };
    for (const Case& c : cases) {
        const CloseStep step = Close::step(closing, factsAt(500), c.cancel);
        EXPECT_EQ(step.close.stage() == S::Done, c.ends) << c.what;
        EXPECT_EQ(letters(step.actions), c.ends ? "T" : "P") << c.what;
    }
    // The trader names a bet by id; a close that has not heard its bet's id
    // yet knows it by the customer reference the cancel carries with it.
    CloseEvent byId = cancelOf(CancelScope::Bet, Side::Lay, 0, "9");
    byId.reference = "r1";
    EXPECT_EQ(after(stopInEachStage()[1], byId).end(), CloseEnd::TraderCancel);
    byId.reference = "r7";
    EXPECT_TRUE(after(stopInEachStage()[1], byId).open()) << "another bet's cancel ended it";
    // r1 re-priced by the trader as r7: the new bet is the stop's too.
    CloseEvent moved = event(E::Repriced, "r7");
    moved.replaced = "r1";
    EXPECT_EQ(after(after(stopInEachStage()[1], moved), byId).end(), CloseEnd::TraderCancel);
    // A stop whose bet was refused has none live: a cancel of its side ends it all the same.
    const Close refusedStop = stopInEachStage()[4];
    EXPECT_EQ(after(refusedStop, cancelOf(CancelScope::Side, Side::Lay)).end(), CloseEnd::TraderCancel);
}

TEST(Close, TradersBetEndsAHedgeAndReplansAStop) {
    CloseSetup setup = stopSetup();
    setup.kind = CloseKind::Hedge;
    setup.name = "hedge LAY @ 3.00 of selection 42";
    setup.price = 3.0;
    const Close hedge(setup);
    EXPECT_EQ(hedge.stage(), S::Closing);
    const CloseStep bet = Close::step(hedge, factsAt(0), event(E::TraderBet));
    EXPECT_EQ(bet.close.end(), CloseEnd::TraderBet);
    EXPECT_EQ(letters(bet.actions), "T");
    CloseFacts flat = factsAt(0, false);
    flat.closed = true;
    EXPECT_EQ(letters(Close::step(hedge, flat, event(E::TraderBet)).actions), "") << "nothing was left to close";
    EXPECT_EQ(Close::step(hedge, factsAt(0), cancelOf(CancelScope::Price, Side::Lay, 3.0)).close.end(),
              CloseEnd::TraderCancel);
    EXPECT_EQ(Close::step(hedge, factsAt(0), event(E::Quit)).actions.at(0).text, setup.name);
}

// A hedge laying at 3.00 on 42 (its bet h1 sent by withBetSent), knowing b1, having taken
// over the stop of b1 (reference b1r) and cancelled the closing bets c1 and
// c2 as it started. `partCents` of stake, -1 the whole.
CloseSetup hedgeSetup(int64_t partCents = -1, HedgeRole role = HedgeRole::Hedged, const std::string& paired = "") {
    CloseSetup setup;
    setup.kind = paired.empty() ? (partCents < 0 ? CloseKind::Hedge : CloseKind::HedgePart) : CloseKind::HedgePaired;
    setup.market = "1.23";
    setup.selection = "42";
    setup.side = Side::Lay;
    setup.price = 3.0;
    setup.hedge.strategy = "Hedge";
    setup.hedge.role = role;
    setup.hedge.pairedWith = paired;
    setup.hedge.partCents = partCents;
    setup.hedge.knownAtStart = {"b1"};
    setup.hedge.takenOverAtStart.bets["b1r"].stop = true;
    setup.hedge.cancelled = {{"c1", "lay", 2.5, 500}, {"c2", "lay", 2.6, 300}};
    return setup;
}

// The records of a hedge's cancels: c1 still listed live after one cancel,
// c2's outcome unknown (a lost reply).
std::map<std::string, CloseCancel> hedgeCancelsFiled() {
    CloseCancel live = CloseCancel::step(CloseCancel{}, CancelAnswer::NoAnswer, 0);
    live = CloseCancel::step(live, CancelAnswer::ListedLive, 500);
    return {{"c1", live}, {"c2", CloseCancel::step(CloseCancel{}, CancelAnswer::NoAnswer, 0)}};
}

CloseEvent repriced(const std::string& from, const std::string& to, const std::string& strategy = "hedge") {
    CloseEvent e = event(E::Repriced, to);
    e.replaced = from;
    e.betId = from == "h1" ? "9" : from;
    e.price = 3.1;
    e.strategy = strategy;
    e.side = Side::Lay;
    return e;
}

// The past-flat cut's sight: a back of 10 at 3.00 matched, closed by the
// trader's own lay of 10 at 3.00 matched, and the hedge's own lay `betId` of
// 10 at 3.00 still live: it carries the selection past flat.
HedgeCutSight pastFlatSight(const std::string& betId) {
    HedgeCutSight sight;
    sight.matched.count(Side::Back, 3.0, 1000);
    sight.matched.count(Side::Lay, 3.0, 1000);
    HedgeOwnBet own;
    own.reference = "ref-" + betId;
    own.betId = betId;
    own.openCents = 1000;
    own.price = 3.0;
    own.mayCancel = true;
    sight.own.push_back(own);
    return sight;
}

// What a hedge's pass measured: the market open, nothing unknown or under
// way, and 10.00 left to close, all of it allowed.
HedgePassFacts passFacts(double needs = 10, double allowed = 10) {
    HedgePassFacts pass;
    pass.needs = needs;
    pass.allowed = allowed;
    return pass;
}

// `setup`'s hedge with its bet h1 sent at 0, as the closing pass files a
// hedge's placement.
Close withBetSent(const CloseSetup& setup) {
    return after(Close(setup), event(E::Sent, "h1"));
}

// A hedge in each of its stages, its bets h1 and h5 sent at 0: keeping its close;
// waiting for a login; logged in again (it plans its start again once that
// login's order image is in); ended
// by the trader (kept for its bets); ended with its market; waiting to place
// again after its bet h3 was refused for want of funds; waiting for the
// market, suspended.
std::array<Close, 7> hedgeInEachStage(const CloseSetup& setup = hedgeSetup()) {
    const Close closing = after(withBetSent(setup), event(E::Sent, "h5"));
    const Close waiting = after(closing, event(E::SessionEnded));
    return {closing,
            waiting,
            after(waiting, event(E::LoggedIn)),
            after(closing, cancelOf(CancelScope::Selection)),
            after(closing, market(MarketState::Closed)),
            after(after(closing, event(E::Sent, "h3")), refused(Refusal::Funds, "h3")),
            after(closing, market(MarketState::Suspended))};
}

// The stages of hedgeInEachStage's hedges.
const std::array<S, 7> kHedgeStages = {S::Closing, S::WaitingLogin, S::Closing,      S::Done,
                                       S::Done,    S::WaitingFunds, S::WaitingMarket};

TEST(Close, AHedgeInEachStageAgainstEveryEvent) {
    const std::array<Close, 7> from = hedgeInEachStage();
    const std::array<S, 7>& stages = kHedgeStages;
    for (size_t at = 0; at < from.size(); ++at) ASSERT_EQ(from[at].stage(), stages[at]) << at;
    ASSERT_TRUE(from[2].afresh());
    ASSERT_TRUE(from[3].kept());

    struct Expect {
        S stage;
        const char* actions;
        bool kept, afresh;
        bool same;  // as it was, nothing sent
    };
    struct Row {
        CloseEvent event;
        // From Closing, WaitingLogin, logged in again, Done by the trader,
        // Done with its market, WaitingFunds, WaitingMarket.
        std::array<Expect, 7> to;
    };
    const Expect same{S::Done, "", false, false, true};
    const Expect over{S::Done, "", false, false, false};
    const Expect closing{S::Closing, "", false, false, false}, loggedIn{S::Closing, "", false, true, false};
    auto to = [](S stage, const char* actions, bool afresh = false) { return Expect{stage, actions, false, afresh, false}; };
    auto endedBy = [](const char* actions, bool kept) { return Expect{S::Done, actions, kept, false, false}; };
    const std::array<Expect, 7> unmoved = {same, same, same, same, same, same, same};
    // An event that has it act again: one that acts (closing, waiting for
    // funds or for the market) asks about c2 and cancels c1 again; one
    // waiting for a login, or logged in again (it plans its cancels again),
    // sends nothing.
    const std::array<Expect, 7> acts = {to(S::Closing, "AC"), same, same, same, same, to(S::WaitingFunds, "AC"),
                                        to(S::WaitingMarket, "AC")};
    // At 500 ms: within the pace of h3's refusal (sent at 0). No plan of a
    // stop's reaches a hedge: it places from its pass, which measured 10.00
    // left to close, all of it allowed.
    const std::vector<Row> table = {
        {event(E::Fired), acts},
        {event(E::Report), acts},
        // The login's order image: a change of the picture, as a report.
        {event(E::OrderImage), acts},
        {event(E::Sent, "h6"), {{same, same, same, same, same, closing, same}}},
        {event(E::Placed, "h5"), acts},
        // Its last bet refused: said once, and it waits for what refused it;
        // one waiting for a login waits on. Its cancels go on.
        {refused(Refusal::Funds, "h5"), {{to(S::WaitingFunds, "TAC"), same, to(S::WaitingFunds, "T", true), same,
                                          same, to(S::WaitingFunds, "AC"), to(S::WaitingMarket, "TAC")}}},
        {refused(Refusal::Suspended, "h5"), {{to(S::WaitingMarket, "TAC"), same, to(S::WaitingMarket, "T", true),
                                              same, same, to(S::WaitingFunds, "AC"), to(S::WaitingMarket, "TAC")}}},
        {refused(Refusal::Session, "h5"), {{to(S::WaitingLogin, "W"), same, to(S::WaitingLogin, "W", true), same,
                                            same, to(S::WaitingFunds, "AC"), to(S::WaitingLogin, "W")}}},
        {event(E::Lost, "h5"), acts},
        {event(E::WrittenOff, "h5"), {{to(S::WaitingFunds, "TAC"), same, to(S::WaitingFunds, "T", true), same, same,
                                       to(S::WaitingFunds, "AC"), to(S::WaitingMarket, "TAC")}}},
        // Its last bet stayed with the session that sent it: as written off.
        {event(E::LeftBehind, "h5"), {{to(S::WaitingFunds, "TAC"), same, to(S::WaitingFunds, "T", true), same, same,
                                       to(S::WaitingFunds, "AC"), to(S::WaitingMarket, "TAC")}}},
        {event(E::CancelOutcome), acts},
        {event(E::CancelSent), unmoved},
        {market(MarketState::Open), {{to(S::Closing, "AC"), same, same, same, same, to(S::WaitingFunds, "AC"),
                                      to(S::Closing, "AC")}}},
        {market(MarketState::Suspended), {{to(S::WaitingMarket, ""), same, to(S::WaitingMarket, "", true), same, same,
                                           to(S::WaitingMarket, ""), same}}},
        // The market's event holds it quietly: its pass, which measures what
        // is left, says whether the market holds a placement.
        {market(MarketState::NotOpenHere), {{to(S::WaitingMarket, ""), same, to(S::WaitingMarket, "", true), same,
                                             same, to(S::WaitingMarket, ""), same}}},
        // A closed market, a new hedge or the pair's other record ended: over,
        // nothing given back (one kept for its bets is let go as it is).
        {market(MarketState::Closed), {{endedBy("T", false), endedBy("T", false), endedBy("T", false), over, same,
                                        endedBy("T", false), endedBy("T", false)}}},
        // The session ended: said once, and it waits for the login.
        {event(E::SessionEnded), {{to(S::WaitingLogin, "W"), same, to(S::WaitingLogin, "W", true), same, same,
                                   to(S::WaitingLogin, "W"), to(S::WaitingLogin, "W")}}},
        // A login: one that waited plans its start again once the login's image is in.
        {event(E::LoggedIn), {{to(S::Closing, "AC"), loggedIn, same, same, same, to(S::WaitingFunds, "AC"),
                               to(S::WaitingMarket, "AC")}}},
        {event(E::HandedOver), {{to(S::WaitingLogin, ""), same, to(S::WaitingLogin, "", true), same, same,
                                 to(S::WaitingLogin, ""), to(S::WaitingLogin, "")}}},
        // The trader's act ends it, kept until its bets end.
        {event(E::TraderBet), {{endedBy("T", true), endedBy("T", true), endedBy("T", true), same, same,
                                endedBy("T", true), endedBy("T", true)}}},
        {cancelOf(CancelScope::Selection), {{endedBy("T", true), endedBy("T", true), endedBy("T", true), same, same,
                                             endedBy("T", true), endedBy("T", true)}}},
        {event(E::TurnedOff), {{over, over, over, same, same, over, over}}},
        {event(E::Hedged), {{over, over, over, same, same, over, over}}},
        {event(E::MoveStarted), unmoved},
        {event(E::MoveEnded), acts},
        {event(E::PriceTick), acts},
        {event(E::LoopTurn), acts},
        {event(E::Quit), {{to(S::Closing, "N"), to(S::WaitingLogin, "N"), to(S::Closing, "N", true), same, same,
                           to(S::WaitingFunds, "N"), to(S::WaitingMarket, "N")}}},
        // Its own data, learnt (AHedgeLearnsItsBetsMovesAndWhatOfItsTakeoverEnds).
        {repriced("h1", "h2"), unmoved},
        {event(E::TakenStopEnded, "b1r"), unmoved},
        // Another hedge lets one kept for its bets go, giving nothing back.
        {event(E::BetsEnded), {{same, same, same, over, same, same, same}}},
        {event(E::PairEnded), {{over, over, over, same, same, over, over}}},
        // Its pass places only when it is closing; logged in again, not
        // before it has planned its start again; its cancels are not the pass's.
        {event(E::HedgePass), {{to(S::Closing, "P"), same, same, same, same, same, same}}},
        // A bet of its own cancelled outside: its bet's report is what it hears.
        {cancelled("h5", CancelledBy::Unknown), unmoved},
        {event(E::TraderCancelSent), unmoved},
        // The request's first event has it plan as any change of the picture
        // (one opened by it plans its start: CloseHedgeAsk.TheRequestsRecordPlansItsStart...).
        {event(E::HedgeAsked), acts},
    };
    expectEveryKindHasARow(table, "a hedge");
    CloseFacts facts = factsAt(500, false);
    facts.hedgePass = passFacts();
    facts.cancels = hedgeCancelsFiled();
    for (const Row& row : table)
        for (size_t at = 0; at < from.size(); ++at) {
            const CloseStep step = Close::step(from[at], facts, row.event);
            const Expect want = row.to[at].same ? Expect{from[at].stage(), "", from[at].kept(), from[at].afresh(), true}
                                                : row.to[at];
            const std::string where = closeStageName(stages[at]) + std::string(" (") + std::to_string(at) + ") + " +
                                      closeEventName(row.event.kind);
            EXPECT_EQ(step.close.stage(), want.stage) << where << " gave " << closeStageName(step.close.stage());
            EXPECT_EQ(letters(step.actions), want.actions) << where;
            EXPECT_EQ(step.close.kept(), want.kept) << where;
            EXPECT_EQ(step.close.afresh(), want.afresh) << where;
        }
    // A hedge of part keeps its part after a login: it does not hedge afresh.
    EXPECT_FALSE(hedgeInEachStage(hedgeSetup(500))[2].afresh());
    EXPECT_EQ(hedgeInEachStage(hedgeSetup(500))[2].stage(), S::Closing);
}

// A hedge the trader ended, kept for its bets, cuts those the selection's
// matches carry past flat (h9), but sends nothing while a move is under way
// (its end cuts), and a closed market lets it go as it is: nothing more is
// sent to the market, nothing given back.
TEST(Close, AKeptHedgeCutsOutsideAMoveAndAClosedMarketLetsItGo) {
    const Close kept = hedgeInEachStage()[3];
    ASSERT_TRUE(kept.kept());
    CloseFacts pastFlat = factsAt(500, false);
    pastFlat.cut = pastFlatSight("h9");
    CloseFacts closedBook = pastFlat;
    closedBook.market = MarketState::Closed;
    struct Step {
        CloseEvent event;
        const CloseFacts* facts;
        const char* actions;
        bool kept;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a report", {{event(E::Report), &pastFlat, "C", true}}},
        {"a move",
         {{event(E::MoveStarted), &pastFlat, "", true},
          {event(E::Report), &pastFlat, "", true},
          {event(E::MoveEnded), &pastFlat, "C", true}}},
        {"the market closed", {{market(MarketState::Closed), &pastFlat, "", false}, {event(E::Report), &pastFlat, "", false}}},
        {"the book says closed", {{event(E::Report), &closedBook, "", false}}},
    };
    for (const auto& c : cases) {
        Close now = kept;
        for (size_t at = 0; at < c.steps.size(); ++at) {
            const Step& step = c.steps[at];
            const CloseStep out = Close::step(now, *step.facts, step.event);
            EXPECT_EQ(letters(out.actions), step.actions) << c.what << ", step " << at;
            EXPECT_EQ(out.close.kept(), step.kept) << c.what << ", step " << at;
            now = out.close;
        }
    }
}

// A hedge the trader ended, kept for its bets (h1 its start's, h5 sent
// since), hears a report with how they stand: while one may still match and
// none has, it is kept; once none may, it is let go, giving its take-over
// back (G) only when none of them matched; one matched lets it go as it is.
// A move under way holds it (a moved bet's cancel is no end); its end's
// report settles it.
TEST(Close, AKeptHedgeIsLetGoOnceItsBetsEndGivingBackOnlyWhenTheyClosedNothing) {
    const Close kept = hedgeInEachStage()[3];
    ASSERT_TRUE(kept.kept());
    ASSERT_EQ(kept.bets(), (std::vector<std::string>{"h1", "h5"}));
    using Stands = std::map<std::string, HedgeBetStand>;
    const HedgeBetStand live{false, true}, ended{false, false}, matched{true, false}, partly{true, true};
    const struct {
        const char* what;
        Stands own;
        bool kept;
        const char* actions;
    } cases[] = {
        {"both still live", {{"h1", live}, {"h5", live}}, true, ""},
        {"one ended, one live", {{"h1", ended}, {"h5", live}}, true, ""},
        {"both ended unmatched", {{"h1", ended}, {"h5", ended}}, false, "G"},
        {"one matched, one live", {{"h1", live}, {"h5", partly}}, false, ""},
        {"one matched and ended", {{"h1", ended}, {"h5", matched}}, false, ""},
        {"another hedge's bet live, its own ended", {{"h1", ended}, {"h5", ended}, {"x9", live}}, false, "G"},
        {"nothing known of its bets", {}, false, "G"},
    };
    for (const auto& c : cases) {
        CloseFacts facts = factsAt(500, false);
        facts.ownBets = c.own;
        const CloseStep step = Close::step(kept, facts, event(E::Report));
        EXPECT_EQ(step.close.kept(), c.kept) << c.what;
        EXPECT_EQ(letters(step.actions), c.actions) << c.what;
        EXPECT_EQ(step.close.stage(), S::Done) << c.what;
    }
    // A report with nothing of its bets measured (the selection's pass) keeps it.
    EXPECT_TRUE(after(kept, event(E::Report)).kept());
    // A move holds it; the report after the move's end lets it go.
    CloseFacts over = factsAt(500, false);
    over.ownBets = Stands{{"h1", ended}, {"h5", ended}};
    const Close moving = after(kept, event(E::MoveStarted));
    const CloseStep held = Close::step(moving, over, event(E::Report));
    EXPECT_TRUE(held.close.kept());
    EXPECT_EQ(letters(held.actions), "");
    const CloseStep settled = Close::step(after(held.close, event(E::MoveEnded)), over, event(E::Report));
    EXPECT_FALSE(settled.close.kept());
    EXPECT_EQ(letters(settled.actions), "G");
    // Let go by another hedge (BetsEnded), it gives nothing back.
    const CloseStep letGo = Close::step(kept, factsAt(500, false), event(E::BetsEnded));
    EXPECT_FALSE(letGo.close.kept());
    EXPECT_EQ(letters(letGo.actions), "");
}

// A hedge's own cancels are its record's actions, as a stop's plan's are: it
// asks about one whose outcome is unknown and cancels again one the exchange
// still lists live while it has tries left; nothing for a bet it did not
// cancel, one settled, or one whose call is still out.
TEST(Close, AHedgeCancelsAgainWhatIsListedLiveWhileItHasTriesAndAsksAboutWhatIsUnknown) {
    auto answered = [](std::vector<CancelAnswer> answers) {
        CloseCancel cancel;
        for (CancelAnswer answer : answers) cancel = CloseCancel::step(cancel, answer, 500);
        return cancel;
    };
    using A = CancelAnswer;
    const CloseCancel liveOnce = answered({A::NoAnswer, A::ListedLive});
    const CloseCancel liveThrice = answered({A::NoAnswer, A::ListedLive, A::NoAnswer, A::ListedLive,
                                             A::NoAnswer, A::ListedLive});
    struct Case {
        const char* what;
        std::map<std::string, CloseCancel> filed;
        const char* actions;
        std::vector<std::string> asked, cancelled;
    };
    const std::vector<Case> cases = {
        {"nothing filed", {}, "", {}, {}},
        {"its call still out", {{"c1", answered({A::Sending})}}, "", {}, {}},
        {"unknown", {{"c1", answered({A::NoAnswer})}}, "A", {"c1"}, {}},
        {"listed live after one cancel", {{"c1", liveOnce}}, "C", {}, {"c1"}},
        {"listed live after every try", {{"c1", liveThrice}}, "", {}, {}},
        {"confirmed", {{"c1", answered({A::Confirmed})}}, "", {}, {}},
        {"listed done", {{"c1", answered({A::NoAnswer, A::ListedDone})}}, "", {}, {}},
        {"a bet it did not cancel", {{"x9", liveOnce}}, "", {}, {}},
        {"one unknown and one live", {{"c1", liveOnce}, {"c2", answered({A::NoAnswer})}}, "AC", {"c2"}, {"c1"}},
    };
    const Close hedge(hedgeSetup());
    for (const Case& c : cases) {
        CloseFacts facts = factsAt(500, false);
        facts.cancels = c.filed;
        const CloseStep step = Close::step(hedge, facts, event(E::LoopTurn));
        ASSERT_EQ(letters(step.actions), c.actions) << c.what;
        for (const CloseAction& action : step.actions)
            EXPECT_EQ(action.betIds, action.kind == CloseAction::Kind::Ask ? c.asked : c.cancelled) << c.what;
    }

    // Under another account's session it sends nothing and waits for its
    // own; a paired hedge's watch cancels its runner's bets as the hedge does.
    CloseFacts facts = factsAt(500, false);
    facts.cancels = hedgeCancelsFiled();
    CloseSetup own = hedgeSetup();
    own.account = "A";
    facts.sessionAccount = "B";
    EXPECT_EQ(letters(Close::step(Close(own), facts, event(E::LoopTurn)).actions), "W");
    facts.sessionAccount.clear();
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    EXPECT_EQ(letters(Close::step(Close(watchSetup), facts, event(E::LoopTurn)).actions), "AC");
    // A move of a closing bet under way: its end plans again.
    EXPECT_EQ(letters(Close::step(after(hedge, event(E::MoveStarted)), facts, event(E::LoopTurn)).actions), "");
}

// Which of its own bets a hedge cuts: a live one, reported, that the matched
// position carries past flat by its payout at its price. Not one with no bet
// id or nothing open, one whose cancel is on file or out, one being moved,
// one the trader's re-price placed (the trader sized it), nor any while the
// position still needs what it places.
TEST(Close, AHedgeCutsOnlyItsOwnLiveBetsPastFlatThatItMayCancel) {
    const Close hedge = withBetSent(hedgeSetup());
    const Close moved = after(hedge, repriced("h1", "ref-h7"));
    ASSERT_TRUE(moved.movedIn("ref-h7"));
    auto sightWith = [](void (*change)(HedgeCutSight&)) {
        HedgeCutSight sight = pastFlatSight("h7");
        change(sight);
        return sight;
    };
    const struct {
        const char* what;
        const Close* hedge;
        HedgeCutSight sight;
        std::vector<std::string> cut;
    } cases[] = {
        {"past flat", &hedge, pastFlatSight("h7"), {"h7"}},
        {"no bet id yet", &hedge, sightWith([](HedgeCutSight& s) { s.own[0].betId.clear(); }), {}},
        {"nothing open", &hedge, sightWith([](HedgeCutSight& s) { s.own[0].openCents = 0; }), {}},
        {"its cancel on file", &hedge, sightWith([](HedgeCutSight& s) { s.own[0].mayCancel = false; }), {}},
        {"being moved", &hedge, sightWith([](HedgeCutSight& s) { s.own[0].moving = true; }), {}},
        {"placed by the trader's re-price", &moved, pastFlatSight("h7"), {}},
        {"the position needs it", &hedge,
         sightWith([](HedgeCutSight& s) { s.matched.count(Side::Lay, 3.0, -1000); }), {}},
        {"named twice", &hedge, sightWith([](HedgeCutSight& s) { s.own.push_back(s.own[0]); }), {"h7"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hedge->pastFlat(c.sight), c.cut) << c.what;
    // A stop's record cuts nothing by a hedge's sight.
    EXPECT_TRUE(Close(stopSetup()).pastFlat(pastFlatSight("h7")).empty());
}

// A hedge's own live bet that the selection's matches (the trader's own
// match since included) carry past flat is cut, as a stop's is, in every
// stage that acts, and once the trader ended it while its bets stand (their
// new bet's match carries its live bet past flat as any match does). The
// report of its cut bet cancelled is its own act, not the trader's cancel.
TEST(Close, AHedgeCutsItsOwnLiveBetThatTheMatchesCarryPastFlat) {
    const std::array<Close, 7> from = hedgeInEachStage();
    // From Closing, WaitingLogin, logged in again, Done by the trader, Done
    // with its market, WaitingFunds, WaitingMarket.
    const std::array<const char*, 7> says = {"C", "", "", "C", "", "C", "C"};
    CloseFacts facts = factsAt(500, false);
    facts.cut = pastFlatSight("h5");
    HedgeReportedBet cancelled;
    cancelled.betId = "h5";
    cancelled.strategy = "Hedge";
    cancelled.cancelledCents = 1000;
    for (size_t at = 0; at < from.size(); ++at) {
        const CloseStep step = Close::step(from[at], facts, event(E::LoopTurn));
        ASSERT_EQ(letters(step.actions), says[at]) << at;
        EXPECT_EQ(step.close.stage(), from[at].stage()) << at;
        if (step.actions.empty()) continue;
        EXPECT_EQ(step.actions[0].betIds, std::vector<std::string>{"h5"}) << at;
        EXPECT_EQ(from[at].traderActIn(cancelled), E::TraderCancel) << at;
        EXPECT_EQ(step.close.traderActIn(cancelled), E::Report) << at;
    }
}

TEST(Close, AHedgeLearnsItsBetsMovesAndWhatOfItsTakeoverEnds) {
    const std::array<Close, 7> from = hedgeInEachStage();
    struct Case {
        const char* what;
        CloseEvent event;
        // From Closing, WaitingLogin, logged in again, Done by the trader,
        // Done with its market, WaitingFunds, WaitingMarket.
        std::array<double, 7> price;
        std::array<bool, 7> ownsNew, knowsNew, stopGivenBack;
    };
    const std::vector<Case> cases = {
        {"its own bet re-priced", repriced("h1", "h2"), {3.1, 3.1, 3.1, 3.0, 3.0, 3.1, 3.1},
         {true, true, true, true, false, true, true}, {false, false, false, false, false, false, false},
         {true, true, true, true, true, true, true}},
        {"a bet it knew re-priced", repriced("b1", "b2", "original"), {3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0},
         {false, false, false, false, false, false, false}, {true, true, true, false, false, true, true},
         {true, true, true, true, true, true, true}},
        {"another bet of its strategy re-priced", repriced("x1", "x2"), {3.1, 3.1, 3.1, 3.0, 3.0, 3.1, 3.1},
         {false, false, false, false, false, false, false}, {false, false, false, false, false, false, false},
         {true, true, true, true, true, true, true}},
        {"a stop it took over ended by the trader", event(E::TakenStopEnded, "b1r"),
         {3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0}, {false, false, false, false, false, false, false},
         {false, false, false, false, false, false, false}, {false, false, false, false, true, false, false}},
    };
    for (const Case& c : cases)
        for (size_t at = 0; at < from.size(); ++at) {
            const CloseStep step = Close::step(from[at], factsAt(500, false), c.event);
            const std::string where = std::string(c.what) + " from " + std::to_string(at);
            EXPECT_DOUBLE_EQ(step.close.price(), c.price[at]) << where;
            EXPECT_EQ(step.close.ownsBet(c.event.reference), c.ownsNew[at]) << where;
            EXPECT_EQ(step.close.knows(c.event.reference), c.knowsNew[at]) << where;
            EXPECT_EQ(step.close.takenOver().bets.at("b1r").stop, c.stopGivenBack[at]) << where;
            EXPECT_EQ(letters(step.actions), "") << where;
            EXPECT_EQ(step.close.stage(), from[at].stage()) << where;
        }
    // A follow-up of another bet, or a bet on the other side, is not its bet.
    CloseEvent followUp = repriced("x1", "x2");
    followUp.followUp = true;
    EXPECT_DOUBLE_EQ(after(from[0], followUp).price(), 3.0);
    CloseEvent back = repriced("x1", "x2");
    back.side = Side::Back;
    EXPECT_DOUBLE_EQ(after(from[0], back).price(), 3.0);
}

TEST(Close, AHedgeNamesItselfAtItsPriceAndItsWatchSaysNothingButTheTradersAct) {
    const Close whole(hedgeSetup());
    const Close hedged(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    const Close watch(watchSetup);
    EXPECT_EQ(whole.name(), "hedge LAY @ 3.00 of selection 42");
    EXPECT_EQ(after(whole, repriced("h1", "h2")).name(), "hedge LAY @ 3.10 of selection 42");
    EXPECT_EQ(hedged.name(), "hedge LAY @ 3.00 of selection 42 paired with selection 43");
    EXPECT_EQ(watch.name(), hedged.name()) << "either record names the pair alike";

    const CloseStep ended = Close::step(whole, factsAt(0, false), event(E::SessionEnded));
    ASSERT_EQ(letters(ended.actions), "W");
    EXPECT_EQ(ended.actions[0].category, "Hedge");
    EXPECT_EQ(ended.actions[0].text,
              "The hedge LAY @ 3.00 of selection 42 waits: the session with Betfair has ended. It hedges what is "
              "still open after the next login on this account.");
    EXPECT_EQ(Close::step(whole, factsAt(0, false), cancelOf(CancelScope::Selection)).actions.at(0).text,
              "A hedge bet on selection 42 was cancelled, so the hedge no longer closes what is left.");
    EXPECT_EQ(Close::step(whole, factsAt(0, false), event(E::TraderBet)).actions.at(0).text,
              "A bet of yours on selection 42 was placed after the hedge, so the hedge no longer closes what is "
              "left.");
    CloseFacts flat = factsAt(0, false);
    flat.closed = true;
    EXPECT_EQ(letters(Close::step(whole, flat, cancelOf(CancelScope::Selection)).actions), "")
        << "nothing was left to close";

    struct Case {
        CloseEvent event;
        const char* hedgedSays;
        const char* watchSays;
    };
    // The watch places nothing on its runner: the trader's cancel ends it
    // only by a bet of the hedge's own. Either record ended ends the pair's
    // other record.
    for (const Case& c : {Case{event(E::SessionEnded), "W", ""}, Case{market(MarketState::Closed), "TE", "E"},
                          Case{event(E::Quit), "N", ""}, Case{event(E::TraderBet), "TE", "TE"},
                          Case{cancelOfBet("h7", "HEDGE", 500), "TE", "TE"},
                          Case{cancelOf(CancelScope::Selection), "TE", ""}}) {
        EXPECT_EQ(letters(Close::step(hedged, factsAt(0, false), c.event).actions), c.hedgedSays)
            << closeEventName(c.event.kind);
        EXPECT_EQ(letters(Close::step(watch, factsAt(0, false), c.event).actions), c.watchSays)
            << closeEventName(c.event.kind);
    }
}

// A hedge laying at 3.00 is covered as a stop is by a side, a price, the
// selection or everything; by a bet, only a live one of its own strategy
// that follows no other bet (a stop's bet on its side is not the hedge's).
TEST(Close, TraderCancelEndsTheHedgeItCovers) {
    const Close hedge(hedgeSetup());
    struct Case {
        const char* what;
        CloseEvent cancel;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"a live bet of its strategy", cancelOfBet("h7", "hedge", 500), true},
        {"one of its strategy with nothing live", cancelOfBet("h1", "Hedge", 0), false},
        {"a follow-up of its strategy", cancelOfBet("h8", "Hedge", 500, true), false},
        {"a stop's bet", cancelOfBet("s1", "stop loss", 500, true), false},
        {"the trader's own bet", cancelOfBet("t1", "", 500), false},
        {"its side", cancelOf(CancelScope::Side, Side::Lay), true},
        {"the other side", cancelOf(CancelScope::Side, Side::Back), false},
        {"its price", cancelOf(CancelScope::Price, Side::Lay, 3.0), true},
        {"another price", cancelOf(CancelScope::Price, Side::Lay, 3.05), false},
        {"its selection", cancelOf(CancelScope::Selection), true},
        {"everything", cancelOf(CancelScope::Everything), true},
    };
    for (const Case& c : cases) {
        const CloseStep step = Close::step(hedge, factsAt(0, false), c.cancel);
        EXPECT_EQ(step.close.end() == CloseEnd::TraderCancel, c.ends) << c.what;
        EXPECT_EQ(step.close.kept(), c.ends) << c.what << ": kept for its bets";
    }
}

CloseStep pass(const Close& hedge, const HedgePassFacts& measured,
               std::optional<MarketState> marketState = std::nullopt) {
    CloseFacts facts = factsAt(500, false);
    facts.hedgePass = measured;
    facts.market = marketState;
    return Close::step(hedge, facts, event(E::HedgePass));
}

TEST(Close, AHedgesPassPlacesWhatIsLeftOnlyWhenClosingAndSaysWhyItPlacesNothing) {
    const std::array<Close, 7> from = hedgeInEachStage();
    const std::array<S, 7>& stages = kHedgeStages;

    HedgePassFacts unknown = passFacts(), moving = passFacts();
    unknown.cancelsUnknown = true;
    moving.moving = true;
    struct Row {
        const char* what;
        HedgePassFacts facts;
        // What each stage asks (P place, T tell); no pass moves a stage, and
        // one logged in again places nothing before it has planned again.
        std::array<const char*, 7> says;
        bool once = false;  // a closing one says it once: its next pass with these facts says nothing
    };
    const std::vector<Row> table = {
        {"what is left", passFacts(), {"P", "", "", "", "", "", ""}},
        {"a cancel unknown", unknown, {"", "", "", "", "", "", ""}},
        {"a move under way", moving, {"", "", "", "", "", "", ""}},
        {"nothing left", passFacts(0, 0), {"", "", "", "", "", "", ""}},
        // What is left is below the smallest stake: it says so once.
        {"below the smallest stake", passFacts(1.5, 0), {"T", "", "", "", "", "", ""}, true},
    };
    for (const Row& row : table)
        for (size_t at = 0; at < from.size(); ++at) {
            const CloseStep step = pass(from[at], row.facts);
            const std::string where = std::string(row.what) + " from " + std::to_string(at);
            EXPECT_EQ(letters(step.actions), row.says[at]) << where;
            EXPECT_EQ(step.close.stage(), stages[at]) << where;
            if (row.once && !step.actions.empty()) {
                EXPECT_EQ(letters(pass(step.close, row.facts).actions), "") << where << ", its next pass";
            }
            EXPECT_EQ(step.close.afresh(), from[at].afresh()) << where;
        }
    // A rest below the smallest stake leaves the duty on: a later pass whose
    // rest may be placed (a match reported late, its bet moved) places it, and
    // a rest below the smallest after that bet is told again.
    const CloseStep placesLater = pass(pass(from[0], passFacts(1.5, 0)).close, passFacts(10, 7.5));
    EXPECT_EQ(letters(placesLater.actions), "P");
    EXPECT_EQ(letters(pass(placesLater.close, passFacts(1.5, 0)).actions), "T");

    // Its last bet refused (h3, sent at 0): it places again no sooner than a
    // second after that send, and is closing again once it has.
    const Close refusedHedge = from[5];
    for (const int64_t nowMs : {0, 999, 1000}) {
        CloseFacts facts = factsAt(nowMs, false);
        facts.hedgePass = passFacts();
        EXPECT_EQ(letters(Close::step(refusedHedge, facts, event(E::HedgePass)).actions), nowMs < 1000 ? "" : "P")
            << "at " << nowMs << " ms";
    }
    EXPECT_EQ(after(refusedHedge, event(E::Sent, "h7"), factsAt(1000, false)).stage(), S::Closing);

    // It places what is allowed, at its price (moved by a re-price of its bet).
    const Close moved = after(from[0], repriced("h1", "h2"));
    const CloseStep placed = pass(moved, passFacts(10, 7.5));
    ASSERT_EQ(letters(placed.actions), "P");
    EXPECT_EQ(placed.actions[0].placement.side, Side::Lay);
    EXPECT_DOUBLE_EQ(placed.actions[0].placement.price, 3.1);
    EXPECT_EQ(placed.actions[0].placement.stakeCents, 750);
    EXPECT_TRUE(placed.close.bets() == moved.bets()) << "it files its bet when it is sent, not before";
    // Its red entry: after bets of its own, what it leaves open; with none, that it did not hedge.
    const CloseAction rest = pass(from[0], passFacts(0.01, 0)).actions.at(0);
    EXPECT_EQ(rest.category, "Hedge");
    EXPECT_EQ(
        rest.text,
        "The hedge LAY @ 3.00 of selection 42 leaves a stake of 0.01 unhedged on selection 42: it is below "
        "the smallest the bet-size restrictions allow at 3.00.");
    CloseSetup placedNothing = hedgeSetup();
    const CloseAction failed = pass(Close(placedNothing), passFacts(1.5, 0)).actions.at(0);
    EXPECT_EQ(failed.category, kFailedHedgeCategory);
    EXPECT_EQ(failed.text,
              "Quillon did not hedge: the stake 1.50 that closes what is left on selection 42 is below the "
              "smallest "
              "the bet-size restrictions allow at 3.00. No hedge bet was placed for it.");
}

// A hedge logged in again plans its start again from that login's order
// image: until it has come (no restart in the facts) nothing it does sends
// anything (its pass neither places nor takes the ended session's picture
// for flat). Once it has, in the open market, it takes the runner's bets
// over and cancels the closing bets on its side as they now stand (its own
// earlier lay 9 and a take-profit c9 placed meanwhile), planning so again
// until those cancels go; then its pass places what is left. Their cancelled
// reports are its own act, and a bet the runner held by then (t7) is no
// new bet of the trader's.
TEST(Close, AHedgeLoggedInAgainPlansItsStartAgainFromTheLoginsOrderImage) {
    const Close loggedIn = hedgeInEachStage()[2];
    ASSERT_TRUE(loggedIn.afresh());
    HedgePassFacts flat = passFacts(0, 0);
    flat.sideSettled = flat.runnerSettled = true;
    for (const HedgePassFacts& measured : {passFacts(), flat})
        for (const std::optional<MarketState> marketState :
             {std::optional<MarketState>(), std::optional<MarketState>(MarketState::Open)}) {
            EXPECT_EQ(loggedIn.hedgePassVerdict(measured, 500, marketState), HedgePassVerdict::Nothing);
            const CloseStep step = pass(loggedIn, measured, marketState);
            EXPECT_EQ(letters(step.actions), "");
            EXPECT_TRUE(step.close.afresh());
            EXPECT_EQ(step.close.stage(), S::Closing);
        }
    CloseFacts facts = factsAt(500, false);
    facts.market = MarketState::Open;
    facts.cancels = hedgeCancelsFiled();
    EXPECT_EQ(letters(Close::step(loggedIn, facts, event(E::Report)).actions), "") << "before the image";

    facts.restart = HedgeRestart{
        {{"9", "lay", 3.0, 1000, 1000, "Hedge"}, {"c9", "lay", 2.96, 1000, 1000, "tick offset"}}, {"b1", "t7"}, {}};
    // The runner as the ended session left it, the login's image not in yet.
    facts.imageAwaited = true;
    const CloseStep early = Close::step(loggedIn, facts, event(E::Report));
    EXPECT_EQ(letters(early.actions), "") << "before the image, from what the ended session left";
    EXPECT_TRUE(early.close.afresh());
    facts.imageAwaited = false;
    const CloseStep planned = Close::step(loggedIn, facts, event(E::Report));
    ASSERT_EQ(letters(planned.actions), "KC");
    const std::vector<std::string> closing = {"9", "c9"};
    EXPECT_EQ(planned.actions[0].betIds, closing);
    EXPECT_EQ(planned.actions[1].betIds, closing) << "its start's cancels go again only once these are answered";
    EXPECT_TRUE(planned.close.afresh()) << "planned again until its cancels go";
    EXPECT_EQ(letters(Close::step(planned.close, facts, event(E::LoopTurn)).actions), "KC");
    EXPECT_EQ(letters(pass(planned.close, passFacts(), MarketState::Open).actions), "");

    CloseEvent sent = event(E::CancelSent);
    sent.betId = "c9";
    const Close replanned = after(planned.close, sent);
    EXPECT_FALSE(replanned.afresh());
    EXPECT_EQ(letters(pass(replanned, passFacts(), MarketState::Open).actions), "P");
    HedgeReportedBet own{"9", "h1", "Hedge", "", 1000, false, ""}, takeProfit{"c9", "t9", "Hedge", "", 1000, false, ""};
    HedgeReportedBet known{"t7", "t7r", "original", "", 0, false, ""};
    for (const HedgeReportedBet& bet : {own, takeProfit, known}) {
        EXPECT_EQ(replanned.traderActIn(bet), E::Report) << bet.betId;
    }
    EXPECT_EQ(loggedIn.traderActIn(known), E::TraderBet) << "a bet it did not know before it planned again";

    // Nothing to cancel: planned again at once.
    facts.restart = HedgeRestart{};
    const CloseStep bare = Close::step(loggedIn, facts, event(E::Report));
    EXPECT_EQ(letters(bare.actions), "K");
    EXPECT_FALSE(bare.close.afresh());
    // A hedge that kept its session plans as ever.
    EXPECT_EQ(letters(pass(hedgeInEachStage()[0], passFacts(), MarketState::Open).actions), "P");
    // It cancels the closing bets on its side; a paired hedge's watch, those
    // on the other (the paired runner's bets close the pair).
    EXPECT_EQ(loggedIn.restartSide(), Side::Lay);
    EXPECT_EQ(Close(hedgeSetup(-1, HedgeRole::Watch, "42")).restartSide(), Side::Back);
}

// What a hedge's pass counted as left is its own (KeepHedged: the runner
// files the unreported and untooled matches as hedged) whenever the pass
// decided from it: it places, leaves a rest below the smallest stake, finds
// nothing to place, or finds the position flat; never when it did not look
// (a cancel unknown, a move, waiting for a login or to plan again, a watch
// not ready, the market holding what it would place).
TEST(Close, AHedgesPassKeepsWhatItCountedAsItsOwn) {
    const std::array<Close, 7> from = hedgeInEachStage();
    auto keeps = [](const CloseStep& step) {
        return std::count_if(step.actions.begin(), step.actions.end(), [](const CloseAction& action) {
            return action.kind == CloseAction::Kind::KeepHedged;
        });
    };
    HedgePassFacts flat = passFacts(0, 0), unknown = passFacts(), moving = passFacts();
    flat.sideSettled = flat.runnerSettled = true;
    unknown.cancelsUnknown = true;
    moving.moving = true;
    struct Case {
        const char* what;
        const Close& hedge;
        HedgePassFacts facts;
        std::optional<MarketState> market;
        long keeps;
    } cases[] = {
        {"places", from[0], passFacts(), MarketState::Open, 1},
        {"below the smallest stake", from[0], passFacts(1.5, 0), MarketState::Open, 1},
        {"nothing left", from[0], passFacts(0, 0), MarketState::Open, 1},
        {"flat", from[0], flat, MarketState::Open, 1},
        {"a cancel unknown", from[0], unknown, MarketState::Open, 0},
        {"a move", from[0], moving, MarketState::Open, 0},
        {"waiting for a login", from[1], passFacts(), MarketState::Open, 0},
        {"logged in again", from[2], passFacts(), MarketState::Open, 0},
        {"the market suspended", from[0], passFacts(), MarketState::Suspended, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(keeps(pass(c.hedge, c.facts, c.market)), c.keeps) << c.what;
    const Close paired(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    HedgePassFacts notReady = passFacts();
    notReady.watch = HedgeWatch::NotYet;
    EXPECT_EQ(keeps(pass(paired, notReady, MarketState::Open)), 0);
}

// Whether a hedge's pass runs is its record's answer to what the pass saw:
// not without a market open in the program, nor while it waits for a login
// or a cancel of its own is unknown (one logged in again plans its cancels
// again whatever the old ones say); a paired hedge's watch hands it on to
// the hedged runner (also as its session ends in this pass, so that its
// hedge waits with it), and a hedge paired otherwise than the pass read
// leaves it to its own pass.
TEST(Close, AHedgesPassRunsAsItsRecordAnswers) {
    const std::array<Close, 7> from = hedgeInEachStage();
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    const Close watch(watchSetup), watchWaits = after(watch, event(E::SessionEnded));
    const Close paired(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    // A move under way holds its pass; its end passes again.
    const Close moving = after(from[0], event(E::MoveStarted)), moved = after(moving, event(E::MoveEnded));
    const Close watchMoving = after(watch, event(E::MoveStarted));
    using Due = HedgePassDue;
    auto sight = [](bool market, bool waitedLogin, const std::string& pairedWith, bool pairedRunner,
                    bool cancelsUnknown) {
        return HedgePassSight{market, waitedLogin, pairedWith, pairedRunner, cancelsUnknown};
    };
    struct Case {
        const char* what;
        const Close& hedge;
        HedgePassSight seen;
        Due due;
    } cases[] = {
        {"closing", from[0], sight(true, false, "", false, false), Due::Pass},
        {"not open in the program", from[0], sight(false, false, "", false, false), Due::None},
        {"a cancel unknown", from[0], sight(true, false, "", false, true), Due::None},
        {"a move under way", moving, sight(true, false, "", false, false), Due::None},
        {"its move ended", moved, sight(true, false, "", false, false), Due::Pass},
        {"a watch during a move", watchMoving, sight(true, false, "42", true, false), Due::None},
        {"waiting for a login", from[1], sight(true, true, "", false, false), Due::None},
        {"logged in again, its old cancel unknown", from[2], sight(true, false, "", false, true), Due::Pass},
        {"done", from[4], sight(true, false, "", false, false), Due::None},
        {"a watch", watch, sight(true, false, "42", true, false), Due::HandOn},
        {"a watch without its runner", watch, sight(true, false, "42", false, false), Due::None},
        {"a watch whose session ended in this pass", watchWaits, sight(true, false, "42", true, false),
         Due::HandOn},
        {"a watch that waited", watchWaits, sight(true, true, "42", true, false), Due::None},
        {"paired as read", paired, sight(true, false, "43", true, false), Due::Pass},
        {"paired otherwise", paired, sight(true, false, "44", true, false), Due::None},
    };
    for (const Case& c : cases) EXPECT_EQ(c.hedge.hedgePassDue(c.seen), c.due) << c.what;
    // The book answers for the selection's open hedge of the account asked,
    // none without one (another account's is not its pass's).
    CloseBook book;
    EXPECT_EQ(book.hedgePassDue("42", "A", sight(true, false, "", false, false)), Due::None);
    CloseSetup ofA = hedgeSetup();
    ofA.account = "A";
    book.open(ofA);
    EXPECT_EQ(book.hedgePassDue("42", "A", sight(true, false, "", false, false)), Due::Pass);
    EXPECT_EQ(book.hedgePassDue("42", "B", sight(true, false, "", false, false)), Due::None);
}

// A hedge whose position is flat is done, quietly, whatever stage it acts
// in; one waiting for a login cannot know its position yet, nor one logged in
// again before it has planned its start again from that login's order image.
// Nor does a cancel unknown or a move under way let it end. With nothing to
// place while a bet on its side may still match, it keeps its close
// (AHedgesPassPlaces..., "nothing left").
TEST(Close, AHedgeWhosePositionIsFlatIsDone) {
    const std::array<Close, 7> from = hedgeInEachStage();
    HedgePassFacts flat = passFacts(0, 0);
    flat.sideSettled = flat.runnerSettled = true;
    // From Closing, WaitingLogin, logged in again, Done by the trader, Done
    // with its market, WaitingFunds (within its pace), WaitingMarket.
    const std::array<bool, 7> ends = {true, false, false, false, false, true, true};
    for (size_t at = 0; at < from.size(); ++at) {
        if (from[at].afresh()) {
            EXPECT_EQ(from[at].hedgePassVerdict(flat, 500, MarketState::Open), HedgePassVerdict::Nothing);
            continue;
        }
        for (const std::optional<MarketState> marketState :
             {std::optional<MarketState>(), std::optional<MarketState>(MarketState::Suspended)}) {
            const std::string where = std::to_string(at) + (marketState ? " suspended" : "");
            const CloseStep step = pass(from[at], flat, marketState);
            EXPECT_EQ(letters(step.actions), "") << where;
            if (ends[at]) {
                EXPECT_EQ(step.close.stage(), S::Done) << where;
                EXPECT_EQ(step.close.end(), CloseEnd::Closed) << where;
                EXPECT_FALSE(step.close.kept()) << where;
            } else {
                EXPECT_EQ(step.close.stage(), from[at].stage()) << where;
                EXPECT_EQ(step.close.end(), from[at].end()) << where;
            }
        }
    }
    // Done, quitting names it no more.
    EXPECT_EQ(letters(Close::step(pass(from[0], flat).close, factsAt(0, false), event(E::Quit)).actions), "");
    HedgePassFacts unknown = flat, moving = flat;
    unknown.cancelsUnknown = true;
    moving.moving = true;
    for (const HedgePassFacts& facts : {unknown, moving})
        EXPECT_EQ(pass(from[0], facts).close.stage(), S::Closing);
}

// Flat needs nothing left to place and nothing that may still move the
// position: no bet open on its side, none of its runner's (the trader's own
// too) and, paired, none of the paired runner's, read once its watch is ready.
// One trader's act finds flat only to the cent by its payout at its price,
// and never a paired hedge by one runner.
TEST(Close, AHedgeIsFlatOnlyOnceNothingMayMoveItsPosition) {
    const Close single(hedgeSetup()), paired(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    auto facts = [](double needs, bool side, bool runner, bool other, HedgeWatch watch) {
        HedgePassFacts made = passFacts(needs, needs);
        made.sideSettled = side;
        made.runnerSettled = runner;
        made.pairedSettled = other;
        made.watch = watch;
        return made;
    };
    const HedgeWatch none = HedgeWatch::Unpaired, ready = HedgeWatch::Ready;
    struct Row {
        const char* what;
        const Close& hedge;
        HedgePassFacts measured;
        bool flat;
    } rows[] = {
        {"settled", single, facts(0, true, true, false, none), true},
        {"a cent left to place", single, facts(0.01, true, true, false, none), false},
        {"a bet open on its side", single, facts(0, false, true, false, none), false},
        {"the trader's bet open on the runner", single, facts(0, true, false, false, none), false},
        {"a pair settled", paired, facts(0, true, true, true, ready), true},
        {"a bet open on the paired runner", paired, facts(0, true, true, false, ready), false},
        {"a pair whose watch is not ready", paired, facts(0, true, true, true, HedgeWatch::NotYet), false},
        {"a pair whose watch was not read", paired, facts(0, true, true, true, none), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.hedge.hedgeFlat(row.measured), row.flat) << row.what;
        EXPECT_EQ(row.hedge.hedgePassVerdict(row.measured, 500) == HedgePassVerdict::Flat, row.flat) << row.what;
    }
    // A back of 10 at 3.00 hedged at 3.00 by a lay of 10 (W 0, L 0); at 3.00 a
    // payout of 0.02 apart is under a cent, 0.04 is not.
    EXPECT_TRUE(single.flatAt(0, 0));
    EXPECT_TRUE(single.flatAt(-0.15, -0.17));
    EXPECT_FALSE(single.flatAt(-0.15, -0.19));
    EXPECT_FALSE(single.flatAt(20, -10));
    EXPECT_FALSE(paired.flatAt(0, 0));
}

// A paired hedge reads its watch before it places: gone (none, or another
// hedge's record), waiting with it for a login, not yet (the login of its
// account held but not heard on its runner, planning again, a cancel unknown,
// a move), or ready; a watch acting again after a login wakes its hedge.
TEST(Close, APairedHedgeReadsItsWatch) {
    const Close hedged(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    watchSetup.account = "A";
    const Close watch(watchSetup);
    CloseSetup otherSetup = watchSetup;
    otherSetup.hedge.pairedWith = "44";
    const Close othersWatch(otherSetup), notAWatch(hedgeSetup(-1, HedgeRole::Hedged, "42"));
    const Close waiting = after(watch, event(E::SessionEnded));
    const Close again = after(waiting, event(E::LoggedIn));
    ASSERT_TRUE(again.afresh());
    auto sight = [](const Close* of, const std::string& session = "A", bool unknown = false, bool moving = false) {
        HedgeWatchSight made;
        made.watch = of;
        made.session = session;
        made.cancelsUnknown = unknown;
        made.moving = moving;
        return made;
    };
    struct Row {
        const char* what;
        HedgeWatchSight seen;
        HedgeWatch watch;
    } rows[] = {
        {"none", sight(nullptr), HedgeWatch::Gone},
        {"another pair's watch", sight(&othersWatch), HedgeWatch::Gone},
        {"a hedge's record, not a watch", sight(&notAWatch), HedgeWatch::Gone},
        {"waiting, its account's session held", sight(&waiting), HedgeWatch::NotYet},
        {"waiting, another account's session held", sight(&waiting, "B"), HedgeWatch::WaitsLogin},
        {"waiting, no session", sight(&waiting, ""), HedgeWatch::WaitsLogin},
        {"logged in again, planning again", sight(&again), HedgeWatch::NotYet},
        {"a cancel of its unknown", sight(&watch, "A", true), HedgeWatch::NotYet},
        {"a move on its runner", sight(&watch, "A", false, true), HedgeWatch::NotYet},
        {"ready", sight(&watch), HedgeWatch::Ready},
    };
    for (const Row& row : rows) EXPECT_EQ(hedged.watchSeen(row.seen), row.watch) << row.what;

    // A watch acting again after a login wakes its hedge still waiting for
    // one; not while the watch waits itself, nor with no session held, nor a
    // hedge that is not waiting.
    const Close hedgeWaiting = after(hedged, event(E::SessionEnded));
    ASSERT_EQ(hedgeWaiting.stage(), S::WaitingLogin);
    struct Wake {
        const char* what;
        const Close& watch;
        const Close& hedge;
        bool loggedIn, wakes;
    } wakes[] = {
        {"acting again, its hedge waiting", again, hedgeWaiting, true, true},
        {"no session held", again, hedgeWaiting, false, false},
        {"the watch still waiting", waiting, hedgeWaiting, true, false},
        {"its hedge not waiting", again, hedged, true, false},
    };
    for (const Wake& wake : wakes) EXPECT_EQ(wake.watch.wakes(wake.hedge, wake.loggedIn), wake.wakes) << wake.what;
}

// The market as the pass gives it, as a stop's facts give it: a hedge that
// acts places only while the market is open, waits for it while it is not
// (saying so once, when it has something to place), acts again once it
// opens, and ends when it closes.
TEST(Close, TheMarketsStatusHoldsAHedgesPassUntilItOpens) {
    const std::array<Close, 7> from = hedgeInEachStage();
    const std::array<S, 7>& stages = kHedgeStages;
    const S W = S::WaitingMarket;
    struct Row {
        MarketState market;
        // From Closing, WaitingLogin, logged in again, Done by the trader,
        // Done with its market, WaitingFunds, WaitingMarket.
        std::array<std::pair<S, const char*>, 7> to;
    };
    const Row table[] = {
        {MarketState::Open, {{{S::Closing, "P"}, {S::WaitingLogin, ""}, {S::Closing, ""}, {S::Done, ""},
                              {S::Done, ""}, {S::WaitingFunds, ""}, {S::Closing, "P"}}}},
        // One logged in again waits for the market as any hedge, saying so
        // (it plans its start again once the market opens). One waiting to place
        // again is held quietly within its pace (at 500 ms of its refused
        // bet's send): a later pass says it.
        {MarketState::Suspended, {{{W, "T"}, {S::WaitingLogin, ""}, {W, "T"}, {S::Done, ""}, {S::Done, ""},
                                   {W, ""}, {W, "T"}}}},
        {MarketState::Inactive, {{{W, "T"}, {S::WaitingLogin, ""}, {W, "T"}, {S::Done, ""}, {S::Done, ""},
                                  {W, ""}, {W, "T"}}}},
        {MarketState::NotOpenHere, {{{W, "T"}, {S::WaitingLogin, ""}, {W, "T"}, {S::Done, ""}, {S::Done, ""},
                                     {W, ""}, {W, "T"}}}},
        {MarketState::Closed, {{{S::Done, "T"}, {S::Done, "T"}, {S::Done, "T"}, {S::Done, ""}, {S::Done, ""},
                                {S::Done, "T"}, {S::Done, "T"}}}},
    };
    for (const Row& row : table)
        for (size_t at = 0; at < from.size(); ++at) {
            const std::string where = std::string(closeStageName(stages[at])) + " (" + std::to_string(at) +
                                      ") in market state " + std::to_string(static_cast<int>(row.market));
            const CloseStep step = pass(from[at], passFacts(), row.market);
            EXPECT_EQ(step.close.stage(), row.to[at].first) << where;
            EXPECT_EQ(letters(step.actions), row.to[at].second) << where;
            // Told once: the next passes in the same market say nothing more.
            EXPECT_EQ(letters(pass(pass(step.close, passFacts(), row.market).close, passFacts(), row.market).actions),
                      row.market == MarketState::Open && row.to[at].second[0] == 'P' ? "P" : "")
                << where << ", passed again";
        }
    // Logged in again: held, it waits for the market (told once above), and
    // plans its start again only once the market's event says it opened.
    const Close heldAfresh = pass(from[2], passFacts(), MarketState::Suspended).close;
    EXPECT_EQ(from[2].hedgePassVerdict(passFacts(), 500, MarketState::Suspended), HedgePassVerdict::WaitsMarket);
    EXPECT_TRUE(heldAfresh.afresh());
    CloseFacts imageIn = factsAt(500, false);
    imageIn.restart = HedgeRestart{{{"c9", "lay", 2.9, 200, 200, "tick offset"}}, {}, {}};
    imageIn.market = MarketState::Suspended;
    EXPECT_EQ(letters(Close::step(heldAfresh, imageIn, event(E::LoopTurn)).actions), "");
    imageIn.market = MarketState::Open;
    const CloseStep opened = Close::step(heldAfresh, imageIn, market(MarketState::Open));
    EXPECT_EQ(letters(opened.actions), "KC");
    EXPECT_EQ(opened.close.stage(), S::Closing);
    // Nothing left to place: the market holds it without a word.
    EXPECT_EQ(letters(pass(from[0], passFacts(0, 0), MarketState::Suspended).actions), "");
    // Held, then open: it places what is left at once.
    const Close held = pass(from[0], passFacts(), MarketState::Suspended).close;
    EXPECT_EQ(letters(pass(held, passFacts(4, 4), MarketState::Open).actions), "P");
    EXPECT_EQ(pass(held, passFacts(4, 4), MarketState::Open).actions.at(0).placement.stakeCents, 400);

    // Its bet h5 refused as the market suspended while the book says open:
    // its passes in the "open" market place nothing until the stream says it
    // opened, or the refusal's hold has passed.
    const Close refusedHere = after(from[0], refused(Refusal::Suspended, "h5"), factsAt(100, false));
    ASSERT_EQ(refusedHere.stage(), S::WaitingMarket);
    auto passAt = [](const Close& hedge, int64_t nowMs) {
        CloseFacts facts = factsAt(nowMs, false);
        facts.hedgePass = passFacts();
        facts.market = MarketState::Open;
        return Close::step(hedge, facts, event(E::HedgePass));
    };
    const int64_t believed = 100 + Close::kSuspendedHoldMs;
    for (const int64_t nowMs : {int64_t(1500), int64_t(3000), believed - 1}) {
        EXPECT_EQ(refusedHere.hedgePassVerdict(passFacts(), nowMs, MarketState::Open), HedgePassVerdict::WaitsMarket);
        const CloseStep heldPass = passAt(refusedHere, nowMs);
        EXPECT_EQ(heldPass.close.stage(), S::WaitingMarket) << nowMs;
        EXPECT_EQ(letters(heldPass.actions), "") << "placed into the suspended market at " << nowMs << " ms";
    }
    EXPECT_EQ(letters(passAt(refusedHere, believed).actions), "P");
    const Close reopened = after(after(refusedHere, market(MarketState::Suspended)), market(MarketState::Open));
    EXPECT_EQ(letters(passAt(reopened, 1500).actions), "P");

    const CloseAction waits = pass(from[0], passFacts(), MarketState::Suspended).actions.at(0);
    EXPECT_EQ(waits.category, "Hedge");
    EXPECT_EQ(waits.text,
              "The hedge LAY @ 3.00 of selection 42 waits: market 1.23 is SUSPENDED, not open for betting. It "
              "hedges what is still open once the market opens.");
    EXPECT_EQ(pass(from[0], passFacts(), MarketState::Closed).actions.at(0).text,
              "The hedge LAY @ 3.00 of selection 42 could not close the position: market 1.23 has closed, so "
              "nothing more is sent to it. Please check the position.");
}

TEST(Close, APairedHedgesPassWaitsForItsWatchAndEndsWithIt) {
    const Close hedged(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    struct Row {
        HedgeWatch watch;
        HedgePassVerdict verdict;
        const char* says;
        S stage;
        bool afresh;
    };
    const std::vector<Row> table = {
        {HedgeWatch::Ready, HedgePassVerdict::Place, "P", S::Closing, false},
        {HedgeWatch::NotYet, HedgePassVerdict::Nothing, "", S::Closing, false},
        {HedgeWatch::Unpaired, HedgePassVerdict::Nothing, "", S::Closing, false},  // its watch was not read
        {HedgeWatch::Gone, HedgePassVerdict::PairEnded, "", S::Done, false},
        // Its watch waits for a login: it waits with it, saying so.
        {HedgeWatch::WaitsLogin, HedgePassVerdict::WaitsLogin, "W", S::WaitingLogin, false},
    };
    for (const Row& row : table) {
        HedgePassFacts facts = passFacts();
        facts.watch = row.watch;
        const std::string where = "watch " + std::to_string(static_cast<int>(row.watch));
        EXPECT_EQ(hedged.hedgePassVerdict(facts, 500), row.verdict) << where;
        const CloseStep step = pass(hedged, facts);
        EXPECT_EQ(letters(step.actions), row.says) << where;
        EXPECT_EQ(step.close.stage(), row.stage) << where;
        EXPECT_EQ(step.close.afresh(), row.afresh) << where;
        if (row.stage == S::Done) {
            EXPECT_EQ(step.close.end(), CloseEnd::PairEnded) << where;
        }
    }
    // The watch's own pass places and says nothing, even with the market not open.
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    HedgePassFacts ready = passFacts();
    ready.watch = HedgeWatch::Ready;
    for (const std::optional<MarketState> marketState :
         {std::optional<MarketState>(), std::optional<MarketState>(MarketState::Suspended)})
        EXPECT_EQ(letters(pass(Close(watchSetup), ready, marketState).actions), "");
}

// Either record of a paired hedge that ends asks for the other's end (E),
// whatever ended it: the trader's cancel or bet, its position flat, its
// market closed. Not so when a new hedge replaced it (the new one's start
// settles the pair), when it ends as the other record did, or for a hedge
// that has no pair.
TEST(Close, APairedHedgeThatEndsEndsItsOtherRecord) {
    CloseSetup watchSetup = hedgeSetup(-1, HedgeRole::Watch, "42");
    watchSetup.selection = "43";
    const Close hedged(hedgeSetup(-1, HedgeRole::Hedged, "43")), watch(watchSetup), single(hedgeSetup());
    HedgePassFacts flat = passFacts(0, 0);
    flat.sideSettled = flat.runnerSettled = flat.pairedSettled = true;
    flat.watch = HedgeWatch::Ready;
    CloseFacts flatPass = factsAt(500, false);
    flatPass.hedgePass = flat;
    const CloseFacts none = factsAt(500, false);
    const struct {
        const char* what;
        CloseEvent event;
        const CloseFacts* facts;
        bool ends;
    } cases[] = {
        {"the trader's cancel of its bet", cancelOfBet("h1", "Hedge", 500), &none, true},
        {"the trader's bet", event(E::TraderBet), &none, true},
        {"its market closed", market(MarketState::Closed), &none, true},
        {"a new hedge", event(E::Hedged), &none, false},
        {"the other record ended", event(E::PairEnded), &none, false},
    };
    auto endsPair = [](const CloseStep& step) {
        return std::count_if(step.actions.begin(), step.actions.end(), [](const CloseAction& action) {
            return action.kind == CloseAction::Kind::EndPair;
        });
    };
    for (const auto& c : cases)
        for (const Close* record : {&hedged, &watch}) {
            const std::string where = std::string(c.what) + (record == &watch ? " (watch)" : " (hedged)");
            const CloseStep step = Close::step(*record, *c.facts, c.event);
            ASSERT_EQ(step.close.stage(), S::Done) << where;
            EXPECT_EQ(endsPair(step), c.ends ? 1 : 0) << where;
            // Unpaired, nothing to end beside it.
            EXPECT_EQ(endsPair(Close::step(single, *c.facts, c.event)), 0) << where;
        }
    // Its pass finds the pair flat: done, and the watch goes with it.
    const CloseStep flatStep = Close::step(hedged, flatPass, event(E::HedgePass));
    ASSERT_EQ(flatStep.close.end(), CloseEnd::Closed);
    EXPECT_EQ(endsPair(flatStep), 1);
    // An event that leaves it open, or reaches it done, asks nothing.
    EXPECT_EQ(endsPair(Close::step(hedged, none, event(E::Report))), 0);
    const Close ended = Close::step(hedged, none, event(E::TraderBet)).close;
    EXPECT_EQ(endsPair(Close::step(ended, none, event(E::Report))), 0);
}

// The trader's act (a cancel, a bet, a report that shows either) ends a
// hedge; it says so (T) unless the matched position before that act was flat
// by its payout at its price: it had nothing left to close. A paired hedge's
// position is the pair's, never flat by one runner's.
TEST(Close, AHedgeTheTraderEndsSaysSoOnlyIfItHadSomethingLeftToClose) {
    const Close single(hedgeSetup()), paired(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    Position flat, open, nearlyFlat;
    flat.count(Side::Back, 3.0, 1000);
    flat.count(Side::Lay, 3.05, 983);  // W -0.15, L -0.17: the hedge's 9.83 at 3.05
    open.count(Side::Back, 3.0, 1000);
    nearlyFlat.win = -15;
    nearlyFlat.lose = -19;  // 0.04 apart: 0.0133 of stake at 3.00
    HedgeReportedBet traders;
    traders.betId = "n1";
    traders.reference = "ref-n1";
    traders.strategy = "original";
    const struct {
        const char* what;
        std::optional<Position> position;
        const char* says;
    } positions[] = {
        {"flat", flat, ""},
        {"a cent's stake left", nearlyFlat, "T"},
        {"open", open, "T"},
        {"not measured", std::nullopt, "T"},
    };
    for (const auto& p : positions)
        for (const CloseEvent& act : {cancelOf(CancelScope::Selection), event(E::TraderBet), event(E::Report)}) {
            CloseFacts facts = factsAt(500, false);
            facts.positionBefore = p.position;
            if (act.kind == E::Report) facts.reported = traders;
            const std::string where = std::string(p.what) + ", " + closeEventName(act.kind);
            const CloseStep step = Close::step(single, facts, act);
            ASSERT_EQ(step.close.stage(), S::Done) << where;
            EXPECT_EQ(letters(step.actions), p.says) << where;
            EXPECT_EQ(letters(Close::step(paired, facts, act).actions), "TE") << where << " (paired)";
        }
}

// A record of a paired hedge whose other record ended ends too, unless the
// other runner holds a new paired hedge of the two in the other role (it
// keeps both halves again); a record not paired with that runner does not.
TEST(Close, APairedHedgesRecordEndsWithItsPairUnlessANewPairKeepsIt) {
    const Close hedged(hedgeSetup(-1, HedgeRole::Hedged, "43"));
    auto on43 = [](HedgeRole role, const std::string& paired) {
        CloseSetup setup = hedgeSetup(-1, role, paired);
        setup.selection = "43";
        return Close(setup);
    };
    const Close newWatch = on43(HedgeRole::Watch, "42"), newHedged = on43(HedgeRole::Hedged, "42"),
                elsewhere = on43(HedgeRole::Watch, "44"), single(hedgeSetup());
    const struct {
        const char* what;
        const Close* record;
        const char* partner;
        const Close* other;
        bool ends;
    } cases[] = {
        {"the other runner holds none", &hedged, "43", nullptr, true},
        {"a new pair of the two keeps it", &hedged, "43", &newWatch, false},
        {"the other runner's hedge in the same role", &hedged, "43", &newHedged, true},
        {"the other runner's hedge paired elsewhere", &hedged, "43", &elsewhere, true},
        {"not its pair's runner", &hedged, "44", nullptr, false},
        {"a hedge with no pair", &single, "43", nullptr, false},
        {"a stop", nullptr, "43", nullptr, false},
    };
    const Close stop(stopSetup());
    for (const auto& c : cases)
        EXPECT_EQ((c.record ? *c.record : stop).endsWithPair(c.partner, c.other), c.ends) << c.what;
}

TEST(Close, AReportToAHedgeEndsItOnlyForTheTradersAct) {
    // The hedge cancelled c1 at its start; the runner held 200 cents of h9 cancelled then.
    CloseSetup setup = hedgeSetup();
    setup.account = "A";
    setup.hedge.cancelled.push_back({"c1", "lay", 3.0, 500});
    setup.hedge.cancelledBefore["h9"] = 200;
    auto bet = [](const char* betId, const char* strategy, int64_t cancelledCents, const char* parent = "",
                  bool moved = false, const char* account = "") {
        HedgeReportedBet reported;
        reported.account = account;
        reported.betId = betId;
        reported.reference = std::string("ref-") + betId;
        reported.strategy = strategy;
        reported.parent = parent;
        reported.cancelledCents = cancelledCents;
        reported.moved = moved;
        return reported;
    };
    HedgeReportedBet knownByReference = bet("n1", "original", 0);
    knownByReference.reference = "b1";
    struct Row {
        const char* what;
        HedgeReportedBet bet;
        E act;
    };
    const std::vector<Row> table = {
        {"a bet of its strategy cancelled", bet("h9", "HEDGE", 300), E::TraderCancel},
        {"a bet of its strategy cancelled no more than before it", bet("h9", "Hedge", 200), E::Report},
        {"a bet of its strategy cancelled by a re-price", bet("h9", "Hedge", 300, "", true), E::Report},
        {"a bet of its strategy it cancelled itself", bet("c1", "Hedge", 500), E::Report},
        {"a bet of its strategy matched, nothing cancelled", bet("h9", "Hedge", 0), E::Report},
        {"a new bet of the trader's", bet("n1", "original", 0), E::TraderBet},
        {"a new bet of the hedge's account", bet("n1", "original", 0, "", false, "A"), E::TraderBet},
        {"a new bet of another account", bet("n1", "original", 0, "", false, "B"), E::Report},
        {"a bet it knew", bet("b1", "original", 300), E::Report},
        {"a bet it knew by its reference", knownByReference, E::Report},
        {"a follow-up of a bet it knew", bet("f1", "Hedge", 300, "b1"), E::Report},
        {"a follow-up of a bet it did not know", bet("f1", "Hedge", 300, "n1"), E::TraderBet},
        {"a bet that is its own tool's original", bet("h9", "Hedge", 300, "h9"), E::TraderCancel},
    };
    const Close hedge(setup);
    CloseSetup watchSetup = setup;
    watchSetup.hedge.role = HedgeRole::Watch;
    watchSetup.hedge.pairedWith = "43";
    watchSetup.kind = CloseKind::HedgePaired;
    const Close watch(watchSetup);
    for (const Row& row : table) {
        EXPECT_EQ(hedge.traderActIn(row.bet), row.act) << row.what;
        CloseFacts facts = factsAt(500, false);
        facts.reported = row.bet;
        const bool ends = row.act != E::Report;
        const CloseEnd why = row.act == E::TraderCancel ? CloseEnd::TraderCancel : CloseEnd::TraderBet;
        for (const Close* from : {&hedge, &watch}) {
            const CloseStep step = Close::step(*from, facts, event(E::Report));
            // Ended, it says so (its watch too: the trader's act is said on
            // its runner), and the watch's end ends the pair's other record.
            EXPECT_EQ(letters(step.actions), !ends ? "" : from == &watch ? "TE" : "T") << row.what;
            EXPECT_EQ(step.close.stage(), ends ? S::Done : S::Closing) << row.what;
            EXPECT_EQ(step.close.end(), ends ? why : CloseEnd::None) << row.what;
            EXPECT_EQ(step.close.kept(), ends) << row.what;
            // Nothing was left to close: it ends quietly.
            facts.closed = true;
            EXPECT_EQ(letters(Close::step(*from, facts, event(E::Report)).actions), !ends || from == &hedge ? "" : "E")
                << row.what;
            facts.closed = false;
        }
    }
    EXPECT_EQ(Close::step(hedge, [&] {
                  CloseFacts facts = factsAt(500, false);
                  facts.reported = bet("h9", "Hedge", 300);
                  return facts;
              }(), event(E::Report)).actions.at(0).text,
              "A hedge bet on selection 42 was cancelled, so the hedge no longer closes what is left.");
}

// Logged in again, a hedge plans its start from the login's order image: a
// bet of its strategy that image reports cancelled (an earlier hedge's, or
// one cancelled while no session was held) is part of the picture it plans
// from, not the trader's cancel of it; a new bet of the trader's still ends it.
TEST(Close, AHedgeLoggedInAgainTakesTheImagesCancelsAsItsPicture) {
    CloseSetup setup = hedgeSetup();
    setup.hedge.cancelledBefore["h9"] = 200;
    const Close waiting = Close::step(Close(setup), factsAt(100, false), event(E::SessionEnded)).close;
    ASSERT_EQ(waiting.stage(), S::WaitingLogin);
    const Close again = Close::step(waiting, factsAt(200, false), event(E::LoggedIn)).close;
    ASSERT_TRUE(again.afresh());
    HedgeReportedBet cancelled;
    cancelled.betId = "h9";
    cancelled.reference = "ref-h9";
    cancelled.strategy = "Hedge";
    cancelled.cancelledCents = 300;
    HedgeReportedBet traders;
    traders.betId = "n1";
    traders.reference = "ref-n1";
    traders.strategy = "original";
    EXPECT_EQ(waiting.traderActIn(cancelled), E::TraderCancel) << "before the login";
    EXPECT_EQ(again.traderActIn(cancelled), E::Report);
    EXPECT_EQ(again.traderActIn(traders), E::TraderBet);
    CloseFacts facts = factsAt(300, false);
    facts.reported = cancelled;
    const CloseStep step = Close::step(again, facts, event(E::Report));
    EXPECT_EQ(step.close.stage(), S::Closing);
    EXPECT_EQ(step.close.end(), CloseEnd::None);
    EXPECT_EQ(letters(step.actions), "");
}

TEST(CloseBook, StepsAHedgesPassWithTheFactsItsCallerMeasured) {
    CloseBook book;
    book.open(stopSetup("42"));
    const CloseBook::Id hedge = book.open(hedgeSetup());
    MarketState standing = MarketState::Suspended;
    const CloseBook::FactsOf measured = [hedge, &standing](const std::string&, const std::vector<Close>&,
                                                           const std::vector<CloseBook::Id>&) {
        CloseBook::SelectionFacts taken;
        taken.closes[hedge].hedgePass = passFacts(4, 4);
        taken.market = standing;
        return taken;
    };
    // The market its caller found holds it, as it holds a stop, until it opens.
    const std::vector<CloseBook::Order> held = book.post("42", event(E::HedgePass), 400, measured, hedge);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].action.kind, CloseAction::Kind::Tell);
    EXPECT_EQ(book.find(hedge)->stage(), S::WaitingMarket);
    standing = MarketState::Open;
    const std::vector<CloseBook::Order> orders = book.post("42", event(E::HedgePass), 500, measured, hedge);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, hedge);
    EXPECT_EQ(orders[0].action.kind, CloseAction::Kind::Place);
    EXPECT_EQ(orders[1].action.kind, CloseAction::Kind::KeepHedged);
    EXPECT_EQ(orders[0].action.placement.stakeCents, 400);
    EXPECT_EQ(orders[0].setup.hedge.strategy, "Hedge") << "the order carries the strategy its bet is placed under";
}

// A new hedge's opening ends every earlier hedge of the runners it closes,
// in one act of the book: an open one (as Hedged), one kept for its bets (let
// go, giving nothing back), and the other record of an earlier paired hedge
// on a third runner (PairEnded); a stop, another runner's hedge and a paired
// hedge's record whose pair is not ended are left alone. Letting a kept hedge
// go forgets the records ended so far ("forgotten": ended, none open). Only
// its own account's hedges end (the earlier ones are account A's): another
// account's new hedge leaves every one of them as it was, and one of no
// account known is any account's.
TEST(CloseBook, AHedgesOpeningEndsEveryEarlierHedgeOfItsRunners) {
    auto on = [](const std::string& selection, HedgeRole role = HedgeRole::Hedged, const std::string& paired = "",
                 const std::string& account = "A") {
        CloseSetup setup = hedgeSetup(-1, role, paired);
        setup.selection = selection;
        setup.account = account;
        return setup;
    };
    struct Row {
        const char* what;
        std::optional<CloseSetup> watch;  // the new hedge on 42 pairs with it
        std::vector<const char*> ended;   // of the earlier records, by name below: how each ended ("" open)
        std::string account = "A";        // the new hedge's
    };
    // The earlier records: a hedge of 42 paired with 44 (its watch on 44), a
    // hedge of 43 kept for its bets, a hedge of 45 paired with 46, a stop of 42.
    const std::vector<Row> rows = {
        {"a hedge of 42 alone", std::nullopt, {"Hedged", "PairEnded", "kept", "", "", ""}},
        {"a hedge of 42 paired with 43", on("43", HedgeRole::Watch, "42"),
         {"forgotten", "PairEnded", "forgotten", "", "", ""}},
        {"a hedge of 42 paired with 44", on("44", HedgeRole::Watch, "42"), {"Hedged", "Hedged", "kept", "", "", ""}},
        {"account B's hedge of 42 alone", std::nullopt, {"", "", "kept", "", "", ""}, "B"},
        {"account B's hedge of 42 paired with 43", on("43", HedgeRole::Watch, "42", "B"),
         {"", "", "kept", "", "", ""}, "B"},
        {"a hedge of no account known of 42 alone", std::nullopt, {"Hedged", "PairEnded", "kept", "", "", ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CloseBook book;
        const CloseBook::Id paired = book.open(on("42", HedgeRole::Hedged, "44"));
        const CloseBook::Id watch = book.open(on("44", HedgeRole::Watch, "42"));
        const CloseBook::Id kept = book.open(on("43"));
        book.post("43", event(E::Sent, "h1"), 0, nullptr, kept);
        book.post("43", cancelOf(CancelScope::Selection), 0, nullptr, kept);
        ASSERT_TRUE(book.find(kept)->kept());
        const CloseBook::Id other = book.open(on("45", HedgeRole::Hedged, "46"));
        const CloseBook::Id otherWatch = book.open(on("46", HedgeRole::Watch, "45"));
        const CloseBook::Id stop = book.open(stopSetup("42"));
        const CloseSetup asked = row.watch ? on("42", HedgeRole::Hedged, row.watch->selection, row.account)
                                           : on("42", HedgeRole::Hedged, "", row.account);
        const CloseBook::Opened opened = book.openHedge(asked, row.watch, 0);
        EXPECT_TRUE(opened.orders.empty()) << letters([&] {
            std::vector<CloseAction> actions;
            for (const CloseBook::Order& order : opened.orders) actions.push_back(order.action);
            return actions;
        }());
        const std::vector<CloseBook::Id> earlier = {paired, watch, kept, other, otherWatch, stop};
        for (size_t at = 0; at < earlier.size(); ++at) {
            const std::optional<Close> found = book.find(earlier[at]);
            if (!found) {
                EXPECT_EQ("forgotten", row.ended[at]) << "earlier record " << at;
                continue;
            }
            const Close& close = *found;
            const std::string how = close.open()                          ? ""
                                    : close.end() == CloseEnd::Hedged    ? "Hedged"
                                    : close.end() == CloseEnd::PairEnded ? "PairEnded"
                                    : !close.kept()                      ? "let go"
                                                                         : "kept";
            EXPECT_EQ(how, row.ended[at]) << "earlier record " << at;
        }
        ASSERT_TRUE(book.find(opened.hedge));
        EXPECT_TRUE(book.find(opened.hedge)->open());
        EXPECT_EQ(opened.watch != 0, row.watch.has_value());
        if (row.watch) {
            EXPECT_TRUE(book.find(opened.watch)->open());
        }
        // The hedge each account's session acts for on 42: the new one for its own.
        const auto forNew = book.hedgeFor("42", row.account, true);
        ASSERT_TRUE(forNew);
        EXPECT_EQ(forNew->first, opened.hedge);
        if (row.account == "B") {
            const auto forA = book.hedgeFor("42", "A", true);
            ASSERT_TRUE(forA);
            EXPECT_EQ(forA->first, paired) << "account B's hedge took account A's place";
        }
    }
}

TEST(CloseBook, KeepsAHedgeTheTraderEndedUntilItsBetsEndAndHandsOpenHedgesOver) {
    CloseBook book;
    book.open(stopSetup("42"));
    const CloseBook::Id hedge = book.open(hedgeSetup());
    book.post("42", event(E::Sent, "h1"), 0, nullptr, hedge);
    CloseSetup replacedSetup = hedgeSetup();
    replacedSetup.selection = "44";
    const CloseBook::Id replaced = book.open(replacedSetup);
    CloseSetup otherSetup = hedgeSetup();
    otherSetup.selection = "43";
    book.open(otherSetup);
    EXPECT_EQ(book.hedgesOf("42").size(), 1u);
    EXPECT_EQ(book.hedgesOf("42")[0].first, hedge) << "a stop is no hedge";

    book.post("42", cancelOf(CancelScope::Selection), 0, nullptr, hedge);
    book.post("44", event(E::Hedged), 0, nullptr, replaced);
    book.prune();
    EXPECT_FALSE(book.find(replaced)) << "a hedge a new one replaced gives nothing back";
    ASSERT_TRUE(book.find(hedge)) << "a hedge the trader ended waits for its bets";
    EXPECT_EQ(book.openCloses("42").size(), 1u) << "the stop";
    EXPECT_EQ(book.hedgesOf("42").size(), 1u);
    // Its bets' moves still reach it; then they end and it is let go.
    book.post("42", repriced("h1", "h2"), 0, nullptr);
    EXPECT_TRUE(book.find(hedge)->ownsBet("h2"));
    book.post("42", event(E::BetsEnded), 0, nullptr);
    book.prune();
    EXPECT_FALSE(book.find(hedge));
    // One hedge a selection is kept: a second the trader ends lets the first
    // go as it is (it gives nothing back), whichever cancel ended it.
    const CloseBook::Id first = book.open(hedgeSetup());
    book.post("42", event(E::Sent, "h1"), 0, nullptr, first);
    book.post("42", cancelOfBet("h1", "Hedge", 500), 0, nullptr);
    ASSERT_TRUE(book.find(first)->kept());
    const CloseBook::Id second = book.open(hedgeSetup());
    const std::vector<CloseBook::Order> told = book.post("42", cancelOf(CancelScope::Side, Side::Lay), 0, nullptr);
    EXPECT_TRUE(book.find(second)->kept());
    EXPECT_FALSE(book.find(first)->kept()) << "two hedges kept for their bets";
    for (const CloseBook::Order& order : told)
        EXPECT_NE(order.action.kind, CloseAction::Kind::GiveBack) << "the first gave its take-over back";
    book.post("42", event(E::BetsEnded), 0, nullptr);

    // A logout hands the open hedges of a selection over, as they stand.
    book.post("43", event(E::SessionEnded), 0, nullptr);
    const std::vector<Close> handed = book.handOverHedges("43");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(book.hedgesOf("43").empty());
    CloseBook next;
    const CloseBook::Id adopted = next.adopt(handed[0]);
    EXPECT_EQ(next.find(adopted)->stage(), S::WaitingLogin);
    next.post("43", event(E::LoggedIn), 0, nullptr, adopted);
    EXPECT_TRUE(next.find(adopted)->afresh());
}

// A kept hedge whose step answers GiveBack closed nothing: the book gives its
// take-over back as the step returns, each bet's hedged stake as it was
// before (0 forgets it), its retired follow-ups before those filed since,
// the unreported matches as kept then; one whose bet matched gives nothing.
TEST(CloseBook, AHedgeThatClosedNothingHasItsTakeOverGivenBackByTheBook) {
    using Stands = std::map<std::string, HedgeBetStand>;
    for (const bool matched : {false, true}) {
        SCOPED_TRACE(matched ? "its bet matched" : "its bet ended unmatched");
        CloseSetup setup = hedgeSetup();
        HedgeTakeover& before = setup.hedge.takenOverAtStart;
        before.bets["b1"].hedgedCents = 400;
        before.bets["b1"].followUps = {"TP1"};
        before.bets["b2"];
        before.unreportedBack = {100, {{300, 100}}};
        CloseBook book;
        const CloseBook::Id hedge = book.open(setup);
        book.post("42", event(E::Sent, "h1"), 0, nullptr, hedge);
        CloseBook::HedgeFiling taken;
        taken.hedged = {{"b1", 1000}, {"b2", 500}};
        taken.retire = {"b1"};
        taken.unreportedBack = HedgedUnreported{};
        book.fileHedging("42", taken);
        book.fileFollowUp("42", "b1", "TP2");
        book.post("42", cancelOf(CancelScope::Selection), 0, nullptr, hedge);
        ASSERT_TRUE(book.find(hedge)->kept());

        const CloseBook::FactsOf ended = [hedge, matched](const std::string&, const std::vector<Close>&,
                                                          const std::vector<CloseBook::Id>&) {
            CloseBook::SelectionFacts facts;
            facts.closes[hedge].ownBets = Stands{{"h1", HedgeBetStand{matched, false}}};
            return facts;
        };
        book.post("42", event(E::Report), 0, ended, hedge);
        EXPECT_FALSE(book.find(hedge).has_value()) << "a kept hedge let go is forgotten";
        EXPECT_EQ(book.hedgedCents("42", "b1"), matched ? 1000 : 400);
        EXPECT_EQ(book.hedgedCents("42", "b2"), matched ? 500 : 0);
        EXPECT_EQ(book.followUps("42", "b1"),
                  matched ? CloseBook::FollowUps{"TP2"} : (CloseBook::FollowUps{"TP1", "TP2"}));
        EXPECT_EQ(book.unreported("42", Side::Back).cents, matched ? 0 : 100);
    }
}

// The book: the facts of a selection are taken once an event, its closes
// planned as one, and a market-wide event reaches every selection.
TEST(CloseBook, StepsEverySelectionsClosesOnOneTakingOfItsFacts) {
    CloseBook book;
    const CloseBook::Id a = book.open(stopSetup("42"));
    const CloseBook::Id b = book.open(stopSetup("42"));
    const CloseBook::Id c = book.open(stopSetup("43"));
    int taken = 0;
    // Each close is its own lay of 10 at 3.15 over a back of 10 at 3.00: two
    // on one selection would lay 20, so the joint plan places one.
    const CloseBook::FactsOf facts = [&taken](const std::string&, const std::vector<Close>&,
                                              const std::vector<CloseBook::Id>& ids) {
        ++taken;
        return backOfTenStoppedAt315(ids);
    };
    std::vector<CloseBook::Order> orders = book.post("42", event(E::Fired), 0, facts, a);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].id, a);
    EXPECT_EQ(orders[0].action.placement.stakeCents, 1000);
    EXPECT_EQ(book.find(b)->stage(), S::Armed) << "only the stop that fired";
    EXPECT_TRUE(book.post("42", event(E::Fired), 0, facts, b).empty())
        << "the selection's stops are planned as one: the first lays it all";
    EXPECT_EQ(book.find(b)->stage(), S::Closing);
    EXPECT_EQ(book.find(c)->stage(), S::Armed) << "another selection's stop";
    taken = 0;
    orders = book.post("42", event(E::PriceTick), 0, facts);
    EXPECT_EQ(taken, 1) << "once for the two closes";
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].id, a);

    taken = 0;
    orders = book.postAll(market(MarketState::Closed), 10, facts);
    EXPECT_EQ(taken, 2) << "once for each selection";
    EXPECT_EQ(orders.size(), 3u) << "one red entry for each close, armed (43's) or fired";
    EXPECT_TRUE(book.openCloses().empty());
    EXPECT_TRUE(book.postAll(event(E::LoopTurn), 5000, facts).empty()) << "nothing more for a closed market";
    book.prune();
    EXPECT_EQ(book.find(a)->end(), CloseEnd::MarketClosed) << "a done stop's record says it is over";
    book.forget("42");
    EXPECT_FALSE(book.find(a).has_value());
    EXPECT_TRUE(book.find(c).has_value()) << "another selection's";
}

// A whole position's hedge the trader asked takes the selection's stops over
// at its first pass (once its cancels are answered): until then a fired stop
// lays nothing beside it (its lay would close what the hedge closes); once
// that pass retired their follow-ups, the stops plan as ever. A hedge of
// part holds no stop.
TEST(CloseBook, AHedgeTheTraderAskedHoldsTheStopsPlacementsUntilItsFirstPass) {
    // The hedge is account A's; it holds only its own account's stops.
    struct Row {
        const char* what;
        int64_t partCents;
        const char* stopAccount;
        bool held;
    };
    const std::vector<Row> rows = {
        {"the whole position", -1, "A", true},
        {"a part", 500, "A", false},
        {"the whole position, another account's stop", -1, "B", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int64_t partCents = row.partCents;
        CloseBook book;
        CloseSetup stopped315 = stopSetup("42");
        stopped315.account = row.stopAccount;
        const CloseBook::Id stop = book.open(stopped315);
        CloseSetup askedSetup = hedgeSetup(partCents);
        askedSetup.account = "A";
        askedSetup.hedge.asked = true;
        askedSetup.hedge.cancelled.clear();
        const CloseBook::Id hedge = book.open(askedSetup);
        // Planned its start: nothing to cancel on its side.
        const CloseBook::FactsOf runner = [hedge](const std::string&, const std::vector<Close>&,
                                                  const std::vector<CloseBook::Id>&) {
            CloseBook::SelectionFacts taken;
            taken.market = MarketState::Open;
            taken.closes[hedge].restart.emplace();
            return taken;
        };
        book.post("42", event(E::HedgeAsked), 0, runner, hedge);
        ASSERT_FALSE(book.find(hedge)->afresh());
        const CloseBook::FactsOf stopped = [](const std::string&, const std::vector<Close>&,
                                              const std::vector<CloseBook::Id>& ids) {
            return backOfTenStoppedAt315(ids);
        };
        auto stopLays = [&book, &stopped, stop](E kind) {
            const std::optional<CloseBook::Id> only = kind == E::Fired ? std::optional<CloseBook::Id>(stop) : std::nullopt;
            for (const CloseBook::Order& order : book.post("42", event(kind), 0, stopped, only))
                if (order.id == stop && order.action.kind == CloseAction::Kind::Place) return true;
            return false;
        };
        EXPECT_EQ(stopLays(E::Fired), !row.held) << "the stop laid beside the hedge taking it over";
        const CloseBook::FactsOf measured = [hedge](const std::string&, const std::vector<Close>&,
                                                    const std::vector<CloseBook::Id>&) {
            CloseBook::SelectionFacts taken;
            taken.market = MarketState::Open;
            taken.closes[hedge].hedgePass = passFacts();
            return taken;
        };
        book.post("42", event(E::HedgePass), 500, measured, hedge);
        EXPECT_FALSE(book.find(hedge)->retiresAtPass());
        EXPECT_TRUE(stopLays(E::PriceTick)) << "its first pass done, the stop still held";
    }
}

// The book gives every close the market's status its facts give: a suspended
// or inactive market holds every close of the selection, one not open in the
// program has each say so once, and a close that waited for the market
// places once the facts say it is open.
TEST(CloseBook, PlansWithTheMarketsStatusItsFactsGive) {
    CloseBook book;
    const CloseBook::Id id = book.open(stopSetup("42"));
    std::optional<MarketState> status = MarketState::Suspended;
    const CloseBook::FactsOf facts = [&status](const std::string&, const std::vector<Close>&,
                                               const std::vector<CloseBook::Id>& ids) {
        CloseBook::SelectionFacts out = backOfTenStoppedAt315(ids);
        out.market = status;
        return out;
    };
    CloseEvent fired = event(E::Fired);
    fired.price = 3.15;
    for (const MarketState held : {MarketState::Suspended, MarketState::Inactive}) {
        status = held;
        EXPECT_TRUE(book.post("42", fired, 0, facts, id).empty()) << "fired into a market not open";
        EXPECT_TRUE(book.post("42", event(E::LoopTurn), 5000, facts).empty()) << "placed while not open";
        EXPECT_EQ(book.find(id)->stage(), S::WaitingMarket);
    }
    // Not open in the program: it says so once, as it has a lay to place.
    status = MarketState::NotOpenHere;
    std::vector<CloseBook::Order> told = book.post("42", event(E::LoopTurn), 5000, facts);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].action.kind, CloseAction::Kind::Tell);
    EXPECT_NE(told[0].action.text.find("is not open in Quillon"), std::string::npos) << told[0].action.text;
    EXPECT_TRUE(book.post("42", event(E::LoopTurn), 5100, facts).empty());
    status = MarketState::Open;
    const std::vector<CloseBook::Order> orders = book.post("42", event(E::PriceTick), 6000, facts);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].action.kind, CloseAction::Kind::Place);
    EXPECT_EQ(orders[0].action.placement.stakeCents, 1000);
    EXPECT_EQ(book.find(id)->stage(), S::Closing);
    // An event with no facts leaves the stage as the last word of the market put it.
    book.post("42", market(MarketState::Suspended), 6100, nullptr);
    book.post("42", event(E::LoggedIn), 6200, nullptr);
    EXPECT_EQ(book.find(id)->stage(), S::WaitingMarket);
}

// With no session held, a fired stop waits for the login and hears of the
// market only the status that ends it: a suspended market does not hold it
// (its plan still asks to place: the caller finds no session to send it
// with), a closed one ends it.
TEST(CloseBook, WithNoSessionHeldOnlyAClosedMarketReachesTheCloses) {
    const struct {
        MarketState status;
        S stage;
        CloseAction::Kind kind;
    } cases[] = {{MarketState::Suspended, S::Closing, CloseAction::Kind::Place},
                 {MarketState::Closed, S::Done, CloseAction::Kind::Joined}};
    for (const auto& c : cases) {
        CloseBook book;
        const CloseBook::Id id = book.open(stopSetup("42"));
        const CloseBook::FactsOf facts = [&c](const std::string&, const std::vector<Close>&,
                                              const std::vector<CloseBook::Id>& ids) {
            CloseBook::SelectionFacts out = backOfTenStoppedAt315(ids);
            out.market = c.status;
            out.sessionHeld = false;
            return out;
        };
        CloseEvent fired = event(E::Fired);
        fired.price = 3.15;
        const std::vector<CloseBook::Order> orders = book.post("42", fired, 0, facts, id);
        EXPECT_EQ(book.find(id)->stage(), c.stage) << closeStageName(c.stage);
        ASSERT_EQ(orders.size(), 1u) << closeStageName(c.stage);
        EXPECT_EQ(orders[0].action.kind, c.kind) << closeStageName(c.stage);
    }
}

// A stop's record is found by its bet, the latest first, open or done; a
// done hedge is pruned; a record handed over is filed as it stands.
TEST(CloseBook, KeepsEachStopsLatestRecordAndAdoptsOneHandedOver) {
    CloseBook book;
    EXPECT_FALSE(book.stopRecord("42", "b1").has_value());
    const CloseBook::Id first = book.open(stopSetup());
    book.post("42", event(E::Hedged), 0, nullptr, first);
    ASSERT_TRUE(book.stopRecord("42", "b1").has_value());
    EXPECT_EQ(book.stopRecord("42", "b1")->first, first);
    EXPECT_EQ(book.stopOf("42", "b1"), 0u) << "none open";
    EXPECT_FALSE(book.stopRecord("43", "b1").has_value()) << "another selection's bet";

    CloseSetup hedgeSetup = stopSetup();
    hedgeSetup.kind = CloseKind::Hedge;
    const CloseBook::Id hedge = book.open(hedgeSetup);
    book.post("42", event(E::Hedged), 0, nullptr, hedge);
    book.prune();
    EXPECT_FALSE(book.find(hedge).has_value());
    EXPECT_TRUE(book.find(first).has_value());

    const CloseBook::Id again = book.open(stopSetup());  // armed again
    EXPECT_EQ(book.stopRecord("42", "b1")->first, again);
    EXPECT_EQ(book.stopRecord("42", "b1")->second.stage(), S::Armed);

    const Close handed = after(after(stopInEachStage()[4], event(E::HandedOver)), event(E::SessionEnded));
    CloseBook other;
    const CloseBook::Id adopted = other.adopt(handed);
    EXPECT_EQ(other.find(adopted)->stage(), S::WaitingLogin);
    EXPECT_TRUE(other.find(adopted)->handedOver());
    EXPECT_EQ(other.stopOf("42", "b1"), adopted);
}

// One original's hedged stake, and one side's unreported matches, filed alone.
void fileHedged(CloseBook& book, const std::string& selection, const std::string& original, int64_t cents) {
    CloseBook::HedgeFiling filing;
    filing.hedged[original] = cents;
    book.fileHedging(selection, filing);
}
void keepUnreported(CloseBook& book, const std::string& selection, Side side, HedgedUnreported pool) {
    CloseBook::HedgeFiling filing;
    (side == Side::Back ? filing.unreportedBack : filing.unreportedLay) = std::move(pool);
    book.fileHedging(selection, filing);
}

// An original's follow-ups: its take-profits, filed by the caller, its
// stop's placements, filed by the stop's Sent, and a moved follow-up's new
// bet, filed by its Repriced (a hedge's bets, moved or not, are no one's
// follow-ups), in the order placed. A hedge's take-over retires them and its
// give-back puts them before those placed since; a logout hands them over
// whole, and the selection's clearing forgets them.
TEST(CloseBook, KeepsEachOriginalsFollowUpsWithItsStopsPlacementsAmongThem) {
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup());
    CloseSetup hedgeSetup = stopSetup();
    hedgeSetup.kind = CloseKind::Hedge;
    const CloseBook::Id hedge = book.open(hedgeSetup);
    book.fileFollowUp("42", "b1", "TP1");
    book.post("42", closeEventOf(E::Sent, "SL1"), 0, nullptr, stop);
    book.post("42", closeEventOf(E::Sent, "H1"), 0, nullptr, hedge);
    book.fileFollowUp("42", "b1", "TP1");  // a repeated reference is filed again
    CloseEvent moved = closeEventOf(E::Repriced, "TP1m");
    moved.replaced = "TP1";
    moved.followUp = true;
    moved.original = "b1";
    book.post("42", moved, 0, nullptr);
    CloseEvent hedgeMoved = closeEventOf(E::Repriced, "H1m");
    hedgeMoved.replaced = "H1";
    book.post("42", hedgeMoved, 0, nullptr);
    EXPECT_EQ(book.followUps("42", "b1"), (CloseBook::FollowUps{"TP1", "SL1", "TP1", "TP1m"}));
    EXPECT_TRUE(book.followUps("43", "b1").empty()) << "another selection's";
    EXPECT_TRUE(book.followUps("42", "b2").empty()) << "another bet's";

    CloseBook::HedgeFiling retire;
    retire.retire = {"b1"};
    book.fileHedging("42", retire);
    EXPECT_TRUE(book.followUps("42", "b1").empty());
    EXPECT_EQ(book.followUps("42", "b2"), CloseBook::FollowUps{}) << "only the bet named";
    book.fileFollowUp("42", "b1", "TP1");
    book.fileFollowUp("42", "b1", "SL1");
    book.fileFollowUp("42", "b1", "TP1");
    book.fileFollowUp("42", "b1", "TP1m");

    CloseBook next;
    next.fileFollowUp("42", "b1", "TP9");  // a report made the bet first: it gives way
    next.takeOver("42", book.handOverRecords("42"));
    EXPECT_EQ(next.followUps("42", "b1"), book.followUps("42", "b1"));
    book.forget("42");
    EXPECT_TRUE(book.followUps("42", "b1").empty());
}

// What hedges closed of each original, by selection and customer reference:
// filed anew (0 forgets it), handed over at a logout (the handed record
// replaces the adopting book's of the same bet, and leaves its others; the
// matches no report held yet go with it), forgotten with its selection.
TEST(CloseBook, KeepsWhatHedgesClosedOfEachOriginalAndHandsItOver) {
    using Hedged = std::map<std::string, int64_t>;
    CloseBook book;
    fileHedged(book, "42", "b1", 600);
    fileHedged(book, "42", "b2", 300);
    fileHedged(book, "43", "b1", 100);
    EXPECT_EQ(book.hedgedCents("42", "b1"), 600);
    EXPECT_EQ(book.hedgedCents("43", "b1"), 100) << "another selection's";
    EXPECT_EQ(book.hedgedCents("42", "b3"), 0) << "a bet no hedge closed";
    fileHedged(book, "42", "b1", 1000);  // a later hedge closed more of it
    fileHedged(book, "42", "b2", 0);     // a hedge that closed nothing gave it back
    EXPECT_EQ(book.handOverRecords("42").hedged, (Hedged{{"b1", 1000}}));
    keepUnreported(book, "42", Side::Lay, {250, {{300, 250}}});
    CloseBook::HedgeFiling backOnly;
    backOnly.unreportedBack = HedgedUnreported{};
    book.fileHedging("42", backOnly);
    EXPECT_EQ(book.unreported("42", Side::Lay).cents, 250) << "a filing without the lay side leaves it";

    CloseBook next;
    fileHedged(next, "42", "b1", 200);
    fileHedged(next, "42", "b4", 50);
    next.takeOver("42", book.handOverRecords("42"));
    EXPECT_EQ(next.handOverRecords("42").hedged, (Hedged{{"b1", 1000}, {"b4", 50}}));
    EXPECT_EQ(next.hedgedCents("43", "b1"), 0) << "only the selection handed over";
    EXPECT_EQ(next.unreported("42", Side::Lay).cents, 250);
    EXPECT_EQ(next.unreported("42", Side::Back).cents, 0);
    book.forget("42");
    EXPECT_TRUE(book.handOverRecords("42").hedged.empty());
    EXPECT_EQ(book.hedgedCents("43", "b1"), 100);
}

// A report claims of the matches a hedge closed that no report held yet only
// where its bet could have matched: at its limit, and, when it matched
// better, at better prices nearest first (a back's higher, a lay's lower);
// never more than it wants or than the pool holds in all; what it claims is
// filed as hedged of its bet. A pool kept at 3.00, 3.05 and 3.10.
TEST(CloseBook, AReportClaimsTheUnreportedHedgedMatchesOnlyWhereItsBetCouldHaveMatched) {
    using Prices = std::map<int64_t, int64_t>;
    struct Case {
        const char* name;
        Side side;
        int64_t limit;
        bool improved;
        int64_t wanted, pool;  // the pool's whole, at most what its prices hold
        int64_t claimed;
        Prices left;
    } const cases[] = {
        {"a back at its limit", Side::Back, 305, false, 1000, 600, 300, {{300, 200}, {310, 100}}},
        {"a back matched better", Side::Back, 300, true, 400, 600, 400, {{305, 100}, {310, 100}}},
        {"a back off the kept prices", Side::Back, 302, false, 1000, 600, 0,
         {{300, 200}, {305, 300}, {310, 100}}},
        {"a back matched better, from off them", Side::Back, 302, true, 1000, 600, 400, {{300, 200}}},
        {"a lay matched better", Side::Lay, 310, true, 350, 600, 350, {{300, 200}, {305, 50}}},
        {"a lay matched better, to the lowest", Side::Lay, 305, true, 1000, 600, 500, {{310, 100}}},
        {"a lay at its limit, wanting less", Side::Lay, 305, false, 100, 600, 100,
         {{300, 200}, {305, 200}, {310, 100}}},
        {"a pool smaller than its prices, spent", Side::Back, 305, false, 1000, 250, 250, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseBook book;
        const Side other = c.side == Side::Back ? Side::Lay : Side::Back;
        const HedgedUnreported kept{600, {{300, 200}, {305, 300}, {310, 100}}};
        keepUnreported(book, "42", other, kept);
        HedgedUnreported pool = kept;
        pool.cents = c.pool;
        keepUnreported(book, "42", c.side, pool);
        keepUnreported(book, "43", c.side, pool);
        fileHedged(book, "42", "b1", 50);
        EXPECT_EQ(book.claimUnreported("42", c.side, "b1", c.limit, c.improved, c.wanted), c.claimed);
        EXPECT_EQ(book.hedgedCents("42", "b1"), 50 + c.claimed) << "what it claimed is not filed as hedged";
        EXPECT_EQ(book.unreported("42", c.side).cents, c.pool - c.claimed);
        EXPECT_EQ(book.unreported("42", c.side).atPrice, c.left);
        EXPECT_EQ(book.unreported("42", other).cents, 600) << "the other side's";
        EXPECT_EQ(book.unreported("43", c.side).cents, c.pool) << "another selection's";
    }
    CloseBook book;
    keepUnreported(book, "42", Side::Back, {100, {{300, 100}}});
    EXPECT_EQ(book.claimUnreported("42", Side::Back, "b1", 300, false, 100), 100);
    EXPECT_EQ(book.claimUnreported("42", Side::Back, "b2", 300, false, 100), 0) << "claimed once";
    EXPECT_EQ(book.hedgedCents("42", "b1"), 100);
    EXPECT_EQ(book.hedgedCents("42", "b2"), 0) << "a claim of nothing filed";
    keepUnreported(book, "42", Side::Back, {100, {{300, 100}}});
    book.forget("42");
    EXPECT_EQ(book.unreported("42", Side::Back).cents, 0);
}

// The bets a re-price moves are marked by selection until the move is known
// not to happen, the trader's cancel of the bet goes out while something of
// it is open (a done bet keeps its mark: its cancel was the move's), or the
// trader's cancel of every bet gives up every move of the selection. Each
// bet the trader's cancel names is noted as his.
TEST(CloseBook, MarksTheBetsBeingMovedBySelectionUntilTheTradersCancelGivesThemUp) {
    auto sent = [](CancelScope scope, const std::string& betId, bool done) {
        CloseEvent cancel = event(E::TraderCancelSent);
        cancel.scope = scope;
        cancel.betId = betId;
        cancel.betDone = done;
        return cancel;
    };
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup("42"));
    for (const char* betId : {"6", "7", "8", "9"}) book.markMoved("42", betId);
    book.markMoved("43", "9");
    EXPECT_TRUE(book.movedBet("42", "7"));
    EXPECT_FALSE(book.movedBet("43", "7")) << "another selection's bet";
    book.unmarkMoved("42", "6");
    EXPECT_FALSE(book.movedBet("42", "6"));

    const uint64_t steps = book.steps("42");
    EXPECT_TRUE(book.post("42", sent(CancelScope::Bet, "7", false), 0, nullptr).empty());
    EXPECT_TRUE(book.post("42", sent(CancelScope::Bet, "8", true), 0, nullptr).empty());
    EXPECT_EQ(book.steps("42"), steps) << "the closes heard the cancel going out";
    EXPECT_EQ(book.find(stop)->stage(), S::Armed);
    EXPECT_FALSE(book.movedBet("42", "7")) << "the trader's cancel of a live bet left its move on";
    EXPECT_TRUE(book.movedBet("42", "8")) << "a done bet's cancel was its move's";
    EXPECT_TRUE(book.cancelAsked("42", "7"));
    EXPECT_TRUE(book.cancelAsked("42", "8"));
    EXPECT_FALSE(book.cancelAsked("42", "9"));

    book.post("42", sent(CancelScope::Everything, "", false), 0, nullptr);
    EXPECT_FALSE(book.movedBet("42", "8"));
    EXPECT_FALSE(book.movedBet("42", "9"));
    EXPECT_TRUE(book.movedBet("43", "9")) << "another selection's move given up";
    book.forget("43");
    EXPECT_FALSE(book.movedBet("43", "9")) << "a cleared selection kept its marks";
}

// The stream reports a stop's bet cancelled: the book says who cancelled it
// from its own records (a close's cancel filed, a move marked), and only a
// cancel by neither ends the stop that placed the bet, as the trader's.
TEST(CloseBook, ABetCancelledByNoCloseAndNoMoveEndsTheStopThatPlacedIt) {
    struct Case {
        const char* name;
        bool closeCancelled, moved;
        S stage;
    } cases[] = {
        {"cancelled outside", false, false, S::Done},
        {"cancelled by a close", true, false, S::Closing},
        {"moved by a re-price", false, true, S::Closing},
    };
    for (const Case& c : cases) {
        CloseBook book;
        const CloseBook::Id id = book.open(stopSetup("42"));
        const CloseBook::FactsOf facts = [](const std::string&, const std::vector<Close>&,
                                            const std::vector<CloseBook::Id>& ids) {
            return backOfTenStoppedAt315(ids);
        };
        book.post("42", event(E::Fired), 0, facts, id);
        book.post("42", event(E::Sent, "r1"), 0, nullptr, id);
        CloseEvent placed = event(E::Placed, "r1");
        placed.betId = "7";
        book.post("42", placed, 0, nullptr, id);
        if (c.closeCancelled) {
            CloseEvent sent = event(E::CancelSent);
            sent.betId = "7";
            book.post("42", sent, 0, nullptr);
        }
        if (c.moved) book.markMoved("42", "7");
        CloseEvent gone = event(E::BetCancelled, "r1");
        gone.betId = "7";
        const std::vector<CloseBook::Order> orders = book.post("42", gone, 10, nullptr);
        EXPECT_EQ(book.find(id)->stage(), c.stage) << c.name;
        EXPECT_EQ(orders.size(), c.stage == S::Done ? 1u : 0u) << c.name << ": the stop says it ended";
        if (c.stage == S::Done) {
            EXPECT_EQ(book.find(id)->end(), CloseEnd::TraderCancel) << c.name;
        }
    }
}

// The trader's cancel-asked notes last as long as their selection's bets: a
// move settling after its bet ended still reads one; a cleared selection's go.
TEST(CloseBook, KeepsTheTradersCancelAskedNotesAsLongAsTheSelectionsBets) {
    CloseBook book;
    CloseEvent asked = event(E::TraderCancelSent);
    asked.betId = "7";
    book.post("42", asked, 0, nullptr);
    book.post("43", asked, 0, nullptr);
    EXPECT_TRUE(book.cancelAsked("42", "7"));
    EXPECT_FALSE(book.cancelAsked("42", "8"));
    book.forget("42");
    EXPECT_FALSE(book.cancelAsked("42", "7")) << "a cleared selection kept its note";
    EXPECT_TRUE(book.cancelAsked("43", "7")) << "another selection's note went";
}

// The book counts a selection's moves under way: a close opened during one
// waits for its end too, and every move must end.
TEST(CloseBook, AMoveUnderWayHoldsEveryCloseOfItsSelectionEvenOneOpenedDuringIt) {
    CloseBook book;
    const CloseBook::Id before = book.open(stopSetup("42"));
    book.post("42", event(E::MoveStarted), 0, nullptr);
    book.post("42", event(E::MoveStarted), 0, nullptr);
    const CloseBook::Id during = book.open(stopSetup("42"));
    const CloseBook::Id other = book.open(stopSetup("43"));
    EXPECT_TRUE(book.moving("42"));
    EXPECT_FALSE(book.moving("43"));
    CloseEvent fired = event(E::Fired);
    fired.price = 3.15;
    for (const CloseBook::Id id : {before, during, other}) book.post(id == other ? "43" : "42", fired, 0, nullptr, id);
    for (const CloseBook::Id id : {before, during}) EXPECT_FALSE(book.find(id)->mayPlace(5000)) << id;
    EXPECT_TRUE(book.find(other)->mayPlace(5000));
    book.post("42", event(E::MoveEnded), 0, nullptr);
    EXPECT_TRUE(book.moving("42")) << "one of two moves ended";
    EXPECT_FALSE(book.find(during)->mayPlace(5000));
    book.post("42", event(E::MoveEnded), 0, nullptr);
    book.post("42", event(E::MoveEnded), 0, nullptr);  // an end too many changes nothing
    EXPECT_FALSE(book.moving("42"));
    for (const CloseBook::Id id : {before, during}) EXPECT_TRUE(book.find(id)->mayPlace(5000)) << id;
    book.post("42", event(E::MoveStarted), 0, nullptr);
    EXPECT_TRUE(book.moving("42")) << "an end too many is not counted against the next move";
}

// A selection's pass: the first ask starts it, the asks made while it runs
// wait for its next turn, each kind once in the order they came, and the
// turn that finds nothing due ends it, so the next ask starts another. A
// pass that could not start leaves nothing due. Selections are apart.
TEST(CloseBook, KeepsEachSelectionsPassAndTheEventsDueForItsNextTurn) {
    CloseBook book;
    auto kinds = [](const std::vector<CloseEvent>& due) {
        std::vector<E> out;
        for (const CloseEvent& each : due) out.push_back(each.kind);
        return out;
    };
    EXPECT_FALSE(book.passRunning("42"));
    EXPECT_TRUE(book.queuePass("42", event(E::Report))) << "no pass ran: this one starts";
    EXPECT_TRUE(book.passRunning("42"));
    EXPECT_TRUE(book.queuePass("43", event(E::Report))) << "another selection's pass";
    EXPECT_EQ(kinds(book.takeDue("42")), (std::vector<E>{E::Report}));
    for (const E asked : {E::PriceTick, E::CancelOutcome, E::PriceTick, E::Report})
        EXPECT_FALSE(book.queuePass("42", event(asked))) << "the running pass takes it";
    // Each kind once, with what its latest carried: the market as it stands now.
    EXPECT_FALSE(book.queuePass("42", market(MarketState::Suspended)));
    EXPECT_FALSE(book.queuePass("42", market(MarketState::Open)));
    const std::vector<CloseEvent> due = book.takeDue("42");
    EXPECT_EQ(kinds(due), (std::vector<E>{E::PriceTick, E::CancelOutcome, E::Report, E::Market}));
    EXPECT_EQ(due.back().market, MarketState::Open);
    EXPECT_TRUE(book.passRunning("42")) << "a turn that took events still runs";
    book.forget("42");
    EXPECT_TRUE(book.passRunning("42")) << "the running pass ends by itself";
    EXPECT_TRUE(book.takeDue("42").empty());
    EXPECT_FALSE(book.passRunning("42"));
    EXPECT_TRUE(book.queuePass("42", event(E::LoopTurn))) << "the pass ended: the next ask starts one";
    book.dropPass("42");
    EXPECT_FALSE(book.passRunning("42"));
    EXPECT_TRUE(book.queuePass("42", event(E::Report)));
    EXPECT_EQ(kinds(book.takeDue("42")), (std::vector<E>{E::Report})) << "nothing of the dropped pass is due";
    EXPECT_EQ(kinds(book.takeDue("43")), (std::vector<E>{E::Report}));
}

// Whether an event gives a selection's closes a pass: an armed stop waits for
// its price; a fired stop acts on every event, a hedge on all but a trade;
// a running pass takes any; a selection handed over has none.
TEST(CloseBook, SaysWhetherAnEventGivesASelectionsClosesAPass) {
    struct Case {
        const char* what;
        bool fired, hedge, running, handed;
        bool onReport, onTrade;
    };
    const std::vector<Case> cases = {
        {"nothing but an armed stop", false, false, false, false, false, false},
        {"a fired stop", true, false, false, false, true, true},
        {"a hedge", false, true, false, false, true, false},
        {"a running pass", false, false, true, false, true, true},
        {"a fired stop and a hedge handed over", true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        CloseBook book;
        const CloseBook::Id stop = book.open(stopSetup("42"));
        book.open(stopSetup("43"));
        book.post("43", event(E::Fired), 0, nullptr);  // another selection's duty
        if (c.fired) book.post("42", event(E::Fired), 0, nullptr, stop);
        if (c.hedge) book.open(hedgeSetup());
        if (c.running) book.queuePass("42", event(E::Report));
        if (c.handed) book.post("42", event(E::HandedOver), 0, nullptr);
        EXPECT_EQ(book.passDue("42", E::Report), c.onReport) << c.what;
        EXPECT_EQ(book.passDue("42", E::PriceTick), c.onTrade) << c.what;
    }
}

// A logout's hand-over of a selection's closes: its closes wait for the
// login, and the selection stays handed over (its runner acts on nothing),
// its bets released or not.
TEST(CloseBook, AHandOverMarksItsSelectionForGood) {
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup("42"));
    CloseEvent fired = event(E::Fired);
    fired.price = 3.15;
    book.post("42", fired, 0, nullptr, stop);
    EXPECT_FALSE(book.handedOver("42"));
    book.post("42", event(E::HandedOver), 0, nullptr);
    EXPECT_TRUE(book.handedOver("42"));
    EXPECT_FALSE(book.handedOver("43"));
    EXPECT_EQ(book.find(stop)->stage(), S::WaitingLogin);
    EXPECT_TRUE(book.find(stop)->handedOver());
    book.forget("42");
    EXPECT_TRUE(book.handedOver("42"));
}

// What the book answers the client's logout and its loop: the closes that
// wait for a login, by name (a paired hedge once, by its hedged record; an
// armed stop waits for nothing), and whether the loop has work for them (a
// cancel unknown; a refused bet, only while the market is open).
TEST(CloseBook, SaysWhichClosesWaitForALoginAndWhenTheLoopHasWorkForThem) {
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup("42"));
    CloseSetup armedSetup = stopSetup("42");
    armedSetup.original = "b2";
    book.open(armedSetup);
    CloseEvent fired = event(E::Fired);
    fired.price = 3.15;
    book.post("42", fired, 0, nullptr, stop);
    book.open(hedgeSetup(-1, HedgeRole::Watch, "43"));
    EXPECT_TRUE(book.waitingForLogin("42").empty());
    EXPECT_FALSE(book.waitsOnLoop("42", true));

    book.post("42", event(E::SessionEnded), 0, nullptr);
    EXPECT_EQ(book.waitingForLogin("42"), (std::vector<std::string>{"back 10 @ 3.00 on selection 42"}));
    EXPECT_TRUE(book.waitingForLogin("43").empty());

    // Logged in again, it laid r1 and was refused for funds.
    book.post("42", event(E::LoggedIn), 0, nullptr);
    book.post("42", event(E::Sent, "r1"), 0, nullptr, stop);
    book.post("42", refused(Refusal::Funds), 100, nullptr, stop);
    EXPECT_TRUE(book.waitingForLogin("42").empty());
    EXPECT_TRUE(book.waitsOnLoop("42", true));
    EXPECT_FALSE(book.waitsOnLoop("42", false)) << "a market not open refuses it again";
    EXPECT_FALSE(book.waitsOnLoop("43", true));

    // A cancel sent whose answer confirmed nothing: asked each second, market open or not.
    CloseEvent lost = event(E::CancelOutcome);
    lost.betId = "9";
    lost.answer = CancelAnswer::NoAnswer;
    CloseEvent sending = event(E::CancelSent);
    sending.betId = "9";
    book.post("44", sending, 0, nullptr);
    book.post("44", lost, 0, nullptr);
    EXPECT_TRUE(book.waitsOnLoop("44", false));
}

// How an event reaches a selection's closes, by what it carries: a status
// that ends every close (the stream's, or the one a loop turn found) at once;
// a loop turn only while a close waits on it (a refused bet, the market open)
// or a pass is asked again; the login's order image only while a hedge logged
// in again waits for it; the rest by passDue. A loop turn's closed status
// ends a fired stop by itself, with no facts.
TEST(CloseBook, RoutesAnEventByWhatItCarries) {
    using R = CloseBook::Route;
    auto status = [](E kind, MarketState state) {
        CloseEvent carried = event(kind);
        carried.market = state;
        return carried;
    };
    struct Case {
        const char* what;
        bool refusedBet;  // the fired stop's last bet was refused for funds (else only an armed stop)
        CloseEvent event;
        bool retry;
        R route;
    };
    const std::vector<Case> cases = {
        {"the loop, market open, a bet to place again", true, status(E::LoopTurn, MarketState::Open), false,
         R::Pass},
        {"the loop, market suspended", true, status(E::LoopTurn, MarketState::Suspended), false, R::None},
        {"the loop, market suspended, a pass asked again", true, status(E::LoopTurn, MarketState::Suspended), true,
         R::Pass},
        {"the loop, market closed", true, status(E::LoopTurn, MarketState::Closed), false, R::Now},
        {"the stream: suspended", true, status(E::Market, MarketState::Suspended), false, R::Pass},
        {"the stream: closed", true, status(E::Market, MarketState::Closed), false, R::Now},
        {"an armed stop: the loop, open", false, status(E::LoopTurn, MarketState::Open), false, R::None},
        {"an armed stop: the loop, closed", false, status(E::LoopTurn, MarketState::Closed), false, R::Now},
        {"an armed stop: a report", false, event(E::Report), false, R::Unplanned},
        {"a fired stop: the login's order image", true, event(E::OrderImage), false, R::None},
    };
    for (const Case& c : cases) {
        CloseBook book;
        const CloseBook::Id stop = book.open(stopSetup("42"));
        if (c.refusedBet) {
            book.post("42", event(E::Fired), 0, nullptr, stop);
            book.post("42", event(E::Sent, "r1"), 0, nullptr, stop);
            book.post("42", refused(Refusal::Funds), 100, nullptr, stop);
        }
        EXPECT_EQ(book.routeOf("42", c.event, c.retry), c.route) << c.what;
    }
    // The login's order image goes through a pass only while a hedge logged
    // in again waits to plan its start from it.
    {
        CloseBook book;
        book.open(hedgeSetup());
        EXPECT_EQ(book.routeOf("42", event(E::OrderImage)), R::None) << "a hedge closing";
        book.post("42", event(E::SessionEnded), 0, nullptr);
        EXPECT_EQ(book.routeOf("42", event(E::OrderImage)), R::None) << "a hedge waiting for the login";
        book.post("42", event(E::LoggedIn), 0, nullptr);
        EXPECT_EQ(book.routeOf("42", event(E::OrderImage)), R::Pass) << "a hedge logged in again";
        EXPECT_EQ(book.routeOf("43", event(E::OrderImage)), R::None) << "another selection's";
    }
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup("42"));
    book.post("42", event(E::Fired), 0, nullptr, stop);
    book.post("42", status(E::LoopTurn, MarketState::Closed), 0, nullptr);
    EXPECT_EQ(book.find(stop)->stage(), S::Done);
    EXPECT_EQ(book.find(stop)->end(), CloseEnd::MarketClosed);
}

// One bet's cancel record, by each answer from each state it can be in.
TEST(CloseCancel, EveryAnswerFromEveryState) {
    using O = CloseCancel::Outcome;
    using A = CancelAnswer;
    auto record = [](O outcome, int tries, int64_t cents, bool sending) {
        CloseCancel cancel;
        cancel.outcome = outcome;
        cancel.tries = tries;
        cancel.finalCents = cents;
        cancel.sending = sending;
        return cancel;
    };
    const std::vector<std::pair<const char*, CloseCancel>> from = {
        {"going out", record(O::None, 0, 0, true)},
        {"unknown", record(O::Unknown, 1, 0, false)},
        {"settled", record(O::Settled, 1, 300, false)},
        {"still live", record(O::StillLive, 1, 700, true)},
    };
    struct Expect {
        O outcome;
        int tries;
        int64_t cents;
        bool sending;
    };
    struct Row {
        A answer;
        bool anew;
        std::array<Expect, 4> to;  // from going out, unknown, settled, still live
    };
    // The answer says 500 cents.
    const std::vector<Row> table = {
        {A::Sending, false, {{{O::None, 0, 0, true}, {O::Unknown, 1, 0, true}, {O::Settled, 1, 300, true},
                              {O::StillLive, 1, 700, true}}}},
        {A::Confirmed, false, {{{O::Settled, 1, 500, false}, {O::Settled, 2, 500, false}, {O::Settled, 2, 500, false},
                                {O::Settled, 2, 500, false}}}},
        // No answer keeps what a listing said it stood at, for the next listing to replace.
        {A::NoAnswer, false, {{{O::Unknown, 1, 0, false}, {O::Unknown, 2, 0, false}, {O::Unknown, 2, 300, false},
                               {O::Unknown, 2, 700, false}}}},
        // Refused for the session: nothing was cancelled, nothing changes but the call being over.
        {A::Refused, false, {{{O::None, 0, 0, false}, {O::Unknown, 1, 0, false}, {O::Settled, 1, 300, false},
                              {O::StillLive, 1, 700, false}}}},
        // A listing settles only what is unknown.
        {A::ListedDone, false, {{{O::None, 0, 0, true}, {O::Settled, 1, 500, false}, {O::Settled, 1, 300, false},
                                 {O::StillLive, 1, 700, true}}}},
        {A::ListedLive, false, {{{O::None, 0, 0, true}, {O::StillLive, 1, 500, false}, {O::Settled, 1, 300, false},
                                 {O::StillLive, 1, 700, true}}}},
        // A new close's cancel (a hedge's) counts from its first try.
        {A::NoAnswer, true, {{{O::Unknown, 1, 0, false}, {O::Unknown, 1, 0, false}, {O::Unknown, 1, 0, false},
                              {O::Unknown, 1, 0, false}}}},
    };
    for (const Row& row : table)
        for (size_t at = 0; at < from.size(); ++at) {
            const CloseCancel next = CloseCancel::step(from[at].second, row.answer, 500, row.anew);
            const Expect& want = row.to[at];
            const std::string what = std::string(from[at].first) + " + answer " +
                                     std::to_string(static_cast<int>(row.answer)) + (row.anew ? " anew" : "");
            EXPECT_EQ(next.outcome, want.outcome) << what;
            EXPECT_EQ(next.tries, want.tries) << what;
            EXPECT_EQ(next.finalCents, want.cents) << what;
            EXPECT_EQ(next.sending, want.sending) << what;
        }
    // Sent again until the third try: then it stays as listed.
    CloseCancel live = record(O::StillLive, 2, 700, false);
    EXPECT_TRUE(live.mayRetry());
    live = CloseCancel::step(CloseCancel::step(live, A::NoAnswer, 0), A::ListedLive, 700);
    EXPECT_EQ(live.tries, CloseCancel::kTries);
    EXPECT_FALSE(live.mayRetry());
}

// The book files the cancels the closes send, one record a bet, and keeps
// them past the close that sent them until the selection is forgotten.
TEST(CloseBook, FilesEachCancelPostedAndKeepsItPastItsClose) {
    CloseBook book;
    const CloseBook::Id stop = book.open(stopSetup("42"));
    auto cancelEvent = [](E kind, const std::string& betId, CancelAnswer answer, int64_t cents = 0) {
        CloseEvent e = event(kind);
        e.betId = betId;
        e.answer = answer;
        e.cents = cents;
        return e;
    };
    book.post("42", cancelEvent(E::CancelSent, "tp1", CancelAnswer::Sending), 0, nullptr);
    book.post("42", cancelEvent(E::CancelSent, "tp2", CancelAnswer::Sending), 0, nullptr);
    EXPECT_TRUE(book.cancelSending("42"));
    EXPECT_FALSE(book.cancelSending("43"));
    ASSERT_TRUE(book.cancelOf("42", "tp1").has_value()) << "a call going out is on file";
    EXPECT_FALSE(book.cancelOf("42", "tp1")->filed());
    book.post("42", cancelEvent(E::CancelOutcome, "tp1", CancelAnswer::Confirmed, 300), 0, nullptr);
    book.post("42", cancelEvent(E::CancelOutcome, "tp2", CancelAnswer::Refused), 0, nullptr);
    EXPECT_FALSE(book.cancelSending("42"));
    EXPECT_FALSE(book.cancelOf("42", "tp2").has_value()) << "refused for the session before any answer: nothing";
    EXPECT_EQ(book.cancelOf("42", "tp1")->finalCents, 300);
    EXPECT_FALSE(book.cancelOf("43", "tp1").has_value()) << "another selection's";

    // Its close ends: the bet's record stays.
    book.post("42", event(E::TurnedOff), 0, nullptr, stop);
    book.prune();
    EXPECT_FALSE(book.find(stop)->open());
    EXPECT_EQ(book.cancelOf("42", "tp1")->outcome, CloseCancel::Outcome::Settled);

    // A logout hands the records over: what was answered joins, a record
    // here is kept, and a call still out elsewhere is not taken.
    CloseBook next;
    next.post("42", cancelEvent(E::CancelOutcome, "tp1", CancelAnswer::NoAnswer), 0, nullptr);
    book.post("42", cancelEvent(E::CancelSent, "tp3", CancelAnswer::Sending), 0, nullptr);
    book.post("42", cancelEvent(E::CancelOutcome, "tp4", CancelAnswer::NoAnswer), 0, nullptr);
    next.takeOver("42", book.handOverRecords("42"));
    EXPECT_EQ(next.cancelOf("42", "tp1")->outcome, CloseCancel::Outcome::Unknown);
    EXPECT_FALSE(next.cancelOf("42", "tp3").has_value());
    EXPECT_EQ(next.cancelOf("42", "tp4")->outcome, CloseCancel::Outcome::Unknown);
    EXPECT_FALSE(next.cancelSending("42"));

    book.forget("42");
    EXPECT_TRUE(book.cancelsOf("42").empty());
}

}  // namespace
