// QLNBetState: where one bet of the tool stands in its life, and the one rule
// that moves it (nextBetState). A tool order (QLNOrder) holds one state; its
// old flags (failed, outcome unknown, bound to a stream report) are reads of it.
//
//   Sending       made and handed to placeOrders, no reply yet
//   Unknown       the placement's reply was lost or said TIMEOUT: the bet may
//                 or may not exist, and counts as possible exposure
//   Acknowledged  the reply gave a bet id; the order stream has not reported it
//   Live          reported by the exchange with a stake still open
//   Complete      reported done with its whole stake matched
//   Cancelled     reported done with some of it cancelled
//   Lapsed        reported done with some of it lapsed
//   Voided        reported done with some of it voided
//   NotPlaced     refused, never sent, or settled as not placed
//
// A stream report moves any state to the one the exchange's counters give (the
// exchange holds the bet, whatever the placement said). A refusal moves a bet
// not yet reported to NotPlaced; one the exchange reported stays as reported.
// The done states (Complete, Cancelled, Lapsed, Voided) are final: no event
// moves them. A bet id moves Sending or Unknown to Acknowledged. A lost
// reply moves Sending or Acknowledged to Unknown; a reported bet stays as the
// exchange reported it. Resolving an unknown outcome as placed moves Unknown
// to Acknowledged.
//
// Plain values and a pure function; any thread.
#pragma once

class BetfairOrder;

enum class QLNBetState { Sending, Unknown, Acknowledged, Live, Complete, Cancelled, Lapsed, Voided, NotPlaced };

enum class QLNBetEvent {
    BetIdGiven,    // the placement reply (or the exchange's list) gave a bet id
    ReplyLost,     // no reply, or TIMEOUT: outcome unknown
    KnownPlaced,   // an unknown outcome resolved as placed
    Refused,       // not placed
    Reported,      // the exchange reported the bet (its counters in `reported`)
};

// The state after `event`; `reported` is read only for Reported.
QLNBetState nextBetState(QLNBetState current, QLNBetEvent event, const BetfairOrder& reported);

// The state the exchange's counters give for a reported bet.
QLNBetState reportedBetState(const BetfairOrder& reported);

// The exchange has reported the bet (Live or one of the done states).
bool isReportedBetState(QLNBetState state);
// Reported done: nothing of it is open any more.
bool isDoneBetState(QLNBetState state);
// Sent and not yet reported by the stream: Sending, Unknown or Acknowledged.
bool isInFlightBetState(QLNBetState state);

// "sending", "unknown", ... for logs and tests.
const char* betStateName(QLNBetState state);
