/*
 * Frames an HTTP reply as its bytes come in, and inflates compressed bodies. feed gathers the
 * header block in pending and reads the status code as soon as the first line is whole.
 * parseHeader then picks the framing and passes the bytes already past the header either to
 * takeBodyBytes (a length, or until the close) or to decodeChunks, which keeps undecoded bytes in
 * pending with pendingPos as its read cursor. Once current is no longer NEED_MORE, further bytes
 * only clear keepAlive. closed, called when the peer closes, decides whether what arrived is
 * whole; vornInflate works separately on a finished body.
 */
#include "foundation/vornHTTPReplyReader.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "foundation/vornText.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims blanks, CR and LF included, from both ends of text[from, to), so header lines ending in
// "\r\n" lose their CR here.
std::string trimmed(const std::string& text, size_t from, size_t to) {
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    return text.substr(from, to - from);
}

// True when the comma-separated list `value` holds `token` (any case).
bool listHolds(const std::string& value, const char* token) {
    for (const std::string& piece : SplitString(value, ",")) {
        // Each item is trimmed before the case-blind comparison, so "keep-alive , Close" holds
        // "close".
        if (strcasecmp(Trim(piece, true).c_str(), token) == 0) return true;
    }
    return false;
}

bool isChunkHexDigit(char c) {
    // HexToNibble gives 255 for a character that is not a hexadecimal digit.
    return HexToNibble(c) != 255;
}

// Longest chunk size line (size and extension) accepted.
constexpr size_t kMaxChunkLine = 1024;

}  // namespace

vornHTTPReplyReader::vornHTTPReplyReader(size_t maxReplyBytes) : maxReply(maxReplyBytes) {}

// Records the fault and its text and moves to FAILED, returning the new state so callers can write
// `return fail(...)`.
vornHTTPReplyReader::State vornHTTPReplyReader::fail(Fault fault, const std::string& text) {
    faultKind = fault;
    errorText = text;
    current = FAILED;
    return current;
}

namespace {

// Calls `visit(name, value)` (both trimmed) for each header line of `block`, the
// status line skipped, until it returns false.
template <typename Visit>
void forEachField(const std::string& block, Visit visit) {
    // Starting at the first line end skips the status line. Lines with no colon before their end,
    // such as the closing empty line, are passed over; the colon search can run past the line,
    // hence the check against lineEnd.
    size_t lineStart = block.find('\n');
    while (lineStart != std::string::npos && lineStart + 1 < block.size()) {
        ++lineStart;
        size_t lineEnd = block.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = block.size();
        const size_t colon = block.find(':', lineStart);
        if (colon != std::string::npos && colon < lineEnd) {
            if (!visit(trimmed(block, lineStart, colon), trimmed(block, colon + 1, lineEnd))) return;
        }
        lineStart = lineEnd;
    }
}

}  // namespace

// Stops at the first matching name, so a repeated header yields its first value; value is left
// empty when nothing matches.
bool vornHTTPReplyReader::headerValue(const char* name, std::string& value) const {
    value.clear();
    bool found = false;
    forEachField(header, [&](const std::string& lineName, const std::string& lineValue) {
        if (strcasecmp(lineName.c_str(), name) != 0) return true;
        value = lineValue;
        found = true;
        return false;
    });
    return found;
}

std::vector<std::pair<std::string, std::string>> vornHTTPReplyReader::fieldsOf(const std::string& block) {
    std::vector<std::pair<std::string, std::string>> fields;
    forEachField(block, [&](const std::string& name, const std::string& value) {
        fields.emplace_back(name, value);
        return true;
    });
    return fields;
}

std::string vornHTTPReplyReader::reasonOf(const std::string& block) {
    // "HTTP/1.1 200 Reason text": what follows the code's blank.
    size_t lineEnd = block.find('\n');
    if (lineEnd == std::string::npos) lineEnd = block.size();
    const size_t versionEnd = block.find(' ');
    if (versionEnd == std::string::npos || versionEnd >= lineEnd) return std::string();
    // For "HTTP/1.1 404 Not Found\r\n", versionEnd is 8, codeEnd is 12, and the reason is "Not
    // Found" once its CR is trimmed. A line without a second blank gives an empty reason.
    const size_t codeEnd = block.find(' ', versionEnd + 1);
    if (codeEnd == std::string::npos || codeEnd >= lineEnd) return std::string();
    return trimmed(block, codeEnd + 1, lineEnd);
}

void vornHTTPReplyReader::noteStatusLine() {
    // The code follows the protocol version and its blank: the eighth character
    // on, within the first line, read once that line is whole.
    if (statusSeen) return;
    // statusSeen is set even when the line is too short, so a first line of eight characters or
    // fewer leaves the code at 0 and is not read again.
    const size_t lineEnd = pending.find('\n');
    if (lineEnd == std::string::npos) return;
    statusSeen = true;
    if (lineEnd <= 8) return;
    size_t at = 8;
    while (at < lineEnd && isBlank(pending[at])) ++at;
    // From "HTTP/1.1 200 OK\r", the blank at position 8 is skipped and "200 OK\r" goes to AsInt.
    statusCode = AsInt(pending.substr(at, lineEnd - at));
    // HTTP/1.0 closes after the reply unless the server says otherwise (checked with the headers).
    if (pending.compare(0, 8, "HTTP/1.0") == 0) keepAlive = false;
}

vornHTTPReplyReader::State vornHTTPReplyReader::feed(const char* data, size_t length) {
    // An empty piece changes nothing, not even keepAlive.
    if (length == 0) return current;
    if (current != NEED_MORE) {
        // Anything after the end of a reply leaves the connection in an unknown state.
        keepAlive = false;
        return current;
    }
    // Testing length first keeps maxReply - length from wrapping. With a limit of 100, 90 bytes
    // received and 20 more arriving, 90 > 80 fails. The count covers the header block as well as
    // the body.
    if (length > maxReply || received > maxReply - length) {
        return fail(TOO_LARGE, "The reply is larger than the limit of " + AsString(long(maxReply), 10) + " bytes.");
    }
    received += length;

    // After the header, a body framed by length or by the close bypasses pending and goes straight
    // to bodyText.
    if (haveHeader && framing != CHUNKED) return takeBodyBytes(data, length);

    pending.append(data, length);
    if (haveHeader) return decodeChunks();

    // Line ends left over from a previous reply on this connection are not part of this one.
    size_t skip = 0;
    while (skip < pending.size() && (pending[skip] == '\r' || pending[skip] == '\n')) ++skip;
    if (skip) pending.erase(0, skip);

    noteStatusLine();
    // The header ends at whichever blank line ends first, CRLF or bare LF: a "\n\n" at 40 (end 42)
    // beats a "\r\n\r\n" at 60 (end 64).
    const size_t crlf = pending.find("\r\n\r\n");
    const size_t lflf = pending.find("\n\n");
    size_t headerEnd = std::string::npos;
    if (crlf != std::string::npos) headerEnd = crlf + 4;
    if (lflf != std::string::npos && (headerEnd == std::string::npos || lflf + 2 < headerEnd))
        headerEnd = lflf + 2;
    if (headerEnd == std::string::npos) {
        if (pending.size() > kMaxHeaderBytes)
            return fail(HEADER_TOO_LARGE, "The reply's header block is longer than allowed.");
        return current;
    }
    // A blank line found past the limit still fails, since the block it closes is too long.
    if (headerEnd > kMaxHeaderBytes)
        return fail(HEADER_TOO_LARGE, "The reply's header block is longer than allowed.");
    return parseHeader(headerEnd);
}

vornHTTPReplyReader::State vornHTTPReplyReader::parseHeader(size_t headerEnd) {
    // The copy keeps the closing blank line; pending is emptied below and reused for chunked data.
    header = pending.substr(0, headerEnd);
    haveHeader = true;

    std::string value;
    // This runs after noteStatusLine, so "keep-alive" restores reuse for an HTTP/1.0 reply, while
    // "close" wins when both are listed. closeAnnounced later lets a reply with no length or
    // chunks run until the close.
    if (headerValue("Connection", value)) {
        if (listHolds(value, "close")) {
            keepAlive = false;
            closeAnnounced = true;
        } else if (listHolds(value, "keep-alive"))
            keepAlive = true;
    }
    if (headerValue("Content-Encoding", value)) {
        // Any value containing "gzip", in any case, sets the flag; inflating is left to the caller
        // through vornInflate.
        std::string lower = ToLower(value);
        gzipBody = lower.find("gzip") != std::string::npos;
    }

    std::string rest = pending.substr(headerEnd);
    pending.clear();
    pendingPos = 0;

    // With no body expected, the reply is complete at its blank line; bytes already past it leave
    // the connection's stream out of step.
    if (noBody) {
        if (!rest.empty()) keepAlive = false;
        current = COMPLETE;
        return current;
    }

    // Chunked coding takes precedence over a length, as HTTP/1.1 requires.
    if (headerValue("Transfer-Encoding", value) && ToLower(value).find("chunked") != std::string::npos) {
        framing = CHUNKED;
        pending = std::move(rest);
        return decodeChunks();
    }
    if (headerValue("Content-Length", value)) {
        // At most 19 digits keeps stoull from overflowing, since every 19-digit number is below
        // 2^64. Signs, blanks and an empty value fail as BAD_LENGTH.
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail(BAD_LENGTH, "The reply's Content-Length is not a number.");
        }
        contentLength = std::stoull(value);
        if (contentLength > maxReply) {
            return fail(TOO_LARGE, "The reply announces " + value + " bytes, more than the limit of " +
                        AsString(long(maxReply), 10) + ".");
        }
        framing = LENGTH;
        if (contentLength == 0) {
            if (!rest.empty()) keepAlive = false;
            current = COMPLETE;
            return current;
        }
        return takeBodyBytes(rest.data(), rest.size());
    }
    // current stays NEED_MORE here; the body grows through takeBodyBytes until closed() completes
    // it.
    if (closeAnnounced || unframedToClose) {
        framing = UNTIL_CLOSE;
        keepAlive = false;
        bodyText = std::move(rest);
        return current;
    }
    // UNFRAMED leaves faultKind at NO_FAULT, and only errorText explains it.
    errorText = "Header must have either Content-Length or Transfer-Encoding header.";
    keepAlive = false;
    current = UNFRAMED;
    return current;
}

vornHTTPReplyReader::State vornHTTPReplyReader::takeBodyBytes(const char* data, size_t length) {
    if (framing == UNTIL_CLOSE) {
        bodyText.append(data, length);
        return current;
    }
    // Bytes past the announced length are dropped and bar reuse. With a length of 10, 6 bytes held
    // and 7 arriving, missing is 4, so 4 are kept and 3 dropped.
    const uint64_t missing = contentLength - bodyText.size();
    if (length > missing) {
        keepAlive = false;
        length = size_t(missing);
    }
    bodyText.append(data, length);
    if (bodyText.size() == contentLength) current = COMPLETE;
    return current;
}

vornHTTPReplyReader::State vornHTTPReplyReader::decodeChunks() {
    for (;;) {
        if (chunkSize < 0) {
            // The line's length is checked before waiting for its end, so a size line that never
            // ends fails once it passes 1024 bytes instead of filling pending.
            const size_t lineEnd = pending.find('\n', pendingPos);
            const size_t lineLength = (lineEnd == std::string::npos ? pending.size() : lineEnd) - pendingPos;
            if (lineLength > kMaxChunkLine) return fail(BAD_CHUNK, "The reply's chunk size line is too long.");
            if (lineEnd == std::string::npos) break;
            size_t sizeEnd = pending.find(';', pendingPos);  // a chunk extension is ignored
            if (sizeEnd == std::string::npos || sizeEnd > lineEnd) sizeEnd = lineEnd;
            const std::string digits = trimmed(pending, pendingPos, sizeEnd);
            // At most 8 hexadecimal digits keeps the size within uint32_t, whose largest value is
            // FFFFFFFF.
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(), isChunkHexDigit)) {
                return fail(BAD_CHUNK, "The reply's chunk size is not a hexadecimal number.");
            }
            const uint32_t size = AsIntFromHex(digits);
            pendingPos = lineEnd + 1;
            if (size == 0) {
                // The last chunk. Only an empty trailer that has already arrived is
                // consumed; anything else stays unread, so the connection is not reused.
                const std::string after = pending.substr(pendingPos);
                if (after != "\r\n" && after != "\n") keepAlive = false;
                pending.clear();
                pendingPos = 0;
                current = COMPLETE;
                return current;
            }
            // The limit is checked as soon as the size is known, before the chunk's data is
            // awaited.
            if (bodyText.size() + size > maxReply) {
                return fail(TOO_LARGE, "The reply is larger than the limit of " +
                                           AsString(long(maxReply), 10) + " bytes.");
            }
            chunkSize = size;
        }
        // The chunk's data and the line end after it must have arrived.
        const size_t available = pending.size() - pendingPos;
        const size_t size = size_t(chunkSize);
        // available must exceed the size, because one byte past the data is needed to see the line
        // end. For a size of 5 and pending "hello\r\n", available is 7, the byte after the data is
        // CR, and 7 >= 7 lets the 2-byte line end be consumed.
        if (available <= size) break;
        const char after = pending[pendingPos + size];
        size_t lineEndLength = 0;
        if (after == '\n') {
            lineEndLength = 1;
        } else if (after == '\r') {
            if (available < size + 2) break;
            if (pending[pendingPos + size + 1] != '\n')
                return fail(BAD_CHUNK, "A chunk of the reply is not followed by a line end.");
            lineEndLength = 2;
        } else {
            return fail(BAD_CHUNK, "A chunk of the reply is not followed by a line end.");
        }
        bodyText.append(pending, pendingPos, size);
        pendingPos += size + lineEndLength;
        chunkSize = -1;
    }
    // Drop what has been decoded so that the buffer holds only undecoded bytes.
    if (pendingPos > 0 && (pendingPos == pending.size() || pendingPos > 65536)) {
        pending.erase(0, pendingPos);
        pendingPos = 0;
    }
    return current;
}

vornHTTPReplyReader::State vornHTTPReplyReader::closed() {
    // A reply whose state is already decided is unchanged by the close.
    if (current != NEED_MORE) return current;
    if (!haveHeader) {
        // received also counts stray line ends skipped before the status line, so they make the
        // failure CLOSED_IN_HEADER.
        if (!received) return fail(CLOSED_EMPTY, "The connection closed without a reply.");
        return fail(CLOSED_IN_HEADER, "The connection closed before the reply's header block was complete.");
    }
    if (framing == UNTIL_CLOSE) {
        current = COMPLETE;
        return current;
    }
    if (framing == CHUNKED) return fail(CUT_SHORT, "The connection closed before the reply's last chunk.");
    return fail(CUT_SHORT, "The connection closed after " + AsString(long(bodyText.size()), 10) + " of " +
                AsString(long(contentLength), 10) + " bytes of the reply's body.");
}

// Runs one inflate stream over the whole input. output is grown in place, trimmed to the produced
// length on success and emptied on failure.
bool vornInflate(const std::string& input, size_t maxOutput, std::string& output, std::string& error) {
    output.clear();
    error.clear();
    // avail_in is an unsigned int, so larger input cannot be handed to zlib in one piece.
    if (input.size() > UINT_MAX) {
        error = "The compressed body is too large.";
        return false;
    }
    z_stream stream{};
    // 15 window bits plus 32: a gzip or a zlib header is detected automatically.
    if (inflateInit2(&stream, 47) != Z_OK) {
        error = "The compressed body could not be inflated (zlib did not start).";
        return false;
    }
    // Deflate expands at most about 1032 to 1, so neither the trailer's size field
    // nor anything else can make the first allocation larger than the data allows.
    const size_t ceiling = std::min(maxOutput + 1, input.size() * 1032 + 1024);
    // The last four bytes, read little-endian, give the gzip trailer's size field. If it says
    // 5000, the first buffer is 5001 bytes; otherwise it is four times the input, and never below
    // 256.
    size_t first = input.size() * 4;
    if (input.size() >= 4) {
        const unsigned char* tail = reinterpret_cast<const unsigned char*>(input.data()) + input.size() - 4;
        const size_t announced =
            size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
        if (announced > 0) first = announced + 1;
    }
    output.resize(std::max<size_t>(256, std::min(first, ceiling)));

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = uInt(input.size());
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == output.size()) {
            if (output.size() >= ceiling) {
                error = "The compressed body inflates to more than the limit of " +
                        AsString(long(maxOutput), 10) + " bytes.";
                break;
            }
            // The buffer doubles up to the ceiling; a full buffer already at the ceiling means the
            // output exceeds maxOutput.
            output.resize(std::min(ceiling, output.size() * 2));
        }
        // avail_out is an unsigned int too, so one call gets at most UINT_MAX bytes of room.
        const size_t room = std::min<size_t>(output.size() - produced, UINT_MAX);
        stream.next_out = reinterpret_cast<Bytef*>(&output[produced]);
        stream.avail_out = uInt(room);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (rc == Z_STREAM_END) {
            // Even a finished stream fails when it produced more than maxOutput.
            ok = produced <= maxOutput;
            if (!ok) {
                error = "The compressed body inflates to more than the limit of " +
                        AsString(long(maxOutput), 10) + " bytes.";
            }
            break;
        }
        // Z_BUF_ERROR with room left means no progress for lack of input, so the data ends early.
        // With no room left, it only means the buffer is full, and the loop grows it.
        if (rc == Z_BUF_ERROR && stream.avail_out != 0) {
            error = "The compressed body ends before its end of stream.";
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = std::string("The compressed body is not valid") + (stream.msg ? ": " : ".") +
                    (stream.msg ? std::string(stream.msg) + "." : "");
            break;
        }
    }
    // Runs on every path after a successful init and frees zlib's state.
    inflateEnd(&stream);
    if (!ok) {
        output.clear();
        return false;
    }
    output.resize(produced);
    return true;
}
