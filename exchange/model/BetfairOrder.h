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
// "EXECUTABLE_COMPLETE". Only "EXECUTABLE_COMPLETE" marks an order as closed
// in the writers, so completed REST entries are still listed.
//
// A plain value record without a lock: its holders (current-orders call,
// market book, runner, tool order) read and write it under their own locks.
#pragma once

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
    // the item carried "id". The open stake is recomputed from the counters.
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

private:
    bool isClosed() const;
};
