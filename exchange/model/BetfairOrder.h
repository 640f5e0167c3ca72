// BetfairOrder: one order (bet) of the logged-in customer as the exchange
// reports it, read either from one entry of the listCurrentOrders reply
// (fromJson) or from one order item of the order stream (fromJsonStreamOrder,
// which expands the stream's letter codes into the exchange's REST words), and
// written for the pages as the open-order object of a tool order's delta
// (asJsonUnmatched) or as an entry of the current-orders list
// (asJsonFromGetOrders).
//
// Texts hold plain (decoded) bytes as the document tree's text getter returns
// them; dates stay in the text the source gives. Amounts are in the account
// currency as the exchange sends them, with no exchange rate applied. Both
// writers escape every text they insert, so their output is valid JSON for
// any content.
//
// Status words: a REST entry keeps the exchange's "EXECUTABLE" or
// "EXECUTION_COMPLETE"; a stream item's "E" and "EC" become "EXECUTABLE" and
// "EXECUTABLE_COMPLETE". Both complete words are read through isComplete();
// the current-orders writer still lists a completed REST entry, as the pages
// expect.
//
// Stakes: the counters are kept as the exchange sends them, and every sum or
// difference of them is taken in whole cents (matchedCents, openCents,
// standingCents), so 10 = 2.03 + 7.97 leaves nothing open.
//
// A plain value record without a lock: its holders (current-orders call,
// market book, runner, tool order) read and write it under their own locks.
#pragma once

#include <cstdint>
#include <string>

class vornXMLNodeIterator;

class BetfairOrder {
public:
    BetfairOrder() = default;
    ~BetfairOrder() = default;
    BetfairOrder(const BetfairOrder&) = default;
    BetfairOrder& operator=(const BetfairOrder&) = default;

    // Invalid, every text empty and every amount 0.
    void clear();

    // The change test a tool order runs before taking a stream update: true when
    // valid, betId, status, persistenceType, price, size, bspLiability,
    // averagePriceMatched and the five size counters are all equal (amounts
    // compared exactly, so a NaN is never equal). Sides, dates, codes,
    // references and identity texts are not compared.
    bool operator==(const BetfairOrder& other) const;
    bool operator!=(const BetfairOrder& other) const { return !(*this == other); }

    // Reads one listCurrentOrders entry; `it` walks the entry's members and is
    // left exhausted. False for an entry without members (or when memory runs
    // out), and the record is then invalid.
    bool fromJson(vornXMLNodeIterator& it);
    // Reads one item of the order stream's "uo" list; `it` walks the item's
    // members and is left exhausted. Always true; the record is valid only when
    // the item carried "id". The open stake is recomputed from the counters;
    // matched stake without an average price ("avp" absent or 0) takes the
    // bet's price as its average.
    bool fromJsonStreamOrder(vornXMLNodeIterator& it);

    // The open-order object for the pages, or { "isValid": 0, "referenceOrder": ... }
    // when the order is closed.
    std::string asJsonUnmatched() const;
    // The full object of the current-orders list; empty for an invalid record or
    // a completed stream order.
    std::string asJsonFromGetOrders() const;
    // Money texts of what the open part wins if the selection wins and what it
    // loses if it loses; any side other than "BACK" (case-insensitive) is a lay.
    void calcWinLose(std::string& win, std::string& lose) const;

    // The exchange says the order is done (either vocabulary's complete word).
    bool isComplete() const;
    static bool isCompleteStatus(const std::string& word);
    // Matched stake in cents.
    int64_t matchedCents() const;
    // What none of the counters accounts for, in cents, never negative:
    // size - matched - lapsed - cancelled - voided.
    int64_t openCents() const;
    // What the order stands for, matched or still open: size less what was
    // lapsed, cancelled or voided, in cents.
    int64_t standingCents() const;
    // Nothing of it is open to match or to cancel: the exchange says it is
    // done, or its counters account for the whole stake.
    bool hasNothingOpen() const { return isComplete() || openCents() == 0; }
    // The pages' object says the order is closed ({ "isValid": 0, ... }):
    // invalid, nothing open, or no remaining stake.
    bool isClosed() const;

    bool valid = false;
    std::string betId;
    std::string marketId;
    std::string selectionId;
    std::string marketName;     // filled by the current-orders call
    std::string selectionName;  // filled by the current-orders call
    std::string orderType;
    std::string status;
    std::string persistenceType;
    std::string side;
    double price = 0;
    double size = 0;
    double bspLiability = 0;
    std::string placedDate;
    double averagePriceMatched = 0;
    double sizeMatched = 0;
    double sizeRemaining = 0;
    double sizeLapsed = 0;
    double sizeCancelled = 0;
    double sizeVoided = 0;
    std::string regulatorCode;
    std::string regulatorAuthCode;
    std::string matchedDate;
    std::string lapsedDate;
    std::string referenceOrder;
    std::string referenceStrategy;
};
