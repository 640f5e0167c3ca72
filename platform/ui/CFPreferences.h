// Core Foundation's application preferences, as far as the program reads them:
// boolean values by key and application domain ("voiceOverOnOffKey" in
// "com.apple.universalaccess", say). The headless layer keeps them in memory;
// nothing is set unless a test or the start-up sets it.
//
// Threads: any thread (one lock).
#pragma once

#include <string>

// The value of `key` in `application_id`; false when it is not set.
// `key_exists_and_has_valid_format` (may be null) tells whether it was set.
bool CFPreferencesGetAppBooleanValue(const std::string& key, const std::string& application_id,
                                     bool* key_exists_and_has_valid_format);
void CFPreferencesSetAppBooleanValue(const std::string& key, const std::string& application_id, bool value);
// Forgets the value.
void CFPreferencesRemoveAppValue(const std::string& key, const std::string& application_id);
