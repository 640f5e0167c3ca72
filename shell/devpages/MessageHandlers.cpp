/*
 * Fills the test runner's handler set with the prompt handler first, then with the handlers of
 * each test page, each created with new and handed to the set's owner.
 */
#include "shell/devpages/BindingTest.h"
#include "shell/devpages/DialogTest.h"
#include "shell/devpages/DrmTest.h"
#include "shell/devpages/MediaRouterTest.h"
#include "shell/devpages/PreferencesTest.h"
#include "shell/devpages/PromptHandler.h"
#include "shell/devpages/ServerTest.h"
#include "shell/devpages/TestRunner.h"
#include "shell/devpages/UrlRequestTest.h"
#include "shell/devpages/WindowTest.h"

namespace client {
namespace test_runner {

void CreateMessageHandlers(MessageHandlerSet& handlers) {
    // PromptHandler is inserted here directly; the same set is then passed to the
    // CreateMessageHandlers function of each page.
    handlers.insert(new PromptHandler());
    binding_test::CreateMessageHandlers(handlers);
    dialog_test::CreateMessageHandlers(handlers);
    drm_test::CreateMessageHandlers(handlers);
    media_router_test::CreateMessageHandlers(handlers);
    preferences_test::CreateMessageHandlers(handlers);
    server_test::CreateMessageHandlers(handlers);
    urlrequest_test::CreateMessageHandlers(handlers);
    window_test::CreateMessageHandlers(handlers);
}

}  // namespace test_runner
}  // namespace client
