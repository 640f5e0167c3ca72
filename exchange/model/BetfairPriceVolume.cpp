/*
 * Reads one stream [price, size] pair into the record and writes the record as one of three
 * two-member JSON objects for the pages. All three writers share pairJson and differ only in their
 * keys, and in whether the second value is formatted as a bet size or as a price.
 */
#include "exchange/model/BetfairPriceVolume.h"

#include "exchange/model/BetfairStreamNumbers.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornXMLNode.h"

bool BetfairPriceVolume::fromJsonStreamTupple(vornXMLNodeIterator& members) {
    // Cleared first, so a pair that ends early or holds a bad member returns false. The flag is
    // set only once the size has been read.
    valid = false;
    if (!members.cell) return false;
    for (int index = 0; members.cell && index < 2; ++index) {
        double value = 0;
        if (!readStreamNumber(members.second(), value)) return false;
        if (index == 0) {
            price = value;
        } else {
            size = value;
            valid = true;
        }
        members++;
    }
    return valid;
}

namespace {
// first + AsLtp(price) + "\"" + second + sizeText + "\" }"
std::string pairJson(const char* first, double price, const char* second, const std::string& sizeText) {
    std::string out(first);
    out += AsLtp(price);
    out += '"';
    out += second;
    out += sizeText;
    out += "\" }";
    return out;
}
}  // namespace

std::string BetfairPriceVolume::asJson() const {
    return pairJson("{ \"price\": \"", price, ", \"volume\": \"", AsBetSize(size));
}

std::string BetfairPriceVolume::asToJson() const {
    return pairJson("{ \"toLayPrice\": \"", price, ", \"toBackPrice\": \"", AsLtp(size));
}

std::string BetfairPriceVolume::asSlJson() const {
    return pairJson("{ \"slLayPrice\": \"", price, ", \"slBackPrice\": \"", AsLtp(size));
}
