/*
 * Tests the stop entry against a price and moves it to and from the pages' JSON. appendJson writes
 * the object into a vornTextBlock, and asJson is the same writer with its own string. fromJson
 * rebuilds the whole record from parsed members, so fields the pages leave out come back as their
 * defaults. Each write clears changed_, so only the first write after active(bool) reports the
 * switch.
 */
#include "trading/tools/QLNStopEntry.h"

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornTextBlock.h"
#include "foundation/vornXMLNode.h"
#include "trading/tools/QLNToolRecordText.h"

// The outputs are zeroed before any test, so a false answer never leaves earlier values in the
// caller's variables.
bool QLNStopEntry::triggerPriceFromOriginalPrice(double price, double& size, double& maxPrice,
                                                 std::string& side) const {
    size = 0;
    maxPrice = 0;
    side.clear();
    if (!active_) return false;
    // Any comparison text but "ge" uses <=: with threshold 12.0, a price of 12.5 fires for "ge"
    // and does not for "le" or "gt".
    bool fires = comparison_ == "ge" ? price >= threshold_ : price <= threshold_;
    if (!fires) return false;
    size = size_;
    maxPrice = maxprice_;
    side = bettype_ == "L" ? "LAY" : "BACK";
    return true;
}

std::string QLNStopEntry::asJson() {
    std::string out;
    {
        // The block's life ends at the brace, before out is returned.
        vornTextBlock text(out);
        appendJson(text);
    }
    return out;
}

// active and changed go out as bare 1 or 0; the texts are escaped, and the three numbers are
// quoted.
void QLNStopEntry::appendJson(vornTextBlock& text) {
    text << "{ \"active\": ";
    text.text(qln_tools::bareFlag(active_));
    text << ", \"bettype\": \"";
    text.escaped(bettype_);
    text << "\", \"comparison\": \"";
    text.escaped(comparison_);
    text << "\", \"threshold\": \"";
    text.ltp(threshold_);
    text << "\", \"maxprice\": \"";
    text.ltp(maxprice_);
    text << "\", \"size\": \"";
    text.betSize(size_);
    text << "\", \"changed\": ";
    text.text(qln_tools::bareFlag(changed_));
    text.put('}');
    // Cleared only after it has been written, so this object still carries the switch.
    changed_ = false;
}

// The reset clears changed as well, and "changed" is never read back, so a record read from JSON
// starts unchanged.
bool QLNStopEntry::fromJson(vornXMLNodeIterator& it) {
    *this = QLNStopEntry();
    // An empty object answers false and leaves the defaults.
    if (it.cell == nullptr) return false;
    int known = 0;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        // A member with no node is skipped and not counted.
        if (node == nullptr) continue;
        if (name.compare("active") == 0) {
            // Only the exact lower-case words switch the stop entry on.
            std::string text;
            node->getValue(text);
            if (text == "true" || text == "yes" || text == "1") active_ = true;
        } else if (name.compare("bettype") == 0) {
            node->getValue(bettype_);
        } else if (name.compare("comparison") == 0) {
            node->getValue(comparison_);
        } else if (name.compare("threshold") == 0) {
            node->getValue(threshold_);
        } else if (name.compare("maxprice") == 0) {
            node->getValue(maxprice_);
        } else if (name.compare("size") == 0) {
            node->getValue(size_);
        } else {
            continue;
        }
        ++known;
    }
    // Exactly the six known members count; a repeated member counts each time, and an unknown one
    // is not counted.
    return known == 6;
}
