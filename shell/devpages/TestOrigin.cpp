/*
 * Serves the test origin's pages through a resource manager. SetupResourceManager moves itself
 * onto the IO thread, then installs RequestUrlFilter, the two providers at order 0 and, when a
 * resources folder is found, a directory provider at order 100. The dump provider matches one
 * exact URL and streams GetDumpPage's output. The string provider strips kTestOrigin, checks the
 * rest against its page set and streams the stored text or a placeholder.
 */
#include "shell/devpages/TestOrigin.h"

#include <strings.h>

#include <cstring>

#include "bridge/QLNResourceFiles.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefStreamResourceHandler.h"
#include "platform/engine/CefTask.h"

namespace client {
namespace test_runner {

namespace {

// Appended to kTestOrigin in SetupResourceManager to form the one URL the dump provider answers.
const char kRequestPage[] = "request.html";
// Served by the string provider when the map is null or holds no entry for the page.
const char kNoDataPage[] = "<html><body>No data available</body></html>";

CefRefPtr<CefStreamReader> StreamOver(const std::string& text) {
    return CefStreamReader::CreateForData(text.data(), text.size());
}

}  // namespace

RequestDumpResourceProvider::RequestDumpResourceProvider(const std::string& url) : url_(url) {}

bool RequestDumpResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
    // The match is exact; returning false lets the manager ask the next provider.
    if (request->url() != url_) return false;
    CefResponse::HeaderMap response_headers;
    // GetDumpResponse may add cross-origin headers to response_headers, and those are handed to
    // the stream handler along with the page.
    CefRefPtr<CefStreamReader> page = GetDumpResponse(request->request(), response_headers);
    request->Continue(new CefStreamResourceHandler(200, "OK", "text/html", response_headers, page));
    return true;
}

StringResourceProvider::StringResourceProvider(const std::set<std::string>& pages,
                                               StringResourceMap* string_resource_map)
    : pages_(pages), string_resource_map_(string_resource_map) {}

bool StringResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
    const std::string url = request->url();
    const size_t origin_size = std::strlen(kTestOrigin);
    if (url.compare(0, origin_size, kTestOrigin) != 0) return false;
    const std::string page = url.substr(origin_size);
    // A name outside the set given at construction is passed on, even if the map holds text for
    // it.
    if (pages_.count(page) == 0) return false;

    // The placeholder stays when the map pointer is null or the page has no stored entry.
    std::string text = kNoDataPage;
    if (string_resource_map_) {
        auto stored = string_resource_map_->find(page);
        if (stored != string_resource_map_->end()) text = stored->second;
    }
    request->Continue(
        new CefStreamResourceHandler(200, "OK", "text/html", CefResponse::HeaderMap(), StreamOver(text)));
    return true;
}

void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager,
                          StringResourceMap* string_resource_map) {
    if (!resource_manager) return;
    // Off the IO thread it posts a copy of the call there and returns; the posted call passes this
    // check and does the work.
    if (!CefCurrentlyOn(TID_IO)) {
        CefPostTask(TID_IO, CefCreateClosureTask([resource_manager, string_resource_map]() {
                        SetupResourceManager(resource_manager, string_resource_map);
                    }));
        return;
    }

    const std::string origin = kTestOrigin;
    resource_manager->SetUrlFilter(RequestUrlFilter);
    resource_manager->AddProvider(new RequestDumpResourceProvider(origin + kRequestPage), 0, std::string());
    resource_manager->AddProvider(
        new StringResourceProvider({"get_source.html", "get_text.html", "plugin_info.html"},
                                   string_resource_map),
        0, std::string());

    // The directory provider's order of 100 puts it after the two providers at order 0, so their
    // pages are matched first; with no resources folder it is left out.
    std::string resource_dir;
    if (GetResourceDir(resource_dir) && !resource_dir.empty()) {
        resource_manager->AddDirectoryProvider(origin, resource_dir, 100, std::string());
    }
}

std::string GetDumpPage(CefRefPtr<CefRequest> request, CefResponse::HeaderMap& response_headers) {
    if (request) {
        CefRequest::HeaderMap request_headers;
        request->GetHeaderMap(request_headers);
        std::string origin;
        for (const auto& header : request_headers) {
            // Header names are compared case-insensitively, and only the first Origin header is
            // used.
            if (strcasecmp(header.first.c_str(), "origin") == 0) {
                origin = header.second.ToString();
                break;
            }
        }
        // A request without an Origin header leaves origin empty, which IsTestOrigin rejects, so
        // no cross-origin headers are added.
        if (IsTestOrigin(origin)) {
            response_headers.emplace("Access-Control-Allow-Origin", origin);
            response_headers.emplace("Access-Control-Allow-Headers", "My-Custom-Header");
        }
    }
    // The dump is HTML-escaped so request contents show as text inside the pre block.
    return "<html><body bgcolor=\"white\"><pre>" + EscapeHtml(DumpRequestContents(request)) +
           "</pre></body></html>";
}

CefRefPtr<CefStreamReader> GetDumpResponse(CefRefPtr<CefRequest> request,
                                           CefResponse::HeaderMap& response_headers) {
    return StreamOver(GetDumpPage(request, response_headers));
}

}  // namespace test_runner
}  // namespace client
