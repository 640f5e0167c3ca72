// BetfairStreamLink: one connection to the exchange's stream interface as a
// source of lines. It owns the socket (TLS by the URL's scheme) and the bytes
// received but not yet cut into lines; a line is the text before a CR LF. It
// knows nothing of markets, orders or the protocol's messages: the stream
// clients (BetfairMarket) send requests and take lines through it.
//
// Bounds: the bytes waiting for their CR LF are limited to the size given at
// construction; a peer that sends more without ending a line makes the read
// report kOverflow, so hostile or broken input cannot grow memory without end.
// Once every line of a burst is cut, storage beyond 64 KiB is given back.
//
// Threads: no locks; a link is used by the one stream thread that made it. The
// session token travels in a request sent through it; the link never writes a
// request or a line anywhere else.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/VORNSocket.h"

class BetfairStreamLink {
public:
    enum ReadResult {
        kData,      // bytes arrived (readOnce) or a whole line was cut (readLine)
        kQuiet,     // the wait ended without data; the connection is still open
        kDropped,   // the connection is closed (by the peer, an error, or before)
        kOverflow,  // more than the limit of bytes without a CR LF
    };

    explicit BetfairStreamLink(size_t maxPendingBytes);
    BetfairStreamLink(const BetfairStreamLink&) = delete;
    BetfairStreamLink& operator=(const BetfairStreamLink&) = delete;

    // Connects (and for TLS verifies the peer) within `timeoutMs`; true when connected.
    bool connect(const std::string& url, int timeoutMs);
    // Sends the request followed by CR LF; a failure shows on the next read.
    void send(const std::string& request);

    // Waits up to `timeoutMs` in all for data; appends what came to the pending
    // bytes. kQuiet only when the whole time passed without a byte.
    ReadResult readOnce(int timeoutMs);
    // Cuts the first complete line out of the pending bytes (without its CR LF);
    // false when no complete line is waiting.
    bool nextLine(std::string& line);
    // Waits up to `timeoutMs` in all for one complete line. kData with the line;
    // otherwise the reason the wait ended, and `line` holds the incomplete text
    // received meanwhile (taken out of the pending bytes).
    ReadResult readLine(std::string& line, int timeoutMs);
    // Forgets the pending bytes.
    void clearPending();
    size_t pendingBytes() const { return pending.size() - consumed; }

    bool isOpen() const { return socket.getFd() != -1; }
    // Closes the connection (and resets the socket).
    void drop();
    std::string errorText() const { return socket.getErrorString(); }
    void clearError() { socket.clearError(); }

private:
    // Forgets the cut bytes; storage a burst grew beyond the usual is freed.
    void emptyPending();

    VORNSocket socket;
    std::string pending;
    size_t consumed = 0;   // bytes of `pending` already cut into lines
    size_t searched = 0;   // bytes after `consumed` known to hold no CR LF
    size_t tailBytes = 0;  // bytes after the last CR LF received
    const size_t maxPending;
};
