// The test origin's two providers of the client handler's resource manager
// (SetupResourceManager in TestRunner.h installs them with the URL filter and
// the resources folder's directory provider):
//
// - RequestDumpResourceProvider answers exactly "http://tests/request.html"
//   (the manager has already added ".html" and cut the query) with the
//   request-dump page, status 200, "text/html" and the cross-origin headers
//   GetDumpResponse chose.
// - StringResourceProvider answers "http://tests/" followed by one of its
//   page names with the text stored under that name in the client handler's
//   string map, or a "No data available" page while none is stored.
//
// Both answer at once or pass the request on; they keep no per-request state.
// The string provider keeps a pointer to the map, which must outlive it (the
// client handler owns both the map and, through its manager, the provider).
// Threads: the engine's IO thread, where the manager asks its providers and
// where the map is written.
#pragma once

#include <set>
#include <string>

#include "platform/engine/CefResourceManager.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace test_runner {

class RequestDumpResourceProvider : public CefResourceManager::Provider {
public:
    explicit RequestDumpResourceProvider(const std::string& url);
    RequestDumpResourceProvider(const RequestDumpResourceProvider&) = delete;
    RequestDumpResourceProvider& operator=(const RequestDumpResourceProvider&) = delete;

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

private:
    const std::string url_;
};

class StringResourceProvider : public CefResourceManager::Provider {
public:
    StringResourceProvider(const std::set<std::string>& pages, StringResourceMap* string_resource_map);
    StringResourceProvider(const StringResourceProvider&) = delete;
    StringResourceProvider& operator=(const StringResourceProvider&) = delete;

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

private:
    const std::set<std::string> pages_;
    StringResourceMap* const string_resource_map_;
};

}  // namespace test_runner
}  // namespace client
