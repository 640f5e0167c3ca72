// Test helper: a resource handler that answers the engine as a script says and
// writes every call it receives into a shared journal (which outlives the
// handler, so a test sees "~" when the engine has let go of it), and a factory
// that makes one such handler per request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "support/BodyHandler.h"

struct Journal {
    std::mutex lock;
    std::vector<std::string> calls;
    bool allOnIO = true;  // every call came on the engine's IO thread

    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        if (call != "~" && !CefCurrentlyOn(TID_IO)) allOnIO = false;
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

struct HandlerScript {
    enum Open { kNow, kRefuse, kLater, kLegacy, kLegacyRefuse } open = kNow;
    std::string body;
    std::string mimeType = "text/plain";
    std::string redirect;
    bool readLater = false;     // every Read answers through its callback
    bool readResponse = false;  // Read is not implemented: the older path
    int readError = 0;          // the first Read fails with this
    int oversizedRead = 0;      // the first Read claims this many bytes
    bool skips = false;         // Skip is implemented
    bool handsOver = false;     // TakeBody hands the whole body over
};

class ScriptedHandler : public CefResourceHandler {
public:
    ScriptedHandler(HandlerScript script, std::shared_ptr<Journal> journal)
        : script_(std::move(script)), journal_(std::move(journal)) {}

    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
        journal_->add("Open");
        switch (script_.open) {
            case HandlerScript::kNow:
                handle_request = true;
                return true;
            case HandlerScript::kRefuse:
                handle_request = true;
                return false;
            case HandlerScript::kLater:
                handle_request = false;
                openCallback = callback;
                return true;
            default:
                handle_request = false;
                return false;
        }
    }

    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
        journal_->add("ProcessRequest");
        if (script_.open == HandlerScript::kLegacyRefuse) return false;
        callback->Continue();
        return true;
    }

    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                            CefString& redirectUrl) override {
        journal_->add("GetResponseHeaders");
        response->SetStatus(200);
        response->SetMimeType(script_.mimeType);
        response->SetHeaderByName("X-Test", "yes", true);
        response_length = static_cast<int64_t>(script_.body.size());
        redirectUrl = script_.redirect;
    }

    bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
              CefRefPtr<CefResourceSkipCallback> callback) override {
        journal_->add("Skip");
        if (!script_.skips) return CefResourceHandler::Skip(bytes_to_skip, bytes_skipped, callback);
        // One byte at a time, to walk the loop.
        offset_ += 1;
        bytes_skipped = 1;
        return true;
    }

    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback> callback) override {
        journal_->add("Read");
        if (script_.readResponse)
            return CefResourceHandler::Read(data_out, bytes_to_read, bytes_read, callback);
        if (script_.readError != 0) {
            bytes_read = script_.readError;
            return false;
        }
        if (script_.oversizedRead != 0) {
            bytes_read = script_.oversizedRead;
            return true;
        }
        if (script_.readLater && offset_ < script_.body.size()) {
            pendingBuffer = data_out;
            pendingSize = bytes_to_read;
            readCallback = callback;
            bytes_read = 0;
            return true;
        }
        bytes_read = copy(data_out, bytes_to_read);
        return bytes_read > 0;
    }

    bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback>) override {
        journal_->add("ReadResponse");
        bytes_read = copy(data_out, bytes_to_read);
        return bytes_read > 0;
    }

    bool TakeBody(std::string& body) override {
        journal_->add("TakeBody");
        if (!script_.handsOver) return false;
        body = script_.body;
        offset_ = body.size();
        return true;
    }

    void Cancel() override { journal_->add("Cancel"); }

    // For a Read answered later: writes the next piece to the engine's buffer and
    // reports its size (0 once the body is done).
    void deliver() {
        CefRefPtr<CefResourceReadCallback> callback;
        callback.swap(readCallback);
        const int count = copy(pendingBuffer, pendingSize);
        callback->Continue(count);
    }

    CefRefPtr<CefCallback> openCallback;
    CefRefPtr<CefResourceReadCallback> readCallback;

private:
    ~ScriptedHandler() override { journal_->add("~"); }

    int copy(void* out, int room) { return test_resource::copyBody(script_.body, offset_, out, room); }

    const HandlerScript script_;
    const std::shared_ptr<Journal> journal_;
    size_t offset_ = 0;
    void* pendingBuffer = nullptr;
    int pendingSize = 0;
    IMPLEMENT_REFCOUNTING(ScriptedHandler);
};

class ScriptedFactory : public CefSchemeHandlerFactory {
public:
    ScriptedFactory(HandlerScript script, std::shared_ptr<Journal> journal)
        : script_(std::move(script)), journal_(std::move(journal)) {}

    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme, CefRefPtr<CefRequest>) override {
        std::string by;
        if (browser) by += " by browser " + std::to_string(browser->GetIdentifier());
        if (frame) by += " frame " + std::to_string(frame->GetIdentifier());
        journal_->add("Create " + scheme.ToString() + by);
        CefRefPtr<ScriptedHandler> handler(new ScriptedHandler(script_, journal_));
        last = handler;
        return handler;
    }

    // The handler made last (tests drop it before checking that it was freed).
    CefRefPtr<ScriptedHandler> last;

private:
    const HandlerScript script_;
    const std::shared_ptr<Journal> journal_;
    IMPLEMENT_REFCOUNTING(ScriptedFactory);
};
