/*
 * Runs the external pump on the windowing layer. The engine's requests move to the main thread
 * through the weakly held event handler. The timer is an NSTimer whose expiry calls
 * OnTimerTimeout.
 */
#include "shell/MainMessageLoopExternalPumpMac.h"

#include <unistd.h>

#include <climits>

#include "platform/engine/CefEngine.h"
#include "platform/ui/NSApplication.h"

namespace client {

void EventHandler::scheduleWork(int delay_ms) {
    if (pump_) pump_->OnScheduleWork(delay_ms);
}

void EventHandler::timerTimeout() {
    if (pump_) pump_->OnTimerTimeout();
}

std::unique_ptr<MainMessageLoopExternalPump> MainMessageLoopExternalPump::Create() {
    return std::unique_ptr<MainMessageLoopExternalPump>(new MainMessageLoopExternalPumpMac());
}

// The handler keeps a raw pointer to this pump until detach.
MainMessageLoopExternalPumpMac::MainMessageLoopExternalPumpMac()
    : event_handler_(std::make_shared<EventHandler>(this)) {}

MainMessageLoopExternalPumpMac::~MainMessageLoopExternalPumpMac() {
    // Stops the timer and detaches the handler first, so a timer or request that still reaches the
    // handler does nothing.
    KillTimer();
    event_handler_->detach();
}

int MainMessageLoopExternalPumpMac::Run() {
    NSApplication::sharedApplication()->run();
    KillTimer();
    // Finishes the engine work left after the run loop stops: ten rounds, each with a wait of up
    // to 1 ms and a 50 ms pause, at least half a second in all.
    for (int i = 0; i < kFinishSlices; ++i) {
        CefEngineThreads::RunUIOnce(CefEngineThreads::kPlatformSources, 1);
        CefDoMessageLoopWork();
        usleep(kFinishPauseMs * 1000);
    }
    return 0;
}

void MainMessageLoopExternalPumpMac::Quit() {
    NSApplication::sharedApplication()->stop(nullptr);
}

void MainMessageLoopExternalPumpMac::OnScheduleMessagePumpWork(int64_t delay_ms) {
    // The delay travels as a 32-bit int; larger values are held at its ends
    // rather than wrapped.
    const int delay = delay_ms > INT_MAX   ? INT_MAX
                      : delay_ms < INT_MIN ? INT_MIN
                                           : static_cast<int>(delay_ms);
    // Weak, so a request still queued after the pump is gone does nothing.
    std::weak_ptr<EventHandler> handler = event_handler_;
    NSApplication::performOnMainThread([handler, delay] {
        if (auto target = handler.lock()) target->scheduleWork(delay);
    });
}

void MainMessageLoopExternalPumpMac::SetTimer(int64_t delay_ms) {
    std::weak_ptr<EventHandler> handler = event_handler_;
    // Converts milliseconds to seconds: 33 becomes 0.033.
    timer_ = NSTimer::scheduledTimer(static_cast<double>(delay_ms) / 1000.0, [handler](NSTimer*) {
        if (auto target = handler.lock()) target->timerTimeout();
    });
}

void MainMessageLoopExternalPumpMac::KillTimer() {
    if (timer_) {
        timer_->invalidate();
        // Reset so IsTimerPending answers false.
        timer_.reset();
    }
}

}  // namespace client
