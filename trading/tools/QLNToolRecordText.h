// Pieces shared by the automation records' JSON writers and readers and their
// price rule: the pages' "active" texts, quoted and escaped texts, and the
// ticks-or-percent offset of the stop loss and the tick offset (its fields
// with their accessors, OffsetRecord, and its rule and JSON).
//
// The free functions keep no state; any thread. An OffsetRecord is a plain
// value without a lock.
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

// The five fields with their accessors: the common part of the stop loss and
// the tick offset, which add their own price rule and JSON.
class OffsetRecord {
public:
    bool active() const { return fields_.active; }
    void active(bool on) { fields_.active = on; }
    const std::string& type() const { return fields_.type; }
    void type(const std::string& value) { fields_.type = value; }
    int ticks() const { return fields_.ticks; }
    void ticks(int value) { fields_.ticks = value; }
    int percent() const { return fields_.percent; }
    void percent(int value) { fields_.percent = value; }
    const std::string& ticksorpercent() const { return fields_.ticksorpercent; }
    void ticksorpercent(const std::string& value) { fields_.ticksorpercent = value; }

protected:
    OffsetFields fields_;
};

}  // namespace qln_tools
