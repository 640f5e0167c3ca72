#include "exchange/model/BetfairExecutionReports.h"

#include <type_traits>

#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

// Signature texts: sizes and liabilities to the cent, prices as their ladder
// text ("0" for an order kind the instruction does not use).
std::string moneyText(double value) {
    return AsString(value, 2);
}
std::string priceText(double value) {
    return value == 0 ? std::string("0") : AsLtp(value);
}

}  // namespace

// ---- order kinds and the place instruction -----------------------------------

bool BetfairLimitOrder::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (it.first().compare("size") == 0) {
            node->getValue(size);
        } else if (it.first().compare("price") == 0) {
            node->getValue(price);
        } else if (it.first().compare("persistenceType") == 0) {
            node->getValue(persistenceType);
        }
    }
    return true;
}

std::string BetfairLimitOrder::asString() const {
    return "LimitOrder" + moneyText(size) + "_" + priceText(price) + persistenceType;
}

bool BetfairLimitOnCloseOrder::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (it.first().compare("liability") == 0) {
            node->getValue(liability);
        } else if (it.first().compare("price") == 0) {
            node->getValue(price);
        }
    }
    return true;
}

std::string BetfairLimitOnCloseOrder::asString() const {
    return "LimitOnCloseOrder" + moneyText(liability) + "_" + priceText(price);
}

bool BetfairMarketOnCloseOrder::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        vornXMLNode* node = it.second();
        if (node != nullptr && it.first().compare("liability") == 0) node->getValue(liability);
    }
    return true;
}

std::string BetfairMarketOnCloseOrder::asString() const {
    return "MarketOnCloseOrder" + moneyText(liability);
}

bool BetfairPlaceInstruction::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("orderType") == 0) {
            node->getValue(orderType);
        } else if (name.compare("selectionId") == 0) {
            node->getValue(selectionId);
        } else if (name.compare("handicap") == 0) {
            node->getValue(handicap);
        } else if (name.compare("side") == 0) {
            node->getValue(side);
        } else if (name.compare("limitOrder") == 0) {
            vornXMLNodeIterator inner(node);
            limitOrder.fromJson(inner);
        } else if (name.compare("limitOnCloseOrder") == 0) {
            vornXMLNodeIterator inner(node);
            limitOnCloseOrder.fromJson(inner);
        } else if (name.compare("marketOnCloseOrder") == 0) {
            vornXMLNodeIterator inner(node);
            marketOnCloseOrder.fromJson(inner);
        }
    }
    return true;
}

std::string BetfairPlaceInstruction::asString() const {
    return orderType + selectionId + side + limitOrder.asString() + limitOnCloseOrder.asString() +
           marketOnCloseOrder.asString();
}

// ---- instruction reports -----------------------------------------------------

bool BetfairPlaceInstructionReport::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("status") == 0) {
            node->getValue(status);
        } else if (name.compare("errorCode") == 0) {
            node->getValue(errorCode);
        } else if (name.compare("instruction") == 0) {
            vornXMLNodeIterator inner(node);
            instruction.fromJson(inner);
        } else if (name.compare("betId") == 0) {
            node->getValue(betId);
        } else if (name.compare("placedDate") == 0) {
            node->getValue(placedDate);
        } else if (name.compare("averagePriceMatched") == 0) {
            node->getValue(averagePriceMatched);
        } else if (name.compare("sizeMatched") == 0) {
            node->getValue(sizeMatched);
        }
    }
    return true;
}

bool BetfairCancelInstructionReport::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("status") == 0) {
            node->getValue(status);
        } else if (name.compare("errorCode") == 0) {
            node->getValue(errorCode);
        } else if (name.compare("instruction") == 0) {
            for (vornXMLNodeIterator inner(node); inner.cell != nullptr; inner++) {
                vornXMLNode* member = inner.second();
                if (member == nullptr) continue;
                if (inner.first().compare("betId") == 0) {
                    member->getValue(betId);
                } else if (inner.first().compare("sizeReduction") == 0) {
                    member->getValue(sizeReduction);
                }
            }
        } else if (name.compare("sizeCancelled") == 0) {
            node->getValue(sizeCancelled);
        } else if (name.compare("cancelledDate") == 0) {
            node->getValue(cancelledDate);
        }
    }
    return true;
}

bool BetfairCancelInstructionReport::isCancelled() const {
    return status == "SUCCESS" || (status == "PROCESSED_WITH_ERRORS" && errorCode == "NO_ACTION_REQUIRED");
}

bool BetfairUpdateInstructionReport::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("status") == 0) {
            node->getValue(status);
        } else if (name.compare("errorCode") == 0) {
            node->getValue(errorCode);
        } else if (name.compare("instruction") == 0) {
            for (vornXMLNodeIterator inner(node); inner.cell != nullptr; inner++) {
                vornXMLNode* member = inner.second();
                if (member == nullptr) continue;
                if (inner.first().compare("betId") == 0) {
                    member->getValue(betId);
                } else if (inner.first().compare("newPersistenceType") == 0) {
                    member->getValue(newPersistenceType);
                }
            }
        }
    }
    return true;
}

// ---- execution reports -------------------------------------------------------

template <typename Report>
void BetfairExecutionReport<Report>::addInstructionReport(Report* report) {
    if (report == nullptr) return;
    std::unique_ptr<Report> owned(report);  // freed here should the append fail
    instructionReports.push_back(std::move(owned));
    if (!report->betId.empty()) reportsByBetId[report->betId] = report;
    if constexpr (std::is_same_v<Report, BetfairPlaceInstructionReport>) {
        reportsBySignature[report->instruction.asString()] = report;
    }
}

template <typename Report>
bool BetfairExecutionReport<Report>::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("customerRef") == 0) {
            node->getValue(customerRef);
        } else if (name.compare("status") == 0) {
            node->getValue(status);
        } else if (name.compare("errorCode") == 0) {
            node->getValue(errorCode);
        } else if (name.compare("marketId") == 0) {
            node->getValue(marketId);
        } else if (name.compare("instructionReports") == 0) {
            // Each element of the array is a sibling node of this name.
            auto report = std::make_unique<Report>();
            vornXMLNodeIterator inner(node);
            if (report->fromJson(inner)) addInstructionReport(report.release());
        }
    }
    return true;
}

template <typename Report>
const Report* BetfairExecutionReport<Report>::findByBetId(const std::string& betId) const {
    auto found = reportsByBetId.find(betId);
    return found == reportsByBetId.end() ? nullptr : found->second;
}

template <typename Report>
const Report* BetfairExecutionReport<Report>::findBySignature(const std::string& signature) const {
    auto found = reportsBySignature.find(signature);
    return found == reportsBySignature.end() ? nullptr : found->second;
}

template class BetfairExecutionReport<BetfairPlaceInstructionReport>;
template class BetfairExecutionReport<BetfairCancelInstructionReport>;
template class BetfairExecutionReport<BetfairUpdateInstructionReport>;
