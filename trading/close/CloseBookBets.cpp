// The close book's follow-ups of each original bet (filed and read; a
// hedge's take-over retires them, CloseBookHedged.cpp), and the marks of
// the bets being moved and the trader's cancels sent: what the book holds of a
// selection's bets beside its closes.
#include "trading/close/CloseBook.h"

namespace ledger {

void CloseBook::fileFollowUp(const std::string& selection, const std::string& original,
                             const std::string& reference) {
    std::lock_guard<VORNMutex> guard(lock);
    followUpLists[selection][original].push_back(reference);
}

CloseBook::FollowUps CloseBook::followUps(const std::string& selection, const std::string& original) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = followUpLists.find(selection);
    if (filed == followUpLists.end()) return {};
    auto found = filed->second.find(original);
    return found == filed->second.end() ? FollowUps() : found->second;
}

void CloseBook::markMoved(const std::string& selection, const std::string& betId) {
    std::lock_guard<VORNMutex> guard(lock);
    movedBets[selection].insert(betId);
}

void CloseBook::unmarkMoved(const std::string& selection, const std::string& betId) {
    std::lock_guard<VORNMutex> guard(lock);
    unmarkMovedLocked(selection, betId);
}

void CloseBook::unmarkMovedLocked(const std::string& selection, const std::string& betId) {
    auto marked = movedBets.find(selection);
    if (marked == movedBets.end()) return;
    marked->second.erase(betId);
    if (marked->second.empty()) movedBets.erase(marked);
}

void CloseBook::fileTraderCancelLocked(const std::string& selection, const CloseEvent& event) {
    // Every bet of the market: every move on its way is given up, its new
    // bet never placed (each live bet's note came with an event of its own).
    if (event.scope == CancelScope::Everything) {
        movedBets.erase(selection);
        return;
    }
    cancelAskedBets[selection].insert(event.betId);
    // A bet already done keeps its mark: its cancel was the move's. One
    // with something open is the trader's to cancel: its move is given up.
    if (!event.betDone) unmarkMovedLocked(selection, event.betId);
}

bool CloseBook::cancelAsked(const std::string& selection, const std::string& betId) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto asked = cancelAskedBets.find(selection);
    return asked != cancelAskedBets.end() && asked->second.count(betId) > 0;
}

bool CloseBook::movedBet(const std::string& selection, const std::string& betId) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto marked = movedBets.find(selection);
    return marked != movedBets.end() && marked->second.count(betId) > 0;
}

}  // namespace ledger
