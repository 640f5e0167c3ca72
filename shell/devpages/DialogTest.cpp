/*
 * Runs the engine's file dialogs for the dialogs test page and answers each page query once its
 * dialog closes. The handler keeps one DialogState, made on the first accepted query and shared
 * with every DialogCallback it creates, so one dialog's chosen filter and first path become the
 * next dialog's filter and start path. Each callback answers its query once and then drops both
 * references it holds.
 */
#include "shell/devpages/DialogTest.h"

#include <string>
#include <vector>

#include "platform/engine/CefFileDialog.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace dialog_test {

namespace {

const char kTestUrlPath[] = "/dialogs";
const char kFileOpenMessageName[] = "DialogTest.FileOpen";
const char kFileOpenMultipleMessageName[] = "DialogTest.FileOpenMultiple";
const char kFileOpenFolderMessageName[] = "DialogTest.FileOpenFolder";
const char kFileSaveMessageName[] = "DialogTest.FileSave";

// The engine's file-dialog modes: open one, open several, open a folder, and
// save (3) with the overwrite prompt flag.
const int kModeOpen = 0;
const int kModeOpenMultiple = 1;
const int kModeOpenFolder = 2;
const int kModeSave = 0x01000003;

// What the dialogs remember between one another.
struct DialogState : public CefBaseRefCounted {
    // Set by the handler before each dialog; the callback reads it to decide whether to keep the
    // filter and whether to add a trailing slash.
    int mode = kModeOpen;
    // Index into the accept filter list, taken from the last dialog that returned a path; folder
    // dialogs, which have no filters, leave it unchanged.
    int selected_filter = 0;
    // First path returned by the last dialog that returned any; passed as the default path of the
    // next dialog.
    std::string last_file;

    IMPLEMENT_REFCOUNTING(DialogState);
};

// Answers one dialog's query once the engine closes the dialog.
class DialogCallback : public CefRunFileDialogCallback {
public:
    DialogCallback(CefRefPtr<CefMessageRouterBrowserSide::Callback> router_callback,
                   CefRefPtr<DialogState> dialog_state)
        : router_callback_(router_callback), dialog_state_(dialog_state) {}

    void OnFileDialogDismissed(int selected_accept_filter,
                               const std::vector<CefString>& file_paths) override {
        if (!router_callback_ || !dialog_state_) return;  // answered before

        // A cancel leaves the remembered filter and path as they were and still answers the query,
        // with an empty string.
        if (!file_paths.empty()) {
            if (dialog_state_->mode != kModeOpenFolder)
                dialog_state_->selected_filter = selected_accept_filter;
            dialog_state_->last_file = file_paths.front().ToString();
            // A folder is remembered with a trailing "/" so the next dialog
            // starts inside it.
            if (dialog_state_->mode == kModeOpenFolder &&
                (dialog_state_->last_file.empty() || dialog_state_->last_file.back() != '/'))
                dialog_state_->last_file += '/';
        }

        std::string response;
        // Two chosen files "/a.txt" and "/b.txt" give the answer "/a.txt|/b.txt"; a single path is
        // sent without a separator.
        for (const CefString& path : file_paths) {
            if (!response.empty()) response += '|';
            response += path.ToString();
        }
        router_callback_->Success(response);
        // With both references released, a repeated dismissal returns at the guard at the top and
        // sends no second answer.
        router_callback_ = nullptr;
        dialog_state_ = nullptr;
    }

private:
    CefRefPtr<CefMessageRouterBrowserSide::Callback> router_callback_;
    CefRefPtr<DialogState> dialog_state_;

    IMPLEMENT_REFCOUNTING(DialogCallback);
};

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        // Made on the first accepted query and kept for the handler's lifetime, so every dialog
        // this handler opens reads and writes the same state.
        if (!dialog_state_) dialog_state_ = new DialogState;

        const std::string& message = request.ToString();
        std::string title;
        // Only exact matches select a dialog; a known name followed by further text falls to the
        // last branch and is not answered.
        if (message == kFileOpenMessageName) {
            dialog_state_->mode = kModeOpen;
            title = "My Open Dialog";
        } else if (message == kFileOpenMultipleMessageName) {
            dialog_state_->mode = kModeOpenMultiple;
            title = "My Open Multiple Dialog";
        } else if (message == kFileOpenFolderMessageName) {
            dialog_state_->mode = kModeOpenFolder;
            title = "My Open Folder Dialog";
        } else if (message == kFileSaveMessageName) {
            dialog_state_->mode = kModeSave;
            title = "My Save Dialog";
        } else {
            // Every text from this page is taken; unknown ones get no answer.
            return true;
        }

        // Folder dialogs get no filters; every other mode gets the same six entries, and
        // selected_filter indexes into this list.
        std::vector<CefString> accept_filters;
        if (dialog_state_->mode != kModeOpenFolder) {
            accept_filters = {
                "text/*",        ".log", ".patch", "Document Files|.doc;.odt", "Image Files|.png;.jpg;.gif",
                "PDF Files|.pdf"};
        }

        // The new callback holds its own references to the router callback and the shared state;
        // returning true leaves the query pending until the engine reports the dialog dismissed.
        browser->GetHost()->RunFileDialog(dialog_state_->mode, title, dialog_state_->last_file,
                                          accept_filters, dialog_state_->selected_filter,
                                          new DialogCallback(callback, dialog_state_));
        return true;
    }

private:
    CefRefPtr<DialogState> dialog_state_;
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

}  // namespace dialog_test
}  // namespace client
