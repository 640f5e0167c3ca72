// The engine's embedded HTTP and WebSocket server. CefServer::CreateServer
// starts a server on its own thread, listening on `address`:`port` (IPv4
// loopback or any IPv4 address; the shell uses 127.0.0.1) with the given
// backlog, and reports to its CefServerHandler on that thread:
//   OnServerCreated     always first: the server listens (IsRunning) or could
//                       not (then OnServerDestroyed follows at once);
//   OnClientConnected / OnClientDisconnected  per connection;
//   OnHttpRequest       one per HTTP request (a CefRequest with URL
//                       "http://<address>:<port><target>", method, headers
//                       and body); the handler answers with the Send* calls;
//   OnWebSocketRequest  an upgrade request; Continue on the callback accepts
//                       it (the handshake is sent), Cancel refuses it (closed);
//   OnWebSocketConnected, OnWebSocketMessage  once accepted, per text or
//                       binary message (fragments joined, pings answered);
//   OnServerDestroyed   always last, after Shutdown (or failure to listen).
//
// Untrusted input is bounded: a request head of at most 64 KiB, a body of at
// most 8 MiB, a WebSocket message of at most 8 MiB, 128 connections; a
// malformed or oversized request gets 400 (or 413) and its connection closes;
// a malformed WebSocket frame closes the connection. A connection is not read
// from while 8 MiB of its output wait for the peer to take them. Only
// Content-Length bodies are read (chunked uploads get 411). One request is
// read per connection: SendHttp200/404/500Response close the connection once
// the response has gone; after SendHttpResponse the handler sends the body
// with SendRawData and ends with CloseConnection.
//
// Send* and CloseConnection may be called on any thread: they queue the bytes
// for the connection (from another thread the server thread is woken). Calls
// for an unknown or closed connection do nothing. SendHttpResponse with a
// content length >= 0 sends only the head: the body follows through SendRawData.
//
// Ownership: the server holds a reference to its handler until after
// OnServerDestroyed; the handler may keep the server (a reference) for its
// Send calls. Shutdown may be called on any thread, more than once, and
// returns at once; OnServerDestroyed tells when the server has stopped. The
// thread holds the server while it runs and is joined when the last
// reference goes. The WebSocket accept key is hashed (OpenSSL) on the server
// thread, which frees its OpenSSL per-thread state before OnServerDestroyed,
// so a process may exit (and OpenSSL clean up) once that has been called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefString.h"

class CefServerHandler;

class CefServer : public virtual CefBaseRefCounted {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;

    // Starts the server; its handler learns the outcome (OnServerCreated).
    static void CreateServer(const CefString& address, uint16_t port, int backlog,
                             CefRefPtr<CefServerHandler> handler);

    // Stops listening, closes every connection and ends the thread (the
    // handler's OnServerDestroyed is its last event).
    virtual void Shutdown() = 0;
    virtual bool IsRunning() = 0;
    // "address:port" as listened on (the real port when 0 was asked for).
    virtual CefString GetAddress() = 0;
    virtual bool HasConnection() = 0;
    virtual bool IsValidConnection(int connection_id) = 0;

    virtual void SendHttp200Response(int connection_id, const CefString& content_type, const void* data,
                                     size_t data_size) = 0;
    virtual void SendHttp404Response(int connection_id) = 0;
    virtual void SendHttp500Response(int connection_id, const CefString& error_message) = 0;
    // Sends a response head; `content_length` < 0 leaves the length out and
    // closes the connection after the body.
    virtual void SendHttpResponse(int connection_id, int response_code, const CefString& content_type,
                                  int64_t content_length, const HeaderMap& extra_headers) = 0;
    virtual void SendRawData(int connection_id, const void* data, size_t data_size) = 0;
    // Closes once the bytes queued so far have been sent.
    virtual void CloseConnection(int connection_id) = 0;
    virtual void SendWebSocketMessage(int connection_id, const void* data, size_t data_size) = 0;
};

class CefServerHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnServerCreated(CefRefPtr<CefServer> server) = 0;
    virtual void OnServerDestroyed(CefRefPtr<CefServer> server) = 0;
    virtual void OnClientConnected(CefRefPtr<CefServer> server, int connection_id) = 0;
    virtual void OnClientDisconnected(CefRefPtr<CefServer> server, int connection_id) = 0;
    virtual void OnHttpRequest(CefRefPtr<CefServer> server, int connection_id,
                               const CefString& client_address, CefRefPtr<CefRequest> request) = 0;
    virtual void OnWebSocketRequest(CefRefPtr<CefServer> server, int connection_id,
                                    const CefString& client_address, CefRefPtr<CefRequest> request,
                                    CefRefPtr<CefCallback> callback) = 0;
    virtual void OnWebSocketConnected(CefRefPtr<CefServer> server, int connection_id) = 0;
    virtual void OnWebSocketMessage(CefRefPtr<CefServer> server, int connection_id, const void* data,
                                    size_t data_size) = 0;
};
