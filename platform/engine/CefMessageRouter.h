// The browser side of the engine's query router: a page calls
// window.cefQuery({request, persistent, onSuccess, onFailure}) (the function
// names come from CefMessageRouterConfig) and the router offers the request to
// its handlers in order until one accepts it; the accepting handler answers
// through the query's Callback, now or later.
//
// Handlers (CefMessageRouterBrowserSide::Handler) are not owned by the router;
// the caller keeps them alive until RemoveHandler, which cancels their pending
// queries (OnQueryCanceled). AddHandler with `first` puts a handler in front.
// A handler added or removed while a query is being offered takes effect for
// the next query.
//
// Answers: Success ends a query that is not persistent; a persistent query
// stays open for further Success calls until Failure, a cancel from the page,
// or the router cancels it. Failure always ends a query. Once a query has
// ended, its Callback does nothing (so each non-persistent query is answered
// once). A query that no handler accepts gets the router's own failure
// (kCefQueryUnhandledCode, "Unhandled query").
//
// The router cancels pending queries (the handler's OnQueryCanceled, no answer
// to the page) when the page cancels one (window.cefQueryCancel), when the
// frame navigates (OnBeforeBrowse), when the browser closes (OnBeforeClose) or
// its renderer ends (OnRenderProcessTerminated), and for a handler that is
// removed or named in CancelPending.
//
// The page side of this build: a page's call reaches the router as a process
// message named after the config's function (args: int request id, string
// request, bool persistent; a cancel: int request id, -1 for every query of
// the frame), or directly through QueryFromPage / CancelFromPage. Answers go
// to the reply sink (SetReplySink), the stand-in for the page's onSuccess and
// onFailure functions.
//
// Threads: every member may be called on any thread; the router's tables are
// guarded by its own lock, which is never held while a handler, a callback or
// the reply sink runs. Handlers are called on the thread that delivered the
// query or the cancel; the reply sink on the thread that answered.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefString.h"

class CefProcessMessage;

// The router's answer to a query that no handler accepted.
constexpr int kCefQueryUnhandledCode = -1;

struct CefMessageRouterConfig {
    // The page's query and cancel functions (installed on window).
    CefString js_query_function = "cefQuery";
    CefString js_cancel_function = "cefQueryCancel";
};

// One answer to a page's query, as the page's callbacks receive it.
struct CefMessageRouterReply {
    int browser_id = 0;
    CefRefPtr<CefFrame> frame;
    int request_id = 0;  // the page's id of the query
    bool success = false;
    CefString response;  // success
    int error_code = 0;  // failure
    CefString error_message;
};

class CefMessageRouterBrowserSide : public CefBaseRefCounted {
public:
    // Answers one query. May be kept and used later, from any thread.
    class Callback : public CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int error_code, const CefString& error_message) = 0;
    };

    class Handler {
    public:
        // True accepts the query (answer now or later through `callback`);
        // false offers it to the next handler. `query_id` is unique in the
        // process.
        virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                             const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
            (void)browser;
            (void)frame;
            (void)query_id;
            (void)request;
            (void)persistent;
            (void)callback;
            return false;
        }
        // A query this handler accepted has been cancelled; its callback no
        // longer answers.
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     int64_t query_id) {
            (void)browser;
            (void)frame;
            (void)query_id;
        }
        virtual ~Handler() {}
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // False for null or a handler already added.
    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's pending queries and removes it; false when absent.
    virtual bool RemoveHandler(Handler* handler) = 0;
    // Cancels the pending queries of `browser` (null: all browsers) that
    // `handler` accepted (null: any handler).
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    // Pending queries of `browser` (null: all) accepted by `handler` (null: any).
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

    // Hooks the client handler calls.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    // The frame is about to navigate: its pending queries are cancelled.
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    // True when the message is the router's (a query or cancel from a page);
    // `source_process` is the engine's process id (cef_process_id_t).
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          int source_process, CefRefPtr<CefProcessMessage> message) = 0;

    // ---- the page side of this build -----------------------------------------
    // What window.cefQuery does: offers the request; returns the router's query
    // id, or 0 when no handler accepted it (the page then got the unhandled
    // failure) or the page already has an open query with `request_id`.
    virtual int64_t QueryFromPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int request_id,
                                  const CefString& request, bool persistent) = 0;
    // What window.cefQueryCancel does (-1: every query of the frame).
    virtual void CancelFromPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int request_id) = 0;
    // Where answers go; null drops them.
    virtual void SetReplySink(std::function<void(const CefMessageRouterReply&)> sink) = 0;
    virtual CefMessageRouterConfig GetConfig() = 0;
};
