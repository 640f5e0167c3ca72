/*
 * Reads the account-details and event-type replies from parsed JSON nodes into their plain
 * records, and maps the account's currency code to a display symbol. Both readers walk an iterator
 * over an object's members, match each member name exactly, copy the value into the field of that
 * name, and skip members whose node is null.
 */
#include "exchange/model/BetfairAccountDetail.h"

#include "foundation/vornXMLNode.h"

// Consumes the caller's iterator: on return it has run past the last member, so a second call with
// the same iterator reads nothing and returns false. Fields the reply lacks keep their earlier
// values, since nothing is cleared first.
bool BetfairAccountDetail::fromJson(vornXMLNodeIterator& it) {
    if (it.cell == nullptr) return false;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("currencyCode") == 0) {
            node->getValue(currencyCode);
        } else if (name.compare("firstName") == 0) {
            node->getValue(firstName);
        } else if (name.compare("lastName") == 0) {
            node->getValue(lastName);
        } else if (name.compare("localeCode") == 0) {
            node->getValue(localeCode);
        } else if (name.compare("region") == 0) {
            node->getValue(region);
        } else if (name.compare("timezone") == 0) {
            node->getValue(timezone);
        } else if (name.compare("discountRate") == 0) {
            node->getValue(discountRate);
        } else if (name.compare("pointsBalance") == 0) {
            int points = 0;
            node->getValue(points);
            pointsBalance = points;
        }
    }
    return true;
}

std::string BetfairAccountDetail::getCurrencySymbol() const {
    if (currencyCode == "GBP") return "\xC2\xA3";
    if (currencyCode == "EUR") return "\xE2\x82\xAC";
    if (currencyCode == "USD" || currencyCode == "HKD" || currencyCode == "AUD" || currencyCode == "CAD" ||
        currencyCode == "SGD") {
        return "$";
    }
    if (currencyCode == "DKK" || currencyCode == "NOK" || currencyCode == "SEK") return "K";
    return std::string();
}

BetfairEventType::BetfairEventType(vornXMLNode* node) {
    fromJSON(node, false);
}

// Only the "eventType" object's "id" and "name" and the top-level "marketCount" are read. A
// repeated "eventType" member overwrites the id and name of the earlier one. With skipMarketCount
// true, marketCount stays at the 0 set above.
bool BetfairEventType::fromJSON(vornXMLNode* node, bool skipMarketCount) {
    id.clear();
    name.clear();
    marketCount = 0;
    if (node == nullptr) return false;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (it.first().compare("eventType") == 0) {
            for (vornXMLNodeIterator inner(member); inner.cell != nullptr; inner++) {
                vornXMLNode* field = inner.second();
                if (field == nullptr) continue;
                if (inner.first().compare("id") == 0) {
                    field->getValue(id);
                } else if (inner.first().compare("name") == 0) {
                    field->getValue(name);
                }
            }
        } else if (it.first().compare("marketCount") == 0 && !skipMarketCount) {
            int count = 0;
            member->getValue(count);
            marketCount = count;
        }
    }
    // Success rests on the id alone: a result with a name but no id reports false, yet the name
    // stays in the record.
    return !id.empty();
}
