// CefResourceLoad: how this build's engine loads one URL of a registered scheme
// or host. It finds the factory (CefFindSchemeHandlerFactory), has it create the
// handler, and walks the handler through the engine's sequence on the IO thread
// (see CefResourceHandler.h): Open (or the older ProcessRequest), the
// callbacks' decisions, GetResponseHeaders, Skip when the load starts inside the
// body, Read (or ReadResponse) in pieces of at most the buffer size until the
// response is complete (or TakeBody, the whole body at once, see
// Options::handOverBody), Cancel when the load is cancelled. It collects what the
// handler produced in a CefLoadResult and then drops its handler reference.
//
// Every step runs as a task on TID_IO, except for a load started with
// Options::hereWhenAtOnce whose factory says that its handler answers at once
// (CefSchemeHandlerFactory::AnswersAtOnce): its steps, onEnd included, run on
// the starting thread within Start. Should its handler hand out a callback
// after all, the load goes on on the IO thread once the callback answers (the
// step that handed it out touches only the result after that, under its lock).
// In deterministic mode (CefTask.h) Run() steps the IO queue itself and
// returns the result; a handler that waits for a callback leaves the result
// pending until the test calls the callback and runs the IO queue again
// (Result(), IsDone()). In real-threads mode Start() returns at once and Wait()
// blocks the caller (never the IO thread) until the end.
//
// Ownership: the load holds the request, the browser and frame its options
// name, and, until the load ends, the handler;
// the callbacks it hands out hold the load. Threads: Start, Cancel, IsDone,
// Result and Wait may be called on any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"

struct CefLoadResult {
    enum Outcome {
        kPending,    // still running, or waiting for a handler's callback
        kComplete,   // the response was read to its end
        kRedirect,   // the handler named a redirect URL; nothing was read
        kCanceled,   // Open, ProcessRequest or a callback cancelled it, or Cancel()
        kFailed,     // a read or skip failed, or the response carried an error
        kNoHandler,  // no factory for the URL, or the factory made no handler
    };

    Outcome outcome = kPending;
    // From GetResponseHeaders.
    int status = 0;
    std::string statusText;
    std::string mimeType;
    std::string charset;
    CefResponse::HeaderMap headers;
    int64_t responseLength = -1;
    std::string redirectUrl;
    // The body as read (or handed over whole), and every Read/ReadResponse
    // answer in order (returned value, bytes_read).
    std::string body;
    // The body, when the handler handed over one it shares with other loads
    // (CefResourceHandler::TakeSharedBody); `body` is then empty.
    std::shared_ptr<const std::string> sharedBody;
    std::vector<std::pair<bool, int>> reads;
    // The failure's code for kFailed (ERR_FAILED when the handler gave none).
    int error = ERR_NONE;
    // Whether the handler's Cancel was called.
    bool handlerCancelled = false;
};

class CefResourceLoad : public CefBaseRefCounted {
public:
    struct Options {
        // The engine's read buffer: the most bytes one Read may return.
        int bufferSize = 65536;
        // Bytes to skip at the start of the body (a range request).
        int64_t skipBytes = 0;
        // Called once, on the IO thread (within Start for a load run there),
        // when the load ends, with its result (so a caller need not keep a
        // thread waiting on Wait); a copy of the load's, which onEnd may take
        // from.
        std::function<void(CefLoadResult&)> onEnd;
        // Moves the body through without copying it, for a caller that needs
        // it once, in onEnd: a handler that holds its whole body hands it over
        // (CefResourceHandler::TakeSharedBody, else TakeBody) instead of being
        // read, and onEnd's result takes the body from the load's, so that
        // Result() and Wait() after the end have none.
        bool handOverBody = false;
        // Run the load on the calling thread when its factory says its handler
        // answers at once (saves the hop to the IO thread and back).
        bool hereWhenAtOnce = false;
        // The browser (and its frame) the request comes from, handed to the
        // factory's Create; null for a request without a browser.
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
    };

    // Posts the load's first step to the IO thread (or runs the load here, see
    // hereWhenAtOnce) and returns the load.
    static CefRefPtr<CefResourceLoad> Start(CefRefPtr<CefRequest> request, Options options);
    static CefRefPtr<CefResourceLoad> Start(CefRefPtr<CefRequest> request) {
        return Start(request, Options());
    }

    // Deterministic mode: starts the load and runs the IO queue until the load
    // ends or waits for a callback; returns the result so far.
    static CefLoadResult Run(CefRefPtr<CefRequest> request, Options options);
    static CefLoadResult Run(CefRefPtr<CefRequest> request) { return Run(request, Options()); }

    // Cancels the load unless it has ended (the handler's Cancel runs on the IO thread).
    void Cancel();
    bool IsDone();
    // A copy of the result as it stands.
    CefLoadResult Result();
    // Blocks until the load ends or `timeoutMs` passes; the result as it stands.
    CefLoadResult Wait(int timeoutMs);

    // The steps, run on the IO thread by the load's tasks and callbacks.
    // A callback's answer carries the generation of the step that handed it out;
    // answers of older steps are ignored.
    void Begin();
    void ContinueOpen(uint64_t generation, bool proceed);
    void ContinueSkip(uint64_t generation, int64_t skipped);
    void ContinueRead(uint64_t generation, int bytesRead);
    void ContinueReadResponse(uint64_t generation, bool proceed);
    void CancelStep();

private:
    CefResourceLoad(CefRefPtr<CefRequest> request, Options options);
    ~CefResourceLoad() override = default;

    // Runs the load on the calling thread (see hereWhenAtOnce); false, with
    // nothing done, when its factory does not answer at once.
    bool RunHere();
    // Queues the next step: on the IO thread, or on the thread that runs the
    // load here.
    void Post(void (CefResourceLoad::*step)());
    void Headers();
    void SkipStep();
    void ReadStep();
    void ReadResponseStep();
    // The handler's whole body into the result, when it hands it over.
    bool TakeBody();
    // Appends `count` bytes of the buffer to the body; false (and the load
    // failed) when the count exceeds the buffer.
    bool Accept(int count);
    void Finish(CefLoadResult::Outcome outcome, int error = ERR_NONE);
    bool Ended();

    const CefRefPtr<CefRequest> request_;
    const Options options_;
    CefRefPtr<CefResourceHandler> handler_;
    // Allocated once the headers are in, and left uncleared: Read overwrites it.
    std::unique_ptr<char[]> buffer_;
    int64_t skipRemaining_ = 0;
    // Each step that hands out a callback bumps the generation; a callback of an
    // older generation (or one already used) is ignored.
    uint64_t generation_ = 0;
    // The next step of a load run here; used only by the thread that runs it.
    void (CefResourceLoad::*nextHere_)() = nullptr;

    std::mutex lock_;  // guards result_ and done_
    std::condition_variable ended_;
    CefLoadResult result_;
    bool done_ = false;

    IMPLEMENT_REFCOUNTING(CefResourceLoad);
};
