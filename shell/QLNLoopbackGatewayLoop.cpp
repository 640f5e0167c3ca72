// The loopback gateway's connections: one epoll loop thread that accepts,
// reads, writes, times and evicts; a complete request is handed to the engine
// once (or answered here when its handler answers at once), and the load's end
// writes the answer to the socket.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled load is given to end on the IO thread.
constexpr int kLoopCancelWaitMs = 1000;
// What a refused newcomer may send before it is closed anyway.
constexpr size_t kRefusedDrainBytes = 64 * 1024;
// After an answer that closes the connection: how long, and how much, the
// client's late input is dropped.
constexpr int kCloseLingerMs = 200;
constexpr size_t kCloseDrainBytes = 1024 * 1024;
// How often the time-outs are looked at: their resolution.
constexpr int kTickMs = 50;
// Connections accepted per event of the listener (it stays ready while more wait).
constexpr int kAcceptsPerWake = 16;
// Bytes read from one connection per event, so one client cannot hold the loop.
constexpr size_t kReadPerEvent = 256 * 1024;
// How long the listener is left alone when no connection can be taken (no
// descriptor can be freed, or no memory): it stays ready meanwhile, and would
// be tried in a spin.
constexpr int kListenerPauseMs = kTickMs;

// The answer to a request the gateway has no place for.
constexpr const char* kTooManyConnections = "Too many connections. Nothing was done: try again in a moment.";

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
// The poller's event data is its address: the loop keeps it alive until the
// batch of events in which it was closed has ended.
struct QLNLoopbackGateway::Connection : std::enable_shared_from_this<Connection> {
    enum class Phase {
        kReading,   // a request is awaited or arriving
        kWaiting,   // the internal host answers (the loop leaves it alone)
        kWriting,   // the answer is being sent
        kDraining,  // without a place: late input is dropped until the close
    };
    // EvictionRank of a connection that may not lose its place.
    static constexpr int kKept = 5;

    Connection(int descriptor, const QLNHttpRequestReader::Limits& limits, std::shared_ptr<Shared> poller)
        : fd(descriptor), shared(std::move(poller)), reader(new QLNHttpRequestReader(limits)) {}

    const int fd;
    const std::shared_ptr<Shared> shared;
    std::mutex lock;
    Phase phase = Phase::kReading;
    bool closed = false;    // the loop closed the descriptor
    bool detached = false;  // the gateway stopped: nobody touches the descriptor
    bool holdsPlace = true;  // counted against the cap (not once draining)
    bool proven = false;     // a request on it came with this run's name and session
    std::unique_ptr<QLNHttpRequestReader> reader;
    bool served = false;    // at least one answer was sent
    bool received = false;  // bytes of the current request have arrived
    bool judged = false;    // the current request's head passed the checks before its body
    bool keepAlive = false;  // the answer being sent leaves the connection open
    bool headOnly = false;
    bool api = false;
    // The answer being sent: its head (or the whole of a short one) and the
    // handler's body, written with the head in one call. The body is never
    // copied here: the handler's own text moved in, or a file's one copy that
    // every reader of it shares.
    std::string out;
    std::shared_ptr<const std::string> body;
    size_t sent = 0;  // of out, then of body
    // Bytes of the next request that came with this one (pipelining), read
    // once this one has been answered.
    std::string early;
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
    // Its place in the eviction order (lower goes first). Unproven before
    // proven, at any stage: first one already answered without the session (it
    // came back, or its answer is being sent), then one whose first request has
    // not arrived yet (which may be the user's new connection). Proven: one
    // that holds no request (part of a head, or idle between requests) before
    // one whose body or answer has hardly moved over the last `window`; one
    // waiting for the internal host never goes. kKept when it may not go.
    int EvictionRank(Clock::time_point now, Clock::duration window) const {
        if (!holdsPlace || phase == Phase::kDraining) return kKept;
        if (!proven) return served || phase != Phase::kReading ? 0 : 1;
        if (phase == Phase::kWaiting) return kKept;
        if (phase == Phase::kReading && !reader->headDone()) return 2;
        if (now - phaseStart >= window && (slow || now - lastProgress >= window)) return 3;
        return kKept;
    }
    // Within a rank, the one that went longest without progress goes first:
    // one holding no request since its phase began, a slow one since it last moved.
    Clock::time_point EvictionAge(int rank) const { return rank == 3 ? lastProgress : phaseStart; }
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
    std::lock_guard<std::mutex> guard(loop_thread_lock_);
    loop_thread_ = std::thread(&QLNLoopbackGateway::Loop, this, Clock::now() + std::chrono::milliseconds(kTickMs));
    return true;
}

void QLNLoopbackGateway::Stop() {
    if (!running_) return;
    stopping_ = true;
    const uint64_t one = 1;
    ssize_t ignored = write(shared_->wake, &one, sizeof(one));
    (void)ignored;
    // The thread that runs the loop now, and the one it may hand over to
    // meanwhile (which sees stopping_ and ends at once).
    for (;;) {
        std::thread current;
        {
            std::lock_guard<std::mutex> guard(loop_thread_lock_);
            current = std::move(loop_thread_);
        }
        if (!current.joinable()) break;
        current.join();
    }
    // An answer the program has given already (a bet settled as the program
    // quits, say) is on its way through the IO thread: it is written before
    // the connections left waiting are told that the program is shutting down.
    FinishGivenAnswers();
    std::unordered_map<const Connection*, ConnectionPtr> connections;
    connections.swap(connections_);
    std::vector<CefRefPtr<CefResourceLoad>> loads;
    for (const auto& entry : connections) {
        Connection& connection = *entry.second;
        std::lock_guard<std::mutex> guard(connection.lock);
        connection.detached = true;
        if (connection.phase == Connection::Phase::kWaiting && connection.load) {
            // The client hears why its answer does not come, if its socket takes it.
            const std::string bytes = Serialize(ErrorReply(503, "The program is shutting down.", connection.reader->targetSoFar()), false);
            ssize_t sent = send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
        if (connection.load) loads.push_back(connection.load);
        connection.load = nullptr;
    }
    // Cancelled loads are waited for (briefly) so that the IO thread ends them
    // and lets their handlers go before the engine can shut down.
    for (const auto& load : loads) load->Cancel();
    for (const auto& load : loads) load->Wait(kLoopCancelWaitMs);
    for (const auto& entry : connections) {
        Connection& connection = *entry.second;
        std::lock_guard<std::mutex> guard(connection.lock);
        if (!connection.closed) close(connection.fd);
        connection.closed = true;
        connection.holdsPlace = false;
    }
    places_ = 0;
    lingering_ = 0;
    closed_.clear();
    close(listen_fd_);
    listen_fd_ = -1;
    shared_.reset();
    running_ = false;
}

void QLNLoopbackGateway::FinishGivenAnswers() {
    // The IO thread runs its tasks in order: once this one has run, so have
    // the load steps queued before it, whose ends write their answers.
    CefEngineThreads::RunAndWait(TID_IO, nullptr, kLoopCancelWaitMs);
}

size_t QLNLoopbackGateway::activeConnections() {
    return places_;
}

// ---- the loop ------------------------------------------------------------------

void QLNLoopbackGateway::Loop(Clock::time_point nextSweep) {
    pthread_setname_np(pthread_self(), "qln-gateway");
    auto taken = Clock::now();
    epoll_event events[64];
    while (!stopping_) {
        const auto untilSweep = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - Clock::now()).count();
        const int count = epoll_wait(shared_->epoll, events, 64, static_cast<int>(std::max<int64_t>(untilSweep, 0)));
        if (stopping_) break;
        for (int i = 0; i < count; ++i) {
            void* data = events[i].data.ptr;
            if (data == &wakeMarker) continue;
            if (data == &listenMarker) {
                Accept();
                continue;
            }
            // Open, or closed within this batch and still held by closed_.
            OnEvent(static_cast<Connection*>(data)->shared_from_this());
        }
        const auto now = Clock::now();
        if (listenPaused_ && now >= listenResume_) {
            epoll_event listening = {};
            listening.events = EPOLLIN;
            listening.data.ptr = &listenMarker;
            listenPaused_ = epoll_ctl(shared_->epoll, EPOLL_CTL_MOD, listen_fd_, &listening) != 0;
        }
        if (now >= nextSweep) {
            Sweep(now);
            nextSweep = now + std::chrono::milliseconds(kTickMs);
        }
        closed_.clear();
        if (now - taken >= std::chrono::milliseconds(options_.handOverMs)) {
            if (HandOver(nextSweep)) return;
            taken = now;  // none could start: tried again after another while
        }
    }
}

bool QLNLoopbackGateway::HandOver(Clock::time_point nextSweep) {
    std::lock_guard<std::mutex> guard(loop_thread_lock_);
    std::thread next;
    try {
        next = std::thread(&QLNLoopbackGateway::Loop, this, nextSweep);
    } catch (const std::system_error&) {
        return false;  // this thread loops on
    }
    // This thread's own handle, unless Stop has taken it to join it (it
    // then joins the next one too).
    if (loop_thread_.joinable()) loop_thread_.detach();
    loop_thread_ = std::move(next);
    return true;
}

void QLNLoopbackGateway::Accept() {
    // A few at a time: under a flood of connections the listener is never
    // drained, and the connections already open must have their turn.
    for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int failure = errno;
            // Out of descriptors is reported whether or not a connection
            // waits: one is freed only for a newcomer that is there.
            if ((failure == EMFILE || failure == ENFILE) && ConnectionWaiting() && OutOfDescriptors())
                continue;  // room made: the newcomer is taken now
            if (failure == ENOBUFS || failure == ENOMEM) PauseListener();
            return;  // none waiting (or a failure the next event retries)
        }
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        if (places_ >= budget_.places && !MakeRoom(Clock::now())) {
            Refuse(fd);
            continue;
        }
        // A request that came with the connection is read now: once it has
        // shown the session (or been answered), the connection is no longer
        // the first to make room for the newcomers behind it.
        if (ConnectionPtr connection = Register(fd, false, options_.readTimeoutMs, 0)) ReadSome(connection);
    }
}

QLNLoopbackGateway::ConnectionPtr QLNLoopbackGateway::Register(int fd, bool refused, int timeoutMs,
                                                               size_t drainLimit) {
    auto connection = std::make_shared<Connection>(fd, options_.limits, shared_);
    {
        std::lock_guard<std::mutex> guard(connection->lock);
        connection->Begin(refused ? Connection::Phase::kDraining : Connection::Phase::kReading, Clock::now(),
                          timeoutMs);
        connection->holdsPlace = !refused;
        connection->drainLimit = drainLimit;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.ptr = connection.get();
        if (epoll_ctl(shared_->epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            if (refused) --lingering_;
            return nullptr;
        }
        if (!refused) ++places_;
    }
    connections_.emplace(connection.get(), connection);
    return connection;
}

bool QLNLoopbackGateway::TakeLingerSlot() {
    size_t count = lingering_.load();
    do {
        if (count >= budget_.lingering) return false;
    } while (!lingering_.compare_exchange_weak(count, count + 1));
    return true;
}

bool QLNLoopbackGateway::OutOfDescriptors() {
    // One descriptor is freed for the newcomer at once: a lingering
    // connection's (its answer has been sent), else that of the one that may
    // best lose its place (an unproven one first).
    // A lingering one whose answer has been sent goes before one still sending.
    ConnectionPtr lingering;
    for (const auto& entry : connections_) {
        std::lock_guard<std::mutex> guard(entry.second->lock);
        if (!entry.second->holdsPlace && !entry.second->closed) {
            lingering = entry.second;
            if (entry.second->phase == Connection::Phase::kDraining) break;
        }
    }
    if (lingering) {
        Close(lingering);
        return true;
    }
    if (MakeRoom(Clock::now(), true)) return true;
    PauseListener();  // none may go
    return false;
}

bool QLNLoopbackGateway::ConnectionWaiting() const {
    pollfd listener = {listen_fd_, POLLIN, 0};
    return poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN) != 0;
}

void QLNLoopbackGateway::PauseListener() {
    // The listener stays ready while the queue holds connections it cannot
    // take: it is left alone for a moment instead of being tried in a spin.
    epoll_event none = {};
    none.data.ptr = &listenMarker;
    if (epoll_ctl(shared_->epoll, EPOLL_CTL_MOD, listen_fd_, &none) == 0) {
        listenPaused_ = true;
        listenResume_ = Clock::now() + std::chrono::milliseconds(kListenerPauseMs);
    }
}

bool QLNLoopbackGateway::MakeRoom(Clock::time_point now, bool outright) {
    const auto window = std::chrono::milliseconds(options_.headTimeoutMs);
    ConnectionPtr chosen;
    int chosenRank = Connection::kKept;
    Clock::time_point chosenAge;
    for (const auto& entry : connections_) {
        Connection& connection = *entry.second;
        std::lock_guard<std::mutex> guard(connection.lock);
        const int rank = connection.EvictionRank(now, window);
        if (rank == Connection::kKept) continue;
        const Clock::time_point age = connection.EvictionAge(rank);
        if (rank < chosenRank || (rank == chosenRank && age < chosenAge)) {
            chosen = entry.second;
            chosenRank = rank;
            chosenAge = age;
        }
    }
    if (!chosen) return false;
    {
        std::lock_guard<std::mutex> guard(chosen->lock);
        Connection& c = *chosen;
        // A request that came since the last answer (pipelined, or still unread
        // in the socket) may have been sent whole: it is answered, never dropped.
        const bool between = c.served && !c.received;
        const bool come = !c.early.empty() || (between && InputWaiting(c.fd));
        if (c.phase == Connection::Phase::kReading && (come || !between)) {
            // Its place went to a newer client within its request: told why.
            const Reply reply = come || outright ? ErrorReply(503, kTooManyConnections, TargetOf(c))
                                                 : ErrorReply(408, "Request timeout.", c.reader->targetSoFar());
            if (!outright) {
                AnswerAndClose(c, reply, now);
                LetGo(c);
                return true;
            }
            // Its descriptor is wanted now: the short answer is sent at once and
            // what the client sent is dropped, so the close does not reset it away.
            const std::string bytes = Serialize(reply, false);
            ssize_t ignored = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            shutdown(c.fd, SHUT_WR);
            char buffer[16384];
            size_t dropped = 0;
            ssize_t count = 0;
            while (dropped < kRefusedDrainBytes && (count = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
                dropped += static_cast<size_t>(count);
        }
    }
    // Between requests, or an answer hardly read: nothing to tell.
    Close(chosen);
    return true;
}

bool QLNLoopbackGateway::InputWaiting(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::string QLNLoopbackGateway::TargetOf(const Connection& connection) {
    std::string target = connection.reader->targetSoFar();
    if (!target.empty()) return target;
    if (connection.early.empty()) return PeekTarget(connection.fd);
    QLNHttpRequestReader reader;
    reader.feed(connection.early.data(), std::min<size_t>(connection.early.size(), 512));
    return reader.targetSoFar();
}

void QLNLoopbackGateway::Refuse(int fd) {
    // A short answer that fits the socket's buffer: sent without waiting.
    const std::string bytes = Serialize(ErrorReply(503, kTooManyConnections, PeekTarget(fd)), false);
    ssize_t ignored = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    shutdown(fd, SHUT_WR);
    // Closing now, with the request still unread or yet to come, would reset the
    // connection and the client would lose the answer: drain it for a while.
    if (!TakeLingerSlot()) {
        close(fd);
        return;
    }
    Register(fd, true, options_.refusedLingerMs, kRefusedDrainBytes);
}

void QLNLoopbackGateway::OnEvent(const ConnectionPtr& connection) {
    std::unique_lock<std::mutex> guard(connection->lock);
    if (connection->closed) return;
    const auto now = Clock::now();
    switch (connection->phase) {
        case Connection::Phase::kReading: {
            guard.unlock();
            ReadSome(connection);
            return;
        }
        case Connection::Phase::kWriting:
            Push(*connection, now);
            return;
        case Connection::Phase::kDraining: {
            char buffer[16384];
            for (;;) {
                const ssize_t count = recv(connection->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (count <= 0 || (connection->drained += static_cast<size_t>(count)) >= connection->drainLimit) {
                    guard.unlock();
                    Close(connection);
                    return;
                }
            }
            Arm(*connection);
            return;
        }
        case Connection::Phase::kWaiting:
            return;
    }
}

bool QLNLoopbackGateway::Take(Connection& c, const char* bytes, size_t count, Clock::time_point now) {
    if (!c.received) {
        // The first bytes of a request: from here the read deadline runs.
        c.received = true;
        if (c.served) c.Begin(Connection::Phase::kReading, now, options_.readTimeoutMs);
    }
    c.Moved(count, now);
    c.reader->feed(bytes, count);
    return c.judged || !c.reader->headDone() || c.reader->state() != QLNHttpRequestReader::kNeedMore ||
           JudgeHead(c, now);
}

void QLNLoopbackGateway::ReadSome(const ConnectionPtr& connection) {
    std::unique_lock<std::mutex> guard(connection->lock);
    Connection& c = *connection;
    if (c.closed || c.phase != Connection::Phase::kReading) return;
    char buffer[16384];
    size_t taken = 0;
    const auto now = Clock::now();
    if (!c.early.empty()) {
        // What came after the previous request: the next one begins there.
        std::string early;
        early.swap(c.early);
        taken = early.size();
        if (!Take(c, early.data(), early.size(), now)) return;
    }
    while (taken < kReadPerEvent && c.reader->state() == QLNHttpRequestReader::kNeedMore) {
        const ssize_t count = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (count <= 0) {
            // The client went (or the connection failed): nothing to answer.
            guard.unlock();
            Close(connection);
            return;
        }
        taken += static_cast<size_t>(count);
        if (!Take(c, buffer, static_cast<size_t>(count), now)) return;
    }
    if (c.reader->state() == QLNHttpRequestReader::kNeedMore) {
        Arm(c);
        return;
    }
    guard.unlock();
    Dispatch(connection);
}

bool QLNLoopbackGateway::JudgeHead(Connection& connection, Clock::time_point now) {
    const Verdict verdict = Screen(connection.reader->request());
    if (verdict.reply.status != 0) {
        // Refused (or the key's answer, which needs no body): answered at once,
        // and the body is never read.
        AnswerAndClose(connection, verdict.reply, now);
        return false;
    }
    connection.judged = true;
    connection.api = verdict.api;
    connection.proven = connection.proven || verdict.proven;
    return true;
}

void QLNLoopbackGateway::Dispatch(const ConnectionPtr& connection) {
    CefRefPtr<CefRequest> forwarded;
    {
        std::lock_guard<std::mutex> guard(connection->lock);
        Connection& c = *connection;
        const auto now = Clock::now();
        const QLNHttpRequestReader& reader = *c.reader;
        if (reader.state() == QLNHttpRequestReader::kError) {
            AnswerAndClose(c, ErrorReply(reader.errorStatus(), reader.errorText(), reader.targetSoFar()), now);
            return;
        }
        const QLNHttpRequest& request = reader.request();
        c.headOnly = request.method == "HEAD";
        c.keepAlive = !wantsClose(request);
        c.early = reader.surplus();  // the next request, answered after this one
        if (!c.judged) {
            const Verdict verdict = Screen(request);
            if (verdict.reply.status >= 400) {
                AnswerAndClose(c, verdict.reply, now);
                return;
            }
            c.proven = c.proven || verdict.proven;
            if (verdict.reply.status != 0) {
                c.out = Serialize(verdict.reply, c.headOnly, c.keepAlive);
                c.sent = 0;
                c.Begin(Connection::Phase::kWriting, now, options_.writeTimeoutMs);
                Push(c, now);
                return;
            }
            c.api = verdict.api;
        }
        c.Begin(Connection::Phase::kWaiting, now, options_.responseTimeoutMs);
        forwarded = Forward(request);
    }
    // The one hand-off: the IO thread loads the request and, at its end, writes
    // the answer itself. A request that the handler's factory answers at once
    // from memory (the page's polls) is loaded here instead, within Start: no
    // thread hop each way, and no more work for this thread than the handler's
    // own (its reply is moved through to the socket, not copied); anything
    // that may wait still goes to the engine.
    // Started without the connection's lock, which the load's end takes.
    std::weak_ptr<Connection> weak = connection;
    CefResourceLoad::Options options;
    options.hereWhenAtOnce = true;
    options.handOverBody = true;
    options.onEnd = [this, weak](CefLoadResult& result) {
        ConnectionPtr ended = weak.lock();
        if (!ended) return;
        std::lock_guard<std::mutex> hold(ended->lock);
        // A load that timed out was answered 504 already; a stopped gateway is gone.
        if (ended->detached || ended->closed || ended->phase != Connection::Phase::kWaiting) return;
        ended->load = nullptr;
        const auto at = Clock::now();
        Reply reply = FromResult(std::move(result), ended->api);
        ended->out = SerializeHead(reply, ended->keepAlive);
        if (!ended->headOnly) {
            ended->body = reply.sharedBody ? std::move(reply.sharedBody)
                                           : std::make_shared<const std::string>(std::move(reply.body));
        }
        ended->sent = 0;
        ended->Begin(Connection::Phase::kWriting, at, options_.writeTimeoutMs);
        Push(*ended, at);
    };
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(forwarded, options);
    std::lock_guard<std::mutex> guard(connection->lock);
    // Kept for cancelling while it runs (only this thread starts another request
    // or closes the connection, so a phase still waiting is this load's).
    if (connection->phase == Connection::Phase::kWaiting) connection->load = load;
}

void QLNLoopbackGateway::AnswerAndClose(Connection& connection, const Reply& reply, Clock::time_point now) {
    connection.keepAlive = false;
    connection.out = Serialize(reply, false, false);
    connection.body.reset();
    connection.sent = 0;
    connection.Begin(Connection::Phase::kWriting, now, options_.writeTimeoutMs);
    Push(connection, now);
}

void QLNLoopbackGateway::Push(Connection& connection, Clock::time_point now) {
    static const std::string none;
    const std::string& out = connection.out;
    const std::string& body = connection.body ? *connection.body : none;
    while (connection.sent < out.size() + body.size()) {
        iovec parts[2];
        msghdr message = {};
        message.msg_iov = parts;
        if (connection.sent < out.size()) {
            parts[message.msg_iovlen++] = {const_cast<char*>(out.data()) + connection.sent,
                                           out.size() - connection.sent};
        }
        const size_t bodySent = connection.sent > out.size() ? connection.sent - out.size() : 0;
        if (bodySent < body.size()) {
            parts[message.msg_iovlen++] = {const_cast<char*>(body.data()) + bodySent, body.size() - bodySent};
        }
        const ssize_t count = sendmsg(connection.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Arm(connection);  // the loop sends the rest
            return;
        }
        if (count <= 0) {
            // The client is gone.
            Shut(connection);
            return;
        }
        connection.sent += static_cast<size_t>(count);
        connection.Moved(static_cast<size_t>(count), now);
    }
    std::string().swap(connection.out);
    connection.body.reset();
    connection.served = true;
    NextPhase(connection, connection.keepAlive, now);
}

void QLNLoopbackGateway::NextPhase(Connection& connection, bool reading, Clock::time_point now) {
    if (reading) {
        connection.reader.reset(new QLNHttpRequestReader(options_.limits));
        // Bytes of the next request came with this one (pipelining): it has
        // arrived, so the connection is not idle (never closed without a word)
        // and the read time-out runs.
        connection.received = !connection.early.empty();
        connection.judged = false;
        connection.Begin(Connection::Phase::kReading, now,
                         connection.received ? options_.readTimeoutMs : options_.idleTimeoutMs);
    } else {
        // Let the client read the answer before the connection goes: stop
        // sending, then drop what it still sends for a moment.
        connection.early.clear();
        shutdown(connection.fd, SHUT_WR);
        Linger(connection, now, kCloseLingerMs, kCloseDrainBytes);
    }
    Arm(connection);
}

void QLNLoopbackGateway::LetGo(Connection& connection) {
    if (!connection.holdsPlace || connection.closed) return;
    if (!TakeLingerSlot()) {
        Shut(connection);
        return;
    }
    connection.holdsPlace = false;
    --places_;
}

void QLNLoopbackGateway::Shut(Connection& connection) {
    if (connection.closed || connection.detached) return;
    connection.closed = true;
    --(connection.holdsPlace ? places_ : lingering_);
    connection.holdsPlace = false;
    std::string().swap(connection.out);
    connection.body.reset();
    connection.early.clear();
    epoll_ctl(connection.shared->epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    close(connection.fd);
}

void QLNLoopbackGateway::Linger(Connection& connection, Clock::time_point now, int lingerMs, size_t drainLimit) {
    LetGo(connection);
    if (connection.closed) return;
    connection.reader.reset(new QLNHttpRequestReader(options_.limits));
    std::string().swap(connection.out);
    connection.body.reset();
    connection.drainLimit = drainLimit;
    connection.drained = 0;
    connection.Begin(Connection::Phase::kDraining, now, lingerMs);
}

void QLNLoopbackGateway::Arm(Connection& connection) {
    if (connection.closed || connection.detached) return;
    epoll_event event = {};
    event.events = (connection.phase == Connection::Phase::kWriting ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    // The next request has arrived already: the socket's being writable (it is
    // at once) brings the loop to read it.
    if (connection.phase == Connection::Phase::kReading && !connection.early.empty())
        event.events |= EPOLLOUT;
    event.data.ptr = &connection;
    epoll_ctl(connection.shared->epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void QLNLoopbackGateway::Sweep(Clock::time_point now) {
    const int window = std::max(options_.headTimeoutMs, 100);
    std::vector<ConnectionPtr> finished;
    for (const auto& entry : connections_) {
        std::unique_lock<std::mutex> guard(entry.second->lock);
        Connection& c = *entry.second;
        if (c.closed) {
            finished.push_back(entry.second);  // shut on another thread
            continue;
        }
        if (elapsedMs(c.markTime, now) >= window) {
            // The rate over the last window, for eviction.
            const size_t moved = c.phaseBytes - c.markBytes;
            c.slow = moved * 1000 < options_.minBytesPerSecond * static_cast<size_t>(elapsedMs(c.markTime, now));
            c.markTime = now;
            c.markBytes = c.phaseBytes;
        }
        if (now < c.deadline) continue;
        switch (c.phase) {
            case Connection::Phase::kReading:
                if (c.served && !c.received) {
                    finished.push_back(entry.second);  // idle too long between requests
                } else {
                    // Nothing, or not the whole request, within the read time-out.
                    AnswerAndClose(c, ErrorReply(408, "Request timeout.", c.reader->targetSoFar()), now);
                }
                break;
            case Connection::Phase::kWaiting: {
                CefRefPtr<CefResourceLoad> load = c.load;
                c.load = nullptr;
                AnswerAndClose(c, ErrorReply(504, "The program did not answer in time.", c.reader->targetSoFar()), now);
                guard.unlock();
                // The IO thread ends it (the handler's Cancel) and lets it go.
                if (load) load->Cancel();
                break;
            }
            case Connection::Phase::kWriting:
            case Connection::Phase::kDraining:
                finished.push_back(entry.second);
                break;
        }
    }
    for (const ConnectionPtr& connection : finished) Close(connection);
}

void QLNLoopbackGateway::Close(ConnectionPtr connection) {
    CefRefPtr<CefResourceLoad> load;
    {
        std::lock_guard<std::mutex> guard(connection->lock);
        Shut(*connection);
        load = connection->load;
        connection->load = nullptr;
    }
    if (load) load->Cancel();
    closed_.push_back(connection);
    connections_.erase(connection.get());
}
