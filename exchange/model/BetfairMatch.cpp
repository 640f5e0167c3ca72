/*
 * Computes what a matched portion of a bet wins and loses and writes it as a page JSON object,
 * optionally at a percentage-adjusted price, and reads one [price, size] pair of the stream. Both
 * JSON forms go through putJsonAt, which computes wins and loses at whatever price it is given.
 */
#include "exchange/model/BetfairMatch.h"

#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornText.h"
#include "foundation/vornTextBlock.h"
#include "foundation/vornXMLNode.h"

// Back at q 3 with size 10 wins 20 and loses -10; a lay swaps the signs. Any side other than
// "back", in any case, is treated as a lay.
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
    // A zero percent, an empty date, or a date before the match keeps the plain form.
    if (percent == 0 || date.empty() || AsTime_tFromUTCDate(date) < AsTime_tFromUTCDate(matchDate)) {
        return asJson();
    }
    // Only the profit part is scaled: price 3 at 50 percent gives 1 + 2 * 0.5 = 2.
    const double adjusted = 1 + (price - 1) * percent / 100;
    const std::string adjustedText = AsDecimal(adjusted, true, -1, false);
    return jsonAt(adjusted, &adjustedText);
}

void BetfairMatch::appendJson(vornTextBlock& text) const {
    putJsonAt(text, price, nullptr);
}

std::string BetfairMatch::jsonAt(double winPrice, const std::string* adjustedPrice) const {
    std::string out;
    {
        vornTextBlock text(out);
        putJsonAt(text, winPrice, adjustedPrice);
    }
    return out;
}

void BetfairMatch::putJsonAt(vornTextBlock& text, double winPrice, const std::string* adjustedPrice) const {
    double wins = 0;
    double loses = 0;
    winLose(winPrice, wins, loses);
    text << "{ \"side\": \"";
    text.escaped(side);
    if (adjustedPrice != nullptr) {
        text << "\", \"price\": \"";
        text.escaped(*adjustedPrice);
    }
    text << "\", \"price\": \"";
    text.ltp(price);
    text << "\", \"size\": \"";
    text.betMoney(size);
    text << "\", \"matchDate\": \"";
    text.escaped(matchDate);
    text << "\", \"wins\": \"";
    text.betMoney(wins);
    text << "\", \"loses\": \"";
    text.betMoney(loses);
    text << "\" }";
}

bool BetfairPriceSize::fromJsonStreamTupple(vornXMLNodeIterator& it) {
    valid = false;
    // index counts every element, null ones included, so a null first element leaves price 0 and
    // the second element is still read as size.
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
