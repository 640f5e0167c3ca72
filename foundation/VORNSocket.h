// The program's one network endpoint: a single TCP connection to one host and
// port, plain or TLS according to the scheme of the URL assigned to it, and the
// HTTP/1.1 exchange that the request client (httpQuery) and the engine
// stand-in's URL request (httpRequest) run over it.
//
// URL schemes: "http://" (plain, port 80), "https://" (TLS profile 1, port 443)
// and "https0://" to "https5://" (TLS profiles 0 and 2-5: TLS 1.2 with one cipher
// suite at the security level of the profile's number); a host, ":" and a port
// override the port. TLS always sends the server name, verifies the peer's
// certificate against the system's trust store plus the file named by
// QLN_CA_FILE (vornConfig), and checks the host name: a refused certificate
// fails the connection with a clear error text.
//
// Failures never throw: every operation reports through its result plus the
// stored system error number (getLastError) and an English text
// (getErrorString). A non-zero getLastError after an HTTP exchange marks a
// transport failure: no connection, a failed send or read, a reply cut short,
// malformed or over the size limit, a time-out, or a gzip body that does not
// inflate. Error texts never show request data.
//
// Ownership: the socket owns its descriptor, its TLS objects (from a successful
// handshake until the next close) and `inflatedData`. The request client reads
// `httpStatus`, `receivedBodyBytes`, `inflatedData` and `inflatedLength` after an exchange and may
// take the array by resetting it.
//
// Threads: no locks. A socket is used by one thread at a time; different sockets
// may be used on different threads at once (the TLS library is initialised once
// per process, the trust store is shared read-only).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "foundation/VORNAbort.h"
#include "foundation/vornHTTPReplyReader.h"

// Default time-out of every socket, in seconds.
inline constexpr int gTimeout = 60;

class VORNSocket {
public:
    VORNSocket();
    virtual ~VORNSocket();
    VORNSocket(const VORNSocket&) = delete;
    VORNSocket& operator=(const VORNSocket&) = delete;

    // Closes and resets the socket, reads scheme, host and port from `url` and
    // connects. True when connected (for TLS, the handshake done and the peer
    // verified). An empty text only closes and resets, and returns false.
    bool operator=(std::string url);
    // Connects to the current host and port with the current TLS choice.
    bool open();
    // Closes the connection (shutting it down in both directions first when
    // asked) and frees the TLS objects; afterwards getFd() is -1.
    void closeSocket(bool shutdownFirst);

    // Sends all bytes of the text; failures show in getFd, getLastError, getErrorString.
    VORNSocket& operator<<(std::string text);
    // Sends the bytes; true when all were sent. A null pointer or a length of 0
    // or less sends nothing and returns true; a closed socket returns false.
    bool send(const char* data, int length);
    // Clears `text`, waits up to the time-out for data, then reads once, at most
    // 64 KiB. A quiet connection gives an empty text without error; a closed or
    // failed connection gives an empty text, an error and a closed socket.
    VORNSocket& operator>>(std::string& text);

    // False when the socket is closed or the connection shows an error or has
    // been closed by the peer; true for an idle open connection.
    bool checkConnectionIsValid();

    int getFd() const { return fd; }
    // Limit of the connect wait, of each read wait and of TLS reads and writes.
    // An HTTP exchange (httpQuery) is bounded by it as a whole: connecting, the
    // handshake, sending and every read of the reply share the one limit.
    void setTimeout(int seconds);
    // The same limit in milliseconds, for callers that need less than a second.
    void setTimeoutMillis(int milliseconds);
    // The limit in whole seconds (rounded up).
    int getTimeout() const { return (timeoutMs + 999) / 1000; }
    // The limit in milliseconds (the default when none was set).
    int getTimeoutMillis() const { return timeoutMs > 0 ? timeoutMs : gTimeout * 1000; }
    std::string getErrorString() const { return errorString; }
    int getLastError() const { return lastError; }
    void clearError();
    // Header block of the last HTTP reply.
    std::string getResponseHeaders() const { return responseHeaders; }

    // Pauses the calling thread; needs no connection. Negative seconds count as
    // 0, negative microseconds as 50 ms, and a pause of 0 as 500 microseconds.
    // Returns 0 after the full pause and -1 when interrupted (a signal) or failed.
    static int takeABreak(int seconds, int microseconds);

    // One HTTP/1.1 request and its reply. `url` names only the endpoint (scheme,
    // host, optional ":" and port; empty: the current endpoint); `path` is the
    // request target; `query` is the query string for GET and the body for any
    // other method (sent as POST); `headers` is a block of complete lines, each
    // ending in CR LF, without "Host" (a body needs "Content-Length" from the
    // caller). Reuses the open connection when it goes to the same endpoint with
    // the same TLS choice. Returns the body (empty for a gzip reply, whose
    // inflated bytes are in inflatedData, and on failure); sets httpStatus to the
    // reply's status code, or -1 (no host), -2 (not sent), 0 (no status line).
    std::string httpQuery(std::string url, std::string path, std::string& query, std::string headers,
                          std::string method);
    // httpQuery with the method "POST".
    std::string httpPostQuery(std::string url, std::string path, std::string& body, std::string headers);
    // One HTTP/1.1 request sent as a browser sends it: `method` as given (an HTTP
    // token, else nothing is sent: EINVAL, httpStatus -2), `target` the path with
    // its query, "Host" with the port unless it is the scheme's own, `headers` as
    // for httpQuery (a body needs "Content-Length" from the caller), `body` after
    // them for any method. A reply that names no framing runs until the close;
    // the reply to HEAD ends with its header block.
    // Connection, time-out, limits, gzip and results as for httpQuery.
    std::string httpRequest(std::string url, const std::string& method, const std::string& target,
                            const std::string& headers, const std::string& body);
    // Whether `method` may stand on a request line: one or more token characters.
    static bool isMethodToken(const std::string& method);

    // Whether any byte of the last HTTP request reached the connection. False
    // after a failure before the first byte (no connection, a failed handshake,
    // a send refused at once): such a request provably never left this machine.
    bool requestWritten() const { return requestWasWritten; }
    // Whether the last HTTP request was written and its connection then ended
    // by the peer (a close or a reset) before any byte of a reply came; not after
    // a time-out, whose request the server may still be working on.
    bool closedBeforeReply() const { return closedUnanswered; }
    // Whether the last exchange failed because the host's name has no address.
    bool hostNotFound() const { return hostUnknown; }
    // Why the reply of the last exchange failed, as its reader judged it
    // (NO_FAULT when it did not fail there).
    vornHTTPReplyReader::Fault replyFault() const { return replyFaultKind; }

    // The pool key of an endpoint URL as httpQuery reads it: the scheme of its
    // TLS profile ("https://", "https0://", ...; none for plain HTTP), host, ":"
    // and port (the scheme's default when none is given). Empty for an empty URL.
    static std::string endpointKeyOf(const std::string& url);
    // The same key for the open connection; empty while closed.
    std::string endpointKey() const;
    // Takes over the open connection of `other` (descriptor, TLS session,
    // endpoint), closing this socket's own first; `other` is left closed. This
    // socket keeps its own time-out, which is applied to the connection.
    void adoptConnection(VORNSocket& other);

    // The connection as the last URL assignment set it.
    const std::string& getHost() const { return host; }
    int getPort() const { return port; }
    bool isTLS() const { return useTLS; }
    int getTLSProfile() const { return tlsProfile; }
    // Of the open TLS connection (empty otherwise): the peer's subject name, the
    // protocol version ("TLSv1.2") and the cipher suite name.
    std::string getPeerSubject() const;
    std::string getTLSVersion() const;
    std::string getCipher() const;

    // Largest reply (header block and body) and largest inflated body an HTTP
    // exchange accepts; larger replies are transport failures.
    void setMaxReplyBytes(size_t bytes) { maxReplyBytes = bytes; }
    size_t getMaxReplyBytes() const { return maxReplyBytes; }

    // Results of the last HTTP exchange, read directly by the request client.
    int httpStatus = 0;
    // Server clock from the reply's "Date:" header, else the local clock when the
    // header block arrived.
    time_t serverTime = 0;
    // Body bytes of the last reply as they arrived (without chunk framing, before
    // a gzip body is inflated); 0 until a whole reply has arrived.
    size_t receivedBodyBytes = 0;
    // Inflated body of the last gzip reply, followed by a zero byte; null otherwise.
    std::unique_ptr<unsigned char[]> inflatedData;
    uint32_t inflatedCapacity = 0;
    uint32_t inflatedLength = 0;

private:
    bool startTLS();
    void freeTLS();
    void failConnection(int error, const std::string& text);
    void applyIoTimeouts();
    bool sendPlain(const char* data, int length);
    bool sendTLS(const char* data, int length);
    void peerHasClosed();
    void checkBeforeSending();
    std::string endpointUrl(bool tls) const;
    // The exchange behind httpQuery and httpRequest: chooses the connection, sends
    // what `compose` writes once it is chosen, and reads the reply (as a browser
    // reads it when `browserReading`).
    std::string exchange(std::string url, const std::string& method, bool browserReading,
                         const std::function<std::string()>& compose);
    // The wait allowed now: the time-out, or less when an HTTP exchange's
    // deadline comes sooner (0 once it has passed).
    int waitBudgetMs() const;
    // The descriptor joins the calling thread's abort (VORNAbort::current),
    // if any; false when that has been aborted already (the descriptor is
    // closed then). Left before the descriptor is closed or handed on.
    bool enlist();
    void delist();

    int fd = -1;
    // The abort the descriptor is enlisted with (VORNAbort), while it is.
    std::shared_ptr<VORNAbort> abortGuard;
    int port = -1;
    std::string host;
    int lastError = 0;
    int timeoutMs = gTimeout * 1000;
    std::string errorString;
    std::string responseHeaders;
    int tlsProfile = 1;
    bool useTLS = false;
    bool peerClosed = false;  // the last read saw the peer close the connection
    bool requestWasWritten = false;
    bool closedUnanswered = false;
    bool hostUnknown = false;
    vornHTTPReplyReader::Fault replyFaultKind = vornHTTPReplyReader::NO_FAULT;
    // Bytes handed to the connection since it was opened (plain) or through the
    // TLS session's write side; how a failed send tells "nothing left" apart.
    uint64_t bytesWritten = 0;
    // Monotonic milliseconds by which the running HTTP exchange must end; 0 when
    // none runs (each wait then gets the whole time-out).
    long long exchangeDeadlineMs = 0;
    size_t maxReplyBytes;
    BIO* outBio = nullptr;
    X509* peerCertificate = nullptr;
    X509_NAME* peerSubject = nullptr;  // part of peerCertificate
    SSL_CTX* sslContext = nullptr;
    SSL* ssl = nullptr;
};
