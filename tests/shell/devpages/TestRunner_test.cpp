// The Tests-menu commands on the engine driver's browsers, in deterministic
// mode; the test thread counts as the UI thread unless a test says otherwise.
#include "shell/devpages/TestRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DevpagesSupport.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefExtension.h"
#include "platform/engine/CefFileDialog.h"
#include "platform/engine/CefPdfPrint.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefTrace.h"
#include "platform/engine/CefWebPlugin.h"
#include "shell/ClientHandler.h"

namespace {

using namespace client::test_runner;

// A client with no handlers, so the browser only records the calls that commands make on it.
class EmptyClient : public CefClient {
    IMPLEMENT_REFCOUNTING(EmptyClient);
};

// The test thread is bound as the UI thread, so commands that need that thread run inline. One
// browser starts on other_tests.html, and its call log is cleared so each test sees only the calls
// it causes.
class TestRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        CefEngineThreads::BindCurrentThread(TID_UI);
        browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), new EmptyClient(),
                                                     "http://tests/other_tests.html", CefBrowserSettings(),
                                                     nullptr, nullptr);
        ASSERT_TRUE(browser_);
        // Creating the browser records calls of its own; clearing them keeps each test's
        // expectations exact.
        CefEngineDriver::ClearCalls(browser_);
    }

    void TearDown() override {
        browser_ = nullptr;
        // A test that begins tracing and fails before ending it would otherwise leave tracing on
        // for the next test.
        if (CefIsTracing()) CefEndTracing(CefString(), nullptr);
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        CefEngineThreads::UnbindCurrentThread();
    }

    std::vector<std::string> Calls() { return CefEngineDriver::Calls(browser_); }
    std::vector<std::string> Named(const std::string& name) {
        return CefEngineDriver::CallsNamed(browser_, name);
    }
    void SetURL(const std::string& url) { CefEngineDriver::SetFrameURL(browser_->GetMainFrame(), url); }
    std::string AlertCall(const std::string& script_text) {
        return "main.ExecuteJavaScript(alert('" + script_text + "');, " +
               browser_->GetMainFrame()->GetURL().ToString() + ", 0)";
    }

    CefRefPtr<CefBrowser> browser_;
};

// A null browser, and the ids just below and just above the menu range, do nothing, even once
// queued UI work has run.
TEST_F(TestRunnerTest, NothingForANullBrowserOrAnIdOutsideTheMenu) {
    RunTest(nullptr, ID_TESTS_PRINT);
    RunTest(browser_, ID_TESTS_FIRST - 1);
    RunTest(browser_, ID_TESTS_LAST + 1);
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_TRUE(Calls().empty());
}

// Each zoom step is 0.5 and reset returns to 0. From 0, two zoom-outs give -1.0, so the level may
// go negative.
TEST_F(TestRunnerTest, ZoomStepsAndReset) {
    CefRefPtr<CefBrowserHost> host = browser_->GetHost();
    RunTest(browser_, ID_TESTS_ZOOM_IN);
    RunTest(browser_, ID_TESTS_ZOOM_IN);
    EXPECT_DOUBLE_EQ(host->GetZoomLevel(), 1.0);
    RunTest(browser_, ID_TESTS_ZOOM_OUT);
    EXPECT_DOUBLE_EQ(host->GetZoomLevel(), 0.5);
    RunTest(browser_, ID_TESTS_ZOOM_RESET);
    EXPECT_DOUBLE_EQ(host->GetZoomLevel(), 0.0);
    RunTest(browser_, ID_TESTS_ZOOM_OUT);
    RunTest(browser_, ID_TESTS_ZOOM_OUT);
    EXPECT_DOUBLE_EQ(host->GetZoomLevel(), -1.0);
}

// Off the UI thread the command is posted: the level stays 0 until exactly one UI task runs. The
// thread is rebound at the end so TearDown's unbind matches.
TEST_F(TestRunnerTest, ZoomOffTheUIThreadIsPostedThere) {
    CefEngineThreads::UnbindCurrentThread();
    RunTest(browser_, ID_TESTS_ZOOM_IN);
    EXPECT_DOUBLE_EQ(browser_->GetHost()->GetZoomLevel(), 0.0);
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_UI), 1u);
    EXPECT_DOUBLE_EQ(browser_->GetHost()->GetZoomLevel(), 0.5);
    CefEngineThreads::BindCurrentThread(TID_UI);
}

TEST_F(TestRunnerTest, RequestTestSendsItsBodyAndHeaderOnlyFromTheTestOrigin) {
    RunTest(browser_, ID_TESTS_REQUEST);
    CefRefPtr<CefRequest> request = CefEngineDriver::LastLoadedRequest(browser_);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetURL().ToString(), "http://tests/request");
    EXPECT_EQ(request->GetHeaderByName("X-My-Header").ToString(), "My Header Value");
    // The dump is cut from "\nPost Data:" so only its tail, the form body as bytes, is compared.
    EXPECT_EQ(DumpRequestContents(request).substr(DumpRequestContents(request).find("\nPost Data:")),
              "\nPost Data:\n\tBytes: arg1=val1&arg2=val2");

    for (const char* url : {"https://quillon.internal/QuillonResources/ladder.html",
                            "https://tests/other_tests.html", "http://testsuite/", "http://tests", ""}) {
        SetURL(url);
        CefEngineDriver::ClearCalls(browser_);
        RunTest(browser_, ID_TESTS_REQUEST);
        EXPECT_TRUE(Named("main.LoadRequest").empty()) << url;
        EXPECT_EQ(Named("main.ExecuteJavaScript"),
                  std::vector<std::string>{AlertCall("Please first navigate to a http://tests/ URL. For "
                                                     "example, first load Tests > Other Tests.")})
            << url;
    }
}

TEST_F(TestRunnerTest, AlertTextReachesThePageUnchanged) {
    // The text is script-escaped before it is embedded: the backslash and the quote each get their
    // own escape, and the newline becomes \n.
    Alert(browser_, "a\\'b\nc");
    EXPECT_EQ(Named("main.ExecuteJavaScript"), std::vector<std::string>{AlertCall("a\\\\\\'b\\nc")});
}

// An extension's browser with no active window to show the alert in gets no script at all.
TEST_F(TestRunnerTest, AlertOfAnExtensionBrowserWithoutAnActiveWindowShowsNothing) {
    CefEngineDriver::SetExtension(browser_, CefExtension::Create("abc", "/ext", nullptr, nullptr));
    Alert(browser_, "hidden");
    EXPECT_TRUE(Named("main.ExecuteJavaScript").empty());
}

// Each command yields exactly one recorded call. The popup's script is passed about:blank as its
// URL rather than the frame's URL.
TEST_F(TestRunnerTest, SimpleCommandsReachTheBrowser) {
    const struct {
        int id;
        const char* call;
    } cases[] = {
        {ID_TESTS_OTHER_TESTS, "main.LoadURL(http://tests/other_tests)"},
        {ID_TESTS_WINDOW_POPUP,
         "main.ExecuteJavaScript(window.open('http://www.example.com/');, about:blank, 0)"},
        {ID_TESTS_PRINT, "Print()"},
        {ID_TESTS_MUTE_AUDIO, "SetAudioMuted(true)"},
        {ID_TESTS_UNMUTE_AUDIO, "SetAudioMuted(false)"},
    };
    for (const auto& c : cases) {
        CefEngineDriver::ClearCalls(browser_);
        RunTest(browser_, c.id);
        EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.id;
    }
    // After mute and then unmute, the browser ends unmuted.
    EXPECT_FALSE(browser_->GetHost()->IsAudioMuted());
}

TEST_F(TestRunnerTest, FrameRatePromptShowsTheCurrentRate) {
    // The rate is set first and the log cleared, so the only call seen is the prompt, whose
    // default text is the current rate of 45.
    browser_->GetHost()->SetWindowlessFrameRate(45);
    CefEngineDriver::ClearCalls(browser_);
    RunTest(browser_, ID_TESTS_OSR_FPS);
    EXPECT_EQ(Named("main.ExecuteJavaScript"),
              std::vector<std::string>{"main.ExecuteJavaScript(window.cefQuery({'request': 'Prompt.FPS:' + "
                                       "prompt('Enter FPS', '45')});, http://tests/other_tests.html, 0)"});
}

TEST_F(TestRunnerTest, PdfSaveAsksForAPathAndReportsTheOutcome) {
    RunTest(browser_, ID_TESTS_PRINT_TO_PDF);
    ASSERT_EQ(Named("RunFileDialog").size(), 1u);
    // Only the prefix of the dialog call is pinned (mode, empty title, default name); the
    // arguments after it are not checked.
    EXPECT_EQ(Named("RunFileDialog")[0].find("RunFileDialog(16777219, , output.pdf"), 0u)
        << Named("RunFileDialog")[0];
    CefRefPtr<CefRunFileDialogCallback> dialog = CefEngineDriver::LastFileDialogCallback(browser_);
    ASSERT_TRUE(dialog);
    // Cancelled: nothing printed, nothing shown.
    dialog->OnFileDialogDismissed(0, {});
    EXPECT_TRUE(Named("PrintToPDF").empty());
    EXPECT_TRUE(Named("main.ExecuteJavaScript").empty());

    // Both outcomes of the PDF print are tried; the path comes back in the alert, with the wording
    // chosen by the success flag.
    for (bool ok : {false, true}) {
        CefEngineDriver::ClearCalls(browser_);
        RunTest(browser_, ID_TESTS_PRINT_TO_PDF);
        CefEngineDriver::LastFileDialogCallback(browser_)->OnFileDialogDismissed(0, {"/tmp/page.pdf"});
        ASSERT_EQ(Named("PrintToPDF").size(), 1u);
        EXPECT_EQ(Named("PrintToPDF")[0].find("PrintToPDF(/tmp/page.pdf"), 0u);
        CefRefPtr<CefPdfPrintCallback> printed = CefEngineDriver::LastPdfPrintCallback(browser_);
        ASSERT_TRUE(printed);
        printed->OnPdfPrintFinished("/tmp/page.pdf", ok);
        EXPECT_EQ(Named("main.ExecuteJavaScript"),
                  std::vector<std::string>{AlertCall(ok ? "File \"/tmp/page.pdf\" saved successfully."
                                                        : "File \"/tmp/page.pdf\" failed to save.")});
    }
}

// Ending tracing asks for a save path. Cancelling still stops tracing but shows nothing; choosing
// a path writes the trace there and alerts once.
TEST_F(TestRunnerTest, TracingSavesWhereTheUserChoseOrStopsSilently) {
    RunTest(browser_, ID_TESTS_TRACING_BEGIN);
    EXPECT_TRUE(CefIsTracing());
    RunTest(browser_, ID_TESTS_TRACING_END);
    ASSERT_EQ(Named("RunFileDialog").size(), 1u);
    EXPECT_EQ(Named("RunFileDialog")[0].find("RunFileDialog(16777219, , trace.txt"), 0u);
    CefEngineDriver::LastFileDialogCallback(browser_)->OnFileDialogDismissed(0, {});
    EXPECT_FALSE(CefIsTracing());
    // The outcome arrives through queued UI work, so the queue is run before the alert is checked.
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_TRUE(Named("main.ExecuteJavaScript").empty());

    char pattern[] = "/tmp/qln-trace-XXXXXX";
    // mkstemp creates the file and fills in the pattern. The descriptor is closed at once so only
    // the path is handed to tracing, and the file is removed at the end.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = pattern;
    RunTest(browser_, ID_TESTS_TRACING_BEGIN);
    RunTest(browser_, ID_TESTS_TRACING_END);
    CefEngineDriver::LastFileDialogCallback(browser_)->OnFileDialogDismissed(0, {path});
    EXPECT_FALSE(CefIsTracing());
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ(Named("main.ExecuteJavaScript"),
              std::vector<std::string>{AlertCall("File \"" + path + "\" saved successfully.")});
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char head[16] = {};
    // At most 15 bytes are read, leaving a terminating zero so the buffer can be read as a C
    // string.
    EXPECT_GT(std::fread(head, 1, sizeof(head) - 1, file), 0u);
    std::fclose(file);
    // The saved trace must begin with the traceEvents key.
    EXPECT_EQ(std::string(head).find("{\"traceEvents\""), 0u);
    std::remove(path.c_str());
}

// The generated pages go through the browser's client handler: stored as its
// in-memory pages, then loaded from the test origin.
class TestRunnerPagesTest : public testing::Test {
protected:
    // The handler's constructor queues its resource-manager set-up on IO, and that queue is run
    // before the browser exists. Creating the browser queues UI work, which is run before the log
    // is cleared.
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        // Registered plugins are cleared here and in TearDown so that one test's registrations
        // cannot reach another.
        CefClearWebPluginInfo();
        CefEngineThreads::BindCurrentThread(TID_UI);
        handler_ = new client::ClientHandlerStd(nullptr, "http://tests/other_tests.html");
        CefEngineThreads::RunPendingTasks(TID_IO);
        browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(),
                                                     "http://tests/other_tests.html", CefBrowserSettings(),
                                                     nullptr, nullptr);
        ASSERT_TRUE(browser_);
        CefEngineThreads::RunPendingTasks(TID_UI);
        CefEngineDriver::ClearCalls(browser_);
    }

    void TearDown() override {
        browser_ = nullptr;
        handler_ = nullptr;
        CefClearWebPluginInfo();
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        CefEngineThreads::UnbindCurrentThread();
    }

    // Runs the command and the engine work it starts; answers the page the
    // main frame was sent to, as the test origin serves it.
    std::string RunAndLoad(int id, const std::string& page) {
        // The command queues UI work and then IO work, so both queues are run. It must end in
        // exactly one LoadURL to the page, which is then fetched through the handler's own
        // manager.
        RunTest(browser_, id);
        CefEngineThreads::RunPendingTasks(TID_UI);
        CefEngineThreads::RunPendingTasks(TID_IO);
        EXPECT_EQ(CefEngineDriver::CallsNamed(browser_, "main.LoadURL"),
                  std::vector<std::string>{"main.LoadURL(http://tests/" + page + ")"});
        return devpages_test::Load(handler_->resource_manager(), "http://tests/" + page).body;
    }

    CefRefPtr<client::ClientHandler> handler_;
    CefRefPtr<CefBrowser> browser_;
};

TEST_F(TestRunnerPagesTest, SourceAndTextPagesShowThePageAsText) {
    // The source view escapes the markup a second time, so "&amp;" in the source shows as
    // "&amp;amp;". The text view escapes only the raw characters.
    CefEngineDriver::SetPageContents(browser_->GetMainFrame(), "<p class=\"x\">a &amp; b</p>", "a & b <c>");
    EXPECT_EQ(
        RunAndLoad(ID_TESTS_GETSOURCE, "get_source.html"),
        "<html><body bgcolor=\"white\">Source:<pre>&lt;p class=&quot;x&quot;&gt;a &amp;amp; b&lt;/p&gt;</pre>"
        "</body></html>");
    CefEngineDriver::ClearCalls(browser_);
    EXPECT_EQ(RunAndLoad(ID_TESTS_GETTEXT, "get_text.html"),
              "<html><body bgcolor=\"white\">Text:<pre>a &amp; b &lt;c&gt;</pre></body></html>");
}

TEST_F(TestRunnerPagesTest, PluginPageListsEveryPluginOnceTheWalkEnds) {
    const std::string heading =
        "<html><head><title>Plugin Info Test</title></head><body bgcolor=\"white\">\n<b>Installed "
        "plugins:</b>";
    // With no plugins, the page is just the heading and the closing tags.
    EXPECT_EQ(RunAndLoad(ID_TESTS_PLUGIN_INFO, "plugin_info.html"), heading + "\n</body></html>");

    // Each plugin's fields are HTML-escaped and listed in the order name, description, version,
    // path, with plugins in registration order.
    CefRegisterWebPluginInfo(
        new CefWebPluginInfo("PDF <Viewer>", "/lib/pdf.so", "1.2", "Portable & printable"));
    CefRegisterWebPluginInfo(new CefWebPluginInfo("Second", "/lib/two.so", "3", "Two"));
    CefEngineDriver::ClearCalls(browser_);
    EXPECT_EQ(RunAndLoad(ID_TESTS_PLUGIN_INFO, "plugin_info.html"),
              heading +
                  "\n<br/><br/>Name: PDF &lt;Viewer&gt;\n<br/>Description: Portable &amp; printable"
                  "\n<br/>Version: 1.2\n<br/>Path: /lib/pdf.so"
                  "\n<br/><br/>Name: Second\n<br/>Description: Two\n<br/>Version: 3\n<br/>Path: /lib/two.so"
                  "\n</body></html>");
}

}  // namespace
