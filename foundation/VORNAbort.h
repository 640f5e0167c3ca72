// VORNAbort: ends the network calls of one piece of work from another thread.
// The work runs inside a Scope on its thread; every socket that thread opens
// or takes from the connection pool meanwhile is enlisted. abort() shuts each
// enlisted socket down, so a blocked connect, handshake or read returns at
// once, and a socket opened after it fails at once; the work sees aborted()
// and ends. Used to give up a market's opening whose calls hang when a newer
// opening needs its place.
//
// Threads: abort, aborted, enlist and release on any thread; a Scope belongs
// to the thread that made it. A socket releases its descriptor before closing
// it, under the same lock as abort, so no descriptor is shut down once reused.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class VORNAbort {
public:
    VORNAbort() = default;
    VORNAbort(const VORNAbort&) = delete;
    VORNAbort& operator=(const VORNAbort&) = delete;

    // Shuts down every enlisted socket; later enlistments fail. Once only.
    void abort();
    bool aborted() const { return done_.load(); }

    // The calling thread's abort while a Scope holds it; null otherwise.
    static std::shared_ptr<VORNAbort> current();
    class Scope {
    public:
        explicit Scope(std::shared_ptr<VORNAbort> abort);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<VORNAbort> previous_;
    };

    // A socket's descriptor joins (false, not enlisted, once aborted) and
    // leaves before it is closed or handed on.
    bool enlist(int fd);
    void release(int fd);

private:
    std::mutex lock_;
    std::atomic<bool> done_{false};
    std::vector<int> fds_;
};
