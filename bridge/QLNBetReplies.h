// QLNBetReplies: the pages' bets whose reply waits to know whether their
// request went out. A bet's reply comes within a second (see placeBets): sent
// (or on its way), or taken back while no order worker had started it and
// answered that nothing was sent. Quitting cannot wait for that second, and
// must not answer a bet already sent as if nothing had been: Quit settles
// every waiting reply at once, each by what is known of its bet. One no order
// worker has started is taken back (never sent late) and answered that
// nothing was sent; one a worker has started is answered that it went to
// Betfair and that its outcome is not known. From Quit on, a new bet is
// refused before anything is sent (Quitting).
//
// Threads: Add, Settle and Quitting are called where the pages' bets are
// opened (the engine's IO thread); Quit on any other thread (the main thread
// as the program quits): it settles them on the IO thread, so no bet is
// between its check and its hand-off meanwhile, and returns once they are
// settled (or after a bound, should the IO thread not run). Every answer is
// called once at most, and never under this class's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "trading/ledger/BetfairLedger.h"

namespace client {

class QLNBetReplies {
public:
    using Answer = std::function<void(const std::string& reply)>;

    static QLNBetReplies& instance();
    QLNBetReplies(const QLNBetReplies&) = delete;
    QLNBetReplies& operator=(const QLNBetReplies&) = delete;

    // A waiting reply's hold on its entry: the entry (and the client its
    // take-back holds) goes with the last copy, settled or not (a task
    // dropped unrun as the engine stops).
    using Ticket = std::shared_ptr<const uint64_t>;
    // Keeps a bet's reply until Settle, Quit or its ticket's end: `answer`
    // gives it, `takeBack` withdraws the bet while no worker has started it.
    Ticket Add(Answer answer, BetfairLedger::TakeBack takeBack);
    // The bet's second has passed: taken back (answered `notSent`) when no
    // worker has started it, else answered `sent`. Nothing once Quit has settled it.
    void Settle(const Ticket& bet, const std::string& sent, const std::string& notSent);
    // True once Quit has begun: a new bet is refused before anything is sent.
    bool Quitting() const;
    // Settles every waiting reply as the program quits (see above).
    void Quit();
    // Bets are taken again: a run of the program begins (after an earlier
    // run in this process quit, as in tests).
    void Open();

    // The replies Quit gives.
    static constexpr const char* kNotSentQuitting =
        "Quillon is shutting down, so it did not send the bet to Betfair: nothing was sent.";
    static constexpr const char* kSentOutcomeUnknown =
        "Quillon sent the bet to Betfair but is shutting down before Betfair answered, so its outcome is not "
        "known: check your bets at Betfair.";

private:
    QLNBetReplies() = default;
    struct Waiting {
        Answer answer;
        BetfairLedger::TakeBack takeBack;
    };
    // Takes the bet's entry out; false when it is gone (settled already).
    bool Take(uint64_t bet, Waiting& taken);
    // Settles every waiting reply; on the IO thread.
    void SettleAll();

    mutable std::mutex lock_;
    std::map<uint64_t, Waiting> waiting_;
    uint64_t next_ = 0;
    bool quitting_ = false;
};

}  // namespace client
