// The loopback gateway's connections: one epoll loop thread that accepts,
// reads, writes, times and evicts; a complete request is handed to the engine
// once, and the load's end (on the IO thread) writes the answer to the socket.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/QLNLoopbackGateway.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled load is given to end on the IO thread.
constexpr int kCancelWaitMs = 1000;
// Connections answered 503 and drained at once, and what each may send before it
// is closed anyway.
constexpr size_t kMaxRefused = 64;
constexpr size_t kRefusedDrainBytes = 64 * 1024;
// After an answer that closes the connection: how long, and how much, the
// client's late input is dropped so that the answer is not lost to a reset.
constexpr int kCloseLingerMs = 200;
constexpr size_t kCloseDrainBytes = 1024 * 1024;
// The loop's longest sleep: the time-outs' resolution.
constexpr int kTickMs = 50;
// Bytes read from one connection per event, so one client cannot hold the loop.
constexpr size_t kReadPerEvent = 256 * 1024;

// Markers of the two fixed descriptors in the poller's event data.
char listenMarker;
char wakeMarker;

int elapsedMs(Clock::time_point from, Clock::time_point to) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The request asks for the connection to end after its answer.
bool wantsClose(const QLNHttpRequest& request) {
    if (request.version != "HTTP/1.1") return true;
    for (const auto& header : request.headers) {
        if (strcasecmp(header.first.c_str(), "Connection") != 0) continue;
        std::string value = header.second;
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (value.find("close") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// The poller and the loop's wake-up; held by open loads too, so their end never
// meets a closed descriptor.
struct QLNLoopbackGateway::Shared {
    int epoll = -1;
    int wake = -1;
    ~Shared() {
        if (epoll >= 0) close(epoll);
        if (wake >= 0) close(wake);
    }
};

// One client connection. Every field is guarded by `lock`: the loop thread
// uses it while it reads, writes or times it, the IO thread while it answers.
struct QLNLoopbackGateway::Connection {
    enum Phase {
        kReading,   // a request is awaited or arriving
        kWaiting,   // the internal host answers (the loop leaves it alone)
        kWriting,   // the answer is being sent
        kDraining,  // answered and shut for sending: late input is dropped until the close
    };

    Connection(int descriptor, const QLNHttpRequestReader::Limits& limits, std::shared_ptr<Shared> poller)
        : fd(descriptor), shared(std::move(poller)), reader(new QLNHttpRequestReader(limits)) {}

    const int fd;
    const std::shared_ptr<Shared> shared;
    std::mutex lock;
    Phase phase = kReading;
    bool closed = false;    // the loop closed the descriptor
    bool detached = false;  // the gateway stopped: nobody touches the descriptor
    bool holdsPlace = true;  // counted against the cap (not once draining)
    std::unique_ptr<QLNHttpRequestReader> reader;
    bool served = false;    // at least one answer was sent
    bool received = false;  // bytes of the current request have arrived
    bool keepAlive = false;  // the answer being sent leaves the connection open
    bool headOnly = false;
    bool api = false;
    std::string out;
    size_t sent = 0;
    size_t drainLimit = 0;
    size_t drained = 0;
    CefRefPtr<CefResourceLoad> load;
    // Progress: when the phase began and its deadline, the last byte moved, and
    // the rate measured over the last window.
    Clock::time_point phaseStart;
    Clock::time_point deadline;
    Clock::time_point lastProgress;
    size_t phaseBytes = 0;
    Clock::time_point markTime;
    size_t markBytes = 0;
    bool slow = false;

    void Begin(Phase next, Clock::time_point now, int timeoutMs) {
        phase = next;
        phaseStart = lastProgress = markTime = now;
        deadline = now + std::chrono::milliseconds(timeoutMs);
        phaseBytes = markBytes = 0;
        slow = false;
    }
    void Moved(size_t count, Clock::time_point now) {
        phaseBytes += count;
        lastProgress = now;
    }
};

bool QLNLoopbackGateway::StartLoop() {
    auto shared = std::make_shared<Shared>();
    shared->epoll = epoll_create1(EPOLL_CLOEXEC);
    shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listening = {};
    listening.events = EPOLLIN;
    listening.data.ptr = &listenMarker;
    epoll_event waking = {};
    waking.events = EPOLLIN;
    waking.data.ptr = &wakeMarker;
    if (shared->epoll < 0 || shared->wake < 0 ||
        epoll_ctl(shared->epoll, EPOLL_CTL_ADD, listen_fd_, &listening) != 0 ||
        epoll_ctl(shared->epoll, EPOLL_CTL_ADD, shared->wake, &waking) != 0) {
        error_ = std::string("Cannot make a poller: ") + std::strerror(errno);
        return false;
    }
    shared_ = shared;
    running_ = true;
    loop_thread_ = std::thread(&QLNLoopbackGateway::Loop, this);
    return true;
}

void QLNLoopbackGateway::Stop() {
    if (!running_) return;
    stopping_ = true;
    const uint64_t one = 1;
    ssize_t ignored = write(shared_->wake, &one, sizeof(one));
    (void)ignored;
    loop_thread_.join();
    std::list<ConnectionPtr> connections;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        connections.swap(connections_);
    }
    std::vector<CefRefPtr<CefResourceLoad>> loads;
    for (const ConnectionPtr& connection : connections) {
        std::lock_guard<std::mutex> guard(connection->lock);
        connection->detached = true;
        if (connection->phase == Connection::kWaiting && connection->load) {
            // The client hears why its answer does not come, if its socket takes it.
            const std::string bytes = Serialize(ErrorReply(503, "The program is shutting down.", connection->reader->targetSoFar()), false);
            ssize_t sent = send(connection->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
        if (connection->load) loads.push_back(connection->load);
        connection->load = nullptr;
    }
    // Cancelled loads are waited for (briefly) so that the IO thread ends them
    // and lets their handlers go before the engine can shut down.
    for (const auto& load : loads) load->Cancel();
    for (const auto& load : loads) load->Wait(kCancelWaitMs);
    for (const ConnectionPtr& connection : connections) {
        std::lock_guard<std::mutex> guard(connection->lock);
        if (!connection->closed) close(connection->fd);
        connection->closed = true;
    }
    closed_.clear();
    close(listen_fd_);
    listen_fd_ = -1;
    shared_.reset();
    running_ = false;
}

size_t QLNLoopbackGateway::activeConnections() {
    std::lock_guard<std::mutex> guard(connections_lock_);
    size_t active = 0;
    for (const ConnectionPtr& connection : connections_) {
        std::lock_guard<std::mutex> hold(connection->lock);
        if (connection->holdsPlace) ++active;
    }
    return active;
}

// ---- the loop ------------------------------------------------------------------

void QLNLoopbackGateway::Loop() {
    epoll_event events[64];
    int sleepMs = kTickMs;
    while (!stopping_) {
        const int count = epoll_wait(shared_->epoll, events, 64, sleepMs);
        if (stopping_) break;
        for (int i = 0; i < count; ++i) {
            void* data = events[i].data.ptr;
            if (data == &wakeMarker) continue;
            if (data == &listenMarker) {
                Accept();
                continue;
            }
            // Still in the list (the closed are kept until the batch ends).
            Connection* raw = static_cast<Connection*>(data);
            ConnectionPtr connection;
            {
                std::lock_guard<std::mutex> guard(connections_lock_);
                for (const ConnectionPtr& held : connections_) {
                    if (held.get() == raw) {
                        connection = held;
                        break;
                    }
                }
            }
            if (connection) OnEvent(connection, events[i].events);
        }
        sleepMs = Sweep(Clock::now());
        closed_.clear();
    }
}

void QLNLoopbackGateway::Accept() {
    for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // none waiting (or a failure the next event retries)
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        const auto now = Clock::now();
        if (activeConnections() >= options_.maxConnections && !MakeRoom(now)) {
            Refuse(fd);
            continue;
        }
        Register(fd, Connection::kReading, options_.readTimeoutMs, 0);
    }
}

void QLNLoopbackGateway::Register(int fd, int phase, int timeoutMs, size_t drainLimit) {
    auto connection = std::make_shared<Connection>(fd, options_.limits, shared_);
    {
        std::lock_guard<std::mutex> guard(connection->lock);
        connection->Begin(static_cast<Connection::Phase>(phase), Clock::now(), timeoutMs);
        connection->holdsPlace = phase != Connection::kDraining;
        connection->drainLimit = drainLimit;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.ptr = connection.get();
        if (epoll_ctl(shared_->epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            return;
        }
    }
    std::lock_guard<std::mutex> guard(connections_lock_);
    connections_.push_back(connection);
}

bool QLNLoopbackGateway::MakeRoom(Clock::time_point now) {
    const auto grace = std::chrono::milliseconds(options_.headTimeoutMs);
    ConnectionPtr chosen;
    int chosenRank = 3;
    Clock::time_point chosenProgress;
    std::list<ConnectionPtr> connections;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        connections = connections_;
    }
    for (const ConnectionPtr& connection : connections) {
        std::lock_guard<std::mutex> guard(connection->lock);
        if (!connection->holdsPlace || connection->phase == Connection::kWaiting) continue;
        const bool old = now - connection->phaseStart >= grace;
        int rank = 3;
        if (connection->phase == Connection::kReading && connection->served && !connection->received)
            rank = 0;  // idle between requests: it holds nothing
        else if (connection->phase == Connection::kReading && !connection->reader->headDone() && old)
            rank = 1;  // no whole head within the head time-out
        else if (old && (connection->slow || now - connection->lastProgress >= grace))
            rank = 2;  // a body or an answer that hardly moves
        if (rank < chosenRank || (rank == chosenRank && rank < 3 && connection->lastProgress < chosenProgress)) {
            chosen = connection;
            chosenRank = rank;
            chosenProgress = connection->lastProgress;
        }
    }
    if (!chosen) return false;
    std::lock_guard<std::mutex> guard(chosen->lock);
    if (chosenRank == 0 || chosen->phase == Connection::kWriting) {
        chosen->holdsPlace = false;
        chosen->Begin(Connection::kDraining, now, 0);  // the sweep closes it
        shutdown(chosen->fd, SHUT_RDWR);
    } else {
        // Its place went to a newer client: it was too slow.
        AnswerAndClose(*chosen, ErrorReply(408, "Request timeout.", chosen->reader->targetSoFar()), now);
        chosen->holdsPlace = false;
    }
    return true;
}

void QLNLoopbackGateway::Refuse(int fd) {
    // A short answer that fits the socket's buffer: sent without waiting.
    const std::string bytes = Serialize(ErrorReply(503, "Too many connections.", PeekTarget(fd)), false);
    ssize_t ignored = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    shutdown(fd, SHUT_WR);
    // Closing now, with the request still unread or yet to come, would reset the
    // connection and the client would lose the answer: drain it for a while.
    size_t refused = 0;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        for (const ConnectionPtr& connection : connections_) {
            std::lock_guard<std::mutex> hold(connection->lock);
            if (!connection->holdsPlace) ++refused;
        }
    }
    if (refused >= kMaxRefused) {
        close(fd);
        return;
    }
    Register(fd, Connection::kDraining, options_.refusedLingerMs, kRefusedDrainBytes);
}

void QLNLoopbackGateway::OnEvent(const ConnectionPtr& connection, uint32_t /*events*/) {
    std::unique_lock<std::mutex> guard(connection->lock);
    if (connection->closed) return;
    const auto now = Clock::now();
    switch (connection->phase) {
        case Connection::kReading: {
            guard.unlock();
            ReadSome(connection);
            return;
        }
        case Connection::kWriting:
            Push(*connection, now);
            return;
        case Connection::kDraining: {
            char buffer[16384];
            for (;;) {
                const ssize_t count = recv(connection->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (count <= 0 || (connection->drained += static_cast<size_t>(count)) >= connection->drainLimit) {
                    connection->deadline = now;  // finished: the sweep closes it
                    return;
                }
            }
            Arm(*connection);
            return;
        }
        case Connection::kWaiting:
            return;
    }
}

void QLNLoopbackGateway::ReadSome(const ConnectionPtr& connection) {
    std::unique_lock<std::mutex> guard(connection->lock);
    char buffer[16384];
    size_t taken = 0;
    const auto now = Clock::now();
    while (taken < kReadPerEvent && connection->reader->state() == QLNHttpRequestReader::kNeedMore) {
        const ssize_t count = recv(connection->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (count <= 0) {
            // The client went (or the connection failed): nothing to answer.
            guard.unlock();
            Close(connection);
            return;
        }
        if (!connection->received) {
            // The first bytes of a request: from here the read deadline runs.
            connection->received = true;
            if (connection->served) connection->Begin(Connection::kReading, now, options_.readTimeoutMs);
        }
        taken += static_cast<size_t>(count);
        connection->Moved(static_cast<size_t>(count), now);
        connection->reader->feed(buffer, static_cast<size_t>(count));
    }
    if (connection->reader->state() == QLNHttpRequestReader::kNeedMore) {
        Arm(*connection);
        return;
    }
    guard.unlock();
    Dispatch(connection);
}

void QLNLoopbackGateway::Dispatch(const ConnectionPtr& connection) {
    std::lock_guard<std::mutex> guard(connection->lock);
    const auto now = Clock::now();
    const QLNHttpRequestReader& reader = *connection->reader;
    if (reader.state() == QLNHttpRequestReader::kError) {
        AnswerAndClose(*connection, ErrorReply(reader.errorStatus(), reader.errorText(), reader.targetSoFar()), now);
        return;
    }
    const QLNHttpRequest& request = reader.request();
    connection->headOnly = request.method == "HEAD";
    connection->keepAlive = !wantsClose(request) && !reader.surplus();
    Reply answer;
    CefRefPtr<CefRequest> forwarded;
    bool api = false;
    if (!Prepare(request, answer, forwarded, api)) {
        if (answer.status >= 400) {
            AnswerAndClose(*connection, answer, now);
        } else {
            connection->out = Serialize(answer, connection->headOnly, connection->keepAlive);
            connection->sent = 0;
            connection->Begin(Connection::kWriting, now, options_.writeTimeoutMs);
            Push(*connection, now);
        }
        return;
    }
    // The one hand-off: the IO thread loads the request and, at its end, writes
    // the answer itself.
    connection->api = api;
    connection->Begin(Connection::kWaiting, now, options_.responseTimeoutMs);
    std::weak_ptr<Connection> weak = connection;
    CefResourceLoad::Options options;
    options.onEnd = [this, weak](const CefLoadResult& result) {
        ConnectionPtr ended = weak.lock();
        if (!ended) return;
        std::lock_guard<std::mutex> hold(ended->lock);
        // A load that timed out was answered 504 already; a stopped gateway is gone.
        if (ended->detached || ended->closed || ended->phase != Connection::kWaiting) return;
        ended->load = nullptr;
        const auto at = Clock::now();
        ended->out = Serialize(FromResult(result, ended->api), ended->headOnly, ended->keepAlive);
        ended->sent = 0;
        ended->Begin(Connection::kWriting, at, options_.writeTimeoutMs);
        Push(*ended, at);
    };
    connection->load = CefResourceLoad::Start(forwarded, options);
}

void QLNLoopbackGateway::AnswerAndClose(Connection& connection, const Reply& reply, Clock::time_point now) {
    connection.keepAlive = false;
    connection.out = Serialize(reply, false, false);
    connection.sent = 0;
    connection.Begin(Connection::kWriting, now, options_.writeTimeoutMs);
    Push(connection, now);
}

void QLNLoopbackGateway::Push(Connection& connection, Clock::time_point now) {
    while (connection.sent < connection.out.size()) {
        const ssize_t count = send(connection.fd, connection.out.data() + connection.sent,
                                   connection.out.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Arm(connection);  // the loop sends the rest
            return;
        }
        if (count <= 0) {
            // The client is gone: the sweep closes it.
            connection.holdsPlace = false;
            connection.Begin(Connection::kDraining, now, 0);
            return;
        }
        connection.sent += static_cast<size_t>(count);
        connection.Moved(static_cast<size_t>(count), now);
    }
    connection.out.clear();
    connection.out.shrink_to_fit();
    connection.served = true;
    NextPhase(connection, connection.keepAlive, now);
}

void QLNLoopbackGateway::NextPhase(Connection& connection, bool reading, Clock::time_point now) {
    if (reading) {
        connection.reader.reset(new QLNHttpRequestReader(options_.limits));
        connection.received = false;
        connection.Begin(Connection::kReading, now, options_.idleTimeoutMs);
    } else {
        // Let the client read the answer before the connection goes: stop
        // sending, then drop what it still sends for a moment.
        shutdown(connection.fd, SHUT_WR);
        connection.holdsPlace = false;
        connection.drainLimit = kCloseDrainBytes;
        connection.drained = 0;
        connection.Begin(Connection::kDraining, now, kCloseLingerMs);
    }
    Arm(connection);
}

void QLNLoopbackGateway::Arm(Connection& connection) {
    if (connection.closed || connection.detached) return;
    epoll_event event = {};
    event.events = (connection.phase == Connection::kWriting ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.ptr = &connection;
    epoll_ctl(connection.shared->epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

int QLNLoopbackGateway::Sweep(Clock::time_point now) {
    std::list<ConnectionPtr> connections;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        connections = connections_;
    }
    const int window = std::max(options_.headTimeoutMs, 100);
    std::vector<ConnectionPtr> finished;
    for (const ConnectionPtr& connection : connections) {
        std::unique_lock<std::mutex> guard(connection->lock);
        Connection& c = *connection;
        if (elapsedMs(c.markTime, now) >= window) {
            // The rate over the last window, for eviction.
            const size_t moved = c.phaseBytes - c.markBytes;
            c.slow = moved * 1000 < options_.minBytesPerSecond * static_cast<size_t>(elapsedMs(c.markTime, now));
            c.markTime = now;
            c.markBytes = c.phaseBytes;
        }
        if (now < c.deadline) continue;
        switch (c.phase) {
            case Connection::kReading:
                if (c.served && !c.received) {
                    finished.push_back(connection);  // idle too long between requests
                } else {
                    // Nothing, or not the whole request, within the read time-out.
                    AnswerAndClose(c, ErrorReply(408, "Request timeout.", c.reader->targetSoFar()), now);
                }
                break;
            case Connection::kWaiting: {
                CefRefPtr<CefResourceLoad> load = c.load;
                c.load = nullptr;
                AnswerAndClose(c, ErrorReply(504, "The program did not answer in time.", c.reader->targetSoFar()), now);
                guard.unlock();
                // The IO thread ends it (the handler's Cancel) and lets it go.
                if (load) load->Cancel();
                break;
            }
            case Connection::kWriting:
            case Connection::kDraining:
                finished.push_back(connection);
                break;
        }
    }
    for (const ConnectionPtr& connection : finished) Close(connection);
    return kTickMs;
}

void QLNLoopbackGateway::Close(const ConnectionPtr& connection) {
    CefRefPtr<CefResourceLoad> load;
    {
        std::lock_guard<std::mutex> guard(connection->lock);
        if (connection->closed) return;
        connection->closed = true;
        connection->holdsPlace = false;
        load = connection->load;
        connection->load = nullptr;
        epoll_ctl(shared_->epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
        close(connection->fd);
    }
    if (load) load->Cancel();
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        connections_.remove(connection);
    }
    closed_.push_back(connection);
}
