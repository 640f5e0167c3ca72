/*
 * Answers the preferences test page's JSON queries: it reads all preferences of the browser's
 * request context, applies a nested object of new values, and reports the state of three groups of
 * command-line switches. OnQuery validates the message and dispatches by name. OnPreferencesSet
 * hands the object to ApplyPrefs, which walks it recursively and joins keys into dotted names
 * until it reaches a registered preference, converting texts to that preference's current type and
 * collecting the names it changed. The report built from those names and from the first error is
 * the query's answer.
 */
#include "shell/devpages/PreferencesTest.h"

#include <cstdlib>
#include <string>

#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefParser.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace preferences_test {

namespace {

// Only frames whose URL matches this path are served; other queries are left to other handlers.
const char kTestUrlPath[] = "/preferences";

const char kNameKey[] = "name";
const char kNameValueGet[] = "preferences_get";
const char kIncludeDefaultsKey[] = "include_defaults";
const char kNameValueSet[] = "preferences_set";
const char kPreferencesKey[] = "preferences";
const char kNameValueState[] = "preferences_state";

std::string GetJSON(CefRefPtr<CefDictionaryValue> dictionary) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(dictionary);
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// The expected value type is a parameter. A missing key or a type mismatch fails the query with
// code 1 and returns false, so the caller just returns.
bool VerifyKey(CefRefPtr<CefDictionaryValue> dictionary, const char* key, cef_value_type_t type,
               CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
    if (!dictionary->HasKey(key) || dictionary->GetType(key) != type) {
        callback->Failure(1, std::string("Missing or incorrectly formatted message key: ") + key);
        return false;
    }
    return true;
}

// A text given for a preference of another type, read as that type. Texts
// that do not read as a boolean stay texts; other types are not converted.
void ConvertToType(const std::string& text, cef_value_type_t type, CefRefPtr<CefValue> value) {
    switch (type) {
        case VTYPE_BOOL:
            if (text == "true" || text == "1")
                value->SetBool(true);
            else if (text == "false" || text == "0")
                value->SetBool(false);
            break;
        case VTYPE_INT:
            // atoi and atof give 0 for text that does not start with a number, so "abc" becomes 0
            // and "12px" becomes 12.
            value->SetInt(std::atoi(text.c_str()));
            break;
        case VTYPE_DOUBLE:
            value->SetDouble(std::atof(text.c_str()));
            break;
        default:
            break;
    }
}

// True as soon as one of the names is present; an empty list gives false.
bool HasAnySwitch(CefRefPtr<CefCommandLine> command_line, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (command_line->HasSwitch(name)) return true;
    return false;
}

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        // A null browser is let through here; ContextOf then yields no context.
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        CefRefPtr<CefValue> request_value = CefParseJSON(request, JSON_PARSER_RFC);
        if (!request_value || request_value->GetType() != VTYPE_DICTIONARY) {
            callback->Failure(1, "Incorrect message format");
            return true;
        }
        CefRefPtr<CefDictionaryValue> message = request_value->GetDictionary();
        if (!VerifyKey(message, kNameKey, VTYPE_STRING, callback)) return true;

        const std::string name = message->GetString(kNameKey).ToString();
        if (name == kNameValueGet) {
            OnPreferencesGet(browser, message, callback);
        } else if (name == kNameValueSet) {
            OnPreferencesSet(browser, message, callback);
        } else if (name == kNameValueState) {
            OnPreferencesState(callback);
        } else {
            // Unknown names are left to other handlers.
            return false;
        }
        return true;
    }

private:
    static CefRefPtr<CefRequestContext> ContextOf(CefRefPtr<CefBrowser> browser) {
        CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
        return host ? host->GetRequestContext() : nullptr;
    }

    static void OnPreferencesGet(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> message,
                                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
        if (!VerifyKey(message, kIncludeDefaultsKey, VTYPE_BOOL, callback)) return;
        CefRefPtr<CefRequestContext> context = ContextOf(browser);
        // Without a request context, or when it returns nothing, an empty object is sent instead
        // of a failure.
        CefRefPtr<CefDictionaryValue> preferences =
            context ? context->GetAllPreferences(message->GetBool(kIncludeDefaultsKey)) : nullptr;
        if (!preferences) preferences = CefDictionaryValue::Create();
        callback->Success(GetJSON(preferences));
    }

    static void OnPreferencesSet(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> message,
                                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
        if (!VerifyKey(message, kPreferencesKey, VTYPE_DICTIONARY, callback)) return;

        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(message->GetDictionary(kPreferencesKey));

        std::string error;
        std::vector<std::string> changed_names;
        // The walk starts from an empty name, so top-level keys become names on their own; a null
        // context makes every leaf fail as unregistered.
        const bool success = ApplyPrefs(ContextOf(browser), std::string(), value, error, changed_names);

        // For example, two changed names followed by a refusal give "Successfully changed 2
        // preferences; a, b", a newline and the error, sent with failure code 1. A refusal with
        // nothing changed gives the error followed by "No preferences changed."; success with
        // nothing changed gives just "No preferences changed."
        std::string report;
        if (!changed_names.empty()) {
            report = "Successfully changed " + std::to_string(changed_names.size()) + " preferences; ";
            for (size_t i = 0; i < changed_names.size(); ++i) {
                if (i > 0) report += ", ";
                report += changed_names[i];
            }
        }
        if (!success) {
            if (!report.empty()) report += "\n";
            report += error;
        }
        if (changed_names.empty()) {
            if (!report.empty()) report += "\n";
            report += "No preferences changed.";
        }

        if (success)
            callback->Success(report);
        else
            callback->Failure(1, report);
    }

    static void OnPreferencesState(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
        // Without a global command line an empty one is used, so every state reads false.
        CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
        if (!command_line) command_line = CefCommandLine::CreateCommandLine();

        CefRefPtr<CefDictionaryValue> state = CefDictionaryValue::Create();
        state->SetBool("spellcheck_disabled", command_line->HasSwitch("disable-spell-checking"));
        state->SetBool("proxy_configured", HasAnySwitch(command_line, {"no-proxy-server", "proxy-auto-detect",
                                                                       "proxy-pac-url", "proxy-server"}));
        state->SetBool("allow_running_insecure_content",
                       command_line->HasSwitch("allow-running-insecure-content"));
        callback->Success(GetJSON(state));
    }
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

bool ApplyPrefs(CefRefPtr<CefRequestContext> context, const std::string& name, CefRefPtr<CefValue> value,
                std::string& error, std::vector<std::string>& changed_names) {
    // A name is set as one value only when it is registered; a registered name given an object is
    // set whole and not descended into.
    if (context && !name.empty() && context->HasPreference(name)) {
        CefRefPtr<CefValue> current = context->GetPreference(name);
        // A null current value gives VTYPE_NULL, for which ConvertToType changes nothing.
        const cef_value_type_t current_type = current ? current->GetType() : VTYPE_NULL;

        // Work on a copy: the value belongs to the page's request.
        CefRefPtr<CefValue> new_value = value->Copy();
        // For example, "1" for a boolean preference becomes true and "42" for an integer one
        // becomes 42; a text given for a text preference is left as it is.
        if (new_value->GetType() == VTYPE_STRING && current_type != VTYPE_STRING)
            ConvertToType(new_value->GetString().ToString(), current_type, new_value);

        // An equal value counts as success and is not listed as changed.
        if (current && new_value->IsEqual(current)) return true;

        CefString set_error;
        if (!context->SetPreference(name, new_value, set_error)) {
            // The engine's message is followed by the preference name; names already in
            // changed_names keep their new values.
            error = set_error.ToString() + ": " + name;
            return false;
        }
        changed_names.push_back(name);
        return true;
    }

    if (value->GetType() == VTYPE_DICTIONARY) {
        CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
        CefDictionaryValue::KeyList keys;
        dictionary->GetKeys(keys);
        for (const CefString& key : keys) {
            // Child names are dotted paths: {"a": {"b": 1}} with "a" unregistered tries "a.b".
            const std::string child_name = name.empty() ? key.ToString() : name + "." + key.ToString();
            if (!ApplyPrefs(context, child_name, dictionary->GetValue(key), error, changed_names))
                return false;
        }
        return true;
    }

    // Reached for a non-object under an unregistered name, or under any name when there is no
    // context.
    error = "Trying to create an unregistered preference: " + name;
    return false;
}

}  // namespace preferences_test
}  // namespace client
