/*
 * Applies the bet life-cycle rules: reportedBetState turns the exchange's counters into a state,
 * nextBetState applies one event to the current state and hands stream reports to
 * reportedBetState, and the predicates group states as reported, done or in flight.
 */
#include "trading/tools/QLNBetState.h"

#include "exchange/model/BetfairOrder.h"
#include "foundation/vornCents.h"

using vorn_cents::ToCents;

QLNBetState reportedBetState(const BetfairOrder& reported) {
    // The checks run in order, so the first non-zero counter wins: a finished bet with both
    // cancelled and lapsed stake counts as Cancelled, and one with none of the three counters is
    // Complete.
    if (!reported.isComplete() && reported.openCents() > 0) return QLNBetState::Live;
    if (ToCents(reported.sizeCancelled) > 0) return QLNBetState::Cancelled;
    if (ToCents(reported.sizeLapsed) > 0) return QLNBetState::Lapsed;
    if (ToCents(reported.sizeVoided) > 0) return QLNBetState::Voided;
    return QLNBetState::Complete;
}

QLNBetState nextBetState(QLNBetState current, QLNBetEvent event, const BetfairOrder& reported) {
    // The exchange reported the bet finished: nothing it or we say later reopens it.
    if (isDoneBetState(current)) return current;
    switch (event) {
        case QLNBetEvent::Reported:
            return reportedBetState(reported);
        case QLNBetEvent::Refused:
            // A refusal that comes after the exchange reported the bet is stale.
            return current == QLNBetState::Live ? current : QLNBetState::NotPlaced;
        case QLNBetEvent::BetIdGiven:
        case QLNBetEvent::KnownPlaced:
            return current == QLNBetState::Sending || current == QLNBetState::Unknown ? QLNBetState::Acknowledged
                                                                                        : current;
        case QLNBetEvent::ReplyLost:
            // A Live bet stays Live and NotPlaced stays NotPlaced; only the two states still
            // waiting on the placement become Unknown.
            return current == QLNBetState::Sending || current == QLNBetState::Acknowledged ? QLNBetState::Unknown
                                                                                             : current;
    }
    // Reached only for an event outside the enum's members, which leaves the state as it was.
    return current;
}

bool isReportedBetState(QLNBetState state) {
    return state == QLNBetState::Live || isDoneBetState(state);
}

bool isDoneBetState(QLNBetState state) {
    return state == QLNBetState::Complete || state == QLNBetState::Cancelled || state == QLNBetState::Lapsed ||
           state == QLNBetState::Voided;
}

bool isInFlightBetState(QLNBetState state) {
    return state == QLNBetState::Sending || state == QLNBetState::Unknown || state == QLNBetState::Acknowledged;
}

const char* betStateName(QLNBetState state) {
    switch (state) {
        case QLNBetState::Sending: return "sending";
        case QLNBetState::Unknown: return "unknown";
        case QLNBetState::Acknowledged: return "acknowledged";
        case QLNBetState::Live: return "live";
        case QLNBetState::Complete: return "complete";
        case QLNBetState::Cancelled: return "cancelled";
        case QLNBetState::Lapsed: return "lapsed";
        case QLNBetState::Voided: return "voided";
        case QLNBetState::NotPlaced: return "not placed";
    }
    return "";
}
