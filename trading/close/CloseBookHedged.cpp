// The close book's record of what hedges closed of each original bet: filed
// when a hedge takes a bet's match over or claims it (and given back when the
// hedge closed nothing), read by the exposure account (that
// much of the bet is closed already, so no follow-up closes it again), and
// handed over at a logout with the bet. And the matches a hedge closed that
// no bet's report held yet, which the reports that bring them claim.
#include <algorithm>
#include <iterator>

#include "trading/close/CloseBook.h"

namespace ledger {

int64_t CloseBook::hedgedCents(const std::string& selection, const std::string& original) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = hedged.find(selection);
    if (filed == hedged.end()) return 0;
    auto found = filed->second.find(original);
    return found == filed->second.end() ? 0 : found->second;
}

void CloseBook::fileHedging(const std::string& selection, const HedgeFiling& filing) {
    std::lock_guard<VORNMutex> guard(lock);
    if (filing.unreportedBack) keepUnreportedLocked(selection, Side::Back, *filing.unreportedBack);
    if (filing.unreportedLay) keepUnreportedLocked(selection, Side::Lay, *filing.unreportedLay);
    for (const auto& [original, cents] : filing.hedged) fileHedgedLocked(selection, original, cents);
    if (filing.retire.empty()) return;
    auto filed = followUpLists.find(selection);
    if (filed == followUpLists.end()) return;
    for (const std::string& original : filing.retire) filed->second.erase(original);
}

void CloseBook::giveBackLocked(const std::string& selection, const HedgeTakeover& taken) {
    keepUnreportedLocked(selection, Side::Back, taken.unreportedBack);
    keepUnreportedLocked(selection, Side::Lay, taken.unreportedLay);
    for (const auto& [original, before] : taken.bets) {
        fileHedgedLocked(selection, original, before.hedgedCents);
        // The follow-ups placed since the take-over stand beside those it retired.
        FollowUps& filed = followUpLists[selection][original];
        filed.insert(filed.begin(), before.followUps.begin(), before.followUps.end());
    }
}

void CloseBook::fileHedgedLocked(const std::string& selection, const std::string& original, int64_t cents) {
    if (cents > 0) {
        hedged[selection][original] = cents;
        return;
    }
    auto filed = hedged.find(selection);
    if (filed == hedged.end()) return;
    filed->second.erase(original);
    if (filed->second.empty()) hedged.erase(filed);
}

void CloseBook::keepUnreportedLocked(const std::string& selection, Side side, HedgedUnreported pool) {
    if (pool.cents > 0)
        unreportedPools[{selection, side}] = std::move(pool);
    else
        unreportedPools.erase({selection, side});
}

HedgedUnreported CloseBook::unreported(const std::string& selection, Side side) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto kept = unreportedPools.find({selection, side});
    return kept == unreportedPools.end() ? HedgedUnreported() : kept->second;
}

int64_t CloseBook::claimUnreported(const std::string& selection, Side side, const std::string& original,
                                   int64_t limitCents, bool improved, int64_t wantedCents) {
    std::lock_guard<VORNMutex> guard(lock);
    auto kept = unreportedPools.find({selection, side});
    if (kept == unreportedPools.end()) return 0;
    HedgedUnreported& pool = kept->second;
    const int64_t wanted = std::min(wantedCents, pool.cents);
    if (wanted <= 0) return 0;
    // The prices it could have matched at, [from, to): its limit, and the
    // better side of it when it matched better (a back higher, a lay lower).
    std::map<int64_t, int64_t>& prices = pool.atPrice;
    auto from = prices.lower_bound(limitCents), to = prices.upper_bound(limitCents);
    if (improved && side == Side::Back) to = prices.end();
    if (improved && side == Side::Lay) from = prices.begin();
    int64_t claimed = 0;
    auto take = [&](std::map<int64_t, int64_t>::iterator there) {
        const int64_t taken = std::min(there->second, wanted - claimed);
        claimed += taken;
        there->second -= taken;
        return there->second == 0 ? prices.erase(there) : std::next(there);
    };
    if (side == Side::Back) {
        for (auto there = from; there != to && claimed < wanted;) there = take(there);
    } else {
        // Nearest first is downwards; `from` may itself be taken whole.
        for (auto there = to; claimed < wanted && there != from;) {
            const bool last = std::prev(there) == from;
            take(std::prev(there));
            if (last) break;
        }
    }
    pool.cents -= claimed;
    if (pool.cents <= 0) unreportedPools.erase(kept);
    if (claimed > 0) hedged[selection][original] += claimed;
    return claimed;
}

}  // namespace ledger
