/*
 * Turns bytes that arrive in pieces of any size into one parsed HTTP/1.x request. feed() gathers
 * the head in buffer_, never past maxHeadBytes, and looks for the empty line that ends it.
 * parseHead then splits the head into lines and calls parseRequestLine, then parseHeaderLine for
 * each header line, then readContentLength. Any refusal goes through fail(), which leaves the
 * reader in kError with a status and the target seen so far. Once the head is done, later bytes
 * fill request_.body up to contentLength, and bytes past that go to surplus_.
 */
#include "shell/QLNHttpRequestReader.h"

#include <algorithm>

namespace {

// OR-ing 0x20 folds upper-case ASCII onto lower case, so one range test covers both cases: 'G'
// (0x47) becomes 'g' (0x67). Bytes such as '[' (0x5b to 0x7b) stay outside the range.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// An empty text is not a token, so an empty method or header name is refused.
bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

// Compares ASCII case-insensitively; bytes outside A-Z are compared as they are.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Drops only spaces and tabs at both ends; an all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(start, end - start);
}

// The second word of the first line of `head`, however far it has arrived.
std::string targetIn(const std::string& head) {
    // lineEnd is npos while the first line is incomplete, so the test below never cuts the target
    // short in that case.
    const size_t lineEnd = head.find_first_of("\r\n");
    const size_t first = head.find(' ');
    // A space after the line's end belongs to a later line, so no target has begun; "GET" alone
    // gives an empty result.
    if (first == std::string::npos || first > lineEnd) return std::string();
    // The target stops at the next space or line end, whichever comes first. If neither has
    // arrived, end is npos and the rest of head is taken: "GET /a" gives "/a".
    const size_t end = std::min(head.find(' ', first + 1), lineEnd);
    return head.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

}  // namespace

// Returns the first match; an absent header and an empty one both give "", which hasHeader tells
// apart.
std::string QLNHttpRequest::header(const std::string& name) const {
    for (const auto& entry : headers) {
        if (sameText(entry.first, name)) return entry.second;
    }
    return std::string();
}

bool QLNHttpRequest::hasHeader(const std::string& name) const {
    for (const auto& entry : headers) {
        if (sameText(entry.first, name)) return true;
    }
    return false;
}

// Once the request line is parsed, request_.target already holds the target. Only an earlier
// failure copies it out of buffer_ before the buffer is dropped, and targetSoFar() reads that copy
// in kError.
QLNHttpRequestReader::State QLNHttpRequestReader::fail(int status, const std::string& text) {
    state_ = kError;
    errorStatus_ = status;
    errorText_ = text;
    if (request_.target.empty()) refusedTarget_ = targetIn(buffer_);
    buffer_.clear();
    return state_;
}

std::string QLNHttpRequestReader::targetSoFar() const {
    if (!request_.target.empty()) return request_.target;
    return state_ == kError ? refusedTarget_ : targetIn(buffer_);
}

// In kComplete, later bytes are pipelined data and are added to surplus_; in kError they are
// dropped.
QLNHttpRequestReader::State QLNHttpRequestReader::feed(const char* data, size_t size) {
    if (state_ != kNeedMore || data == nullptr || size == 0) {
        if (state_ == kComplete && data != nullptr) surplus_.append(data, size);
        return state_;
    }
    if (headDone_) {
        // take is capped at the bytes still owed. With contentLength 10, a body of 7 and a piece
        // of 5, 3 bytes go to the body and 2 to surplus_.
        const size_t take = std::min(size, request_.contentLength - request_.body.size());
        surplus_.append(data + take, size - take);
        request_.body.append(data, take);
        if (request_.body.size() == request_.contentLength) state_ = kComplete;
        return state_;
    }

    // Empty lines before the request line are skipped.
    if (buffer_.empty()) {
        // Skipped only while nothing is buffered, so buffer_ never starts with CR or LF.
        while (size > 0 && (*data == '\r' || *data == '\n')) {
            ++data;
            --size;
        }
        if (size == 0) return state_;
    }
    // The head, its closing empty line included, may take at most maxHeadBytes;
    // no more than that is ever kept, so the verdict is the same however the
    // bytes are split.
    const size_t room = limits_.maxHeadBytes - std::min(buffer_.size(), limits_.maxHeadBytes);
    // Bytes beyond room are not stored; the limit test after the scan then refuses the head.
    const size_t take = std::min(size, room);
    buffer_.append(data, take);

    // The head ends at the first empty line ("\n\n" or "\n\r\n").
    size_t from = scanned_ > 2 ? scanned_ - 2 : 0;
    for (size_t i = from; i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n') continue;
        size_t next = i + 1;
        if (next < buffer_.size() && buffer_[next] == '\r') ++next;
        if (next < buffer_.size() && buffer_[next] == '\n') {
            const size_t bodyStart = next + 1;
            // headEnd is the first '\n' of the pair, so the last header line's own line end is the
            // limit of the split.
            State result = parseHead(i, bodyStart);
            if (result == kComplete) {
                // With no body to read, whatever followed the empty line belongs to the next
                // request, including the part of this piece that did not fit in buffer_.
                surplus_ = buffer_.substr(bodyStart);
                surplus_.append(data + take, size - take);
                buffer_.clear();
                buffer_.shrink_to_fit();
            }
            if (result != kNeedMore) return result;
            // The rest of this piece belongs to the body.
            const std::string rest = buffer_.substr(bodyStart) + std::string(data + take, size - take);
            buffer_.clear();
            buffer_.shrink_to_fit();
            return feed(rest.data(), rest.size());
        }
    }
    scanned_ = buffer_.size();
    // Full, and no empty line within it: the head is longer than the limit.
    if (buffer_.size() >= limits_.maxHeadBytes) return fail(431, "Request header fields too large.");
    return state_;
}

QLNHttpRequestReader::State QLNHttpRequestReader::parseHead(size_t headEnd, size_t /*bodyStart*/) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < headEnd) {
        size_t end = buffer_.find('\n', start);
        if (end == std::string::npos || end > headEnd) end = headEnd;
        std::string line = buffer_.substr(start, end - start);
        // Accepts both CR LF and bare LF line ends; any other CR is refused below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\r') != std::string::npos)
            return fail(400, "Stray carriage return in the request head.");
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return fail(400, "Missing request line.");
    if (parseRequestLine(lines[0]) == kError) return state_;
    // The first line is the request line, so lines.size() - 1 counts the header lines.
    if (lines.size() - 1 > limits_.maxHeaders) return fail(431, "Too many header fields.");
    for (size_t i = 1; i < lines.size(); ++i) {
        if (parseHeaderLine(lines[i]) == kError) return state_;
    }
    // Checked before Content-Length, so a request that carries both is answered 501.
    if (request_.hasHeader("Transfer-Encoding")) return fail(501, "Transfer-Encoding is not supported.");
    if (readContentLength() == kError) return state_;
    headDone_ = true;
    // Without a body the request is complete as soon as its head is.
    if (request_.contentLength == 0) state_ = kComplete;
    return state_;
}

QLNHttpRequestReader::State QLNHttpRequestReader::parseRequestLine(const std::string& line) {
    const size_t first = line.find(' ');
    if (first == std::string::npos) return fail(400, "Malformed request line.");
    // Exactly two spaces are allowed, so doubled blanks or a target containing a space are
    // refused.
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        return fail(400, "Malformed request line.");
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    const std::string version = line.substr(second + 1);
    if (!isToken(method)) return fail(400, "Malformed method.");
    if (target.empty() || target[0] != '/') return fail(400, "The request target must be a path.");
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7f) return fail(400, "Malformed request target.");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" gives 505; a version not starting with "HTTP/" gives 400.
        if (version.compare(0, 5, "HTTP/") == 0) return fail(505, "HTTP version not supported.");
        return fail(400, "Malformed HTTP version.");
    }
    request_.method = method;
    request_.target = target;
    request_.version = version;
    // kNeedMore signals success here; parseHead decides the final state.
    return kNeedMore;
}

QLNHttpRequestReader::State QLNHttpRequestReader::parseHeaderLine(const std::string& line) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
        return fail(400, "Folded header lines are refused.");
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return fail(400, "Malformed header line.");
    const std::string name = line.substr(0, colon);
    // A blank before the colon makes the name fail the token test.
    if (!isToken(name)) return fail(400, "Malformed header name.");
    const std::string value = trimmed(line.substr(colon + 1));
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(400, "Malformed header value.");
    }
    request_.headers.emplace_back(name, value);
    return kNeedMore;
}

QLNHttpRequestReader::State QLNHttpRequestReader::readContentLength() {
    bool seen = false;
    unsigned long long length = 0;
    for (const auto& entry : request_.headers) {
        if (!sameText(entry.first, "Content-Length")) continue;
        // A list of equal values ("5, 5") counts as one value.
        size_t start = 0;
        const std::string& value = entry.second;
        do {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            const std::string piece = trimmed(value.substr(start, comma - start));
            // At most 19 digits keeps the number below 10^19, within unsigned long long, so the
            // loop cannot overflow.
            if (piece.empty() || piece.size() > 19) return fail(400, "Malformed Content-Length.");
            unsigned long long number = 0;
            for (char c : piece) {
                if (c < '0' || c > '9') return fail(400, "Malformed Content-Length.");
                number = number * 10 + static_cast<unsigned long long>(c - '0');
            }
            // seen and length persist across all Content-Length headers, so two header lines that
            // disagree are refused like "5, 6".
            if (seen && number != length) return fail(400, "Conflicting Content-Length values.");
            seen = true;
            length = number;
            start = comma + 1;
        } while (start <= value.size());
    }
    // Without any Content-Length, length stays 0 and the request has no body.
    if (length > limits_.maxBodyBytes) return fail(413, "Request body too large.");
    request_.contentLength = static_cast<size_t>(length);
    return kNeedMore;
}
