// The navigation menu's hot paths on a generated menu of several megabytes in
// the exchange's shape: parsing the downloaded document and building its index
// (done on every menu download), and one sport's whole menu JSON for the pages
// (done under the menu lock on every "menuSport" request).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "exchange/client/BetfairMenuIndex.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"

namespace {

// Fixed clock for the whole menu, so the index's time-dependent choices and every generated start
// time are the same on each run.
constexpr int64_t kNow = 1607601600;  // 2020-12-10T12:00:00Z

// Formats a start time to whole minutes; the day of month cycles through 10 to 29 (day % 20), and
// seconds are dropped. For example kNow + 1500 gives day 10, time 12:25.
std::string iso(int64_t seconds) {
    // Day 0 is the day of kNow; an offset of 25 days would wrap back to day 15.
    const int64_t day = seconds / 86400 - 18606;  // days after 2020-12-10
    const int64_t rest = seconds % 86400;
    return vornFormat("2020-12-%02dT%02d:%02d:00.000Z", int(10 + day % 20), int(rest / 3600),
                      int(rest / 60 % 60));
}

// Each call pre-increments `id`, so every market gets a fresh id; the first call gives
// "1.170000001".
std::string market(long& id, const char* name, const char* type, int64_t start) {
    return vornFormat(R"({"exchangeId": "1", "id": "1.%ld", "marketStartTime": "%s", "marketType": "%s", )"
                      R"("numberOfWinners": 1, "name": "%s", "type": "MARKET"})",
                      ++id, iso(start).c_str(), type, name);
}

// Soccer: leagues of matches with six markets each; tennis: tournaments of
// matches; horse and greyhound racing: meetings of races with their markets.
std::string generateMenu(int leagues) {
    // Shared counters across soccer, tennis and racing, so no market or event id repeats between
    // sports.
    long marketId = 170000000;
    long eventId = 30000000;
    std::string soccer;
    for (int league = 0; league < leagues; ++league) {
        std::string matches;
        for (int match = 0; match < 12; ++match) {
            // Spreads each match's start over a 40-hour window from two hours before kNow; match 0
            // of league 0 starts at kNow - 7200.
            const int64_t start = kNow + (match * 7919 + league * 104729) % (40 * 3600) - 2 * 3600;
            std::string markets = market(marketId, "Match Odds", "MATCH_ODDS", start);
            const char* more[][2] = {{"Over/Under 2.5 Goals", "OVER_UNDER_25"},
                                     {"Correct Score", "CORRECT_SCORE"},
                                     {"Both teams to Score?", "BOTH_TEAMS_TO_SCORE"},
                                     {"Half Time", "HALF_TIME"},
                                     {"Asian Handicap", "ASIAN_HANDICAP"}};
            // Five more markets after Match Odds, six per match; with 400 leagues that is 4800
            // matches and 28800 soccer markets.
            for (auto& extra : more) markets += ", " + market(marketId, extra[0], extra[1], start);
            // Separators go before every item but the first, keeping the arrays valid JSON.
            if (!matches.empty()) matches += ", ";
            matches += vornFormat(R"({"children": [%s], "id": "%ld", "name": "Team %d v Team %d", )"
                                  R"("type": "EVENT", "countryCode": "GB"})",
                                  markets.c_str(), ++eventId, league * 24 + match, league * 24 + match + 12);
        }
        if (!soccer.empty()) soccer += ", ";
        soccer += vornFormat(R"({"children": [%s], "id": "%d", "name": "League %d", "type": "GROUP"})",
                             matches.c_str(), 1000000 + league, league);
    }
    std::string tennis;
    // Twice as many tennis matches as leagues, each starting 15 minutes after the previous one,
    // with two markets each.
    for (int match = 0; match < leagues * 2; ++match) {
        const int64_t start = kNow + match * 900;
        std::string markets = market(marketId, "Match Odds", "MATCH_ODDS", start) + ", " +
                              market(marketId, "Set Betting", "SET_BETTING", start);
        if (!tennis.empty()) tennis += ", ";
        tennis +=
            vornFormat(R"({"children": [%s], "id": "%ld", "name": "Player %d v Player %d", "type": "EVENT"})",
                       markets.c_str(), ++eventId, match, match + 1);
    }
    // Captures the id counters by reference, so each meeting and market it makes advances the same
    // sequence as the soccer and tennis ones.
    auto racing = [&](const char* country, int meetings, bool horses) {
        std::string out;
        for (int meeting = 0; meeting < meetings; ++meeting) {
            const long event = ++eventId;
            std::string races;
            // Eight races per meeting, 25 minutes apart, with meetings staggered by 30 minutes.
            for (int race = 0; race < 8; ++race) {
                const int64_t start = kNow + meeting * 1800 + race * 1500;
                std::string markets = market(marketId, horses ? "2m Hcap Hrd" : "A4 480m", "WIN", start) +
                                      ", " + market(marketId, "To Be Placed", "PLACE", start);
                // Only horse races get the third, each-way market; greyhound races have two.
                if (horses) markets += ", " + market(marketId, "Each Way", "EACH_WAY", start);
                if (!races.empty()) races += ", ";
                // Race ids are the meeting's event id with ".1200" to ".1207" appended.
                races += vornFormat(R"({"children": [%s], "id": "%ld.%d", "name": "%s", "type": "RACE", )"
                                    R"("startTime": "%s", "venue": "Venue %d", "raceNumber": "R%d", )"
                                    R"("countryCode": "%s"})",
                                    markets.c_str(), event, 1200 + race, horses ? "2m Hcap Hrd" : "A4 480m",
                                    iso(start).c_str(), meeting, race + 1, country);
            }
            if (!out.empty()) out += ", ";
            out +=
                vornFormat(R"({"children": [%s], "id": "%ld", "name": "Venue %d 10th Dec", "type": "EVENT", )"
                           R"("countryCode": "%s", "venue": "Venue %d"})",
                           races.c_str(), event, meeting, country, meeting);
        }
        return out;
    };
    // Nests the four sports as EVENT_TYPE children of a ROOT group; tennis and horse racing sit
    // under one GROUP each, soccer leagues and greyhound meetings directly under their type.
    return R"({"children": [{"children": [)" + soccer +
           R"(], "id": 1, "name": "Soccer", "type": "EVENT_TYPE"}, )" + R"({"children": [{"children": [)" +
           tennis +
           R"(], "id": "2000001", "name": "ATP", "type": "GROUP"}], "id": 2, "name": "Tennis", "type": "EVENT_TYPE"}, )" +
           R"({"children": [{"children": [)" + racing("GB", leagues / 4, true) +
           R"(], "id": "298251", "name": "GB", "type": "GROUP"}], "id": 7, "name": "Horse Racing", )"
           R"("type": "EVENT_TYPE"}, {"children": [)" +
           racing("GB", leagues / 4, false) +
           R"(], "id": 4339, "name": "Greyhound Racing", "type": "EVENT_TYPE"}], "id": 0, "name": "ROOT", )"
           R"("type": "GROUP"})";
}

const std::string& menuText() {
    // Built once per process (400 leagues) and shared by both benchmarks, so generation is never
    // timed.
    static const std::string text = generateMenu(400);
    return text;
}

// A new document holding the generated menu, handed over whole to the client in BM_SportMenuJson.
std::unique_ptr<vornXMLDoc> parsedMenu() {
    std::unique_ptr<vornXMLDoc> document(new vornXMLDoc());
    document->parseXMLFromCString(menuText().c_str(), long(menuText().size()));
    return document;
}

void BM_MenuParseAndIndex(benchmark::State& state) {
    const std::string& text = menuText();
    size_t entries = 0;
    for (auto _ : state) {
        std::unique_ptr<vornXMLDoc> document(new vornXMLDoc());
        // Parse and index are both inside the timed loop, as a menu download does both.
        document->parseXMLFromCString(text.c_str(), long(text.size()));
        // The index takes the document over; a null result means the menu was refused, and the
        // benchmark stops with an error instead of timing nothing.
        std::unique_ptr<BetfairMenuIndex> index = BetfairMenuIndex::build(std::move(document), kNow);
        if (!index) {
            state.SkipWithError("the generated menu was refused");
            return;
        }
        // Kept from the last iteration only, for the "ids" counter.
        entries = index->size();
        benchmark::DoNotOptimize(index->soccerFixtureIds().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // Megabytes here are 2^20 bytes.
    state.counters["menu_MB"] = double(text.size()) / (1 << 20);
    state.counters["ids"] = double(entries);
}
BENCHMARK(BM_MenuParseAndIndex)->Unit(benchmark::kMillisecond);

void BM_SportMenuJson(benchmark::State& state) {
    // A client of its own, so this menu and these event types do not touch the shared instance.
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    if (!client->createIdToMenuMap(parsedMenu())) {
        state.SkipWithError("the generated menu was refused");
        return;
    }
    // The same four event type ids as the generated menu's EVENT_TYPE nodes, so the name "Soccer"
    // maps to id 1.
    const std::string types =
        R"([{"eventType": {"id": "1", "name": "Soccer"}}, {"eventType": {"id": "2", "name": )"
        R"("Tennis"}}, {"eventType": {"id": "7", "name": "Horse Racing"}}, {"eventType": )"
        R"({"id": "4339", "name": "Greyhound Racing"}}])";
    vornXMLDoc typesDocument;
    typesDocument.parseJSONFromCString(types.c_str(), long(types.size()));
    client->loadEventTypes(typesDocument.root);
    size_t bytes = 0;
    for (auto _ : state) {
        // Only the sport's JSON build is timed; the menu and types are loaded once above.
        const std::string reply = client->menuJsonSport("Soccer");
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_MB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_SportMenuJson)->Unit(benchmark::kMillisecond);

}  // namespace
