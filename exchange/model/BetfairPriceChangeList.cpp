#include "exchange/model/BetfairPriceChangeList.h"

#include <algorithm>

void BetfairPriceChangeList::add(double price) {
    if (list.size() < kIndexThreshold) {
        if (std::find(list.begin(), list.end(), price) != list.end()) return;
        list.push_back(price);
        return;
    }
    if (index.empty()) index.insert(list.begin(), list.end());
    if (index.insert(price).second) list.push_back(price);
}

bool BetfairPriceChangeList::contains(double price) const {
    if (!index.empty()) return index.count(price) != 0;
    return std::find(list.begin(), list.end(), price) != list.end();
}

void BetfairPriceChangeList::clear() {
    list.clear();
    index.clear();
}

void BetfairPriceChangeList::swap(BetfairPriceChangeList& other) noexcept {
    list.swap(other.list);
    index.swap(other.index);
}
