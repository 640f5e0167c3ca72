// A thread launcher for a pool under test: starts each body on a new thread
// (vornStartNewThread) and counts them, or refuses while `refuse` is set, as a
// system with no thread to give would.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "foundation/vornThread.h"

struct CountingLauncher {
    std::atomic<int> launched{0};
    std::atomic<bool> refuse{false};

    // Valid while this object lives.
    std::function<bool(const char*, std::function<void()>)> launcher() {
        return [this](const char* name, std::function<void()> body) {
            if (refuse.load()) return false;
            ++launched;
            return vornStartNewThread(name, std::move(body));
        };
    }
};
