#include "exchange/model/BetfairMatch.h"

#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

// Appends `"key": "value"` (value escaped), preceded by ", " unless first.
void addText(std::string& out, const char* key, const std::string& value) {
    if (out.size() > 2) out += ", ";
    out += '"';
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, value);
    out += '"';
}

}  // namespace

void BetfairMatch::winLose(double q, double& wins, double& loses) const {
    if (ToLower(side) == "back") {
        wins = (q - 1) * size;
        loses = -size;
    } else {
        wins = -(q - 1) * size;
        loses = size;
    }
}

std::string BetfairMatch::asJson() const {
    double wins = 0;
    double loses = 0;
    winLose(price, wins, loses);
    std::string out = "{ ";
    addText(out, "side", side);
    addText(out, "price", AsLtp(price));
    addText(out, "size", AsBetMoney(size));
    addText(out, "matchDate", matchDate);
    addText(out, "wins", AsBetMoney(wins));
    addText(out, "loses", AsBetMoney(loses));
    out += " }";
    return out;
}

std::string BetfairMatch::asJson(double percent, const std::string& date) const {
    if (percent == 0 || date.empty() || AsTime_tFromUTCDate(date) < AsTime_tFromUTCDate(matchDate)) {
        return asJson();
    }
    double adjusted = 1 + (price - 1) * percent / 100;
    double wins = 0;
    double loses = 0;
    winLose(adjusted, wins, loses);
    std::string out = "{ ";
    addText(out, "side", side);
    addText(out, "price", AsDecimal(adjusted, true, -1, false));
    addText(out, "price", AsLtp(price));
    addText(out, "size", AsBetMoney(size));
    addText(out, "matchDate", matchDate);
    addText(out, "wins", AsBetMoney(wins));
    addText(out, "loses", AsBetMoney(loses));
    out += " }";
    return out;
}

bool BetfairPriceSize::fromJsonStreamTupple(vornXMLNodeIterator& it) {
    valid = false;
    for (int index = 0; it.cell != nullptr; it++, index++) {
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        double value = 0;
        node->getValue(value);
        if (index == 0) {
            price = value;
        } else if (index == 1) {
            size = value;
            valid = true;
        }
    }
    return valid;
}
