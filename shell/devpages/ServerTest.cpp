/*
 * Implements the message-router handler behind the server test page. The page sends JSON objects
 * with an "action" of "query", "start" or "stop", and each answer is a JSON object whose "result"
 * is "success" or "failure". The handler holds at most one ServerHandler: it is set when a start
 * is asked for and cleared when a stop is asked for or a start fails. Start and stop answers
 * arrive later through the server's completions. Those hold only a weak pointer to the handler, so
 * answers stop once the handler is destroyed.
 */
#include "shell/devpages/ServerTest.h"

#include <memory>
#include <string>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefValues.h"
#include "shell/devpages/ServerHandler.h"

namespace client {
namespace server_test {

namespace {

// Queries count only from frames whose URL begins with this text.
const char kTestUrl[] = "http://tests/server";

const char kActionKey[] = "action";
const char kPortKey[] = "port";
const char kStatusKey[] = "status";
const char kResultKey[] = "result";
const char kMessageKey[] = "message";

const int kMinPort = 8000;
const int kMaxPort = 65535;
// The port a "query" reports while no server is set.
const int kStoppedPort = 8099;

typedef CefRefPtr<CefMessageRouterBrowserSide::Callback> QueryCallback;

void SendResponse(QueryCallback callback, bool success, CefRefPtr<CefDictionaryValue> result) {
    // "result" is added to whatever the caller filled in; a stopped "query" answers with port
    // 8099, status "stopped" and result "success".
    if (!result) result = CefDictionaryValue::Create();
    result->SetString(kResultKey, success ? "success" : "failure");
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(result);
    callback->Success(CefWriteJSON(value, JSON_WRITER_DEFAULT));
}

bool VerifyKey(CefRefPtr<CefDictionaryValue> dictionary, const char* key, cef_value_type_t type,
               QueryCallback callback) {
    if (!dictionary->HasKey(key) || dictionary->GetType(key) != type) {
        // A missing or mistyped key fails the query with code 1, and the caller then counts the
        // query as handled.
        callback->Failure(1, std::string("Missing or incorrectly formatted message key: ") + key);
        return false;
    }
    return true;
}

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    // alive_ shares a pointer to this handler; completions lock a weak copy, which expires when
    // the handler and alive_ are destroyed.
    Handler() : alive_(std::make_shared<Handler*>(this)) {}

    ~Handler() override {
        // Abandon clears the server's completions and shuts it down, so no answer arrives after
        // destruction.
        if (server_handler_) {
            server_handler_->Abandon();
            server_handler_ = nullptr;
        }
    }

    bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/, QueryCallback callback) override {
        // Returning false leaves queries from other frames or other pages to the router's
        // remaining handlers.
        if (!frame) return false;
        const std::string url = frame->GetURL().ToString();
        if (url.compare(0, sizeof(kTestUrl) - 1, kTestUrl) != 0) return false;

        // Once the frame matches, every outcome returns true, malformed JSON included, because the
        // query has been answered.
        CefRefPtr<CefValue> request_value = CefParseJSON(request, JSON_PARSER_RFC);
        if (!request_value || request_value->GetType() != VTYPE_DICTIONARY) {
            callback->Failure(1, "Incorrect message format");
            return true;
        }
        CefRefPtr<CefDictionaryValue> message = request_value->GetDictionary();
        if (!VerifyKey(message, kActionKey, VTYPE_STRING, callback)) return true;

        const std::string action = message->GetString(kActionKey).ToString();
        if (action == "query") {
            HandleQueryAction(callback);
        } else if (action == "start") {
            HandleStartAction(message, callback);
        } else if (action == "stop") {
            HandleStopAction(callback);
        } else {
            callback->Failure(1, "Unrecognized action: " + action);
        }
        return true;
    }

private:
    void HandleQueryAction(QueryCallback callback) {
        CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
        if (server_handler_) {
            result->SetInt(kPortKey, server_handler_->port());
            result->SetString(kStatusKey, "running");
        } else {
            result->SetInt(kPortKey, kStoppedPort);
            result->SetString(kStatusKey, "stopped");
        }
        SendResponse(callback, true, result);
    }

    void HandleStartAction(CefRefPtr<CefDictionaryValue> message, QueryCallback callback) {
        // The server handler is stored before the engine confirms it, so a second "start" while
        // the first is still starting is refused.
        if (server_handler_) {
            callback->Failure(1, "Server is currently running");
            return;
        }
        if (!VerifyKey(message, kPortKey, VTYPE_INT, callback)) return;
        const int port = message->GetInt(kPortKey);
        // Ports below 8000 or above 65535 are refused before any server is asked for.
        if (port < kMinPort || port > kMaxPort) {
            callback->Failure(1, "Invalid port number specified");
            return;
        }

        CefRefPtr<ServerHandler> server_handler = new ServerHandler();
        server_handler_ = server_handler;
        std::weak_ptr<Handler*> weak = alive_;
        // The completion lives in the server handler, so it names it without
        // holding a reference.
        ServerHandler* started = server_handler.get();
        // The start query is answered only when the engine reports the server, from
        // OnStartComplete.
        server_handler->StartServer(port, [weak, callback, started](bool success) {
            if (std::shared_ptr<Handler*> self = weak.lock())
                (*self)->OnStartComplete(started, callback, success);
        });
    }

    void HandleStopAction(QueryCallback callback) {
        if (!server_handler_) {
            callback->Failure(1, "Server is not currently running");
            return;
        }
        std::weak_ptr<Handler*> weak = alive_;
        CefRefPtr<ServerHandler> server_handler = server_handler_;
        // From now on a "query" reports the server stopped.
        server_handler_ = nullptr;
        // The stop query is answered when the engine reports the server destroyed.
        server_handler->StopServer([weak, callback](bool success) {
            if (std::shared_ptr<Handler*> self = weak.lock()) (*self)->OnStopComplete(callback, success);
        });
    }

    void OnStartComplete(ServerHandler* server_handler, QueryCallback callback, bool success) {
        CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
        if (!success) {
            // Only the server that failed is forgotten, not one started since.
            if (server_handler_.get() == server_handler) server_handler_ = nullptr;
            result->SetString(kMessageKey, "Server failed to start.");
        }
        // A successful start answers with only the "result" key.
        SendResponse(callback, success, result);
    }

    void OnStopComplete(QueryCallback callback, bool success) {
        CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
        if (!success) result->SetString(kMessageKey, "Server failed to stop.");
        SendResponse(callback, success, result);
    }

    CefRefPtr<ServerHandler> server_handler_;
    // Completions hold a weak reference to this: gone with the handler.
    const std::shared_ptr<Handler*> alive_;
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    // Each call allocates a new handler with new and hands the raw pointer over through the set.
    handlers.insert(new Handler());
}

}  // namespace server_test
}  // namespace client
