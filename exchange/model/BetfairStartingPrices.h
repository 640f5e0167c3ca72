// The exchange's starting-price projections for one selection, as the market
// stream delivers them: the projected near and far starting prices and the
// starting-price back and lay ladders (tables of price and size, ascending).
// Sizes are kept exactly as the stream gives them (no currency conversion), and
// no changes are recorded for the pages.
//
// Readers never throw. A missing node or an incomplete pair returns false and
// changes nothing; a malformed pair (a member that is not a finite number) or an
// absurd one (a price off the exchange's ladder, a size beyond kMaxStreamSize) is
// skipped the same way.
//
// No lock of its own: the runner calls it inside a runner change, while it
// holds its BetfairExchangePrices' ladder lock. References returned by the
// accessors are valid until the next reader call or destruction.
#pragma once

#include "exchange/model/BetfairPriceTable.h"
#include "exchange/model/BetfairPriceVolume.h"

class vornXMLNodeIterator;

class BetfairStartingPrices {
public:
    BetfairStartingPrices() = default;
    BetfairStartingPrices(const BetfairStartingPrices&) = delete;
    BetfairStartingPrices& operator=(const BetfairStartingPrices&) = delete;

    // One [price, size] entry of the starting-price back ("spb") or lay ("spl")
    // ladder, the iterator positioned on the entry's node. A size of 0 or more
    // stores the pair (0 keeps the price with size 0); a negative size removes
    // the price. False when there is no current node or the pair is not valid.
    bool fromJsonStreamStartingPriceBack(vornXMLNodeIterator& it);
    bool fromJsonStreamStartingPriceLay(vornXMLNodeIterator& it);

    // The projected near ("spn") or far ("spf") price, the iterator positioned on
    // its member. The exchange sends "NaN" (and "Infinity") when it has no
    // projection: those, and any value off the exchange's ladder range, store 0.
    // False, changing nothing, when there is no current node or no number text.
    bool fromJsonStreamNearPrice(vornXMLNodeIterator& it);
    bool fromJsonStreamFarPrice(vornXMLNodeIterator& it);

    // Sets both projected prices to 0; the two ladders keep their entries.
    void clear();

    double nearPrice() const { return near; }
    double farPrice() const { return far; }
    const BetfairPriceTable<BetfairPriceVolume>& startingPriceBack() const { return spb; }
    const BetfairPriceTable<BetfairPriceVolume>& startingPriceLay() const { return spl; }

private:
    static bool readEntry(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table);
    static bool readProjection(vornXMLNodeIterator& it, double& price);

    double near = 0;
    double far = 0;
    BetfairPriceTable<BetfairPriceVolume> spl;
    BetfairPriceTable<BetfairPriceVolume> spb;
};
