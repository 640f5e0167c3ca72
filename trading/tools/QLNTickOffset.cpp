/*
 * Gives the tick offset the shared offset price rule, JSON with the T.O. prefix and bare numbers,
 * and the shared five-member reader.
 */
#include "trading/tools/QLNTickOffset.h"

#include "trading/tools/QLNToolRecordText.h"

double QLNTickOffset::triggerPriceFromOriginalPrice(double price, const std::string& side) const {
    return qln_tools::offsetPrice(fields_, price, side);
}

std::string QLNTickOffset::asJson(bool forced) const {
    return qln_tools::offsetJson(fields_, forced, "T.O.", false);
}

bool QLNTickOffset::fromJson(vornXMLNodeIterator& it) {
    // Five known members are needed; an unknown member does not count, and a repeated one counts
    // each time.
    return qln_tools::readOffset(fields_, it) == 5;
}
