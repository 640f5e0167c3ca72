// client::test_runner: the developer harness's entry points and the helpers
// that the shell, the bridge and the test pages' handlers share.
//
// - RunTest performs one command of the Tests menu (ids 32700 to 32717) on a
//   browser: source and text pages, other tests, plug-in list, new window,
//   popup, printing, the request test, tracing, zoom, the frame-rate and
//   scale-factor prompts, PDF and audio muting.
// - SetupResourceManager makes a client handler's resource manager answer the
//   test origin "http://tests/": the request-dump page, the in-memory pages
//   (stored with the handler's SetStringResource) and the resources folder.
// - CreateMessageHandlers fills a message router's handler set: the prompt
//   handler and the handlers of every test page.
// - GetResourceResponseFilter chooses the response filter of a response.
// - The helpers (dump page, data URIs, error names, alerts, test-URL check).
//
// Threads: RunTest on the main thread; SetupResourceManager on any thread (it
// moves to the engine's IO thread); GetResourceResponseFilter on the IO
// thread; the text helpers on any thread. Alert runs on the caller's thread;
// the engine queues the script for the page. No function keeps state of its
// own; callbacks created here hold the browser until the engine drops them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefMessageRouter.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResponse.h"
#include "shell/devpages/RequestDump.h"
#include "shell/devpages/TestRunnerText.h"

class CefResourceManager;
class CefResponseFilter;
class CefStreamReader;

namespace client {
namespace test_runner {

// In-memory pages of the test origin, page name to page text. Owned by the
// client handler; read and written only on the engine's IO thread.
typedef std::map<std::string, std::string> StringResourceMap;

// A message router's handler set. The caller owns the handlers that
// CreateMessageHandlers adds.
typedef std::set<CefMessageRouterBrowserSide::Handler*> MessageHandlerSet;

// Command ids of the Tests menu.
enum TestCommandId {
    ID_TESTS_GETSOURCE = 32700,
    ID_TESTS_GETTEXT = 32701,
    ID_TESTS_OTHER_TESTS = 32702,
    ID_TESTS_PLUGIN_INFO = 32703,
    ID_TESTS_WINDOW_NEW = 32704,
    ID_TESTS_WINDOW_POPUP = 32705,
    ID_TESTS_PRINT = 32706,
    ID_TESTS_REQUEST = 32707,
    ID_TESTS_TRACING_BEGIN = 32708,
    ID_TESTS_TRACING_END = 32709,
    ID_TESTS_ZOOM_IN = 32710,
    ID_TESTS_ZOOM_OUT = 32711,
    ID_TESTS_ZOOM_RESET = 32712,
    ID_TESTS_OSR_FPS = 32713,
    ID_TESTS_OSR_DSF = 32714,
    ID_TESTS_PRINT_TO_PDF = 32715,
    ID_TESTS_MUTE_AUDIO = 32716,
    ID_TESTS_UNMUTE_AUDIO = 32717,
    ID_TESTS_FIRST = ID_TESTS_GETSOURCE,
    ID_TESTS_LAST = ID_TESTS_UNMUTE_AUDIO,
};

// Performs the Tests-menu command `id` on `browser`; nothing for a null
// browser or an id outside ID_TESTS_FIRST..ID_TESTS_LAST. Main thread.
void RunTest(CefRefPtr<CefBrowser> browser, int id);

// Installs the test origin's URL filter and providers into the manager; the
// map must outlive the manager (the string provider keeps a pointer to it).
// Any thread: elsewhere than on the IO thread it posts itself there.
void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager,
                          StringResourceMap* string_resource_map);

// The request-dump page: an HTML page showing DumpRequestContents(request),
// HTML-escaped. When the request's Origin header names the test origin or
// localhost (any port), the two cross-origin headers are added to
// `response_headers`. Any thread.
CefRefPtr<CefStreamReader> GetDumpResponse(CefRefPtr<CefRequest> request,
                                           CefResponse::HeaderMap& response_headers);
// The page text that GetDumpResponse streams (same rules).
std::string GetDumpPage(CefRefPtr<CefRequest> request, CefResponse::HeaderMap& response_headers);

// Shows `message` in an alert dialog of the browser's main frame. For a
// browser that hosts an extension the alert goes to the active window's
// browser instead (nothing without one). Any thread.
void Alert(CefRefPtr<CefBrowser> browser, const std::string& message);

// Fills `handlers` with a new prompt handler and one new handler of every
// test page. The caller owns them.
void CreateMessageHandlers(MessageHandlerSet& handlers);

// Opens a prompt dialog in the browser's main frame; the answer comes back as
// the query "Prompt.<type>:<answer>" ("null" after a cancel). `label` and
// `default_value` are placed into a script string as given (escaped).
void Prompt(CefRefPtr<CefBrowser> browser, const std::string& type, const std::string& label,
            const std::string& default_value);

// The response filter for one response, or null. IO thread.
CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                       CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefResponse> response);

}  // namespace test_runner
}  // namespace client
