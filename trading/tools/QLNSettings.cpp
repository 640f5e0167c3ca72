/*
 * Keeps the user's trading defaults: a key table gives each plain setting a default and an
 * acceptance rule, and five stake sets sit beside it. loadSettings resets to the defaults, reads
 * or seeds the tools file, then splits the settings file into lines that parseLine checks through
 * accept. saveSettings writes the stake sets, then every row in table order, percent-encoding
 * values that a plain line cannot carry, and then the tools file. The values vector is indexed by
 * row position in kRows, and rowIndex turns keys into those positions.
 */
#include "trading/tools/QLNSettings.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/vornPercent.h"
#include "foundation/vornText.h"
#include "foundation/vornUserFile.h"
#include "platform/folders/QLNUserFolders.h"

namespace {

// How a settings-file value is accepted (see the key table).
enum class Rule {
    Browser,     // firefox/chrome/edge/safari in any case, stored capitalised
    Letter,      // one of `choices` in either case, stored upper case
    Comparison,  // "le" or "ge" in either case, stored lower case
    Whole,       // AsInt within [low, high], stored as written
    AboveZero,   // AsDouble > 0, stored as written
    Price,       // AsDouble within [1.01, 1000]
    Amount,      // AsDouble > 0 and <= 200
    AnyText,     // stored as written, the empty text included
    Exact,       // kept when exactly one of `choices` ("|"-separated), else `fallback`
    NonEmpty,    // stored as written; the empty text becomes `fallback`
};

// One entry of the key table. choices serves Letter, as a set of single characters, and Exact, as
// "|"-separated whole texts. fallback serves Exact and NonEmpty, and low and high bound Whole
// only.
struct Row {
    const char* key;
    const char* defaultValue;
    Rule rule;
    const char* choices = nullptr;
    const char* fallback = nullptr;
    int low = 0;
    int high = 0;
};

// Every setting after the five stake sets, in the order of the settings file.
const Row kRows[] = {
    {"browser", "Default", Rule::Browser},
    {"toticksorpercent", "T", Rule::Letter, "TP"},
    {"toticks", "2", Rule::Whole, nullptr, nullptr, 1, 49},
    {"topercent", "5", Rule::AboveZero},
    {"tohedge", "H", Rule::Letter, "HZN"},
    {"slticksorpercent", "T", Rule::Letter, "TP"},
    {"slticks", "2", Rule::Whole, nullptr, nullptr, 1, 49},
    {"slpercent", "5", Rule::AboveZero},
    {"slhedge", "H", Rule::Letter, "HZN"},
    {"fkseconds", "3", Rule::Whole, nullptr, nullptr, -1, 599},
    {"sethreshold", "10.0", Rule::Price},
    {"seprice", "12.0", Rule::Price},
    {"seamount", "2.00", Rule::Amount},
    {"seside", "L", Rule::Letter, "BL"},
    {"secomparison", "x", Rule::Comparison},
    {"backanyprice", "3.00", Rule::Price},
    {"backanyamount", "2.00", Rule::Amount},
    {"backanyminprice", "3.00", Rule::Price},
    {"backanymaxprice", "1000", Rule::Price},
    {"backanypricetype", "fixed (s)", Rule::AnyText},
    {"layanyprice", "10.0", Rule::Price},
    {"layanyamount", "2.00", Rule::Amount},
    {"layanyminprice", "1.01", Rule::Price},
    {"layanymaxprice", "10.0", Rule::Price},
    {"layanypricetype", "fixed (l)", Rule::AnyText},
    {"staketype", "S", Rule::Exact, "S|L", "S"},
    {"nosounds", "false", Rule::Exact, "true|false", "false"},
    {"showbetsp", "false", Rule::Exact, "true|false", "false"},
    {"showoptihedge", "false", Rule::Exact, "true|false", "false"},
    {"supertoolset", "none", Rule::NonEmpty, nullptr, "none"},
    {"showltpvolumebracket", "false", Rule::Exact, "true|false", "false"},
    {"includevirtualmoney", "false", Rule::Exact, "true|false", "false"},
    {"settingssets", "default", Rule::NonEmpty, nullptr, "default"},
    {"defaultview", "none", Rule::NonEmpty, nullptr, "none"},
    {"hidetvladder", "false", Rule::Exact, "true|false", "false"},
    {"1clickalwayson", "false", Rule::Exact, "true|false", "false"},
    {"toalwayson", "false", Rule::Exact, "true|false", "false"},
    {"fkalwayson", "false", Rule::Exact, "true|false", "false"},
    {"ltporbspmenu", "ltp", Rule::Exact, "ltp|bsp", "ltp"},
};
// Sizes the values vector. values[i] always belongs to kRows[i], and the table order is also the
// order in which lines are saved.
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Linear, case-sensitive search by exact key; -1 for unknown keys. The stake set keys are not in
// the table, so they also give -1. parseLine lower-cases file keys before looking them up.
int rowIndex(const std::string& key) {
    for (size_t i = 0; i < kRowCount; ++i)
        if (key == kRows[i].key) return static_cast<int>(i);
    return -1;
}

// Whole-text, case-sensitive match against the "|"-separated choices: with "true|false", "True"
// does not match.
bool isOneOf(const std::string& value, const char* choices) {
    for (const std::string& choice : SplitString(choices, "|"))
        if (value == choice) return true;
    return false;
}

// Applies a row's rule: true with `stored` set when the value is taken.
bool accept(const Row& row, const std::string& value, std::string& stored) {
    // False leaves the field as it was. Exact and NonEmpty never fail; they store the row's
    // fallback in place of an unfit value instead.
    switch (row.rule) {
        // Matching ignores case, but the stored text is the table's spelling: "chrome" or "CHROME"
        // stores "Chrome". "Default" is not listed, so a line reading "Default" fails and the
        // field keeps the default set by clear.
        case Rule::Browser: {
            static const char* const kBrowsers[] = {"Firefox", "Chrome", "Edge", "Safari"};
            std::string lower = ToLower(value);
            for (const char* name : kBrowsers) {
                if (lower == ToLower(name)) {
                    stored = name;
                    return true;
                }
            }
            return false;
        }
        // Takes exactly one character from choices after upper-casing. With "TP", "p" stores "P",
        // while "TP" or the empty text fail the size check.
        case Rule::Letter: {
            std::string upper = ToUpper(value);
            if (upper.size() != 1 || std::string(row.choices).find(upper[0]) == std::string::npos)
                return false;
            stored = upper;
            return true;
        }
        // Only "le" and "ge" pass. The default "x" can never come from the file this way, and
        // loadSettings resolves it after parsing.
        case Rule::Comparison: {
            std::string lower = ToLower(value);
            if (lower != "le" && lower != "ge") return false;
            stored = lower;
            return true;
        }
        // The number decides acceptance, but the text is stored unchanged, so its spelling
        // survives a save. fkseconds allows -1 to 599; toticks and slticks allow 1 to 49.
        case Rule::Whole: {
            int n = AsInt(value);
            if (n < row.low || n > row.high) return false;
            stored = value;
            return true;
        }
        case Rule::AboveZero:
            // Written as !(x > 0) so that NaN fails, as well as 0 and negative values.
            if (!(AsDouble(value) > 0)) return false;
            stored = value;
            return true;
        // Inclusive range from 1.01 to 1000: "1.005" fails and "1000" passes.
        case Rule::Price: {
            double price = AsDouble(value);
            if (!(price >= 1.01 && price <= 1000)) return false;
            stored = value;
            return true;
        }
        // Above 0 and at most 200: "200" passes, while "200.01" and "0" fail.
        case Rule::Amount: {
            double amount = AsDouble(value);
            if (!(amount > 0 && amount <= 200)) return false;
            stored = value;
            return true;
        }
        case Rule::AnyText:
            stored = value;
            return true;
        // Always true: a value outside choices stores the fallback. A later duplicate line with a
        // bad value therefore overwrites an earlier good one; "nosounds=true" then "nosounds=yes"
        // leaves "false".
        case Rule::Exact:
            stored = isOneOf(value, row.choices) ? value : row.fallback;
            return true;
        case Rule::NonEmpty:
            stored = value.empty() ? row.fallback : value;
            return true;
    }
    // Reached only for a rule value outside the enumerators, and it refuses the value.
    return false;
}

// Binary mode keeps every byte, CR included. content is emptied first, so a failed open leaves it
// empty.
bool readWholeFile(const std::string& path, std::string& content) {
    content.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return true;
}

// The application-data folder; created when `create`; empty when there is none.
std::string dataFolder(bool create) {
    return QLNUserFolders::applicationDataFolder(create);
}

// Values that the plain "key=value" line cannot carry exactly ("=", a line end,
// a space at either end, which reading trims) are written percent-encoded under
// the key followed by "%": "backanypricetype%=a%3Db". Every other value is
// written as it is, so a file of plain values reads the same in older builds;
// and a file of an older build, which has no such keys, is never decoded.
constexpr char kEncodedMark = '%';

// An empty value is written plain. A leading or trailing space, "=", a control byte (CR and LF
// among them) or DEL forces encoding. For a stake, "," does too, because stake lines join their
// items with ",".
bool needsEncoding(const std::string& value, bool isStake) {
    if (value.empty()) return false;
    if (value.front() == ' ' || value.back() == ' ') return true;
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '=' || u < 0x20 || u == 0x7f || (isStake && c == ',')) return true;
    }
    return false;
}

std::string encoded(const std::string& value) {
    return vornPercentEncode(value, vornPercentRules::kSettingsValue);
}

std::string decoded(const std::string& value) {
    std::string out;
    vornPercentDecode(value, out, kPercentLenient);
    return out;
}

// One line of the settings file for a plain setting.
std::string settingLine(const std::string& key, const std::string& value) {
    // With the key "backanypricetype" and the value "a=b", the line starts "backanypricetype%=";
    // the "%" after the key tells parseLine to decode the value.
    if (!needsEncoding(value, false)) return key + "=" + value + "\n";
    return key + kEncodedMark + "=" + encoded(value) + "\n";
}

// One line of the settings file for a stake set: the stakes joined by ",".
std::string stakeSetLine(int index, const std::vector<std::string>& set) {
    // If any one stake needs encoding, every stake on the line is encoded, each on its own. The
    // "," separators stay plain, so parseLine can split the line before decoding.
    bool encode = false;
    for (const std::string& stake : set) encode = encode || needsEncoding(stake, true);
    if (!encode) return QLNSettings::stakeSetAsString(index, set) + "\n";
    std::string line = "stakeset" + std::to_string(index) + kEncodedMark + "=";
    for (size_t i = 0; i < set.size(); ++i) {
        if (i > 0) line += ",";
        line += encoded(set[i]);
    }
    return line + "\n";
}

// Builds four tool objects with ids 1 to 4 on buttons ST1 to ST4. They differ only in button text
// and stake value, and ids 3 and 4 also carry an empty preConditions array.
std::string buildDefaultTools() {
    static const char* const kButtonTexts[] = {"1 Liab -25%", "2 Liab -50%", "3 Liab -75%", "4 Liab -100%"};
    static const char* const kStakeValues[] = {"-25", "-50", "-75", "-100"};
    std::string out = "{\"superTools\":[";
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        if (i > 0) out += ",";
        out += "{\"id\":" + n + ",\"assignedButton\":\"ST" + n +
               "\",\"name\":\"Liability Reduction\",\"decription\":\"Reduces your liability on a selection\","
               "\"buttonText\":\"" +
               kButtonTexts[i] + "\",\"miniButtonText\":\"ST" + n +
               "\",\"toolSteps\":[{\"id\":\"1\",\"description\":\"Back or lay a selection to reduce the "
               "liability\",\"target\":\"SELECTION\",\"action\":\"SINGLE.ORDER\",\"orderType\":\"LIMIT\","
               "\"marketState\":\"ANY\",\"side\":\"TBD\",\"priceType\":\"LTP\",\"fixedPrice\":\"\","
               "\"priceOffsetType\":\"TICK\",\"priceOffsetValue\":\"2\",\"stakeType\":\"LIABILITY.CHANGE\","
               "\"stakeValue\":\"" +
               kStakeValues[i] +
               "\",\"maxBackPrice\":\"\",\"minBackPrice\":\"\",\"maxLayPrice\":\"\",\"minLayPrice\":\"\","
               "\"maxLiability\":\"\",\"persistBet\":true,\"to\":\"\",\"sl\":\"\",\"fk\":\"\",\"frequency\":"
               "\"ONCE\",\"frequencyInterval\":\"\"";
        if (i >= 2) out += ",\"preConditions\":[]";
        out += "}]}";
    }
    out += "]}";
    return out;
}

std::vector<std::string> stakes(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace

// A function-local static is initialised once, even when first calls run at the same time. The
// object is never deleted.
QLNSettings* QLNSettings::instance() {
    static QLNSettings* const settings = new QLNSettings();
    return settings;
}

// clear fills values with one default per row, so value() and indexing work from construction on.
QLNSettings::QLNSettings() {
    clear();
}

std::vector<std::string> QLNSettings::initStakeSet1() {
    return stakes({"2.00", "2.50", "3.00", "4.00", "5.00"});
}
std::vector<std::string> QLNSettings::initStakeSet2() {
    return stakes({"2.50", "5.00", "7.50", "10.00", "15.00"});
}
std::vector<std::string> QLNSettings::initStakeSet3() {
    return stakes({"5.00", "10.00", "15.00", "20.00", "25.00"});
}
std::vector<std::string> QLNSettings::initStakeSet4() {
    return stakes({"10.00", "20.00", "30.00", "40.00", "50.00"});
}
std::vector<std::string> QLNSettings::initStakeSet5() {
    return stakes({"20.00", "40.00", "60.00", "80.00", "100.00"});
}

// accountId_ and saveError_ are left untouched. secomparison gets its placeholder "x" until a
// successful load resolves it.
void QLNSettings::clear() {
    loaded = false;
    stakesets = {initStakeSet1(), initStakeSet2(), initStakeSet3(), initStakeSet4(), initStakeSet5()};
    values.assign(kRowCount, std::string());
    for (size_t i = 0; i < kRowCount; ++i) values[i] = kRows[i].defaultValue;
    setName_ = "default";
    toolsDocument_.clear();
}

// The key must match exactly, because lower-casing happens only in parseLine: "TOTICKS" gives the
// empty text.
std::string QLNSettings::value(const std::string& key) const {
    int index = rowIndex(key);
    return index < 0 ? std::string() : values[static_cast<size_t>(index)];
}

bool QLNSettings::setValue(const std::string& key, const std::string& text) {
    int index = rowIndex(key);
    if (index < 0) return false;
    values[static_cast<size_t>(index)] = text;
    return true;
}

// Numbers outside 1 to 5 fall back to set 1 rather than failing: stakeSet(0) and stakeSet(6) both
// give set 1.
const std::vector<std::string>& QLNSettings::stakeSet(int set) const {
    if (set < 1 || set > 5) set = 1;
    return stakesets[static_cast<size_t>(set - 1)];
}

const std::string& QLNSettings::defaultToolsDocument() {
    // Never destroyed: order threads may still read it while the process exits.
    static const std::string& document = *new std::string(buildDefaultTools());
    return document;
}

// The empty test runs first, so mayBeEmpty alone decides that case. ".." anywhere refuses the
// text, so "a..b" fails even though it holds no separator. Length is counted in bytes.
bool QLNSettings::isSafeNamePart(const std::string& text, bool mayBeEmpty) {
    if (text.empty()) return mayBeEmpty;
    if (text.size() > kMaxNamePart || text.find("..") != std::string::npos) return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// Set "default" gets no suffix. For account "x", set "default" gives "/qln_settings_x.data" and
// set "userset2" gives "/qln_settings_x_userset2.data". An empty set name passes the check and
// gives "/qln_settings_x_.data".
bool QLNSettings::settingsPath(const std::string& account, const std::string& set, std::string& path) {
    path.clear();
    if (!isSafeNamePart(account, false) || !isSafeNamePart(set, true)) return false;
    // false here means the folder is only looked up, never created, so building a path writes
    // nothing.
    std::string folder = dataFolder(false);
    if (folder.empty()) return false;
    path = folder + "/qln_settings_" + account;
    if (set != "default") path += "_" + set;
    path += ".data";
    return true;
}

bool QLNSettings::toolsPath(std::string& path) {
    path.clear();
    std::string folder = dataFolder(false);
    if (folder.empty()) return false;
    path = folder + "/qln_supertools.json";
    return true;
}

bool QLNSettings::fileExists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

std::string QLNSettings::stakeSetAsString(int index, const std::vector<std::string>& set) {
    std::string line = "stakeset" + std::to_string(index) + "=";
    for (size_t i = 0; i < set.size(); ++i) {
        if (i > 0) line += ",";
        line += set[i];
    }
    return line;
}

// A line with anything other than exactly one "=" is skipped. That is why values holding "=" are
// saved encoded. A "%" at the end of the key marks the value as percent-encoded.
void QLNSettings::parseLine(const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string> parts = SplitString(line, "=");
    if (parts.size() != 2) return;
    std::string key = ToLower(Trim(parts[0], false));
    const bool isEncoded = !key.empty() && key.back() == kEncodedMark;
    if (isEncoded) key.pop_back();
    const std::string value = Trim(parts[1], false);
    // Only "stakeset1" to "stakeset5" take this path, which bypasses the key table. A line needs
    // exactly five items; each item that passes isStake replaces its slot, and the others keep the
    // stake already there.
    if (key.size() == 9 && key.compare(0, 8, "stakeset") == 0 && key[8] >= '1' && key[8] <= '5') {
        std::vector<std::string> items = SplitString(value, ",");
        if (items.size() != 5) return;
        std::vector<std::string>& set = stakesets[static_cast<size_t>(key[8] - '1')];
        for (size_t i = 0; i < 5; ++i) {
            std::string item = Trim(items[i], false);
            if (isEncoded) item = decoded(item);
            if (isStake(item)) set[i] = item;
        }
        return;
    }
    int index = rowIndex(key);
    if (index < 0) return;
    std::string stored;
    // An encoded value is decoded before its rule checks it, so the rules always see the saved
    // text.
    if (accept(kRows[index], isEncoded ? decoded(value) : value, stored))
        values[static_cast<size_t>(index)] = stored;
}

bool QLNSettings::loadSettings(const std::string& accountIdentifier, const std::string& name) {
    clear();
    accountId_ = accountIdentifier;
    setName_ = name;
    std::string settingsFile, toolsFile;
    const bool named = settingsPath(accountId_, setName_, settingsFile);
    const bool toolsKnown = toolsPath(toolsFile);
    // When the tools file is missing or unreadable, the built-in document is used. With accepted
    // names, a missing settings file means a first start and both files are written; otherwise
    // only the tools file is rewritten, after the folder is created.
    if (!toolsKnown || !readWholeFile(toolsFile, toolsDocument_)) {
        toolsDocument_ = defaultToolsDocument();
        // Nothing is written for names that are refused.
        if (named) {
            if (!fileExists(settingsFile)) {
                // Writes the defaults set by clear under the account and set name just taken. The
                // read below then finds this new file.
                saveSettings();  // a first start: both files, with the defaults
            } else if (!dataFolder(true).empty() && toolsPath(toolsFile)) {
                vornUserFile::replace(toolsFile, toolsDocument_);
            }
        }
    }
    std::string content;
    // On false, loaded stays false and the values stay at their defaults, with secomparison still
    // "x".
    if (!named || !readWholeFile(settingsFile, content)) return false;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        parseLine(content.substr(start, end - start));
        start = end + 1;
    }
    // rowIndex always finds this key in the table. A remaining "x" means no valid comparison was
    // read, and it follows seside: "B" gives "le", anything else gives "ge".
    std::string& comparison = values[static_cast<size_t>(rowIndex("secomparison"))];
    if (comparison == "x") comparison = value("seside") == "B" ? "le" : "ge";
    loaded = true;
    // Runs only after a successful read, so the missing user sets are copied from the default file
    // as it is on disk.
    InitialiseSettingsSets();
    return true;
}

bool QLNSettings::saveSettings() {
    // && stops at the first failure, so when the settings file fails the tools file is not
    // written.
    return saveSettingsFile() && saveToolsFile();
}

bool QLNSettings::saveSettingsFile() {
    // The checks run in order, and saveError_ names the first cause that fails. It is cleared
    // first, so a success leaves it empty.
    saveError_.clear();
    if (accountId_.empty()) {
        saveError_ = "no account is known (log in first).";
        return false;
    }
    if (!isSafeNamePart(accountId_, false)) {
        saveError_ = "the account identifier cannot be part of a file name.";
        return false;
    }
    std::string path;
    if (!settingsPath(accountId_, setName_, path)) {
        saveError_ = "the set name is not allowed (at most " + std::to_string(kMaxNamePart) +
                     " characters, without \"/\", \"\\\", \"..\" or control characters).";
        return false;
    }
    if (dataFolder(true).empty()) {
        saveError_ = "the folder for the settings files cannot be made.";
        return false;
    }
    std::string text;
    // Stake sets 1 to 5 come first, then every row in table order; each line ends in LF.
    for (int i = 0; i < 5; ++i) text += stakeSetLine(i + 1, stakesets[static_cast<size_t>(i)]);
    for (size_t i = 0; i < kRowCount; ++i) text += settingLine(kRows[i].key, values[i]);
    return vornUserFile::replace(path, text, &saveError_);
}

bool QLNSettings::saveToolsFile() {
    // An empty document is never the pages' tools; keep whatever the file holds.
    std::string tools;
    // True without writing when the document is empty or no tools path exists; otherwise the
    // result of replace, which sets saveError_ on failure.
    return toolsDocument_.empty() || !toolsPath(tools) || vornUserFile::replace(tools, toolsDocument_, &saveError_);
}

// Only missing files are created, so existing user sets are never overwritten. When the default
// file cannot be read, each missing set gets an empty file, and its load then keeps the defaults.
void QLNSettings::InitialiseSettingsSets() {
    std::string defaultPath;
    if (!settingsPath(accountId_, "default", defaultPath)) return;
    std::string content;
    if (!readWholeFile(defaultPath, content)) content.clear();
    for (const char* set : {"userset2", "userset3", "userset4", "userset5"}) {
        std::string path;
        if (settingsPath(accountId_, set, path) && !fileExists(path)) vornUserFile::replace(path, content);
    }
}
