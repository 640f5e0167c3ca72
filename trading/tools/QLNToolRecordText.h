// Pieces shared by the automation records' JSON writers and readers and their
// price rule: the pages' "active" texts, quoted and escaped texts, and the
// ticks-or-percent offset of the stop loss and the tick offset.
//
// Free functions without state; any thread.
#pragma once

#include <string>

class vornXMLNode;
class vornXMLNodeIterator;

namespace qln_tools {

// The node's text read as a flag: true for "true" or "yes" in any letter case,
// or for "1"; false for anything else and for a node without text.
bool activeFromNode(const vornXMLNode* node);
// "1" or "0".
const char* bareFlag(bool on);
// The text as a JSON string: double quotes around its escaped bytes.
std::string quoted(const std::string& text);
// A number with "%f" (six decimals), or 0.000000 when it is not finite, so that
// a bare number is always valid JSON.
std::string fixedSix(double value);
// A double cut toward zero to an int, clamped to the int range (NaN gives 0).
int truncatedInt(double value);

// Fields of the stop loss and the tick offset (both have the same five).
struct OffsetFields {
    bool active = false;
    std::string type = "H";
    int ticks = 0;
    int percent = 0;
    std::string ticksorpercent = "T";
};

// 0 when inactive; "T": LtpPlusTicks(price, ticks for the exact side "back",
// else -ticks); otherwise LtpPlusPercent(price, percent, side).
double offsetPrice(const OffsetFields& fields, double price, const std::string& side);
// The pages' object (see QLNStopLoss::asJson): `prefix` "S.L." or "T.O.",
// numbers quoted or bare.
std::string offsetJson(const OffsetFields& fields, bool forced, const char* prefix, bool quoteNumbers);
// Resets `fields`, reads the five members, and answers the count of known
// members met.
int readOffset(OffsetFields& fields, vornXMLNodeIterator& it);

}  // namespace qln_tools
