#include "shell/devpages/PromptHandler.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/engine/CefSettings.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/RootWindow.h"

namespace client {
namespace test_runner {

const char kPromptPrefix[] = "Prompt.";

namespace {

const char kPromptFPS[] = "FPS";
const char kPromptDSF[] = "DSF";
const char kCancelled[] = "null";

// The answer read as atoi reads it (leading blanks and a sign, digits up to
// the first other character, 0 without digits), held to the int range
// instead of overflowing.
int ReadInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The answer read as atof reads it and narrowed to a float; values beyond
// the float range become infinities instead of an undefined conversion.
float ReadFloat(const std::string& text) {
    const double value = std::atof(text.c_str());
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(value);
}

// The windowless frame rate fresh browsers get.
int DefaultFrameRate() {
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    return settings.windowless_frame_rate;
}

}  // namespace

bool PromptHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                            int64_t /*query_id*/, const CefString& request, bool /*persistent*/,
                            CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
    const std::string text = request.ToString();
    const size_t prefix_size = std::strlen(kPromptPrefix);
    if (text.compare(0, prefix_size, kPromptPrefix) != 0) return false;
    const size_t colon = text.find(':', prefix_size);
    if (colon == std::string::npos) return false;

    const std::string type = text.substr(prefix_size, colon - prefix_size);
    const std::string value = text.substr(colon + 1);
    if (value != kCancelled && browser) {
        if (type == kPromptFPS) {
            int frame_rate = ReadInt(value);
            if (frame_rate < 1) frame_rate = DefaultFrameRate();
            if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->SetWindowlessFrameRate(frame_rate);
        } else if (type == kPromptDSF) {
            const float factor = ReadFloat(value);
            if (MainMessageLoop* loop = MainMessageLoop::Get()) {
                loop->PostClosure([browser, factor]() { SetDSFOnMainThread(browser, factor); });
            }
        }
    }
    if (callback) callback->Success(CefString());
    return true;
}

void PromptHandler::SetDSFOnMainThread(CefRefPtr<CefBrowser> browser, float scale_factor) {
    if (!browser) return;
    CefRefPtr<RootWindow> window = RootWindow::GetForBrowser(browser->GetIdentifier());
    if (window) window->SetDeviceScaleFactor(scale_factor);
}

}  // namespace test_runner
}  // namespace client
