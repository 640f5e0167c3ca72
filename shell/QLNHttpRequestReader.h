// QLNHttpRequestReader: reads one HTTP/1.x request from the bytes a client
// sends, for the loopback gateway. It is fed whatever arrives, in pieces of
// any size, and answers when the request is complete, or with the status to
// refuse it with. Network input: every size is bounded and malformed text is
// refused, never trusted.
//
// Accepted: a request line "METHOD SP target SP HTTP/1.0|HTTP/1.1" with a token
// method and an origin-form target (starting with "/", no blanks or control
// characters); header lines "name: value" (token name, no blank before the
// colon, value without control characters except tab, surrounding blanks
// dropped); lines ending in CR LF or LF; empty lines before the request line
// are skipped; a body of exactly Content-Length bytes. Bytes after the request
// (the next request of a client that sends them without waiting, pipelining)
// are kept as they came, for the next reader (surplus()).
//
// Refused, with the status a server answers:
//   400  malformed request line, header line or Content-Length, folded header
//        lines, conflicting Content-Length values, a target not in origin form
//   413  Content-Length above the body limit
//   431  head (request line, header lines and the empty line after them) longer
//        than its limit, or more header lines than allowed; the same verdict
//        however the bytes are split
//   501  Transfer-Encoding (request bodies must carry a Content-Length)
//   505  an HTTP version other than 1.0 or 1.1
//
// A plain object for one request; no locks, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct QLNHttpRequest {
    std::string method;
    std::string target;
    std::string version;
    // In the order sent; names as written.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body's announced length (Content-Length, 0 without one), and the body.
    size_t contentLength = 0;
    std::string body;

    // The first value of the header, the name compared without letter case.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

class QLNHttpRequestReader {
public:
    struct Limits {
        size_t maxHeadBytes = 32 * 1024;  // the whole head, its closing empty line included
        size_t maxHeaders = 100;
        size_t maxBodyBytes = 1024 * 1024;
    };

    enum State { kNeedMore, kComplete, kError };

    QLNHttpRequestReader() : QLNHttpRequestReader(Limits()) {}
    explicit QLNHttpRequestReader(const Limits& limits) : limits_(limits) {}

    // Takes the next bytes. Once the state is complete or an error, further
    // bytes are ignored.
    State feed(const char* data, size_t size);
    State state() const { return state_; }
    // True once the whole head has been read (the body may still be coming).
    bool headDone() const { return headDone_; }
    // The bytes fed beyond the complete request, as they came (the caller
    // bounds what it feeds); empty in any other state.
    const std::string& surplus() const { return surplus_; }

    // The request: its head (method, target, version, headers, contentLength)
    // once headDone(), so that it can be judged before its body is read; the
    // body too in state kComplete.
    const QLNHttpRequest& request() const { return request_; }
    // In state kError: the status to answer with, and why.
    int errorStatus() const { return errorStatus_; }
    const std::string& errorText() const { return errorText_; }
    // The request target as far as it has arrived, in any state (the request
    // line's second word, perhaps cut short or malformed); empty before it
    // begins. Says whether a refusal concerns the request interface.
    std::string targetSoFar() const;

private:
    State fail(int status, const std::string& text);
    // Parses the head in buffer_[0, headEnd); `bodyStart` is where the body begins.
    State parseHead(size_t headEnd, size_t bodyStart);
    State parseRequestLine(const std::string& line);
    State parseHeaderLine(const std::string& line);
    State readContentLength();

    const Limits limits_;
    State state_ = kNeedMore;
    std::string buffer_;  // the head as received, until it is parsed
    size_t scanned_ = 0;  // bytes of buffer_ already searched for the head's end
    bool headDone_ = false;
    std::string surplus_;
    QLNHttpRequest request_;
    std::string refusedTarget_;  // targetSoFar() of a head refused before its request line was parsed
    int errorStatus_ = 0;
    std::string errorText_;
};
