// Matched portions of a bet.
//
// BetfairPriceSize reads one [price, size] pair of the order stream's matched
// backs ("mb") or matched lays ("ml"). BetfairMatch is one matched portion as
// the market book keeps it (side "back" for "mb", "lay" for "ml") and as a
// tool order copies it; it writes itself for the pages with what the portion
// wins if the selection wins and loses if it loses, optionally at a price
// adjusted by a percentage of its profit part.
//
// Plain value records without locks: the market book and the tool order hold
// their matches under their own locks. The writers escape the texts they
// insert, so their output is valid JSON for any content.
#pragma once

#include <string>

class vornTextBlock;
class vornXMLNodeIterator;

class BetfairMatch {
public:
    BetfairMatch() = default;
    ~BetfairMatch() = default;
    BetfairMatch(const BetfairMatch&) = default;
    BetfairMatch& operator=(const BetfairMatch&) = default;

    // { "side": ..., "price": ..., "size": ..., "matchDate": ..., "wins": ..., "loses": ... }
    std::string asJson() const;
    // The plain form, unless `percent` is not 0 and `date` (a UTC date text) is
    // at or after matchDate: then the price is adjusted to
    // 1 + (price - 1) * percent / 100 and written first as a second "price"
    // member (before the match's own ladder price), and wins and loses are
    // computed at the adjusted price.
    std::string asJson(double percent, const std::string& date) const;
    // The plain form put in the caller's text block (a market's delta writes
    // every runner's matches in one buffer).
    void appendJson(vornTextBlock& text) const;

    std::string side;  // "back" or "lay"; compared case-insensitively
    double price = 0;
    double size = 0;
    std::string matchDate;  // UTC date text; empty for the stream's pairs

private:
    // Wins and loses of the portion at price `q`.
    void winLose(double q, double& wins, double& loses) const;
    // The page object with wins and loses at `winPrice`; `adjustedPrice`, when
    // given, is written as the first "price" member. Returned, or put in `text`.
    std::string jsonAt(double winPrice, const std::string* adjustedPrice) const;
    void putJsonAt(vornTextBlock& text, double winPrice, const std::string* adjustedPrice) const;
};

// One [price, size] pair of the order stream; valid once a second element was read.
struct BetfairPriceSize {
    // Reads the pair; `it` walks the array's elements and is left exhausted.
    // True exactly when the pair had at least two elements; further elements
    // are ignored.
    bool fromJsonStreamTupple(vornXMLNodeIterator& it);

    bool valid = false;
    double price = 0;
    double size = 0;
};
