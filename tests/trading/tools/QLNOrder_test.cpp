/*
 * Tests QLNOrder over its life: binding exchange reports with setBetfairOrder, the bet state those
 * reports move, the JSON delta written for the pages, the timing of the tool's fill-or-kill on a
 * steady clock, and deep copies. ClockTest fixes vornClock at a known time and restores real time
 * after each test, so its tests can advance the steady and wall clocks separately. streamOrder
 * builds an executable back report like those the order stream sends, and match builds a single
 * match.
 */
#include "trading/tools/QLNOrder.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/vornClock.h"
#include "trading/tools/QLNBetTime.h"
#include "trading/tools/ToolsTestSupport.h"
#include "support/MadeOrder.h"

using namespace tools_test;

namespace {

// Builds a valid EXECUTABLE back report of 2 at 3.5 with the given bet id and remaining size; it
// carries no market or selection id.
BetfairOrder streamOrder(const char* betId, double remaining) {
    BetfairOrder o;
    o.valid = true;
    o.betId = betId;
    o.side = "BACK";
    o.status = "EXECUTABLE";
    o.orderType = "LIMIT";
    o.persistenceType = "LAPSE";
    o.price = 3.5;
    o.size = 2;
    o.sizeRemaining = remaining;
    return o;
}

BetfairMatch match(const char* side, double price, double size) {
    BetfairMatch m;
    m.side = side;
    m.price = price;
    m.size = size;
    return m;
}

class ClockTest : public ::testing::Test {
protected:
    // setNow freezes the clock at a fixed time, so stamps can be compared exactly with
    // vornClock::now().
    void SetUp() override { vornClock::setNow(1700000000); }
    // Restores the real clock so that later tests are not left on a frozen one.
    void TearDown() override { vornClock::useRealTime(); }
};

}  // namespace

// A new order has no bet, no stamps, inactive tools and an invalid exchange record; its delta is
// empty, which keeps it out of the pages' JSON.
TEST(QLNOrder, NewOrderIsClearedAndOutOfThePagesJson) {
    QLNOrder order;
    EXPECT_FALSE(order.isActive());
    EXPECT_FALSE(order.isFailedOrder());
    EXPECT_FALSE(order.betfairOrderSet());
    EXPECT_FALSE(order.isTrueFillOrKill());
    EXPECT_EQ(order.betId(), "");
    EXPECT_EQ(order.betPlacedTime(), 0);
    EXPECT_FALSE(order.toolStopLoss().active());
    EXPECT_FALSE(order.toolTickOffset().active());
    EXPECT_FALSE(order.toolFillOrKill().active());
    EXPECT_FALSE(order.betfairOrder()->valid);
    EXPECT_EQ(order.asJsonDelta(0, ""), "");
}

TEST(QLNOrder, BoundOrderWritesItsDeltaAndALateRefusalDoesNotHideIt) {
    QLNOrder order;
    order.betId("321");
    order.originalBetId("321");
    BetfairOrder stream = streamOrder("321", 2);
    order.setBetfairOrder(&stream);
    ASSERT_TRUE(order.betfairOrderSet());
    // The delta holds the ids, the three tool states, the adjustment factor, the record's
    // unmatched JSON and the match list, which is empty here.
    const std::string expected =
        "{ \"betId\": \"321\", \"originalBetId\": \"321\", \"tickOffset\": { \"active\": 0 }, \"stopLoss\": "
        "{ "
        "\"active\": 0 }, \"fillOrKill\": { \"active\": 0 }, \"adjustmentFactor\": 0.000000, \"betData\": " +
        stream.asJsonUnmatched() + ", \"betMatches\": [] }";
    EXPECT_EQ(order.asJsonDelta(0, ""), expected);
    expectValidJson(expected);

    BetfairMatch first = match("back", 3.5, 1), second = match("back", 3.4, 0.5);
    order.addMatch(&first);
    order.addMatch(&second);
    // A bet id that contains a quote still gives valid JSON, so the id is escaped.
    order.betId("a\"b");
    std::string json = order.asJsonDelta(0, "");
    expectValidJson(json);
    // Matches appear in the order they were added, joined by ", ".
    EXPECT_NE(json.find("\"betMatches\": [" + first.asJson(0, "") + ", " + second.asJson(0, "") + "] }"),
              std::string::npos);

    // A refusal that arrives after the exchange reported the bet does not hide it.
    order.setFailed();
    // Because the bet was already reported, setFailed leaves it not failed and the delta
    // unchanged.
    EXPECT_FALSE(order.isFailedOrder());
    EXPECT_EQ(order.asJsonDelta(0, ""), json);

    // Refused before any report: out of the pages until the order stream
    // reports the bet after all; then the exchange holds it, so it is live and
    // listed again, whatever the placement said.
    QLNOrder refused;
    refused.betId("322");
    refused.setFailed();
    // A failed order that was never reported writes an empty delta.
    EXPECT_EQ(refused.asJsonDelta(0, ""), "");
    BetfairOrder later = streamOrder("322", 1);
    refused.setBetfairOrder(&later);
    EXPECT_FALSE(refused.isFailedOrder());
    EXPECT_FALSE(refused.isOutcomeUnknown());
    EXPECT_NE(refused.asJsonDelta(0, ""), "");
}

// Sides are compared without regard to case; the price is compared exactly only when the order has
// a limit price.
TEST(QLNOrder, AReportAgreesOnlyWithTheSameSideAndLimitPrice) {
    QLNOrder order;
    made_order::edit(order, [&](BetfairOrder& o) {
        o.side = "back";
        o.price = 3.5;
    });
    BetfairOrder reported;
    reported.side = "BACK";
    reported.price = 3.5;
    EXPECT_TRUE(order.agreesWith(reported));
    reported.price = 3.55;
    EXPECT_FALSE(order.agreesWith(reported));
    reported.price = 3.5;
    reported.side = "LAY";
    EXPECT_FALSE(order.agreesWith(reported));
    // An order without a limit price (a BSP bet) is matched on its side alone.
    made_order::edit(order, [&](BetfairOrder& o) {
        o.side = "lay";
        o.price = 0;
    });
    reported.price = 4.2;
    EXPECT_TRUE(order.agreesWith(reported));
}

TEST(QLNOrder, SetBetfairOrderTakesOnlyAChangedOrderAndKeepsItsIdentity) {
    QLNOrder order;
    made_order::edit(order, [&](BetfairOrder& o) {
        o.marketId = "1.234";
        o.selectionId = "55";
    });
    // A report equal to the owned record is ignored with a printed notice and does not bind the
    // order.
    BetfairOrder same = *order.betfairOrder();
    testing::internal::CaptureStdout();
    order.setBetfairOrder(&same);
    // The notice goes to standard output, which CaptureStdout collects for the exact comparison.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QLNOrder::setBetfairOrder() - Orders are the same. Doing nothing.\n");
    EXPECT_FALSE(order.betfairOrderSet()) << "an order never bound stays out of the pages' JSON";

    // A stream item carries neither market nor selection id: the owned ones stay.
    BetfairOrder stream = streamOrder("9", 1);
    const BetfairOrder* owned = order.betfairOrder();
    // The owned record is updated in place: the pointer stays the same and the bet id and
    // remaining size change, while the market and selection ids the report lacks are kept.
    order.setBetfairOrder(&stream);
    EXPECT_TRUE(order.betfairOrderSet());
    EXPECT_EQ(order.betfairOrder(), owned);
    EXPECT_EQ(owned->betId, "9");
    EXPECT_EQ(owned->sizeRemaining, 1);
    EXPECT_EQ(owned->marketId, "1.234");
    EXPECT_EQ(owned->selectionId, "55");
}

// The pages' delta drops a closed bet's row a while after the report that
// closed it: the stamp is that report's steady count, kept by later reports
// while the row stays closed, and taken afresh when the bet reopens and closes.
TEST_F(ClockTest, ClosedRowIsStampedByTheReportThatClosedIt) {
    QLNOrder order;
    BetfairOrder open = streamOrder("1", 2);
    order.setBetfairOrder(&open);
    EXPECT_FALSE(order.closedInDelta());

    // A runner's copy marked not valid (one bet listed twice) closes the row.
    vornClock::advance(5);
    // elapsedMs is the steady count in milliseconds; the close stamp must equal its value at the
    // moment the closing report arrived.
    const int64_t firstClose = vornClock::elapsedMs();
    BetfairOrder dropped = open;
    dropped.valid = false;
    order.setBetfairOrder(&dropped);
    ASSERT_TRUE(order.closedInDelta());
    EXPECT_EQ(order.closedMs(), firstClose);
    vornClock::advance(30);
    dropped.sizeMatched = 1;
    // This second closed report changes sizeMatched so it is not ignored as identical, yet the
    // stamp stays at the first close.
    order.setBetfairOrder(&dropped);
    EXPECT_EQ(order.closedMs(), firstClose) << "a later closed report keeps the close's time";

    // Reopening clears the closed flag, so the next close takes a fresh stamp.
    order.setBetfairOrder(&open);
    EXPECT_FALSE(order.closedInDelta());
    vornClock::advance(30);
    BetfairOrder matched = streamOrder("1", 0);
    matched.sizeMatched = 2;
    matched.status = "EXECUTION_COMPLETE";
    order.setBetfairOrder(&matched);
    ASSERT_TRUE(order.closedInDelta());
    EXPECT_EQ(order.closedMs(), vornClock::elapsedMs());

    // A copy is not reported until an exchange order is set into it.
    const QLNOrder copy = order;
    // The copy is not bound to any report, so it shows no closed row even though its source is
    // closed.
    EXPECT_FALSE(copy.closedInDelta());
}

TEST_F(ClockTest, FillOrKillIsTimedFromThePlacementReplyOnTheSteadyClock) {
    QLNOrder order;
    QLNFillOrKill fk;
    fk.active(true);
    fk.seconds(3);
    order.toolFillOrKill(fk);
    made_order::edit(order, [&](BetfairOrder& o) { o.size = 2.0; });
    // This first betPlacedNow comes before the bet has an id, so the 5 seconds that follow do not
    // make it due.
    order.betPlacedNow();  // registered as sent: no bet id yet, nothing to cancel
    vornClock::advanceMs(5000);
    EXPECT_FALSE(order.isFillOrKillConditionMet()) << "a bet without a bet id is not cancellable";

    // The placement reply: bet id and the time from which the record counts.
    order.betId("7");
    // Called again once the id is known, it restarts the count from the reply and the state
    // becomes Acknowledged.
    order.betPlacedNow();
    EXPECT_EQ(order.betState(), QLNBetState::Acknowledged);
    struct Case {
        int64_t afterMs;
        bool due;
    } cases[] = {{0, false}, {1500, false}, {2999, false}, {3000, true}, {3500, true}};
    int64_t at = 0;
    for (const Case& c : cases) {
        // Each step advances by the difference from the previous case, so afterMs is always
        // measured from the reply.
        vornClock::advanceMs(c.afterMs - at);
        at = c.afterMs;
        EXPECT_EQ(order.isFillOrKillConditionMet(), c.due) << c.afterMs;
    }

    // A step of the wall clock changes nothing either way.
    QLNOrder stepped(order);
    // The copy starts its own count at its own placement; wall-clock jumps of an hour forward and
    // two hours back leave that count alone, so it is due only after 3000 ms of steady time.
    stepped.betId("8");
    stepped.betPlacedNow();
    vornClock::stepWall(3600);
    EXPECT_FALSE(stepped.isFillOrKillConditionMet());
    vornClock::stepWall(-7200);
    vornClock::advanceMs(2999);
    EXPECT_FALSE(stepped.isFillOrKillConditionMet());
    vornClock::advanceMs(1);
    EXPECT_TRUE(stepped.isFillOrKillConditionMet());

    // Nothing open (reported complete), inactive, or already swept: not due.
    BetfairOrder done = streamOrder("7", 0);
    done.size = 2;
    done.sizeMatched = 2;
    done.status = "EXECUTABLE_COMPLETE";
    // This copy is bound to a fully matched report, which makes it Complete and never due.
    QLNOrder complete(order);
    complete.setBetfairOrder(&done);
    EXPECT_EQ(complete.betState(), QLNBetState::Complete);
    EXPECT_FALSE(complete.isFillOrKillConditionMet());
    order.toolFillOrKill().active(false);
    EXPECT_FALSE(order.isFillOrKillConditionMet());
    order.toolFillOrKill().active(true);
    // Sent marks a cancel on its way, which holds the order back from being due again.
    order.moveFillKill(QLNOrder::FillKillEvent::Sent);
    EXPECT_FALSE(order.isFillOrKillConditionMet()) << "a cancel on its way is not sent again";
    // An unconfirmed cancel is due again a second after it was sent, each time;
    // a confirmed one never.
    for (int round = 1; round <= 2; ++round) {
        // Each NotConfirmed raises fillKillUnconfirmed by one and makes the order due again 1000
        // ms later; Sent then holds it back for the next round.
        order.moveFillKill(QLNOrder::FillKillEvent::NotConfirmed);
        EXPECT_EQ(order.fillKillUnconfirmed(), round);
        vornClock::advanceMs(999);
        EXPECT_FALSE(order.isFillOrKillConditionMet()) << round;
        vornClock::advanceMs(1);
        EXPECT_TRUE(order.isFillOrKillConditionMet()) << round;
        order.moveFillKill(QLNOrder::FillKillEvent::Sent);
    }
    order.moveFillKill(QLNOrder::FillKillEvent::Confirmed);
    // After Confirmed the stage is Killed, and a NotConfirmed with no cancel pending leaves it
    // there.
    order.moveFillKill(QLNOrder::FillKillEvent::NotConfirmed);  // no answer is pending: ignored
    EXPECT_EQ(order.fillKillStage(), QLNOrder::FillKillStage::Killed);
    vornClock::advanceMs(5000);
    EXPECT_FALSE(order.isFillOrKillConditionMet());

    // 0 seconds is due at once.
    QLNOrder now;
    fk.seconds(0);
    now.toolFillOrKill(fk);
    made_order::edit(now, [&](BetfairOrder& o) { o.size = 1; });
    now.betId("9");
    now.betPlacedNow();
    // A zero-second fill-or-kill is due as soon as the reply is stamped, with no clock advance.
    EXPECT_TRUE(now.isFillOrKillConditionMet());
}

TEST(QLNOrder, OneStateMovedByOneRule) {
    BetfairOrder live = streamOrder("5", 6);
    live.size = 10;
    live.sizeMatched = 4;
    BetfairOrder cancelled = live;
    cancelled.sizeRemaining = 0;
    cancelled.sizeMatched = 2.03;
    cancelled.sizeCancelled = 7.97;
    cancelled.status = "EXECUTION_COMPLETE";
    BetfairOrder lapsed = cancelled;
    lapsed.sizeCancelled = 0;
    lapsed.sizeLapsed = 7.97;
    lapsed.status = "EXECUTABLE_COMPLETE";

    QLNOrder order;
    made_order::edit(order, [&](BetfairOrder& o) { o.size = 10; });
    // Before the bet has an id the state is Sending, and all 1000 cents count as open.
    EXPECT_EQ(order.betState(), QLNBetState::Sending);
    EXPECT_EQ(order.openCents(), 1000) << "in flight: all of it may match";
    // A lost reply marks the outcome as unknown; giving the bet id then moves the order to
    // Acknowledged.
    order.setOutcomeUnknown();
    EXPECT_TRUE(order.isOutcomeUnknown());
    order.betId("5");
    EXPECT_EQ(order.betState(), QLNBetState::Acknowledged);
    order.setBetfairOrder(&live);
    EXPECT_EQ(order.betState(), QLNBetState::Live);
    EXPECT_TRUE(order.betfairOrderSet());
    // Cents are sizes times 100: 4 matched gives 400 and 6 remaining gives 600.
    EXPECT_EQ(order.matchedCents(), 400);
    EXPECT_EQ(order.openCents(), 600);
    order.setOutcomeUnknown();
    EXPECT_EQ(order.betState(), QLNBetState::Live) << "a reported bet stays as the exchange reported it";
    order.setBetfairOrder(&cancelled);
    // A complete report with a cancelled part gives Cancelled; 2.03 matched is 203 cents and
    // nothing stays open.
    EXPECT_EQ(order.betState(), QLNBetState::Cancelled);
    EXPECT_EQ(order.matchedCents(), 203);
    EXPECT_EQ(order.openCents(), 0);
    // Done is final: a later report, a refusal or a lost reply changes nothing.
    order.setBetfairOrder(&lapsed);
    order.setFailed();
    order.setOutcomeUnknown();
    EXPECT_EQ(order.betState(), QLNBetState::Cancelled);
    EXPECT_EQ(order.matchedCents(), 203);
    // The lapsed report was not taken: the record's sizeLapsed is still 0.
    EXPECT_DOUBLE_EQ(order.betfairOrder()->sizeLapsed, 0);

    QLNOrder refused;
    made_order::edit(refused, [&](BetfairOrder& o) { o.size = 10; });
    refused.setOutcomeUnknown();
    // setFailed after setOutcomeUnknown clears the unknown flag and leaves 0 cents open.
    refused.setFailed();
    EXPECT_TRUE(refused.isFailedOrder());
    EXPECT_FALSE(refused.isOutcomeUnknown());
    EXPECT_EQ(refused.openCents(), 0);
    // A report that arrives after the refusal makes the order Live and no longer failed.
    refused.setBetfairOrder(&live);  // the stream reports it after all
    EXPECT_EQ(refused.betState(), QLNBetState::Live);
    EXPECT_FALSE(refused.isFailedOrder());

    // Copies are not bound, so even a copy of a cancelled order starts at Sending.
    QLNOrder copy(order);
    EXPECT_EQ(copy.betState(), QLNBetState::Sending) << "a copy is not bound";
}

TEST(QLNOrder, ExchangeFillOrKillForZeroAndNegativeSeconds) {
    // Only an active fill-or-kill with 0 or negative seconds is handed to the exchange, with a
    // 0.01 minimum fill for 0 only; once applied, the tool's own fill-or-kill is switched off.
    struct Case {
        bool active;
        int seconds;
        bool applies;
        double minSize;
    } cases[] = {{true, 0, true, 0.01}, {true, -1, true, 0}, {true, 3, false, 0}, {false, 0, false, 0}};
    for (const Case& c : cases) {
        QLNOrder order;
        QLNFillOrKill fk;
        fk.active(c.active);
        fk.seconds(c.seconds);
        order.toolFillOrKill(fk);
        EXPECT_EQ(order.useExchangeFillOrKill(), c.applies) << c.seconds;
        EXPECT_EQ(order.isTrueFillOrKill(), c.applies);
        EXPECT_EQ(order.trueFillOrKillMinSize(), c.minSize);
        EXPECT_EQ(order.toolFillOrKill().active(), c.active && !c.applies) << "switched off when applied";
    }
}

TEST(QLNOrder, DeepCopyOwnsItsMatchesAndIsNeitherFailedNorBound) {
    auto source = std::make_unique<QLNOrder>();
    source->isActive(true);
    source->betId("1");
    source->referenceOrder("QLN3");
    source->selectionId("77");
    source->isTrueFillOrKill(true);
    source->trueFillOrKillMinSize(0.01);
    QLNStopLoss sl;
    sl.active(true);
    sl.ticks(6);
    source->toolStopLoss(sl);
    BetfairOrder stream = streamOrder("1", 1);
    source->setBetfairOrder(&stream);
    source->setFailed();
    BetfairMatch m = match("lay", 2.5, 4);
    source->addMatch(&m);

    // Both the copy constructor and assignment must turn a failed, bound source into an order that
    // is neither failed nor bound but has all the other fields.
    QLNOrder copy(*source);
    QLNOrder assigned;
    assigned.betId("old");
    assigned = *source;
    for (const QLNOrder* c : {&copy, &assigned}) {
        EXPECT_FALSE(c->isFailedOrder());
        EXPECT_FALSE(c->betfairOrderSet());
        EXPECT_TRUE(c->isActive());
        EXPECT_EQ(c->betId(), "1");
        EXPECT_EQ(c->referenceOrder(), "QLN3");
        EXPECT_EQ(c->selectionId(), "77");
        EXPECT_TRUE(c->isTrueFillOrKill());
        EXPECT_EQ(c->trueFillOrKillMinSize(), 0.01);
        EXPECT_EQ(c->toolStopLoss().ticks(), 6);
        // The copied exchange record keeps the source's bet id, even though the copy is not bound.
        EXPECT_EQ(c->betfairOrder()->betId, "1");
    }
    const std::string matchJson = m.asJson(0, "");
    // Destroying the source checks that the copy's matches are its own and do not point into the
    // source.
    source.reset();
    ASSERT_EQ(copy.matches().size(), 1u);
    EXPECT_EQ(copy.matches()[0].asJson(0, ""), matchJson);

    const QLNOrder& alias = copy;
    // Assigning the order to itself through a reference must keep its fields and matches.
    copy = alias;  // self-assignment keeps everything
    EXPECT_EQ(copy.betId(), "1");
    EXPECT_EQ(copy.matches().size(), 1u);
}

TEST_F(ClockTest, EachTimeStampSetterStampsItsOwnField) {
    using Setter = void (QLNOrder::*)();
    using Getter = time_t (QLNOrder::*)() const;
    // Each entry pairs a stamping setter with its getter through member-function pointers. Calling
    // one setter must set only its own getter to now and leave every other stamp at 0.
    struct Stamp {
        Setter set;
        Getter get;
    } stamps[] = {
        {&QLNOrder::betPlacedNow, &QLNOrder::betPlacedTime},
        {&QLNOrder::betFullyMatchedTimeNow, &QLNOrder::betFullyMatchedTime},
        {&QLNOrder::betFinalMatchTimeNow, &QLNOrder::betFinalMatchTime},
        {&QLNOrder::betTickOffsetMatchedTimeNow, &QLNOrder::betTickOffsetMatchedTime},
        {&QLNOrder::betTickoffsetFinalMatchTimeNow, &QLNOrder::betTickoffsetFinalMatchTime},
        {&QLNOrder::betStopLossFullyMatchedTimeNow, &QLNOrder::betStopLossFullyMatchedTime},
        {&QLNOrder::betStopLossFinalMatchTimeNow, &QLNOrder::betStopLossFinalMatchTime},
        {&QLNOrder::betTickOffsetInitiaTimeNow, &QLNOrder::betTickOffsetInitialTime},
    };
    for (const Stamp& s : stamps) {
        QLNOrder order;
        (order.*s.set)();
        // &other == &s picks out the same table entry, the only one expected to hold now.
        for (const Stamp& other : stamps)
            EXPECT_EQ((order.*other.get)(), &other == &s ? vornClock::now() : 0);
        QLNOrder copy(order);
        EXPECT_EQ((copy.*s.get)(), vornClock::now()) << "the deep copy keeps every stamp";
    }
}

// QLNBetTime setters store the given time when it is positive and the current time for 0 or a
// negative value; fields never set stay 0.
TEST_F(ClockTest, BetTimeStampsGivenOrCurrentTime) {
    QLNBetTime record;
    record.originalBetTimeNow(0);
    record.tickOffsetBetTimeNow(12345);
    record.stopLossCancelTimeNow(-5);
    EXPECT_EQ(record.originalBetTime(), vornClock::now());
    EXPECT_EQ(record.tickOffsetBetTime(), 12345);
    EXPECT_EQ(record.stopLossCancelTime(), vornClock::now());
    EXPECT_EQ(record.stopLossBetTime(), 0);
}

// A refusal moves only states the exchange has not yet reported to NotPlaced. Done states ignore
// every event, and a report brings NotPlaced back to Live.
TEST(QLNBetState, NothingUndoesWhatTheExchangeReported) {
    BetfairOrder live = streamOrder("7", 2);
    using S = QLNBetState;
    using E = QLNBetEvent;
    struct Case {
        S from;
        E event;
        S to;
    } cases[] = {
        {S::Sending, E::Refused, S::NotPlaced},      {S::Unknown, E::Refused, S::NotPlaced},
        {S::Acknowledged, E::Refused, S::NotPlaced}, {S::Live, E::Refused, S::Live},
        {S::Complete, E::Refused, S::Complete},      {S::Cancelled, E::Reported, S::Cancelled},
        {S::Lapsed, E::BetIdGiven, S::Lapsed},       {S::Voided, E::ReplyLost, S::Voided},
        {S::Complete, E::KnownPlaced, S::Complete},  {S::NotPlaced, E::Reported, S::Live},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextBetState(c.from, c.event, live), c.to)
            << betStateName(c.from) << " + event " << static_cast<int>(c.event);
}

// Only the maker writes the instruction, and only before the bet is sent: once
// it has a bet id or a report, the exchange's reports are the one writer.
TEST(QLNOrder, TheInstructionIsWrittenOnlyWhileTheOrderIsMade) {
    BetfairOrder made;
    made.side = "back";
    made.size = 10;
    QLNOrder order;
    // setInstruction copies the made record into the order and returns true while the order has
    // neither a bet id nor a report.
    EXPECT_TRUE(order.setInstruction(made));
    EXPECT_DOUBLE_EQ(order.betfairOrder()->size, 10);
    made.size = 50;
    QLNOrder acknowledged(order);
    acknowledged.betId("9");
    // Once the copy has a bet id, the instruction is refused and the size stays 10.
    EXPECT_FALSE(acknowledged.setInstruction(made));
    EXPECT_DOUBLE_EQ(acknowledged.betfairOrder()->size, 10);
    BetfairOrder live = streamOrder("9", 2);
    QLNOrder reported;
    reported.setBetfairOrder(&live);
    EXPECT_FALSE(reported.setInstruction(made));
    // A bound order keeps the reported size of 2.
    EXPECT_DOUBLE_EQ(reported.betfairOrder()->size, 2);
}
