/*
 * Keeps the process-wide loop in an atomic so Get works from any thread. The constructor sets it
 * and the destructor clears it.
 */
#include "shell/MainMessageLoop.h"

#include <atomic>

namespace client {

namespace {

std::atomic<MainMessageLoop*> loop{nullptr};

}  // namespace

MainMessageLoop* MainMessageLoop::Get() {
    return loop.load();
}

MainMessageLoop::MainMessageLoop() {
    loop.store(this);
}

MainMessageLoop::~MainMessageLoop() {
    MainMessageLoop* expected = this;
    // Clears the pointer only while it is still this loop.
    loop.compare_exchange_strong(expected, nullptr);
}

void MainMessageLoop::PostClosure(std::function<void()> closure) {
    PostTask(CefCreateClosureTask(std::move(closure)));
}

}  // namespace client
