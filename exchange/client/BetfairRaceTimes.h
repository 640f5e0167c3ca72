// BetfairRaceTimes: the average winning time of a race in seconds, by country,
// course, distance and race type, for the today's cards and a race's in-play
// progress.
//
// The table is filled from the average race times file (a JSON object whose
// "racetimes" array holds records of nine members: "COURSE", "NAME", "COUNTRY",
// "RACE", "RACE_TYPE", "AVG_WINNING_TIME", "DISTANCE", "JUMPS_FLAG",
// "RACE_COUNT"). Each complete record is stored under two keys, country "_"
// course "_" race and country "_" name "_" race, lower case, with "_nhf",
// "_hrd" or "_chs" appended for national hunt flat, hurdle and chase races
// (for example "gb_kempton_2m4f_hrd"). Records add or replace entries; none is
// removed. A key the table does not hold is answered by a built-in table by
// distance and race type, and 0 when the key names no known distance.
//
// Threads: every member may be called from any thread; the table has its own
// lock, taken only inside these calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class vornXMLNode;

class BetfairRaceTimes {
public:
    BetfairRaceTimes() = default;
    BetfairRaceTimes(const BetfairRaceTimes&) = delete;
    BetfairRaceTimes& operator=(const BetfairRaceTimes&) = delete;

    // Adds the complete records of an average race times file's text. A text that
    // does not parse, or holds no complete record, adds nothing.
    void load(const std::string& json);

    // The average time in seconds for a race key: the key is lower-cased, the
    // words " beg", " hcap", " mdn", " nov", " stks", " nursery" (and the same
    // after "_") are removed and " nhf", " hrd", " chs" become "_nhf", "_hrd",
    // "_chs"; then the table's value (its leading digits), else the built-in table.
    int averageTime(const std::string& key) const;
    // The same for a race node of the navigation menu: the key is its country
    // (else country code), venue and name.
    int averageTime(vornXMLNode* node) const;

    // The key of a race node: lower-cased country (else country code), "_",
    // lower-cased venue, "_" and the lower-cased name without race-class words.
    static std::string nodeKey(vornXMLNode* node);
    // The built-in time for a normalised key; 0 when it names no known distance.
    static int builtInTime(const std::string& key);

    // Number of keys loaded from files.
    size_t size() const;
    // The stored text of a key as loaded (exact key); empty when absent.
    std::string entry(const std::string& key) const;

private:
    mutable std::mutex lock;
    std::map<std::string, std::string> times;
    // The last key asked for and its answer (a market's page asks for its race
    // on every poll); a load forgets it, and an answer computed while a load ran
    // is not kept (`loads` counts the loads).
    mutable std::string lastKey;
    mutable int lastAnswer = 0;
    mutable bool lastKnown = false;
    uint64_t loads = 0;
};
