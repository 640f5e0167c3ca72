// QLNSettings: the one process-wide holder of the user's defaults for the
// trading pages: five stake sets of five stakes, the back-any and lay-any form
// defaults, the defaults of the four automation records, display and behaviour
// flags, the outside browser for race video and charges, and the tools document
// (the pages' one-click tools). Every value is text; flags are "true"/"false".
//
// Files, all in the application-data folder of the user-folders kit:
//   "/qln_settings_" <account> ".data"             the set "default"
//   "/qln_settings_" <account> "_" <set> ".data"   any other set
//   "/qln_supertools.json"                          the tools document, one per user
// A settings file holds 44 lines key=value (LF ends), written in a fixed order;
// on reading, lines may come in any order, unknown keys are skipped and each
// value is checked by its key's rule (a failing value keeps the field). A value
// the plain line cannot carry exactly ("=", CR, LF, a space at either end; for a
// stake also ",") is written percent-encoded under its key followed by "%"
// (stakeset2%=1%3D2,...), so every value reads back as saved; plain values
// are written as before and files of older builds are read as before. The
// tools file is read and written byte for byte and never parsed. Every file is
// written through vornUserFile::replace: whole or not at all, mode 0600.
//
// Safety: an account identifier or set name that is empty (account), longer
// than kMaxNamePart, or holds a path separator, "..", or a control character
// never becomes part of a file name: loads find no file, saves answer false and
// write nothing. Nothing is
// written while no application-data folder can be had. A save never writes an
// empty tools document over the stored one, and no value can add lines to the
// file (line ends in values are encoded).
//
// The pages' JSON (QLNSettingsJson.cpp): settings(bool) writes every value
// except the browser and "settingssets", with the tools document inserted as
// JSON; settings(json, name) applies the pages' JSON and saves under `name`.
// Every text written is JSON-escaped, and a tools document that is not one
// valid JSON object or array is written as a JSON string, so the result is
// valid JSON for any content.
//
// Threads: no lock. Only the request interface's thread uses the object, one
// operation at a time. instance() creates the object once and never frees it.
#pragma once

#include <array>
#include <string>
#include <vector>

class vornXMLNodeIterator;

class QLNSettings {
public:
    // The process-wide object, created on the first call (thread-safe creation).
    static QLNSettings* instance();

    // Defaults, not loaded, no account.
    QLNSettings();
    QLNSettings(const QLNSettings&) = delete;
    QLNSettings& operator=(const QLNSettings&) = delete;

    // Back to the defaults: not loaded, default stake sets and values, set name
    // and "settingssets" "default", empty tools document. Keeps the account.
    void clear();

    bool isLoaded() const { return loaded; }
    // Loaded, and the current set is `name` (byte for byte).
    bool isLoaded(const std::string& name) const { return loaded && setName_ == name; }

    // Resets, takes the account and set, reads the tools file (writing the
    // built-in document when there is none, and on a first start the settings
    // file as well) and then the set's settings file; on success resolves the
    // stop-entry comparison, marks the object loaded and prepares the sets
    // "userset2" to "userset5" as copies of "default". True when the settings
    // file was read.
    bool loadSettings(const std::string& accountIdentifier, const std::string& name);
    // Writes the settings file of the current account and set, then the tools
    // file. True when the settings file was opened for writing.
    // Every file is replaced whole (vornUserFile: temporary file, sync, rename,
    // mode 0600): a failure leaves the old files as they were. True when both
    // files were written (the tools file is left alone while the tools document
    // is empty); false with saveError() saying why.
    bool saveSettings();
    // Why the last save failed; empty after a successful one.
    const std::string& saveError() const { return saveError_; }

    // "Default", "Firefox", "Chrome", "Edge" or "Safari".
    std::string browser() const { return value("browser"); }

    // ---- the pages' JSON (QLNSettingsJson.cpp) ----------------------------------
    // With `wrapped` the object { "settings": { ... } }; without, the member alone
    // between two blanks (for embedding in a reply object). Loads the current set
    // of the exchange client's account first when nothing is loaded.
    std::string settings(bool wrapped);
    // Applies the pages' JSON, makes `name` the current set and saves; answers
    // the save's result (saveError() says why it failed). JSON with a stake
    // set holding a stake isSavedStake refuses changes and saves nothing and
    // answers false, so what is saved is what the next load reads. What a failed save
    // did not write does not stay current: when the settings file cannot be
    // written, the set, stakes and values are the saved ones again; when only
    // the tools file cannot, the tools document is.
    bool settings(const std::string& json, const std::string& name);

    std::string asJsonStakeset(int set) const;  // set 1 to 5: [ "2.00", ... ]
    std::string asJsonStakesets() const;
    std::string asJsonBackLay() const;
    std::string asJsonTickOffset() const;
    std::string asJsonStopLoss() const;
    std::string asJsonFillKill() const;
    std::string asJsonStopEntry() const;

    // Readers of the pages' JSON, each over the children of its member.
    void fromJsonStakesets(vornXMLNodeIterator& it);
    // A stake as the settings file and the pages' JSON both take it: a text
    // whose leading number is from 0.01 up to, not including, 1000.
    static bool isStake(const std::string& text);
    // A stake the pages' JSON may save: isStake, read whole (vornReadDecimal)
    // and in pence, so every stake offered back is one a bet takes. The
    // settings file's loader keeps isStake, for files saved before.
    static bool isSavedStake(const std::string& text);
    void fromJsonBackLay(vornXMLNodeIterator& it);
    void fromJsonTickOffset(vornXMLNodeIterator& it);
    void fromJsonStopLoss(vornXMLNodeIterator& it);
    void fromJsonStopEntry(vornXMLNodeIterator& it);

    // ---- values -----------------------------------------------------------------
    // A setting by its settings-file key ("toticks", "1clickalwayson", ...); the
    // empty text for a key that is not a setting (the stake sets included).
    std::string value(const std::string& key) const;
    // Stake set 1 to 5 (always five texts); set 1 for any other number.
    const std::vector<std::string>& stakeSet(int set) const;
    const std::string& accountId() const { return accountId_; }
    const std::string& setName() const { return setName_; }
    const std::string& toolsDocument() const { return toolsDocument_; }

    // ---- files -------------------------------------------------------------------
    // The longest account identifier or set name that may be part of a file name
    // (so that a file name stays well within the system's limit).
    static constexpr size_t kMaxNamePart = 100;
    // The built-in tools document (compact JSON, 2,676 bytes).
    static const std::string& defaultToolsDocument();
    // True when `text` may be part of a file name: at most kMaxNamePart bytes, no
    // "/", "\", "..", control character; the empty text is accepted only when
    // `mayBeEmpty`.
    static bool isSafeNamePart(const std::string& text, bool mayBeEmpty);
    // The settings file of an account and set; false (and `path` empty) when the
    // names are refused or there is no application-data folder.
    static bool settingsPath(const std::string& account, const std::string& set, std::string& path);
    // The tools file; false when there is no application-data folder.
    static bool toolsPath(std::string& path);
    // True when the file opens for reading.
    static bool fileExists(const std::string& path);

    // One line of a settings file (without its LF), applied by its key's rule.
    void parseLine(const std::string& line);
    // Creates the missing files of "userset2" to "userset5" as copies of the
    // account's "default" file (empty when that cannot be read).
    void InitialiseSettingsSets();
    // "stakeset<index>=" and the five stakes joined by ",".
    static std::string stakeSetAsString(int index, const std::vector<std::string>& set);
    static std::vector<std::string> initStakeSet1();
    static std::vector<std::string> initStakeSet2();
    static std::vector<std::string> initStakeSet3();
    static std::vector<std::string> initStakeSet4();
    static std::vector<std::string> initStakeSet5();

private:
    // The two halves of saveSettings: the settings file of the current account
    // and set, then the tools file; each false with saveError_ saying why.
    bool saveSettingsFile();
    bool saveToolsFile();
    // Stores `text` under a settings-file key (no checks); false for no such key.
    bool setValue(const std::string& key, const std::string& text);
    // The JSON of the plain members, from "staketype" to "ltporbspmenu".
    std::string asJsonPlainMembers() const;
    // Applies one plain member of the pages' JSON by its JSON name.
    bool applyPlainMember(const std::string& name, const std::string& text);
    // The account of the exchange client, empty when there is none.
    static std::string currentAccountIdentifier();

    std::string accountId_;
    bool loaded = false;
    std::string setName_;
    std::array<std::vector<std::string>, 5> stakesets;
    std::vector<std::string> values;  // one per non-stake row of the key table
    std::string toolsDocument_;
    std::string saveError_;
};
