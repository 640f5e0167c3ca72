// Bet-size restrictions by price: stake ranges that are refused at given
// ladder prices, read from "QuillonResources/bfpricerestrictions.json", and the
// look-ups the runners' hedge and take-profit stakes go through (is a stake
// allowed at a price; the nearest allowed stake).
//
// The file is one JSON object; each key is a price as its ladder text (AsLtp)
// and each value an array of ranges {"from": n, "to": n, "status": text}, the
// status "blocked" refusing the range (any other text allows it). The first
// range, in file order, that contains a stake decides for it. Prices are
// looked up by their ladder text exactly; a price not in the table has no
// restriction.
//
// Threads: BetfairRestrictedRange, BetfairRestrictedPrice and
// BetfairRestrictionTable are plain records. BetfairBetRestriction, the object
// the exchange client owns, holds its table as an immutable snapshot: a login
// reads the file into a new table (a copy of the current one plus the file's
// entries) and swaps it in atomically, so the runners' threads can keep reading
// while it is replaced and never see a freed or half-built table. Reads take no
// lock; writers (fromJson, clear, replace) are serialised among themselves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class vornXMLNodeIterator;

// One stake range, both ends inclusive.
struct BetfairRestrictedRange {
    // Reads one range object's members; true when exactly three known members
    // ("from", "to", "status") were read.
    bool fromJson(vornXMLNodeIterator& it);
    bool contains(double stake) const { return from <= stake && stake <= to; }

    double from = 0;
    double to = 0;
    bool blocked = false;
};

// The ranges of one price, in file order.
struct BetfairRestrictedPrice {
    // Reads the run of same-named members that starts at the iterator's current
    // member (the elements of one key's array). Returns true when the members
    // ran out, false when it stopped on a member of another name (left current:
    // it starts the next price). Ranges that do not read are dropped.
    bool fromJson(vornXMLNodeIterator& it);
    // The stake when allowed, else the nearest allowed stake; `lower` and
    // `upper` receive the allowed neighbours found by the search (0 when none).
    double nearestAllowed(double stake, double& lower, double& upper) const;

    std::string priceText;
    std::vector<BetfairRestrictedRange> ranges;
};

// A complete table: price text to its restrictions. Entries are shared and
// never changed once stored, so copying a table is cheap.
class BetfairRestrictionTable {
public:
    // Adds the prices of the file's root members to the table (an entry under
    // the same price text is replaced). Always true.
    bool fromJson(vornXMLNodeIterator& it);

    // False below 0.009 and from 10000; otherwise decided by the first range
    // containing the stake, else allowed from 0.00999.
    bool isAllowed(double stake, const std::string& priceText) const;
    // The stake when allowed, else the nearest allowed stake (a tie goes to the
    // higher one); the stake unchanged when no allowed range lies above it.
    double nearestAmount(double stake, const std::string& priceText) const;
    // The same stake as above, with the allowed neighbours in `lower` and
    // `upper` (both the stake itself when the price has no entry).
    double nearestAmount(double stake, const std::string& priceText, double& lower, double& upper) const;
    // The largest allowed stake that does not exceed `stake` (the stake itself
    // when allowed); 0 when none does. A closing stake goes down, never up.
    double allowedNotAbove(double stake, const std::string& priceText) const;

    // The price's entry, or null; valid as long as this table lives.
    const BetfairRestrictedPrice* find(const std::string& priceText) const;
    bool empty() const { return restrictionsByPrice.empty(); }
    size_t size() const { return restrictionsByPrice.size(); }

private:
    std::map<std::string, std::shared_ptr<const BetfairRestrictedPrice>> restrictionsByPrice;
};

// The exchange client's restriction table, safe to replace while read.
class BetfairBetRestriction {
public:
    BetfairBetRestriction();
    BetfairBetRestriction(const BetfairBetRestriction&) = delete;
    BetfairBetRestriction& operator=(const BetfairBetRestriction&) = delete;
    ~BetfairBetRestriction() = default;

    // Swaps in an empty table.
    void clear();
    // Builds a new table from the current one plus the file's entries (a price
    // the file names replaces the current entry) and swaps it in. True, or
    // false when memory ran out (the current table then stays).
    bool fromJson(vornXMLNodeIterator& it);
    // Swaps in `table` (an empty table when null).
    void replace(std::shared_ptr<const BetfairRestrictionTable> table);

    // The current table; a caller that makes several look-ups that must agree
    // keeps this snapshot. Never null; stays valid while the caller holds it.
    std::shared_ptr<const BetfairRestrictionTable> snapshot() const;

    // Look-ups on the current table (see BetfairRestrictionTable).
    bool isAllowed(double stake, const std::string& priceText) const;
    double nearestAmount(double stake, const std::string& priceText) const;
    double nearestAmount(double stake, const std::string& priceText, double& lower, double& upper) const;

private:
    // Read and written only through std::atomic_load / std::atomic_store.
    std::shared_ptr<const BetfairRestrictionTable> restrictionsByPrice;
    // Serialises writers so two fills cannot lose each other's entries.
    std::mutex writeMutex;
};
