// Market book: the pages' meta and delta JSON, the market clock, in-play
// progress, sound cues and the get-me-out figure.
#include <gtest/gtest.h>

#include <string>

#include "BetfairMarketBookTestSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornText.h"
#include "support/ScopedTimeZone.h"
#include "support/StrictJson.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// The fixed clock every test starts from; market times are written as offsets from it, so clock
// texts and cues do not depend on the real time.
constexpr int64_t kNow = 1700000000;

// A book whose clock is set; marketTime(offset) is the exchange's UTC text of
// `offset` seconds from now.
class JsonBookTest : public book_test::BookTest {
protected:
    // The base set-up runs first, then the clock is fixed; TearDown undoes this in reverse,
    // restoring real time before the base tear-down so no later test sees the fixed clock.
    void SetUp() override {
        BookTest::SetUp();
        vornClock::setNow(kNow);
    }
    void TearDown() override {
        vornClock::useRealTime();
        BookTest::TearDown();
    }
    // The UTC text `offset` seconds from the fixed now, e.g. marketTime(3725) is 1 h 2 min 5 s
    // ahead and gives the clock "1:02:05" in DeltaOfAMarketWithoutRunners.
    static std::string marketTime(int64_t offset) {
        return NowStringYYYYMMDDTHHMMSS(static_cast<time_t>(kNow + offset));
    }
    // Returns the first value after `"key": `, keeping the quotes of a string value (`"sound":
    // "resume",` gives `"resume"`) and otherwise cutting at the first comma, space or brace
    // (`"elapsedseconds": 90,` gives `90`); an absent key gives "<missing>".
    static std::string field(const std::string& json, const std::string& key) {
        const std::string marker = "\"" + key + "\": ";
        size_t at = json.find(marker);
        if (at == std::string::npos) return "<missing>";
        at += marker.size();
        size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(", }", at);
        return json.substr(at, end - at);
    }
    // Each call builds a fresh delta, and a cue is reported once, so calling sound() consumes the
    // pending cue and a second call returns an empty string.
    std::string sound() { return field(book.asJsonDelta(), "sound"); }

    BetfairMarketBook book;
};

}  // namespace

// The expected text shows dots in ids written as 'x', counts as quoted strings, flags as 0/1 and
// the rules base64-encoded ("abc" becomes "YWJj"); numberOfRunners stays "0" because only
// numberOfActiveRunners is set.
TEST_F(JsonBookTest, MetaWritesTheMarketThenTheRunnersAndKeepsThePageId) {
    book.marketId = "1.234";
    book.parentEventId = "2.5";
    book.marketName = "OR 280m Sheffield";
    book.numberOfWinners = 1;
    book.numberOfActiveRunners = 2;
    book.crossMatching = true;
    book.turnInPlayEnabled = true;
    book.persistenceEnabled = true;
    book.venue = "Sheffield";
    book.marketType = "WIN";
    book.countryCode = "GB";
    book.bettingType = "ODDS";
    book.eventTypeId = "4339";
    book.marketTime = "2022-04-19T19:26:00.000Z";
    book.raceType = "Flat";
    book.marketRules = "abc";
    for (const char* id : {"1", "2"}) {
        auto runner = BetfairRunner::create();
        runner->selectionId(id);
        runner->name = std::string("Dog ") + id;
        book.addRunner(runner);
    }
    const std::string meta = book.asJsonMeta();
    const std::string market =
        "{ \"marketId\": \"1x234\", \"marketName\": \"OR 280m Sheffield\", \"parentEventId\": \"2x5\", "
        "\"numberOfWinners\": \"1\", \"numberOfRunners\": \"0\", \"numberOfActiveRunners\": \"2\", "
        "\"crossMatching\": 1, \"runnersVoidable\": 0, \"goingInPlay\": 1, \"inplay\": 0, \"isBspMarket\": "
        "0, "
        "\"persistenceEnabled\": 1, \"venue\": \"Sheffield\", \"marketType\": \"WIN\", \"countryCode\": "
        "\"GB\", "
        "\"bettingType\": \"ODDS\", \"eventTypeId\": \"4339\", \"marketTime\": \"2022-04-19T19:26:00.000Z\", "
        "\"raceType\": \"Flat\", \"marketRules\": \"YWJj\", \"selections\": [";
    auto runners = book.runnerList();
    // The meta is the market part followed by each runner's own meta, comma-joined in runnerList
    // order; the stored ids are expected to keep the 'x' form after the call.
    EXPECT_EQ(meta, market + runners[0]->asJsonMeta() + "," + runners[1]->asJsonMeta() + "]}");
    EXPECT_TRUE(strict_json::isValid(meta));
    EXPECT_EQ(book.marketId, "1x234");
    EXPECT_EQ(book.parentEventId, "2x5");
}

TEST_F(JsonBookTest, DeltaOfAMarketWithoutRunners) {
    book.marketId = "1.234";
    book.status = "OPEN";
    // 3725 seconds ahead, so the expected clock is "1:02:05" and, being over an hour off, blue.
    book.marketTime = marketTime(3725);
    book.betDelay = 5;
    book.numberOfActiveRunners = 3;
    book.version = 4495990919;
    // 12345.6 is expected as the short text "12.3K".
    book.totalMatched = 12345.6;
    book.setDelayStatus("Market Not Delayed", true, false);
    // The first delta of an OPEN market carries the "resume" cue; with no runners the selections
    // array is empty.
    const std::string expected =
        "{ \"marketId\": \"1x234\", \"status\": \"OPEN\", \"sound\": \"resume\", \"betDelay\": 5, "
        "\"numberOfActiveRunners\": \"3\", \"goingInPlay\": 0, \"inplay\": 0, \"isMarketDataDelayed\": 0, "
        "\"delayStatus\": \"Market Not Delayed\", \"isBspMarket\": 0, \"bspReconciled\": 0, \"clock\": "
        "\"1:02:05\", \"marketClockColor\": \"blue\", \"version\": 4495990919, \"persistenceEnabled\": 0, "
        "\"actualStartTime\": \"\", \"weightBackPercent\": \"0.00\", \"weightLayPercent\": \"0.00\", "
        "\"getMeOutMin\": \"0.00\", \"getMeOutMax\": \"0.00\", \"getMeOutAvailable\": 0, \"totalMatched\": "
        "\"12.3K\", \"totalAvailable\": \"\", \"bank\": \"0.00\", \"progress\": { \"sport\": \"\", "
        "\"elapsedseconds\": 0, \"firsthalfpercent\": 0.00, \"secondhalfpercent\": 0.00, "
        "\"firstinjurypercent\": "
        "0.00, \"secondinjurypercent\": 0.00, \"halftimepercent\": 0.00, \"q1percent\": 0.00, \"q2percent\": "
        "0.00, "
        "\"q3percent\": 0.00, \"q4percent\": 0.00 }, \"selections\": []}";
    const std::string delta = book.asJsonDelta();
    EXPECT_EQ(delta, expected);
    EXPECT_TRUE(strict_json::isValid(delta));
}

TEST_F(JsonBookTest, DeltaJoinsRunnerDeltasAndEscapesTexts) {
    book.marketId = "1.234";
    // A quote and a newline in the status must come out as \" and \n so the delta still passes the
    // strict check.
    book.status = "OPEN\"\n";
    book.delayStatus = "a\\b";
    book.marketTime = marketTime(60);
    for (const char* id : {"1", "2"}) {
        auto runner = BetfairRunner::create();
        runner->selectionId(id);
        book.addRunner(runner);
    }
    const std::string delta = book.asJsonDelta();
    EXPECT_TRUE(strict_json::isValid(delta)) << delta.substr(0, 400);
    EXPECT_NE(delta.find("\"status\": \"OPEN\\\"\\n\""), std::string::npos);
    const size_t selections = delta.find("\"selections\": [");
    ASSERT_NE(selections, std::string::npos);
    // Two runners give two objects inside the selections array, joined by "}, {".
    EXPECT_NE(delta.find("}, {", selections), std::string::npos);
    EXPECT_EQ(delta.substr(delta.size() - 2), "]}");
}

// The cases place the red threshold between 15 and 20 seconds to go; before the start a negative
// clock is red, hours do not wrap at 24, in play counts up in green, and a suspended or closed
// market shows its status as the clock.
TEST_F(JsonBookTest, MarketClockAndColour) {
    struct Case {
        int64_t offset;
        bool inPlay;
        const char* status;
        const char* clock;
        const char* colour;
        int elapsed;
    } cases[] = {
        {15, false, "OPEN", "0:00:15", "red", 0},          {25, false, "OPEN", "0:00:25", "blue", 0},
        {20, false, "OPEN", "0:00:20", "blue", 0},         {-5, false, "OPEN", "-0:00:05", "red", 0},
        {27 * 3600, false, "OPEN", "27:00:00", "blue", 0}, {-90, true, "OPEN", "0:01:30", "green", 90},
        {-90, true, "SUSPENDED", "SUSPENDED", "red", 90},  {100, false, "CLOSED", "CLOSED", "blue", 0},
    };
    // The start time is UTC, so the clock is the same in every zone.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "GMT0BST,M3.5.0/1,M10.5.0"}) {
        // A fresh book per case, so no clock or status carries from one case to the next while the
        // zone varies.
        ScopedTimeZone local(zone);
        for (const Case& c : cases) {
            BetfairMarketBook one;
            one.marketTime = marketTime(c.offset);
            one.inPlay = c.inPlay;
            one.status = c.status;
            one.calculateMarketClock();
            EXPECT_EQ(one.clock, c.clock) << zone << " " << c.offset;
            EXPECT_EQ(one.marketClockColor, c.colour) << zone << " " << c.offset;
            EXPECT_EQ(one.elapsedSeconds, c.elapsed) << zone << " " << c.offset;
        }
    }
    // In play, the clock runs from the in-play start when there is one.
    book.marketTime = marketTime(-600);
    // The in-play start 30 seconds ago wins over the market time 600 seconds ago, giving
    // "0:00:30".
    book.inPlayStart = marketTime(-30);
    book.inPlay = true;
    book.calculateMarketClock();
    EXPECT_EQ(book.clock, "0:00:30");
    // Without a start time: "WAIT" in blue, the old clock kept.
    book.marketTime.clear();
    book.calculateMarketClock();
    EXPECT_EQ(book.status, "WAIT");
    EXPECT_EQ(book.marketClockColor, "blue");
    EXPECT_EQ(book.clock, "0:00:30");
    // A start time far off the 32-bit range still gives a clock.
    book.inPlay = false;
    book.marketTime = "9999-12-31T23:59:59.000Z";
    book.calculateMarketClock();
    EXPECT_FALSE(book.clock.empty());
}

// A status cue comes only when the status changes: OPEN gives resume, SUSPENDED suspend, OPEN
// again resume, each once.
TEST_F(JsonBookTest, StatusCuesAlternateAndCountdownCuesComeOnce) {
    book.marketTime = marketTime(600);
    book.status = "OPEN";
    EXPECT_EQ(sound(), "\"resume\"");
    EXPECT_EQ(sound(), "\"\"");
    book.status = "SUSPENDED";
    EXPECT_EQ(sound(), "\"suspend\"");
    book.status = "OPEN";
    EXPECT_EQ(sound(), "\"resume\"");

    vornClock::setNow(kNow + 600 - 30);  // 0:00:30 to go
    EXPECT_EQ(sound(), "\"countdown\"");
    EXPECT_EQ(sound(), "\"\"");
    // At 25 seconds to go no cue is due; the next countdown cue comes at 5 seconds and
    // "markettime" at the start.
    vornClock::setNow(kNow + 600 - 25);
    EXPECT_EQ(sound(), "\"\"");
    vornClock::setNow(kNow + 600 - 5);
    EXPECT_EQ(sound(), "\"countdown\"");
    vornClock::setNow(kNow + 600);
    EXPECT_EQ(sound(), "\"markettime\"");
    EXPECT_EQ(sound(), "\"\"");

    // In play the countdown texts give no cue; a closed market suspends once.
    BetfairMarketBook inPlay;
    inPlay.status = "OPEN";
    inPlay.inPlay = true;
    inPlay.marketTime = marketTime(600 - 30);  // 30 seconds since the start
    // This first delta takes the OPEN resume cue and sets the clock, so the next delta checks the
    // in-play case alone.
    inPlay.asJsonDelta();
    EXPECT_EQ(inPlay.clock, "0:00:30");
    EXPECT_EQ(field(inPlay.asJsonDelta(), "sound"), "\"\"");
    inPlay.status = "CLOSED";
    const std::string closed = inPlay.asJsonDelta();
    EXPECT_EQ(field(closed, "sound"), "\"suspend\"");
    EXPECT_EQ(field(closed, "clock"), "\"CLOSED\"");
    EXPECT_EQ(field(closed, "marketClockColor"), "\"blue\"");
    EXPECT_EQ(field(inPlay.asJsonDelta(), "sound"), "\"\"");
}

// Each 50% row sits mid-phase, so the phases are first half 0–2700 s, first injury time 2700–3000,
// half time 3000–3900, second half 3900–6600 and second injury time 6600–6900; e.g. 5250 is 1350 s
// into the 2700 s second half.
TEST_F(JsonBookTest, FootballProgress) {
    struct Case {
        int elapsed;
        const char* first;
        const char* injury;
        const char* half;
        const char* second;
        const char* secondInjury;
    } cases[] = {
        {1350, "50.00", "0.00", "0.00", "0.00", "0.00"},
        {2850, "100.00", "50.00", "0.00", "0.00", "0.00"},
        {3450, "100.00", "100.00", "50.00", "0.00", "0.00"},
        {5250, "100.00", "100.00", "100.00", "50.00", "0.00"},
        {6750, "100.00", "100.00", "100.00", "100.00", "50.00"},
        {7000, "100.00", "100.00", "100.00", "100.00", "100.00"},
    };
    for (const Case& c : cases) {
        BetfairMarketBook match;
        match.eventTypeId = "1";
        match.inPlay = true;
        match.marketTime = marketTime(-c.elapsed);
        const std::string delta = match.asJsonDelta();
        EXPECT_EQ(field(delta, "sport"), "\"football\"");
        EXPECT_EQ(field(delta, "elapsedseconds"), std::to_string(c.elapsed));
        EXPECT_EQ(field(delta, "firsthalfpercent"), c.first) << c.elapsed;
        EXPECT_EQ(field(delta, "firstinjurypercent"), c.injury) << c.elapsed;
        EXPECT_EQ(field(delta, "halftimepercent"), c.half) << c.elapsed;
        EXPECT_EQ(field(delta, "secondhalfpercent"), c.second) << c.elapsed;
        EXPECT_EQ(field(delta, "secondinjurypercent"), c.secondInjury) << c.elapsed;
        // Football fills only the half and injury fields; the horse-racing quarters stay at 0.00.
        EXPECT_EQ(field(delta, "q1percent"), "0.00");
    }
}

TEST_F(JsonBookTest, HorseRaceProgressByQuartersOfTheAverageTime) {
    // The loaded average of 120 seconds splits the race into quarters of 30 s; the lookup by
    // "GB_Ascot_7f_Hcap" must find the 7f Ascot row.
    client->loadVenueRaceTimes(
        R"({"racetimes": [{"COURSE": "Ascot", "NAME": "Ascot", "COUNTRY": "GB", "RACE": "7f", "RACE_TYPE": "Flat",
        "AVG_WINNING_TIME": 120, "DISTANCE": "1540", "JUMPS_FLAG": 0, "RACE_COUNT": 20}]})");
    ASSERT_EQ(client->raceAverageTime("GB_Ascot_7f_Hcap"), 120);
    book.eventTypeId = "7";
    book.countryCode = "GB";
    book.venue = "Ascot";
    book.marketName = "Ascot 7f Hcap";
    book.status = "OPEN";
    book.inPlay = true;
    // Takes the OPEN resume cue first so the sounds below come only from race progress.
    book.asJsonDelta();  // the status cue

    auto at = [&](int elapsed) {
        book.marketTime = marketTime(-elapsed);
        return book.asJsonDelta();
    };
    // At 45 s the first quarter (0–30) is done and the second is 15/30 = 50%, which also gives one
    // countdown cue.
    std::string delta = at(45);
    EXPECT_EQ(field(delta, "sport"), "\"horseracing\"");
    EXPECT_EQ(field(delta, "q1percent"), "100.00");
    EXPECT_EQ(field(delta, "q2percent"), "50.00");
    EXPECT_EQ(field(delta, "sound"), "\"countdown\"");  // q1 done
    EXPECT_EQ(field(at(46), "sound"), "\"\"");
    // At 100 s the fourth quarter is (100 − 90) / 30 = 33.33%; passing both the second and third
    // quarters still gives a single cue.
    delta = at(100);
    EXPECT_EQ(field(delta, "q4percent"), "33.33");
    EXPECT_EQ(field(delta, "sound"), "\"countdown\"");  // q2 and q3 done
    delta = at(110);
    EXPECT_EQ(field(delta, "q4percent"), "66.67");
    EXPECT_EQ(field(delta, "sound"), "\"countdown\"");  // q4 from 66 on
    EXPECT_EQ(field(at(130), "sound"), "\"\"");

    // Without an average time the quarters are 15 seconds.
    BetfairMarketBook unknown;
    unknown.eventTypeId = "7";
    unknown.marketName = "Nowhere 9f";
    unknown.inPlay = true;
    unknown.marketTime = marketTime(-20);
    // With 15 s quarters, 20 s elapsed is 5/15 = 33.33% of the second quarter.
    EXPECT_EQ(field(unknown.asJsonDelta(), "q2percent"), "33.33");
}

TEST_F(JsonBookTest, GetMeOutFromTheRunnersHedgeFigures) {
    auto hedged = BetfairRunner::create();
    auto idle = BetfairRunner::create();
    book.addRunner(hedged);
    book.addRunner(idle);
    double minimum = -1, maximum = -1;

    // Nothing matched anywhere: unavailable, both 0.
    EXPECT_FALSE(book.calculateGetMeOut(minimum, maximum));
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 0);

    hedged->matchedBacks = 10;
    hedged->availHedge.hedgeAmount = 5;
    hedged->availHedge.hedgePrice = 2;
    hedged->availHedge.hedgeIfWins = 1.5;
    // A runner with a matched back and a proposal at a non-zero price gives its hedgeIfWins, 1.5,
    // as both minimum and maximum.
    EXPECT_TRUE(book.calculateGetMeOut(minimum, maximum));
    EXPECT_DOUBLE_EQ(minimum, 1.5);
    EXPECT_DOUBLE_EQ(maximum, 1.5);

    hedged->availHedge.hedgePrice = 0;
    // A zero hedge price makes the figure unavailable, yet the minimum is still expected to be
    // 1.5.
    EXPECT_FALSE(book.calculateGetMeOut(minimum, maximum));
    EXPECT_DOUBLE_EQ(minimum, 1.5);

    // A balanced runner without a proposal adds its if-win; an unbalanced one
    // makes the figure unavailable; a shortfall is added and does the same.
    hedged->availHedge.hedgePrice = 2;
    idle->matchedLays = 4;
    idle->matchedIfWin = 2.0;
    idle->matchedIfLose = 2.05;
    // A gap of 0.05 between if-win and if-lose counts as balanced, so idle adds its if-win 2.0:
    // 1.5 + 2.0 = 3.5; a gap of 0.2 on the next line does not.
    EXPECT_TRUE(book.calculateGetMeOut(minimum, maximum));
    EXPECT_DOUBLE_EQ(minimum, 3.5);
    idle->matchedIfLose = 2.2;
    EXPECT_FALSE(book.calculateGetMeOut(minimum, maximum));
    idle->availHedgeShortfall = -3;
    EXPECT_FALSE(book.calculateGetMeOut(minimum, maximum));
    // The expected −1.5 is the hedged runner's 1.5 plus the shortfall of −3.
    EXPECT_DOUBLE_EQ(minimum, -1.5);

    // Only a balanced runner and no proposal: unavailable, "0.00".
    BetfairMarketBook balanced;
    auto only = BetfairRunner::create();
    only->matchedBacks = 2;
    only->matchedIfWin = 1;
    only->matchedIfLose = 1.05;
    balanced.addRunner(only);
    // A balanced runner alone, with no proposal anywhere, leaves the figure unavailable and the
    // minimum at 0.
    EXPECT_FALSE(balanced.calculateGetMeOut(minimum, maximum));
    EXPECT_EQ(minimum, 0);
}
