// A hedge's pass: the record's step on a HedgePass event. The pass measured
// what is left (the stake that closes it at the hedge's price, and the most
// of it the bet-size restrictions allow), its cancels, a move under way, its
// paired watch and its pace, and gives the market as it stands; the step
// decides from them and the record's stage whether it places, says why it
// does not (a rest below the smallest stake after bets of its own is what it
// leaves open, not a failed hedge), waits (for the market as a stop does:
// Close::meetMarket), or ends with its position flat. Logged in again, it
// places nothing until it has planned its start again (Close::act). The
// first pass of one the trader asked that acts takes the runner's bets over
// (of the whole position), then judges its first bet as the request's judge
// does (JudgeFirstHedgeBet) and claims what the originals had matched.
#include <cmath>

#include "foundation/vornCents.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "trading/close/Close.h"
#include "trading/close/CloseHedgeAsk.h"

namespace ledger {

namespace {

CloseAction placing(Side side, double price, int64_t stakeCents) {
    CloseAction place;
    place.kind = CloseAction::Kind::Place;
    place.placement.side = side;
    place.placement.price = price;
    place.placement.stakeCents = stakeCents;
    return place;
}

CloseAction keepHedged() {
    CloseAction keep;
    keep.kind = CloseAction::Kind::KeepHedged;
    return keep;
}

}  // namespace

HedgePassDue Close::hedgePassDue(const HedgePassSight& sight) const {
    if (!hedge() || !open() || !sight.market) return HedgePassDue::None;
    // A move under way holds it, as it holds every close's sends; its end passes again.
    if (moves_ > 0) return HedgePassDue::None;
    // A watch whose session ended in this pass hands it on: its hedge waits
    // for the login with it.
    const bool waits = stage_ == CloseStage::WaitingLogin;
    const bool watch = setup_.hedge.role == HedgeRole::Watch;
    if (waits && (!watch || sight.waitedLogin)) return HedgePassDue::None;
    // Still unknown: the next change or the client's loop asks again. One
    // logged in again plans its cancels again.
    // The first bet of one the trader asked counts them as they stood.
    if (!waits && !afresh_ && sight.cancelsUnknown && !firstAsked()) return HedgePassDue::None;
    // A paired hedge's watch hands the pass to the hedged record, which reads both runners.
    if (watch) return sight.pairedRunner ? HedgePassDue::HandOn : HedgePassDue::None;
    // Another hedge since, paired otherwise: its own pass reads its runners.
    if (setup_.hedge.pairedWith != sight.pairedWith) return HedgePassDue::None;
    return HedgePassDue::Pass;
}

bool Close::hedgeFlat(const HedgePassFacts& facts) const {
    const bool unpaired = setup_.hedge.pairedWith.empty();
    if (!unpaired && facts.watch != HedgeWatch::Ready) return false;  // the pair's position is not read
    return !(facts.needs >= kMinimumHedgeStake) && facts.sideSettled && facts.runnerSettled &&
           (unpaired || facts.pairedSettled);
}

bool Close::flatAt(double win, double lose) const {
    if (!setup_.hedge.pairedWith.empty() || !(price_ > 1)) return false;
    return std::fabs(win - lose) / price_ < 0.01;
}

HedgeWatch Close::watchSeen(const HedgeWatchSight& sight) const {
    const Close* watch = sight.watch;
    if (!watch || watch->setup_.hedge.role != HedgeRole::Watch || watch->setup_.hedge.pairedWith != setup_.selection)
        return HedgeWatch::Gone;
    // A watch waiting for a login while its account's session is held has
    // that login still to hear (its runner's pass may come after this one):
    // its pass hands on once it has. Only a session ended sends the hedge
    // back to wait with it.
    if (watch->stage_ == CloseStage::WaitingLogin)
        return !sight.session.empty() && watch->ownSession(sight.session) ? HedgeWatch::NotYet
                                                                          : HedgeWatch::WaitsLogin;
    // Logged in again, it plans again on its own runner first.
    // The first bet of one the trader asked counts the watch's unknown
    // cancels as they stood, once they are answered.
    if (watch->afresh_ || sight.cancelsSending || (sight.cancelsUnknown && !firstAsked()) || sight.moving)
        return HedgeWatch::NotYet;
    return HedgeWatch::Ready;
}

bool Close::endsWithPair(const std::string& partner, const Close* other) const {
    if (!hedge() || setup_.hedge.pairedWith != partner) return false;
    return !(other && other->hedge() && other->setup_.hedge.pairedWith == setup_.selection &&
             other->setup_.hedge.role != setup_.hedge.role);
}

bool Close::wakes(const Close& hedged, bool loggedIn) const {
    return loggedIn && stage_ != CloseStage::WaitingLogin && hedged.stage_ == CloseStage::WaitingLogin;
}

HedgePassVerdict Close::hedgePassVerdict(const HedgePassFacts& facts, int64_t nowMs,
                                         std::optional<MarketState> market) const {
    using Verdict = HedgePassVerdict;
    // A paired hedge's watch hands its pass to the hedged record; a closed market ends it.
    if (!hedge() || !open() || setup_.hedge.role != HedgeRole::Hedged || market == MarketState::Closed)
        return Verdict::Nothing;
    // A hedge waiting for a login does not place; nor does one logged in
    // again before it has planned its start again from that login's order
    // image, once the market is open (held, it waits for it as any hedge),
    // nor while a cancel is unknown or a move is under way (their outcome
    // passes again). One the market holds says so.
    const CloseStage stage = stageIn(market, nowMs);
    if (stage == CloseStage::WaitingLogin) return Verdict::Nothing;
    if (afresh_) return stage == CloseStage::WaitingMarket ? Verdict::WaitsMarket : Verdict::Nothing;
    if ((facts.cancelsUnknown && !firstAsked()) || facts.moving) return Verdict::Nothing;
    // Flat, it is done.
    if (hedgeFlat(facts)) return Verdict::Flat;
    switch (facts.watch) {
        case HedgeWatch::Gone: return Verdict::PairEnded;
        case HedgeWatch::WaitsLogin: return Verdict::WaitsLogin;
        case HedgeWatch::NotYet: return Verdict::Nothing;
        case HedgeWatch::Unpaired:
            if (!setup_.hedge.pairedWith.empty()) return Verdict::Nothing;  // its watch was not read
            break;
        case HedgeWatch::Ready:
            break;
    }
    // Its last bet refused or written off within the second of its send: the
    // loop's next turn (or the next event after it) places again.
    if (paced(nowMs)) return Verdict::Nothing;
    if (!(facts.needs >= kMinimumHedgeStake)) return Verdict::Closed;
    if (stage == CloseStage::WaitingMarket) return Verdict::WaitsMarket;
    if (!(facts.allowed >= kMinimumHedgeStake)) return Verdict::BelowMinimum;
    return Verdict::Place;
}

void Close::onHedgePass(const CloseFacts& facts, std::vector<CloseAction>& actions) {
    const HedgePassFacts& pass = facts.hedgePass;
    // Before its first bet, the runner as the pass found it (and its retire).
    if (pass.start && firstAsked()) {
        known_.insert(pass.start->known.begin(), pass.start->known.end());
        for (const auto& [betId, cents] : pass.start->cancelledBefore) cancelledBefore_[betId] = cents;
        if (pass.start->takenOver) takenOver_ = *pass.start->takenOver;
    }
    // What is left below the smallest stake: after bets of its own, what the
    // hedge leaves open; with none, a hedge that did not hedge.
    auto belowMinimum = [this, &actions](double needs) {
        const std::string stake = AsDecimal(needs, true, -1, false);
        const std::string smallest = "the smallest the bet-size restrictions allow at " + AsLtp(price_);
        CloseAction tell;
        tell.kind = CloseAction::Kind::Tell;
        tell.category = bets_.empty() ? kFailedHedgeCategory : category();
        tell.text = bets_.empty() ? "Quillon did not hedge: the stake " + stake +
                                        " that closes what is left on selection " + setup_.selection +
                                        " is below " + smallest + ". No hedge bet was placed for it."
                                  : who() + " leaves a stake of " + stake + " unhedged on selection " +
                                        setup_.selection + ": it is below " + smallest + ".";
        actions.push_back(std::move(tell));
    };
    // Under another account's session it places nothing, and waits for its own.
    if (stage_ == CloseStage::Closing && !ownSession(facts.sessionAccount)) {
        awaitOwnLogin(facts.sessionAccount, actions);
        return;
    }
    if (facts.market == MarketState::Closed) {
        onMarket(facts, MarketState::Closed, actions);
        return;
    }
    const HedgePassVerdict verdict = hedgePassVerdict(pass, facts.nowMs, facts.market);
    // The market holds it or lets it act, as it does a stop; held with
    // something to place, it says so once.
    if (facts.market && acting() && stage_ != CloseStage::WaitingLogin && moves_ == 0)
        meetMarket(*facts.market, facts.nowMs, verdict == HedgePassVerdict::WaitsMarket, actions);
    // What the pass counted as left is the hedge's.
    const bool counts = verdict == HedgePassVerdict::Closed || verdict == HedgePassVerdict::Flat ||
                        verdict == HedgePassVerdict::BelowMinimum || verdict == HedgePassVerdict::Place;
    if (counts && firstAsked()) {
        // Its cancels answered, a whole position's hedge the trader asked
        // takes the runner's bets over first (their follow-ups retired), in
        // this hold: the caller passes again with what it retired, so no
        // match is closed by the hedge and by a bet's tools alike.
        if (retirePending_) {
            retirePending_ = false;
            CloseAction take;
            take.kind = CloseAction::Kind::TakeOver;
            take.retire = true;
            actions.push_back(std::move(take));
            return;
        }
        firstHedgeBet(pass, verdict, actions);
        return;
    }
    // Its watch's session moves it as its own would; they plan nothing.
    CloseFacts none;
    none.nowMs = facts.nowMs;
    switch (verdict) {
        case HedgePassVerdict::Nothing:
        case HedgePassVerdict::Closed:
        case HedgePassVerdict::WaitsMarket:  // said by meetMarket
            break;
        case HedgePassVerdict::Flat:
            finish(CloseEnd::Closed);
            break;
        case HedgePassVerdict::PairEnded:
            finish(CloseEnd::PairEnded);
            break;
        case HedgePassVerdict::WaitsLogin:
            onSession(none, closeEventOf(CloseEventKind::SessionEnded), actions);
            break;
        case HedgePassVerdict::BelowMinimum:
            // What is left cannot be placed now: said once. The duty goes on,
            // and places once what is left may be (a match reported late, its
            // bet moved by the trader to a price that leaves more).
            if (told_ & kBelowMinimum) break;
            told_ |= kBelowMinimum;
            belowMinimum(pass.needs);
            break;
        case HedgePassVerdict::Place:
            told_ &= ~kBelowMinimum;  // a rest below the smallest after this bet is told again
            actions.push_back(placing(setup_.side, price_, vorn_cents::ToCents(pass.allowed)));
            break;
    }
    // What the pass counted as left is the hedge's: a match the totals hold
    // but no report yet, and what bets with no tool pending matched.
    if (counts) actions.push_back(keepHedged());
}

void Close::firstHedgeBet(const HedgePassFacts& pass, HedgePassVerdict verdict, std::vector<CloseAction>& actions) {
    firstJudged_ = true;
    HedgeAsk ask;
    ask.selection = setup_.selection;
    ask.pageStake = !setup_.hedge.askedStake.empty();
    ask.amount = setup_.hedge.askedStake;
    HedgeAskVerdict judged;
    judged.price = price_;
    judged.stake = ask.pageStake ? AsDouble(ask.amount) : 0;
    const HedgeFirstBet first = JudgeFirstHedgeBet(ask, judged, pass.needs, pass.allowed, pass.notCancelled);
    actions.insert(actions.end(), first.actions.begin(), first.actions.end());
    if (first.stake > 0)
        actions.push_back(placing(setup_.side, price_, vorn_cents::ToCents(first.stake)));
    else if (verdict == HedgePassVerdict::Flat)
        finish(CloseEnd::Closed);
    if (!pass.unknownCancels.empty()) {
        std::string bets;
        for (const std::string& betId : pass.unknownCancels) bets += (bets.empty() ? "" : ", ") + betId;
        CloseAction tell;
        tell.kind = CloseAction::Kind::Tell;
        tell.category = category();
        tell.text = "The hedge counts bets " + bets +
                    " as they stood: Betfair has not said whether they were cancelled. It hedges what is left "
                    "once it does.";
        actions.push_back(std::move(tell));
    }
    // Of the whole position, what the originals with tools pending had
    // matched as it read the position is its own, reported or not (its
    // claim, asked of the exchange's current orders once the bet is on its way).
    if (setup_.hedge.partCents < 0) {
        CloseAction claim;
        claim.kind = CloseAction::Kind::Claim;
        actions.push_back(std::move(claim));
    }
    actions.push_back(keepHedged());
}

}  // namespace ledger
