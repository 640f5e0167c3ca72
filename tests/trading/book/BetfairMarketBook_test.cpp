// Market book: life cycle, runner look-up, resets and the catalogue fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "foundation/vornDate.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using book_test::BookTest;

namespace {

// Builds a runner through BetfairRunner::create with only its selection id set, so tests can add
// runners without loading a catalogue. The returned ref is the same object the book holds after
// addRunner, so tests can compare it by identity.
BetfairMarketBook::RunnerRef runnerWithId(const std::string& id) {
    auto runner = BetfairRunner::create();
    runner->selectionId(id);
    return runner;
}

// A catalogue element for the market 1.234 with the given members added.
std::string catalogue(const std::string& members) {
    // Callers pass raw JSON members with no leading comma, and they supply the quoting. Every
    // market built here has the id 1.234, matching the id the tests pass to loadCatalogue.
    return "{\"marketId\": \"1.234\", " + members + "}";
}

}  // namespace

// A new book has 500 ms conflation and heartbeat, its first definition still pending and no market
// id. addRunner ignores a null runner rather than counting it.
TEST_F(BookTest, NewBookStartsEmptyWithDefaultHeader) {
    BetfairMarketBook book;
    EXPECT_EQ(book.conflateMs, 500);
    EXPECT_EQ(book.heartbeatMs, 500);
    EXPECT_TRUE(book.firstDefinitionPending);
    EXPECT_EQ(book.marketId, "");
    EXPECT_EQ(book.runnerCount(), 0u);
    book.addRunner(nullptr);
    EXPECT_EQ(book.runnerCount(), 0u);
}

// Look-up is exact string equality on the selection id: 047972 is not parsed as a number, abc is
// not case-folded and a trailing space is not trimmed. When two runners share an id, the one added
// first is returned.
TEST_F(BookTest, RunnerFromIdComparesExactlyAndAnswersTheFirst) {
    BetfairMarketBook book;
    auto first = runnerWithId("47972");
    auto second = runnerWithId("47972");
    book.addRunner(first);
    book.addRunner(second);
    book.addRunner(runnerWithId("Abc"));
    EXPECT_EQ(book.runnerFromId("47972"), first);
    EXPECT_EQ(book.runnerFromId("047972"), nullptr);
    EXPECT_EQ(book.runnerFromId("abc"), nullptr);
    EXPECT_EQ(book.runnerFromId("47972 "), nullptr);
    EXPECT_NE(book.runnerFromId("Abc"), nullptr);
}

// clearForImage resets what a fresh image resends: status, bet delay, in-play, and each runner's
// last traded price and traded volume. It keeps the market's name, times and total matched, the
// runner objects themselves and their orders.
TEST_F(BookTest, ImageResetKeepsIdentityRunnersAndOrders) {
    BetfairMarketBook book;
    book.marketName = "2m Hcap Ascot";
    book.marketTime = "2024-01-01T12:00:00.000Z";
    book.inPlayStart = "2024-01-01T12:01:00.000Z";
    book.totalMatched = 1234.5;
    book.status = "OPEN";
    book.betDelay = 5;
    book.inPlay = true;
    book.setDelayStatus("Market Delayed", true, true);
    auto runner = runnerWithId("1");
    runner->ltp = 3.5;
    runner->tv = 100;
    runner->orders.push_back(std::make_unique<BetfairOrder>());
    book.addRunner(runner);

    book.clearForImage();

    EXPECT_EQ(book.marketName, "2m Hcap Ascot");
    EXPECT_EQ(book.marketTime, "2024-01-01T12:00:00.000Z");
    EXPECT_EQ(book.inPlayStart, "2024-01-01T12:01:00.000Z");
    EXPECT_DOUBLE_EQ(book.totalMatched, 1234.5);
    EXPECT_EQ(book.status, "");
    EXPECT_EQ(book.betDelay, 0);
    EXPECT_FALSE(book.inPlay);
    // The delay is the exchange's answer about the market, not part of an image:
    // it stays until the exchange says otherwise.
    EXPECT_TRUE(book.isMarketDataDelayed);
    EXPECT_EQ(book.delayStatus, "Market Delayed");
    ASSERT_EQ(book.runnerFromId("1"), runner);
    EXPECT_EQ(runner->ltp, 0);
    EXPECT_EQ(runner->tv, 0);
    EXPECT_EQ(runner->orders.size(), 1u);
    // Once setDelayStatus reports the market as not delayed, the flag reads false after the next
    // image reset too.
    book.setDelayStatus("Market Not Delayed", true, false);
    book.clearForImage();
    EXPECT_FALSE(book.isMarketDataDelayed);
}

// clear drops the runners and the bet-id index, and resets the market's identity, clk and header
// defaults (conflateMs goes back to 500). It keeps soundsPlayed, delayStatus and both order-stream
// clocks.
TEST_F(BookTest, FullResetDropsRunnersButKeepsSoundsDelayAndOrderClocks) {
    BetfairMarketBook book;
    auto runner = runnerWithId("1");
    book.addRunner(runner);
    // betIndex maps a bet id to its runner, and runnerFromBetId reads it, so after clear the bet
    // id 123 finds nothing.
    book.betIndex["123"] = runner;
    book.soundsPlayed["OPEN"] = true;
    book.delayStatus = "Market Not Delayed";
    book.orderClk = "AAA";
    book.orderInitialClk = "BBB";
    book.clk = "CCC";
    book.marketId = "1x2";
    book.venue = "Ascot";
    book.conflateMs = 100;

    book.clear();

    EXPECT_EQ(book.runnerCount(), 0u);
    EXPECT_TRUE(book.betIndex.empty());
    EXPECT_EQ(book.runnerFromBetId("123"), nullptr);
    EXPECT_EQ(book.soundsPlayed.count("OPEN"), 1u);
    EXPECT_EQ(book.delayStatus, "Market Not Delayed");
    EXPECT_EQ(book.orderClk, "AAA");
    EXPECT_EQ(book.orderInitialClk, "BBB");
    EXPECT_EQ(book.clk, "");
    EXPECT_EQ(book.marketId, "");
    EXPECT_EQ(book.venue, "");
    EXPECT_EQ(book.conflateMs, 500);
    // A runner still held elsewhere (a thread) outlives the reset.
    EXPECT_EQ(runner->selectionId(), "1");
}

// getFillOrKillBets collects a runner's tool orders that have fill-or-kill active, but only while
// status is exactly OPEN or ACTIVE. The match is case-sensitive: lower-case open and an empty
// status both yield nothing.
TEST_F(BookTest, FillOrKillSweepAsksRunnersOnlyWhileTheMarketIsOpen) {
    BetfairMarketBook book;
    auto runner = runnerWithId("1");
    auto order = std::make_shared<QLNOrder>();
    order->toolFillOrKill().active(true);
    BetfairOrder reported;  // a live bet: a bet id and 2 open
    reported.valid = true;
    reported.betId = "9";
    reported.size = 2;
    reported.sizeRemaining = 2;
    reported.status = "EXECUTABLE";
    order->betId("9");
    // The order keeps a pointer to the local BetfairOrder, so reported must outlive every use of
    // order in this test.
    order->setBetfairOrder(&reported);
    runner->toolOrders.push_back(order);
    book.addRunner(runner);

    for (const char* status : {"SUSPENDED", "open", "", "CLOSED"}) {
        book.status = status;
        BetfairMarketBook::OrderList due;
        book.getFillOrKillBets(due);
        EXPECT_TRUE(due.empty()) << status;
    }
    for (const char* status : {"OPEN", "ACTIVE"}) {
        book.status = status;
        BetfairMarketBook::OrderList due;
        book.getFillOrKillBets(due);
        ASSERT_EQ(due.size(), 1u) << status;
        EXPECT_EQ(due[0], order);
    }
    // markAllBetsCancelled clears the active flag on the runners' tool orders.
    order->isActive(true);
    book.markAllBetsCancelled();
    EXPECT_FALSE(order->isActive());
}

// ---- catalogue ---------------------------------------------------------------

TEST_F(BookTest, RecordedCatalogueFillsTheMarketAndItsRunnersInSortOrder) {
    BetfairMarketBook book;
    // The recorded catalogue reply is read from the test data. An empty read stops the test before
    // the load.
    const std::string reply = book_test::readFile(book_test::dataPath("replay/1.197931750.catalogue.json"));
    ASSERT_FALSE(reply.empty());
    // loadCatalogue answers 0 when the market and its runners were filled.
    ASSERT_EQ(book_test::loadCatalogue(book, reply, "1.197931750"), 0);

    EXPECT_EQ(book.marketId, "1.197931750");
    EXPECT_EQ(book.parentEventId, "31389771");
    EXPECT_EQ(book.eventTypeId, "4339");
    // A greyhound market is named after its venue, not its event.
    EXPECT_EQ(book.marketName, "OR 280m Sheffield");
    {
        // The message log names a bet's runner and market so, beside their ids.
        auto first = book.runnerFromId("44331354");
        ASSERT_NE(first, nullptr);
        // betPlace is read while the runner's recursive lock is held.
        std::lock_guard<VORNRecursiveMutex> held(first->runnerLock);
        EXPECT_EQ(first->betPlace, "1. Paradise Mission (selection 44331354) in OR 280m Sheffield (market 1.197931750)");
    }
    EXPECT_EQ(book.countryCode, "GB");
    EXPECT_TRUE(book.bspMarket);
    EXPECT_FALSE(book.turnInPlayEnabled);
    // marketTime is stored converted from the catalogue's GMT time to local time, so the expected
    // value passes through the same conversion.
    EXPECT_EQ(book.marketTime, GmtToLocalYYYYMMDDTHHMMSS("2022-04-19T18:26:00.000Z"));
    // rfind from position 0 checks only that the rules text starts with this heading.
    EXPECT_EQ(book.marketRules.rfind("<b>Market Information</b>", 0), 0u);

    // The ids in catalogue sort order. runnerList answers the runners with sortPriority 1 to 6 in
    // that order. Each runner records the market's count of 6 runners and keeps its own id under
    // runnerId in its metadata.
    const std::vector<std::string> ids = {"44331354", "37947503", "36276560",
                                          "42930960", "40095374", "39823721"};
    auto runners = book.runnerList();
    ASSERT_EQ(runners.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(runners[i]->selectionId(), ids[i]);
        EXPECT_EQ(runners[i]->sortPriority, static_cast<int>(i + 1));
        EXPECT_EQ(runners[i]->runnerCount, 6);
        EXPECT_EQ(runners[i]->metadata.at("runnerId"), ids[i]);
    }
    EXPECT_EQ(runners[0]->name, "1. Paradise Mission");
    EXPECT_EQ(runners[5]->name, "6. Coolavanny Galiv");
}

// A second load matches runners by selection id. Runner 1 stays the same object, renamed A2 and
// keeping its order; runner 2, absent from the new list, stays in the book; runner 3 is appended
// after it.
TEST_F(BookTest, SecondCatalogueLoadUpdatesRunnersInPlaceAndKeepsOldOnes) {
    BetfairMarketBook book;
    ASSERT_EQ(
        book_test::loadCatalogue(
            book,
            catalogue("\"marketName\": \"Match Odds\", \"runners\": [{\"selectionId\": 1, \"runnerName\": "
                      "\"A\", \"sortPriority\": 1}, {\"selectionId\": 2, \"runnerName\": \"B\", "
                      "\"sortPriority\": 2}]"),
            "1.234"),
        0);
    auto first = book.runnerFromId("1");
    ASSERT_NE(first, nullptr);
    first->orders.push_back(std::make_unique<BetfairOrder>());

    ASSERT_EQ(
        book_test::loadCatalogue(
            book,
            catalogue("\"marketName\": \"Match Odds\", \"runners\": [{\"selectionId\": 1, \"runnerName\": "
                      "\"A2\", \"sortPriority\": 1}, {\"selectionId\": 3, \"runnerName\": \"C\", "
                      "\"sortPriority\": 2}]"),
            "1.234"),
        0);
    auto runners = book.runnerList();
    ASSERT_EQ(runners.size(), 3u);
    EXPECT_EQ(runners[0], first);
    EXPECT_EQ(first->name, "A2");
    EXPECT_EQ(first->orders.size(), 1u);
    EXPECT_EQ(runners[1]->selectionId(), "2");
    EXPECT_EQ(runners[2]->selectionId(), "3");
    // runnerCount comes from the second list's 2 entries, not from the 3 runners the book now
    // holds.
    EXPECT_EQ(runners[2]->runnerCount, 2);
}

// -4 answers a null node, the not-found node and an empty object, and the market id stays
// unwritten. -6 answers a record whose runner list is missing.
TEST_F(BookTest, CatalogueAnswerCodes) {
    BetfairMarketBook book;
    EXPECT_EQ(book.fromJsonCatalogue(nullptr, "1.234"), -4);
    EXPECT_EQ(book.fromJsonCatalogue(vornXMLNode::nodeNotFound, "1.234"), -4);
    EXPECT_EQ(book_test::loadCatalogue(book, "{}", "1.234"), -4);
    EXPECT_EQ(book.marketId, "");

    // Without a runner list: -6, with the market's fields already written.
    EXPECT_EQ(book_test::loadCatalogue(book, catalogue("\"marketName\": \"Win\""), "1.234"), -6);
    EXPECT_EQ(book.marketId, "1.234");
    EXPECT_EQ(book.marketName, "Win");
    EXPECT_EQ(book.runnerCount(), 0u);

    // An empty runner list loads with no runners.
    EXPECT_EQ(book_test::loadCatalogue(book, catalogue("\"marketName\": \"Win\", \"runners\": []"), "1.234"),
              0);
    EXPECT_EQ(book.runnerCount(), 0u);
}

// With eventType 7 the venue is appended even when the event has a name: 2m Hcp becomes 2m Hcp
// Ascot. With type 1 the event name is appended (Match Odds A v B), or the venue when the event
// has no name. Type 4339 with no event keeps the plain market name, Win.
TEST_F(BookTest, CatalogueMarketNameRules) {
    struct Case {
        std::string members;
        std::string name;
    } cases[] = {
        {"\"marketName\": \"2m Hcp\", \"eventType\": {\"id\": \"7\"}, \"event\": {\"name\": \"Ascot 1st "
         "Jan\", "
         "\"venue\": \"Ascot\"}",
         "2m Hcp Ascot"},
        {"\"marketName\": \"Match Odds\", \"eventType\": {\"id\": \"1\"}, \"event\": {\"name\": \"A v B\", "
         "\"venue\": \"Wembley\"}",
         "Match Odds A v B"},
        {"\"marketName\": \"Match Odds\", \"eventType\": {\"id\": \"1\"}, \"event\": {\"venue\": "
         "\"Wembley\"}",
         "Match Odds Wembley"},
        {"\"marketName\": \"Win\", \"eventType\": {\"id\": \"4339\"}", "Win"},
    };
    for (const Case& c : cases) {
        BetfairMarketBook book;
        book_test::loadCatalogue(book, catalogue(c.members + ", \"runners\": []"), "1.234");
        EXPECT_EQ(book.marketName, c.name) << c.members;
    }
    // A record without a market name leaves the name as it was.
    BetfairMarketBook book;
    // Preset so the load can be seen not to overwrite it: the record has an event name but no
    // marketName.
    book.marketName = "kept";
    book_test::loadCatalogue(book, catalogue("\"event\": {\"name\": \"E\"}, \"runners\": []"), "1.234");
    EXPECT_EQ(book.marketName, "kept");
}

TEST_F(BookTest, AsianHandicapRunnerNamesCarryTheHandicapLine) {
    // Under ASIAN_HANDICAP_DOUBLE_LINE the line is appended to the name. Negative lines keep their
    // text (-1.25), positive ones gain a plus sign and at least one decimal (2 becomes +2.0), and
    // a zero line is shown as -0.
    const std::pair<std::string, std::string> cases[] = {
        {"-1.25", "Home -1.25"}, {"0.5", "Home +0.5"}, {"0", "Home -0"},
        {"2", "Home +2.0"},      {"1.5", "Home +1.5"}, {"-0.25", "Home -0.25"},
    };
    for (const auto& c : cases) {
        BetfairMarketBook book;
        ASSERT_EQ(
            book_test::loadCatalogue(
                book,
                catalogue("\"description\": {\"bettingType\": \"ASIAN_HANDICAP_DOUBLE_LINE\"}, \"runners\": "
                          "[{\"selectionId\": 9, \"runnerName\": \"Home\", \"handicap\": " +
                          c.first + "}]"),
                "1.234"),
            0);
        auto runner = book.runnerFromId("9");
        ASSERT_NE(runner, nullptr);
        EXPECT_EQ(runner->name, c.second);
        // The handicap is also stored as a number, equal to the parsed line.
        EXPECT_DOUBLE_EQ(runner->handicap, std::stod(c.first));
    }
    // Other betting types keep the plain name.
    BetfairMarketBook book;
    // The same runner under the ODDS betting type, whose handicap of 1.5 must not reach the name.
    book_test::loadCatalogue(
        book,
        catalogue("\"description\": {\"bettingType\": \"ODDS\"}, \"runners\": [{\"selectionId\": "
                  "9, \"runnerName\": \"Home\", \"handicap\": 1.5}]"),
        "1.234");
    EXPECT_EQ(book.runnerFromId("9")->name, "Home");
}

TEST_F(BookTest, CatalogueMetadataBecomesRunnerTexts) {
    // Loads one runner with id 5 under the given country code and metadata members. Each book is
    // returned owned, so every case starts from a fresh book.
    auto load = [](const std::string& country, const std::string& metadata) {
        auto book = std::make_unique<BetfairMarketBook>();
        book_test::loadCatalogue(*book,
                                 catalogue("\"event\": {\"countryCode\": \"" + country +
                                           "\"}, \"runners\": [{\"selectionId\": 5, \"runnerName\": \"H\", "
                                           "\"metadata\": {" +
                                           metadata + "}}]"),
                                 "1.234");
        return book;
    };
    // For GB the silk filename is taken, and age and weight are joined as 5 years / 9-7 with the
    // empty units dropped. The literal null is blanked for owner and cloth number but kept as text
    // for form.
    auto gb =
        load("GB",
             "\"COLOURS_FILENAME\": \"c.jpg\", \"AGE\": \"5\", \"WEIGHT_VALUE\": \"9-7\", "
             "\"WEIGHT_UNITS\": \"\", \"OWNER_NAME\": \"null\", \"FORM\": \"null\", \"JOCKEY_NAME\": \"J "
             "Smith\", \"CLOTH_NUMBER\": \"null\", \"STALL_DRAW\": \"4\", \"DAMSIRE_NAME\": \"Sire\"");
    auto runner = gb->runnerFromId("5");
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->silkUrl, "c.jpg");
    EXPECT_EQ(runner->ageWeight, "5 years / 9-7");
    EXPECT_EQ(runner->owner, "");
    EXPECT_EQ(runner->form, "null");
    EXPECT_EQ(runner->jockey, "J Smith");
    EXPECT_EQ(runner->saddleCloth, "");
    EXPECT_EQ(runner->stallDraw, "4");
    EXPECT_EQ(runner->damSireName, "Sire");

    // For FR the silk stays empty even though a filename is given, and age alone gives 5 years.
    auto fr = load("FR", "\"COLOURS_FILENAME\": \"c.jpg\", \"AGE\": \"5\"");
    EXPECT_EQ(fr->runnerFromId("5")->silkUrl, "");
    EXPECT_EQ(fr->runnerFromId("5")->ageWeight, "5 years");

    // Weight alone joins value and units with no space: 10 and st give 10st.
    auto weightOnly = load("IE", "\"WEIGHT_VALUE\": \"10\", \"WEIGHT_UNITS\": \"st\"");
    EXPECT_EQ(weightOnly->runnerFromId("5")->ageWeight, "10st");
}
