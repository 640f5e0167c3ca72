#include "foundation/vornThread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/vornXMLDoc.h"

namespace {

// Starting a thread costs hundreds of microseconds on a busy machine (a
// placement thread would pay it between the click and the request), waking a
// parked one a few tens. So a thread whose body has ended parks for a while
// and takes the next body; at most kMaxParked wait at once.
constexpr size_t kMaxParked = 8;
constexpr auto kParkTime = std::chrono::seconds(30);

// The work handed to one thread; guarded by the cache's mutex while parked.
struct Slot {
    std::function<void()> body;
    std::string name;
    bool parks = true;  // false: the thread ends with its body
    bool handed = false;
    std::condition_variable wake;
};

// Bodies started, on new threads or parked ones.
std::atomic<uint64_t> startedCount{0};
// vornRefuseThreads.
std::atomic<bool> refusing{false};

// Never destroyed: parked threads may still wait on it while the process exits.
struct ThreadCache {
    std::mutex mutex;
    std::vector<Slot*> parked;  // the most recently parked last
};

ThreadCache& cache() {
    static ThreadCache* const shared = new ThreadCache;
    return *shared;
}

void setName(const std::string& name) {
    pthread_setname_np(pthread_self(), name.empty() ? "vorn-thread" : name.c_str());
}

void threadMain(std::unique_ptr<Slot> slot) {
    ThreadCache& shared = cache();
    std::function<void()> body = std::move(slot->body);
    slot->body = nullptr;
    setName(slot->name);
    for (int ran = 1;; ++ran) {
        body();
        // What the body held (a client, a market) is let go before the thread
        // waits, and so is the parse storage its documents left to the thread.
        body = nullptr;
        vornXMLDoc::releaseThreadStorage();
        if (!slot->parks || ran >= kThreadMostBodies) return;
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (shared.parked.size() >= kMaxParked) return;
        slot->handed = false;
        shared.parked.push_back(slot.get());
        slot->wake.wait_for(lock, kParkTime, [&] { return slot->handed; });
        if (!slot->handed) {
            for (auto it = shared.parked.begin(); it != shared.parked.end(); ++it) {
                if (*it == slot.get()) {
                    shared.parked.erase(it);
                    break;
                }
            }
            return;
        }
        body = std::move(slot->body);
        slot->body = nullptr;
        const std::string name = slot->name;
        lock.unlock();
        setName(name);
    }
}

std::string threadName(const char* name) {
    return name ? std::string(name, strnlen(name, 15)) : std::string();
}

bool startNew(const char* name, std::function<void()> body, bool parks) {
    try {
        auto slot = std::make_unique<Slot>();
        slot->body = std::move(body);
        slot->name = threadName(name);
        slot->parks = parks;
        std::thread thread(threadMain, std::move(slot));
        thread.detach();
        startedCount.fetch_add(1);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool vornStartThread(const char* name, std::function<void()> body) {
    if (!body || refusing.load()) return false;
    ThreadCache& shared = cache();
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (!shared.parked.empty()) {
            Slot* slot = shared.parked.back();
            shared.parked.pop_back();
            slot->body = std::move(body);
            slot->name = threadName(name);
            slot->handed = true;
            slot->wake.notify_one();
            startedCount.fetch_add(1);
            return true;
        }
    }
    return startNew(name, std::move(body), true);
}

bool vornStartNewThread(const char* name, std::function<void()> body) {
    if (!body || refusing.load()) return false;
    return startNew(name, std::move(body), false);
}

uint64_t vornThreadsStarted() {
    return startedCount.load();
}

void vornRefuseThreads(bool refused) {
    refusing.store(refused);
}
