// QLNTickOffset: the take-profit settings of one tool order or of a runner's
// defaults: each newly matched part of the original bet gets a follow-up order
// on the other side, a number of ladder ticks or a percentage of the odds part
// away from the average matched price, staked by the hedge type ("H", "Z" or
// "N", kept as given).
//
// triggerPriceFromOriginalPrice gives the follow-up's price; the caller passes
// the side of the follow-up (the opposite of the original bet), so a back
// bet's take-profit lay lies below its price. 0 when the record is inactive.
//
// JSON: asJson writes the pages' object with "ticks" and "percent" bare (the
// stop loss quotes them); its texts are escaped, so the result is valid JSON
// for any content. fromJson resets and answers true only after exactly five
// known members.
//
// A plain value type without a lock; its holder serialises access.
#pragma once

#include <string>

#include "trading/tools/QLNToolRecordText.h"

// The five fields, their accessors, JSON, reader and price rule are shared
// with the stop loss (QLNToolRecordText.h).
class QLNTickOffset : public qln_tools::OffsetRecord {
public:
    QLNTickOffset() = default;

    // Every field back to its default: inactive, "H", 0 ticks, 0 percent, "T".
    void clear() { *this = QLNTickOffset(); }

    // As QLNStopLoss::triggerPriceFromOriginalPrice: 0 when inactive; "T" moves
    // ticks() steps up for the exact side "back" and down otherwise; any other
    // letter moves by percent() through LtpPlusPercent.
    double triggerPriceFromOriginalPrice(double price, const std::string& side) const;

    // { "active": 0 } when inactive and not `forced`; otherwise every member and
    // the summary such as T.O.2T-H.
    std::string asJson(bool forced) const;
    // Resets, then reads "active", "type", "ticks", "percent", "ticksorpercent".
    bool fromJson(vornXMLNodeIterator& it);
};
