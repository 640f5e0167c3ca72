/*
 * Keeps average winning race times loaded from a JSON file and answers lookups by race key,
 * falling back to a built-in table by distance and race type. load parses every "racetimes" record
 * into a local map, then merges it into times under the lock. averageTime normalises the key,
 * looks it up in times, else asks builtInTime, and remembers the last key and its answer. The lock
 * is never held while parsing, normalising or scanning the built-in table; the loads counter keeps
 * an answer computed across a load from being remembered.
 */
#include "exchange/client/BetfairRaceTimes.h"

#include <array>

#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// How a row's race type columns apply.
enum class TypeRule {
    Follows,   // the type's suffix must directly follow the token ("1m7f_hrd")
    Anywhere,  // the suffix may stand anywhere in the key; "_hrd", then "_chs", then "_nhf"
    Ignored    // the time is the same for every type
};

// One distance row, times in seconds: plain when the key carries no race type, hurdle for "_hrd",
// chase for "_chs", and flat for "_nhf".
struct BuiltInRow {
    const char* token;
    int plain, hurdle, chase, flat;
    TypeRule rule;
};

// Tested in this order; the first token found anywhere in the key decides.
const std::array<BuiltInRow, 31> kBuiltInTimes = {{
    {"1m7f", 207, 226, 237, 225, TypeRule::Follows},  {"1m6f", 190, 190, 190, 209, TypeRule::Follows},
    {"1m5f", 152, 301, 152, 190, TypeRule::Follows},  {"1m4f", 174, 174, 174, 187, TypeRule::Follows},
    {"1m3f", 143, 143, 143, 143, TypeRule::Follows},  {"1m2f", 133, 133, 133, 133, TypeRule::Follows},
    {"1m1f", 115, 115, 115, 115, TypeRule::Follows},  {"1m", 100, 100, 100, 100, TypeRule::Follows},
    {"2m7f", 350, 345, 350, 350, TypeRule::Anywhere}, {"2m6f", 340, 325, 340, 340, TypeRule::Anywhere},
    {"2m5f", 272, 318, 320, 272, TypeRule::Anywhere}, {"2m4f", 265, 292, 240, 290, TypeRule::Anywhere},
    {"2m3f", 280, 288, 286, 273, TypeRule::Anywhere}, {"2m2f", 250, 256, 270, 250, TypeRule::Anywhere},
    {"2m1f", 232, 250, 249, 243, TypeRule::Anywhere}, {"2m", 216, 239, 240, 236, TypeRule::Anywhere},
    {"3m7f", 490, 490, 490, 490, TypeRule::Anywhere}, {"3m6f", 470, 470, 470, 470, TypeRule::Anywhere},
    {"3m5f", 460, 460, 460, 460, TypeRule::Anywhere}, {"3m4f", 420, 420, 420, 420, TypeRule::Anywhere},
    {"3m3f", 405, 395, 425, 405, TypeRule::Anywhere}, {"3m2f", 395, 395, 395, 395, TypeRule::Anywhere},
    {"3m1f", 380, 380, 380, 380, TypeRule::Anywhere}, {"3m", 370, 363, 370, 370, TypeRule::Anywhere},
    {"4m3f", 540, 500, 540, 540, TypeRule::Anywhere}, {"4m2f", 600, 600, 540, 600, TypeRule::Anywhere},
    {"4m1f", 550, 550, 550, 550, TypeRule::Anywhere}, {"4m", 500, 500, 500, 500, TypeRule::Anywhere},
    {"5f", 61, 61, 61, 61, TypeRule::Ignored},        {"6f", 75, 75, 75, 75, TypeRule::Ignored},
    {"7f", 88, 88, 88, 88, TypeRule::Ignored},
}};

// Race-class words removed from a node's name, which still has its spaces; keys may already join
// words with "_", so kKeyWords covers both forms.
const char* const kNameWords[] = {" beg", " hcap", " mdn", " nov", " stks", " nursery"};
const char* const kKeyWords[] = {" beg", " hcap", " mdn", " nov", " stks", " nursery",
                                 "_beg", "_hcap", "_mdn", "_nov", "_stks", "_nursery"};

// " nhf" -> "_nhf", " hrd" -> "_hrd", " chs" -> "_chs".
void markRaceTypes(std::string& text) {
    replaceString(" nhf", "_nhf", text, true);
    replaceString(" hrd", "_hrd", text, true);
    replaceString(" chs", "_chs", text, true);
}

// Example: "GB Kempton 2m4f Nov Hrd" becomes "gb kempton 2m4f nov hrd", loses " nov", then its "
// hrd" becomes "_hrd", giving "gb kempton 2m4f_hrd".
std::string normalisedKey(const std::string& key) {
    std::string text = ToLower(key);
    for (const char* word : kKeyWords) replaceString(word, "", text, true);
    markRaceTypes(text);
    return text;
}

std::string raceDeepText(vornXMLNode* node, const char* path) {
    return node ? node->find(path)->getValue() : std::string();
}

}  // namespace

void BetfairRaceTimes::load(const std::string& json) {
    vornXMLDoc document;
    // Text that fails to parse, or parses without a root, returns before the lock is taken, so the
    // table and the remembered answer stay as they were.
    if (!document.parseXMLFromCString(json.c_str(), long(json.size())) || !document.root) return;

    std::map<std::string, std::string> found;
    for (vornXMLNodeIterator records(document.root); records.cell; records++) {
        if (records.first().compare("racetimes") != 0) continue;
        std::string course, name, country, race, raceType, averageTime;
        // Counts each member whose name is one of the nine; a record is kept only when the count
        // is exactly 9.
        int count = 0;
        for (vornXMLNodeIterator it(records.second()); it.cell; it++) {
            const vornQuickString& member = it.first();
            vornXMLNode* value = it.second();
            if (member.compare("COURSE") == 0) {
                course = value->getValue();
            } else if (member.compare("NAME") == 0) {
                name = value->getValue();
            } else if (member.compare("COUNTRY") == 0) {
                country = value->getValue();
            } else if (member.compare("RACE") == 0) {
                race = value->getValue();
            } else if (member.compare("RACE_TYPE") == 0) {
                raceType = value->getValue();
            } else if (member.compare("AVG_WINNING_TIME") == 0) {
                averageTime = value->getValue();
            } else if (member.compare("DISTANCE") != 0 && member.compare("JUMPS_FLAG") != 0 &&
                       member.compare("RACE_COUNT") != 0) {
                // Unknown members are skipped before the count, so extra members neither add to it
                // nor spoil the record.
                continue;  // not one of the nine members
            }
            ++count;
        }
        if (count != 9) continue;

        country = ToLower(country);
        race = ToLower(race);
        std::string first = country + "_" + ToLower(course) + "_" + race;
        std::string second = country + "_" + ToLower(name) + "_" + race;
        const std::string type = ToLower(raceType);
        // Any other type, for example "flat", adds no suffix. Example: country "IE", name
        // "Leopardstown", race "2M", type "Chase" gives "ie_leopardstown_2m_chs".
        const char* suffix = type == "national hunt flat" ? "_nhf"
                             : type == "hurdle"           ? "_hrd"
                             : type == "chase"            ? "_chs"
                                                          : "";
        first += suffix;
        second += suffix;
        // Course and name keys map to the same time; when both are equal the record fills one key,
        // and a later record with the same key replaces the earlier one.
        found[first] = averageTime;
        found[second] = averageTime;
    }
    // A load that found no complete record leaves the table, the counter and the remembered answer
    // unchanged.
    if (found.empty()) return;

    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : found) times[entry.first] = std::move(entry.second);
    ++loads;
    // Forgets the remembered answer, since the new entries may change it.
    lastKnown = false;
}

std::string BetfairRaceTimes::nodeKey(vornXMLNode* node) {
    std::string country = raceDeepText(node, "//country");
    // The venue and name are found by deep path search, so they may come from nested nodes.
    if (country.empty()) country = raceDeepText(node, "//countryCode");
    std::string name = ToLower(raceDeepText(node, "//name"));
    for (const char* word : kNameWords) replaceString(word, "", name, true);
    markRaceTypes(name);
    return ToLower(country) + "_" + ToLower(raceDeepText(node, "//venue")) + "_" + name;
}

int BetfairRaceTimes::averageTime(vornXMLNode* node) const {
    // The key from nodeKey is normalised again inside averageTime; lower-casing and word removal
    // give the same text a second time.
    return averageTime(nodeKey(node));
}

int BetfairRaceTimes::averageTime(const std::string& key) const {
    uint64_t loadsBefore = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Compares the raw key, so the same race asked for with different spelling or case is
        // computed again.
        if (lastKnown && lastKey == key) return lastAnswer;
        loadsBefore = loads;
    }
    const std::string normalised = normalisedKey(key);
    int answer = 0;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = times.find(normalised);
        if (found != times.end()) {
            answer = AsInt(found->second);
            stored = true;
        }
    }
    // Only a missing key falls back to the built-in table; a stored entry with no digits still
    // answers from the table's text.
    if (!stored) answer = builtInTime(normalised);
    std::lock_guard<std::mutex> guard(lock);
    // If a load ran while the lock was released, the answer may come from the old table and is
    // returned but not remembered.
    if (loads == loadsBefore) {
        lastKey = key;
        lastAnswer = answer;
        lastKnown = true;
    }
    return answer;
}

int BetfairRaceTimes::builtInTime(const std::string& key) {
    // Longer tokens come before the shorter ones they contain ("2m4f" before "2m", "2m5f" before
    // "5f"), so the first match is the most specific. Example: "gb_kempton_2m4f_hrd" first matches
    // "2m4f" (Anywhere), finds "_hrd" and returns 292.
    for (const BuiltInRow& row : kBuiltInTimes) {
        const std::string token = row.token;
        if (key.find(token) == std::string::npos) continue;
        switch (row.rule) {
            case TypeRule::Follows:
                // Example: "gb_x_1m7f_hrd" gives 226, while "gb_x_1m7f" with no suffix gives 207.
                if (key.find(token + "_hrd") != std::string::npos) return row.hurdle;
                if (key.find(token + "_chs") != std::string::npos) return row.chase;
                if (key.find(token + "_nhf") != std::string::npos) return row.flat;
                return row.plain;
            case TypeRule::Anywhere:
                if (key.find("_hrd") != std::string::npos) return row.hurdle;
                if (key.find("_chs") != std::string::npos) return row.chase;
                if (key.find("_nhf") != std::string::npos) return row.flat;
                return row.plain;
            case TypeRule::Ignored:
                return row.plain;
        }
    }
    // No token found, for example a key naming no distance, gives 0.
    return 0;
}

size_t BetfairRaceTimes::size() const {
    // Counts stored keys, which are up to two per loaded record.
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
}

std::string BetfairRaceTimes::entry(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock);
    // Looks up the exact key with no normalisation, so "GB_Kempton_2m4f_hrd" misses the entry
    // stored as "gb_kempton_2m4f_hrd".
    auto found = times.find(key);
    return found == times.end() ? std::string() : found->second;
}
