// The exchange's answers to placeOrders, cancelOrders and updateOrders: an
// execution report with the outcome of the whole request and one instruction
// report per instruction sent, plus the place instruction itself (the
// "instruction" object of a place report) and its text signature.
//
// An execution report owns its instruction reports (in the order added) and
// indexes them by bet id and, for place reports, by the signature of their
// instruction, so an order operation can find the report of each bet it sent.
// Pointers handed out by the indexes and finders stay valid as long as the
// execution report lives. Texts are plain (decoded) as the document tree's
// text getter returns them; amounts are in the account currency.
//
// The signature writes prices as their ladder text and sizes and liabilities
// to the cent, so instructions that differ only in decimals (bets at 3.2 and
// at 3.4) have different signatures.
//
// No locks: a report is built, used and freed by the one thread of its order
// operation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class vornXMLNodeIterator;

struct BetfairLimitOrder {
    bool fromJson(vornXMLNodeIterator& it);
    // "LimitOrder", size to the cent, "_", price as ladder text, persistenceType.
    std::string asString() const;

    double size = 0;
    double price = 0;
    std::string persistenceType;
};

struct BetfairLimitOnCloseOrder {
    bool fromJson(vornXMLNodeIterator& it);
    // "LimitOnCloseOrder", liability to the cent, "_", price as ladder text.
    std::string asString() const;

    double liability = 0;
    double price = 0;
};

struct BetfairMarketOnCloseOrder {
    bool fromJson(vornXMLNodeIterator& it);
    // "MarketOnCloseOrder", liability to the cent.
    std::string asString() const;

    double liability = 0;
};

// The "instruction" object of a place instruction report.
struct BetfairPlaceInstruction {
    bool fromJson(vornXMLNodeIterator& it);
    // The signature: orderType, selectionId, side and the three order kinds'
    // texts joined without separators (an unused kind writes its zero amounts);
    // the handicap is not part of it.
    std::string asString() const;

    std::string orderType;
    std::string selectionId;
    double handicap = 0;
    std::string side;
    BetfairLimitOrder limitOrder;
    BetfairLimitOnCloseOrder limitOnCloseOrder;
    BetfairMarketOnCloseOrder marketOnCloseOrder;
};

// One element of the "instructionReports" of a placeOrders reply.
struct BetfairPlaceInstructionReport {
    // Reads the element's members; false for an element without members.
    bool fromJson(vornXMLNodeIterator& it);

    std::string status;  // "SUCCESS", "FAILURE" or "TIMEOUT"
    std::string errorCode;
    BetfairPlaceInstruction instruction;
    std::string betId;
    std::string placedDate;
    double averagePriceMatched = 0;
    double sizeMatched = 0;
};

// One element of the "instructionReports" of a cancelOrders reply.
struct BetfairCancelInstructionReport {
    bool fromJson(vornXMLNodeIterator& it);
    // True for "SUCCESS", and for "PROCESSED_WITH_ERRORS" with the error code
    // "NO_ACTION_REQUIRED" (the bet was already gone).
    bool isCancelled() const;

    std::string status;
    std::string errorCode;
    std::string betId;         // "instruction"."betId"
    double sizeReduction = 0;  // "instruction"."sizeReduction"
    double sizeCancelled = 0;
    std::string cancelledDate;
};

// One element of the "instructionReports" of an updateOrders reply.
struct BetfairUpdateInstructionReport {
    bool fromJson(vornXMLNodeIterator& it);

    std::string status;
    std::string errorCode;
    std::string betId;               // "instruction"."betId"
    std::string newPersistenceType;  // "instruction"."newPersistenceType"
};

// An execution report over instruction reports of kind `Report`. Only the place
// kind fills reportsBySignature.
template <typename Report>
class BetfairExecutionReport {
public:
    BetfairExecutionReport() = default;
    BetfairExecutionReport(const BetfairExecutionReport&) = delete;
    BetfairExecutionReport& operator=(const BetfairExecutionReport&) = delete;
    ~BetfairExecutionReport() = default;

    // Takes ownership of `report` (ignored when null), appends it and indexes
    // it: by bet id when it has one, and (place reports) by the signature of
    // its instruction; a later report under the same key replaces the earlier
    // one in the index while both stay in the list.
    void addInstructionReport(Report* report);

    // Reads the reply's "result" object: `it` walks its members ("customerRef",
    // "status", "errorCode", "marketId" and the run of "instructionReports").
    // False when the object has no members.
    bool fromJson(vornXMLNodeIterator& it);
    // The same, and `each` is called for every element of "instructionReports"
    // as it is read, in document order: with the report just added (the members
    // before it already read), or with null for an element without members.
    bool fromJson(vornXMLNodeIterator& it, const std::function<void(Report*)>& each);

    // The indexed report, or null.
    const Report* findByBetId(const std::string& betId) const;
    const Report* findBySignature(const std::string& signature) const;

    std::string customerRef;
    std::string status;
    std::string errorCode;
    std::string marketId;
    std::vector<std::unique_ptr<Report>> instructionReports;
    std::map<std::string, Report*> reportsByBetId;      // not owning
    std::map<std::string, Report*> reportsBySignature;  // not owning; place reports only
};

using BetfairPlaceExecutionReport = BetfairExecutionReport<BetfairPlaceInstructionReport>;
using BetfairCancelExecutionReport = BetfairExecutionReport<BetfairCancelInstructionReport>;
using BetfairUpdateExecutionReport = BetfairExecutionReport<BetfairUpdateInstructionReport>;

extern template class BetfairExecutionReport<BetfairPlaceInstructionReport>;
extern template class BetfairExecutionReport<BetfairCancelInstructionReport>;
extern template class BetfairExecutionReport<BetfairUpdateInstructionReport>;
