// Test helper: a resource handler that answers with a body its subclass sets in
// Open (status 200, text/plain, unless the subclass fills the headers itself),
// read out in pieces as large as the engine's buffer; and a factory that makes
// one handler a request with a given maker.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefSchemeHandlerFactory.h"

namespace test_resource {

// Copies the next piece of `body` from `offset` into `out` (at most `room`
// bytes), moves `offset` past it and returns its size: 0 once the body is done,
// also when `offset` has been moved beyond its end.
inline int copyBody(const std::string& body, size_t& offset, void* out, int room) {
    const size_t count = std::min(body.size() - std::min(offset, body.size()), static_cast<size_t>(room));
    if (count > 0) std::memcpy(out, body.data() + offset, count);
    offset += count;
    return static_cast<int>(count);
}

class BodyHandler : public CefResourceHandler {
public:
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
        response->SetStatus(200);
        response->SetMimeType("text/plain");
        length = bodySize();
    }
    bool Read(void* out, int room, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
        bytes_read = copyBody(body_, offset_, out, room);
        return bytes_read > 0;
    }
    void Cancel() override {}

protected:
    int64_t bodySize() const { return static_cast<int64_t>(body_.size()); }

    std::string body_;  // the answer, set in Open

private:
    size_t offset_ = 0;
};

// Makes each request's handler with `make`.
class PerRequestFactory : public CefSchemeHandlerFactory {
public:
    explicit PerRequestFactory(std::function<CefRefPtr<CefResourceHandler>()> make)
        : make_(std::move(make)) {}
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest>) override {
        return make_();
    }

private:
    const std::function<CefRefPtr<CefResourceHandler>()> make_;
    IMPLEMENT_REFCOUNTING(PerRequestFactory);
};

}  // namespace test_resource
