// A hostile local process flooding the loopback gateway, on one thread of its
// own: connections that trickle a request (or hold one open, sending nothing),
// a churn of connections opened and dropped, or connections that repeat a
// request as fast as it is answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace shell_test {

class Flood {
public:
    struct Plan {
        enum class Kind { kTrickle, kChurn, kFetch };
        Kind kind;
        int connections;
        std::string request;
        size_t piece = 0;
        int intervalMs = 0;
        int perSecond = 0;
    };
    // `connections` connections, each sending `request` `piece` bytes every
    // `intervalMs` (an empty request: held open, sending nothing); one the
    // gateway ends is opened again.
    static Plan Trickle(int connections, std::string request, size_t piece, int intervalMs) {
        return Plan{Plan::Kind::kTrickle, connections, std::move(request), piece, intervalMs, 0};
    }
    // Connections that send nothing, opened at `perSecond`, each closed once
    // `connections` newer ones are open.
    static Plan Churn(int connections, int perSecond) {
        return Plan{Plan::Kind::kChurn, connections, std::string(), 0, 0, perSecond};
    }
    // `connections` connections that send `request` again as soon as anything
    // is answered, every `intervalMs`; one the gateway ends is opened again.
    static Plan Fetches(int connections, std::string request, int intervalMs) {
        return Plan{Plan::Kind::kFetch, connections, std::move(request), 0, intervalMs, 0};
    }

    Flood(int port, Plan plan) : port_(port), plan_(std::move(plan)) {
        thread_ = std::thread([this] {
            switch (plan_.kind) {
                case Plan::Kind::kTrickle:
                    Trickles();
                    break;
                case Plan::Kind::kChurn:
                    Churn();
                    break;
                case Plan::Kind::kFetch:
                    Fetches();
                    break;
            }
        });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    // A connection begun without waiting for the handshake (a flood does not
    // wait its turn in the listener's queue); -1 when no socket is left.
    int Open() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
            errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // A connection of the flood, and how far its request has gone.
    struct Slot {
        int fd = -1;
        size_t progress = 0;
    };
    // Every `intervalMs`, each of `connections` slots: opened when it has no
    // connection, else given its `turn`, and closed when that answers false.
    template <typename Turn>
    void Rounds(Turn turn) {
        std::vector<Slot> slots(static_cast<size_t>(plan_.connections));
        while (!stop_) {
            const auto round = Clock::now();
            for (Slot& slot : slots) {
                if (slot.fd < 0) {
                    slot.fd = Open();
                    slot.progress = 0;
                } else if (!turn(slot)) {
                    close(slot.fd);
                    slot.fd = -1;
                }
            }
            std::this_thread::sleep_until(round + std::chrono::milliseconds(plan_.intervalMs));
        }
        for (const Slot& slot : slots)
            if (slot.fd >= 0) close(slot.fd);
    }
    void Trickles() {
        char sink[65536];
        Rounds([this, &sink](Slot& slot) {
            // What the gateway answers is dropped; its close ends this one.
            const ssize_t got = recv(slot.fd, sink, sizeof(sink), 0);
            const bool readOn = got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN));
            ssize_t sent = 0;
            if (slot.progress < plan_.request.size()) {
                const size_t count = std::min(plan_.piece, plan_.request.size() - slot.progress);
                sent = send(slot.fd, plan_.request.data() + slot.progress, count, MSG_NOSIGNAL);
                if (sent > 0) slot.progress += static_cast<size_t>(sent);
            }
            return readOn && (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK);
        });
    }
    void Fetches() {
        char sink[65536];
        Rounds([this, &sink](Slot& slot) {
            const ssize_t got = recv(slot.fd, sink, sizeof(sink), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            if (slot.progress == 0 || got > 0)  // asked nothing yet, or answered
                slot.progress = send(slot.fd, plan_.request.data(), plan_.request.size(), MSG_NOSIGNAL) > 0;
            return true;
        });
    }
    void Churn() {
        std::deque<int> open;
        const auto start = Clock::now();
        long made = 0;
        while (!stop_) {
            const int fd = Open();
            if (fd >= 0) open.push_back(fd);
            if (open.size() > static_cast<size_t>(plan_.connections)) {
                close(open.front());
                open.pop_front();
            }
            ++made;
            std::this_thread::sleep_until(start + std::chrono::microseconds(made * 1000000 / plan_.perSecond));
        }
        for (int fd : open) close(fd);
    }

    const int port_;
    const Plan plan_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace shell_test
