/*
 * Drives the dialog page's message handler on a driver browser whose main frame is on that page.
 * Each request opens its dialog through the browser host, and the query is answered only when the
 * test dismisses that dialog through the callback the driver recorded. The handler remembers the
 * last chosen path and filter index and passes them to the next dialog; a chosen folder gains a
 * trailing slash. Other texts from this page are accepted without an answer, and other pages are
 * declined.
 */
#include "shell/devpages/DialogTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandlerTestSupport.h"
#include "platform/engine/CefFileDialog.h"

namespace {

using namespace devpages_test;

// The accept filters as the driver prints them in a recorded call. Folder dialogs print an empty
// list instead.
const char kFilters[] =
    "[text/*, .log, .patch, Document Files|.doc;.odt, Image Files|.png;.jpg;.gif, PDF Files|.pdf]";

// The DriverFixture constructor binds the test thread as the UI thread before SetUp opens the
// browser, so the handler's host calls are recorded on it.
class DialogTest : public ::testing::Test, public DriverFixture {
protected:
    void SetUp() override {
        client::dialog_test::CreateMessageHandlers(handlers.set);
        browser = Browser("http://tests/dialogs");
        ASSERT_TRUE(browser);
    }

    // Opens a dialog from the page and answers whether it was accepted; the
    // callback waits for the dialog's answer.
    CefRefPtr<RecordingCallback> Open(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers.only(), browser, request, callback)) << request;
        return callback;
    }
    // Gives the last recorded RunFileDialog call as text, or an empty string when no dialog was
    // opened.
    std::string LastCall() {
        std::vector<std::string> calls = CefEngineDriver::CallsNamed(browser, "RunFileDialog");
        return calls.empty() ? std::string() : calls.back();
    }
    // Plays the user's answer to the latest dialog with a filter index and chosen paths. The test
    // fails if no dialog callback was recorded.
    void Dismiss(int filter, const std::vector<CefString>& paths) {
        CefRefPtr<CefRunFileDialogCallback> dialog = CefEngineDriver::LastFileDialogCallback(browser);
        ASSERT_TRUE(dialog);
        dialog->OnFileDialogDismissed(filter, paths);
    }

    HandlerSet handlers;
    CefRefPtr<CefBrowser> browser;
};

TEST_F(DialogTest, EachRequestOpensItsDialogAndChosenPathsAreJoined) {
    CefRefPtr<RecordingCallback> open = Open("DialogTest.FileOpenMultiple");
    // Nothing has been chosen yet, so the default path is empty and the filter index is 0.
    EXPECT_EQ(LastCall(), std::string("RunFileDialog(1, My Open Multiple Dialog, , ") + kFilters + ", 0)");
    EXPECT_TRUE(open->answers.empty());
    Dismiss(2, {"/home/u/a.log", "/home/u/b.log"});
    ASSERT_EQ(open->answers.size(), 1u);
    EXPECT_TRUE(open->answers[0].success);
    // Several chosen paths are joined with '|' in the order given.
    EXPECT_EQ(open->answers[0].response, "/home/u/a.log|/home/u/b.log");

    // The next dialog starts at the first chosen file with the chosen filter.
    CefRefPtr<RecordingCallback> save = Open("DialogTest.FileSave");
    EXPECT_EQ(LastCall(),
              std::string("RunFileDialog(16777219, My Save Dialog, /home/u/a.log, ") + kFilters + ", 2)");
    // A cancel answers an empty success and keeps what was remembered.
    Dismiss(0, {});
    ASSERT_EQ(save->answers.size(), 1u);
    EXPECT_TRUE(save->answers[0].success);
    EXPECT_EQ(save->answers[0].response, "");

    CefRefPtr<RecordingCallback> single = Open("DialogTest.FileOpen");
    EXPECT_EQ(LastCall(),
              std::string("RunFileDialog(0, My Open Dialog, /home/u/a.log, ") + kFilters + ", 2)");
    // The default path and index 2 shown above still come from the first dismissal, after the
    // cancel in between.
    Dismiss(1, {"/home/u/c.txt"});
    EXPECT_EQ(single->answers[0].response, "/home/u/c.txt");
}

TEST_F(DialogTest, FolderIsRememberedWithATrailingSlashAndKeepsTheFilter) {
    CefRefPtr<RecordingCallback> open = Open("DialogTest.FileOpen");
    Dismiss(3, {"/data/x.pdf"});

    CefRefPtr<RecordingCallback> folder = Open("DialogTest.FileOpenFolder");
    // A folder dialog gets an empty filter list but keeps the remembered file path and index 3.
    EXPECT_EQ(LastCall(), "RunFileDialog(2, My Open Folder Dialog, /data/x.pdf, [], 3)");
    Dismiss(0, {"/data/dir"});
    EXPECT_EQ(folder->answers[0].response, "/data/dir");

    CefRefPtr<RecordingCallback> again = Open("DialogTest.FileOpenFolder");
    // "/data/dir" is remembered as "/data/dir/". Dismissing with index 0 did not replace the
    // remembered index 3.
    EXPECT_EQ(LastCall(), "RunFileDialog(2, My Open Folder Dialog, /data/dir/, [], 3)");
    Dismiss(0, {"/data/other/"});

    Open("DialogTest.FileOpen");
    // A folder that already ends in a slash gets no second one, and index 3 still holds.
    EXPECT_EQ(LastCall(), std::string("RunFileDialog(0, My Open Dialog, /data/other/, ") + kFilters + ", 3)");
}

// A second dismissal of the same dialog adds no answer, so only the first paths are reported.
TEST_F(DialogTest, TheDialogCallbackAnswersOnce) {
    CefRefPtr<RecordingCallback> open = Open("DialogTest.FileOpen");
    CefRefPtr<CefRunFileDialogCallback> dialog = CefEngineDriver::LastFileDialogCallback(browser);
    dialog->OnFileDialogDismissed(0, {"/a"});
    dialog->OnFileDialogDismissed(0, {"/b"});
    ASSERT_EQ(open->answers.size(), 1u);
    EXPECT_EQ(open->answers[0].response, "/a");
}

TEST_F(DialogTest, OtherTextsFromThePageAreTakenWithoutAnswerAndOtherPagesDeclined) {
    // Open expects the query to be taken, yet it gets no answer and no dialog is opened.
    CefRefPtr<RecordingCallback> other = Open("Prompt.FPS:30");
    EXPECT_TRUE(other->answers.empty());
    EXPECT_TRUE(LastCall().empty());

    CefRefPtr<CefBrowser> elsewhere = Browser("http://tests/binding");
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    EXPECT_FALSE(Query(handlers.only(), elsewhere, "DialogTest.FileOpen", callback));
    EXPECT_TRUE(CefEngineDriver::CallsNamed(elsewhere, "RunFileDialog").empty());
}

}  // namespace
