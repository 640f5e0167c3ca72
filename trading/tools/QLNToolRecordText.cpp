/*
 * Holds the stateless helpers that both offset records and the settings JSON use. activeFromNode
 * and bareFlag turn the pages' flag texts into bools and write them back. quoted, fixedSix and
 * truncatedInt keep the written JSON valid and its numbers in range. offsetPrice, offsetJson and
 * readOffset work on the same OffsetFields that each OffsetRecord holds.
 */
#include "trading/tools/QLNToolRecordText.h"

#include <climits>
#include <cmath>

#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace qln_tools {

bool activeFromNode(const vornXMLNode* node) {
    std::string text;
    if (node == nullptr || !node->getValue(text)) return false;
    std::string lower = ToLower(text);
    // Only "true" and "yes" are compared in lower case; "1" must match exactly, and "TRUE" or
    // "Yes" also pass.
    return lower == "true" || lower == "yes" || text == "1";
}

const char* bareFlag(bool on) {
    return on ? "1" : "0";
}

std::string quoted(const std::string& text) {
    std::string out;
    // Room for the text and both quotes; escaping may still grow the string.
    out.reserve(text.size() + 2);
    out += '"';
    vornJSONEscapeAppend(out, text);
    out += '"';
    return out;
}

std::string fixedSix(double value) {
    if (!std::isfinite(value)) return "0.000000";
    return AsString(value);
}

// Cuts toward zero: 2.9 gives 2 and -2.9 gives -2, while 1e12 clamps to INT_MAX and -1e12 to
// INT_MIN.
int truncatedInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

double offsetPrice(const OffsetFields& fields, double price, const std::string& side) {
    if (!fields.active) return 0;
    if (fields.ticksorpercent == "T") {
        // Moving n ticks the other way must not overflow for INT_MIN.
        int n = side == "back" ? fields.ticks : (fields.ticks == INT_MIN ? INT_MAX : -fields.ticks);
        return LtpPlusTicks(price, n);
    }
    // Any letter but exactly "T" takes this path, and the side goes to LtpPlusPercent unchanged.
    return LtpPlusPercent(price, fields.percent, side);
}

std::string offsetJson(const OffsetFields& fields, bool forced, const char* prefix, bool quoteNumbers) {
    // Not forced and inactive gives only the short object, whatever the other fields hold.
    if (!fields.active && !forced) return "{ \"active\": 0 }";
    const std::string ticks = AsString(fields.ticks, 10);
    const std::string percent = AsString(fields.percent, 10);
    std::string summary = prefix;
    // E.g. prefix "S.L.", "T", 2 ticks and type "H" give S.L.2T-H; any other letter with percent
    // 10 gives S.L.10%-H.
    summary += fields.ticksorpercent == "T" ? ticks + "T-" : percent + "%-";
    summary += fields.type;
    std::string out = "{ \"active\": ";
    out += bareFlag(fields.active);
    out += ", \"ticks\": ";
    out += quoteNumbers ? quoted(ticks) : ticks;
    out += ", \"percent\": ";
    out += quoteNumbers ? quoted(percent) : percent;
    out += ", \"type\": " + quoted(fields.type);
    out += ", \"ticksorpercent\": " + quoted(fields.ticksorpercent);
    out += ", \"summary\": " + quoted(summary);
    out += " }";
    return out;
}

int readOffset(OffsetFields& fields, vornXMLNodeIterator& it) {
    // Reset first, so a member absent from the object comes back as its default ("H", 0, 0, "T",
    // inactive).
    fields = OffsetFields();
    int known = 0;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("active") == 0) {
            fields.active = activeFromNode(node);
        } else if (name.compare("type") == 0) {
            node->getValue(fields.type);
        } else if (name.compare("ticks") == 0) {
            node->getValue(fields.ticks);
        } else if (name.compare("percent") == 0) {
            node->getValue(fields.percent);
        } else if (name.compare("ticksorpercent") == 0) {
            node->getValue(fields.ticksorpercent);
        } else {
            continue;
        }
        // Counts each known member met, repeats included; the callers require exactly five.
        ++known;
    }
    return known;
}

}  // namespace qln_tools
