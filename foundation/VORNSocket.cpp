#include "foundation/VORNSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/vornConfig.h"
#include "foundation/vornHTTPReplyReader.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"

namespace {

// Each operator>> call returns at most this many bytes; a plain recv asks for one byte less.
constexpr int kReadBufferSize = 65536;
// A plain send passes at most this many bytes to one send() call, so a large request goes out in
// several pieces.
constexpr int kSendPieceSize = 65536;
// The longest a plain send waits for the socket to become writable before each piece; the "2
// seconds" failure text depends on this value.
constexpr int kSendWaitMs = 2000;
// Requested size for both the kernel send buffer and the kernel receive buffer of each new socket.
constexpr int kSocketBufferSize = 65536;
// With SO_LINGER enabled, close() may block for up to this many seconds while unsent data drains.
constexpr int kLingerSeconds = 20;

// Uses the steady clock so that changes to the wall clock cannot move deadlines; only differences
// between two calls carry meaning.
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How often a wait that an abort may end looks at it (a connect in progress
// is not ended by shutting its socket down).
constexpr int kAbortCheckMs = 50;

// Waits for `events` on `fd` up to `timeoutMs`, repeating an interrupted wait
// with the time that is left, and ending early (as a time-out) once `abort`
// has been aborted. Returns poll's result; `revents` gets the events.
int waitFor(int fd, short events, int timeoutMs, short& revents, const VORNAbort* abort = nullptr) {
    // The deadline is fixed once, so a retry after EINTR or after a short slice only gets the time
    // that is left. For example, 120 ms with an abort gives polls of 50, 50 and 20 ms.
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        pollfd entry{fd, events, 0};
        int left = int(deadline - nowMs());
        // Clamped to zero because a negative poll time-out means waiting forever; an overdue
        // deadline instead polls once without waiting.
        if (left < 0) left = 0;
        // Checked before every slice. The 0 it returns looks like a time-out, so open() asks the
        // abort itself to tell ECANCELED apart from ETIMEDOUT.
        if (abort && abort->aborted()) return 0;
        // Without an abort a single poll covers the whole remaining time.
        const int slice = abort ? std::min(left, kAbortCheckMs) : left;
        const int rc = ::poll(&entry, 1, slice);
        if (rc < 0 && errno == EINTR) continue;
        // A slice that ran out while time remains loops again; only a final slice that gets no
        // event (slice equal to left) is a real time-out.
        if (rc == 0 && slice < left) continue;
        // revents is written only here, so on a time-out it still holds whatever the caller put in
        // it.
        revents = entry.revents;
        return rc;
    }
}

std::once_flag gLibraryOnce;

// Runs once per process before the first TLS connection.
void initialiseTLSLibrary() {
    // call_once makes concurrent first callers wait until initialisation has finished, so none of
    // them starts a handshake early.
    std::call_once(gLibraryOnce, [] {
        // TLS writes go through write(); a peer that has closed must give an error
        // text, not end the process with SIGPIPE.
        struct sigaction current {};
        // Only the default disposition is replaced; a SIGPIPE handler that the program installed
        // stays in place.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
        // No clean-up at exit: detached threads may still be inside a TLS call then.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
        // Loading the error strings is what lets ERR_reason_error_string give openSSLReason
        // readable text.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

// The trusted authorities: the system's store plus the configured CA file, built
// once and shared by every TLS context (rebuilt when the configured file changes).
// Never destroyed: detached threads may still connect while the process exits.
struct TrustStore {
    // Serialises rebuilding and handing out the store between threads.
    std::mutex mutex;
    // The current store; owned here through one reference, and every context that took it holds
    // another.
    X509_STORE* store = nullptr;
    // The CA file path the current store was built from, compared on each call to detect a change.
    std::string caFile;
};

X509_STORE* acquireTrustStore() {
    // Allocated once and never deleted, so it outlives static destruction at exit.
    static TrustStore* const shared = new TrustStore;
    // The configured path is read before locking, so the configuration is not consulted while the
    // lock is held.
    const std::string caFile = vornConfig::instance()->caFile();
    std::lock_guard<std::mutex> guard(shared->mutex);
    // A store is built on first use or after the configured file changes; otherwise every caller
    // shares the existing one.
    if (!shared->store || caFile != shared->caFile) {
        X509_STORE* fresh = X509_STORE_new();
        // Returns null if no store can be made, and startTLS then leaves the context's own store
        // in place.
        if (!fresh) return nullptr;
        X509_STORE_set_default_paths(fresh);
        // An empty path means the system store alone. A file that fails to load is only logged,
        // and the system store is still used.
        if (!caFile.empty() && X509_STORE_load_file(fresh, caFile.c_str()) != 1) {
            vornLog::line(vornLog::Level::kWarning, std::string("Could not read the trusted certificate authorities of ") +
                                                        vornConfig::kCaFileVar + " from " + caFile);
        }
        // OpenSSL fills a certificate's extension cache on first use; doing it here,
        // under this lock, means handshakes on several threads only ever read it.
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(fresh);
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
                // Purpose -1 checks no particular purpose; the call is made only for its side
                // effect of filling the caches.
                X509_check_purpose(certificate, -1, 0);
            }
        }
        // Clears errors from loading so that a later openSSLReason does not report them as the
        // cause of a handshake failure.
        ERR_clear_error();
        // Contexts built on the old store keep it alive through their own references; this drops
        // only the shared one.
        if (shared->store) X509_STORE_free(shared->store);
        shared->store = fresh;
        shared->caFile = caFile;
    }
    // Each caller receives its own reference, which SSL_CTX_set_cert_store takes over and releases
    // when the context is freed.
    X509_STORE_up_ref(shared->store);
    return shared->store;
}

// True for IPv4 or IPv6 text; the buffer is sized for the larger of the two address forms.
bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Host names reach the request line and the TLS name check: letters, digits,
// ".", "-" and "_" only.
bool isValidHost(const std::string& host) {
    // 253 characters is the longest host name allowed; empty names are refused here too.
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Returns null for classes it does not know, and the caller then logs nothing extra.
const char* sslErrorClassLine(int errorClass) {
    switch (errorClass) {
        case SSL_ERROR_NONE:
            return "SSL_ERROR_NONE: The TLS/SSL I/O operation completed.";
        case SSL_ERROR_SSL:
            return "SSL_ERROR_SSL";
        case SSL_ERROR_WANT_READ:
            return "SSL_ERROR_WANT_READ";
        case SSL_ERROR_WANT_WRITE:
            return "SSL_ERROR_WANT_WRITE";
        case SSL_ERROR_WANT_X509_LOOKUP:
            return "SSL_ERROR_WANT_X509_LOOKUP";
        case SSL_ERROR_SYSCALL:
            return "SSL_ERROR_SYSCALL";
        case SSL_ERROR_ZERO_RETURN:
            return "SSL_ERROR_ZERO_RETURN: The TLS/SSL connection has been closed.";
        case SSL_ERROR_WANT_CONNECT:
            return "SSL_ERROR_WANT_CONNECT";
        case SSL_ERROR_WANT_ACCEPT:
            return "SSL_ERROR_WANT_ACCEPT";
        default:
            return nullptr;
    }
}

// The English text of the first queued OpenSSL error, or `fallback`.
std::string openSSLReason(const char* fallback) {
    // Only the first queued error is reported; the rest of the queue is discarded so it cannot
    // surface in a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : fallback;
}

// A failed plain send's errno and what it does: KEEP leaves the descriptor open, FORGET drops the
// descriptor number without closing it, and CLOSE closes the socket.
struct SendError {
    int error;
    enum Action { KEEP, FORGET, CLOSE } action;
    const char* text;
};

// What a failed plain send() does to the connection, and what it says.
const SendError kSendErrors[] = {
    {EINTR, SendError::KEEP,
     "Repeated efforts to send() all indicate that a signal interrupted the send() operation before any data "
     "was "
     "transmitted. Operation aborted."},
    {EIO, SendError::KEEP,
     "send() reported an I/O error while writing to the file system. Operation aborted."},
    {EBADF, SendError::FORGET,
     "Repeated efforts to send() all indicate that the socket argument to send() is not a valid file "
     "descriptor "
     "despite the fact that a new socket was opened to the destination. Operation aborted."},
    {EACCES, SendError::KEEP,
     "send() failed because the dulmar process is not running with appropriate privileges. Operation "
     "aborted."},
    {EFAULT, SendError::KEEP, "Data could not be accessed by send(). Operation aborted."},
    {EPIPE, SendError::CLOSE,
     "Repeated efforts to send() all indicate that the socket is shutdown for writing. Operation aborted."},
    {EAGAIN, SendError::KEEP,
     "Repeated efforts to send() all indicate that the operation would block. Operation aborted."},
    {ENOTSOCK, SendError::FORGET,
     "Repeated efforts to send() all indicate that the socket argument to send() does not refer to a socket. "
     "Operation aborted."},
    {EDESTADDRREQ, SendError::CLOSE,
     "Repeated efforts to send() all indicate that the socket is not connection-mode and that no peer "
     "address is "
     "set. Operation aborted."},
    {EMSGSIZE, SendError::KEEP,
     "The message is too large to be sent all at once (as the socket requires). Operation aborted."},
    {ENETDOWN, SendError::KEEP,
     "send() failed because the local interface used to reach the network destination is currently down. "
     "Operation aborted."},
    {ENETUNREACH, SendError::KEEP,
     "send() failed because no route to the network is present. Operation aborted."},
    {ECONNRESET, SendError::CLOSE,
     "Repeated efforts to send() all indicate that the connection to the host was forcibly closed by the "
     "host. "
     "Operation aborted."},
    {ENOBUFS, SendError::KEEP,
     "send() failed because insufficient resources were available in the system to perform the operation. "
     "Operation aborted."},
    {ENOTCONN, SendError::CLOSE,
     "Repeated efforts to send() all indicate that the socket is not connected or otherwise has not had the "
     "peer "
     "prespecified. Operation aborted."},
    {ENOSR, SendError::KEEP,
     "send() failed because there were insufficient STREAMS resources available for the operation to "
     "complete. "
     "Operation aborted."},
    {EOPNOTSUPP, SendError::KEEP,
     "send() indicates that the socket does not support the values set in flags. Operation aborted."},
};

// One text shared by all read failures; the cause is told apart only by lastError.
const char* const kReadErrorText = "A read error occurred on a socket connection. Connection dropped.";

}  // namespace

VORNSocket::VORNSocket() : maxReplyBytes(vornHTTPReplyReader::kDefaultMaxReplyBytes) {}

VORNSocket::~VORNSocket() {
    // The inflated data is released before the connection is shut down and closed.
    inflatedData.reset();
    closeSocket(true);
}

void VORNSocket::clearError() {
    // Clears only the recorded error; the connection itself is left as it is.
    lastError = 0;
    errorString.clear();
}

void VORNSocket::setTimeout(int seconds) {
    // Seconds become milliseconds. A non-positive value stores 0, which operator= later replaces
    // with the global default.
    setTimeoutMillis(seconds > 0 ? seconds * 1000 : 0);
}

void VORNSocket::setTimeoutMillis(int milliseconds) {
    timeoutMs = milliseconds > 0 ? milliseconds : 0;
    // Only TLS sockets need kernel time-outs; plain reads and writes are bounded by poll instead.
    if (fd != -1 && useTLS) applyIoTimeouts();
}

// TLS reads and writes run inside OpenSSL on a blocking descriptor; the kernel's
// own time-outs keep a silent peer from holding them (and the handshake) forever.
int VORNSocket::waitBudgetMs() const {
    // An exchangeDeadlineMs of 0 means no exchange is running, so every wait gets the full
    // time-out.
    if (exchangeDeadlineMs == 0) return timeoutMs;
    // The deadline was set from the time-out, so what is left never exceeds it.
    const long long left = exchangeDeadlineMs - nowMs();
    // For example, a deadline 1500 ms away gives 1500; a deadline already passed gives 0, so the
    // wait only polls once.
    return left <= 0 ? 0 : int(left);
}

void VORNSocket::applyIoTimeouts() {
    // A time-out of 0 falls back to gTimeout seconds.
    int ms = timeoutMs > 0 ? timeoutMs : gTimeout * 1000;
    // Within an HTTP exchange a blocking TLS call may take only what is left of it.
    if (exchangeDeadlineMs != 0) ms = std::max(1, std::min(ms, waitBudgetMs()));
    // Splits milliseconds into seconds and microseconds, so 2500 ms becomes {2, 500000}.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool VORNSocket::operator=(std::string url) {
    closeSocket(true);
    port = -1;
    host.clear();
    lastError = 0;
    inflatedData.reset();
    inflatedCapacity = 0;
    inflatedLength = 0;
    useTLS = false;
    tlsProfile = 1;
    peerClosed = false;
    // The first assignment with no time-out set takes the global default.
    if (timeoutMs == 0) timeoutMs = gTimeout * 1000;
    if (url.empty()) return false;

    struct Scheme {
        const char* prefix;
        int port;
        bool tls;
        int profile;
    };
    static const Scheme kSchemes[] = {
        {"http://", 80, false, 1},   {"https://", 443, true, 1},  {"https0://", 443, true, 0},
        {"https1://", 443, true, 1}, {"https2://", 443, true, 2}, {"https3://", 443, true, 3},
        {"https4://", 443, true, 4}, {"https5://", 443, true, 5},
    };
    // Schemes are matched on a lowercase copy, but the rest is cut from the original text so the
    // host keeps its case. With no scheme the port stays -1, so an explicit port is required.
    const std::string lower = ToLower(url);
    std::string rest = url;
    for (const Scheme& scheme : kSchemes) {
        const size_t length = std::strlen(scheme.prefix);
        if (lower.compare(0, length, scheme.prefix) == 0) {
            port = scheme.port;
            useTLS = scheme.tls;
            tlsProfile = scheme.profile;
            rest = url.substr(length);
            break;
        }
    }

    // The first colon separates host from port. ":8080" means localhost, and a trailing colon is
    // an error.
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        if (colon + 1 == rest.size()) {
            failConnection(EINVAL, "The address to connect to names no port after its colon.");
            return false;
        }
        port = AsInt(rest.c_str() + colon + 1);
        host = colon == 0 ? std::string("localhost") : rest.substr(0, colon);
    } else {
        host = rest;
    }
    // port is still -1 here when no scheme matched and no colon was given.
    if (host.empty() || port < 0) {
        failConnection(EINVAL, "The address to connect to names no host or no port.");
        return false;
    }
    if (port == 0 || port > 65535 || !isValidHost(host)) {
        failConnection(EINVAL, "The address to connect to has an invalid host name or port.");
        return false;
    }
    return open();
}

// Only records the error; the caller decides whether to close the socket.
void VORNSocket::failConnection(int error, const std::string& text) {
    lastError = error;
    errorString = text;
}

bool VORNSocket::open() {
    // closeSocket clears useTLS, so the scheme's choice is saved here and restored afterwards.
    const bool tls = useTLS;
    closeSocket(true);
    useTLS = tls;
    peerClosed = false;
    hostUnknown = false;
    if (host.empty() || port < 0) return false;

    addrinfo hints{};
    // Only IPv4 addresses are asked for.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Without a node name the resolver gives the loopback address.
    const char* node = (host == "localhost" || host == "127.0.0.1") ? nullptr : host.c_str();
    const std::string service = AsString(port, 10);
    addrinfo* addresses = nullptr;
    const int resolved = getaddrinfo(node, service.c_str(), &hints, &addresses);
    // A failed lookup sets hostUnknown and reports EHOSTUNREACH with the resolver's own text.
    if (resolved != 0 || !addresses) {
        if (addresses) freeaddrinfo(addresses);
        hostUnknown = true;
        failConnection(EHOSTUNREACH,
                       "Could not find the address of " + host + ": " + gai_strerror(resolved) + ".");
        return false;
    }

    const std::string endpoint = host + ":" + service;
    bool connected = false;
    int statusFlags = 0;
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        // Closes the previous attempt's descriptor, without a shutdown since it never connected.
        closeSocket(false);
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd == -1) {
            failConnection(errno, std::string("Could not create a socket: ") + std::strerror(errno) + ".");
            continue;
        }
        // Registers the descriptor with the current abort scope. A refusal means that work has
        // already been aborted, so no further address is tried.
        if (!enlist()) {
            failConnection(ECANCELED, "The call to " + endpoint + " was given up.");
            break;
        }
        statusFlags = fcntl(fd, F_GETFL, 0);
        const int bufferSize = kSocketBufferSize;
        const linger lingering{1, kLingerSeconds};
        // Non-blocking mode lets connect be bounded by poll. If any setup step fails, the loop
        // moves on to the next address.
        if (statusFlags == -1 || fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == -1 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) != 0) {
            failConnection(errno, std::string("Could not set up a socket: ") + std::strerror(errno) + ".");
            continue;
        }

        // Only the first address that reaches connect() is tried.
        int outcome = 0;
        // EINPROGRESS waits for writability and then reads SO_ERROR for the result; EINTR or
        // EAGAIN (from connect or from SO_ERROR) go round again within the same budget.
        for (;;) {
            if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) break;
            outcome = errno;
            if (outcome != EINPROGRESS && outcome != EINTR && outcome != EAGAIN) break;
            short revents = 0;
            // The wait uses the exchange budget, and passing abortGuard lets an abort end the wait
            // early.
            const int ready = waitFor(fd, POLLOUT, waitBudgetMs(), revents, abortGuard.get());
            if (ready == 0) {
                // A zero result means either the time ran out or the work was aborted; the abort
                // itself tells which.
                outcome = abortGuard && abortGuard->aborted() ? ECANCELED : ETIMEDOUT;
                break;
            }
            if (ready < 0) {
                outcome = errno;
                break;
            }
            int pending = 0;
            socklen_t length = sizeof pending;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
            outcome = pending;
            if (outcome != EAGAIN) break;
        }
        if (outcome == 0) {
            connected = true;
        } else if (outcome == ETIMEDOUT) {
            failConnection(ETIMEDOUT, "Could not connect to " + endpoint + " within the time-out.");
        } else {
            failConnection(outcome, "Could not connect to " + endpoint + ": " + std::strerror(outcome) + ".");
        }
        break;
    }
    freeaddrinfo(addresses);
    if (!connected) {
        // Restores the TLS choice so that a later open() retries in the same mode.
        closeSocket(false);
        useTLS = tls;
        return false;
    }
    // Blocking from here on. Requests go out in one write each, so small segments
    // (the TLS handshake's last flight, then the request) need not wait for an ACK.
    fcntl(fd, F_SETFL, statusFlags);
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (!useTLS) return true;
    return startTLS();
}

void VORNSocket::freeTLS() {
    // The session is freed before its context. peerSubject points into peerCertificate, so it is
    // only cleared.
    if (ssl) SSL_free(ssl);
    if (peerCertificate) X509_free(peerCertificate);
    if (sslContext) SSL_CTX_free(sslContext);
    if (outBio) BIO_free(outBio);
    ssl = nullptr;
    peerCertificate = nullptr;
    peerSubject = nullptr;
    sslContext = nullptr;
    outBio = nullptr;
}

bool VORNSocket::startTLS() {
    initialiseTLSLibrary();
    const std::string endpoint = host + ":" + AsString(port, 10);
    // Each handshake failure frees the TLS objects, closes the descriptor without a shutdown,
    // records the error and returns false.
    auto fail = [&](int error, const std::string& text) {
        freeTLS();
        closeSocket(false);
        failConnection(error, text);
        return false;
    };

    // A BIO on stdout that does not close stdout when it is freed.
    outBio = BIO_new_fp(stdout, BIO_NOCLOSE);
    sslContext = SSL_CTX_new(TLS_client_method());
    if (!sslContext) {
        std::fputs("Failed to create a new SSL context structure.\n", stdout);
        std::fflush(stdout);
        return fail(EPROTO, "Could not create a TLS context for " + endpoint + ".");
    }
    // Profile 1 keeps the library defaults. Every other profile forbids SSLv3, TLS 1.0 and TLS
    // 1.1, caps the version at 1.2 and allows a single cipher suite.
    if (tlsProfile == 1) {
        SSL_CTX_set_options(sslContext, 0);
    } else {
        SSL_CTX_set_options(sslContext, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
        SSL_CTX_set_cipher_list(sslContext, "ECDHE-RSA-AES128-GCM-SHA256");
        SSL_CTX_set_max_proto_version(sslContext, TLS1_2_VERSION);
    }
    // A close without close_notify reads as an orderly close; the HTTP framing
    // decides whether the reply was whole.
    SSL_CTX_set_options(sslContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(sslContext, SSL_SESS_CACHE_OFF);
    // The security level is the profile number itself, from 0 to 5.
    SSL_CTX_set_security_level(sslContext, tlsProfile);
    // With no callback, a failed verification ends the handshake; the reason is read afterwards
    // from SSL_get_verify_result.
    SSL_CTX_set_verify(sslContext, SSL_VERIFY_PEER, nullptr);
    if (X509_STORE* store = acquireTrustStore()) SSL_CTX_set_cert_store(sslContext, store);

    ssl = SSL_new(sslContext);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        return fail(EPROTO, "Could not create a TLS session for " + endpoint + ".");
    }
    // An address literal is checked against the certificate's IP entries. A name is sent as SNI
    // and checked against the certificate's names.
    if (isAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    // The kernel time-outs are set before the handshake, so SSL_connect on the blocking descriptor
    // cannot wait forever.
    applyIoTimeouts();

    // Clears the error queue and errno so that both reflect only this handshake.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(ssl);
    if (result != 1) {
        const int errorClass = SSL_get_error(ssl, result);
        const int systemError = errno;
        const long verification = SSL_get_verify_result(ssl);
        vornLog::line(vornLog::Level::kDebug, "Failed to establish SSL/TLS session.");
        if (const char* line = sslErrorClassLine(errorClass)) vornLog::line(vornLog::Level::kDebug, line);
        // Checks run in this order: refused certificate, kernel time-out, system error or closed
        // connection, and finally a protocol error.
        if (verification != X509_V_OK) {
            ERR_clear_error();
            return fail(EPROTO, "The TLS certificate of " + endpoint +
                                    " was refused: " + X509_verify_cert_error_string(verification) + ".");
        }
        // On a blocking descriptor, SO_RCVTIMEO or SO_SNDTIMEO running out shows up as EAGAIN or
        // EWOULDBLOCK.
        if (systemError == EAGAIN || systemError == EWOULDBLOCK) {
            ERR_clear_error();
            return fail(ETIMEDOUT,
                        "The TLS handshake with " + endpoint + " did not finish within the time-out.");
        }
        if (errorClass == SSL_ERROR_SYSCALL || errorClass == SSL_ERROR_ZERO_RETURN) {
            const std::string reason =
                openSSLReason(systemError ? std::strerror(systemError) : "connection closed");
            return fail(systemError ? systemError : ECONNRESET,
                        "The TLS handshake with " + endpoint + " failed: " + reason + ".");
        }
        return fail(EPROTO, "The TLS handshake with " + endpoint +
                                " failed: " + openSSLReason("protocol error") + ".");
    }

    // The "get1" call takes a reference of its own, which freeTLS releases.
    peerCertificate = SSL_get1_peer_certificate(ssl);
    if (!peerCertificate) {
        vornLog::line(vornLog::Level::kDebug, "Failed to retrieve certificate from server.");
        return fail(EPROTO, "The TLS server " + endpoint + " sent no certificate.");
    }
    // Borrowed from the certificate; it stays valid only while peerCertificate is held.
    peerSubject = X509_get_subject_name(peerCertificate);
    // Checking the level first avoids formatting the subject when debug logging is off.
    if (vornLog::enabled(vornLog::Level::kDebug))
        vornLog::line(vornLog::Level::kDebug, "TLS session with " + endpoint + ", certificate " + getPeerSubject());
    return true;
}

bool VORNSocket::enlist() {
    // With no current scope, abortGuard stays null and enlisting always succeeds.
    abortGuard = VORNAbort::current();
    if (!abortGuard || abortGuard->enlist(fd)) return true;
    abortGuard.reset();
    return false;
}

void VORNSocket::delist() {
    // Released only when a scope holds a descriptor; afterwards the guard is dropped either way.
    if (abortGuard && fd != -1) abortGuard->release(fd);
    abortGuard.reset();
}

// Delisting runs first, while fd still names this socket. shutdownFirst ends both directions
// before the close.
void VORNSocket::closeSocket(bool shutdownFirst) {
    delist();
    if (fd != -1) {
        // The session is freed before the descriptor closes; freeTLS then finds ssl null and frees
        // only the rest.
        if (useTLS && ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (shutdownFirst) ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (useTLS) {
            freeTLS();
            useTLS = false;
        }
    }
    fd = -1;
}

VORNSocket& VORNSocket::operator<<(std::string text) {
    // The send result is dropped, so callers read lastError and errorString to learn of a failure.
    send(text.data(), int(text.size()));
    return *this;
}

// Null or empty data counts as success. A closed socket returns false without recording any error.
bool VORNSocket::send(const char* data, int length) {
    if (fd == -1) return false;
    if (!data || length <= 0) return true;
    try {
        return useTLS ? sendTLS(data, length) : sendPlain(data, length);
    } catch (const std::exception& exception) {
        errorString = std::string("Exception: ") + exception.what();
        return false;
    }
}

// A single blocking SSL_write bounded by SO_SNDTIMEO. bytesWritten counts bytes on the wire, so
// TLS record overhead is included.
bool VORNSocket::sendTLS(const char* data, int length) {
    ERR_clear_error();
    errno = 0;
    BIO* const writeSide = SSL_get_wbio(ssl);
    const uint64_t before = writeSide ? BIO_number_written(writeSide) : 0;
    const int written = SSL_write(ssl, data, length);
    const int systemError = errno;
    // Counted from what reached the descriptor: a failed write that sent no
    // record left nothing behind.
    if (writeSide) bytesWritten += BIO_number_written(writeSide) - before;
    if (written == length) return true;
    const int errorClass = SSL_get_error(ssl, written);
    // EAGAIN here means the kernel send time-out ran out.
    if (systemError == EAGAIN || systemError == EWOULDBLOCK) {
        failConnection(ETIMEDOUT, "The TLS connection did not take the request within the time-out.");
    } else {
        const char* fallback = errorClass == SSL_ERROR_ZERO_RETURN ? "the connection was closed"
                               : systemError                       ? std::strerror(systemError)
                                                                   : "the connection failed";
        failConnection(systemError ? systemError : EPIPE,
                       "Could not send over the TLS connection: " + openSSLReason(fallback) + ".");
    }
    // Every failed TLS write closes the connection.
    closeSocket(true);
    return false;
}

// Waits for writability, then sends up to 64 KiB, and repeats. If each send goes through whole,
// 150000 bytes leave as 65536, 65536 and 18928.
bool VORNSocket::sendPlain(const char* data, int length) {
    errno = 0;
    while (length > 0) {
        short revents = 0;
        const int ready = waitFor(fd, POLLOUT, kSendWaitMs, revents);
        if (ready <= 0) {
            failConnection(ready == 0 ? ETIMEDOUT : errno,
                           "send() could not write within 2 seconds. Operation aborted.");
            closeSocket(true);
            return false;
        }
        // On error or hang-up the pending socket error is reported; if none is pending it counts
        // as EPIPE.
        if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending == 0) pending = EPIPE;
            failConnection(pending, std::string("send() found the connection failed: ") +
                                        std::strerror(pending) + ". Operation aborted.");
            closeSocket(true);
            return false;
        }
        const int piece = length < kSendPieceSize ? length : kSendPieceSize;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sends.
        const ssize_t sent = ::send(fd, data, size_t(piece), MSG_NOSIGNAL);
        if (sent > 0) {
            bytesWritten += uint64_t(sent);
            data += sent;
            length -= int(sent);
            continue;
        }
        // A send of zero bytes goes back to waiting rather than failing.
        if (sent == 0) continue;
        const int error = errno;
        lastError = error;
        // The first table entry with this errno chooses the text and the action. FORGET sets fd to
        // -1 without closing it.
        for (const SendError& entry : kSendErrors) {
            if (entry.error != error) continue;
            errorString = entry.text;
            if (entry.action == SendError::CLOSE) closeSocket(true);
            if (entry.action == SendError::FORGET) {
                delist();
                fd = -1;
            }
            return false;
        }
        // An errno not in the table is recorded, and the connection is left open.
        errorString = std::string("send() failed: ") + std::strerror(error) + ". Operation aborted.";
        return false;
    }
    return true;
}

// A close by the peer is recorded as ECONNRESET with the shared read text, and the socket is shut
// down and closed.
void VORNSocket::peerHasClosed() {
    peerClosed = true;
    lastError = ECONNRESET;
    errorString = kReadErrorText;
    closeSocket(true);
}

// Reads once. Empty text with no error set means nothing arrived within the budget, or OpenSSL
// wants to read or write again.
VORNSocket& VORNSocket::operator>>(std::string& text) {
    text.clear();
    if (fd == -1) return *this;

    // Bytes that OpenSSL already holds are read without waiting on the descriptor.
    if (!(useTLS && ssl && SSL_pending(ssl) > 0)) {
        short revents = 0;
        const int ready = waitFor(fd, POLLIN | POLLPRI, waitBudgetMs(), revents);
        if (ready == 0) return *this;  // quiet: no data, no error
        if (ready < 0 || (revents & POLLNVAL)) {
            lastError = ready < 0 ? errno : EBADF;
            errorString = kReadErrorText;
            closeSocket(false);
            return *this;
        }
        // POLLIN, POLLHUP and POLLERR all go on to the read, which reports what happened.
    }

    std::string buffer;
    // Up to ten attempts to allocate the buffer. If all fail, the call returns empty text and
    // records no error.
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            buffer.resize(kReadBufferSize);
            break;
        } catch (const std::bad_alloc& exception) {
            std::fprintf(stderr, "bad_alloc caught: %s\n", exception.what());
        }
    }
    if (buffer.empty()) return *this;

    if (useTLS) {
        ERR_clear_error();
        errno = 0;
        // SSL_read blocks, bounded by the SO_RCVTIMEO that applyIoTimeouts set.
        const int count = SSL_read(ssl, &buffer[0], kReadBufferSize);
        if (count > 0) {
            text.assign(buffer, 0, size_t(count));
            return *this;
        }
        const int errorClass = SSL_get_error(ssl, count);
        const int systemError = errno;
        ERR_clear_error();
        // A request to read or write again leaves the connection open and returns no text.
        if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE) return *this;
        // A close_notify and an end of stream with no system error both count as the peer closing,
        // since SSL_OP_IGNORE_UNEXPECTED_EOF turns a bare end of stream into an orderly close.
        if (errorClass == SSL_ERROR_ZERO_RETURN || (errorClass == SSL_ERROR_SYSCALL && systemError == 0)) {
            peerHasClosed();
            return *this;
        }
        lastError = systemError ? systemError : EPROTO;
        errorString = kReadErrorText;
        closeSocket(true);
        return *this;
    }

    ssize_t count;
    do {
        // Interrupted receives are repeated; each call asks for at most 65535 bytes.
        count = ::recv(fd, &buffer[0], kReadBufferSize - 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        text.assign(buffer, 0, size_t(count));
        return *this;
    }
    if (count == 0) {
        peerHasClosed();
        return *this;
    }
    // EAGAIN or EWOULDBLOCK leaves the connection open and returns empty text.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return *this;
    lastError = errno;
    errorString = kReadErrorText;
    closeSocket(true);
    return *this;
}

// A quick check of an idle connection: one poll of 1 ms. Silence from poll, or a poll failure,
// counts as alive.
bool VORNSocket::checkConnectionIsValid() {
    errno = 0;
    // With no descriptor the answer is false; closeSocket then only drops any abort registration.
    if (fd == -1) {
        closeSocket(true);
        return false;
    }
    pollfd entry{fd, POLLIN | POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 1);
    if (ready <= 0) return true;
    // An error, hang-up or invalid descriptor means the connection is dead, even if it is also
    // readable.
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (!(entry.revents & POLLIN)) return true;
    // Readable while idle: data (the connection lives) or the peer's close.
    char probe;
    // Peeking one byte: 0 means an orderly close, so false; data or -1 (for example EAGAIN) give
    // true.
    if (!useTLS) return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    // TLS: records that carry no data (session tickets, the close alert) come
    // before a close, so let OpenSSL look without blocking.
    const int statusFlags = fcntl(fd, F_GETFL, 0);
    // The descriptor is made non-blocking for the peek. If its flags cannot be changed, the
    // connection is assumed to be alive.
    if (statusFlags == -1 || fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == -1) return true;
    ERR_clear_error();
    errno = 0;
    const int peeked = SSL_peek(ssl, &probe, 1);
    const int errorClass = peeked > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, peeked);
    const int systemError = errno;
    ERR_clear_error();
    fcntl(fd, F_SETFL, statusFlags);
    if (peeked > 0 || errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE) return true;
    // Only EAGAIN or EINTR under a system-error class still counts as alive; a close alert or any
    // other error means dead.
    return errorClass == SSL_ERROR_SYSCALL && (systemError == EAGAIN || systemError == EINTR);
}

// Moves the descriptor and the TLS objects from other to this socket and nulls them in other, so
// other's destructor cannot free them. Other's abort registration is released, and this socket
// enlists in the current scope.
void VORNSocket::adoptConnection(VORNSocket& other) {
    if (&other == this) return;
    closeSocket(true);
    other.delist();
    fd = other.fd;
    // Time-outs and the exchange deadline are not copied; this socket keeps its own.
    port = other.port;
    host = other.host;
    useTLS = other.useTLS;
    tlsProfile = other.tlsProfile;
    peerClosed = false;
    ssl = other.ssl;
    sslContext = other.sslContext;
    peerCertificate = other.peerCertificate;
    peerSubject = other.peerSubject;
    outBio = other.outBio;
    other.fd = -1;
    other.useTLS = false;
    other.ssl = nullptr;
    other.sslContext = nullptr;
    other.peerCertificate = nullptr;
    other.peerSubject = nullptr;
    other.outBio = nullptr;
    // A connection taken by an aborted piece of work is not used (nor kept).
    if (fd != -1 && !enlist()) closeSocket(false);
    // This socket's own time-outs are applied to the adopted TLS descriptor.
    if (fd != -1 && useTLS) applyIoTimeouts();
}

// Sleeps using select with no descriptors. Negative microseconds mean 50 ms, and both values zero
// mean 500 µs. (0, 2500000) becomes {2, 500000}. Returns 0 after a full pause, or -1 if select
// fails.
int VORNSocket::takeABreak(int seconds, int microseconds) {
    if (seconds < 0) seconds = 0;
    if (microseconds < 0) microseconds = 50000;
    if (seconds == 0 && microseconds == 0) microseconds = 500;
    timeval pause{seconds + microseconds / 1000000, microseconds % 1000000};
    // With no descriptors, select only waits for the pause to end, or fails if a signal interrupts
    // it.
    const int rc = ::select(0, nullptr, nullptr, nullptr, &pause);
    return rc < 0 ? -1 : rc;
}

std::string VORNSocket::getPeerSubject() const {
    if (!peerSubject) return std::string();
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory) return std::string();
    // Prints the name into a memory BIO, then copies the text out by its length, since the BIO
    // data is not NUL-terminated.
    X509_NAME_print_ex(memory, peerSubject, 0, 0);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    std::string subject(data ? data : "", data ? size_t(length) : 0);
    BIO_free(memory);
    return subject;
}

std::string VORNSocket::getTLSVersion() const {
    // Empty once the session is gone, as after any close.
    return ssl ? SSL_get_version(ssl) : std::string();
}

std::string VORNSocket::getCipher() const {
    if (!ssl) return std::string();
    // A null name from OpenSSL becomes empty text.
    const char* name = SSL_get_cipher_name(ssl);
    return name ? name : std::string();
}
