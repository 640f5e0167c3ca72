/*
 * Handles the engine's events for one embedded test server. StartServer, StopServer and Abandon
 * run on the UI thread. Server events update server_ under lock_. Stop requests set
 * stop_requested_ under the same lock, so a stop that arrives before OnServerCreated still takes
 * effect. HTTP requests map the URL path to a resource stream and send it in chunks, and each
 * WebSocket message is echoed back reversed. Each completion goes through RunCompleteCallback,
 * which moves to the UI thread and clears its slot before running it.
 */
#include "shell/devpages/ServerHandler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefTask.h"
#include "shell/ResourceUtil.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace server_test {

const char ServerHandler::kServerAddress[] = "127.0.0.1";
const char ServerHandler::kDefaultPath[] = "websocket.html";

namespace {

// A path from the network names a file inside the resources folder only: no
// absolute path and no ".." part.
bool IsSafeResourcePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    // Using <= also checks the last part after the final slash; a trailing slash gives an empty
    // last part, which passes. Example: "a/../b" fails on its middle part, while "a..b" and "..."
    // pass.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

void ServerHandler::StartServer(int port, CompleteCallback complete) {
    port_ = port;
    start_complete_ = std::move(complete);
    // The port is narrowed to 16 bits; the server page only passes ports from 8000 to 65535, which
    // fit.
    CefServer::CreateServer(kServerAddress, static_cast<uint16_t>(port), kServerBacklog, this);
}

void ServerHandler::StopServer(CompleteCallback complete) {
    stop_complete_ = std::move(complete);
    CefRefPtr<CefServer> server;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The flag is set even when the server is not reported yet, so OnServerCreated shuts it
        // down on arrival.
        stop_requested_ = true;
        server = server_;
    }
    // Shutdown is called after the lock is released, using the copy taken under it.
    if (server) server->Shutdown();
}

void ServerHandler::Abandon() {
    // The slots are cleared first, so the creation and destruction events that follow find nothing
    // to run.
    start_complete_ = nullptr;
    stop_complete_ = nullptr;
    CefRefPtr<CefServer> server;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_requested_ = true;
        server = server_;
    }
    if (server) server->Shutdown();
}

void ServerHandler::OnServerCreated(CefRefPtr<CefServer> server) {
    bool stop_now = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        server_ = server;
        stop_now = stop_requested_;
    }
    // A server that is not running failed to start; that outcome becomes the start completion's
    // success value.
    const bool running = server->IsRunning();
    // A stop asked for while the engine was still creating the server.
    if (stop_now && running) server->Shutdown();
    RunCompleteCallback(kStarted, running);
}

void ServerHandler::OnServerDestroyed(CefRefPtr<CefServer> /*server*/) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        server_ = nullptr;
    }
    // Destruction is always reported as a successful stop.
    RunCompleteCallback(kStopped, true);
}

void ServerHandler::OnClientConnected(CefRefPtr<CefServer> /*server*/, int /*connection_id*/) {}

void ServerHandler::OnClientDisconnected(CefRefPtr<CefServer> /*server*/, int /*connection_id*/) {}

void ServerHandler::OnHttpRequest(CefRefPtr<CefServer> server, int connection_id,
                                  const CefString& /*client_address*/, CefRefPtr<CefRequest> request) {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    std::string path = parts.path.ToString();
    // Example paths: "/" becomes "websocket.html", "/foo" becomes "foo.html" served as text/html,
    // and "/a.png" takes the MIME type the engine gives for "png".
    if (!path.empty() && path[0] == '/') path = path.substr(1);
    if (path.empty()) path = kDefaultPath;

    std::string mime_type;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        path += ".html";
        mime_type = "text/html";
    } else {
        mime_type = CefGetMimeType(path.substr(dot + 1)).ToString();
        if (mime_type.empty()) mime_type = "text/html";
    }

    CefRefPtr<CefStreamReader> stream;
    CefServer::HeaderMap extra_headers;
    // If the dump gives no stream, the path falls through to the resource lookup below.
    if (path == "request.html") stream = test_runner::GetDumpResponse(request, extra_headers);
    if (!stream && IsSafeResourcePath(path)) stream = GetBinaryResourceReader(path.c_str());
    if (!stream) {
        server->SendHttp404Response(connection_id);
        return;
    }

    // The length comes from seeking to the end before any of the body is read, then the stream
    // rewinds for the read loop.
    stream->Seek(0, SEEK_END);
    const int64_t content_length = stream->Tell();
    stream->Seek(0, SEEK_SET);
    server->SendHttpResponse(connection_id, 200, mime_type, content_length, extra_headers);

    std::vector<char> buffer(kReadChunkSize);
    for (;;) {
        const size_t read = stream->Read(buffer.data(), 1, buffer.size());
        if (read > 0) server->SendRawData(connection_id, buffer.data(), read);
        // Stops on a read of zero bytes or at end of stream; a short last chunk has already been
        // sent by then.
        if (read == 0 || stream->Eof()) break;
    }
    // The connection closes after each response, so one connection carries exactly one request.
    server->CloseConnection(connection_id);
}

void ServerHandler::OnWebSocketRequest(CefRefPtr<CefServer> /*server*/, int /*connection_id*/,
                                       const CefString& /*client_address*/, CefRefPtr<CefRequest> /*request*/,
                                       CefRefPtr<CefCallback> callback) {
    // Every WebSocket upgrade is accepted without looking at the request.
    callback->Continue();
}

void ServerHandler::OnWebSocketConnected(CefRefPtr<CefServer> /*server*/, int /*connection_id*/) {}

void ServerHandler::OnWebSocketMessage(CefRefPtr<CefServer> server, int connection_id, const void* data,
                                       size_t data_size) {
    const char* bytes = static_cast<const char*>(data);
    // Null data gives an empty message; otherwise, for example, "abc" comes back as "cba".
    std::string reversed(bytes, bytes + (bytes ? data_size : 0));
    std::reverse(reversed.begin(), reversed.end());
    server->SendWebSocketMessage(connection_id, reversed.data(), reversed.size());
}

void ServerHandler::RunCompleteCallback(Completion which, bool success) {
    if (!CefCurrentlyOn(TID_UI)) {
        // The posted task holds a reference, so the handler stays alive until it runs on the UI
        // thread.
        CefRefPtr<ServerHandler> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask(
                                [self, which, success] { self->RunCompleteCallback(which, success); }));
        return;
    }
    CompleteCallback& slot = which == kStarted ? start_complete_ : stop_complete_;
    if (!slot) return;
    // The slot is explicitly emptied after the move, so the callback runs once; the callback can
    // also fill the slot again without that being undone.
    CompleteCallback callback = std::move(slot);
    slot = nullptr;
    callback(success);
}

}  // namespace server_test
}  // namespace client
