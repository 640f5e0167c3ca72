/*
 * Takes a JSON query from the DRM test page, checks that it names a non-empty CDM path under
 * kWidevineCdmPathKey, and asks the engine to register the CDM at that path; a CdmCallback answers
 * the query when registration finishes. Format errors fail at once with code 1; a failed
 * registration fails with code 2 and the engine's message.
 */
#include "shell/devpages/DrmTest.h"

#include <string>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefValues.h"
#include "platform/engine/CefWidevine.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace drm_test {

namespace {

const char kTestUrlPath[] = "/drm";
const char kWidevineCdmPathKey[] = "widevine_cdm_path";

// Answers the query once the engine has finished the registration.
class CdmCallback : public CefRegisterCdmCallback {
public:
    explicit CdmCallback(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) : callback_(callback) {}

    void OnCdmRegistrationComplete(cef_cdm_registration_error_t result,
                                   const CefString& error_message) override {
        if (!callback_) return;  // answered before
        if (result == CEF_CDM_REGISTRATION_ERROR_NONE)
            callback_->Success("");
        else
            callback_->Failure(2, error_message);
        // Dropping the router callback makes any later completion return at the guard and send no
        // second answer.
        callback_ = nullptr;
    }

private:
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback_;

    IMPLEMENT_REFCOUNTING(CdmCallback);
};

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        // Only a JSON object is accepted; an array, a scalar or text that does not parse fails
        // with code 1.
        CefRefPtr<CefValue> value = CefParseJSON(request, JSON_PARSER_RFC);
        if (!value || value->GetType() != VTYPE_DICTIONARY) {
            callback->Failure(1, "Incorrect message format");
            return true;
        }
        CefRefPtr<CefDictionaryValue> message = value->GetDictionary();
        // A missing key and a key holding another type both fail here with the same message.
        if (message->GetType(kWidevineCdmPathKey) != VTYPE_STRING) {
            callback->Failure(
                1, std::string("Missing or incorrectly formatted message key: ") + kWidevineCdmPathKey);
            return true;
        }

        const CefString path = message->GetString(kWidevineCdmPathKey);
        // An empty string passes the type check above, so it is rejected separately.
        if (path.empty()) {
            callback->Failure(1, "Empty widevine CDM path");
            return true;
        }

        // The query stays pending; the callback keeps the router callback until the engine reports
        // the registration result.
        CefRegisterWidevineCdm(path, new CdmCallback(callback));
        return true;
    }
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

}  // namespace drm_test
}  // namespace client
