/*
 * Carries out the Tests-menu commands and the dialogs they use. RunTest maps each id to a helper.
 * Helpers that need the engine's UI thread post themselves there and run again; PromptDSF uses the
 * main message loop instead. Results come back either as an in-memory page, which is stored
 * through the client handler and then loaded from the test origin, or as script run in the main
 * frame (Alert, Prompt). The refcounted visitor and callback objects keep the browser until they
 * have reported.
 */
#include "shell/devpages/TestRunner.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/CefClient.h"
#include "platform/engine/CefExtension.h"
#include "platform/engine/CefFileDialog.h"
#include "platform/engine/CefPdfPrint.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefTrace.h"
#include "platform/engine/CefWebPlugin.h"
#include "shell/ClientHandler.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/RootWindow.h"
#include "shell/RootWindowManager.h"
#include "shell/devpages/PromptHandler.h"

namespace client {
namespace test_runner {

namespace {

// These three names must match the page set the string provider gets in SetupResourceManager, or
// the stored pages are never served.
const char kGetSourcePage[] = "get_source.html";
const char kGetTextPage[] = "get_text.html";
const char kPluginInfoPage[] = "plugin_info.html";
const char kOtherTestsUrl[] = "http://tests/other_tests";
// Has no extension; RequestUrlFilter adds ".html", so the dump provider answers it.
const char kRequestUrl[] = "http://tests/request";
// Sent as the POST body; strlen gives 19 bytes, without the terminator.
const char kRequestBody[] = "arg1=val1&arg2=val2";
// The outside site that the popup command opens through script.
const char kPopupUrl[] = "http://www.example.com/";
const char kNotOnTestOrigin[] =
    "Please first navigate to a http://tests/ URL. For example, first load Tests > Other Tests.";
// The engine's save mode with its overwrite-prompt flag.
const int kSaveDialogMode = FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG;

// Stores `data` as the in-memory page `page` of the browser's client handler
// and loads the page in the main frame.
void LoadStringResourcePage(CefRefPtr<CefBrowser> browser, const std::string& page, const std::string& data) {
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    CefRefPtr<CefClient> client = host->GetClient();
    // The cast gives null when the browser's client is not a ClientHandler, and then nothing is
    // stored or loaded.
    ClientHandler* handler = dynamic_cast<ClientHandler*>(client.get());
    if (!handler) return;
    // The text is stored before the load starts so the string provider can find it when the URL is
    // requested.
    handler->SetStringResource(page, data);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->LoadURL(kTestOrigin + page);
}

// A page that shows `text` verbatim in a pre block under `heading`.
std::string TextPage(const char* heading, const std::string& text) {
    // The text is escaped, so markup in page source shows as text inside the pre block.
    return std::string("<html><body bgcolor=\"white\">") + heading + "<pre>" + EscapeHtml(text) +
           "</pre></body></html>";
}

// The text the file-save alerts show.
std::string SavedMessage(const std::string& path, bool ok) {
    // For example, SavedMessage("out.pdf", true) gives: File "out.pdf" saved successfully.
    return "File \"" + path + "\" " + (ok ? "saved successfully." : "failed to save.");
}

// The download path the main context gives for `file_name`, or the name
// itself when it gives none.
std::string SavePath(const std::string& file_name) {
    MainContext* context = MainContext::Get();
    // A missing main context counts as an empty path, so the bare file name becomes the dialog's
    // default.
    const std::string path = context ? context->GetDownloadPath(file_name) : std::string();
    return path.empty() ? file_name : path;
}

// Puts the frame's source or text under a heading as an in-memory page. heading_ and page_ are raw
// pointers; RunTest passes string literals, which last for the whole program.
class SourceVisitor : public CefStringVisitor {
public:
    SourceVisitor(CefRefPtr<CefBrowser> browser, const char* heading, const char* page)
        : browser_(browser), heading_(heading), page_(page) {}

    void Visit(const CefString& string) override {
        LoadStringResourcePage(browser_, page_, TextPage(heading_, string.ToString()));
    }

private:
    const CefRefPtr<CefBrowser> browser_;
    const char* const heading_;
    const char* const page_;
    IMPLEMENT_REFCOUNTING(SourceVisitor);
};

// Builds the plug-in page while the engine walks its plug-ins and shows it
// when the engine lets the visitor go.
class PluginInfoVisitor : public CefWebPluginInfoVisitor {
public:
    explicit PluginInfoVisitor(CefRefPtr<CefBrowser> browser)
        : html_(
              "<html><head><title>Plugin Info Test</title></head><body bgcolor=\"white\">\n<b>Installed "
              "plugins:</b>"),
          browser_(browser) {}

    // Returning true asks the engine for the next plug-in; the count and total are not used.
    bool Visit(CefRefPtr<CefWebPluginInfo> info, int /*count*/, int /*total*/) override {
        html_ += "\n<br/><br/>Name: " + EscapeHtml(info->GetName()) +
                 "\n<br/>Description: " + EscapeHtml(info->GetDescription()) +
                 "\n<br/>Version: " + EscapeHtml(info->GetVersion()) +
                 "\n<br/>Path: " + EscapeHtml(info->GetPath());
        return true;
    }

private:
    // The page is loaded only when the last reference goes, which is after the engine stops
    // visiting; with no plug-ins the page holds just the heading.
    ~PluginInfoVisitor() override {
        html_ += "\n</body></html>";
        LoadStringResourcePage(browser_, kPluginInfoPage, html_);
    }

    std::string html_;
    const CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(PluginInfoVisitor);
};

void RunNewWindowTest(CefRefPtr<CefBrowser> browser) {
    MainContext* context = MainContext::Get();
    RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    if (!manager) return;
    RootWindowConfig config;
    config.with_controls = true;
    // The new window copies the current browser's off-screen setting; with no host it is false.
    config.with_osr = browser->GetHost() && browser->GetHost()->IsWindowRenderingDisabled();
    manager->CreateRootWindow(config);
}

void RunPopupTest(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->ExecuteJavaScript(std::string("window.open('") + kPopupUrl + "');", "about:blank", 0);
}

void RunRequestTest(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    const std::string url = frame->GetURL().ToString();
    if (url.compare(0, std::strlen(kTestOrigin), kTestOrigin) != 0) {
        Alert(browser, kNotOnTestOrigin);
        return;
    }
    request->SetURL(kRequestUrl);

    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(std::strlen(kRequestBody), kRequestBody);
    CefRefPtr<CefPostData> post_data = CefPostData::Create();
    post_data->AddElement(element);
    request->SetPostData(post_data);

    CefRequest::HeaderMap headers;
    headers.emplace("X-My-Header", "My Header Value");
    // The new map replaces the request's headers, so only X-My-Header is set explicitly.
    request->SetHeaderMap(headers);
    frame->LoadRequest(request);
}

void ModifyZoom(CefRefPtr<CefBrowser> browser, double delta) {
    // Off the UI thread it posts a copy of the call and returns.
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([browser, delta]() { ModifyZoom(browser, delta); }));
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    // The step is added to the current level: from 0.0, two zoom-ins give 1.0, and a zoom-out then
    // gives 0.5.
    if (host) host->SetZoomLevel(host->GetZoomLevel() + delta);
}

void PromptFPS(CefRefPtr<CefBrowser> browser) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([browser]() { PromptFPS(browser); }));
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    // The current frame rate is the prompt's default value, as decimal text.
    Prompt(browser, "FPS", "Enter FPS", std::to_string(host->GetWindowlessFrameRate()));
}

void PromptDSF(CefRefPtr<CefBrowser> browser) {
    MainMessageLoop* loop = MainMessageLoop::Get();
    if (!loop) return;
    // Unlike the other helpers, this one runs on the main message loop's thread; it does nothing
    // when no loop exists.
    if (!loop->RunsTasksOnCurrentThread()) {
        loop->PostClosure([browser]() { PromptDSF(browser); });
        return;
    }
    CefRefPtr<RootWindow> window = RootWindow::GetForBrowser(browser->GetIdentifier());
    if (!window) return;
    std::ostringstream factor;
    // A stream formats 1.5 as "1.5" and 2.0 as "2", with no trailing zeros.
    factor << window->GetDeviceScaleFactor();
    Prompt(browser, "DSF", "Enter Device Scale Factor", factor.str());
}

void BeginTracing() {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([]() { BeginTracing(); }));
        return;
    }
    // Empty categories and a null callback; EndTracing later gives the callback that writes the
    // file.
    CefBeginTracing(CefString(), nullptr);
}

// Asks where to save the trace, then ends tracing into that file and tells
// the user whether it was written. Holds the browser until it has answered.
class TracingClient : public CefEndTracingCallback, public CefRunFileDialogCallback {
public:
    explicit TracingClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}

    // Called when the save dialog closes; an empty list means the user cancelled.
    void OnFileDialogDismissed(int /*selected_accept_filter*/,
                               const std::vector<CefString>& file_paths) override {
        if (file_paths.empty()) {
            // Cancelled: the trace stops and nothing is kept.
            CefEndTracing(CefString(), nullptr);
            // Dropping the browser releases the callback's hold on it, because no alert follows a
            // cancel.
            browser_ = nullptr;
            return;
        }
        chosen_path_ = file_paths.front().ToString();
        // When CefEndTracing returns false, the failure is reported right away against the chosen
        // path.
        if (!CefEndTracing(chosen_path_, this)) Finish(SavedMessage(chosen_path_, false));
    }

    void OnEndTracingComplete(const CefString& tracing_file) override {
        // The engine names no file when it could not write one.
        const bool ok = !tracing_file.empty();
        Finish(SavedMessage(ok ? tracing_file.ToString() : chosen_path_, ok));
    }

private:
    void Finish(const std::string& message) {
        CefRefPtr<CefBrowser> browser;
        // The browser is swapped out first so this callback no longer holds it; the local
        // reference keeps it alive through the alert.
        browser.swap(browser_);
        Alert(browser, message);
    }

    CefRefPtr<CefBrowser> browser_;
    std::string chosen_path_;
    IMPLEMENT_REFCOUNTING(TracingClient);
};

void EndTracing(CefRefPtr<CefBrowser> browser) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([browser]() { EndTracing(browser); }));
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    // The client is refcounted; the dialog and then the tracing end hold it until it has answered.
    CefRefPtr<TracingClient> client = new TracingClient(browser);
    // Save mode with an overwrite prompt, default path from SavePath("trace.txt") and no accept
    // filters.
    host->RunFileDialog(kSaveDialogMode, CefString(), SavePath("trace.txt"), std::vector<CefString>(), 0,
                        client.get());
}

// Asks where to save the PDF, then prints the page there and tells the user
// whether it was written. Holds the browser until it has answered.
class PdfClient : public CefPdfPrintCallback, public CefRunFileDialogCallback {
public:
    explicit PdfClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}

    void OnFileDialogDismissed(int /*selected_accept_filter*/,
                               const std::vector<CefString>& file_paths) override {
        // The browser or its host may be gone by the time the dialog closes; then, as on a cancel,
        // nothing is printed.
        CefRefPtr<CefBrowserHost> host = browser_ ? browser_->GetHost() : nullptr;
        if (file_paths.empty() || !host) {
            browser_ = nullptr;
            return;
        }
        CefPdfPrintSettings settings;
        // Header and footer are on, and the footer URL is the main frame's URL when there is a
        // frame.
        settings.header_footer_enabled = 1;
        CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
        if (frame) settings.header_footer_url = frame->GetURL();
        // This object is also the print callback, so it stays alive until OnPdfPrintFinished.
        host->PrintToPDF(file_paths.front(), settings, this);
    }

    void OnPdfPrintFinished(const CefString& path, bool ok) override {
        CefRefPtr<CefBrowser> browser;
        // As in TracingClient, the browser is swapped out so the callback lets go of it once the
        // alert is sent.
        browser.swap(browser_);
        Alert(browser, SavedMessage(path.ToString(), ok));
    }

private:
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(PdfClient);
};

void PrintToPDF(CefRefPtr<CefBrowser> browser) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([browser]() { PrintToPDF(browser); }));
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    CefRefPtr<PdfClient> client = new PdfClient(browser);
    // The ".pdf" accept filter limits the dialog to that extension.
    host->RunFileDialog(kSaveDialogMode, CefString(), SavePath("output.pdf"), std::vector<CefString>{".pdf"},
                        0, client.get());
}

}  // namespace

void RunTest(CefRefPtr<CefBrowser> browser, int id) {
    // Ids are checked against the enum's range: 32699 or 32718 does nothing.
    if (!browser || id < ID_TESTS_FIRST || id > ID_TESTS_LAST) return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();

    switch (id) {
        case ID_TESTS_GETSOURCE:
            // The visitor is handed over with new; the engine's reference keeps it until Visit has
            // run.
            if (frame) frame->GetSource(new SourceVisitor(browser, "Source:", kGetSourcePage));
            break;
        case ID_TESTS_GETTEXT:
            if (frame) frame->GetText(new SourceVisitor(browser, "Text:", kGetTextPage));
            break;
        case ID_TESTS_OTHER_TESTS:
            if (frame) frame->LoadURL(kOtherTestsUrl);
            break;
        case ID_TESTS_PLUGIN_INFO:
            // Plug-in info needs no frame; the page loads when the visitor is released.
            CefVisitWebPluginInfo(new PluginInfoVisitor(browser));
            break;
        case ID_TESTS_WINDOW_NEW:
            RunNewWindowTest(browser);
            break;
        case ID_TESTS_WINDOW_POPUP:
            RunPopupTest(browser);
            break;
        case ID_TESTS_PRINT:
            if (host) host->Print();
            break;
        case ID_TESTS_REQUEST:
            RunRequestTest(browser);
            break;
        case ID_TESTS_TRACING_BEGIN:
            BeginTracing();
            break;
        case ID_TESTS_TRACING_END:
            EndTracing(browser);
            break;
        case ID_TESTS_ZOOM_IN:
            ModifyZoom(browser, 0.5);
            break;
        case ID_TESTS_ZOOM_OUT:
            ModifyZoom(browser, -0.5);
            break;
        case ID_TESTS_ZOOM_RESET:
            // Reset sets level 0.0 directly on the calling thread, while zoom in and out go
            // through ModifyZoom.
            if (host) host->SetZoomLevel(0.0);
            break;
        case ID_TESTS_OSR_FPS:
            PromptFPS(browser);
            break;
        case ID_TESTS_OSR_DSF:
            PromptDSF(browser);
            break;
        case ID_TESTS_PRINT_TO_PDF:
            PrintToPDF(browser);
            break;
        case ID_TESTS_MUTE_AUDIO:
            if (host) host->SetAudioMuted(true);
            break;
        case ID_TESTS_UNMUTE_AUDIO:
            if (host) host->SetAudioMuted(false);
            break;
    }
}

void Alert(CefRefPtr<CefBrowser> browser, const std::string& message) {
    if (!browser) return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (host && host->GetExtension()) {
        // An extension's browser shows no dialogs: use the active window's.
        MainContext* context = MainContext::Get();
        RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
        // With no manager or no active browser, the alert is dropped.
        browser = manager ? manager->GetActiveBrowser() : nullptr;
        if (!browser) return;
    }
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    // The message is escaped for a single-quoted script string, so quotes and line breaks in it
    // cannot end the literal.
    frame->ExecuteJavaScript("alert('" + EscapeScriptString(message) + "');", frame->GetURL(), 0);
}

void Prompt(CefRefPtr<CefBrowser> browser, const std::string& type, const std::string& label,
            const std::string& default_value) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    // For example, type "FPS" builds a request of kPromptPrefix, then "FPS:", then whatever
    // prompt() returns; the answer is joined in script and needs no escaping here.
    const std::string code = "window.cefQuery({'request': '" + std::string(kPromptPrefix) +
                             EscapeScriptString(type) + ":' + prompt('" + EscapeScriptString(label) + "', '" +
                             EscapeScriptString(default_value) + "')});";
    frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

}  // namespace test_runner
}  // namespace client
