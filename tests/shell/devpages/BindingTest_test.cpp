/*
 * Tests the binding page's single message handler. It answers a request that begins with
 * "BindingTest" by returning the bytes after the name and one separator character in reverse
 * order. Other pages and other texts are declined.
 */
#include "shell/devpages/BindingTest.h"

#include <gtest/gtest.h>

#include "HandlerTestSupport.h"

namespace {

using namespace devpages_test;

TEST(BindingTest, TextAfterNameAndSeparatorComesBackReversed) {
    HandlerSet handlers;
    client::binding_test::CreateMessageHandlers(handlers.set);
    ASSERT_EQ(handlers.set.size(), 1u);

    // The separator may be any character: "#x y" reverses "x y" into "y x". With nothing after the
    // name, the answer is an empty success.
    const struct {
        const char* request;
        const char* response;
    } cases[] = {
        {"BindingTest:abc", "cba"},
        {"BindingTest:", ""},
        {"BindingTest", ""},
        {"BindingTest#x y", "y x"},
        {"BindingTest:\xC3\xA9", "\xA9\xC3"},  // bytes, not characters
    };
    // The two-byte é comes back with its bytes swapped, since reversal works on bytes.
    for (const auto& c : cases) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers.only(), "http://tests/binding", c.request, callback)) << c.request;
        ASSERT_EQ(callback->answers.size(), 1u) << c.request;
        EXPECT_TRUE(callback->answers[0].success);
        EXPECT_EQ(callback->answers[0].response, c.response) << c.request;
    }
}

// The prefix check is case-sensitive and needs the whole name. Pages other than the binding page,
// and hosts other than the test hosts, are declined.
TEST(BindingTest, ForeignPagesAndOtherTextsAreDeclined) {
    HandlerSet handlers;
    client::binding_test::CreateMessageHandlers(handlers.set);
    const struct {
        const char* url;
        const char* request;
    } cases[] = {
        {"http://tests/other_tests", "BindingTest:abc"},   {"http://example.com/binding", "BindingTest:abc"},
        {"http://tests.local/binding", "BindingTest:abc"}, {"http://tests/binding", "Binding:abc"},
        {"http://tests/binding", "bindingtest:abc"},       {"http://tests/binding", ""},
    };
    for (const auto& c : cases) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_FALSE(Query(handlers.only(), c.url, c.request, callback)) << c.url << " " << c.request;
        // A declined query leaves the callback without any answer.
        EXPECT_TRUE(callback->answers.empty());
    }
    // Any scheme and port of the test hosts counts.
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    EXPECT_TRUE(Query(handlers.only(), "https://localhost:8080/binding.html", "BindingTest:ab", callback));
}

}  // namespace
