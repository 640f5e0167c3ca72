/*
 * Tests the preferences page's message handler through the shared driver fixture. Each test makes
 * a fresh request context and a browser on the preferences page bound to it. It then sends JSON
 * queries to the one registered handler and reads back what the context stores. Set wraps an
 * object in a preferences_set request, Ask expects exactly one answer per query, and Pref renders
 * a stored value as JSON text. The last test runs without the fixture, before and during an
 * initialised engine, to show the state query reads the engine's command line.
 */
#include "shell/devpages/PreferencesTest.h"

#include <gtest/gtest.h>

#include <string>

#include "HandlerTestSupport.h"
#include "platform/engine/CefEngine.h"
#include "platform/engine/CefParser.h"

namespace {

using namespace devpages_test;

// Each test gets its own request context from SetUp, so preferences set in one test do not carry
// over into the next.
class PreferencesTest : public ::testing::Test, public DriverFixture {
protected:
    void SetUp() override {
        client::preferences_test::CreateMessageHandlers(handlers.set);
        // A context with default settings and no handler; the browser below is bound to it, so
        // preferences_set writes land where Pref reads.
        context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
        // The URL matters: queries from a page with a different URL are declined, as
        // MalformedForeignAndUnknownQueries shows with "preference".
        browser = Browser("http://tests/preferences", context);
        ASSERT_TRUE(browser);
    }

    // Checks both that the handler took the request and that it answered exactly once. With no
    // answer it returns a default Answer, so callers can still compare fields without indexing an
    // empty vector.
    Answer Ask(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers.only(), browser, request, callback)) << request;
        EXPECT_EQ(callback->answers.size(), 1u) << request;
        return callback->answers.empty() ? Answer() : callback->answers[0];
    }
    Answer Set(const std::string& preferences) {
        return Ask("{\"name\":\"preferences_set\",\"preferences\":" + preferences + "}");
    }
    std::string Pref(const std::string& name) {
        // The default JSON writer quotes strings and writes numbers and booleans bare, so "de"
        // comes back as "\"de\"" and 20 as "20".
        return CefWriteJSON(context->GetPreference(name), JSON_WRITER_DEFAULT).ToString();
    }

    HandlerSet handlers;
    CefRefPtr<CefRequestContext> context;
    CefRefPtr<CefBrowser> browser;
};

// Every value is sent as text and converted to the type the preference is registered with. "20"
// becomes an integer, "false" and "0" become false, "12abc" keeps its leading 12, and "1.5"
// becomes a double, while a string preference keeps the text. The reply lists changed names as
// dotted paths in alphabetical order, not in the order sent.
TEST_F(PreferencesTest, TextsAreConvertedToTheRegisteredTypes) {
    const Answer changed =
        Set("{\"webkit\":{\"webprefs\":{\"default_font_size\":\"20\",\"javascript_enabled\":\"false\","
            "\"loads_images_automatically\":\"0\",\"minimum_font_size\":\"12abc\"}},"
            "\"profile\":{\"default_zoom_level\":\"1.5\"},\"intl\":{\"accept_languages\":\"de\"}}");
    EXPECT_TRUE(changed.success) << changed.message;
    EXPECT_EQ(changed.response,
              "Successfully changed 6 preferences; intl.accept_languages, profile.default_zoom_level, "
              "webkit.webprefs.default_font_size, webkit.webprefs.javascript_enabled, "
              "webkit.webprefs.loads_images_automatically, webkit.webprefs.minimum_font_size");
    EXPECT_EQ(Pref("webkit.webprefs.default_font_size"), "20");
    EXPECT_EQ(Pref("webkit.webprefs.javascript_enabled"), "false");
    EXPECT_EQ(Pref("webkit.webprefs.loads_images_automatically"), "false");
    EXPECT_EQ(Pref("webkit.webprefs.minimum_font_size"), "12");
    EXPECT_EQ(Pref("profile.default_zoom_level"), "1.5");
    EXPECT_EQ(Pref("intl.accept_languages"), "\"de\"");

    // The same values again (as texts or as their types) are no change.
    const Answer same =
        Set("{\"webkit\":{\"webprefs\":{\"default_font_size\":20,\"javascript_enabled\":\"0\"}}}");
    EXPECT_TRUE(same.success);
    EXPECT_EQ(same.response, "No preferences changed.");
    // An empty preferences object changes nothing and gets the same reply.
    EXPECT_EQ(Set("{}").response, "No preferences changed.");
}

// An object under a registered name is stored whole rather than walked into its keys, so the count
// is 1 and the name has no dotted suffix.
TEST_F(PreferencesTest, RegisteredObjectIsSetAsOneValue) {
    const Answer changed = Set("{\"proxy\":{\"mode\":\"direct\"}}");
    EXPECT_TRUE(changed.success) << changed.message;
    EXPECT_EQ(changed.response, "Successfully changed 1 preferences; proxy");
    EXPECT_EQ(Pref("proxy"), "{\"mode\":\"direct\"}");
}

// Keys are walked in order: browser and intl succeed, then "yes" cannot become a boolean and the
// walk stops. So loads_images_automatically keeps its default true. The message gives the success
// summary first, then the error on its own line, and the earlier changes are not undone.
TEST_F(PreferencesTest, FailureStopsTheWalkAndReportsWhatChangedBefore) {
    const Answer refused = Set(
        "{\"browser\":{\"enable_spellchecking\":false},\"intl\":{\"accept_languages\":\"fr\"},"
        "\"webkit\":{\"webprefs\":{\"javascript_enabled\":\"yes\",\"loads_images_automatically\":false}}}");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.message,
              "Successfully changed 2 preferences; browser.enable_spellchecking, intl.accept_languages\n"
              "Wrong type for preference: webkit.webprefs.javascript_enabled");
    EXPECT_EQ(Pref("browser.enable_spellchecking"), "false");               // stays changed
    EXPECT_EQ(Pref("webkit.webprefs.loads_images_automatically"), "true");  // not reached

    // intl.nothere is unregistered and stops the walk before zzz is reached; accept_languages,
    // walked before it, still changed.
    const Answer unregistered = Set("{\"intl\":{\"accept_languages\":\"it\",\"nothere\":1,\"zzz\":{}}}");
    EXPECT_EQ(unregistered.message,
              "Successfully changed 1 preferences; intl.accept_languages\n"
              "Trying to create an unregistered preference: intl.nothere");

    // When nothing changed before the failure, the error comes first and "No preferences changed."
    // follows, the reverse of the summary-first order above.
    const Answer fixed = Set("{\"profile\":{\"managed_user_id\":\"x\"}}");
    EXPECT_FALSE(fixed.success);
    EXPECT_EQ(fixed.message,
              "Trying to modify a preference that is not user modifiable: profile.managed_user_id\n"
              "No preferences changed.");
}

// With include_defaults false, only values set on the context are returned, starting as an empty
// object. With true, defaults such as javascript_enabled appear beside the value that was set.
TEST_F(PreferencesTest, GetAnswersTheContextsPreferencesAsNestedJson) {
    EXPECT_EQ(Ask("{\"name\":\"preferences_get\",\"include_defaults\":false}").response, "{}");
    Set("{\"webkit\":{\"webprefs\":{\"default_font_size\":18}}}");
    EXPECT_EQ(Ask("{\"name\":\"preferences_get\",\"include_defaults\":false}").response,
              "{\"webkit\":{\"webprefs\":{\"default_font_size\":18}}}");
    const std::string all = Ask("{\"name\":\"preferences_get\",\"include_defaults\":true}").response;
    EXPECT_NE(all.find("\"default_font_size\":18"), std::string::npos) << all;
    EXPECT_NE(all.find("\"javascript_enabled\":true"), std::string::npos) << all;
}

// Each malformed request fails with code 1. Non-object JSON and non-JSON text give the format
// message, while a missing or wrong-typed key (name not a string, include_defaults a string,
// preferences an array) is named in the message.
TEST_F(PreferencesTest, MalformedForeignAndUnknownQueries) {
    const struct {
        const char* request;
        const char* message;
    } cases[] = {
        {"[]", "Incorrect message format"},
        {"preferences_get", "Incorrect message format"},
        {"{\"name\":1}", "Missing or incorrectly formatted message key: name"},
        {"{\"name\":\"preferences_get\"}", "Missing or incorrectly formatted message key: include_defaults"},
        {"{\"name\":\"preferences_get\",\"include_defaults\":\"true\"}",
         "Missing or incorrectly formatted message key: include_defaults"},
        {"{\"name\":\"preferences_set\",\"preferences\":[]}",
         "Missing or incorrectly formatted message key: preferences"},
    };
    for (const auto& c : cases) {
        const Answer answer = Ask(c.request);
        EXPECT_FALSE(answer.success) << c.request;
        EXPECT_EQ(answer.code, 1) << c.request;
        EXPECT_EQ(answer.message, c.message) << c.request;
    }

    // An unknown name from the right page is declined (Query returns false), and neither declined
    // query leaves any answer.
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    EXPECT_FALSE(Query(handlers.only(), browser, "{\"name\":\"preferences_reset\"}", callback));
    // This URL lacks the final "s", so a query with a known name is still refused.
    CefRefPtr<CefBrowser> elsewhere = Browser("http://tests/preference");
    EXPECT_FALSE(Query(handlers.only(), elsewhere, "{\"name\":\"preferences_state\"}", callback));
    EXPECT_TRUE(callback->answers.empty());
}

// Without the fixture and with no engine running, every flag reads false. With the engine
// initialised on a PAC URL switch and spell checking disabled, proxy_configured and
// spellcheck_disabled turn true. allow_running_insecure_content stays false because no switch for
// it is given.
TEST(PreferencesTestThreads, StateReadsTheEnginesCommandLine) {
    HandlerSet handlers;
    client::preferences_test::CreateMessageHandlers(handlers.set);
    const char* state = "{\"name\":\"preferences_state\"}";

    CefRefPtr<RecordingCallback> stopped = new RecordingCallback;
    EXPECT_TRUE(Query(handlers.only(), "http://tests/preferences", state, stopped));
    ASSERT_EQ(stopped->answers.size(), 1u);
    EXPECT_EQ(stopped->answers[0].response,
              "{\"allow_running_insecure_content\":false,\"proxy_configured\":false,\"spellcheck_disabled\":"
              "false}");

    const char* argv[] = {"quillon", "--proxy-pac-url=http://x/p.pac", "--disable-spell-checking"};
    ASSERT_TRUE(CefInitialize(CefMainArgs(3, const_cast<char**>(argv)), CefSettings(), nullptr, nullptr));
    CefRefPtr<RecordingCallback> running = new RecordingCallback;
    EXPECT_TRUE(Query(handlers.only(), "http://tests/preferences", state, running));
    // Shutdown comes before the assertions, so a failing ASSERT cannot leave the engine running
    // for later tests.
    CefShutdown();
    ASSERT_EQ(running->answers.size(), 1u);
    EXPECT_EQ(
        running->answers[0].response,
        "{\"allow_running_insecure_content\":false,\"proxy_configured\":true,\"spellcheck_disabled\":true}");
}

}  // namespace
