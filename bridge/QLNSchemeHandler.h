// QLNSchemeHandler: the request handler of the internal host, the one host the
// pages are served from and the only way they reach the back end. The engine
// makes one handler per request (through ClientSchemeHandlerFactory, registered
// for "https" and the internal host) and calls Open, GetResponseHeaders, then
// Read until it returns false. Open does all the work at once:
//
//   - a URL that begins with the API prefix (a path that begins with "/api/")
//     goes to the dispatcher (processAPI), which picks the operation whose
//     path is exactly the URL's path after the prefix (its query cut off;
//     segments after it only for an operation that takes them), has the
//     request reader (QLNRequestReader) check the whole request against what
//     the operation takes, calls the exchange client and leaves a JSON reply
//     ("application/json"); the prefix anywhere else in a URL routes nothing;
//   - any other URL of the host is a static file below the resources folder,
//     typed by the MIME table (QuillonResources/mime.xml); its query and
//     fragment are ignored. A path that is absolute, holds "..", or does not
//     resolve to a regular file inside the resources folder is not served: it
//     gets the fixed not-found page (status 404), as a missing file does. That
//     page reflects nothing of the request. A file's reply is the one copy of
//     it that every reader holding it at once shares (ShareResourceInside),
//     handed over as it is (TakeSharedBody): slow readers of a large file cost
//     one copy of it, not one each;
//   - any other URL is refused (Open answers false and the engine cancels it).
//
// Replies of the request interface have status 200; it tells success and
// failure by "respCode" and "respMsg" only. The static path prints its
// diagnostic lines to standard output, naming the URL once and without its
// query. The handler's sources:
//   QLNSchemeHandler.cpp        factory, registration, Open, headers, reads,
//                               static files and the MIME table
//   QLNSchemeHandlerParams.cpp  path segments, form fields, form checks
//   QLNSchemeHandlerAPI.cpp     the dispatcher and its table of operations
//   QLNRequestReader.cpp        (its own class) the checks of every request
//   QLNSchemeHandlerLogin.cpp   the login operation and its error table
//
// Threads: a handler is used by one engine thread at a time. With the
// engine's threads running, Open answers a request whose work may block on
// another thread and lets the load go on through its callback, so the IO
// thread keeps serving polls, bets and cancels meanwhile: a static file (the
// disk) on TID_FILE_USER_VISIBLE, so that it never waits behind the operations
// that wait on the exchange, the publisher's service, the disk or another
// program (login, logout, menus, opening a market, settings, outside pages),
// which run on a worker of TID_FILE_USER_BLOCKING, each in the lane of what it
// waits on (laneOf), so none queues behind another's wait (a settings read,
// the menus or the logout behind any number of markets' catalogue calls, one
// market behind another); the
// rest (memory only) is answered in
// Open on the IO thread. The page's polls (reads of memory under short locks,
// answersOnAnyThread) are answered in Open on whichever thread opens them: the
// factory tells the engine so (AnswersAtOnce), and the loopback gateway's loop
// then answers them itself, without a hop to the IO thread and back. The
// operation table (QLNSchemeHandlerAPI.cpp) says for each operation where it
// runs. In deterministic mode everything is answered in Open.
// Several requests may therefore run at once: the exchange client locks its own
// state; the MIME table's first fill and the operations that use the settings
// object (which has no lock) are serialised by locks of the bridge, and login
// and logout by the session lock (one at a time; another meanwhile is refused
// with kSessionBusy).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/client/DeltaPoller.h"
#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

class BetfairNG;

namespace client {

// One form field of a request body, both parts decoded.
struct QLNKeyValue {
    std::string key;
    std::string value;
};

class QLNSchemeHandler : public CefResourceHandler {
public:
    // The internal host, and the prefixes every URL of it and of its request
    // interface begin with.
    static constexpr const char* kInternalHost = "quillon.internal";
    static constexpr const char* kHostPrefix = "https://quillon.internal";
    static constexpr const char* kApiPrefix = "https://quillon.internal/api/";

    // Registers the factory for "https" and the internal host (once, after the
    // engine has started).
    static void RegisterQLNSchemeHandlers();

    // A handler of a request by `poller`: the page whose browser made it, or
    // anonymous for a request without a browser (the loopback gateway's).
    explicit QLNSchemeHandler(DeltaPoller poller = DeltaPoller()) : poller_(poller) {}
    QLNSchemeHandler(const QLNSchemeHandler&) = delete;
    QLNSchemeHandler& operator=(const QLNSchemeHandler&) = delete;

    // ---- the engine's calls (QLNSchemeHandler.cpp) ------------------------------
    bool Open(CefRefPtr<CefRequest> request, bool& handleRequest, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                            CefString& redirectUrl) override;
    bool Read(void* dataOut, int bytesToRead, int& bytesRead,
              CefRefPtr<CefResourceReadCallback> callback) override;
    // A static file's shared copy, while none of it has been read.
    bool TakeSharedBody(std::shared_ptr<const std::string>& body) override;
    // The whole reply of any other request, moved out, while none of it has been read.
    bool TakeBody(std::string& body) override;
    void Cancel() override;

    // The reply (a static file's shared copy, or the text Open made) and its
    // MIME type as Open left them.
    const std::string& reply() const { return file_ ? *file_ : reply_; }
    const std::string& mimeType() const { return mimeType_; }
    // Who made the request, as the market's delta counts its pollers.
    DeltaPoller poller() const { return poller_; }
    // When Open was called: the user's click, for an operation whose
    // deadline runs from it (a market's opening).
    std::chrono::steady_clock::time_point openedAt() const { return opened_; }
    // For an operation answered in Open with the engine's threads running: the
    // reply is not the operation's return value but what the returned
    // function is first called with, on any thread, later or at once (a bet's
    // reply once its request is known to have gone, or not). Null otherwise:
    // the operation answers at once.
    std::function<void(const std::string&)> answerLater();

    // True when answering `url` may block (see Threads above).
    static bool blocksIOThread(const std::string& url);
    // The blocking pool's lane of an operation that blocks: the standing lanes
    // "files" (the settings files, outside pages), "session" (login, logout) and
    // "menus", or the item lane "market <id>" for one market's opening; no lane
    // (an empty name) for any other URL.
    static CefBlockingLane laneOf(const std::string& url);
    // The reply (status 503) to a request whose lane (its market, the
    // settings files, the session or the menus) holds its most already
    // (CefPostBlockingTask refused it): the lane is busy and nothing was done
    // (nothing was sent, for an order request).
    static std::string laneBusyReply(const std::string& url);
    // True when `url` is answered from memory alone, quickly, on whichever
    // thread opens it (the page's polls; see Threads above).
    static bool answersOnAnyThread(const std::string& url);
    // Held by a login or logout for its whole sequence.
    static std::mutex& sessionLock();
    static constexpr const char* kSessionBusy = "A login or logout is already under way. Try again when it ends.";

    // ---- static files (QLNSchemeHandler.cpp) ------------------------------------
    // The fixed page of a static file that is not served.
    static constexpr const char* kNotFoundPage =
        "<html><head><title>Not found</title></head><body><h1>Not found</h1>"
        "<p>There is no such page in Quillon.</p></body></html>";
    // The fixed page of a static file that could not be opened because the
    // process had no descriptor left (503): it may well exist.
    static constexpr const char* kBusyPage =
        "<html><head><title>Busy</title></head><body><h1>Busy</h1>"
        "<p>Quillon has too many files and connections open to read this page now. Reload it in a "
        "moment.</p></body></html>";

    // The ladder page below the resources folder. While it is missing the pages
    // are not installed (they are not part of the repository), and a page of
    // QuillonResources that is not found gets pagesMissingPage() instead, which
    // says so: where the pages go and how to try the program without them.
    static constexpr const char* kLadderPage = "QuillonResources/ladder.html";
    // Whether the ladder page is in the resources folder.
    static bool pagesInstalled();
    // The page a missing page of QuillonResources gets while the pages are not installed.
    static std::string pagesMissingPage();
    // The same advice for the terminal, naming the resources folder in use.
    static std::string pagesMissingAdvice();

    // The text after the last "." of the last "/"-piece of the URL without its
    // query and fragment; empty when that piece has no ".". Writes debug
    // diagnostic lines (vornLog).
    static std::string getExtensionFromPath(const std::string& url);
    // The MIME type of an extension, "text/plain" when the table has none; loads
    // the table first while it is empty.
    static std::string getMimeTypeFromExtension(const std::string& extension);
    // The file at `path` (relative to the resources folder, as taken from a URL)
    // when it is a regular file inside the resources folder: not empty, not
    // absolute, no "..", no zero byte, its resolved location inside the
    // resolved folder, and opened once, by that checked location; its copy is
    // shared with every other reader of it (see ShareResourceInside). Null
    // otherwise (errno EMFILE or ENFILE when no descriptor was left to open it).
    static std::shared_ptr<const std::string> loadStaticFile(const std::string& path);

    // ---- parameters (QLNSchemeHandlerParams.cpp) --------------------------------
    // The URL without as many leading characters as the API prefix has, split at
    // every "/" (empty pieces kept, nothing decoded).
    static std::vector<std::string> getParamsFromUrl(const std::string& url);
    // Appends the body's form fields: bytes elements split at "&" and "=", every
    // part decoded ("+" a blank, "%XX" a byte, the text ends at a decoded zero
    // byte); a file element gives the field "file" with its file name.
    static void getPostData(CefRefPtr<CefRequest> request, std::vector<QLNKeyValue>& fields);
    // Exactly one field, keyed `key`.
    static bool hasOneField(const std::vector<QLNKeyValue>& fields, const char* key);
    // Exactly two fields, keyed `first` and `second` in this order.
    static bool hasFields(const std::vector<QLNKeyValue>& fields, const char* first, const char* second);

    // ---- the request interface (QLNSchemeHandlerAPI.cpp) ------------------------
    // Answers a URL of the request interface: sets the reply and the MIME type.
    // The operation is the table's row whose path the URL's path after the API
    // prefix is (or begins, followed by "/", for a row that takes segments);
    // any other URL gets the fallback reply. A request the reader refuses gets
    // its refusal and runs nothing.
    void processAPI(const std::string& url, CefRefPtr<CefRequest> request);
    // The table's paths, in the table's order.
    static std::vector<std::string> operationPaths();
    // The handler of a URL of the internal host, by name: its operation's
    // path, "unknown operation" for another URL of the request interface,
    // "static file" for any other (QLNLoopHolds).
    static std::string handlerName(const std::string& url);

    // ---- login (QLNSchemeHandlerLogin.cpp) --------------------------------------
    // The login operation: sets the reply and the MIME type. User name,
    // password and one-time code are path segments 1 to 3, each percent-decoded
    // once; a malformed escape gets the -1001 reply "Invalid parameters sent to
    // login" and no identity call.
    void loginBetfair(const std::string& url);
    // The user message for an identity service status and error code; empty when
    // the table has none.
    static std::string loginErrorMessage(const std::string& status, const std::string& error);
    // Why the client's last login failed, for the user: the transport's error when
    // the identity service gave no answer, else the table's message, else the
    // service's own status and error words.
    static std::string loginFailureReason(BetfairNG& client);

private:
    ~QLNSchemeHandler() override = default;

    // Sets the reply, MIME type and status for a URL of the host outside the
    // request interface.
    void serveStaticFile(const std::string& url);
    // Builds the reply of an accepted URL (request interface or static file).
    void answer(const std::string& url, CefRefPtr<CefRequest> request);
    // The info line (--verbose) of a request-interface reply: the operation and
    // its reply code, and the message of a failure; nothing for the polls.
    void traceApiReply(const std::string& url) const;

    const DeltaPoller poller_;
    std::string reply_;  // any bytes, but a static file's
    std::shared_ptr<const std::string> file_;  // a static file's content (shared, never changed)
    std::string mimeType_;
    size_t offset_ = 0;  // reply bytes already handed to the engine
    std::chrono::steady_clock::time_point opened_;
    // answerLater: Open's callback while the operation runs, whether it was
    // taken, and the reply given later (under lateLock_).
    CefRefPtr<CefCallback> later_;
    bool deferred_ = false;
    std::string url_;  // the request interface's URL, for the trace of a reply given later
    std::mutex lateLock_;
    std::string late_;
    int status_ = 200;
    IMPLEMENT_REFCOUNTING(QLNSchemeHandler);
};

// The engine's factory for the internal host: a new handler for every request,
// knowing the browser that made it (none for the loopback gateway's).
class ClientSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    ClientSchemeHandlerFactory() = default;
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;
    // The page's polls (QLNSchemeHandler::answersOnAnyThread).
    bool AnswersAtOnce(CefRefPtr<CefRequest> request) override;

private:
    ~ClientSchemeHandlerFactory() override = default;
    IMPLEMENT_REFCOUNTING(ClientSchemeHandlerFactory);
};

}  // namespace client
