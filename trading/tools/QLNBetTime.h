// QLNBetTime: timing of one bet and its follow-ups (placement and cancel times
// of the original, the take-profit and the stop-loss bet), looked up by bet id
// by the exchange client's placement and cancel statistics. Nothing creates one
// yet, so those lookups find nothing; the record is kept for them.
//
// A plain value type without a lock. Times are whole seconds; each ...Now(t)
// stores t, or the clock's now (vornClock) when t is below 1.
#pragma once

#include <ctime>
#include <string>

class QLNBetTime {
public:
    QLNBetTime() = default;

    const std::string& betId() const { return betId_; }
    void betId(const std::string& value) { betId_ = value; }
    bool hasTickOffset() const { return hasTickOffset_; }
    void hasTickOffset(bool on) { hasTickOffset_ = on; }
    bool hasStopLoss() const { return hasStopLoss_; }
    void hasStopLoss(bool on) { hasStopLoss_ = on; }

    void originalBetTimeNow(time_t t) { originalBetTime_ = stamp(t); }
    void originalBetCancelTimeNow(time_t t) { originalBetCancelTime_ = stamp(t); }
    void tickOffsetBetTimeNow(time_t t) { tickOffsetBetTime_ = stamp(t); }
    void tickOffsetCancelTimeNow(time_t t) { tickOffsetCancelTime_ = stamp(t); }
    void stopLossBetTimeNow(time_t t) { stopLossBetTime_ = stamp(t); }
    void stopLossCancelTimeNow(time_t t) { stopLossCancelTime_ = stamp(t); }

    time_t originalBetTime() const { return originalBetTime_; }
    time_t originalBetCancelTime() const { return originalBetCancelTime_; }
    time_t tickOffsetBetTime() const { return tickOffsetBetTime_; }
    time_t tickOffsetCancelTime() const { return tickOffsetCancelTime_; }
    time_t stopLossBetTime() const { return stopLossBetTime_; }
    time_t stopLossCancelTime() const { return stopLossCancelTime_; }

private:
    static time_t stamp(time_t t);

    std::string betId_;
    bool hasTickOffset_ = false;
    bool hasStopLoss_ = false;
    time_t originalBetTime_ = 0;
    time_t originalBetCancelTime_ = 0;
    time_t tickOffsetBetTime_ = 0;
    time_t tickOffsetCancelTime_ = 0;
    time_t stopLossBetTime_ = 0;
    time_t stopLossCancelTime_ = 0;
};
