// The close book's record of each selection's closing pass: whether one runs,
// and the events due for its next turn.
#include <algorithm>

#include "trading/ledger/CloseBook.h"

namespace ledger {

bool CloseBook::queuePass(const std::string& selection, CloseEventKind why) {
    std::lock_guard<VORNMutex> guard(lock);
    const auto [pass, starts] = passes.try_emplace(selection);
    std::vector<CloseEventKind>& due = pass->second;
    if (std::find(due.begin(), due.end(), why) == due.end()) due.push_back(why);
    return starts;
}

std::vector<CloseEventKind> CloseBook::takeDue(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    auto pass = passes.find(selection);
    if (pass == passes.end()) return {};
    std::vector<CloseEventKind> due;
    due.swap(pass->second);
    if (due.empty()) passes.erase(pass);
    return due;
}

void CloseBook::dropPass(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    passes.erase(selection);
}

bool CloseBook::passRunning(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    return passes.count(selection) > 0;
}

}  // namespace ledger
