/*
 * Gives the stop loss the shared offset price rule, the shared reader, and JSON with the S.L.
 * prefix and quoted numbers, and adds the test that compares the last traded price with the stop
 * price.
 */
#include "trading/tools/QLNStopLoss.h"

#include "trading/tools/QLNToolRecordText.h"

double QLNStopLoss::triggerPriceFromOriginalPrice(double price, const std::string& side) const {
    return qln_tools::offsetPrice(fields_, price, side);
}

bool QLNStopLoss::triggerConditionMet(double originalPrice, double currentPrice,
                                      const std::string& side) const {
    double stop = triggerPriceFromOriginalPrice(originalPrice, side);
    // An inactive record gives a stop price of 0, so for "back" any non-negative price meets it;
    // e.g. with stop 3.1, a current price of 3.15 meets it for "back" and not for "lay".
    return side == "back" ? currentPrice >= stop : currentPrice <= stop;
}

std::string QLNStopLoss::asJson(bool forced) const {
    return qln_tools::offsetJson(fields_, forced, "S.L.", true);
}

bool QLNStopLoss::fromJson(vornXMLNodeIterator& it) {
    // readOffset resets fields_ first, so a false answer still leaves the members it did read.
    return qln_tools::readOffset(fields_, it) == 5;
}
