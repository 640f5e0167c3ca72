// Test helpers of the developer pages: a request sent through a resource
// manager and its answer read the way the engine reads it (deterministic
// mode: the IO queue is run by the caller's thread).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefResourceManager.h"
#include "platform/engine/CefTask.h"

namespace devpages_test {

struct LoadedResource {
    bool handled = false;
    int status = 0;
    std::string mime_type;
    CefResponse::HeaderMap headers;
    std::string body;
};

// Reads a whole response from a resource handler.
inline LoadedResource ReadHandler(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request) {
    LoadedResource answer;
    if (!handler) return answer;
    answer.handled = true;
    bool handle_request = false;
    EXPECT_TRUE(handler->Open(request, handle_request, CefRecordingCallback::Create()));
    EXPECT_TRUE(handle_request);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    answer.status = response->GetStatus();
    answer.mime_type = response->GetMimeType().ToString();
    response->GetHeaderMap(answer.headers);
    char buffer[100];
    int read = 0;
    while (handler->Read(buffer, sizeof(buffer), read, nullptr) && read > 0) answer.body.append(buffer, read);
    return answer;
}

// Sends a request for `url` through the manager and reads the answer.
inline LoadedResource Load(CefRefPtr<CefResourceManager> manager, const std::string& url,
                   const CefRequest::HeaderMap& headers = {}) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetHeaderMap(headers);
    CefRefPtr<CefRecordingCallback> callback = CefRecordingCallback::Create();
    // Decided at once (continue) or later through the callback.
    if (manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback.get()) != RV_CONTINUE) {
        CefEngineThreads::RunPendingTasks(TID_IO);
        EXPECT_EQ(callback->answer(), CefRecordingCallback::kContinued) << url;
    }
    return ReadHandler(manager->GetResourceHandler(nullptr, nullptr, request), request);
}

}  // namespace devpages_test
