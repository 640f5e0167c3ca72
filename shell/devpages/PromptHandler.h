// client::test_runner::PromptHandler: the message-router handler that takes
// the answers of the Tests menu's two prompts ("Prompt.FPS:<answer>" and
// "Prompt.DSF:<answer>", "null" after a cancel) from a page of any origin.
//
// A frame-rate answer sets the browser's windowless frame rate at once (an
// answer below 1, or no number, sets the main context's default rate); a
// scale-factor answer is posted to the main message loop, which sets it on the
// browser's root window when that still exists. Every prompt answer is
// accepted and answered with success and an empty text; a request of another
// form, or one without ":", is declined.
//
// No state. The router calls OnQuery on the engine's UI thread; the set's
// owner (the client handler) owns the handler.
#pragma once

#include <cstdint>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace test_runner {

// Every prompt answer's request text begins with this.
extern const char kPromptPrefix[];  // "Prompt."

class PromptHandler : public CefMessageRouterBrowserSide::Handler {
public:
    PromptHandler() = default;
    PromptHandler(const PromptHandler&) = delete;
    PromptHandler& operator=(const PromptHandler&) = delete;

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                 const CefString& request, bool persistent,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;

    // Sets the device scale factor of the browser's root window, if the browser
    // still has one. Main message loop's thread.
    static void SetDSFOnMainThread(CefRefPtr<CefBrowser> browser, float scale_factor);
};

}  // namespace test_runner
}  // namespace client
