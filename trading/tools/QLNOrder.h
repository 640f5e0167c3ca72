// QLNOrder: the tool's own order. It owns one exchange order (BetfairOrder,
// created with it and never replaced) and adds what the exchange does not keep:
// the automation records (tick offset, stop loss, fill-or-kill), the customer
// order and strategy references, the references of the follow-up orders it
// spawned, the automation's flags and time stamps, and the status and error
// code of its last place or cancel report.
//
// Made by the order operations from the pages' bets, hedges and re-prices, by
// the runner's automation (stop-loss, stop-entry and take-profit orders) and by
// the order-stream reconciliation for orders the tool did not place. A runner
// holds its tool orders; the reconciliation copies the stream's exchange order
// (or the exchange's listing of it) in with setBetfairOrder.
//
// Ownership and validity: betfairOrder() points to the owned exchange order,
// valid as long as this tool order lives (it is a member, never reallocated).
// It is read only: its creator sets the instruction once (setInstruction) and
// the exchange's reports write the rest (setBetfairOrder), each through the
// bet's one state.
// Match copies added with addMatch are owned by the order. The caller keeps
// ownership of every pointer it passes in.
//
// State: one QLNBetState (sending, unknown, acknowledged, live, complete,
// cancelled, lapsed, voided, not placed) moved only by moveState; the failed,
// outcome-unknown and bound reads are reads of it, and the stakes it gives
// (matchedCents, openCents) are whole cents.
//
// Copying: operator= and the copy constructor are deep copies; they do not
// copy the state (a copy is Sending), so a copy stays out of the pages' JSON until
// an exchange order is set into it. The exchange order is copied like a stream
// update: its market and selection ids, names and lapse date stay the copy's.
//
// Time stamps are whole seconds of the program's clock (vornClock), 0 unset,
// except betPlacedMs, the steady count every duration is measured on.
//
// Texts written into JSON (the pages' delta and the placeOrders instruction)
// are escaped, so both are valid JSON whatever the order holds.
//
// Threads: no lock of its own; its holder (a runner, with its lock)
// serialises access. isFillOrKillConditionMet and the writers only read, except
// asPlaceOrderJson(false), which sets the persistence type to "LAPSE".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "exchange/model/BetfairMatch.h"
#include "exchange/model/BetfairOrder.h"
#include "trading/tools/QLNBetState.h"
#include "trading/tools/QLNFillOrKill.h"
#include "trading/tools/QLNStopLoss.h"
#include "trading/tools/QLNTickOffset.h"

class QLNOrder {
public:
    // A cleared order with a cleared exchange order.
    QLNOrder();
    // Deep copy (see operator=).
    QLNOrder(const QLNOrder& other);
    ~QLNOrder() = default;
    QLNOrder(QLNOrder&&) = delete;
    QLNOrder& operator=(QLNOrder&&) = delete;

    // Every flag false, texts and lists empty, records cleared, amounts and time
    // stamps 0, match copies deleted, the exchange order cleared.
    void clear();
    // Deep copy of `other`: every field except failedOrder and betfairOrderSet
    // (both false afterwards); match copies in order. Assigning an
    // order to itself changes nothing.
    QLNOrder& operator=(const QLNOrder& other);

    // ---- state -----------------------------------------------------------------
    bool isActive() const { return isActive_; }
    void isActive(bool on) { isActive_ = on; }
    // Where the bet stands (QLNBetState.h); moved only by moveState.
    QLNBetState betState() const { return state_; }
    // The one way the state moves: by the rule of nextBetState. (Fill-or-kill
    // counts from the steady-clock stamp of the placement reply, betPlacedNow.)
    void moveState(QLNBetEvent event);
    // Not placed (the exchange refused it, or it was never sent, or an unknown
    // outcome was settled as not placed); such an order is left out of the
    // pages' JSON and the ladder until the order stream reports the bet after
    // all (setBetfairOrder). Its outcome is no longer unknown.
    void setFailed() { moveState(QLNBetEvent::Refused); }
    bool isFailedOrder() const { return state_ == QLNBetState::NotPlaced; }
    // An exchange order from the order stream has been copied in.
    bool betfairOrderSet() const { return isReportedBetState(state_); }
    // The placement's outcome is unknown (written with no reply of the exchange,
    // or a TIMEOUT): the bet may or may not exist. Not a failure; the order
    // stream's report (setBetfairOrder) or the exchange's list of current
    // orders settles it (setOutcomeKnown, setFailed).
    void setOutcomeUnknown() { moveState(QLNBetEvent::ReplyLost); }
    void setOutcomeKnown() { moveState(QLNBetEvent::KnownPlaced); }
    bool isOutcomeUnknown() const { return state_ == QLNBetState::Unknown; }

    // ---- stakes to the cent ----------------------------------------------------------
    // Matched stake as the exchange reported it (0 before a report).
    int64_t matchedCents() const;
    // What may still match: the open stake of a reported bet, the whole size
    // of one sent and not reported (Sending, Unknown, Acknowledged), 0 once
    // done or not placed.
    int64_t openCents() const;

    // ---- identity and last report ------------------------------------------------
    const std::string& betId() const { return betId_; }
    // Stores the bet id; a bet id given to a bet in flight acknowledges it.
    void betId(const std::string& value);
    const std::string& originalBetId() const { return originalBetId_; }
    void originalBetId(const std::string& value) { originalBetId_ = value; }
    // A placed bet of the trader's own (the original its tools close), not a
    // follow-up placed for one.
    bool isPlacedOriginal() const { return !betId_.empty() && betId_ == originalBetId_; }
    // Stores the clock's now (wall seconds and the steady count): when the
    // order was registered as sent, and again when its placement report arrived.
    void betPlacedNow();
    time_t betPlacedTime() const { return betPlacedTime_; }
    // The steady count (milliseconds) of the last betPlacedNow.
    int64_t betPlacedMs() const { return betPlacedMs_; }
    const std::string& betOrderStatus() const { return betOrderStatus_; }
    void betOrderStatus(const std::string& value) { betOrderStatus_ = value; }
    const std::string& betErrorCode() const { return betErrorCode_; }
    void betErrorCode(const std::string& value) { betErrorCode_ = value; }
    const std::string& referenceOrder() const { return referenceOrder_; }
    void referenceOrder(const std::string& value) { referenceOrder_ = value; }
    const std::string& referenceStrategy() const { return referenceStrategy_; }
    void referenceStrategy(const std::string& value) { referenceStrategy_ = value; }
    const std::string& selectionId() const { return selectionId_; }
    void selectionId(const std::string& value) { selectionId_ = value; }
    // The account whose session sent the bet ("" not known: not sent by this
    // program, or not yet); its fill-or-kill is that account's to act on.
    const std::string& account() const { return account_; }
    void account(const std::string& value) { account_ = value; }
    // Whether a session of `session` may act on the bet: either account not known, or the same.
    bool sentUnder(const std::string& session) const {
        return account_.empty() || session.empty() || account_ == session;
    }

    // ---- automation records (copied in; the getters give the order's own) --------
    QLNTickOffset& toolTickOffset() { return toolTickOffset_; }
    const QLNTickOffset& toolTickOffset() const { return toolTickOffset_; }
    void toolTickOffset(const QLNTickOffset& record) { toolTickOffset_ = record; }
    QLNStopLoss& toolStopLoss() { return toolStopLoss_; }
    const QLNStopLoss& toolStopLoss() const { return toolStopLoss_; }
    void toolStopLoss(const QLNStopLoss& record) { toolStopLoss_ = record; }
    QLNFillOrKill& toolFillOrKill() { return toolFillOrKill_; }
    const QLNFillOrKill& toolFillOrKill() const { return toolFillOrKill_; }
    void toolFillOrKill(const QLNFillOrKill& record) { toolFillOrKill_ = record; }

    // ---- follow-ups ---------------------------------------------------------------
    // Stake already placed as take-profit follow-ups. (Which bets follow it up
    // is its close book's: ledger::CloseBook::followUps.)
    double toPlaced() const { return toPlaced_; }
    void toPlaced(double value) { toPlaced_ = value; }

    // ---- automation flags ------------------------------------------------------------
    // (A stop loss's state is its close's record: BetfairRunner::stopStage.)
    bool tickOffsetComplete() const { return tickOffsetComplete_; }
    void tickOffsetComplete(bool on) { tickOffsetComplete_ = on; }
    bool originalBetFullyMatched() const { return originalBetFullyMatched_; }
    void originalBetFullyMatched(bool on) { originalBetFullyMatched_ = on; }

    // ---- the fill-or-kill's cancel ----------------------------------------------------
    // Armed: no cancel sent. Sending: a cancel on its way. Unconfirmed: the
    // last cancel's reply did not say the remainder was cancelled (lost, a 5xx
    // page, a failure), so the cancel is due again. Killed: a reply confirmed
    // the remainder cancelled.
    enum class FillKillStage { Armed, Sending, Unconfirmed, Killed };
    enum class FillKillEvent { Sent, Confirmed, NotConfirmed, LoggedIn };
    FillKillStage fillKillStage() const { return fillKillStage_; }
    // True once a cancel was sent.
    bool fillKillTriggered() const { return fillKillStage_ != FillKillStage::Armed; }
    // Cancels sent whose replies did not confirm.
    int fillKillUnconfirmed() const { return fillKillUnconfirmed_; }
    // The one mover. Sent (from Armed or Unconfirmed) stamps the steady clock;
    // Confirmed and NotConfirmed answer a cancel that is Sending (NotConfirmed
    // counts it). LoggedIn (a login of the account) makes an Unconfirmed
    // cancel due at once: the one-a-second pace holds within a session, and
    // the last cancel went with a session that has ended. Any other move is
    // ignored.
    void moveFillKill(FillKillEvent event);

    // ---- send options of the exchange's own fill-or-kill (asPlaceOrderJson) -----------
    bool isTrueFillOrKill() const { return isTrueFillOrKill_; }
    void isTrueFillOrKill(bool on) { isTrueFillOrKill_ = on; }
    // Minimum fill size sent with such an order; 0 sends none.
    double trueFillOrKillMinSize() const { return trueFillOrKillMinSize_; }
    void trueFillOrKillMinSize(double value) { trueFillOrKillMinSize_ = value; }
    // The bet reader's rule for an active fill-or-kill record of 0 seconds or
    // fewer: the record is switched off and the order is sent with the exchange's
    // own fill-or-kill time in force, with the minimum fill size 0.01 for 0
    // seconds and none for negative seconds. True when the rule applied; an
    // inactive record or positive seconds change nothing.
    bool useExchangeFillOrKill();

    // Written into the pages' JSON; nothing sets it, so it stays 0.
    double adjustmentFactor() const { return adjustmentFactor_; }

    // ---- time stamps (each ...Now() stores the clock's now) -------------------------
    void betFullyMatchedTimeNow();
    time_t betFullyMatchedTime() const { return betFullyMatchedTime_; }
    void betFinalMatchTimeNow();
    time_t betFinalMatchTime() const { return betFinalMatchTime_; }
    void betTickOffsetMatchedTimeNow();
    time_t betTickOffsetMatchedTime() const { return betTickOffsetMatchedTime_; }
    void betTickoffsetFinalMatchTimeNow();
    time_t betTickoffsetFinalMatchTime() const { return betTickoffsetFinalMatchTime_; }
    void betStopLossFullyMatchedTimeNow();
    time_t betStopLossFullyMatchedTime() const { return betStopLossFullyMatchedTime_; }
    void betStopLossFinalMatchTimeNow();
    time_t betStopLossFinalMatchTime() const { return betStopLossFinalMatchTime_; }
    // When the first take-profit follow-up was started (0: none yet).
    void betTickOffsetInitiaTimeNow();
    time_t betTickOffsetInitialTime() const { return betTickOffsetInitialTime_; }

    // ---- exchange order and matches ------------------------------------------------------
    // The owned exchange order, read only. Never null.
    const BetfairOrder* betfairOrder() const { return &exchangeOrder_; }
    // Sets what is to be sent (side, price, size, types, references) while the
    // order is being made: no bet id and nothing reported. False, changing
    // nothing, once it has either: from then on the exchange's reports
    // (setBetfairOrder) are the only writer of the bet's counters.
    bool setInstruction(const BetfairOrder& made);
    // Copies the stream's exchange order in and marks the order bound, unless it
    // equals the owned one by the exchange order's change test (then nothing
    // changes and a debug line goes to standard output). The owned order keeps
    // its market and selection ids, names and lapse date. Null is ignored.
    // Either way the exchange holds the bet: it is live and listed (neither
    // failed nor of unknown outcome).
    void setBetfairOrder(const BetfairOrder* order);
    // The pages' row of this order says the bet is closed ({ "isValid": 0,
    // ... }): the exchange reported it and its exchange order has nothing open.
    bool closedInDelta() const { return betfairOrderSet() && exchangeOrder_.isClosed(); }
    // The steady count (milliseconds) of the report that made closedInDelta()
    // true; meaningful only while it is true. A copy takes it afresh when an
    // exchange order is set into it.
    int64_t closedMs() const { return closedMs_; }
    // True when a reported or listed order can be this order's bet: the same
    // side and, for an order with a limit price, the same price. (Market and
    // selection are the caller's to compare.) A side or price this order does
    // not hold cannot disagree.
    bool agreesWith(const BetfairOrder& reported) const { return sameSideAndPrice(exchangeOrder_, reported); }
    static bool sameSideAndPrice(const BetfairOrder& ours, const BetfairOrder& reported);
    // Appends an owned copy of `match` (null is ignored).
    void addMatch(const BetfairMatch* match);
    const std::vector<BetfairMatch>& matches() const { return matches_; }

    // True when the fill-or-kill cancel is due: the record active, the bet
    // acknowledged or live with something open, and either no cancel sent yet
    // and at least the record's seconds passed on the steady clock since the
    // placement reply (betPlacedMs; signed, so 0 and negative seconds are due
    // at once), or the last cancel unconfirmed and sent at least a second ago.
    // Never while a cancel is on its way or after one was confirmed.
    bool isFillOrKillConditionMet() const;

    // The order's object for the pages' delta, or the empty text while no
    // exchange order is bound or when placement failed. The adjustment only
    // passes through to the match copies' JSON.
    std::string asJsonDelta(double priceAdjustment, const std::string& adjustmentDate) const;

    // ---- instruction, messages (QLNOrderInstruction.cpp) -------------------------------
    // One place instruction of the placeOrders call. With `persistenceAllowed`
    // false the exchange order's persistence type becomes "LAPSE" first.
    std::string asPlaceOrderJson(bool persistenceAllowed);
    // The user message for the last report's error code; empty unless the status
    // is exactly "FAILURE"; an unknown code gives the general message.
    std::string betErrorMessage() const;
    // The message log's one-line description: side, stake @ price, where
    // (`place`, the runner and market as the catalogue names them beside their
    // ids; else the selection id), the bet id once placed, and what a
    // follow-up is to its bet ("back 2.00 @ 3.50 on Trap 1 (selection 42) in
    // R1 Romford (market 1.5) BetID: 7", "lay 2.00 @ 3.40 on selection 42
    // BetID: 8 (the take-profit of bet 7)"). No internal word: neither the
    // strategy reference nor the customer reference.
    std::string asBetDescription(const std::string& place = std::string()) const;

private:
    bool isActive_ = false;
    QLNBetState state_ = QLNBetState::Sending;
    int64_t betPlacedMs_ = 0;
    int64_t closedMs_ = 0;
    std::string betId_;
    std::string originalBetId_;
    time_t betPlacedTime_ = 0;
    std::string betOrderStatus_;
    std::string betErrorCode_;
    QLNTickOffset toolTickOffset_;
    QLNStopLoss toolStopLoss_;
    QLNFillOrKill toolFillOrKill_;
    double toPlaced_ = 0;
    bool tickOffsetComplete_ = false;
    bool originalBetFullyMatched_ = false;
    FillKillStage fillKillStage_ = FillKillStage::Armed;
    int fillKillUnconfirmed_ = 0;
    int64_t fillKillSentMs_ = 0;
    bool isTrueFillOrKill_ = false;
    double trueFillOrKillMinSize_ = 0;
    double adjustmentFactor_ = 0;
    std::string referenceOrder_;
    std::string referenceStrategy_;
    std::string selectionId_;
    std::string account_;
    time_t betFullyMatchedTime_ = 0;
    time_t betFinalMatchTime_ = 0;
    time_t betTickOffsetMatchedTime_ = 0;
    time_t betTickoffsetFinalMatchTime_ = 0;
    time_t betStopLossFullyMatchedTime_ = 0;
    time_t betStopLossFinalMatchTime_ = 0;
    time_t betTickOffsetInitialTime_ = 0;
    BetfairOrder exchangeOrder_;
    std::vector<BetfairMatch> matches_;
};
