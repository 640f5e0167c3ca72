// Test helper: a URL request client that keeps the body and counts completions,
// and a loop that runs one request to its end on the calling thread.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/engine/CefTask.h"
#include "platform/engine/CefURLRequest.h"

class CollectingURLRequestClient : public CefURLRequestClient {
public:
    void OnRequestComplete(CefRefPtr<CefURLRequest>) override { ++completions; }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t size) override {
        body.append(static_cast<const char*>(data), size);
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }
    int completions = 0;
    std::string body;
    IMPLEMENT_REFCOUNTING(CollectingURLRequestClient);
};

// Starts `request` and runs the UI queue until `client` has seen its completion
// (at most 30 s); returns the request.
inline CefRefPtr<CefURLRequest> RunURLRequest(CefRefPtr<CefRequest> request,
                                              CefRefPtr<CollectingURLRequestClient> client) {
    CefRefPtr<CefURLRequest> made = CefURLRequest::Create(request, client, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client->completions == 0 && std::chrono::steady_clock::now() < deadline) {
        CefEngineThreads::RunPendingTasks(TID_UI);
        if (client->completions == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return made;
}
