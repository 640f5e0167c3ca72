/*
 * Runs a timer's action on the main thread through delayed platform tasks: each scheduling posts
 * one task holding a shared reference to the timer, and fire posts the next task only while a
 * repeating timer stays valid.
 */
#include "platform/ui/NSTimer.h"

#include <cmath>

#include "platform/engine/CefTask.h"

std::shared_ptr<NSTimer> NSTimer::scheduledTimer(double interval, std::function<void(NSTimer*)> action,
                                                 bool repeats) {
    std::shared_ptr<NSTimer> timer(new NSTimer(interval, std::move(action), repeats));
    timer->schedule();
    return timer;
}

NSTimer::NSTimer(double interval, std::function<void(NSTimer*)> action, bool repeats)
    : interval_(interval > 0 ? interval : 0), action_(std::move(action)), repeats_(repeats) {}

void NSTimer::schedule() {
    std::shared_ptr<NSTimer> self = shared_from_this();
    const int64_t delayMs = static_cast<int64_t>(std::llround(interval_ * 1000.0));
    CefEngineThreads::PostPlatformSource(CefCreateClosureTask([self] { self->fire(); }), delayMs);
}

void NSTimer::fire() {
    if (!valid_.load()) return;
    // Cleared before the action runs, so a one-shot timer already reads as invalid inside its own
    // action.
    if (!repeats_) valid_.store(false);
    if (action_) action_(this);
    if (repeats_ && valid_.load()) schedule();
}
