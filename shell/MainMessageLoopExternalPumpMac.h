// client::MainMessageLoopExternalPumpMac: the external pump on the windowing
// layer (platform/ui, AppKit's shape). Requests for work are performed on the
// owner thread (the main thread, which created the pump) through its event
// handler; the timer is an NSTimer of the main run loop.
//
// Run runs the application's run loop until Quit stops it, then lets the
// engine finish what is pending: ten times, one platform source (waiting at
// most 1 ms), one slice of engine work and a pause of 50 ms. Returns 0.
//
// Ownership: the pump owns its event handler and timer; requests still queued
// when the pump is destroyed do nothing. Threads: see MainMessageLoopExternalPump.
#pragma once

#include <memory>

#include "platform/ui/NSTimer.h"
#include "shell/MainMessageLoopExternalPump.h"

namespace client {

// Carries calls from the main run loop into the pump.
class EventHandler {
public:
    explicit EventHandler(MainMessageLoopExternalPump* pump) : pump_(pump) {}
    // Calls the pump's OnScheduleWork with the delay.
    void scheduleWork(int delay_ms);
    // Calls the pump's OnTimerTimeout.
    void timerTimeout();
    // The pump is going: later calls do nothing.
    void detach() { pump_ = nullptr; }

private:
    MainMessageLoopExternalPump* pump_;
};

class MainMessageLoopExternalPumpMac : public MainMessageLoopExternalPump {
public:
    // Ten slices of 50 ms after the run loop stops.
    static constexpr int kFinishSlices = 10;
    static constexpr int kFinishPauseMs = 50;

    MainMessageLoopExternalPumpMac();
    ~MainMessageLoopExternalPumpMac() override;

    int Run() override;
    void Quit() override;
    void OnScheduleMessagePumpWork(int64_t delay_ms) override;
    bool IsTimerPending() override { return timer_ != nullptr; }

    // The pending timer's interval in seconds; 0 without one.
    double TimerInterval() const { return timer_ ? timer_->timeInterval() : 0; }

protected:
    void SetTimer(int64_t delay_ms) override;
    void KillTimer() override;

private:
    const std::shared_ptr<EventHandler> event_handler_;
    std::shared_ptr<NSTimer> timer_;
};

}  // namespace client
