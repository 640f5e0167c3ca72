// QLNOrderProgress: how far the market's bet delay has run for the bets that
// wait at one price: one percentage per waiting back bet and per waiting lay
// bet, and the object the ladder page reads ("price", the first lay and back
// entries as the current bets, and the means of each side).
//
// The runner's position summary makes one record per price, fills it, writes
// it with asJson and discards it. Once the price is set (above 0), only entries
// at exactly that price are accepted.
//
// asJson writes numbers that are not finite as 0, so its text is valid JSON for
// any input. A plain value type without a lock, used by one thread.
#pragma once

#include <string>
#include <vector>

class QLNOrderProgress {
public:
    QLNOrderProgress() = default;

    // Appends `percent` to the back (lay) list and sets the price, unless a price
    // above 0 is set and `price` differs from it (then false and no change).
    bool addBackBet(double price, double percent);
    bool addLayBet(double price, double percent);

    // { "price": "<ladder text>", "currentLayBetPercent": ..., "overallLayPercent": ...,
    //   "currentBackBetPercent": ..., "overallBackPercent": ... } on one line.
    std::string asJson() const;

    double price() const { return price_; }
    const std::vector<double>& backPercents() const { return backPercents_; }
    const std::vector<double>& layPercents() const { return layPercents_; }

private:
    bool add(std::vector<double>& list, double price, double percent);

    double price_ = 0;
    std::vector<double> backPercents_;
    std::vector<double> layPercents_;
};
