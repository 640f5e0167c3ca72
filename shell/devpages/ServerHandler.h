// client::server_test::ServerHandler: the handler of the embedded test server
// that the server test page starts. It serves the bundle's resource files over
// HTTP (the root path serves "websocket.html"; "request.html" answers a dump
// of the request itself), accepts every WebSocket upgrade and sends each
// WebSocket message back with its bytes reversed. A request path that is
// absolute or has a ".." part names no resource (404): nothing outside the
// resources folder is served.
//
// Completions: the page's "start" waits for the engine's creation event and
// its "stop" for the destruction event. Each has its own completion slot, run
// at most once and always on the engine's UI thread (events from the server's
// thread post themselves there), so a "stop" sent while the engine is still
// creating the server leaves the "start" reply in place; such a stop is
// carried out as soon as the engine reports the server.
//
// Ownership: reference counted; the engine's server and the page's handler
// hold references. Threads: HTTP and WebSocket events arrive on the server's
// thread, completions are set and run on the UI thread; the server reference
// is shared between them under a lock.
#pragma once

#include <functional>
#include <mutex>

#include "platform/engine/CefServer.h"

namespace client {
namespace server_test {

class ServerHandler : public CefServerHandler {
public:
    // Told whether the server started (or stopped); run on the UI thread.
    typedef std::function<void(bool success)> CompleteCallback;

    // The address the server listens on: loopback only.
    static const char kServerAddress[];
    static const int kServerBacklog = 10;
    // Resource served for the root path.
    static const char kDefaultPath[];
    // Largest piece of a response body sent at once.
    static const size_t kReadChunkSize = 8192;

    ServerHandler() = default;

    // Asks the engine for a server on 127.0.0.1 and `port`, handled by this
    // object; `complete` hears of the outcome. UI thread.
    void StartServer(int port, CompleteCallback complete);
    // Shuts the server down (at once when the engine has reported it, else as
    // soon as it does); `complete` hears of the destruction. UI thread.
    void StopServer(CompleteCallback complete);
    // Forgets both completions and shuts the server down without replies.
    // UI thread.
    void Abandon();

    int port() const { return port_; }

    // CefServerHandler
    void OnServerCreated(CefRefPtr<CefServer> server) override;
    void OnServerDestroyed(CefRefPtr<CefServer> server) override;
    void OnClientConnected(CefRefPtr<CefServer> server, int connection_id) override;
    void OnClientDisconnected(CefRefPtr<CefServer> server, int connection_id) override;
    void OnHttpRequest(CefRefPtr<CefServer> server, int connection_id, const CefString& client_address,
                       CefRefPtr<CefRequest> request) override;
    void OnWebSocketRequest(CefRefPtr<CefServer> server, int connection_id, const CefString& client_address,
                            CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void OnWebSocketConnected(CefRefPtr<CefServer> server, int connection_id) override;
    void OnWebSocketMessage(CefRefPtr<CefServer> server, int connection_id, const void* data,
                            size_t data_size) override;

private:
    enum Completion { kStarted, kStopped };

    // Runs the completion slot's callback with `success` on the UI thread,
    // once; an empty slot does nothing.
    void RunCompleteCallback(Completion which, bool success);

    std::mutex lock_;
    CefRefPtr<CefServer> server_;      // guarded by lock_
    bool stop_requested_ = false;      // guarded by lock_
    int port_ = 0;                     // UI thread
    CompleteCallback start_complete_;  // UI thread
    CompleteCallback stop_complete_;   // UI thread

    IMPLEMENT_REFCOUNTING(ServerHandler);
};

}  // namespace server_test
}  // namespace client
