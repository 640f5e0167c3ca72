/*
 * Keeps one tool order: the exchange's last report of the bet, its matches, its tool settings and
 * timestamps, and the bet state that every read of open or matched stake goes through. Reports
 * enter by setBetfairOrder and bet ids by betId, and each moves the state by nextBetState;
 * setInstruction fills the order only before either arrives. The fill-or-kill stage moves by
 * moveFillKill, and isFillOrKillConditionMet reads it with the placement time from betPlacedNow to
 * decide when a cancel is due.
 */
#include "trading/tools/QLNOrder.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"
#include "trading/tools/QLNToolRecordText.h"

namespace {

// The send time of a fill-or-kill cancel whose pace no longer holds it back
// (far enough in the past that no difference overflows).
constexpr int64_t kNeverSentMs = std::numeric_limits<int64_t>::min() / 2;

time_t clockNow() {
    return static_cast<time_t>(vornClock::now());
}

// The exchange order's own assignment: every field but the market and
// selection ids, their names and the lapse date, which stay the target's.
void assignExchangeOrder(BetfairOrder& target, const BetfairOrder& source) {
    // The five fields are saved first because the whole-object assignment below overwrites them.
    std::string marketId = target.marketId;
    std::string selectionId = target.selectionId;
    std::string marketName = target.marketName;
    std::string selectionName = target.selectionName;
    std::string lapsedDate = target.lapsedDate;
    target = source;
    target.marketId = std::move(marketId);
    target.selectionId = std::move(selectionId);
    target.marketName = std::move(marketName);
    target.selectionName = std::move(selectionName);
    target.lapsedDate = std::move(lapsedDate);
}

}  // namespace

QLNOrder::QLNOrder() {
    clear();
}

// Copying goes through operator=, which clears first and then copies field by field.
QLNOrder::QLNOrder(const QLNOrder& other) {
    *this = other;
}

void QLNOrder::clear() {
    isActive_ = false;
    // A fresh order starts as Sending, with its fill-or-kill stage Armed and every time at 0.
    state_ = QLNBetState::Sending;
    betPlacedMs_ = 0;
    closedMs_ = 0;
    tickOffsetComplete_ = false;
    originalBetFullyMatched_ = false;
    fillKillStage_ = FillKillStage::Armed;
    fillKillUnconfirmed_ = 0;
    fillKillSentMs_ = 0;
    isTrueFillOrKill_ = false;
    betId_.clear();
    originalBetId_.clear();
    betOrderStatus_.clear();
    betErrorCode_.clear();
    referenceOrder_.clear();
    referenceStrategy_.clear();
    selectionId_.clear();
    account_.clear();
    toolTickOffset_.clear();
    toolStopLoss_.clear();
    toolFillOrKill_.clear();
    toPlaced_ = 0;
    trueFillOrKillMinSize_ = 0;
    adjustmentFactor_ = 0;
    betPlacedTime_ = 0;
    betFullyMatchedTime_ = 0;
    betFinalMatchTime_ = 0;
    betTickOffsetMatchedTime_ = 0;
    betTickoffsetFinalMatchTime_ = 0;
    betStopLossFullyMatchedTime_ = 0;
    betStopLossFinalMatchTime_ = 0;
    betTickOffsetInitialTime_ = 0;
    exchangeOrder_.clear();
    matches_.clear();
}

QLNOrder& QLNOrder::operator=(const QLNOrder& other) {
    if (this == &other) return *this;
    clear();
    isActive_ = other.isActive_;
    betId_ = other.betId_;
    originalBetId_ = other.originalBetId_;
    betPlacedTime_ = other.betPlacedTime_;
    betPlacedMs_ = other.betPlacedMs_;
    betOrderStatus_ = other.betOrderStatus_;
    betErrorCode_ = other.betErrorCode_;
    toolTickOffset_ = other.toolTickOffset_;
    toolStopLoss_ = other.toolStopLoss_;
    toolFillOrKill_ = other.toolFillOrKill_;
    toPlaced_ = other.toPlaced_;
    tickOffsetComplete_ = other.tickOffsetComplete_;
    originalBetFullyMatched_ = other.originalBetFullyMatched_;
    fillKillStage_ = other.fillKillStage_;
    fillKillUnconfirmed_ = other.fillKillUnconfirmed_;
    fillKillSentMs_ = other.fillKillSentMs_;
    // This order's own market and selection ids, names and lapse date, as clear() just left them,
    // stay in place of the other's.
    assignExchangeOrder(exchangeOrder_, other.exchangeOrder_);
    // Matches are appended one by one into the list that clear() emptied.
    for (const BetfairMatch& match : other.matches_) addMatch(&match);
    adjustmentFactor_ = other.adjustmentFactor_;
    referenceOrder_ = other.referenceOrder_;
    referenceStrategy_ = other.referenceStrategy_;
    selectionId_ = other.selectionId_;
    account_ = other.account_;
    betFullyMatchedTime_ = other.betFullyMatchedTime_;
    betFinalMatchTime_ = other.betFinalMatchTime_;
    betTickOffsetMatchedTime_ = other.betTickOffsetMatchedTime_;
    betTickoffsetFinalMatchTime_ = other.betTickoffsetFinalMatchTime_;
    betStopLossFullyMatchedTime_ = other.betStopLossFullyMatchedTime_;
    betStopLossFinalMatchTime_ = other.betStopLossFinalMatchTime_;
    betTickOffsetInitialTime_ = other.betTickOffsetInitialTime_;
    trueFillOrKillMinSize_ = other.trueFillOrKillMinSize_;
    isTrueFillOrKill_ = other.isTrueFillOrKill_;
    return *this;
}

void QLNOrder::betPlacedNow() {
    betPlacedTime_ = clockNow();
    // The millisecond counter, not the wall time, is what the fill-or-kill timing measures from.
    betPlacedMs_ = vornClock::elapsedMs();
}

void QLNOrder::moveState(QLNBetEvent event) {
    state_ = nextBetState(state_, event, exchangeOrder_);
}

void QLNOrder::betId(const std::string& value) {
    betId_ = value;
    // An empty id is stored as empty and leaves the state alone.
    if (!value.empty()) moveState(QLNBetEvent::BetIdGiven);
}

int64_t QLNOrder::matchedCents() const {
    // Until the exchange reports the bet, no matched stake is counted.
    return isReportedBetState(state_) ? exchangeOrder_.matchedCents() : 0;
}

int64_t QLNOrder::openCents() const {
    if (isReportedBetState(state_)) return exchangeOrder_.openCents();
    // A bet that was sent and not yet reported counts its whole intended size as open, so possible
    // exposure is included; a NotPlaced bet counts 0.
    if (isInFlightBetState(state_)) return vorn_cents::AtLeastZero(vorn_cents::ToCents(exchangeOrder_.size));
    return 0;
}
void QLNOrder::betFullyMatchedTimeNow() {
    betFullyMatchedTime_ = clockNow();
}
void QLNOrder::betFinalMatchTimeNow() {
    betFinalMatchTime_ = clockNow();
}
void QLNOrder::betTickOffsetMatchedTimeNow() {
    betTickOffsetMatchedTime_ = clockNow();
}
void QLNOrder::betTickoffsetFinalMatchTimeNow() {
    betTickoffsetFinalMatchTime_ = clockNow();
}
void QLNOrder::betStopLossFullyMatchedTimeNow() {
    betStopLossFullyMatchedTime_ = clockNow();
}
void QLNOrder::betStopLossFinalMatchTimeNow() {
    betStopLossFinalMatchTime_ = clockNow();
}
void QLNOrder::betTickOffsetInitiaTimeNow() {
    betTickOffsetInitialTime_ = clockNow();
}

void QLNOrder::setBetfairOrder(const BetfairOrder* order) {
    if (order == nullptr) return;
    // A bet reported done keeps the counters it finished with.
    if (isDoneBetState(state_)) return;
    // This is read before the new counters land, so closedMs_ is set only by the report that first
    // closes the delta and not again by later ones.
    const bool wasClosed = closedInDelta();
    // The exchange has reported the bet: it stands, whatever the placement said.
    if (exchangeOrder_ == *order) {
        vornLog::line(vornLog::Level::kDebug, "QLNOrder::setBetfairOrder() - Orders are the same. Doing nothing.");
    } else {
        assignExchangeOrder(exchangeOrder_, *order);
    }
    // A report naming no bet tells nothing about where it stands.
    if (order->valid) moveState(QLNBetEvent::Reported);
    if (!wasClosed && closedInDelta()) closedMs_ = vornClock::elapsedMs();
}

bool QLNOrder::setInstruction(const BetfairOrder& made) {
    // Refused once a bet id is known, once the state has left Sending, or once a valid report has
    // arrived, so an instruction never overwrites exchange data.
    if (!betId_.empty() || state_ != QLNBetState::Sending || exchangeOrder_.valid) return false;
    exchangeOrder_ = made;
    return true;
}

bool QLNOrder::sameSideAndPrice(const BetfairOrder& ours, const BetfairOrder& reported) {
    // An empty side on ours matches any side, and sides are compared without regard to case.
    if (!ours.side.empty() && ToUpper(ours.side) != ToUpper(reported.side)) return false;
    // A price of 0 or less on ours matches any price; otherwise prices within 1e-6 match, so 2.5
    // and 2.5000001 agree.
    return !(ours.price > 0) || std::fabs(ours.price - reported.price) < 1e-6;
}

void QLNOrder::addMatch(const BetfairMatch* match) {
    if (match != nullptr) matches_.push_back(*match);
}

bool QLNOrder::useExchangeFillOrKill() {
    // Only an active record with 0 or negative seconds switches over: the record is turned off and
    // the bet is marked true fill-or-kill, with a minimum size of 0.01 for 0 seconds and 0 for
    // negative seconds.
    if (!toolFillOrKill_.active() || toolFillOrKill_.seconds() > 0) return false;
    toolFillOrKill_.active(false);
    isTrueFillOrKill_ = true;
    trueFillOrKillMinSize_ = toolFillOrKill_.seconds() == 0 ? 0.01 : 0;
    return true;
}

void QLNOrder::moveFillKill(FillKillEvent event) {
    switch (event) {
        case FillKillEvent::Sent:
            // Sent moves Armed or Unconfirmed to Sending and stamps the send time; a Sent that
            // comes while Sending or after Killed is ignored.
            if (fillKillStage_ != FillKillStage::Armed && fillKillStage_ != FillKillStage::Unconfirmed) return;
            fillKillStage_ = FillKillStage::Sending;
            fillKillSentMs_ = vornClock::elapsedMs();
            return;
        case FillKillEvent::Confirmed:
            if (fillKillStage_ == FillKillStage::Sending) fillKillStage_ = FillKillStage::Killed;
            return;
        case FillKillEvent::NotConfirmed:
            if (fillKillStage_ != FillKillStage::Sending) return;
            // The counter grows by one for each unconfirmed cancel; Unconfirmed is the stage from
            // which both the timed retry and a later Sent start.
            fillKillStage_ = FillKillStage::Unconfirmed;
            ++fillKillUnconfirmed_;
            return;
        case FillKillEvent::LoggedIn:
            // After a login, an unconfirmed cancel's send time is pushed far back, so the retry
            // gap has already passed and the next sweep may send at once.
            if (fillKillStage_ == FillKillStage::Unconfirmed) fillKillSentMs_ = kNeverSentMs;
            return;
    }
}

bool QLNOrder::isFillOrKillConditionMet() const {
    // At most one cancel a second for a bet whose cancel was not confirmed.
    constexpr int64_t kRetryGapMs = 1000;
    if (!toolFillOrKill_.active()) return false;
    if (fillKillStage_ == FillKillStage::Sending || fillKillStage_ == FillKillStage::Killed) return false;
    // Cancellable: a bet id and something open.
    if (state_ != QLNBetState::Acknowledged && state_ != QLNBetState::Live) return false;
    if (betId_.empty() || openCents() <= 0) return false;
    // Example: a cancel sent at 40000 ms and not confirmed may go again at 41000 ms or later.
    if (fillKillStage_ == FillKillStage::Unconfirmed) return vornClock::elapsedMs() - fillKillSentMs_ >= kRetryGapMs;
    // Example: seconds 5 and betPlacedMs_ 10000 make the condition true from elapsedMs 15000.
    const int64_t elapsedMs = vornClock::elapsedMs() - betPlacedMs_;
    return elapsedMs >= static_cast<int64_t>(toolFillOrKill_.seconds()) * 1000;
}

std::string QLNOrder::asJsonDelta(double priceAdjustment, const std::string& adjustmentDate) const {
    // An order with no exchange data set writes nothing, and the caller gets an empty string.
    if (!betfairOrderSet()) return std::string();
    // Written for every order of every runner on each poll: one buffer, the
    // nested records put in as their writers give them.
    std::string out;
    {
        vornTextBlock text(out);
        const auto putText = [&text](const std::string& piece) { text.put(piece.data(), piece.size()); };
        text << "{ \"betId\": \"";
        // Ids are written escaped inside the quotes.
        text.escaped(betId_);
        text << "\", \"originalBetId\": \"";
        text.escaped(originalBetId_);
        text << "\", \"tickOffset\": ";
        putText(toolTickOffset_.asJson(false));
        text << ", \"stopLoss\": ";
        putText(toolStopLoss_.asJson(false));
        text << ", \"fillOrKill\": ";
        putText(toolFillOrKill_.asJson(false));
        text << ", \"adjustmentFactor\": ";
        putText(qln_tools::fixedSix(adjustmentFactor_));
        text << ", \"betData\": ";
        putText(exchangeOrder_.asJsonUnmatched());
        text << ", \"betMatches\": [";
        for (size_t i = 0; i < matches_.size(); ++i) {
            if (i > 0) text << ", ";
            // Each match writes itself with the caller's price adjustment and date, and commas go
            // only between matches.
            putText(matches_[i].asJson(priceAdjustment, adjustmentDate));
        }
        text << "] }";
    }
    return out;
}
