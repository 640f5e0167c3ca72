/*
 * Holds each pending bet reply under a numbered entry until one path settles it: Settle after the
 * bet's second, SettleAll at quit, or the release of the last Ticket copy, which drops the entry
 * unanswered. Every path removes the entry through one mutex-guarded map before acting, so only
 * the first path to reach an entry calls its take-back and answer. Those calls run after the lock
 * is released. Quit runs SettleAll on the IO thread while the engine's threads run, and Open
 * clears the quitting flag for a later run.
 */
#include "bridge/QLNBetReplies.h"

#include <utility>

#include "bridge/QLNReplyEnvelope.h"
#include "platform/engine/CefTask.h"

namespace client {

namespace {

// How long Quit waits for the IO thread to settle the replies.
constexpr int kQuitWaitMs = 2000;
// Why a bet taken back at quit was not sent (the red entry's words).
constexpr const char* kQuitReason = "Quillon was shutting down before an order worker took it";

}  // namespace

QLNBetReplies& QLNBetReplies::instance() {
    // Allocated and never deleted, so a ticket whose deleter runs late in process exit still
    // reaches a live object.
    static QLNBetReplies* replies = new QLNBetReplies();
    return *replies;
}

QLNBetReplies::Ticket QLNBetReplies::Add(Answer answer, BetfairLedger::TakeBack takeBack) {
    uint64_t bet = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Pre-increment makes the first number 1, and Open does not reset it, so a stale ticket
        // never matches a later bet's entry.
        bet = ++next_;
        waiting_.emplace(bet, Waiting{std::move(answer), std::move(takeBack)});
    }
    // The deleter drops an unsettled entry without answering it; once Settle or SettleAll has
    // taken the entry, Take finds nothing and the deleter only frees the number.
    return Ticket(new uint64_t(bet), [this](const uint64_t* number) {
        Waiting dropped;
        Take(*number, dropped);
        delete number;
    });
}

bool QLNBetReplies::Take(uint64_t bet, Waiting& taken) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = waiting_.find(bet);
    if (found == waiting_.end()) return false;
    taken = std::move(found->second);
    waiting_.erase(found);
    return true;
}

void QLNBetReplies::Settle(const Ticket& bet, const std::string& sent, const std::string& notSent) {
    Waiting taken;
    if (!bet || !Take(*bet, taken)) return;
    // A take-back that returns true has withdrawn the bet, so the page hears notSent; a missing
    // take-back or a false return means a worker had started it, so it hears sent.
    taken.answer(taken.takeBack && taken.takeBack("no order worker was free for it within a second") ? notSent
                                                                                                     : sent);
}

bool QLNBetReplies::Quitting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return quitting_;
}

void QLNBetReplies::SettleAll() {
    std::map<uint64_t, Waiting> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        quitting_ = true;
        // Swapping empties the map under the lock, so any later Take finds nothing and each answer
        // below runs once, outside the lock.
        all.swap(waiting_);
    }
    for (auto& each : all) {
        Waiting& bet = each.second;
        const bool takenBack = bet.takeBack && bet.takeBack(kQuitReason);
        bet.answer(takenBack ? QLNReplyEnvelope::failure(kNotSentQuitting)
                             : QLNReplyEnvelope(0).text("respMsg", kSentOutcomeUnknown).str());
    }
}

void QLNBetReplies::Open() {
    std::lock_guard<std::mutex> guard(lock_);
    quitting_ = false;
}

void QLNBetReplies::Quit() {
    if (CefEngineThreads::ThreadsRunning())
        CefEngineThreads::RunAndWait(TID_IO, [this] { SettleAll(); }, kQuitWaitMs);
    else
        SettleAll();
}

}  // namespace client
