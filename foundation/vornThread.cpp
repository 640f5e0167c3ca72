#include "foundation/vornThread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::atomic<uint64_t> startedCount{0};

}  // namespace

bool vornStartThread(const char* name, std::function<void()> body) {
    if (!body) return false;
    std::string threadName = name ? std::string(name, strnlen(name, 15)) : std::string();
    try {
        std::thread thread([threadName = std::move(threadName), body = std::move(body)]() mutable {
            if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
            body();
        });
        thread.detach();
        startedCount.fetch_add(1);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint64_t vornThreadsStarted() {
    return startedCount.load();
}
