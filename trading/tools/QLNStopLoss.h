// QLNStopLoss: the stop-loss settings of one tool order or of a runner's
// defaults: when the price moves against a matched bet by a number of ladder
// ticks or by a percentage of its odds part, the position is closed with a
// follow-up stake of the given hedge type ("H", "Z" or "N", kept as given).
//
// The record holds configuration only; the runner's price-change thread
// evaluates it. triggerPriceFromOriginalPrice gives the stop price (0 when the
// record is inactive, so callers test active() first); triggerConditionMet
// compares the last traded price with it.
//
// JSON: asJson writes the pages' object; its texts are escaped, so the result
// is valid JSON for any content. fromJson resets the record and reads the
// members of one JSON object; it answers true only when it met exactly five
// known members (a repeated member counts each time).
//
// A plain value type without a lock; its holder serialises access.
#pragma once

#include <string>

#include "trading/tools/QLNToolRecordText.h"

// The five fields, their accessors, JSON, reader and price rule are shared
// with the tick offset (QLNToolRecordText.h).
class QLNStopLoss : public qln_tools::OffsetRecord {
public:
    QLNStopLoss() = default;

    // Every field back to its default: inactive, "H", 0 ticks, 0 percent, "T".
    void clear() { *this = QLNStopLoss(); }

    // The stop price for a bet matched at `price` on `side`: 0 when inactive;
    // with "T" the price ticks() steps up the ladder for the exact side "back",
    // down for any other side; otherwise the percent move of LtpPlusPercent
    // (which treats any side beginning with "b", in any case, as back).
    double triggerPriceFromOriginalPrice(double price, const std::string& side) const;
    // Exact side "back": currentPrice >= stop price; any other side: <=.
    bool triggerConditionMet(double originalPrice, double currentPrice, const std::string& side) const;

    // { "active": 0 } when inactive and not `forced`; otherwise every member,
    // "ticks" and "percent" quoted, and the summary such as S.L.2T-H.
    std::string asJson(bool forced) const;
    // Resets, then reads "active" (true for "true"/"yes" in any case or "1"),
    // "type", "ticks", "percent" and "ticksorpercent"; other members are skipped.
    bool fromJson(vornXMLNodeIterator& it);
};
