// QLNStopEntry: an order placed when the last traded price crosses a
// threshold: at or above it for the comparison "ge", at or below it for any
// other comparison text; the order is a lay for the bet type "L" and a back for
// any other text, at the price maxprice() for the stake size().
//
// The `changed` flag tells the pages once that the stop entry was switched:
// active(bool) sets it and the next asJson() clears it. The entry test changes
// nothing: a fired stop entry stays armed until the caller switches it off.
//
// JSON: asJson always writes the full object (threshold and maxprice as ladder
// texts, size with two decimals); its texts are escaped, so the result is valid
// JSON for any content. fromJson resets every field (changed included) and
// answers true only after exactly six known members; "active" is switched on
// only by the exact texts "true", "yes" or "1", and "changed" is not read.
//
// A plain value type without a lock; its holder serialises access.
#pragma once

#include <string>

class vornTextBlock;
class vornXMLNodeIterator;

class QLNStopEntry {
public:
    QLNStopEntry() = default;

    // The entry test for the last traded price `price`. The outputs are first
    // set to 0, 0 and ""; when the record is active and fires they become
    // size(), maxprice() and "LAY" (bet type exactly "L") or "BACK".
    bool triggerPriceFromOriginalPrice(double price, double& size, double& maxPrice, std::string& side) const;

    // The pages' object; clears `changed`.
    std::string asJson();
    // The same object put in the caller's text block; clears `changed`.
    void appendJson(vornTextBlock& text);
    bool fromJson(vornXMLNodeIterator& it);

    bool changed() const { return changed_; }
    bool active() const { return active_; }
    // Arms or disarms the stop entry and marks it changed.
    void active(bool on) {
        active_ = on;
        changed_ = true;
    }
    const std::string& bettype() const { return bettype_; }
    void bettype(const std::string& value) { bettype_ = value; }
    double threshold() const { return threshold_; }
    void threshold(double value) { threshold_ = value; }
    double maxprice() const { return maxprice_; }
    void maxprice(double value) { maxprice_ = value; }
    const std::string& comparison() const { return comparison_; }
    void comparison(const std::string& value) { comparison_ = value; }
    double size() const { return size_; }
    void size(double value) { size_ = value; }

private:
    bool changed_ = false;
    bool active_ = false;
    std::string bettype_ = "L";
    double threshold_ = 12.0;
    double maxprice_ = 15.0;
    std::string comparison_ = "ge";
    double size_ = 2.0;
};
