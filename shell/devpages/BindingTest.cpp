#include "shell/devpages/BindingTest.h"

#include <algorithm>
#include <string>

#include "shell/devpages/TestRunner.h"

namespace client {
namespace binding_test {

namespace {

const char kTestUrlPath[] = "/binding";
const char kTestMessageName[] = "BindingTest";

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        const std::string& message = request.ToString();
        const size_t prefix = sizeof(kTestMessageName) - 1;
        if (message.compare(0, prefix, kTestMessageName) != 0) return false;

        // The name is followed by one separator (":" on the page), then the
        // text. "BindingTest" alone carries no text and gets an empty answer.
        std::string result = message.size() > prefix + 1 ? message.substr(prefix + 1) : std::string();
        std::reverse(result.begin(), result.end());
        callback->Success(result);
        return true;
    }
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

}  // namespace binding_test
}  // namespace client
