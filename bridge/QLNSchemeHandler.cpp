// The internal host's request handler: factory and registration, the engine's
// calls, static files and the MIME table.
#include "bridge/QLNSchemeHandler.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bridge/QLNMimeTable.h"
#include "bridge/QLNRequestDump.h"
#include "bridge/QLNResourceFiles.h"
#include "foundation/vornText.h"

namespace client {

namespace {

constexpr const char* kMimeFile = "QuillonResources/mime.xml";
constexpr const char* kDefaultMimeType = "text/plain";

// The process-wide MIME table, filled on the first static request that finds it
// empty. The lock makes the first fill safe when requests are opened on several
// threads at once; later lookups only read.
struct MimeTypes {
    std::mutex lock;
    QLNMimeTable table;
};

MimeTypes& mimeMap() {
    static MimeTypes* instance = new MimeTypes();
    return *instance;
}

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string escapeHtml(const std::string& text) {
    return vornHTMLEscape(text);
}

// The resolved (links followed) form of `path`; false when it does not exist.
bool resolved(const std::string& path, std::string& out) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    out = real;
    free(real);
    return true;
}

}  // namespace

// ---- factory and registration ------------------------------------------------

void QLNSchemeHandler::RegisterQLNSchemeHandlers() {
    CefRegisterSchemeHandlerFactory("https", kInternalHost, new ClientSchemeHandlerFactory());
}

CefRefPtr<CefResourceHandler> ClientSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> /*browser*/,
                                                                 CefRefPtr<CefFrame> /*frame*/,
                                                                 const CefString& /*schemeName*/,
                                                                 CefRefPtr<CefRequest> /*request*/) {
    return new QLNSchemeHandler();
}

// ---- the engine's calls --------------------------------------------------------

bool QLNSchemeHandler::Open(CefRefPtr<CefRequest> request, bool& handleRequest,
                            CefRefPtr<CefCallback> /*callback*/) {
    handleRequest = true;
    offset_ = 0;
    if (!request) return false;
    const std::string url = request->GetURL().ToString();

    // Only a path that begins with "/api/" reaches the request interface; the
    // prefix anywhere else in the URL (a query, say) is just text.
    if (url.compare(0, std::strlen(kApiPrefix), kApiPrefix) == 0) {
        processAPI(url, request);
        return true;
    }
    if (url.find(kHostPrefix) == std::string::npos) return false;

    const std::string extension = getExtensionFromPath(url);
    mimeType_ = getMimeTypeFromExtension(extension);
    const size_t skip = std::strlen(kHostPrefix) + 1;
    const std::string path = url.size() > skip ? url.substr(skip) : std::string();
    reply_.clear();
    if (!isServablePath(path) || !LoadBinaryResource(path.c_str(), reply_)) reply_ = fallbackPage(request);
    return true;
}

void QLNSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                                          CefString& /*redirectUrl*/) {
    response->SetMimeType(mimeType_);
    response->SetStatus(200);
    responseLength = static_cast<int64_t>(reply_.size());
}

bool QLNSchemeHandler::Read(void* dataOut, int bytesToRead, int& bytesRead,
                            CefRefPtr<CefResourceReadCallback> /*callback*/) {
    bytesRead = 0;
    if (offset_ >= reply_.size()) return false;
    // A buffer the engine cannot have meant: fail rather than promise data later.
    if (dataOut == nullptr || bytesToRead <= 0) {
        bytesRead = ERR_FAILED;
        return false;
    }
    const size_t count = std::min(reply_.size() - offset_, static_cast<size_t>(bytesToRead));
    std::memcpy(dataOut, reply_.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return true;
}

void QLNSchemeHandler::Cancel() {}

// ---- static files ----------------------------------------------------------------

std::string QLNSchemeHandler::getExtensionFromPath(const std::string& url) {
    printLine("getExtensionFromPath(" + url + ")");
    const std::vector<std::string> pieces = SplitString(url, "/");
    const std::vector<std::string> parts = SplitString(pieces.back(), ".");
    if (parts.size() < 2) {
        printLine("getExtensionFromPath(" + url + ") - lext.size() is zero");
        return std::string();
    }
    printLine("getExtensionFromPath(" + url + ") - returning " + parts.back());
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

bool QLNSchemeHandler::isServablePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    std::string folder;
    GetResourceDir(folder);
    std::string realFolder;
    std::string realFile;
    if (!resolved(folder, realFolder) || !resolved(folder + "/" + path, realFile)) return false;
    if (realFolder != "/") realFolder += "/";
    if (realFile.compare(0, realFolder.size(), realFolder) != 0 || realFile.size() == realFolder.size())
        return false;
    struct stat info;
    return stat(realFile.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string QLNSchemeHandler::fallbackPage(CefRefPtr<CefRequest> request) {
    return "<html><head><title>Quillon Scheme Handler</title></head><body bgcolor=\"white\">This contents of "
           "this page page are served by the QLNSchemeHandler class handling the client:// protocol.<br/>You "
           "should see an image:<br/><img src=\"client://tests/logo.png\"><pre>" +
           escapeHtml(test_runner::DumpRequestContents(request)) +
           "</pre><br/>Try the test form:<form method=\"POST\" action=\"handler.html\"><input type=\"text\" "
           "name=\"field1\"><input type=\"text\" name=\"field2\"><input "
           "type=\"submit\"></form></body></html>";
}

}  // namespace client
