// The internal host's request handler: factory and registration, the engine's
// calls, static files and the MIME table.
#include "bridge/QLNSchemeHandler.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/VORNAbort.h"
#include "foundation/vornConfig.h"
#include "foundation/vornLog.h"
#include "foundation/vornMimeTable.h"
#include "bridge/QLNLoopHolds.h"
#include "bridge/QLNResourceFiles.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "platform/engine/CefTask.h"

namespace client {

namespace {

constexpr const char* kMimeFile = "QuillonResources/mime.xml";
constexpr const char* kDefaultMimeType = "text/plain";
constexpr const char* kNotFoundMimeType = "text/html";

// The process-wide MIME table, filled on the first static request that finds it
// empty. The lock makes the first fill safe when requests are opened on several
// threads at once; later lookups only read.
struct MimeTypes {
    std::mutex lock;
    vornMimeTable table;
};

MimeTypes& mimeMap() {
    static MimeTypes* instance = new MimeTypes();
    return *instance;
}

// The static-file trace: a request's lines, shown only when asked for (--verbose).
void printLine(const std::string& line) {
    vornLog::line(vornLog::Level::kDebug, line);
}

// Only a path that begins with "/api/" reaches the request interface; the
// prefix anywhere else in the URL (a query, say) is just text.
bool isApiUrl(const std::string& url) {
    return url.compare(0, std::strlen(QLNSchemeHandler::kApiPrefix), QLNSchemeHandler::kApiPrefix) == 0;
}

// The URL without its query and fragment: neither names a file, and a query
// may carry what must not reach the terminal (a password, say).
std::string withoutQuery(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

// ---- factory and registration ------------------------------------------------

void QLNSchemeHandler::RegisterQLNSchemeHandlers() {
    CefRegisterSchemeHandlerFactory("https", kInternalHost, new ClientSchemeHandlerFactory());
}

CefRefPtr<CefResourceHandler> ClientSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> /*frame*/,
                                                                 const CefString& /*schemeName*/,
                                                                 CefRefPtr<CefRequest> /*request*/) {
    DeltaPoller poller;
    if (browser) poller.page = browser->GetIdentifier();
    return new QLNSchemeHandler(poller);
}

bool ClientSchemeHandlerFactory::AnswersAtOnce(CefRefPtr<CefRequest> request) {
    return request && QLNSchemeHandler::answersOnAnyThread(request->GetURL().ToString());
}

// ---- the engine's calls --------------------------------------------------------

bool QLNSchemeHandler::Open(CefRefPtr<CefRequest> request, bool& handleRequest,
                            CefRefPtr<CefCallback> callback) {
    handleRequest = true;
    offset_ = 0;
    if (!request) return false;
    const std::string url = request->GetURL().ToString();
    // Static files are served for the internal host only, named at the URL's start.
    if (url.compare(0, std::strlen(kHostPrefix), kHostPrefix) != 0) return false;
    // The thread that opens a request (the IO thread, or the gateway's loop)
    // serves every other: how long this handler holds it is measured.
    const QLNLoopHolds::Hold hold(handlerName(url));

    opened_ = std::chrono::steady_clock::now();
    if (callback && blocksIOThread(url) && CefEngineThreads::ThreadsRunning()) {
        // An item lane's work (a market's opening) may be given up for a newer
        // one when every place of its kind waits: its calls then end at once.
        CefBlockingLane lane = laneOf(url);
        std::shared_ptr<VORNAbort> abort;
        if (lane.kind == CefLaneKind::kItem) {
            abort = std::make_shared<VORNAbort>();
            lane.giveUp = [abort] { abort->abort(); };
        }
        // The worker holds the handler until the reply is made; the engine reads
        // it after the callback (a cancelled load ignores the callback).
        CefRefPtr<QLNSchemeHandler> self(this);
        CefRefPtr<CefTask> task = CefCreateClosureTask([self, url, request, callback, abort] {
            const VORNAbort::Scope scope(abort);
            self->answer(url, request);
            callback->Continue();
        });
        // Static files are read on a thread of their own, and each operation
        // waits in its own lane: a page never waits for a worker that a slow
        // exchange call of something else holds.
        const bool posted = isApiUrl(url) ? CefPostBlockingTask(lane, task)
                                          : CefPostTask(TID_FILE_USER_VISIBLE, task);
        if (posted) {
            handleRequest = false;
            return true;
        }
        if (isApiUrl(url)) {
            // Its lane holds its most requests already: told so at once, nothing run.
            reply_ = laneBusyReply(url);
            mimeType_ = "application/json";
            status_ = 503;
            return true;
        }
    }
    // An operation answered here may answer later instead (answerLater).
    if (callback && CefEngineThreads::ThreadsRunning()) later_ = callback;
    answer(url, request);
    later_ = nullptr;
    if (deferred_) handleRequest = false;
    return true;
}

std::function<void(const std::string&)> QLNSchemeHandler::answerLater() {
    if (!later_) return nullptr;
    deferred_ = true;
    CefRefPtr<QLNSchemeHandler> self(this);
    CefRefPtr<CefCallback> callback = later_;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [self, callback, answered](const std::string& reply) {
        if (answered->exchange(true)) return;
        {
            std::lock_guard<std::mutex> guard(self->lateLock_);
            self->late_ = reply;
        }
        callback->Continue();
    };
}

void QLNSchemeHandler::answer(const std::string& url, CefRefPtr<CefRequest> request) {
    if (isApiUrl(url)) {
        url_ = url;
        processAPI(url, request);
        if (!deferred_) traceApiReply(url);
    } else {
        serveStaticFile(url);
    }
}

void QLNSchemeHandler::traceApiReply(const std::string& url) const {
    // The polls (several a second) are left out; so are the path's segments,
    // which carry the login's password.
    if (!vornLog::enabled(vornLog::Level::kInfo) || answersOnAnyThread(url)) return;
    const std::string path = url.substr(std::strlen(kApiPrefix));
    const std::string operation = path.substr(0, path.find_first_of("/?#"));
    vornXMLDoc reply;
    reply.parseXMLFromCString(reply_.c_str(), static_cast<long>(reply_.size()));
    const std::string code = reply.root ? reply.root->find("respCode")->getValue() : std::string();
    std::string line = "Page request " + operation + ": respCode " + code;
    if (code != "0" && reply.root) line += ", " + reply.root->find("respMsg")->getValue().substr(0, 300);
    vornLog::untrustedLine(vornLog::Level::kInfo, line);
}

void QLNSchemeHandler::serveStaticFile(const std::string& url) {
    const std::string address = withoutQuery(url);
    const std::string extension = getExtensionFromPath(address);
    mimeType_ = getMimeTypeFromExtension(extension);
    const size_t skip = std::strlen(kHostPrefix) + 1;
    const std::string path = address.size() > skip ? address.substr(skip) : std::string();
    reply_.clear();
    status_ = 200;
    errno = 0;
    file_ = loadStaticFile(path);
    if (!file_) {
        if (errno == EMFILE || errno == ENFILE) {
            // The file may well exist: the program is short of descriptors for
            // the moment, which a reload may not meet.
            reply_ = kBusyPage;
            mimeType_ = kNotFoundMimeType;
            status_ = 503;
            return;
        }
        const bool aPage = path.compare(0, std::strlen("QuillonResources/"), "QuillonResources/") == 0 &&
                           extension == "html";
        reply_ = aPage && !pagesInstalled() ? pagesMissingPage() : std::string(kNotFoundPage);
        mimeType_ = kNotFoundMimeType;
        status_ = 404;
    }
}

bool QLNSchemeHandler::pagesInstalled() {
    std::string dir;
    GetResourceDir(dir);
    struct stat info;
    return stat((dir + "/" + kLadderPage).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// How to try the program without its pages. The fake exchange is suggested only
// at the public exchange: a program pointed elsewhere, as scripts/try.sh points
// it, is not told to run the command that may have started it.
std::string withoutThePages() {
    const std::string guide = "the README's section \"Trying it without the pages\" shows each request with curl.";
    if (!vornConfig::instance()->usesPublicExchange())
        return "Meanwhile the /api/ interface answers, with the exchange the QLN_* variables name: " + guide;
    return "Meanwhile the /api/ interface answers: bash scripts/try.sh starts the program against a local fake "
           "exchange, and " + guide;
}

}  // namespace

std::string QLNSchemeHandler::pagesMissingPage() {
    return "<html><head><title>Not found</title></head><body><h1>The ladder pages are not installed</h1>"
           "<p>Quillon's pages (HTML and JavaScript) are not part of its repository. Place them in the "
           "QuillonResources folder of the program's resources folder (by default resources/QuillonResources/ "
           "in the repository; --resources-dir names another resources folder) and reload this page.</p><p>" +
           withoutThePages() + "</p></body></html>";
}

std::string QLNSchemeHandler::pagesMissingAdvice() {
    std::string dir;
    GetResourceDir(dir);
    // The folder the user must fill, not the link the build puts beside the program.
    if (char* resolved = realpath(dir.c_str(), nullptr)) {
        dir = resolved;
        free(resolved);
    }
    return "The ladder pages are not installed, so that address shows a page saying so: their HTML and "
           "JavaScript files are not part of this repository. Place them in " +
           dir + "/QuillonResources/ and reload the page. " + withoutThePages();
}

void QLNSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                                          CefString& /*redirectUrl*/) {
    if (deferred_) {
        {
            std::lock_guard<std::mutex> guard(lateLock_);
            reply_ = late_;
        }
        traceApiReply(url_);
    }
    response->SetMimeType(mimeType_);
    response->SetStatus(status_);
    responseLength = static_cast<int64_t>(reply().size());
}

bool QLNSchemeHandler::Read(void* dataOut, int bytesToRead, int& bytesRead,
                            CefRefPtr<CefResourceReadCallback> /*callback*/) {
    const std::string& body = reply();
    bytesRead = 0;
    if (offset_ >= body.size()) return false;
    // A buffer the engine cannot have meant: fail rather than promise data later.
    if (dataOut == nullptr || bytesToRead <= 0) {
        bytesRead = ERR_FAILED;
        return false;
    }
    const size_t count = std::min(body.size() - offset_, static_cast<size_t>(bytesToRead));
    std::memcpy(dataOut, body.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return true;
}

bool QLNSchemeHandler::TakeSharedBody(std::shared_ptr<const std::string>& body) {
    if (offset_ != 0 || !file_) return false;
    body = file_;
    return true;
}

bool QLNSchemeHandler::TakeBody(std::string& body) {
    if (offset_ != 0 || file_) return false;
    body = std::move(reply_);
    reply_.clear();
    return true;
}

void QLNSchemeHandler::Cancel() {}

// ---- static files ----------------------------------------------------------------

std::string QLNSchemeHandler::getExtensionFromPath(const std::string& url) {
    const std::string address = withoutQuery(url);
    printLine("getExtensionFromPath(" + address + ")");
    const std::vector<std::string> pieces = SplitString(address, "/");
    const std::vector<std::string> parts = SplitString(pieces.back(), ".");
    if (parts.size() < 2) {
        printLine("getExtensionFromPath - lext.size() is zero");
        return std::string();
    }
    printLine("getExtensionFromPath - returning " + parts.back());
    return parts.back();
}

std::string QLNSchemeHandler::getMimeTypeFromExtension(const std::string& extension) {
    printLine("getMimeTypeFromExtension(" + extension + ")");
    MimeTypes& types = mimeMap();
    std::string mimeType;
    bool found;
    {
        std::lock_guard<std::mutex> guard(types.lock);
        if (types.table.empty()) {
            std::string text;
            size_t count = 0;
            if (LoadBinaryResource(kMimeFile, text)) {
                printLine("File loaded");
                count = types.table.loadFromXml(text);
            }
            printLine("lCount is " + AsString(static_cast<long>(count), 10));
        }
        found = types.table.find(extension, mimeType);
    }
    if (!found) {
        printLine("Returning default of text/plain");
        return kDefaultMimeType;
    }
    printLine(mimeType);
    return mimeType;
}

std::shared_ptr<const std::string> QLNSchemeHandler::loadStaticFile(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos ||
        path.find('\0') != std::string::npos)
        return nullptr;
    return ShareResourceInside(path);
}

}  // namespace client
