#include "trading/close/Close.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/close/CloseHedgeCancels.h"

namespace ledger {

namespace {

// The word that the market has closed, whichever brings it: the market's
// event, or a pass's facts.
bool saysClosed(const CloseFacts& facts, const CloseEvent& event) {
    const bool status = event.kind == CloseEventKind::Market || event.kind == CloseEventKind::LoopTurn;
    return facts.market == MarketState::Closed || (status && event.market == MarketState::Closed);
}

}  // namespace

Close::Close(CloseSetup setup)
    : setup_(std::move(setup)),
      stage_(setup_.kind == CloseKind::Stop ? CloseStage::Armed : CloseStage::Closing),
      price_(setup_.price),
      fired_(setup_.kind != CloseKind::Stop),
      known_(setup_.hedge.knownAtStart),
      takenOver_(setup_.hedge.takenOverAtStart),
      cancelled_(setup_.hedge.cancelled),
      cancelledBefore_(setup_.hedge.cancelledBefore) {
    // The trader's request: it plans its start as its first pass finds the
    // runner; a whole position's hedge retires the runner's follow-ups once
    // its cancels are answered.
    afresh_ = hedge() && setup_.hedge.asked;
    retirePending_ = afresh_ && setup_.hedge.partCents < 0 && setup_.hedge.role == HedgeRole::Hedged;
}

bool Close::knows(const std::string& betIdOrReference) const {
    return !betIdOrReference.empty() && known_.count(betIdOrReference) > 0;
}

std::string Close::name() const {
    if (!hedge()) return setup_.name;
    const std::string what =
        std::string("hedge ") + (setup_.side == Side::Lay ? "LAY" : "BACK") + " @ " + AsLtp(price_);
    const std::string& paired = setup_.hedge.pairedWith;
    if (paired.empty()) return what + " of selection " + setup_.selection;
    const bool hedged = setup_.hedge.role == HedgeRole::Hedged;
    return what + " of selection " + (hedged ? setup_.selection : paired) + " paired with selection " +
           (hedged ? paired : setup_.selection);
}

bool Close::ownsBet(const std::string& referenceOrBetId) const {
    return !referenceOrBetId.empty() && std::find(bets_.begin(), bets_.end(), referenceOrBetId) != bets_.end();
}

bool Close::ownSession(const std::string& account) const {
    return account.empty() || setup_.account.empty() || account == setup_.account;
}

CloseStage Close::stageIn(std::optional<MarketState> market, int64_t nowMs) const {
    if (!market || !acting() || stage_ == CloseStage::WaitingLogin) return stage_;
    if (*market != MarketState::Open) return CloseStage::WaitingMarket;
    if (stage_ != CloseStage::WaitingMarket || heldBySuspension(nowMs)) return stage_;
    return lastFailed_ ? CloseStage::WaitingFunds : CloseStage::Closing;
}

bool Close::heldBySuspension(int64_t nowMs) const {
    return suspendedAtMs_ && nowMs - *suspendedAtMs_ < kSuspendedHoldMs;
}

bool Close::mayPlace(int64_t nowMs, std::optional<MarketState> market) const {
    const CloseStage stage = stageIn(market, nowMs);
    if (stage != CloseStage::Closing && stage != CloseStage::WaitingFunds) return false;
    return moves_ == 0 && !paced(nowMs);
}

bool Close::paced(int64_t nowMs) const {
    return lastFailed_ && !paceWaived_ && nowMs - lastSentMs_ < kRetryMs;
}

std::string Close::category() const {
    return setup_.kind == CloseKind::Stop ? "Stop Loss" : "Hedge";
}

std::string Close::who() const {
    return setup_.kind == CloseKind::Stop ? "The stop loss of " + setup_.name : "The " + name();
}

void Close::finish(CloseEnd why) {
    stage_ = CloseStage::Done;
    end_ = why;
    afresh_ = false;
    replanned_.clear();
    // A hedge the trader ended waits for its own bets to give its take-over back.
    kept_ = hedge() && (why == CloseEnd::TraderCancel || why == CloseEnd::TraderBet);
}

void Close::tellOnce(int flag, CloseAction::Kind kind, const std::string& text, std::vector<CloseAction>& actions) {
    if (told_ & flag) return;
    told_ |= flag;
    CloseAction tell;
    tell.kind = kind;
    tell.category = category();
    tell.text = text;
    actions.push_back(std::move(tell));
}

bool Close::coveredBy(const CloseEvent& event) const {
    // A cancel asked under another account's session reaches none of this
    // account's bets: the close keeps its stage for its own login.
    if (!ownSession(event.account)) return false;
    if (hedge()) {
        // A bet of the hedge's own strategy, live and not another bet's
        // follow-up, cancelled by the trader ends it (as a report of it
        // does, traderActIn); a watch places nothing on its runner, so only that.
        if (event.scope == CancelScope::Bet)
            return event.cents > 0 && !event.followUp && ToLower(event.strategy) == ToLower(setup_.hedge.strategy);
        if (setup_.hedge.role == HedgeRole::Watch) return false;
    }
    switch (event.scope) {
        case CancelScope::Selection:
        case CancelScope::Everything:
            return true;
        case CancelScope::Side:
            return event.side == setup_.side;
        case CancelScope::Price:
            return event.side == setup_.side && std::lround(event.price * 100) == std::lround(price_ * 100);
        case CancelScope::Bet:
            return ownsBet(event.betId) || ownsBet(event.reference);
    }
    return false;
}

void Close::meetMarket(MarketState state, int64_t nowMs, bool placing, std::vector<CloseAction>& actions) {
    stage_ = stageIn(state, nowMs);
    if (state == MarketState::Open || !placing) return;
    if (state == MarketState::NotOpenHere)
        tellOnce(kBlocked, CloseAction::Kind::Tell,
                 who() + " could not place its closing bet: market " + setup_.market +
                     " is not open in Quillon. It waits until it can place it.",
                 actions);
    else if (hedge())
        tellOnce(kBlocked, CloseAction::Kind::Tell,
                 who() + " waits: market " + setup_.market + " is " +
                     (state == MarketState::Inactive ? "INACTIVE" : "SUSPENDED") +
                     ", not open for betting. It hedges what is still open once the market opens.",
                 actions);
}

void Close::act(const CloseFacts& facts, std::vector<CloseAction>& actions) {
    if (!acting() || stage_ == CloseStage::WaitingLogin || moves_ > 0) return;
    if (!ownSession(facts.sessionAccount)) {
        awaitOwnLogin(facts.sessionAccount, actions);
        return;
    }
    // It places only in a market open now.
    if (facts.market) meetMarket(*facts.market, facts.nowMs, facts.plan.placement.has_value(), actions);
    std::vector<std::string> unknown = facts.unknownCancels, cancels = facts.plan.cancels;
    hedgeCancels(facts.cancels, unknown, cancels);
    // Logged in again, it plans its start again once that login's order
    // image is in and the market is open.
    const bool marketOpen = facts.market == MarketState::Open && stage_ != CloseStage::WaitingMarket;
    if (hedge() && afresh_ && facts.restart && !(resumed() && facts.imageAwaited) && marketOpen)
        planAgain(*facts.restart, cancels, actions);
    // A hedge's own live bets past flat are cut (one logged in again cancels
    // its closing bets as it plans again).
    if (hedge() && !afresh_ && facts.cut)
        for (const std::string& betId : pastFlat(*facts.cut)) {
            cancels.push_back(betId);
            cut_.insert(betId);
        }
    if (!unknown.empty()) {
        CloseAction ask;
        ask.kind = CloseAction::Kind::Ask;
        ask.betIds = std::move(unknown);
        actions.push_back(std::move(ask));
    }
    if (!cancels.empty()) {
        CloseAction cancel;
        cancel.kind = CloseAction::Kind::Cancel;
        cancel.betIds = std::move(cancels);
        actions.push_back(std::move(cancel));
        return;  // the plan places only once its cancels are answered
    }
    if (!facts.plan.placement || !mayPlace(facts.nowMs, facts.market)) return;
    CloseAction place;
    place.kind = CloseAction::Kind::Place;
    place.placement = *facts.plan.placement;
    price_ = place.placement.price;
    actions.push_back(std::move(place));
}

void Close::planAgain(const HedgeRestart& restart, std::vector<std::string>& cancels,
                      std::vector<CloseAction>& actions) {
    known_.insert(restart.known.begin(), restart.known.end());
    for (const auto& [betId, cents] : restart.cancelledBefore) cancelledBefore_[betId] = cents;
    CloseAction take;
    take.kind = CloseAction::Kind::TakeOver;
    // Resumed at a login, a whole position's hedge retires the follow-ups as
    // it takes over (the login's order image answered for its bets); asked,
    // its first pass does, once its cancels are answered.
    const int64_t part = setup_.hedge.partCents;
    take.retire = part < 0 && resumed_;
    if (take.retire) retirePending_ = false;
    // Of part, it leaves every bet its tools (HedgeCancelsOf chooses what it cancels).
    replanned_.clear();
    for (const HedgeCancelled& bet : HedgeCancelsOf(restart.closing, part, setup_.hedge.role)) {
        take.betIds.push_back(bet.betId);
        cancels.push_back(bet.betId);
        replanned_.insert(bet.betId);
        if (std::none_of(cancelled_.begin(), cancelled_.end(),
                         [&bet](const HedgeCancelled& own) { return own.betId == bet.betId; }))
            cancelled_.push_back(bet);
    }
    // Nothing to cancel: planned again; else once its cancels go.
    afresh_ = !replanned_.empty();
    // The trader's request names what it cancels once, as it first plans them.
    if (setup_.hedge.asked && !take.betIds.empty() && !(told_ & kCancelling)) {
        told_ |= kCancelling;
        CloseAction note;
        note.kind = CloseAction::Kind::Note;
        note.category = kCancelMatchingCategory;
        note.text = FoundToCancelText(take.betIds, "on selection " + setup_.selection);
        actions.insert(actions.begin(), std::move(note));
    }
    actions.insert(actions.begin(), std::move(take));
}

Side Close::restartSide() const {
    return setup_.hedge.role == HedgeRole::Watch ? Opposite(setup_.side) : setup_.side;
}

void Close::hedgeCancels(const std::map<std::string, CloseCancel>& filed, std::vector<std::string>& unknown,
                         std::vector<std::string>& cancels) const {
    // One logged in again cancels nothing until it plans again: then the
    // closing bets on its side, as its runner stands.
    if (!hedge() || afresh_) return;
    for (const HedgeCancelled& bet : cancelled_) {
        const auto cancel = filed.find(bet.betId);
        if (cancel == filed.end()) continue;
        if (cancel->second.outcome == CloseCancel::Outcome::Unknown)
            unknown.push_back(bet.betId);
        else if (cancel->second.mayRetry())
            cancels.push_back(bet.betId);
    }
}

void Close::onOutcome(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions) {
    // Its last bet failed (a failure of an earlier one, or one already
    // known, changes nothing: the close has sent again since, or waits).
    if (event.reference == lastReference_ && !lastReference_.empty() && !lastFailed_) {
        const Refusal why = event.kind == CloseEventKind::Refused ? event.refusal : Refusal::Other;
        lastFailed_ = true;
        const std::string refused = who() + " could not place its closing bet";
        // A refusal moves a close that was acting to what it waits for; one
        // already waiting for a login, or for the market, waits on (for a
        // login, should the refusal say the session ended).
        if (why == Refusal::Session) {
            stage_ = CloseStage::WaitingLogin;
            tellOnce(kSession, CloseAction::Kind::WaitLogin,
                     hedge() ? sessionEndedText()
                             : refused +
                                   ": the session with Betfair has ended. It closes the position after the "
                                   "next login on this account.",
                     actions);
        } else {
            const bool suspended = why == Refusal::Suspended;
            if (stage_ == CloseStage::Closing || stage_ == CloseStage::WaitingFunds)
                stage_ = suspended ? CloseStage::WaitingMarket : CloseStage::WaitingFunds;
            // The refusal is what happened: it holds the close whatever the
            // book says, unless the stream said since the send that the
            // market opened (the refusal is that suspension's, over now).
            if (suspended && !reopenedSinceSent_) suspendedAtMs_ = facts.nowMs;
            if (stage_ != CloseStage::WaitingLogin)
                tellOnce(kRefused, CloseAction::Kind::Tell,
                         refused + (suspended ? ": market " + setup_.market +
                                                    " is suspended. It tries again once the market opens."
                                              : ". It tries again, at most once a second, until the position is "
                                                "closed."),
                         actions);
        }
    }
    act(facts, actions);
}

void Close::onMarket(const CloseFacts& facts, MarketState state, std::vector<CloseAction>& actions) {
    if (state == MarketState::Closed) {
        // Every close of it ends, armed or fired, and says so (one whose
        // position is flat ends quietly): a stop's words are joined with the
        // other stops' into one entry, a hedge speaks alone.
        finish(CloseEnd::MarketClosed);
        if (!facts.closed && facts.matched)
            tellOnce(kMarketClosed, hedge() ? CloseAction::Kind::Tell : CloseAction::Kind::Joined,
                     who() + " could not close the position: market " + setup_.market +
                         " has closed, so nothing more is sent to it. Please check the position.",
                     actions);
        return;
    }
    // The stream's word of the market is newer than a refusal before it.
    suspendedAtMs_.reset();
    if (state == MarketState::Open) reopenedSinceSent_ = true;
    if (!acting() || stage_ == CloseStage::WaitingLogin) return;
    // The market opened: a close that waited for it acts at once, its
    // refused bet's pace waived (the refusal was the market's).
    if (state == MarketState::Open && stage_ == CloseStage::WaitingMarket && lastFailed_) paceWaived_ = true;
    // A hedge's event carries no measure of what is left: its pass says whether the market holds it.
    meetMarket(state, facts.nowMs, !hedge(), actions);
    if (state == MarketState::Open) act(facts, actions);
}

void Close::onSession(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions) {
    if (event.kind == CloseEventKind::HandedOver) {
        handedOver_ = true;
        if (acting()) stage_ = CloseStage::WaitingLogin;
        return;
    }
    if (event.kind == CloseEventKind::SessionEnded) {
        if (!acting()) return;  // an armed stop fires later, and finds no session then
        // Heard as the session's end itself (a keep-alive's or a call's
        // refusal, or none held), whether or not the close had sent anything.
        stage_ = CloseStage::WaitingLogin;
        tellOnce(kSession, CloseAction::Kind::WaitLogin,
                 who() + " waits: the session with Betfair has ended. It " +
                     (hedge() ? "hedges what is still open" : "closes the position") +
                     " after the next login on this account.",
                 actions);
        return;
    }
    // Another account's login is not its own: it waits on.
    if (!ownSession(event.account)) {
        if (acting() && stage_ != CloseStage::WaitingLogin) awaitOwnLogin(event.account, actions);
        return;
    }
    handedOver_ = false;
    // The login it waited for: it acts again, and its first placement does
    // not wait out the pace (what was refused for want of a session goes
    // now). A close that was not waiting for a login hears the login (or
    // the same login again) as a change of the picture: its pace holds.
    if (stage_ == CloseStage::WaitingLogin) {
        told_ &= ~(kSession | kBlocked);
        // A hedge of the whole position plans its start again once logged in
        // again; one of part goes on keeping its part (its pass places what is left of it).
        if (hedge() && setup_.hedge.partCents < 0) afresh_ = true;
        resumed_ = afresh_;
        // Resumed, it is no longer the request's first bet.
        firstJudged_ = true;
        stage_ = lastFailed_ ? CloseStage::WaitingFunds : CloseStage::Closing;
        paceWaived_ = true;
    }
    act(facts, actions);
}

void Close::onTrader(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions,
                     bool whole) {
    if (!acting()) return;  // an armed stop's duty has not begun
    const bool stop = setup_.kind == CloseKind::Stop;
    // A hedge that had nothing left to close ends quietly: red asks the trader to act.
    const bool quiet = facts.closed || (!stop && facts.positionBefore &&
                                        flatAt(facts.positionBefore->win / 100, facts.positionBefore->lose / 100));
    std::string ended;
    if (event.kind == CloseEventKind::TraderCancel && (whole || coveredBy(event))) {
        finish(CloseEnd::TraderCancel);
        if (stop)
            // What it says is true whether or not the cancel reached the stop's
            // bets: one on its way (no bet id yet) or a cancel not sent (no
            // session) leaves a bet live, and the cancel's own entry names it.
            ended = "The trader's cancel covered the stop-loss bets of " + setup_.name +
                    ": none is placed from now on, so its stop loss no longer closes the position. A stop-loss "
                    "bet of it that the cancel could not reach (not yet acknowledged, or the cancel not sent) "
                    "stays at Betfair as it is.";
        else if (!quiet)
            ended = "A hedge bet on selection " + setup_.selection +
                    " was cancelled, so the hedge no longer closes what is left.";
    } else if (event.kind == CloseEventKind::TraderBet && !stop) {
        // A hedge's position is the trader's again once they bet on it.
        finish(CloseEnd::TraderBet);
        if (!quiet)
            ended = "A bet of yours on selection " + setup_.selection +
                    " was placed after the hedge, so the hedge no longer closes what is left.";
    } else {
        act(facts, actions);  // the picture changed: plan again
        return;
    }
    if (ended.empty()) return;
    CloseAction tell;
    tell.category = category();
    tell.text = ended;
    actions.push_back(std::move(tell));
}

void Close::onSent(const CloseEvent& event) {
    if (!acting() || event.reference.empty()) return;
    if (!ownsBet(event.reference)) bets_.push_back(event.reference);
    lastReference_ = event.reference;
    lastFailed_ = false;
    paceWaived_ = false;
    suspendedAtMs_.reset();
    reopenedSinceSent_ = false;
    told_ &= ~kBlocked;
    if (stage_ == CloseStage::WaitingFunds) stage_ = CloseStage::Closing;
}

void Close::awaitOwnLogin(const std::string& session, std::vector<CloseAction>& actions) {
    stage_ = CloseStage::WaitingLogin;
    const std::string& own = setup_.account;
    tellOnce(kSession, CloseAction::Kind::WaitLogin,
             who() + " waits: the session held is account " + session + "'s, not account " + own +
                 "'s, whose bet it closes. It " + (hedge() ? "hedges what is still open" : "closes the position") +
                 " after the next login on account " + own + ".",
             actions);
}

std::string Close::sessionEndedText() const {
    return who() +
           " could not cancel or place its bets: the session with Betfair has ended. It hedges what is "
           "still open after the next login on this account.";
}

void Close::onHedgeData(const CloseEvent& event) {
    if (!hedge()) {
        // A stop's bet the trader re-priced: the new bet is the stop's, for
        // the trader's cancel that names it.
        if (event.kind == CloseEventKind::Repriced && open() && ownsBet(event.replaced) && !ownsBet(event.reference))
            bets_.push_back(event.reference);
        return;
    }
    switch (event.kind) {
        case CloseEventKind::Repriced: {
            // It counts the new bet as it counted the old one, and a bet of its
            // own (its strategy on its side) moves the price it closes at.
            if (open() && (knows(event.betId) || knows(event.replaced))) known_.insert(event.reference);
            const bool own = ownsBet(event.replaced);
            if (own && !ownsBet(event.reference)) bets_.push_back(event.reference);
            if (own) moved_.insert(event.reference);
            const bool itsBet = !event.followUp && event.side == setup_.side &&
                                ToLower(event.strategy) == ToLower(setup_.hedge.strategy);
            if (open() && setup_.hedge.role == HedgeRole::Hedged && itsBet) price_ = event.price;
            break;
        }
        case CloseEventKind::TakenStopEnded: {
            // A stop the trader's cancel ended is not given back to close again.
            auto taken = takenOver_.bets.find(event.reference);
            if (taken != takenOver_.bets.end()) taken->second.stop = false;
            break;
        }
        case CloseEventKind::BetsEnded:
            kept_ = false;  // let go as it is: it gives nothing back
            break;
        default:
            break;
    }
}

CloseStep Close::step(const Close& close, const CloseFacts& facts, const CloseEvent& event) {
    CloseStep out{close, {}};
    Close& next = out.close;
    std::vector<CloseAction>& actions = out.actions;
    switch (event.kind) {
        case CloseEventKind::Repriced:
        case CloseEventKind::TakenStopEnded:
        case CloseEventKind::BetsEnded:
            // A hedge's own data: a done hedge kept for its bets learns them too.
            if (next.open() || next.kept_) next.onHedgeData(event);
            return out;
        default:
            break;
    }
    if (!next.open()) {
        // Done is final; one the trader ended, kept for its bets, still
        // hears what it cuts and what lets it go.
        if (next.kept_) next.onKept(facts, event, actions);
        return out;
    }
    // A stop with nothing of its position left to close is done, whatever
    // the event: nothing says it still closes.
    if (!next.hedge() && facts.closed && facts.plan.cancels.empty() && !facts.plan.placement) {
        next.finish(CloseEnd::Closed);
        return out;
    }
    next.stepOpen(facts, event, actions);
    // A paired hedge that ends takes the pair's other record with it (the
    // caller ends it), but for one a new hedge replaced (the new hedge's
    // start settles the pair) or one that ends as that record did.
    if (!next.open() && next.hedge() && !next.setup_.hedge.pairedWith.empty() && next.end_ != CloseEnd::Hedged &&
        next.end_ != CloseEnd::PairEnded) {
        CloseAction pair;
        pair.kind = CloseAction::Kind::EndPair;
        actions.push_back(std::move(pair));
    }
    // A paired hedge's watch says nothing but the trader's act that ended it
    // on its runner: its hedged record speaks for both.
    const bool traders = event.kind == CloseEventKind::TraderCancel || event.kind == CloseEventKind::TraderBet ||
                         (event.kind == CloseEventKind::Report && facts.reported && !next.open());
    if (next.hedge() && next.setup_.hedge.role == HedgeRole::Watch && !traders)
        actions.erase(std::remove_if(actions.begin(), actions.end(),
                                     [](const CloseAction& action) {
                                         return action.kind == CloseAction::Kind::Tell ||
                                                action.kind == CloseAction::Kind::WaitLogin ||
                                                action.kind == CloseAction::Kind::Name;
                                     }),
                      actions.end());
    return out;
}

void Close::onKept(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions) {
    if (saysClosed(facts, event)) {
        kept_ = false;  // let go as it is: nothing more is sent to the market, nothing given back
        return;
    }
    if (event.kind == CloseEventKind::MoveStarted) ++moves_;
    if (event.kind == CloseEventKind::MoveEnded && moves_ > 0) --moves_;
    if (event.kind == CloseEventKind::Report && facts.ownBets && moves_ == 0 && settleKept(*facts.ownBets, actions))
        return;
    // It cuts those the selection's matches (the trader's new bet's too)
    // carry past flat, once no move is under way.
    const std::vector<std::string> over = facts.cut ? pastFlat(*facts.cut) : std::vector<std::string>();
    if (moves_ > 0 || over.empty()) return;
    CloseAction cut;
    cut.kind = CloseAction::Kind::Cancel;
    cut.betIds = over;
    cut_.insert(over.begin(), over.end());
    actions.push_back(std::move(cut));
}

bool Close::settleKept(const std::map<std::string, HedgeBetStand>& own, std::vector<CloseAction>& actions) {
    bool standing = false, matched = false;
    for (const std::string& bet : bets_) {
        const auto stand = own.find(bet);
        if (stand == own.end()) continue;
        standing = standing || stand->second.standing;
        matched = matched || stand->second.matched;
    }
    if (standing && !matched) return false;  // its bets may still match: kept on
    // Its bets closed nothing: each bet's take-profit and stop get back what
    // they closed before it.
    if (!matched && !bets_.empty()) {
        CloseAction giveBack;
        giveBack.kind = CloseAction::Kind::GiveBack;
        actions.push_back(std::move(giveBack));
    }
    kept_ = false;
    return true;
}

void Close::stepOpen(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions) {
    Close& next = *this;
    // A closed market ends every close of it, whatever event brought the
    // word: nothing more can be sent to it.
    if (saysClosed(facts, event)) {
        next.onMarket(facts, MarketState::Closed, actions);
        return;
    }
    switch (event.kind) {
        case CloseEventKind::Fired:
            if (next.stage_ != CloseStage::Armed) {
                next.act(facts, actions);
                break;
            }
            next.stage_ = CloseStage::Closing;
            next.fired_ = true;
            if (event.price > 0) next.price_ = event.price;
            next.act(facts, actions);
            break;
        case CloseEventKind::Sent:
            next.onSent(event);
            next.lastSentMs_ = facts.nowMs;
            break;
        case CloseEventKind::Placed:
            if (next.ownsBet(event.reference) && !event.betId.empty() && !next.ownsBet(event.betId))
                next.bets_.push_back(event.betId);
            next.act(facts, actions);
            break;
        case CloseEventKind::Refused:
        case CloseEventKind::WrittenOff:
        case CloseEventKind::LeftBehind:
            next.onOutcome(facts, event, actions);
            break;
        case CloseEventKind::Market:
            next.onMarket(facts, event.market, actions);
            break;
        case CloseEventKind::SessionEnded:
        case CloseEventKind::LoggedIn:
        case CloseEventKind::HandedOver:
            next.onSession(facts, event, actions);
            break;
        case CloseEventKind::TraderCancel:
        case CloseEventKind::TraderBet:
            next.onTrader(facts, event, actions);
            break;
        case CloseEventKind::TurnedOff:
            next.finish(CloseEnd::TurnedOff);
            break;
        case CloseEventKind::Hedged:
            next.finish(CloseEnd::Hedged);
            break;
        case CloseEventKind::MoveStarted:
            ++next.moves_;
            break;
        case CloseEventKind::MoveEnded:
            if (next.moves_ > 0) --next.moves_;
            next.act(facts, actions);
            break;
        case CloseEventKind::Report:
        case CloseEventKind::OrderImage:
            if (next.hedge() && facts.reported) {
                next.onHedgeReport(facts, actions);
                break;
            }
            // The stream says nothing is left: the close is over (an armed
            // stop's too: its bet's take-profits closed all of it).
            if (facts.closed && facts.plan.cancels.empty() && !facts.plan.placement)
                next.finish(CloseEnd::Closed);
            else
                next.act(facts, actions);
            break;
        case CloseEventKind::Lost:
        case CloseEventKind::CancelOutcome:
        case CloseEventKind::PriceTick:
        case CloseEventKind::LoopTurn:
            next.act(facts, actions);
            break;
        case CloseEventKind::CancelSent:
            // The call is out: the book files it; the close waits for its
            // answer. A hedge's cancels as it planned again are its new start.
            if (next.replanned_.count(event.betId)) {
                next.replanned_.clear();
                next.afresh_ = false;
            }
            break;
        case CloseEventKind::Quit: {
            CloseAction name;
            name.kind = CloseAction::Kind::Name;
            name.text = next.hedge() ? next.name()
                                     : "the stop loss of " + next.setup_.name +
                                           (next.stage_ == CloseStage::Armed ? " (armed)" : " (closing)");
            actions.push_back(std::move(name));
            break;
        }
        case CloseEventKind::PairEnded:
            if (next.hedge()) next.finish(CloseEnd::PairEnded);
            break;
        case CloseEventKind::HedgePass:
            if (next.hedge()) next.onHedgePass(facts, actions);
            break;
        case CloseEventKind::BetCancelled:
            // A stop's own bet cancelled by no close and no move: the trader
            // cancelled it (a hedge hears the bet's report as its own event).
            if (!next.hedge() && event.cancelledBy == CancelledBy::Unknown &&
                (next.ownsBet(event.betId) || next.ownsBet(event.reference)))
                next.onTrader(facts, closeEventOf(CloseEventKind::TraderCancel), actions, true);
            break;
        case CloseEventKind::HedgeAsked:
            // The trader's request opened it: it plans its start once the runner is given.
            if (next.hedge()) next.act(facts, actions);
            break;
        case CloseEventKind::Repriced:
        case CloseEventKind::TakenStopEnded:
        case CloseEventKind::BetsEnded:
        case CloseEventKind::TraderCancelSent:  // the book's to file
        case CloseEventKind::Count:
            break;
    }
}

bool endsEveryClose(MarketState state) {
    return state == MarketState::Closed;
}

CloseEvent closeEventOf(CloseEventKind kind, std::string reference) {
    CloseEvent event;
    event.kind = kind;
    event.reference = std::move(reference);
    return event;
}

const char* closeStageName(CloseStage stage) {
    switch (stage) {
        case CloseStage::Armed: return "armed";
        case CloseStage::Closing: return "closing";
        case CloseStage::WaitingLogin: return "waiting for a login";
        case CloseStage::WaitingMarket: return "waiting for the market";
        case CloseStage::WaitingFunds: return "waiting for funds";
        case CloseStage::Done: return "done";
    }
    return "";
}

const char* closeEventName(CloseEventKind kind) {
    switch (kind) {
        case CloseEventKind::Fired: return "fired";
        case CloseEventKind::Report: return "report";
        case CloseEventKind::Sent: return "sent";
        case CloseEventKind::Placed: return "placed";
        case CloseEventKind::Refused: return "refused";
        case CloseEventKind::Lost: return "lost";
        case CloseEventKind::WrittenOff: return "written off";
        case CloseEventKind::CancelOutcome: return "cancel outcome";
        case CloseEventKind::CancelSent: return "cancel sent";
        case CloseEventKind::Market: return "market";
        case CloseEventKind::SessionEnded: return "session ended";
        case CloseEventKind::LoggedIn: return "logged in";
        case CloseEventKind::HandedOver: return "handed over";
        case CloseEventKind::TraderBet: return "trader's bet";
        case CloseEventKind::TraderCancel: return "trader's cancel";
        case CloseEventKind::TurnedOff: return "turned off";
        case CloseEventKind::Hedged: return "hedged";
        case CloseEventKind::MoveStarted: return "move started";
        case CloseEventKind::MoveEnded: return "move ended";
        case CloseEventKind::PriceTick: return "price tick";
        case CloseEventKind::LoopTurn: return "loop turn";
        case CloseEventKind::Quit: return "quit";
        case CloseEventKind::Repriced:
            return "repriced";
        case CloseEventKind::TakenStopEnded:
            return "taken stop ended";
        case CloseEventKind::BetsEnded:
            return "bets ended";
        case CloseEventKind::PairEnded:
            return "pair ended";
        case CloseEventKind::HedgePass:
            return "hedge pass";
        case CloseEventKind::BetCancelled:
            return "bet cancelled";
        case CloseEventKind::LeftBehind:
            return "left behind";
        case CloseEventKind::TraderCancelSent:
            return "trader's cancel sent";
        case CloseEventKind::HedgeAsked:
            return "hedge asked";
        case CloseEventKind::OrderImage:
            return "order image";
        case CloseEventKind::Count:
            break;
    }
    return "";
}

}  // namespace ledger
