/*
 * Gathers the percentages of back and lay bets waiting at one price and renders them as one line
 * of JSON. Both add methods go through add, which fixes the price on the first accepted entry and
 * refuses later entries at another price. asJson writes the price, then for each side its first
 * entry as current and the mean as overall.
 */
#include "trading/tools/QLNOrderProgress.h"

#include "foundation/vornPrices.h"
#include "trading/tools/QLNToolRecordText.h"

namespace {

// Returns 0 for an empty list instead of dividing by zero; {20, 40, 90} gives 150 / 3 = 50.
double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// ", "<current>": first entry or 0, ", "<overall>": the mean.
void appendSide(std::string& out, const char* current, const char* overall, const std::vector<double>& list) {
    out += ", \"";
    out += current;
    out += "\": ";
    out += list.empty() ? std::string("0") : qln_tools::fixedSix(list.front());
    out += ", \"";
    out += overall;
    out += "\": ";
    out += qln_tools::fixedSix(mean(list));
}

}  // namespace

bool QLNOrderProgress::add(std::vector<double>& list, double price, double percent) {
    // A NaN price never equals the stored one, so it is refused once a price is set.
    if (price_ > 0 && !(price == price_)) return false;
    price_ = price;
    list.push_back(percent);
    return true;
}

bool QLNOrderProgress::addBackBet(double price, double percent) {
    return add(backPercents_, price, percent);
}

bool QLNOrderProgress::addLayBet(double price, double percent) {
    return add(layPercents_, price, percent);
}

std::string QLNOrderProgress::asJson() const {
    std::string out = "{ \"price\": \"" + AsLtp(price_) + "\"";
    appendSide(out, "currentLayBetPercent", "overallLayPercent", layPercents_);
    appendSide(out, "currentBackBetPercent", "overallBackPercent", backPercents_);
    out += " }";
    return out;
}
