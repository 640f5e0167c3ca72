// One (price, size) pair: the entry of the traded and available ladders of
// BetfairExchangePrices and of the starting-price ladders, and the price pairs
// the runner writes for the pages (bet progress, take-profit, stop-loss).
//
// A plain value record; `valid` is true once both the price and the size were
// read. The size is in whatever currency the holder keeps (the exchange ladders
// convert it into the account currency; the starting-price ladders do not).
// No locks: the holder guards it.
#pragma once

#include <string>

class vornXMLNodeIterator;

class BetfairPriceVolume {
public:
    BetfairPriceVolume() = default;
    BetfairPriceVolume(double price, double size, bool valid = true)
        : valid(valid), price(price), size(size) {}

    // Reads one stream pair [price, size] from an iterator over the pair's
    // members (the iterator is advanced). Member 0 is the price, member 1 the
    // size; later members are ignored. Returns `valid`: true only when both
    // members were present and read as finite numbers (see readStreamNumber);
    // a malformed pair leaves `valid` false.
    bool fromJsonStreamTupple(vornXMLNodeIterator& members);

    // { "price": "<AsLtp price>", "volume": "<AsBetSize size>" }
    std::string asJson() const;
    // { "toLayPrice": "<AsLtp price>", "toBackPrice": "<AsLtp size>" }: the runner
    // keeps the lay-side price in `price` and the back-side price in `size`.
    std::string asToJson() const;
    // { "slLayPrice": "<AsLtp price>", "slBackPrice": "<AsLtp size>" }, as asToJson.
    std::string asSlJson() const;

    bool valid = false;
    double price = 0;
    double size = 0;
};
