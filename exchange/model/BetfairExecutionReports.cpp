/*
 * Reads the exchange's placeOrders, cancelOrders and updateOrders replies into records through
 * readMembers, where each record lists the keys it takes and hands nested objects to a lambda that
 * reads them with their own iterator. The place instruction and its order kinds also write a text
 * signature. An execution report reads its top-level members and every instructionReports element.
 * It keeps each element that has members and indexes it by bet id and, for place reports, by
 * signature, so a caller can later find a report by either key.
 */
#include "exchange/model/BetfairExecutionReports.h"

#include <type_traits>

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

using betfair_model::readMembers;

namespace {

// Signature texts: sizes and liabilities to the cent, prices as their ladder
// text ("0" for an order kind the instruction does not use).
std::string moneyText(double value) {
    // Two decimals, so sizes or liabilities that differ by less than a cent share one text in the
    // signature.
    return AsString(value, 2);
}
std::string priceText(double value) {
    // An order kind the instruction leaves out keeps price 0, which is written as "0" and not
    // passed through the ladder text.
    return value == 0 ? std::string("0") : AsLtp(value);
}

// A member that is a nested record read by its own fromJson.
template <typename Record>
std::function<void(vornXMLNode*)> nested(Record& record) {
    // The lambda keeps a reference to `record`, so it may only run while the record lives;
    // readMembers calls it at once. The nested record's own fromJson result is dropped.
    return [&record](vornXMLNode* node) {
        vornXMLNodeIterator inner(node);
        record.fromJson(inner);
    };
}

}  // namespace

// ---- order kinds and the place instruction -----------------------------------

bool BetfairLimitOrder::fromJson(vornXMLNodeIterator& it) {
    return readMembers(it, {{"size", size}, {"price", price}, {"persistenceType", persistenceType}});
}

std::string BetfairLimitOrder::asString() const {
    // The only "_" is between size and price, so the persistence type follows the price text
    // directly.
    return "LimitOrder" + moneyText(size) + "_" + priceText(price) + persistenceType;
}

bool BetfairLimitOnCloseOrder::fromJson(vornXMLNodeIterator& it) {
    return readMembers(it, {{"liability", liability}, {"price", price}});
}

std::string BetfairLimitOnCloseOrder::asString() const {
    return "LimitOnCloseOrder" + moneyText(liability) + "_" + priceText(price);
}

bool BetfairMarketOnCloseOrder::fromJson(vornXMLNodeIterator& it) {
    return readMembers(it, {{"liability", liability}});
}

std::string BetfairMarketOnCloseOrder::asString() const {
    return "MarketOnCloseOrder" + moneyText(liability);
}

bool BetfairPlaceInstruction::fromJson(vornXMLNodeIterator& it) {
    return readMembers(it, {{"orderType", orderType},
                            {"selectionId", selectionId},
                            {"handicap", handicap},
                            {"side", side},
                            {"limitOrder", nested(limitOrder)},
                            {"limitOnCloseOrder", nested(limitOnCloseOrder)},
                            {"marketOnCloseOrder", nested(marketOnCloseOrder)}});
}

std::string BetfairPlaceInstruction::asString() const {
    // The handicap is left out, so two instructions that differ only in handicap share a
    // signature, and the later one wins in reportsBySignature.
    return orderType + selectionId + side + limitOrder.asString() + limitOnCloseOrder.asString() +
           marketOnCloseOrder.asString();
}

// ---- instruction reports -----------------------------------------------------

bool BetfairPlaceInstructionReport::fromJson(vornXMLNodeIterator& it) {
    return readMembers(it, {{"status", status},
                            {"errorCode", errorCode},
                            {"instruction", nested(instruction)},
                            {"betId", betId},
                            {"placedDate", placedDate},
                            {"averagePriceMatched", averagePriceMatched},
                            {"sizeMatched", sizeMatched}});
}

bool BetfairCancelInstructionReport::fromJson(vornXMLNodeIterator& it) {
    auto readInstruction = [this](vornXMLNode* node) {
        // The cancel instruction's betId and sizeReduction are read from the nested object
        // straight into this report; the nested read's result is dropped.
        readMembers(node, {{"betId", betId}, {"sizeReduction", sizeReduction}});
    };
    return readMembers(it, {{"status", status},
                            {"errorCode", errorCode},
                            {"instruction", readInstruction},
                            {"sizeCancelled", sizeCancelled},
                            {"cancelledDate", cancelledDate}});
}

bool BetfairCancelInstructionReport::isCancelled() const {
    // Any other status, or PROCESSED_WITH_ERRORS with any other error code, is not a cancel.
    return status == "SUCCESS" || (status == "PROCESSED_WITH_ERRORS" && errorCode == "NO_ACTION_REQUIRED");
}

bool BetfairUpdateInstructionReport::fromJson(vornXMLNodeIterator& it) {
    auto readInstruction = [this](vornXMLNode* node) {
        readMembers(node, {{"betId", betId}, {"newPersistenceType", newPersistenceType}});
    };
    return readMembers(it, {{"status", status}, {"errorCode", errorCode}, {"instruction", readInstruction}});
}

// ---- execution reports -------------------------------------------------------

template <typename Report>
void BetfairExecutionReport<Report>::addInstructionReport(Report* report) {
    if (report == nullptr) return;
    // The unique_ptr takes ownership before push_back, so an append that throws frees the report.
    // After the move, `report` still points at the same heap object, which vector reallocation
    // never moves, so the index pointers stay valid.
    std::unique_ptr<Report> owned(report);  // freed here should the append fail
    instructionReports.push_back(std::move(owned));
    // A report without a bet id stays in the list but can never be found by bet id.
    if (!report->betId.empty()) reportsByBetId[report->betId] = report;
    // Compiled only for place reports; the other kinds have no instruction member to sign.
    if constexpr (std::is_same_v<Report, BetfairPlaceInstructionReport>) {
        reportsBySignature[report->instruction.asString()] = report;
    }
}

template <typename Report>
bool BetfairExecutionReport<Report>::fromJson(vornXMLNodeIterator& it) {
    return fromJson(it, nullptr);
}

template <typename Report>
bool BetfairExecutionReport<Report>::fromJson(vornXMLNodeIterator& it,
                                              const std::function<void(Report*)>& each) {
    // Each element of the "instructionReports" array is a sibling node of that name.
    auto readReport = [this, &each](vornXMLNode* node) {
        // A fresh record for each element. One that reads no members is freed when the lambda
        // ends, and `each` then gets null.
        auto report = std::make_unique<Report>();
        vornXMLNodeIterator inner(node);
        Report* added = nullptr;
        if (report->fromJson(inner)) {
            // The pointer is taken before release hands ownership to addInstructionReport.
            added = report.get();
            addInstructionReport(report.release());
        }
        if (each) each(added);
    };
    // The instructionReports key repeats once per element, so readMembers calls readReport for
    // each element in document order.
    return readMembers(it, {{"customerRef", customerRef},
                            {"status", status},
                            {"errorCode", errorCode},
                            {"marketId", marketId},
                            {"instructionReports", readReport}});
}

template <typename Report>
const Report* BetfairExecutionReport<Report>::findByBetId(const std::string& betId) const {
    auto found = reportsByBetId.find(betId);
    // Null for an unknown key, which includes any bet id of a report that had none.
    return found == reportsByBetId.end() ? nullptr : found->second;
}

template <typename Report>
const Report* BetfairExecutionReport<Report>::findBySignature(const std::string& signature) const {
    auto found = reportsBySignature.find(signature);
    return found == reportsBySignature.end() ? nullptr : found->second;
}

// The member bodies are only here, so just these three kinds (declared extern in the header) can
// be used; another Report kind needs its own line here.
template class BetfairExecutionReport<BetfairPlaceInstructionReport>;
template class BetfairExecutionReport<BetfairCancelInstructionReport>;
template class BetfairExecutionReport<BetfairUpdateInstructionReport>;
