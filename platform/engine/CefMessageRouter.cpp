/*
 * Routes page queries on the browser side. A query message becomes a Query with a process-wide id
 * and is offered, in order, to the registered handlers until one's OnQuery returns true. While on
 * offer it sits in offering_; once accepted it moves to queries_. Answers through QueryCallback
 * reach Router::Answer, which ends failed or one-shot queries and passes a reply to the sink set
 * by SetReplySink. Cancelling by browser, frame, request id or handler removes matching accepted
 * queries and calls each one's OnQueryCanceled. lock_ guards the handlers and both maps, sinkLock_
 * the sink, and handlers and the sink are called with neither lock held.
 */
#include "platform/engine/CefMessageRouter.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/engine/CefProcessMessage.h"
#include "platform/engine/CefValues.h"

namespace {

// Query ids are unique in the process, across routers.
std::atomic<int64_t> g_next_query_id{1};

class Router;

// One open query: who asked, who accepted it, and whether it still answers.
struct Query {
    int64_t id = 0;
    // The browser's identifier, kept for matching so cancels and counts need not call into the
    // browser.
    int browser_id = 0;
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    // The page's own number for the request; it is unique only within one browser and frame.
    int request_id = 0;
    bool persistent = false;
    // Null while the query is on offer; set to the handler that accepted it.
    CefMessageRouterBrowserSide::Handler* handler = nullptr;
};

// The callback of one query: answers go to the router, which knows whether
// the query is still open.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
public:
    QueryCallback(CefRefPtr<CefMessageRouterBrowserSide> router, int64_t queryId)
        : router_(router), queryId_(queryId) {}
    void Success(const CefString& response) override;
    void Failure(int error_code, const CefString& error_message) override;

private:
    // Held so the router outlives a callback that a handler keeps.
    const CefRefPtr<CefMessageRouterBrowserSide> router_;
    // Only the id is kept, so an answer after the query has ended finds nothing and is dropped.
    const int64_t queryId_;
    IMPLEMENT_REFCOUNTING(QueryCallback);
};

class Router : public CefMessageRouterBrowserSide {
public:
    explicit Router(const CefMessageRouterConfig& config) : config_(config) {}

    // A null or already added handler is refused; `first` puts it at the front, so it is offered
    // queries before the others.
    bool AddHandler(Handler* handler, bool first) override {
        if (!handler) return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
        if (first)
            handlers_.insert(handlers_.begin(), handler);
        else
            handlers_.push_back(handler);
        return true;
    }

    bool RemoveHandler(Handler* handler) override {
        {
            // The removal happens under the lock, and cancellation after it, because
            // CancelMatching takes lock_ itself and std::mutex is not recursive.
            std::lock_guard<std::mutex> guard(lock_);
            auto it = std::find(handlers_.begin(), handlers_.end(), handler);
            if (it == handlers_.end()) return false;
            handlers_.erase(it);
        }
        CancelMatching([handler](const Query& query) { return query.handler == handler; });
        return true;
    }

    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        // A null browser matches every browser, and a null handler every handler.
        const int browserId = browser ? browser->GetIdentifier() : 0;
        const bool anyBrowser = !browser;
        CancelMatching([=](const Query& query) {
            return (anyBrowser || query.browser_id == browserId) && (!handler || query.handler == handler);
        });
    }

    // Counts accepted queries only; a query still on offer is not counted.
    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        const int browserId = browser ? browser->GetIdentifier() : 0;
        std::lock_guard<std::mutex> guard(lock_);
        int count = 0;
        for (const auto& entry : queries_) {
            const Query& query = entry.second;
            if ((!browser || query.browser_id == browserId) && (!handler || query.handler == handler))
                ++count;
        }
        return count;
    }

    // Every query of a closing browser is cancelled, whatever its handler.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { CancelPending(browser, nullptr); }

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override {
        CancelPending(browser, nullptr);
    }

    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
        if (!browser) return;
        const int browserId = browser->GetIdentifier();
        // A null frame cancels every query of the browser.
        CefFrame* const which = frame.get();
        CancelMatching([=](const Query& query) {
            return query.browser_id == browserId && (!which || SameFrame(query.frame, which));
        });
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  int source_process, CefRefPtr<CefProcessMessage> message) override {
        // Only renderer messages are taken; any other message answers false and is left to other
        // code.
        if (!message || source_process != PID_RENDERER) return false;
        const std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (name == config_.js_query_function.ToString()) {
            // A malformed query message is still the router's: it is consumed.
            if (args && args->GetSize() == 3 && args->GetType(0) == VTYPE_INT &&
                args->GetType(1) == VTYPE_STRING && args->GetType(2) == VTYPE_BOOL) {
                QueryFromPage(browser, frame, args->GetInt(0), args->GetString(1), args->GetBool(2));
            }
            return true;
        }
        if (name == config_.js_cancel_function.ToString()) {
            // The cancel message carries one int, the request id; -1 cancels every request of the
            // frame.
            if (args && args->GetSize() == 1 && args->GetType(0) == VTYPE_INT)
                CancelFromPage(browser, frame, args->GetInt(0));
            return true;
        }
        return false;
    }

    int64_t QueryFromPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int request_id,
                          const CefString& request, bool persistent) override {
        // 0 means no query was made, since ids start at 1.
        if (!browser) return 0;
        const int browserId = browser->GetIdentifier();
        std::vector<Handler*> handlers;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A request id already open for this browser and frame is refused; queries still on
            // offer are not checked.
            for (const auto& entry : queries_) {
                const Query& open = entry.second;
                if (open.browser_id == browserId && SameFrame(open.frame, frame.get()) &&
                    open.request_id == request_id)
                    return 0;
            }
            // The list is copied so handlers may be added or removed while OnQuery runs.
            handlers = handlers_;
        }
        // fetch_add answers the prior value, so the first id is 1 and 0 never names a query.
        const int64_t queryId = g_next_query_id.fetch_add(1);
        Query query;
        query.id = queryId;
        query.browser_id = browserId;
        query.browser = browser;
        query.frame = frame;
        query.request_id = request_id;
        query.persistent = persistent;
        {
            // Registered before the handlers run, so an answer given inside
            // OnQuery finds it; the handler is filled in once one accepts.
            std::lock_guard<std::mutex> guard(lock_);
            offering_[queryId] = query;
        }
        // One callback is shared by every handler the query is offered to.
        CefRefPtr<Callback> callback(new QueryCallback(this, queryId));
        for (Handler* handler : handlers) {
            // Skips handlers removed since the copy was taken.
            if (!StillAdded(handler)) continue;
            if (!handler->OnQuery(browser, frame, queryId, request, persistent, callback)) continue;
            std::lock_guard<std::mutex> guard(lock_);
            auto it = offering_.find(queryId);
            if (it != offering_.end() &&
                std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
                // Removed meanwhile: its queries are cancelled, and it is not
                // called again.
                offering_.erase(it);
            } else if (it != offering_.end()) {  // else it ended inside OnQuery
                // The accepting handler is recorded and the query moves to the accepted map.
                it->second.handler = handler;
                queries_[queryId] = it->second;
                offering_.erase(it);
            }
            // The id is answered even when the query ended inside OnQuery.
            return queryId;
        }
        // Nobody took it: the router answers.
        bool open = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The erase finds nothing when a declining handler already answered through the
            // callback, so no second reply is sent.
            open = offering_.erase(queryId) != 0;
        }
        if (open) {
            CefMessageRouterReply reply = MakeReply(query);
            reply.success = false;
            reply.error_code = kCefQueryUnhandledCode;
            reply.error_message = "Unhandled query";
            Deliver(reply);
        }
        // 0 tells the caller that no handler took the query.
        return 0;
    }

    void CancelFromPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int request_id) override {
        if (!browser) return;
        const int browserId = browser->GetIdentifier();
        CefFrame* const which = frame.get();
        CancelMatching([=](const Query& query) {
            return query.browser_id == browserId && SameFrame(query.frame, which) &&
                   (request_id == -1 || query.request_id == request_id);
        });
    }

    // Replaced under its own lock; while the sink is empty, replies are dropped.
    void SetReplySink(std::function<void(const CefMessageRouterReply&)> sink) override {
        std::lock_guard<std::mutex> guard(sinkLock_);
        sink_ = std::move(sink);
    }

    CefMessageRouterConfig GetConfig() override { return config_; }

    // An answer through a query's callback.
    void Answer(int64_t queryId, bool success, const CefString& response, int code,
                const CefString& message) {
        Query query;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = queries_.find(queryId);
            if (it != queries_.end()) {
                query = it->second;
                // A failure or a one-shot success ends the query; a persistent query stays open
                // for further successes.
                if (!success || !query.persistent) queries_.erase(it);
            } else {
                auto offered = offering_.find(queryId);
                if (offered == offering_.end()) return;  // ended or cancelled: nothing to do
                query = offered->second;
                // Answered inside OnQuery: a success keeps a persistent query
                // open until a handler is recorded for it.
                if (!success || !query.persistent) offering_.erase(offered);
            }
        }
        CefMessageRouterReply reply = MakeReply(query);
        reply.success = success;
        if (success) {
            reply.response = response;
        } else {
            reply.error_code = code;
            reply.error_message = message;
        }
        Deliver(reply);
    }

private:
    ~Router() override = default;

    static bool SameFrame(const CefRefPtr<CefFrame>& mine, CefFrame* other) {
        // The same object, or null on both sides, counts as the same frame.
        if (mine.get() == other) return true;
        if (!mine || !other) return false;
        const int64_t id = mine->GetIdentifier();
        // A negative id never matches, so two distinct frame objects whose ids are negative count
        // as different.
        return id >= 0 && id == other->GetIdentifier();
    }

    // The reply carries browser id, frame and request id so the page side can match it to its
    // request.
    static CefMessageRouterReply MakeReply(const Query& query) {
        CefMessageRouterReply reply;
        reply.browser_id = query.browser_id;
        reply.frame = query.frame;
        reply.request_id = query.request_id;
        return reply;
    }

    bool StillAdded(Handler* handler) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
    }

    void Deliver(const CefMessageRouterReply& reply) {
        std::function<void(const CefMessageRouterReply&)> sink;
        {
            std::lock_guard<std::mutex> guard(sinkLock_);
            sink = sink_;
        }
        // The copy is called outside sinkLock_, so a sink may call SetReplySink without deadlock.
        if (sink) sink(reply);
    }

    // Ends every open query that `match` picks and tells its handler.
    template <class Match>
    void CancelMatching(Match match) {
        // Matches are collected under the lock, and their handlers are called once it is released.
        std::vector<Query> cancelled;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = queries_.begin(); it != queries_.end();) {
                // Only accepted queries are searched; a query still on offer is not cancelled
                // here.
                if (match(it->second)) {
                    cancelled.push_back(it->second);
                    it = queries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Query& query : cancelled) {
            // The handler is set before any query enters queries_, so it is never null here.
            query.handler->OnQueryCanceled(query.browser, query.frame, query.id);
        }
    }

    const CefMessageRouterConfig config_;
    std::mutex lock_;  // handlers_, queries_, offering_
    std::vector<Handler*> handlers_;
    std::map<int64_t, Query> queries_;   // accepted and open
    std::map<int64_t, Query> offering_;  // being offered to the handlers
    std::mutex sinkLock_;
    std::function<void(const CefMessageRouterReply&)> sink_;
    IMPLEMENT_REFCOUNTING(Router);
};

void QueryCallback::Success(const CefString& response) {
    // The cast holds because only Router creates QueryCallback, always passing itself.
    static_cast<Router*>(router_.get())->Answer(queryId_, true, response, 0, CefString());
}

void QueryCallback::Failure(int error_code, const CefString& error_message) {
    static_cast<Router*>(router_.get())->Answer(queryId_, false, CefString(), error_code, error_message);
}

}  // namespace

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
    // Each call makes an independent router with its own handlers and queries; only the id counter
    // is shared.
    return new Router(config);
}
