// Today's cards and fixtures built from the fixture menu at a fixed clock, in a
// zone at UTC and in one an hour ahead: order, today's-date filter, local start
// times, market objects, race times, favourites, and the replies before a menu
// exists. Every card call may start a menu reload thread, hence "Threads".
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/MenuFixture.h"
#include "foundation/vornClock.h"
#include "foundation/vornXMLDoc.h"
#include "support/StrictJson.h"
#include "support/TestPaths.h"

using menu_fixture::kMenuNow;
using menu_fixture::loadedClient;
using menu_fixture::ScopedTimeZone;
using menu_fixture::waitForReloads;

namespace {

// A POSIX TZ rule for a zone one hour ahead of UTC in winter; the sign is inverted, so "-1" means
// UTC+1. The fixture's December dates fall outside the summer rule, which is why the CET block
// expects a utcOffset of 3600 and not 7200.
const char* const kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// The exact reply every card call returns while no menu is loaded. Tests compare it byte for byte,
// so its spacing and wording must match the client's text.
const char* const kNotAvailable =
    "{ \"respCode\": -1001, \"respMsg\": \"Menus not available. Attempting to reload from Betfair. Please "
    "wait ...\" }";

// Builds one market object in the client's field order and spacing, because the card checks
// compare whole strings. Venue, countrycode and racenumber are always empty here, so a market with
// those fields set needs its own literal, as in MarketObjects.
std::string market(const std::string& id, const std::string& name, const std::string& type,
                   const std::string& shortTime, const std::string& longTime, const std::string& average) {
    return "{ \"id\": \"" + id + "\", \"name\": \"" + name + "\", \"ismarket\": 1, \"markettype\": \"" +
           type + "\", \"shorttime\": \"" + shortTime + "\", \"longtime\": \"" + longTime +
           "\", \"venue\": \"\", \"countrycode\": \"\", \"racenumber\": \"\", \"averagetime\": \"" + average +
           "\" }";
}

// Builds one card entry with a leading comma, since entries always follow the head object in the
// menu array. `markets` is the comma-joined text of market() calls and goes in unchanged. The
// numbers are written bare and the strings are quoted without escaping, so arguments must not
// contain quotes.
std::string entry(const std::string& id, const std::string& name, int favourite, const std::string& type,
                  int embedded, const std::string& shortTime, const std::string& longTime,
                  const std::string& venue, const std::string& average, const std::string& sport,
                  const std::string& markets) {
    return ",{ \"id\": \"" + id + "\", \"name\": \"" + name +
           "\", \"ismarket\": 0, \"isfavorite\": " + std::to_string(favourite) + ", \"markettype\": \"" +
           type + "\", \"embeddedcount\": " + std::to_string(embedded) + ", \"shorttime\": \"" + shortTime +
           "\", \"longtime\": \"" + longTime + "\", \"venue\": \"" + venue +
           "\", \"countrycode\": \"\", \"averagetime\": \"" + average + "\", \"sport\": \"" + sport +
           "\", \"markets\": [" + markets + "]}";
}

// Joins the head with the already comma-prefixed entries. An empty `entries` gives a menu holding
// only the head, which is the shape a card takes when the menu has no races or fixtures.
std::string reply(const std::string& head, const std::string& entries) {
    return "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menu\": [" + head + entries + "]}";
}

// The head objects that open each card. The horse head reads "Today's" with an apostrophe, while
// the entries' sport field below reads "Todays", and both spellings are checked exactly.
const char* const kHorseHead =
    "{ \"id\": \"13\", \"name\": \"Horse Racing - Today's Card\", \"ismarket\": 0, \"embeddedcount\": 0 }";
const char* const kSoccerHead =
    "{ \"id\": \"14\", \"name\": \"Soccer Fixtures\", \"ismarket\": 0, \"embeddedcount\": 0 }";
const char* const kTennisHead =
    "{ \"id\": \"16\", \"name\": \"Tennis Fixtures\", \"ismarket\": 0, \"embeddedcount\": 0 }";

// The horse card; `local` turns an exchange start time into the entry's form.
std::string horseCard(std::string (*local)(const std::string&), const std::string& kemptonTwoMile) {
    const std::string sport = "Horse Racing - Todays Card";
    // Takes HH:MM from characters 11 to 15 of an ISO start, so "2020-12-10T09:00:00.000Z" gives
    // "09:00". An empty start, as for the undated race, gives an empty short time instead of
    // throwing.
    auto shortOf = [](const std::string& time) {
        return time.size() >= 11 ? time.substr(11, 5) : std::string();
    };
    // Only the entries' shorttime and longtime pass through `local`. The market() arguments keep
    // the exchange's text, so in the one-hour-ahead zone an entry reads 17:00 while its market
    // still reads 16:00.
    const std::string t0900 = local("2020-12-10T09:00:00.000Z");
    const std::string t1600 = local("2020-12-10T16:00:00.000Z");
    const std::string t1200 = local("2020-12-11T12:00:00.000Z");
    // Card ids swap the menu's "." for "x". Menu node "30020.0900" appears as "30020x0900" and
    // market "1.180" as "1x180", matching the index ids used in BetfairMenuIndex_test.
    return reply(
        kHorseHead,
        // No start at all: first in start-time order, nothing to show or convert.
        entry("30020x2300", "7f Hcap", 0, "WIN", 6, "", "", "Kempton", "88", sport,
              market("1x185", "Win", "WIN", "", "", "88")) +
            // A lower-case "win" market is named "Win" and keeps its type; the
            // horse card keeps names that hold today's date.
            entry("30020x0900", "10th Dec 5f Mdn Stks", 0, "win", 8, shortOf(t0900), t0900, "Kempton", "61",
                  sport, market("1x180", "Win", "win", "09:00", "2020-12-10T09:00:00.000Z", "61")) +
            // The entry's market type is its first market's; markets go WIN,
            // EACH_WAY, PLACE; the nameless one is left out but counted.
            entry("30020x1600", "2m Hcap Hrd", 0, "PLACE", 11, shortOf(t1600), t1600, "Kempton",
                  kemptonTwoMile, sport,
                  market("1x171", "Win", "WIN", "16:00", "2020-12-10T16:00:00.000Z", kemptonTwoMile) + "," +
                      market("1x173", "Each Way", "EACH_WAY", "", "", kemptonTwoMile) + "," +
                      market("1x172", "To Be Placed", "PLACE", "16:00", "2020-12-10T16:00:00.000Z",
                             kemptonTwoMile)) +
            // Exactly 24 hours ahead still counts; a 16-character market start
            // has no short time.
            entry("30021x1200", "1m Hcap", 0, "WIN", 9, shortOf(t1200), t1200, "Kempton", "100", sport,
                  market("1x190", "Win", "WIN", "12:00", "2020-12-11T12:00:00.000Z", "100") + "," +
                      market("1x191", "To Be Placed", "PLACE", "", "2020-12-11T12:00", "100")));
}

// The UTC form: in a zone at UTC+0 the entry shows the exchange's own text unchanged.
std::string asExchangeText(const std::string& time) {
    return time;
}

// The same instant in the fields of a zone one hour ahead, marked with that offset.
std::string oneHourAhead(const std::string& time) {
    // Rewrites the hour digits as the hour plus one and swaps the trailing "Z" for "+01:00", so
    // "2020-12-10T16:00:00.000Z" becomes "2020-12-10T17:00:00.000+01:00". It never carries into
    // the date, so it holds only for hours up to 22 and needs at least 13 characters. The
    // fixture's starts at 09, 16 and 12 meet both conditions.
    std::string local = time;
    const int hour = std::stoi(time.substr(11, 2)) + 1;
    local[11] = char('0' + hour / 10);
    local[12] = char('0' + hour % 10);
    if (!local.empty() && local.back() == 'Z') local.replace(local.size() - 1, 1, "+01:00");
    return local;
}

// Each test pins the clock to kMenuNow before building clients, so the today's-date filter and the
// 24-hour horizon see the same moment on every run. TearDown returns to real time so later tests
// are not left on the fixed clock.
class BetfairCardsThreads : public ::testing::Test {
protected:
    void SetUp() override { vornClock::setNow(kMenuNow); }
    void TearDown() override { vornClock::useRealTime(); }

    // Checks a card against strict JSON and prints the parser's reason together with the text, so
    // a failure shows where the output broke.
    static void expectValid(const std::string& text) {
        std::string why;
        EXPECT_TRUE(strict_json::isValid(text, &why)) << why << "\n" << text;
    }
};

}  // namespace

// Each block builds its own client inside its ScopedTimeZone, so the client reads that zone's
// offset when it is created. The wait at the end of each block lets any reload thread started by
// the card call finish before the client goes out of scope.
TEST_F(BetfairCardsThreads, HorseCardInTwoTimeZones) {
    {
        ScopedTimeZone zone("UTC0");
        std::shared_ptr<BetfairNG> client = loadedClient();
        const std::string card = client->menuJsonHorseRacingTodaysCard();
        // The second argument fills only the 16:00 hurdle entry and its markets.
        // RaceTimesFromTheFile changes that value to 243 by loading a race-time row.
        EXPECT_EQ(card, horseCard(asExchangeText, "239"));
        expectValid(card);
        EXPECT_TRUE(waitForReloads(*client));
    }
    {
        ScopedTimeZone zone(kCET);
        std::shared_ptr<BetfairNG> client = loadedClient();
        // This is asserted rather than expected: with any other offset the expected card below
        // would be built with the wrong local times, so the comparison would only add noise.
        ASSERT_EQ(client->utcOffset, 3600);
        // Entries show local times; their market objects keep the exchange's.
        EXPECT_EQ(client->menuJsonHorseRacingTodaysCard(), horseCard(oneHourAhead, "239"));
        EXPECT_TRUE(waitForReloads(*client));
    }
}

// The single loaded row is for the Kempton 2m hurdle. Its 243.7-second average reads back as 243,
// so the fraction is dropped, and the card's hurdle entry and markets then show "243" where the
// first test shows "239".
TEST_F(BetfairCardsThreads, RaceTimesFromTheFile) {
    ScopedTimeZone zone("UTC0");
    std::shared_ptr<BetfairNG> client = loadedClient();
    client->loadVenueRaceTimes(
        R"({"racetimes": [{"COURSE": "Kempton", "NAME": "Kempton Park", "COUNTRY": "GB",
        "RACE": "2m", "RACE_TYPE": "Hurdle", "AVG_WINNING_TIME": 243.7, "DISTANCE": "3520", "JUMPS_FLAG": 1,
        "RACE_COUNT": 88}]})");
    EXPECT_EQ(client->raceAverageTime("gb_kempton park_2m_hrd"), 243);
    EXPECT_EQ(client->menuJsonHorseRacingTodaysCard(), horseCard(asExchangeText, "243"));

    // The shipped file loads too and knows this course.
    std::ifstream in(test_paths::source() + "/resources/QuillonResources/avgracetimes.json");
    std::stringstream text;
    text << in.rdbuf();
    // A fresh client with no menu is enough for race-time lookups, and a key the file lacks gives
    // 0. Only `client` made card calls here, so only it is waited on.
    std::shared_ptr<BetfairNG> shipped = BetfairNG::create();
    shipped->loadVenueRaceTimes(text.str());
    EXPECT_EQ(shipped->raceAverageTime("GB_Kempton_2m4f_Hcap_Hrd"), 291);
    EXPECT_EQ(shipped->raceAverageTime("gb_nowhere_a4 480m"), 0);
    EXPECT_TRUE(waitForReloads(*client));
}

// Runs the same check in both zones with a new client each time. The entry's start is chosen from
// the client's own utcOffset, so the expectation follows whatever offset the zone produced.
TEST_F(BetfairCardsThreads, GreyhoundCard) {
    for (const char* zone : {"UTC0", kCET}) {
        ScopedTimeZone timeZone(zone);
        std::shared_ptr<BetfairNG> client = loadedClient();
        // At UTC the entry keeps the exchange text; an hour ahead it shows 14:00 marked +01:00.
        // Both market objects still carry 13:00Z, as on the horse card.
        const std::string local =
            client->utcOffset == 0 ? "2020-12-10T13:00:00.000Z" : "2020-12-10T14:00:00.000+01:00";
        // The race named with today's date is left out.
        const std::string expected =
            "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menu\": [{ \"id\": \"15\", \"name\": \"Greyhound "
            "Racing - "
            "Today's Card\", \"ismarket\": 0, \"embeddedcount\": 0 },{ \"id\": \"30030x1300\", \"name\": "
            "\"A4 480m\", "
            "\"ismarket\": 0, \"isfavorite\": 0, \"markettype\": \"WIN\", \"embeddedcount\": 9, "
            "\"shorttime\": \"" +
            local.substr(11, 5) + "\", \"longtime\": \"" + local +
            "\", \"venue\": \"Romford\", \"countrycode\": \"\", \"averagetime\": \"0\", \"sport\": "
            "\"Greyhound "
            "Racing - Todays Card\", \"markets\": [{ \"id\": \"1x200\", \"name\": \"Win\", \"ismarket\": 1, "
            "\"markettype\": \"WIN\", \"shorttime\": \"13:00\", \"longtime\": \"2020-12-10T13:00:00.000Z\", "
            "\"venue\": \"\", \"countrycode\": \"\", \"racenumber\": \"\", \"averagetime\": \"0\" },{ "
            "\"id\": "
            "\"1x201\", \"name\": \"Forecast\", \"ismarket\": 1, \"markettype\": \"FORECAST\", "
            "\"shorttime\": "
            "\"13:00\", \"longtime\": \"2020-12-10T13:00:00.000Z\", \"venue\": \"\", \"countrycode\": \"\", "
            "\"racenumber\": \"\", \"averagetime\": \"0\" }]}]}";
        EXPECT_EQ(client->menuJsonGreyhoundRacingTodaysCard(), expected) << zone;
        EXPECT_TRUE(waitForReloads(*client));
    }
}

// Marking event 30001 as a favourite before the card is built is what turns Arsenal's isfavorite
// to 1. Derby's two entries are identical, one per "MATCH_ODDS" market, matching how the index
// lists it twice.
TEST_F(BetfairCardsThreads, SoccerAndTennisFixtures) {
    ScopedTimeZone zone("UTC0");
    std::shared_ptr<BetfairNG> client = loadedClient();
    client->menuToggleFavourite("30001");
    const std::string soccer = "Soccer Fixtures";
    const std::string arsenal = "2020-12-10T19:45:00.000Z";
    const std::string derby = "2020-12-10T11:00:00.000Z";
    const std::string derbyEntry =
        entry("30003", "Derby v Stoke", 0, "MATCH_ODDS", 6, "11:00", derby, "", "6180", soccer,
              market("1x250", "Match Odds", "MATCH_ODDS", "11:00", derby, "6180") + "," +
                  market("1x251", "Match Odds (Unmanaged)", "MATCH_ODDS", "11:00", derby, "6180"));
    // By name; the event named with today's date is left out; an event with two
    // "MATCH_ODDS" markets comes twice; markets in soccer rank order.
    EXPECT_EQ(
        client->menuJsonSoccerFixtures(),
        reply(kSoccerHead,
              entry("30001", "Arsenal v Chelsea", 1, "MATCH_ODDS", 7, "19:45", arsenal, "", "6180", soccer,
                    market("1x234", "Match Odds", "MATCH_ODDS", "19:45", arsenal, "6180") + "," +
                        market("1x235", "Over/Under 2.5 Goals", "OVER_UNDER_25", "19:45", arsenal, "6180") +
                        "," + market("1x236", "Correct Score", "CORRECT_SCORE", "", "", "6180")) +
                  derbyEntry + derbyEntry));

    // Tennis entries take the head's name "Tennis Fixtures" as their sport, as soccer entries take
    // "Soccer Fixtures", unlike the horse card's separate spelling.
    const std::string djokovic = "2020-12-10T14:00:00.000Z";
    EXPECT_EQ(
        client->menuJsonTennisTodaysCard(),
        reply(kTennisHead, entry("30010", "Djokovic v Medvedev", 0, "MATCH_ODDS", 5, "14:00", djokovic, "",
                                 "6180", "Tennis Fixtures",
                                 market("1x300", "Match Odds", "MATCH_ODDS", "14:00", djokovic, "6180"))));
    EXPECT_TRUE(waitForReloads(*client));
}

// This client never gets a session, so the reloads its card calls start cannot load a menu. The
// menu is supplied by hand below instead.
TEST_F(BetfairCardsThreads, BeforeAndAfterTheFirstMenu) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // No menu yet: the not-available reply, and a reload (which finds no session).
    EXPECT_EQ(client->menuJsonHorseRacingTodaysCard(), kNotAvailable);
    EXPECT_EQ(client->menuJsonSoccerFixtures(), kNotAvailable);
    EXPECT_TRUE(waitForReloads(*client));
    // Two card calls were made without a menu. The check requires at least one reload to have
    // started and allows more than one.
    EXPECT_GE(client->menuReloadsStarted(), 1u);

    // A menu without races: only the head entry; "sport" is empty while no event
    // types are loaded. A successful card also starts a reload.
    ASSERT_TRUE(client->createIdToMenuMap(
        menu_fixture::parse(R"({"id": 0, "name": "ROOT", "type": "GROUP", "children": []})")));
    // Reading the count after the earlier waits means the +1 below counts only the tennis card
    // call, confirming that a successful card starts a reload of its own.
    const uint64_t before = client->menuReloadsStarted();
    EXPECT_EQ(client->menuJsonTennisTodaysCard(), reply(kTennisHead, ""));
    EXPECT_EQ(client->menuReloadsStarted(), before + 1);
    EXPECT_TRUE(waitForReloads(*client));

    // A second client is given the full fixture menu directly through createIdToMenuMap. Only the
    // sport field is checked, by searching for its empty form anywhere in the card.
    std::shared_ptr<BetfairNG> noTypes = BetfairNG::create();
    ASSERT_TRUE(noTypes->createIdToMenuMap(menu_fixture::parse(menu_fixture::kMenu)));
    const std::string tennis = noTypes->menuJsonTennisTodaysCard();
    EXPECT_NE(tennis.find("\"sport\": \"\""), std::string::npos) << tennis;
    EXPECT_TRUE(waitForReloads(*noTypes));
}

// A null node gives an empty string. For a real node the id's "." becomes "x", the short time is
// characters 11 to 15 of the start, and the average is the passed string verbatim. The output name
// is the market type "Win", not the node's name "2m Hcap".
TEST_F(BetfairCardsThreads, MarketObjects) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    EXPECT_EQ(client->raceMarketAsJson(nullptr, "61"), "");
    std::unique_ptr<vornXMLDoc> document = menu_fixture::parse(
        R"({"id": "1.170000001", "name": "2m Hcap", "marketType": "Win", "marketStartTime": "2020-12-10T16:00:00.000Z",
            "venue": "Kempton", "countryCode": "GB", "raceNumber": "R5"})");
    EXPECT_EQ(client->raceMarketAsJson(document->root, "61"),
              "{ \"id\": \"1x170000001\", \"name\": \"Win\", \"ismarket\": 1, \"markettype\": \"Win\", "
              "\"shorttime\": "
              "\"16:00\", \"longtime\": \"2020-12-10T16:00:00.000Z\", \"venue\": \"Kempton\", "
              "\"countrycode\": \"GB\", "
              "\"racenumber\": \"R5\", \"averagetime\": \"61\" }");
    // "country" wins over "countryCode"; "startTime" stands in for a missing
    // "marketStartTime"; no id or no name: nothing.
    document = menu_fixture::parse(
        R"({"id": "1.2", "name": "Place", "country": "IE", "countryCode": "GB", "startTime": "2020-12-10T16:30:00.000Z"})");
    // Only the country code and the start times of this market are inspected; the "0" average is
    // passed through like any other text.
    const std::string place = client->raceMarketAsJson(document->root, "0");
    EXPECT_NE(place.find("\"countrycode\": \"IE\""), std::string::npos) << place;
    EXPECT_NE(place.find("\"shorttime\": \"16:30\", \"longtime\": \"2020-12-10T16:30:00.000Z\""),
              std::string::npos);
    for (const char* text : {R"({"name": "No id"})", R"({"id": "1.3"})"}) {
        document = menu_fixture::parse(text);
        EXPECT_EQ(client->raceMarketAsJson(document->root, "0"), "") << text;
    }
}

// Ids and names with quotes, backslashes, newlines, tabs, carriage returns, control characters and
// markup are spread over all four sports, so each card builder must escape every field it copies.
TEST_F(BetfairCardsThreads, HostileNamesStayValidJson) {
    const std::string menu = R"({"id": 0, "name": "ROOT", "type": "GROUP", "children": [
      {"id": 1, "name": "Soccer", "type": "EVENT_TYPE", "children": [
        {"id": "3\"1", "name": "Quote \"Q\" v Back\\slash\n<script>\u0001", "type": "EVENT", "children": [
          {"id": "1.9\"\\", "name": "Match \"Odds\"\t", "type": "MARKET", "marketType": "MATCH_ODDS",
           "marketStartTime": "2020-12-10T19:45:00.000Z"}]}]},
      {"id": 7, "name": "Horse Racing", "type": "EVENT_TYPE", "children": [
        {"id": "r\\1", "name": "2m \"Hcap\" Hrd\r", "type": "RACE", "startTime": "2020-12-10T16:00:00.000Z",
         "venue": "Kemp\"ton\\", "country": "G\"B", "raceNumber": "R\"1", "children": [
          {"id": "1.8", "name": "x", "type": "MARKET", "marketType": "WIN\"\\", "countryCode": "\u001f",
           "marketStartTime": "2020-12-10T16:00:00.000Z\\\"", "venue": "\"", "raceNumber": "\\"}]}]},
      {"id": 4339, "name": "Greyhound Racing", "type": "EVENT_TYPE", "children": [
        {"id": "g\"1", "name": "A4 \"480m\"", "type": "RACE", "venue": "Rom\\ford", "children": []}]},
      {"id": 2, "name": "Tennis", "type": "EVENT_TYPE", "children": [
        {"id": "t\"1", "name": "\"Nadal\" v \\Thiem\\", "type": "EVENT", "children": [
          {"id": "1.7", "name": "Match Odds", "type": "MARKET", "marketType": "MATCH_ODDS",
           "marketStartTime": "2020-12-10T14:00:00.000Z"}]}]}]})";
    // Both zones are covered because the local-time conversion rewrites start times, and one
    // race's market start carries an escaped backslash and quote after its time.
    for (const char* zone : {"UTC0", kCET}) {
        ScopedTimeZone timeZone(zone);
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        ASSERT_TRUE(client->createIdToMenuMap(menu_fixture::parse(menu)));
        // The favourite is toggled by an id containing a quote. The round trip below therefore
        // also checks that the favourite is recorded against the raw, unescaped id.
        client->menuToggleFavourite("3\"1");
        for (const std::string& card :
             {client->menuJsonHorseRacingTodaysCard(), client->menuJsonGreyhoundRacingTodaysCard(),
              client->menuJsonSoccerFixtures(), client->menuJsonTennisTodaysCard()}) {
            expectValid(card);
            EXPECT_NE(card.find("\"respCode\": 0"), std::string::npos);
        }
        // The texts come back as they were.
        std::unique_ptr<vornXMLDoc> soccer = menu_fixture::parse(client->menuJsonSoccerFixtures());
        // The reply is parsed back with the same reader. "menu[2]" addresses the entry after the
        // head, which here is the menu's only soccer event.
        vornXMLNode* event = soccer->root->find("menu[2]");
        EXPECT_EQ(event->find("name")->getValue(), "Quote \"Q\" v Back\\slash\n<script>\x01");
        EXPECT_EQ(event->find("isfavorite")->getValue(), "1");
        EXPECT_TRUE(waitForReloads(*client));
    }
}
