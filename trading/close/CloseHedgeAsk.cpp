// The trader's hedge request judged: its refusals in the order the trader
// reads them (where it is, what it names, what it closes, what it stakes,
// what the closing bets already hold), its part of the position, and its
// first bet once its cancels are answered. A refusal changes nothing; a
// closing stake below the smallest allowed is never rounded up (that bet
// would open a position the other way).
#include "trading/close/CloseHedgeAsk.h"

#include <cmath>
#include <utility>

#include "foundation/vornCents.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"

namespace ledger {

namespace {

constexpr double kMinimum = Close::kMinimumHedgeStake;

std::string stakeText(double stake) {
    return AsDecimal(stake, true, -1, false);
}

CloseAction tell(const std::string& category, std::string text) {
    CloseAction entry;
    entry.kind = CloseAction::Kind::Tell;
    entry.category = category;
    entry.text = std::move(text);
    return entry;
}

// The red entry of a hedge that placed nothing; `beforeCancel`: refused
// before anything was cancelled.
CloseAction didNotHedge(const std::string& refusal, bool beforeCancel) {
    return tell(kFailedHedgeCategory,
                "Quillon did not hedge: " + refusal +
                    (beforeCancel ? ". No bet was cancelled or placed for it." : ". No hedge bet was placed for it."));
}

std::string belowSmallestText(double needs, const std::string& selection, double price) {
    return "the stake " + stakeText(needs) + " that closes the position on selection " + selection +
           " is below the smallest the bet-size restrictions allow at " + AsLtp(price);
}

// The matched bets and the closing bets left live close the position (the
// trader's unmatched bets are his and close nothing).
std::string coveredText(const std::string& selection) {
    return "the matched bets and the closing bets still live on selection " + selection + " cover its position";
}

// Why the item is refused, in the order the trader reads them ("" it goes
// ahead); fills the verdict's price, stake and part as it reads them.
std::string refusalOf(const HedgeAsk& ask, const HedgeAskFacts& facts, HedgeAskVerdict& verdict) {
    const std::string selection = "selection " + ask.selection;
    if (!facts.marketHere) return "the market is not open in Quillon";
    if (!facts.closedStatus.empty()) return "the market is " + facts.closedStatus + ", not open for betting";
    verdict.price = AsDouble(ask.price);
    if (!IsLadderPrice(verdict.price)) return "the price " + ask.price + " is not a price of the exchange's ladder";
    if (!facts.runner) return selection + " is not in the market";
    // A pair hedge against a runner the market lacks would close one leg as if
    // it were alone; one in a market of more runners would count the pair's
    // if-win as the market's, when a third runner's win loses both legs.
    if (!ask.pairedWith.empty()) {
        if (!facts.pairedRunner) return "the optihedge selection " + ask.pairedWith + " is not in the market";
        if (ask.pairedWith == ask.selection)
            return "the optihedge selection " + ask.pairedWith + " is the hedged selection itself";
        if (!facts.twoRunners)
            return "an optihedge closes the position of a market of two runners, and this market has another "
                   "number of runners";
    }
    const std::string side = ToUpper(ask.side);
    if (side != "BACK" && side != "LAY") return "the side " + side + " is neither BACK nor LAY";
    if (!(facts.needs >= kMinimum)) return "there is no matched position to hedge on " + selection;
    const std::string needed = facts.closing == Side::Lay ? "LAY" : "BACK";
    if (side != needed)
        return "a " + ToLower(side) + " bet would add to the position on " + selection +
               " instead of closing it (closing it needs a " + ToLower(needed) + " bet)";
    verdict.stake = ask.pageStake ? AsDouble(ask.amount) : facts.allowed;
    const std::string price = AsLtp(verdict.price);
    if (!ask.pageStake && !(facts.allowed >= kMinimum)) return belowSmallestText(facts.needs, ask.selection, verdict.price);
    if (!std::isfinite(verdict.stake) || !(verdict.stake >= kMinimum))
        return "the stake " + (ask.pageStake ? ask.amount : stakeText(verdict.stake)) + " is not an amount to bet";
    if (!facts.stakeAllowed)
        return "the stake " + stakeText(verdict.stake) + " is not allowed at " + price + " by the bet-size restrictions";
    // The page's stake below what closes it all keeps a part: it cancels no
    // more of the closing bets than it places, and none of a stop's.
    const int64_t pageCents = ask.pageStake ? vorn_cents::ToCents(verdict.stake) : -1;
    if (pageCents >= 0 && pageCents < vorn_cents::ToCents(facts.needs)) verdict.partCents = pageCents;
    const bool part = verdict.partCents >= 0;
    const double heldNeeds = part ? facts.partNeeds : facts.wholeNeeds;
    const double heldAllowed = part ? facts.partAllowed : facts.wholeAllowed;
    if (!(heldNeeds >= kMinimum)) return coveredText(ask.selection);
    if (!(heldAllowed >= kMinimum)) return belowSmallestText(heldNeeds, ask.selection, verdict.price);
    return std::string();
}

}  // namespace

HedgeAskVerdict JudgeHedgeAsk(const HedgeAsk& ask, const HedgeAskFacts& facts) {
    HedgeAskVerdict verdict;
    verdict.refusal = refusalOf(ask, facts, verdict);
    if (!verdict.refusal.empty()) verdict.actions.push_back(didNotHedge(verdict.refusal, true));
    return verdict;
}

HedgeFirstBet JudgeFirstHedgeBet(const HedgeAsk& ask, const HedgeAskVerdict& verdict, double needs,
                                 double allowed, const std::vector<std::string>& notCancelled) {
    HedgeFirstBet first;
    if (!(needs >= kMinimum) || !(allowed >= kMinimum)) {
        // Covered, or left below the smallest stake, as the closing bets
        // stand. Those Betfair did not cancel its record cancels again,
        // hedging what is left once they are gone: nothing is said failed yet.
        if (notCancelled.empty()) {
            first.actions.push_back(didNotHedge(!(needs >= kMinimum)
                                                    ? coveredText(ask.selection)
                                                    : belowSmallestText(needs, ask.selection, verdict.price),
                                                false));
            return first;
        }
        std::string bets;
        for (const std::string& betId : notCancelled) bets += (bets.empty() ? "" : ", ") + betId;
        first.actions.push_back(tell("Hedge", "The hedge of selection " + ask.selection + " places nothing yet: bets " +
                                                  bets +
                                                  ", which Betfair did not cancel, close its position as they "
                                                  "stand. It cancels them again and hedges what is left once "
                                                  "they are gone."));
        return first;
    }
    first.stake = allowed;
    // The page's stake closes the position or part of it, never more.
    if (ask.pageStake && vorn_cents::ToCents(allowed) < vorn_cents::ToCents(verdict.stake))
        first.actions.push_back(tell("Hedge", "The hedge stake " + ask.amount + " named for selection " +
                                                  ask.selection + " is more than the " + stakeText(allowed) +
                                                  " that closes what is open at " + AsLtp(verdict.price) + ": " +
                                                  stakeText(allowed) + " was placed."));
    return first;
}

}  // namespace ledger
