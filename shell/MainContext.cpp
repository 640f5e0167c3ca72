/*
 * Holds the process-wide context pointer, which construction sets and destruction clears.
 */
#include "shell/MainContext.h"

#include <atomic>

namespace client {

namespace {

std::atomic<MainContext*> context{nullptr};

}  // namespace

MainContext* MainContext::Get() {
    return context.load();
}

MainContext::MainContext() {
    context.store(this);
}

MainContext::~MainContext() {
    MainContext* expected = this;
    // Clears the pointer only if it still points at this object, so a newer context stays
    // registered.
    context.compare_exchange_strong(expected, nullptr);
}

}  // namespace client
