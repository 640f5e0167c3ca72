// Frames one HTTP/1.1 reply from the bytes of a connection as they arrive, and
// inflates gzip bodies. The socket's HTTP exchange feeds it every piece it reads
// and stops reading once the reader is no longer NEED_MORE; the reader knows
// nothing of sockets, so the framing can be tested and fuzzed byte by byte.
//
// Framing: chunked transfer coding, else "Content-Length", else a reply that runs
// until the connection closes ("Connection: close", or, once asked with
// readUnframedToClose, a reply that names no framing at all, as HTTP/1.1 reads
// it). Header names are matched without regard to case. A reply that ends early
// (a closed connection before the announced length or the last chunk) is a
// failure, never a short success; fault() tells the kinds of failure apart.
//
// Hostile input: the whole reply (header block included) is bounded by the
// limit given to the constructor, the header block by kMaxHeaderBytes, and an
// inflated body by the limit passed to vornInflate; malformed framing fails with
// an English text that never quotes the reply.
//
// Threads: no locks; one reader serves one reply on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class vornHTTPReplyReader {
public:
    enum State {
        NEED_MORE,  // feed more bytes (or call closed() when the peer closed)
        COMPLETE,   // the reply is whole; body() holds it
        UNFRAMED,   // the header block names no framing: no body can be read
        FAILED,     // malformed, too large, or cut short: error() says why
    };

    // What made a reply FAILED.
    enum Fault {
        NO_FAULT,
        CLOSED_EMPTY,      // the connection closed before any byte
        CLOSED_IN_HEADER,  // the connection closed within the header block
        CUT_SHORT,         // the connection closed before the announced length or the last chunk
        HEADER_TOO_LARGE,  // the header block is longer than kMaxHeaderBytes
        TOO_LARGE,         // the reply (or its announced length) is over the reader's limit
        BAD_LENGTH,        // "Content-Length" is not a number
        BAD_CHUNK,         // a chunk size line or a chunk's line end is malformed
    };

    static constexpr size_t kDefaultMaxReplyBytes = size_t(256) << 20;
    static constexpr size_t kMaxHeaderBytes = size_t(256) << 10;

    explicit vornHTTPReplyReader(size_t maxReplyBytes = kDefaultMaxReplyBytes);
    vornHTTPReplyReader(const vornHTTPReplyReader&) = delete;
    vornHTTPReplyReader& operator=(const vornHTTPReplyReader&) = delete;

    // Takes the next bytes of the connection. Bytes that arrive after the end of
    // the reply are not part of it and make the connection unfit for reuse.
    State feed(const char* data, size_t length);
    // The peer closed the connection in an orderly way: completes a reply that
    // runs until the close; any other unfinished reply fails as cut short.
    State closed();

    // From now on a header block that names no framing starts a body that runs
    // until the close, instead of making the reply UNFRAMED.
    void readUnframedToClose() { unframedToClose = true; }
    // The reply ends with its header block whatever it announces (the reply to a
    // HEAD request); bytes after it make the connection unfit for reuse.
    void expectNoBody() { noBody = true; }

    State state() const { return current; }
    // True once anything at all has arrived.
    bool receivedAny() const { return received > 0; }
    bool headerComplete() const { return haveHeader; }
    // The header block, status line included, up to and including its empty line.
    const std::string& headerBlock() const { return header; }
    // The trimmed value of the first header line named `name` (any case); false
    // when there is none.
    bool headerValue(const char* name, std::string& value) const;
    // The status line's code once its line has arrived; 0 before, or when the
    // line has no number after its eighth character.
    int status() const { return statusCode; }
    // The body so far (the whole body once COMPLETE).
    const std::string& body() const { return bodyText; }
    std::string takeBody() { return std::move(bodyText); }
    // The reply's "Content-Encoding" names gzip.
    bool gzip() const { return gzipBody; }
    // After COMPLETE: the connection may carry another request (HTTP/1.1 without
    // "Connection: close", framed by length or chunks, nothing left over).
    bool reusable() const { return current == COMPLETE && keepAlive; }
    // Why the reply FAILED (or is UNFRAMED).
    const std::string& error() const { return errorText; }
    // The kind of failure (NO_FAULT unless FAILED).
    Fault fault() const { return faultKind; }
    // True when the failure is a size limit rather than malformed or short data.
    bool failedOnSize() const { return faultKind == TOO_LARGE || faultKind == HEADER_TOO_LARGE; }

    // Of a header block (as headerBlock gives it): the status line's reason text,
    // and every header line's name and trimmed value, in order.
    static std::string reasonOf(const std::string& block);
    static std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& block);

private:
    enum Framing { UNKNOWN, LENGTH, CHUNKED, UNTIL_CLOSE };

    State fail(Fault fault, const std::string& text);
    State parseHeader(size_t headerEnd);
    State takeBodyBytes(const char* data, size_t length);
    State decodeChunks();
    void noteStatusLine();

    const size_t maxReply;
    State current = NEED_MORE;
    size_t received = 0;
    std::string pending;  // bytes not yet framed: the header block being gathered, or chunked data
    size_t pendingPos = 0;
    bool haveHeader = false;
    bool statusSeen = false;
    std::string header;
    int statusCode = 0;
    Framing framing = UNKNOWN;
    uint64_t contentLength = 0;
    int64_t chunkSize = -1;  // size of the chunk whose data is awaited; -1 while a size line is awaited
    bool gzipBody = false;
    bool keepAlive = true;
    bool closeAnnounced = false;
    bool unframedToClose = false;
    bool noBody = false;
    Fault faultKind = NO_FAULT;
    std::string bodyText;
    std::string errorText;
};

// Inflates a gzip (or zlib) body into `output`, producing at most `maxOutput`
// bytes. False, with an English text in `error`, for data that does not inflate,
// that ends early, or that would exceed the limit; the size field of the gzip
// trailer only hints the first allocation and never exceeds what the compressed
// length can produce.
bool vornInflate(const std::string& input, size_t maxOutput, std::string& output, std::string& error);
