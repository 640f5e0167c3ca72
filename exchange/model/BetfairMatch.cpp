#include "exchange/model/BetfairMatch.h"

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

using betfair_model::appendTextMember;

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
    return jsonAt(price, nullptr);
}

std::string BetfairMatch::asJson(double percent, const std::string& date) const {
    if (percent == 0 || date.empty() || AsTime_tFromUTCDate(date) < AsTime_tFromUTCDate(matchDate)) {
        return asJson();
    }
    const double adjusted = 1 + (price - 1) * percent / 100;
    const std::string adjustedText = AsDecimal(adjusted, true, -1, false);
    return jsonAt(adjusted, &adjustedText);
}

std::string BetfairMatch::jsonAt(double winPrice, const std::string* adjustedPrice) const {
    double wins = 0;
    double loses = 0;
    winLose(winPrice, wins, loses);
    std::string out = "{ ";
    appendTextMember(out, "side", side);
    if (adjustedPrice != nullptr) appendTextMember(out, "price", *adjustedPrice);
    appendTextMember(out, "price", AsLtp(price));
    appendTextMember(out, "size", AsBetMoney(size));
    appendTextMember(out, "matchDate", matchDate);
    appendTextMember(out, "wins", AsBetMoney(wins));
    appendTextMember(out, "loses", AsBetMoney(loses));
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
