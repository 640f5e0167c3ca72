/*
 * Decides, on the main thread, when to do a slice of engine work. OnScheduleWork and
 * OnTimerTimeout both lead to DoWork, which runs one slice and then asks for the next.
 */
#include "shell/MainMessageLoopExternalPump.h"

#include <algorithm>
#include <atomic>

#include "platform/engine/CefEngine.h"

namespace client {

namespace {

std::atomic<MainMessageLoopExternalPump*> pump{nullptr};

}  // namespace

MainMessageLoopExternalPump* MainMessageLoopExternalPump::Get() {
    return pump.load();
}

MainMessageLoopExternalPump::MainMessageLoopExternalPump() {
    pump.store(this);
}

MainMessageLoopExternalPump::~MainMessageLoopExternalPump() {
    MainMessageLoopExternalPump* expected = this;
    pump.compare_exchange_strong(expected, nullptr);
}

void MainMessageLoopExternalPump::OnScheduleWork(int64_t delay_ms) {
    if (delay_ms == kTimerDelayPlaceholder && IsTimerPending()) return;
    KillTimer();
    if (delay_ms <= 0) {
        DoWork();
    } else {
        // For example, a delay of 100 starts a 33 ms timer, and so does the placeholder when no
        // timer was pending.
        SetTimer(std::min(delay_ms, kMaxTimerDelay));
    }
}

void MainMessageLoopExternalPump::OnTimerTimeout() {
    KillTimer();
    DoWork();
}

void MainMessageLoopExternalPump::DoWork() {
    const bool was_reentrant = PerformMessageLoopWork();
    if (was_reentrant) {
        // A request came in while the slice ran, so this asks again with delay 0 for another
        // slice.
        OnScheduleMessagePumpWork(0);
    } else if (!IsTimerPending()) {
        OnScheduleMessagePumpWork(kTimerDelayPlaceholder);
    }
}

bool MainMessageLoopExternalPump::PerformMessageLoopWork() {
    if (is_active_) {
        // Nested call: no slice is done; it only records the request, and the outer call returns
        // that record.
        reentrancy_detected_ = true;
        return false;
    }
    reentrancy_detected_ = false;
    is_active_ = true;
    CefDoMessageLoopWork();
    is_active_ = false;
    return reentrancy_detected_;
}

}  // namespace client
