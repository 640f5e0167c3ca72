// NSTimer: a timer of the main thread's run loop. A scheduled timer fires its
// action on the main thread once `interval` seconds have passed (and again
// every interval when it repeats) until it is invalidated; a non-repeating
// timer invalidates itself when it fires. Headless, the run loop has no modes:
// a timer fires in whichever loop runs the main thread's platform sources.
//
// Timers are held by std::shared_ptr; the run loop holds a scheduled timer
// until it has fired for the last time, so the owner may drop it early.
// Threads: schedule and invalidate on the main thread; isValid on any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class NSTimer : public std::enable_shared_from_this<NSTimer> {
public:
    static std::shared_ptr<NSTimer> scheduledTimer(double interval, std::function<void(NSTimer*)> action,
                                                   bool repeats = false);
    NSTimer(const NSTimer&) = delete;
    NSTimer& operator=(const NSTimer&) = delete;

    void invalidate() { valid_.store(false); }
    bool isValid() const { return valid_.load(); }
    double timeInterval() const { return interval_; }

private:
    NSTimer(double interval, std::function<void(NSTimer*)> action, bool repeats);
    void schedule();
    void fire();

    const double interval_;
    const std::function<void(NSTimer*)> action_;
    const bool repeats_;
    std::atomic<bool> valid_{true};
};
