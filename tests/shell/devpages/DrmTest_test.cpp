/*
 * Tests the DRM page's message handler. It reads the request as a JSON object with a string
 * "widevine_cdm_path" and tries a registration at that folder. Ask runs the pending UI tasks
 * before reading the answer, so answers given from UI work are included. Malformed requests fail
 * with code 1, and a failed registration fails with code 2.
 */
#include "shell/devpages/DrmTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "HandlerTestSupport.h"
#include "platform/engine/CefTask.h"
#include "tests/shell/ShellSupport.h"

namespace {

using namespace devpages_test;

class DrmTest : public ::testing::Test {
protected:
    // Tasks left by earlier tests are dropped so the UI run in Ask carries only this test's work.
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        client::drm_test::CreateMessageHandlers(handlers.set);
    }
    void TearDown() override { CefEngineThreads::DropPendingTasks(); }

    // Queries the handler from the DRM page, runs the engine's UI work, and
    // answers the one answer given.
    Answer Ask(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers.only(), "http://tests/drm", request, callback)) << request;
        CefEngineThreads::RunPendingTasks(TID_UI);
        EXPECT_EQ(callback->answers.size(), 1u) << request;
        return callback->answers.empty() ? Answer() : callback->answers[0];
    }

    HandlerSet handlers;
};

// Text that is not a JSON object, or has a trailing comma, gets the format message. A missing or
// non-string key and an empty path each get their own message.
TEST_F(DrmTest, MalformedRequestsFailWithCodeOne) {
    const struct {
        const char* request;
        const char* message;
    } cases[] = {
        {"not json", "Incorrect message format"},
        {"[]", "Incorrect message format"},
        {"{\"widevine_cdm_path\": \"x\",}", "Incorrect message format"},
        {"{}", "Missing or incorrectly formatted message key: widevine_cdm_path"},
        {"{\"widevine_cdm_path\": 5}", "Missing or incorrectly formatted message key: widevine_cdm_path"},
        {"{\"widevine_cdm_path\": \"\"}", "Empty widevine CDM path"},
    };
    for (const auto& c : cases) {
        const Answer answer = Ask(c.request);
        EXPECT_FALSE(answer.success) << c.request;
        EXPECT_EQ(answer.code, 1) << c.request;
        EXPECT_EQ(answer.message, c.message) << c.request;
    }
}

// Without manifest.json the folder fails with code 2 and a message naming that file. Once the file
// is written, the same path gives an empty success.
TEST_F(DrmTest, RegistrationOutcomeAnswersTheQuery) {
    const std::string folder = shell_test::tempFolder();
    const Answer missing = Ask("{\"widevine_cdm_path\": \"" + folder + "\"}");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.message.find("manifest.json"), std::string::npos) << missing.message;

    // The temporary stream is flushed and closed at the end of the statement, before Ask uses the
    // folder.
    std::ofstream(folder + "/manifest.json") << "{\"name\": \"WidevineCdm\"}";
    const Answer registered = Ask("{\"widevine_cdm_path\": \"" + folder + "\"}");
    EXPECT_TRUE(registered.success) << registered.message;
    EXPECT_EQ(registered.response, "");
    // The file goes first, since removing the folder needs it empty.
    std::remove((folder + "/manifest.json").c_str());
    std::remove(folder.c_str());
}

TEST_F(DrmTest, OtherPagesAreDeclined) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    EXPECT_FALSE(Query(handlers.only(), "http://tests/binding", "{\"widevine_cdm_path\": \"x\"}", callback));
    EXPECT_FALSE(
        Query(handlers.only(), "http://example.com/drm", "{\"widevine_cdm_path\": \"x\"}", callback));
    EXPECT_TRUE(callback->answers.empty());
    // Declined queries leave no UI task queued.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
}

}  // namespace
