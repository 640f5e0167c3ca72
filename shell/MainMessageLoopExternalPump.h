// client::MainMessageLoopExternalPump: a main loop in which the application's
// own run loop runs and the engine's work is done in slices
// (CefDoMessageLoopWork) whenever the engine asks for it.
//
// The engine asks through OnScheduleMessagePumpWork(delay_ms), from any
// thread; the platform part moves the request to the main thread, where
// OnScheduleWork decides:
//   - the placeholder delay (kTimerDelayPlaceholder) while a timer is pending:
//     nothing, the earlier timer stays;
//   - otherwise any timer is stopped; a delay above 0 starts a timer for it,
//     capped at kMaxTimerDelay ms; a delay of 0 or less does a slice now.
// A timer's expiry stops the timer and does a slice. A slice asked for while
// one runs is not nested: it is noted, and once the running slice ends an
// immediate request (delay 0) follows. After a slice without such a request,
// when no timer is pending, a placeholder request follows, which becomes the
// longest timer: the pump never idles longer than kMaxTimerDelay ms.
//
// Create() makes the platform's pump. The constructor registers the object as
// the process-wide pump (Get()), the destructor clears that. Threads:
// OnScheduleMessagePumpWork on any thread; everything else on the main thread
// (the two flags are plain bools for that reason).
#pragma once

#include <cstdint>
#include <memory>

#include "shell/MainMessageLoopStd.h"

namespace client {

class MainMessageLoopExternalPump : public MainMessageLoopStd {
public:
    // "No particular delay": the largest 32-bit int.
    static constexpr int64_t kTimerDelayPlaceholder = 2147483647;
    // The longest timer, in ms.
    static constexpr int64_t kMaxTimerDelay = 33;

    static std::unique_ptr<MainMessageLoopExternalPump> Create();
    static MainMessageLoopExternalPump* Get();

    ~MainMessageLoopExternalPump() override;

    // The engine's request for work; any thread.
    virtual void OnScheduleMessagePumpWork(int64_t delay_ms) = 0;

    // Main-thread entry points of the pump.
    void OnScheduleWork(int64_t delay_ms);
    void OnTimerTimeout();

    virtual bool IsTimerPending() = 0;

protected:
    MainMessageLoopExternalPump();

    virtual void SetTimer(int64_t delay_ms) = 0;
    virtual void KillTimer() = 0;

    // One slice of engine work unless one is running; true when a request for
    // work came in while the slice ran.
    bool PerformMessageLoopWork();

private:
    void DoWork();

    bool is_active_ = false;
    bool reentrancy_detected_ = false;
};

}  // namespace client
