// The close book's record of what hedges closed of each original bet: filed
// when a hedge takes a bet's match over, read by the exposure account (that
// much of the bet is closed already, so no follow-up closes it again), and
// handed over at a logout with the bet.
#include "trading/ledger/CloseBook.h"

namespace ledger {

int64_t CloseBook::hedgedCents(const std::string& selection, const std::string& original) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = hedged.find(selection);
    if (filed == hedged.end()) return 0;
    auto found = filed->second.find(original);
    return found == filed->second.end() ? 0 : found->second;
}

void CloseBook::fileHedged(const std::string& selection, const std::string& original, int64_t cents) {
    std::lock_guard<VORNMutex> guard(lock);
    if (cents > 0) {
        hedged[selection][original] = cents;
        return;
    }
    auto filed = hedged.find(selection);
    if (filed == hedged.end()) return;
    filed->second.erase(original);
    if (filed->second.empty()) hedged.erase(filed);
}

std::map<std::string, int64_t> CloseBook::hedgedOf(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = hedged.find(selection);
    return filed == hedged.end() ? std::map<std::string, int64_t>() : filed->second;
}

void CloseBook::takeOverHedged(const std::string& selection, const std::map<std::string, int64_t>& handed) {
    std::lock_guard<VORNMutex> guard(lock);
    for (const auto& [original, cents] : handed)
        if (cents > 0) hedged[selection][original] = cents;
}

}  // namespace ledger
