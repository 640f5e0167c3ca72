/*
 * Drives one request through a scheme handler as a chain of steps: Begin finds the handler and
 * runs Open or ProcessRequest, Headers records the response, then TakeBody, SkipStep and ReadStep
 * or ReadResponseStep fill the body until Finish records the outcome once. Steps run on the IO
 * thread, or on the calling thread when RunHere takes over a handler that answers at once. A
 * callback carries generation_ as it was when handed out, and steps bump it as they move on, so
 * late or superseded answers are dropped. lock_ guards result_ and done_ for other threads.
 */
#include "platform/engine/CefResourceLoad.h"

#include <atomic>
#include <chrono>

#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

namespace {

// The load that the calling thread runs here (RunHere), if any: its steps are
// queued for this thread rather than the IO thread.
thread_local const CefResourceLoad* loadRunHere = nullptr;

// Runs `body` on the IO thread with the load held.
void onIO(CefRefPtr<CefResourceLoad> load, std::function<void(CefResourceLoad&)> body) {
    // The closure's reference keeps the load alive until the task has run.
    CefPostTask(TID_IO, CefCreateClosureTask([load, body] { body(*load); }));
}

// The callbacks hand their answer to the load on the IO thread, to the load's
// `Step` for the generation they were made for; only the first answer counts.
template <typename Base, typename Answer, void (CefResourceLoad::*Step)(uint64_t, Answer)>
class LoadCallback : public Base {
public:
    LoadCallback(CefRefPtr<CefResourceLoad> load, uint64_t generation)
        : load_(load), generation_(generation) {}

protected:
    // used_ lets only the first Continue or Cancel count; Step then compares the carried
    // generation with the load's current one on the IO thread.
    void deliver(Answer answer) {
        if (used_.exchange(true)) return;
        const uint64_t generation = generation_;
        onIO(load_, [generation, answer](CefResourceLoad& load) { (load.*Step)(generation, answer); });
    }

private:
    const CefRefPtr<CefResourceLoad> load_;
    const uint64_t generation_;
    std::atomic<bool> used_{false};
};

// Serves both Open and the older ProcessRequest; either answer lands in ContinueOpen.
class OpenCallback : public LoadCallback<CefCallback, bool, &CefResourceLoad::ContinueOpen> {
public:
    using LoadCallback::LoadCallback;
    void Continue() override { deliver(true); }
    void Cancel() override { deliver(false); }
    IMPLEMENT_REFCOUNTING(OpenCallback);
};

class ReadCallback : public LoadCallback<CefResourceReadCallback, int, &CefResourceLoad::ContinueRead> {
public:
    using LoadCallback::LoadCallback;
    void Continue(int bytes_read) override { deliver(bytes_read); }
    IMPLEMENT_REFCOUNTING(ReadCallback);
};

class SkipCallback : public LoadCallback<CefResourceSkipCallback, int64_t, &CefResourceLoad::ContinueSkip> {
public:
    using LoadCallback::LoadCallback;
    void Continue(int64_t bytes_skipped) override { deliver(bytes_skipped); }
    IMPLEMENT_REFCOUNTING(SkipCallback);
};

class ReadResponseCallback : public LoadCallback<CefCallback, bool, &CefResourceLoad::ContinueReadResponse> {
public:
    using LoadCallback::LoadCallback;
    void Continue() override { deliver(true); }
    void Cancel() override { deliver(false); }
    IMPLEMENT_REFCOUNTING(ReadResponseCallback);
};

}  // namespace

namespace {

// Example: bufferSize 0 becomes 1 and skipBytes -5 becomes 0, so the read buffer is never empty
// and skipping never starts negative.
CefResourceLoad::Options sanitized(CefResourceLoad::Options options) {
    if (options.bufferSize < 1) options.bufferSize = 1;
    if (options.skipBytes < 0) options.skipBytes = 0;
    return options;
}

}  // namespace

CefResourceLoad::CefResourceLoad(CefRefPtr<CefRequest> request, Options options)
    : request_(request), options_(sanitized(options)), skipRemaining_(options_.skipBytes) {}

// Unless RunHere ran the load here, Begin happens later on the IO thread, so the caller learns the
// end through IsDone, Wait or onEnd.
CefRefPtr<CefResourceLoad> CefResourceLoad::Start(CefRefPtr<CefRequest> request, Options options) {
    CefRefPtr<CefResourceLoad> load(new CefResourceLoad(request, options));
    if (load->options_.hereWhenAtOnce && load->RunHere()) return load;
    onIO(load, [](CefResourceLoad& self) { self.Begin(); });
    return load;
}

bool CefResourceLoad::RunHere() {
    std::string scheme;
    CefRefPtr<CefSchemeHandlerFactory> factory = CefFindSchemeHandlerFactory(request_->GetURL(), scheme);
    if (!factory || !factory->AnswersAtOnce(request_)) return false;
    // Nobody else holds the load yet; a callback that the handler uses anyway
    // resumes it on the IO thread, after the step that handed it out has
    // returned here (that step touches nothing of the load's but result_).
    const CefResourceLoad* outer = loadRunHere;
    // While this load runs here, Post stores steps in nextHere_ instead of the IO queue; the
    // previous load is restored afterwards.
    loadRunHere = this;
    Begin();
    // Example: Headers queues ReadStep, and each ReadStep with data queues another, until a read
    // ends the load or leaves the answer to a callback, which queues nothing and ends the loop
    // with the load still open.
    while (nextHere_) {
        void (CefResourceLoad::*step)() = nextHere_;
        nextHere_ = nullptr;
        if (!Ended()) (this->*step)();
    }
    loadRunHere = outer;
    return true;
}

CefLoadResult CefResourceLoad::Run(CefRefPtr<CefRequest> request, Options options) {
    CefRefPtr<CefResourceLoad> load = Start(request, options);
    // Stops when the load is done or a pump runs no task, in which case the returned result may be
    // unfinished.
    while (!load->IsDone() && CefEngineThreads::RunPendingTasks(TID_IO) > 0) {
    }
    return load->Result();
}

void CefResourceLoad::Cancel() {
    // The task's reference keeps the load alive until CancelStep runs; an ended load ignores it.
    CefRefPtr<CefResourceLoad> self(this);
    onIO(self, [](CefResourceLoad& load) { load.CancelStep(); });
}

bool CefResourceLoad::IsDone() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
}

CefLoadResult CefResourceLoad::Result() {
    std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

CefLoadResult CefResourceLoad::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // Returns result_ after the timeout even if the load has not ended.
    ended_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return done_; });
    return result_;
}

bool CefResourceLoad::Ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
}

void CefResourceLoad::Finish(CefLoadResult::Outcome outcome, int error) {
    CefRefPtr<CefResourceHandler> handler;
    // Taken out first, so the load drops the handler even when Finish was already called.
    handler.swap(handler_);
    CefLoadResult ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (done_) return;
        result_.outcome = outcome;
        // A negative error code is kept; 0 or a positive value becomes ERR_FAILED.
        if (outcome == CefLoadResult::kFailed) result_.error = error < 0 ? error : ERR_FAILED;
        done_ = true;
        // With handOverBody the body and shared body move into the copy passed to onEnd, leaving
        // result_ without them.
        if (options_.onEnd && options_.handOverBody) {
            std::string body;
            body.swap(result_.body);
            std::shared_ptr<const std::string> shared = std::move(result_.sharedBody);
            ended = result_;
            ended.body.swap(body);
            ended.sharedBody = std::move(shared);
        } else if (options_.onEnd) {
            ended = result_;
        }
    }
    // Makes any callback still held by the handler stale.
    ++generation_;
    ended_.notify_all();
    // Runs outside lock_, so onEnd may call IsDone or Result without deadlocking on the
    // non-recursive mutex.
    if (options_.onEnd) options_.onEnd(ended);
    // `handler` is released here: the load keeps no reference after its end.
}

// ---- the steps (IO thread) ------------------------------------------------------

void CefResourceLoad::Begin() {
    // A Cancel may have ended the load before this task runs.
    if (Ended()) return;
    std::string scheme;
    CefRefPtr<CefSchemeHandlerFactory> factory = CefFindSchemeHandlerFactory(request_->GetURL(), scheme);
    if (factory) handler_ = factory->Create(options_.browser, options_.frame, scheme, request_);
    if (!handler_) {
        Finish(CefLoadResult::kNoHandler);
        return;
    }
    const uint64_t generation = ++generation_;
    bool handleRequest = false;
    const bool opened = handler_->Open(request_, handleRequest, new OpenCallback(this, generation));
    // Open decided now, so the callback it got is made stale before acting on the answer.
    if (handleRequest) {
        ++generation_;  // the callback handed to Open no longer counts
        if (opened)
            Headers();
        else
            CancelStep();
        return;
    }
    if (opened) return;  // the Open callback decides

    // The older path.
    const uint64_t legacy = ++generation_;
    if (!handler_->ProcessRequest(request_, new OpenCallback(this, legacy))) {
        ++generation_;
        CancelStep();
    }
}

void CefResourceLoad::ContinueOpen(uint64_t generation, bool proceed) {
    // Each Continue step checks the end and the generation, then bumps generation_ so the same
    // answer cannot apply twice.
    if (Ended() || generation != generation_) return;
    ++generation_;
    if (proceed)
        Headers();
    else
        CancelStep();
}

void CefResourceLoad::Headers() {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = -1;
    CefString redirect;
    handler_->GetResponseHeaders(response, length, redirect);
    const cef_errorcode_t error = response->GetError();
    {
        std::lock_guard<std::mutex> guard(lock_);
        result_.status = response->GetStatus();
        result_.statusText = response->GetStatusText().ToString();
        result_.mimeType = response->GetMimeType().ToString();
        result_.charset = response->GetCharset().ToString();
        response->GetHeaderMap(result_.headers);
        result_.responseLength = length;
        result_.redirectUrl = redirect.ToString();
    }
    // A redirect wins over an error status, and both end the load before any body is read.
    if (!redirect.empty()) {
        Finish(CefLoadResult::kRedirect);
    } else if (error != ERR_NONE) {
        Finish(CefLoadResult::kFailed, error);
    } else if (options_.handOverBody && skipRemaining_ == 0 && TakeBody()) {
        Finish(CefLoadResult::kComplete);
    } else {
        buffer_.reset(new char[static_cast<size_t>(options_.bufferSize)]);
        Post(skipRemaining_ > 0 ? &CefResourceLoad::SkipStep : &CefResourceLoad::ReadStep);
    }
}

bool CefResourceLoad::TakeBody() {
    std::shared_ptr<const std::string> shared;
    std::string body;
    // A shared body is tried first; when given, TakeBody is not asked.
    if (handler_->TakeSharedBody(shared)) {
        std::lock_guard<std::mutex> guard(lock_);
        result_.sharedBody = std::move(shared);
        return true;
    }
    if (!handler_->TakeBody(body)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    result_.body = std::move(body);
    return true;
}

void CefResourceLoad::Post(void (CefResourceLoad::*step)()) {
    // While running here only one next step is held; a step posted to the IO thread re-checks
    // Ended first.
    if (loadRunHere == this) {
        nextHere_ = step;
        return;
    }
    CefRefPtr<CefResourceLoad> self(this);
    onIO(self, [step](CefResourceLoad& load) {
        if (!load.Ended()) (load.*step)();
    });
}

void CefResourceLoad::SkipStep() {
    const uint64_t generation = ++generation_;
    int64_t skipped = 0;
    // False fails the load with the handler's negative count as the error, else ERR_FAILED.
    if (!handler_->Skip(skipRemaining_, skipped, new SkipCallback(this, generation))) {
        Finish(CefLoadResult::kFailed, skipped < 0 ? static_cast<int>(skipped) : ERR_FAILED);
        return;
    }
    if (skipped == 0) return;  // the callback answers
    // A count given at once goes through ContinueSkip with the freshly bumped generation, so it
    // passes the same check a callback answer would.
    ++generation_;
    ContinueSkip(generation_, skipped);
}

void CefResourceLoad::ContinueSkip(uint64_t generation, int64_t skipped) {
    if (Ended() || generation != generation_) return;
    ++generation_;
    // Example: skipBytes 100 and a skip of 60 leave 40 and post another SkipStep; 40 more reaches
    // 0 and reading starts. A callback count of 0 fails.
    if (skipped <= 0 || skipped > skipRemaining_) {
        Finish(CefLoadResult::kFailed, skipped < 0 ? static_cast<int>(skipped) : ERR_FAILED);
        return;
    }
    skipRemaining_ -= skipped;
    Post(skipRemaining_ > 0 ? &CefResourceLoad::SkipStep : &CefResourceLoad::ReadStep);
}

bool CefResourceLoad::Accept(int count) {
    // A count above the buffer size fails the load instead of copying past the buffer.
    if (count > options_.bufferSize) {
        Finish(CefLoadResult::kFailed, ERR_FAILED);
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    result_.body.append(buffer_.get(), static_cast<size_t>(count));
    return true;
}

void CefResourceLoad::ReadStep() {
    const uint64_t generation = ++generation_;
    int bytesRead = 0;
    // Each Read call is logged in result_.reads as its (more, bytesRead) pair.
    const bool more =
        handler_->Read(buffer_.get(), options_.bufferSize, bytesRead, new ReadCallback(this, generation));
    bool firstRead;
    {
        std::lock_guard<std::mutex> guard(lock_);
        firstRead = result_.reads.empty();
        result_.reads.emplace_back(more, bytesRead);
    }
    if (more && bytesRead > 0) {
        ++generation_;
        if (Accept(bytesRead)) Post(&CefResourceLoad::ReadStep);
    } else if (more) {
        // bytes_read 0: the callback brings the data.
    } else if (bytesRead == 0) {
        Finish(CefLoadResult::kComplete);
    } else if (bytesRead == ERR_NOT_IMPLEMENTED && firstRead) {
        ++generation_;
        {
            std::lock_guard<std::mutex> guard(lock_);
            result_.reads.clear();
        }
        Post(&CefResourceLoad::ReadResponseStep);
    } else {
        Finish(CefLoadResult::kFailed, bytesRead);
    }
}

// A callback count of 0 completes the load and a negative one fails it with that code.
void CefResourceLoad::ContinueRead(uint64_t generation, int bytesRead) {
    if (Ended() || generation != generation_) return;
    ++generation_;
    if (bytesRead > 0) {
        if (Accept(bytesRead)) Post(&CefResourceLoad::ReadStep);
    } else if (bytesRead == 0) {
        Finish(CefLoadResult::kComplete);
    } else {
        Finish(CefLoadResult::kFailed, bytesRead);
    }
}

void CefResourceLoad::ReadResponseStep() {
    const uint64_t generation = ++generation_;
    int bytesRead = 0;
    const bool more = handler_->ReadResponse(buffer_.get(), options_.bufferSize, bytesRead,
                                             new ReadResponseCallback(this, generation));
    {
        std::lock_guard<std::mutex> guard(lock_);
        result_.reads.emplace_back(more, bytesRead);
    }
    // False completes the load whatever bytesRead holds.
    if (!more) {
        Finish(CefLoadResult::kComplete);
    } else if (bytesRead > 0) {
        ++generation_;
        if (Accept(bytesRead)) Post(&CefResourceLoad::ReadResponseStep);
    } else if (bytesRead < 0) {
        Finish(CefLoadResult::kFailed, bytesRead);
    }
    // bytes_read 0: the callback says when to read again.
}

void CefResourceLoad::ContinueReadResponse(uint64_t generation, bool proceed) {
    if (Ended() || generation != generation_) return;
    ++generation_;
    // Reads again directly, not through Post.
    if (proceed)
        ReadResponseStep();
    else
        CancelStep();
}

void CefResourceLoad::CancelStep() {
    if (Ended()) return;
    // The handler is told only while the load still holds one; handlerCancelled records that it
    // was told.
    if (handler_) {
        handler_->Cancel();
        std::lock_guard<std::mutex> guard(lock_);
        result_.handlerCancelled = true;
    }
    Finish(CefLoadResult::kCanceled);
}
