#include "trading/close/CloseHedgeBets.h"

#include <algorithm>
#include <map>
#include <utility>

#include "foundation/vornCents.h"
#include "foundation/vornText.h"
#include "trading/close/Close.h"

namespace ledger {

namespace {

void leave(HedgeLeftOut& left, const std::string& betId, const std::string& reference) {
    if (!betId.empty()) left.bets.insert(betId);
    if (!reference.empty()) left.bets.insert(reference);
}

// A placed original of the hedge's account whose tools are pending. (One
// sent and not yet reported is the trader's own: he keeps all its stake.)
bool pendingOriginal(const HedgeBet& bet) {
    return bet.held == HedgeBet::Held::Reported && bet.placedOriginal && bet.counted && bet.toolsPending;
}

// With `known`, what a reported original matched beyond what the hedge holds
// of it is its tools', and so, while it has such a match, is each follow-up
// placed for it since the hedge: their matches come off the position and their
// open stake is not counted. All it matched the hedge's (taken over while no
// tool was pending), its follow-ups close the hedge's position, as it counted them.
void leaveLaterMatches(const HedgeBet& original, const std::set<std::string>& known, HedgeLeftOut& left) {
    const int64_t later = original.matchedCents - original.hedgedCents;
    if (later <= 0) return;
    left.matched.count(original.side, original.averagePrice, -double(later));
    for (const HedgeFollowUp& follow : original.followUps) {
        if (known.count(follow.filedAs) || known.count(follow.betId)) continue;
        leave(left, follow.betId, follow.reference);
        left.bets.insert(follow.filedAs);
        if (follow.matchedCents > 0) left.matched.count(follow.side, follow.price, -double(follow.matchedCents));
    }
}

}  // namespace

bool IsTradersOwn(const std::string& strategy) {
    const std::string lower = ToLower(strategy);
    return lower == "original" || lower == "stop entry";
}

HedgeLeftOut LeftOutOfHedge(const std::vector<HedgeBet>& bets, Side side, const std::set<std::string>* known,
                            const std::set<std::string>* cancelling) {
    HedgeLeftOut left;
    for (const HedgeBet& bet : bets) {
        // The trader's own, as the hedge's cancel reads them: an open copy by
        // its strategy, one sent and not yet reported by its own.
        if (bet.held != HedgeBet::Held::Reported && IsTradersOwn(bet.strategy)) leave(left, bet.betId, bet.reference);
        if (!pendingOriginal(bet)) continue;
        if (bet.side == side) leave(left, bet.betId, bet.reference);
        if (known != nullptr) leaveLaterMatches(bet, *known, left);
    }
    if (cancelling) left.bets.insert(cancelling->begin(), cancelling->end());
    return left;
}

HedgeLeftOut LeftToHedges(const std::vector<Close>& closes, const std::string& account,
                          const std::vector<HedgeBet>& bets, const HedgedUnreported& unreportedBack,
                          const HedgedUnreported& unreportedLay) {
    HedgeLeftOut left;
    std::vector<const Close*> hedges;
    for (const Close& close : closes)
        if (close.setup().kind == CloseKind::Hedge && close.ownSession(account)) hedges.push_back(&close);
    const auto of = [&hedges](const HedgeBet& bet, bool own) {
        for (const Close* hedge : hedges)
            for (const std::string* key : {&bet.betId, &bet.reference})
                if (!key->empty() && (own ? hedge->ownsBet(*key) : hedge->knows(*key))) return true;
        return false;
    };
    // What the matched totals hold at a price beyond the reported bets,
    // given out to the hedges' bets not yet reported there in turn.
    std::map<std::pair<Side, int64_t>, int64_t> inTotals;
    for (const HedgeBet& bet : bets) {
        if (!bet.counted || bet.held == HedgeBet::Held::OpenCopy) continue;
        const bool own = of(bet, true);
        if (bet.held == HedgeBet::Held::Sent) {
            if (bet.reference.empty() || !own) continue;
            leave(left, bet.betId, bet.reference);
            if (bet.reportIn) continue;
            const std::pair<Side, int64_t> at{bet.side, vorn_cents::ToCents(bet.price)};
            const int64_t pool = inTotals.emplace(at, bet.unreportedAtPriceCents).first->second;
            const int64_t matched = std::min(pool, bet.openCents);
            inTotals[at] = pool - matched;
            left.matched.count(bet.side, bet.price, -double(matched));
            continue;
        }
        if (!own && !of(bet, false)) continue;
        if (!own && IsTradersOwn(bet.strategy)) {
            left.matched.count(bet.side, bet.matchPrice, -double(std::min(bet.hedgedCents, bet.matchedCents)));
            continue;
        }
        if (!bet.copyBetId.empty() && !left.bets.insert(bet.copyBetId).second) continue;
        if (!bet.reference.empty()) left.bets.insert(bet.reference);
        left.matched.count(bet.side, bet.matchPrice, -double(bet.reportedMatchedCents));
    }
    if (hedges.empty()) return left;
    for (const auto& [side, pool] : {std::make_pair(Side::Back, &unreportedBack), std::make_pair(Side::Lay, &unreportedLay)})
        for (const auto& [price, cents] : pool->atPrice)
            left.matched.count(side, vorn_cents::FromCents(price), -double(cents));
    return left;
}

HedgeCounting CountingOf(const Close* record) {
    HedgeCounting counting;
    if (record == nullptr) return counting;
    counting.account = record->setup().account;
    counting.known = &record->known();
    return counting;
}

HedgeCountedBy HedgePassCountedBy(const Close& duty, const Close* watch) {
    if (duty.firstAsked() && duty.setup().hedge.partCents >= 0) return {};
    return {&duty, watch};
}

Selection CrossPaired(Selection hedged, const Selection& paired, Side side) {
    const Side closing = Opposite(side);
    Position crossed = paired.matched;
    for (const OpenStake& stake : paired.open)
        if (stake.side == closing && stake.cents > 0) crossed.count(stake.side, stake.price, double(stake.cents));
    hedged.matched.win += crossed.lose;
    hedged.matched.lose += crossed.win;
    return hedged;
}

Side ClosingSide(const Selection& selection) {
    return selection.matched.win - selection.matched.lose > 0 ? Side::Lay : Side::Back;
}

}  // namespace ledger
