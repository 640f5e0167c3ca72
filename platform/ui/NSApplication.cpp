#include "platform/ui/NSApplication.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/engine/CefTask.h"

namespace {

std::atomic<NSApplication*> shared{nullptr};
std::mutex sharedLock;

// ---- termination signals ----------------------------------------------------------

// The handler writes the signal number to the pipe; the watcher thread reads it
// and performs terminate on the main thread. A zero byte stops the watcher.
struct Signals {
    std::mutex lock;
    bool installed = false;
    bool kept = false;  // the handler stayed after a signal's quit; previous* are the ones before it
    int pipe[2] = {-1, -1};
    struct sigaction previousInt;
    struct sigaction previousTerm;
    struct sigaction previousStatus;
    std::mutex reportLock;  // guards statusReport apart: the watcher runs it while `lock` may wait on the watcher
    std::function<void()> statusReport;
    std::thread watcher;
};

Signals& signals() {
    static Signals* instance = new Signals();
    return *instance;
}

std::atomic<int> writeEnd{-1};
// The request taken: its signal's number and its time on the steady clock
// (ms), as number + (ms << 8); 0 none yet.
std::atomic<int64_t> request{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<int64_t>::is_always_lock_free, "signal handlers need lock-free atomics");

// The same signal again within this long of the request taken is that request.
constexpr int64_t kRepeatMs = 1000;

int64_t steadyMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// From a signal handler: the signal's number to the watcher thread.
void tellWatcher(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const int saved = errno;  // the interrupted code's
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
        errno = saved;
    }
}

void onSignal(int number) {
    // A kill of a process group, or `timeout`, delivers one request twice:
    // the first signal is the request; its repeat within kRepeatMs is
    // dropped; a later one, or another signal, ends a shut-down that hangs.
    const int64_t now = steadyMs();
    int64_t taken = 0;
    if (!request.compare_exchange_strong(taken, number + (now << 8))) {
        if ((taken & 0xff) == number && now - (taken >> 8) < kRepeatMs) return;
        _exit(128 + number);
    }
    tellWatcher(number);
}

void report() {
    std::function<void()> status;
    {
        std::lock_guard<std::mutex> guard(signals().reportLock);
        status = signals().statusReport;
    }
    if (status) status();
}

void watch(int readEnd) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t count = read(readEnd, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 || byte == 0) return;
        if (byte == SIGUSR1) {
            report();
            continue;
        }
        NSApplication::performOnMainThread([] {
            if (NSApplication* application = NSApp()) application->terminate(nullptr);
        });
    }
}

}  // namespace

NSApplication* NSApp() {
    return shared.load();
}

NSApplication* NSApplication::sharedApplication() {
    if (NSApplication* existing = shared.load()) return existing;
    return installSharedApplication(std::unique_ptr<NSApplication>(new NSApplication()));
}

NSApplication* NSApplication::installSharedApplication(std::unique_ptr<NSApplication> application) {
    std::lock_guard<std::mutex> guard(sharedLock);
    if (NSApplication* existing = shared.load()) return existing;
    shared.store(application.release());  // lives to the end of the process
    return shared.load();
}

void NSApplication::run() {
    running_ = true;
    CefEngineThreads::RunUILoop(CefEngineThreads::kPlatformSources);
    running_ = false;
}

void NSApplication::stop(void* /*sender*/) {
    CefEngineThreads::QuitUILoop();
}

void NSApplication::terminate(void* /*sender*/) {
    if (delegate_ && delegate_->applicationShouldTerminate(this) != NSTerminateNow) return;
    if (delegate_) delegate_->applicationWillTerminate(this);
    std::exit(0);
}

void NSApplication::sendEvent(const NSEvent& event) {
    if (event.type == NSEventTypeApplicationDefined && event.action) event.action();
}

void NSApplication::performOnMainThread(std::function<void()> work) {
    CefEngineThreads::PostPlatformSource(CefCreateClosureTask(std::move(work)), 0);
}

bool NSApplication::isMainThread() {
    return CefCurrentlyOn(TID_UI);
}

bool NSApplication::installTerminationSignals() {
    Signals& state = signals();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.installed) return false;
    if (pipe(state.pipe) != 0) return false;
    request.store(0);
    writeEnd.store(state.pipe[1]);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction keptInt = state.previousInt, keptTerm = state.previousTerm;
    if (sigaction(SIGINT, &action, &state.previousInt) != 0) {
        writeEnd.store(-1);
        close(state.pipe[0]);
        close(state.pipe[1]);
        return false;
    }
    if (sigaction(SIGTERM, &action, &state.previousTerm) != 0) {
        sigaction(SIGINT, &state.previousInt, nullptr);
        writeEnd.store(-1);
        close(state.pipe[0]);
        close(state.pipe[1]);
        return false;
    }
    struct sigaction status = {};
    status.sa_handler = tellWatcher;  // a status request: none of the quit's rules
    sigemptyset(&status.sa_mask);
    status.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &status, &state.previousStatus);
    if (state.kept) {  // what was there is the kept handler: give back the ones before it
        state.previousInt = keptInt;
        state.previousTerm = keptTerm;
    }
    state.kept = false;
    state.watcher = std::thread(watch, state.pipe[0]);
    pthread_setname_np(state.watcher.native_handle(), "qln-signals");
    state.installed = true;
    return true;
}

void NSApplication::setStatusReport(std::function<void()> report) {
    Signals& state = signals();
    std::lock_guard<std::mutex> guard(state.reportLock);
    state.statusReport = std::move(report);
}

void NSApplication::removeTerminationSignals() {
    Signals& state = signals();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.installed) return;
    // Once a signal asked the quit, its handler stays for the rest of the
    // process: the quit goes on past the run loop, and a repeat within the
    // second must not end it half-way (the handler writes nowhere now).
    state.kept = request.load() != 0;
    if (!state.kept) {
        sigaction(SIGINT, &state.previousInt, nullptr);
        sigaction(SIGTERM, &state.previousTerm, nullptr);
    }
    sigaction(SIGUSR1, &state.previousStatus, nullptr);
    writeEnd.store(-1);
    const unsigned char stop = 0;
    ssize_t ignored = write(state.pipe[1], &stop, 1);
    (void)ignored;
    state.watcher.join();
    close(state.pipe[0]);
    close(state.pipe[1]);
    state.pipe[0] = state.pipe[1] = -1;
    state.installed = false;
}
