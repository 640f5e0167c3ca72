/*
 * Parses the price-restriction JSON into per-price range lists, answers whether a stake is allowed
 * at a price and which allowed stake lies nearest, and keeps the client's table behind an
 * atomically swapped shared pointer. Parsing runs from the root iterator through
 * BetfairRestrictionTable::fromJson, then BetfairRestrictedPrice::fromJson for each run of
 * same-named members, then BetfairRestrictedRange::fromJson for each array element. Each wrapper
 * look-up takes one snapshot and delegates to the table, so a single call sees one table only.
 * Writers copy, fill and store under writeMutex.
 */
#include "exchange/model/BetfairBetRestriction.h"

#include <cmath>
#include <new>

#include "foundation/vornCents.h"
#include "foundation/vornXMLNode.h"

namespace {

// Stakes outside [kLowestStake, kStakeLimit) are never allowed; a stake that no
// range contains is allowed from kSmallestFreeStake on.
constexpr double kLowestStake = 0.009;
constexpr double kStakeLimit = 10000;
constexpr double kSmallestFreeStake = 0.00999;

}  // namespace

// ---- one range -----------------------------------------------------------------

bool BetfairRestrictedRange::fromJson(vornXMLNodeIterator& it) {
    // Fields are reset first so that a range that fails to read carries no values over from an
    // earlier read.
    from = 0;
    to = 0;
    blocked = false;
    if (it.cell == nullptr) return false;
    int count = 0;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("status") == 0) {
            std::string status;
            node->getValue(status);
            blocked = status == "blocked";
            ++count;
        } else if (name.compare("from") == 0) {
            node->getValue(from);
            ++count;
        } else if (name.compare("to") == 0) {
            node->getValue(to);
            ++count;
        }
    }
    return count == 3;
}

// ---- one price -------------------------------------------------------------------

bool BetfairRestrictedPrice::fromJson(vornXMLNodeIterator& it) {
    priceText.clear();
    ranges.clear();
    bool named = false;
    // The array under one key appears as consecutive members bearing the key's name. The first
    // member's name becomes priceText, and the loop stops at the first different name, leaving the
    // iterator on it for the table's next pass.
    for (; it.cell != nullptr; it++) {
        if (!named) {
            priceText = it.first().AsString();
            named = true;
        } else if (it.first().AsString() != priceText) {
            return false;  // the next price starts here
        }
        BetfairRestrictedRange range;
        // Each element is read through its own iterator over that element's members; only the loop
        // advances the outer iterator.
        vornXMLNodeIterator members(it.second());
        if (range.fromJson(members)) ranges.push_back(range);
    }
    return true;
}

double BetfairRestrictedPrice::nearestAllowed(double stake, double& lower, double& upper) const {
    const BetfairRestrictedRange* deciding = nullptr;
    for (const BetfairRestrictedRange& range : ranges) {
        if (range.contains(stake)) {
            deciding = &range;
            break;
        }
    }
    // This is isAllowed's rule without the 0.009 and 10000 bounds: the first containing range
    // decides, and otherwise a stake from kSmallestFreeStake passes.
    if (deciding != nullptr ? !deciding->blocked : stake >= kSmallestFreeStake) return stake;

    // Search the allowed ranges in file order for the neighbours of the stake.
    lower = 0;
    upper = 0;
    const BetfairRestrictedRange* previous = nullptr;
    // Walks the ranges in file order. previous tracks the last allowed range starting at or below
    // the stake, and the first allowed range starting above it ends the search. Example: allowed
    // [1,2], blocked [2.01,4.99], allowed [5,10], stake 3. previous becomes [1,2], then [5,10]
    // gives lower 2 and upper 5, and since |3-2|=1 < |5-3|=2, 2 is returned.
    for (const BetfairRestrictedRange& range : ranges) {
        if (range.blocked) {
            // A blocked range holding the stake sets lower to the end of the last allowed range
            // before it, so lower is set even when no allowed range follows.
            if (previous != nullptr && range.contains(stake)) lower = previous->to;
            continue;
        }
        if (range.from <= stake) {
            previous = &range;
            continue;
        }
        // When no allowed range starts at or below the stake, the first allowed start above it is
        // returned, with lower and upper left at 0.
        if (previous == nullptr) return range.from;
        lower = previous->to;
        upper = range.from;
        // Strictly nearer goes down; a tie goes to the higher stake.
        return std::fabs(stake - lower) < std::fabs(upper - stake) ? lower : upper;
    }
    // Reached when no allowed range starts above the stake; lower may still hold the value set
    // from a blocked range.
    return stake;  // nothing allowed above it: unchanged, although refused
}

// ---- a complete table ------------------------------------------------------------

bool BetfairRestrictionTable::fromJson(vornXMLNodeIterator& it) {
    while (it.cell != nullptr) {
        auto price = std::make_shared<BetfairRestrictedPrice>();
        price->fromJson(it);  // always moves past at least one member
        // A later key with the same text replaces the earlier entry, including an entry copied
        // from an older table.
        restrictionsByPrice[price->priceText] = std::move(price);
    }
    return true;
}

const BetfairRestrictedPrice* BetfairRestrictionTable::find(const std::string& priceText) const {
    auto found = restrictionsByPrice.find(priceText);
    return found == restrictionsByPrice.end() ? nullptr : found->second.get();
}

bool BetfairRestrictionTable::isAllowed(double stake, const std::string& priceText) const {
    // The bounds are checked before the look-up, so even a price without an entry refuses stakes
    // below 0.009 or from 10000.
    if (stake < kLowestStake || stake >= kStakeLimit) return false;
    const BetfairRestrictedPrice* price = find(priceText);
    // A price without an entry allows every stake within the bounds, including stakes between
    // 0.009 and 0.00999 that an entry with no containing range would refuse.
    if (price == nullptr) return true;
    for (const BetfairRestrictedRange& range : price->ranges) {
        if (range.contains(stake)) return !range.blocked;
    }
    return stake >= kSmallestFreeStake;
}

double BetfairRestrictionTable::nearestAmount(double stake, const std::string& priceText) const {
    double lower = 0;
    double upper = 0;
    return nearestAmount(stake, priceText, lower, upper);
}

double BetfairRestrictionTable::nearestAmount(double stake, const std::string& priceText, double& lower,
                                              double& upper) const {
    // When the stake is already allowed, nearestAllowed returns before touching lower and upper,
    // so they stay equal to the stake.
    lower = stake;
    upper = stake;
    const BetfairRestrictedPrice* price = find(priceText);
    if (price == nullptr) return stake;
    return price->nearestAllowed(stake, lower, upper);
}

using vorn_cents::ToCents;

// Tries the nearest stake first and then the lower neighbour, comparing them with the stake as
// ToCents values. Each is checked again with isAllowed, because nearestAllowed ignores the global
// bounds and may return the refused stake itself. Example: allowed [1,2], blocked [2.01,3.49],
// allowed [3.5,10], stake 3: the nearest is 3.5, which lies above, so the lower neighbour 2 is
// returned.
double BetfairRestrictionTable::allowedNotAbove(double stake, const std::string& priceText) const {
    if (isAllowed(stake, priceText)) return stake;
    double lower = 0, upper = 0;
    const double nearest = nearestAmount(stake, priceText, lower, upper);
    if (ToCents(nearest) <= ToCents(stake) && isAllowed(nearest, priceText)) return nearest;
    if (lower > 0 && ToCents(lower) <= ToCents(stake) && isAllowed(lower, priceText)) return lower;
    return 0;
}

// ---- the client's swappable table -----------------------------------------------

BetfairBetRestriction::BetfairBetRestriction()
    : restrictionsByPrice(std::make_shared<const BetfairRestrictionTable>()) {}

std::shared_ptr<const BetfairRestrictionTable> BetfairBetRestriction::snapshot() const {
    return std::atomic_load(&restrictionsByPrice);
}

void BetfairBetRestriction::replace(std::shared_ptr<const BetfairRestrictionTable> table) {
    if (!table) table = std::make_shared<const BetfairRestrictionTable>();
    // The new table is built before the lock; the lock only orders this store against fromJson's
    // copy, fill and store.
    std::lock_guard<std::mutex> hold(writeMutex);
    std::atomic_store(&restrictionsByPrice, std::move(table));
}

void BetfairBetRestriction::clear() {
    replace(nullptr);
}

bool BetfairBetRestriction::fromJson(vornXMLNodeIterator& it) {
    std::lock_guard<std::mutex> hold(writeMutex);
    try {
        // Readers keep using the current table until the new one is complete.
        auto next = std::make_shared<BetfairRestrictionTable>(*std::atomic_load(&restrictionsByPrice));
        // The copy shares the current entries; filling replaces map slots only, so the entries the
        // old table points to are left as they were.
        next->fromJson(it);
        std::atomic_store(&restrictionsByPrice,
                          std::shared_ptr<const BetfairRestrictionTable>(std::move(next)));
    } catch (const std::bad_alloc&) {
        return false;  // the current table stays in place
    }
    return true;
}

// Each wrapper call takes its own snapshot, so two separate calls can see different tables if a
// login swaps one in between them.
bool BetfairBetRestriction::isAllowed(double stake, const std::string& priceText) const {
    return snapshot()->isAllowed(stake, priceText);
}

double BetfairBetRestriction::nearestAmount(double stake, const std::string& priceText) const {
    return snapshot()->nearestAmount(stake, priceText);
}

double BetfairBetRestriction::nearestAmount(double stake, const std::string& priceText, double& lower,
                                            double& upper) const {
    return snapshot()->nearestAmount(stake, priceText, lower, upper);
}
