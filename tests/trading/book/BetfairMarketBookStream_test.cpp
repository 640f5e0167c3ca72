// Market book: market stream messages. Recorded markets are replayed through a
// book and compared with an independent tracking of the same lines; single
// messages and hand-made changes pin down images, definitions, runner merges,
// market ids and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "support/StrictJson.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

using book_test::BookTest;

namespace {

// What the recorded lines say, tracked without the book: per runner the last
// traded price, traded volume, status and the available-to-back and -lay
// sizes by price; a market image empties every runner's stream state.
struct RunnerTruth {
    // Last traded price from the latest "ltp" of any runner change for this runner; zero until one
    // arrives or after an image.
    double ltp = 0;
    double tv = 0;
    std::string status;
    // Price to size per side, changed one [price, size] entry at a time by trackLadder.
    std::map<double, double> atb, atl;
};
// Market-level tracking: tv only when a change carries it, while status, inPlay and version come
// from the latest definition. definitions counts every "mc" entry that carried a
// "marketDefinition".
struct MarketTruth {
    std::map<std::string, RunnerTruth> runners;
    double tv = 0;
    std::string status;
    bool inPlay = false;
    long version = 0;
    int definitions = 0;
};

// Collects the entry's values in order and treats the first two as price and size. An entry with
// fewer than two values is ignored. A negative size removes the price, and any other size
// overwrites it, so [1.5, 2] then [1.5, -1] leaves no level at 1.5.
void trackLadder(vornXMLNode* entry, std::map<double, double>& side) {
    std::vector<double> values;
    for (vornXMLNodeIterator it(entry); it.cell; it++) {
        double v = 0;
        it.second()->getValue(v);
        values.push_back(v);
    }
    if (values.size() < 2) return;
    if (values[1] < 0)
        side.erase(values[0]);
    else
        side[values[0]] = values[1];
}

// Feeds one stream line into the tracking by the same rules the book is expected to keep. Only
// "mc" members are read, each in order: image reset, then market tv, then definition, then runner
// changes.
void track(MarketTruth& truth, const std::string& line) {
    book_test::withRoot(line, [&](vornXMLNode* root) {
        for (vornXMLNodeIterator it(root); it.cell; it++) {
            if (it.first().compare("mc") != 0) continue;
            vornXMLNode* mc = it.second();
            bool image = false;
            mc->find("img")->getValue(image);
            // An image keeps every known runner but resets its stream state. The runner count
            // still matches the book, and statuses come back only from a later definition. The
            // market tv is not reset here.
            if (image)
                for (auto& r : truth.runners) r.second = RunnerTruth{0, 0, "", {}, {}};
            // Market tv is overwritten only when the change carries it; otherwise the last value
            // stands.
            if (!mc->find("tv")->notFound()) mc->find("tv")->getValue(truth.tv);
            vornXMLNode* def = mc->find("marketDefinition");
            if (!def->notFound()) {
                ++truth.definitions;
                truth.status = def->find("status")->getValue();
                def->find("inPlay")->getValue(truth.inPlay);
                def->find("version")->getValue(truth.version);
                // Each child named "runners" is read as one runner entry. Its status is merged by
                // id, and a runner first seen here is created.
                for (vornXMLNodeIterator r(def); r.cell; r++) {
                    if (r.first().compare("runners") != 0) continue;
                    truth.runners[r.second()->find("id")->getValue()].status =
                        r.second()->find("status")->getValue();
                }
            }
            for (vornXMLNodeIterator rc(mc); rc.cell; rc++) {
                if (rc.first().compare("rc") != 0) continue;
                const std::string id = rc.second()->find("id")->getValue();
                if (id.empty()) continue;  // "rc": [] names no runner
                // operator[] creates a runner for an id that no definition named, so runner
                // changes alone can add runners to the tracking.
                RunnerTruth& runner = truth.runners[id];
                for (vornXMLNodeIterator m(rc.second()); m.cell; m++) {
                    // ltp and tv overwrite the stored values. Each "atb" or "atl" child is one
                    // [price, size] entry, applied in arrival order.
                    if (m.first().compare("ltp") == 0) m.second()->getValue(runner.ltp);
                    if (m.first().compare("tv") == 0) m.second()->getValue(runner.tv);
                    if (m.first().compare("atb") == 0) trackLadder(m.second(), runner.atb);
                    if (m.first().compare("atl") == 0) trackLadder(m.second(), runner.atl);
                }
            }
        }
    });
}

// Checks the number of levels first, then each tracked price's size within 1e-9. Extra prices in
// the table show up only as a size mismatch.
void expectLadder(const BetfairPriceTable<BetfairPriceVolume>& table, const std::map<double, double>& truth,
                  const std::string& what) {
    EXPECT_EQ(table.size(), truth.size()) << what;
    for (const auto& entry : truth) {
        const BetfairPriceVolume* found = table.find(entry.first);
        // ASSERT in this helper returns only from expectLadder, not from the test, so the caller's
        // unlock still runs.
        ASSERT_NE(found, nullptr) << what << " price " << entry.first;
        EXPECT_NEAR(found->size, entry.second, 1e-9) << what << " price " << entry.first;
    }
}

// Compares the book with the tracking. runnerCount must equal the tracked runners, so a book with
// catalogue runners passes only if the lines named each of them.
void expectMatchesTruth(BetfairMarketBook& book, const MarketTruth& truth) {
    EXPECT_NEAR(book.totalMatched, truth.tv, 1e-9);
    EXPECT_EQ(book.status, truth.status);
    EXPECT_EQ(book.inPlay, truth.inPlay);
    EXPECT_EQ(book.version, truth.version);
    EXPECT_EQ(book.runnerCount(), truth.runners.size());
    for (const auto& entry : truth.runners) {
        auto runner = book.runnerFromId(entry.first);
        ASSERT_NE(runner, nullptr) << entry.first;
        EXPECT_DOUBLE_EQ(runner->ltp, entry.second.ltp) << entry.first;
        // Runner traded volume is compared with a looser tolerance than the ladders' sizes.
        EXPECT_NEAR(runner->tv, entry.second.tv, 1e-6) << entry.first;
        EXPECT_EQ(runner->status, entry.second.status) << entry.first;
        // The ladders are read under the runner's ladder mutex. Both sides are read inside one
        // lock so they come from the same state.
        runner->prices.ladderMutex.lock();
        expectLadder(runner->prices.availableToBack(), entry.second.atb, entry.first + " atb");
        expectLadder(runner->prices.availableToLay(), entry.second.atl, entry.first + " atl");
        runner->prices.ladderMutex.unlock();
    }
}

// A book fed with a recorded file's lines (after an optional catalogue), and
// the tracking of the same lines.
struct Replay {
    // Book and tracking are fed the same lines in the same order, so after any run() they can be
    // compared.
    BetfairMarketBook book;
    MarketTruth truth;
    std::vector<std::string> lines;

    // Lines are read once at construction; the book starts empty unless a test loads a catalogue
    // first.
    explicit Replay(const std::string& file) : lines(book_test::readLines(book_test::dataPath(file))) {}
    void run(size_t from = 0, size_t to = SIZE_MAX) {
        for (size_t i = from; i < lines.size() && i < to; ++i) {
            book_test::applyMarketLine(book, lines[i]);
            track(truth, lines[i]);
        }
    }
};

// Wraps members into one market change for market "1.234". members must begin with a comma, or be
// empty for a change carrying only the id.
std::string change(const std::string& members) {
    return "{\"id\": \"1.234\"" + members + "}";
}

}  // namespace

TEST_F(BookTest, GreyhoundRecordingReplaysOntoItsCatalogueRunners) {
    // The replay is constructed first, but no line is applied until the catalogue has filled the
    // book.
    Replay replay("replay/1.197931750");
    ASSERT_GT(replay.lines.size(), 100u);
    const std::string catalogue =
        book_test::readFile(book_test::dataPath("replay/1.197931750.catalogue.json"));
    // The support helper returns -100 when the element does not parse, so 0 here also proves the
    // catalogue text was read.
    ASSERT_EQ(book_test::loadCatalogue(replay.book, catalogue, "1.197931750"), 0);
    // Kept to prove after the replay that the stream updated this same runner object rather than
    // replacing it.
    auto first = replay.book.runnerFromId("44331354");

    replay.run();

    expectMatchesTruth(replay.book, replay.truth);
    // Three "mc" entries in the recording carried a definition.
    EXPECT_EQ(replay.truth.definitions, 3);
    // After the stream the book holds the market id in its "x" form.
    EXPECT_EQ(replay.book.marketId, "1x197931750");
    // The catalogue's runners were updated in place, names kept.
    EXPECT_EQ(replay.book.runnerFromId("44331354"), first);
    EXPECT_EQ(first->name, "1. Paradise Mission");
    EXPECT_EQ(first->marketId(), "1x197931750");
    EXPECT_EQ(replay.book.venue, "Sheffield");
    EXPECT_EQ(replay.book.marketType, "WIN");
    // Best levels of the depth the recording carries.
    first->prices.ladderMutex.lock();
    // The best-to-back list carries ten levels after the replay.
    ASSERT_EQ(first->prices.bestAvailableToBack().size(), 10u);
    first->prices.ladderMutex.unlock();
}

TEST_F(BookTest, LiveCaptureReplaysFromImageToTheEndOfTheRace) {
    Replay replay("replay/live-capture-1.241629436.txt");
    // Guards that the whole capture is present before judging the replay.
    ASSERT_GT(replay.lines.size(), 7000u);
    replay.run();

    expectMatchesTruth(replay.book, replay.truth);
    EXPECT_EQ(replay.book.runnerCount(), 9u);
    EXPECT_EQ(replay.book.eventTypeId, "7");
    // The market went in play after its first definition: the in-play start is
    // the time of the switch, never empty.
    EXPECT_FALSE(replay.book.inPlayStart.empty());
    // After the replay the book no longer reports a first definition as pending.
    EXPECT_FALSE(replay.book.firstDefinitionPending);

    const std::string meta = replay.book.asJsonMeta();
    const std::string delta = replay.book.asJsonDelta();
    EXPECT_TRUE(strict_json::isValid(meta)) << meta.substr(0, 300);
    EXPECT_TRUE(strict_json::isValid(delta)) << delta.substr(0, 300);
    // rfind with position 0 is a prefix test, so meta must open with the marketId member in its
    // "x" form.
    EXPECT_EQ(meta.rfind("{ \"marketId\": \"1x241629436\", ", 0), 0u);
}

TEST_F(BookTest, MarketImageAgainMidSubscriptionReplacesTheLadders) {
    Replay again("replay/1.197931750");
    again.run(0, 60);
    // The image line again: everything the deltas added is gone.
    again.run(0, 1);
    // A fresh replay of only the image line is the reference. The tracking of "again" is not used,
    // so the book is judged against a single image.
    Replay once("replay/1.197931750");
    once.run(0, 1);
    expectMatchesTruth(again.book, once.truth);
    // The fresh book must match too, or the comparison above would hold for the wrong reason.
    expectMatchesTruth(once.book, once.truth);
}

TEST_F(BookTest, RunnerRemovalKeepsTheRunnerWithItsStatusAndFactor) {
    Replay replay("replay/BASIC-1.132153978");
    replay.run();
    expectMatchesTruth(replay.book, replay.truth);

    // Every runner whose status is "REMOVED" must carry a removal date taken from its definition
    // entry.
    int removed = 0;
    for (const auto& runner : replay.book.runnerList()) {
        if (runner->status != "REMOVED") continue;
        ++removed;
        EXPECT_FALSE(runner->removalDate.empty()) << runner->selectionId();
    }
    EXPECT_GT(removed, 0);
    // Removed runners stay in the book, so the active count falls below the number of runners.
    EXPECT_LT(replay.book.numberOfActiveRunners, static_cast<int>(replay.book.runnerCount()));
}

TEST_F(BookTest, RecordedSingleMessagesBuildAndUpdateAMarket) {
    BetfairMarketBook book;
    // Each message is one recorded stream line, read whole from the data directory.
    const auto message = [](const char* file) { return book_test::readFile(book_test::dataPath(file)); };
    // Applying the image creates the runners from its definition; 1 counts the one change applied.
    EXPECT_EQ(book_test::applyMarketLine(book, message("stream/streaming_mcm_SUB_IMAGE.json")), 1);
    ASSERT_EQ(book.runnerCount(), 7u);
    EXPECT_EQ(book.venue, "Kempton");
    EXPECT_EQ(book.numberOfActiveRunners, 7);
    EXPECT_EQ(book.version, 1400311331);
    auto runner = book.runnerFromId("11527192");
    ASSERT_NE(runner, nullptr);
    // The adjustment factor comes from the runner's definition entry.
    EXPECT_DOUBLE_EQ(runner->adjustmentFactor, 3.635);
    EXPECT_DOUBLE_EQ(runner->prices.bestAvailableToBack()[0].price, 4.6);

    // A change carrying only the market's traded volume.
    EXPECT_EQ(book_test::applyMarketLine(book, message("stream/streaming_mcm_UPDATE_tv.json")), 1);
    EXPECT_DOUBLE_EQ(book.totalMatched, 69.69);
    // This delta moves the runner's best back level up by one price step and sets a lay level.
    EXPECT_EQ(book_test::applyMarketLine(book, message("stream/streaming_mcm_update.json")), 1);
    EXPECT_DOUBLE_EQ(runner->prices.bestAvailableToBack()[0].price, 4.7);
    EXPECT_DOUBLE_EQ(runner->prices.bestAvailableToBack()[0].size, 4.33);
    EXPECT_DOUBLE_EQ(runner->prices.bestAvailableToLay()[0].price, 980);

    // A change of another market is not applied to this book.
    EXPECT_EQ(book_test::applyMarketLine(book, message("stream/streaming_mcm_UPDATE_md.json")), 0);
    EXPECT_EQ(book.status, "OPEN");
    // The id is already in its "x" form, set by the image.
    EXPECT_EQ(book.marketId, "1x126235656");
}

TEST_F(BookTest, ChangeWithoutDefinitionNeedsTheBooksRunners) {
    // The recorded image carries 137 markets; one of them, 1.169011225, comes
    // without a market definition, so only a book that already has its runners
    // (from the catalogue) can take it.
    const std::string line =
        book_test::readFile(book_test::dataPath("stream/streaming_mcm_SUB_IMAGE_no_market_def.json"));
    BetfairMarketBook empty;
    empty.marketId = "1.169011225";
    // Without a definition and without runners the change is not applied, and no runner is created
    // from its runner changes.
    EXPECT_EQ(book_test::applyMarketLine(empty, line), 0);
    EXPECT_EQ(empty.runnerCount(), 0u);

    BetfairMarketBook book;
    book.marketId = "1.169011225";
    // Pre-added runners with just their selection ids stand in for a catalogue fill.
    for (const char* id : {"12053653", "8183101"}) {
        auto runner = BetfairRunner::create();
        runner->selectionId(id);
        book.addRunner(runner);
    }
    // With the runners in place the same line applies exactly one change, the one for this market.
    EXPECT_EQ(book_test::applyMarketLine(book, line), 1);
    EXPECT_EQ(book.marketId, "1x169011225");
    auto runner = book.runnerFromId("12053653");
    runner->prices.ladderMutex.lock();
    // The display back table holds a level at key 100 with the recorded size; the display lay side
    // stays empty.
    const BestAvailPrice* display = runner->prices.bestDisplayAvailableToBack().find(100);
    ASSERT_NE(display, nullptr);
    EXPECT_DOUBLE_EQ(display->size, 1.18);
    EXPECT_EQ(runner->prices.bestDisplayAvailableToLay().size(), 0u);
    runner->prices.ladderMutex.unlock();

    // The recorded resubscription delta names runners this book does not have:
    // the walk stops and nothing is added.
    BetfairMarketBook other;
    other.marketId = "1.128076835";
    // This runner has no selection id, so no runner in the delta matches it.
    other.addRunner(BetfairRunner::create());
    const std::string resub =
        book_test::readFile(book_test::dataPath("stream/streaming_mcm_RESUB_DELTA.json"));
    EXPECT_EQ(book_test::applyMarketLine(other, resub), 0);
    EXPECT_EQ(other.runnerCount(), 1u);
}

TEST_F(BookTest, ImageFlagResetsStatusOnlyForAnImage) {
    // "img" counts as an image for true, 1 and "1" only; false, "yes" and an absent member do not.
    const std::pair<std::string, bool> cases[] = {
        {", \"img\": true", true},   {", \"img\": 1", true},        {", \"img\": \"1\"", true},
        {", \"img\": false", false}, {", \"img\": \"yes\"", false}, {"", false},
    };
    for (const auto& c : cases) {
        BetfairMarketBook book;
        // Non-default status and bet delay make the image reset visible.
        book.status = "OPEN";
        book.betDelay = 3;
        // A change with only the id and an "img" member still counts as applied.
        EXPECT_TRUE(book_test::applyMarketChange(book, change(c.first))) << c.first;
        EXPECT_EQ(book.status.empty(), c.second) << c.first;
        // An image empties the status and zeroes the bet delay; any other change leaves both as
        // set.
        EXPECT_EQ(book.betDelay == 0, c.second) << c.first;
    }
}

TEST_F(BookTest, MarketIdsMatchInEitherFormAndBecomeThePageForm) {
    BetfairMarketBook book;
    book.marketId = "1.234";
    // The dotted id matches the book's dotted id, and the book then keeps the "x" form.
    EXPECT_TRUE(book_test::applyMarketChange(book, "{\"id\": \"1.234\", \"tv\": 250.5}"));
    EXPECT_EQ(book.marketId, "1x234");
    EXPECT_DOUBLE_EQ(book.totalMatched, 250.5);
    // A different market number, a different prefix and a missing id are each rejected.
    EXPECT_FALSE(book_test::applyMarketChange(book, "{\"id\": \"1.235\", \"tv\": 1}"));
    EXPECT_FALSE(book_test::applyMarketChange(book, "{\"id\": \"2.234\", \"tv\": 1}"));
    EXPECT_FALSE(book_test::applyMarketChange(book, "{\"tv\": 1}"));
    // The "x" form matches too, so lookups work before and after the rewrite.
    EXPECT_TRUE(book_test::applyMarketChange(book, "{\"id\": \"1x234\", \"tv\": 2}"));
    EXPECT_DOUBLE_EQ(book.totalMatched, 2);
}

TEST_F(BookTest, DefinitionBooleansTimesAndRunnerMerge) {
    // Text values are read case-insensitively as false for "FALSE", "No" and "0"; the empty text
    // counts as true.
    const std::pair<std::string, bool> booleans[] = {
        {"false", false}, {"\"FALSE\"", false}, {"\"No\"", false}, {"\"0\"", false}, {"0", false},
        {"true", true},   {"\"yes\"", true},    {"1", true},       {"\"\"", true},
    };
    // Each value gets a fresh book so one case cannot leak into the next.
    for (const auto& b : booleans) {
        BetfairMarketBook book;
        book_test::applyMarketChange(book,
                                     change(", \"marketDefinition\": {\"crossMatching\": " + b.first + "}"));
        EXPECT_EQ(book.crossMatching, b.second) << b.first;
    }

    BetfairMarketBook book;
    book_test::applyMarketChange(
        book, change(", \"marketDefinition\": {\"marketTime\": \"2016-08-17T18:10:00.000Z\"}"));
    // A full timestamp is converted from GMT to local time in the book's format.
    EXPECT_EQ(book.marketTime, GmtToLocalYYYYMMDDTHHMMSS("2016-08-17T18:10:00.000Z"));
    book_test::applyMarketChange(book, change(", \"marketDefinition\": {\"marketTime\": \"2016-08-17\"}"));
    // A text that is not a full timestamp is stored as given.
    EXPECT_EQ(book.marketTime, "2016-08-17");

    book.addRunner(BetfairRunner::create());
    book.runnerList()[0]->selectionId("11");
    // sortPriority 4 is set before the definition so the merge rule below shows.
    book.runnerList()[0]->sortPriority = 4;
    book_test::applyMarketChange(
        book,
        change(
            ", \"marketDefinition\": {\"betDelay\": 5, \"runners\": [{\"id\": 11, \"status\": \"REMOVED\", "
            "\"sortPriority\": 1, \"adjustmentFactor\": 12.5, \"removalDate\": "
            "\"2020-01-01T10:00:00.000Z\"}, "
            "{\"id\": 12, \"status\": \"ACTIVE\", \"sortPriority\": 2}, {\"status\": \"ACTIVE\"}]}"));
    auto runners = book.runnerList();
    ASSERT_EQ(runners.size(), 2u);  // the entry without an id names no runner
    EXPECT_EQ(runners[0]->status, "REMOVED");
    // An existing runner keeps its own sortPriority; the definition's 1 is not taken over.
    EXPECT_EQ(runners[0]->sortPriority, 4);
    EXPECT_DOUBLE_EQ(runners[0]->adjustmentFactor, 12.5);
    // The removal date is stored as given, without the conversion applied to marketTime.
    EXPECT_EQ(runners[0]->removalDate, "2020-01-01T10:00:00.000Z");
    EXPECT_EQ(runners[1]->selectionId(), "12");
    // A runner created from a definition has no name, since definitions carry none.
    EXPECT_EQ(runners[1]->name, "");
    for (const auto& runner : runners) {
        // The definition's bet delay reaches every runner, old and new, and each runner reports
        // the market's "x" id.
        EXPECT_EQ(runner->betDelay, 5);
        EXPECT_EQ(runner->marketId(), "1x234");
    }
    // A later definition that no longer lists a runner keeps it.
    book_test::applyMarketChange(book, change(", \"marketDefinition\": {\"runners\": [{\"id\": 12}]}"));
    EXPECT_EQ(book.runnerCount(), 2u);
}

TEST_F(BookTest, InPlayStartIsSetOnceWhenTheMarketGoesInPlay) {
    // A fixed clock makes "now" predictable in the in-play start.
    vornClock::setNow(1700000000);
    const std::string inPlayDefinition =
        ", \"marketDefinition\": {\"inPlay\": true, \"marketTime\": \"2023-11-14T22:00:00.000Z\"}";
    BetfairMarketBook first;
    book_test::applyMarketChange(first, change(inPlayDefinition));
    // A book whose first definition is already in play takes the market time as its in-play start.
    EXPECT_EQ(first.inPlayStart, first.marketTime);

    BetfairMarketBook later;
    book_test::applyMarketChange(later, change(", \"marketDefinition\": {\"inPlay\": false}"));
    EXPECT_EQ(later.inPlayStart, "");
    book_test::applyMarketChange(later, change(inPlayDefinition));
    // A switch from not in play to in play stamps the current clock time.
    EXPECT_EQ(later.inPlayStart, NowStringYYYYMMDDTHHMMSS(1700000000));
    vornClock::advance(60);
    // Sixty seconds later a repeated in-play definition is no switch, so the first stamp stays.
    book_test::applyMarketChange(later, change(inPlayDefinition));
    EXPECT_EQ(later.inPlayStart, NowStringYYYYMMDDTHHMMSS(1700000000));

    // An image clears inPlay first, so its in-play definition counts as a switch.
    BetfairMarketBook image;
    book_test::applyMarketChange(image, change(", \"marketDefinition\": {\"inPlay\": false}"));
    book_test::applyMarketChange(image, change(", \"img\": true" + inPlayDefinition));
    // The image arrives after the earlier advance, so its start is the fixed time plus 60.
    EXPECT_EQ(image.inPlayStart, NowStringYYYYMMDDTHHMMSS(1700000060));
    // Restores the real clock so later tests in the process see real time.
    vornClock::useRealTime();
}

TEST_F(BookTest, UnknownRunnerIsSkippedAndTheOtherRunnerChangesApply) {
    BetfairMarketBook book;
    // Three known runners; 999 and 998 never appear in a definition.
    book_test::applyMarketChange(
        book, change(", \"marketDefinition\": {\"runners\": [{\"id\": 11}, {\"id\": 22}, {\"id\": 33}]}"));
    // Unknown selections are reported on stdout, captured here for counting.
    testing::internal::CaptureStdout();
    // The answer says a runner change found no runner; the rest still apply.
    EXPECT_FALSE(book_test::applyMarketChange(
        book, change(", \"marketDefinition\": {\"status\": \"SUSPENDED\"}, \"rc\": [{\"id\": 999}, "
                     "{\"id\": 11, \"ltp\": 3}, {\"id\": 22, \"ltp\": 4.5}]")));
    EXPECT_EQ(book.status, "SUSPENDED");
    EXPECT_EQ(book.runnerFromId("11")->ltp, 3);
    EXPECT_EQ(book.runnerFromId("22")->ltp, 4.5);
    // 999 appears twice in this change and once before, and 998 once.
    EXPECT_FALSE(book_test::applyMarketChange(
        book, change(", \"rc\": [{\"id\": 11, \"ltp\": 3.5}, {\"id\": 999, \"ltp\": 9}, {\"id\": 998}, "
                     "{\"id\": 33, \"ltp\": 7}, {\"id\": 999}]")));
    const std::string debug = testing::internal::GetCapturedStdout();
    EXPECT_EQ(book.runnerFromId("11")->ltp, 3.5);
    EXPECT_EQ(book.runnerFromId("33")->ltp, 7);
    // Unknown selections never create runners.
    EXPECT_EQ(book.runnerCount(), 3u);
    // One debug line per unknown selection, however often it comes.
    const auto lines = [&](const std::string& id) {
        size_t count = 0;
        for (size_t at = debug.find(" " + id + " "); at != std::string::npos;
             at = debug.find(" " + id + " ", at + 1))
            ++count;
        return count;
    };
    // 999 came three times across two changes yet is reported once; 998 once.
    EXPECT_EQ(lines("999"), 1u) << debug;
    EXPECT_EQ(lines("998"), 1u) << debug;

    // Every selection known: the change reports true.
    EXPECT_TRUE(book_test::applyMarketChange(
        book, change(", \"rc\": [{\"id\": 11, \"ltp\": 3}, {\"id\": 22, \"ltp\": 4}]")));
    EXPECT_EQ(book.runnerFromId("22")->ltp, 4);
}

TEST_F(BookTest, RunnerChangeFindsItsSelectionAsAPathLookupWould) {
    // The change's selection is its first member answering "id" (by name or by
    // the local part of a prefixed name), else the first "id" found deeper;
    // its value as a number or as a text, escaped or not.
    struct Case {
        const char* runnerChange;
        const char* selection;  // the runner whose price moves; "" for none
    };
    // The escaped id resolves to the text "33"; 110 matches no runner, so there is no partial
    // match. A prefixed "id" counts by its local part and wins over a later plain "id". A nested
    // "id" counts only when the change has no direct one; "grid", "idx" and ":d" never count.
    const Case cases[] = {
        {"{\"id\": 11, \"ltp\": 3}", "11"},
        {"{\"id\": \"22\", \"ltp\": 3}", "22"},
        {"{\"id\": \"\\u00333\", \"ltp\": 3}", "33"},
        {"{\"id\": 110, \"ltp\": 3}", ""},
        {"{\"ltp\": 3, \"ns:id\": 22}", "22"},
        {"{\"ns:id\": 22, \"id\": 11, \"ltp\": 3}", "22"},
        {"{\"nest\": {\"id\": 33}, \"ltp\": 3}", "33"},
        {"{\"nest\": {\"id\": 33}, \"id\": 11, \"ltp\": 3}", "11"},
        {"{\"grid\": 11, \"ltp\": 3}", ""},
        {"{\"idx\": 11, \":d\": 22, \"ltp\": 3}", ""},
    };
    // Captured only to keep the unknown-selection lines out of the test output.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        BetfairMarketBook book;
        book_test::applyMarketChange(
            book,
            change(", \"marketDefinition\": {\"runners\": [{\"id\": 11}, {\"id\": 22}, {\"id\": 33}]}"));
        const bool found =
            book_test::applyMarketChange(book, change(std::string(", \"rc\": [") + c.runnerChange + "]"));
        // The answer is true only when a selection was found.
        EXPECT_EQ(found, *c.selection != '\0') << c.runnerChange;
        for (const char* id : {"11", "22", "33"}) {
            // Only the found runner's ltp becomes 3; every other runner stays at 0.
            EXPECT_EQ(book.runnerFromId(id)->ltp, std::string(id) == c.selection ? 3 : 0)
                << c.runnerChange << " runner " << id;
            // The lookup never renames a runner.
            EXPECT_EQ(book.runnerFromId(id)->selectionId(), id) << c.runnerChange;
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(BookTest, EmptyRunnerChangeListIsAValidChange) {
    BetfairMarketBook book;
    book_test::applyMarketChange(book, change(", \"marketDefinition\": {\"runners\": [{\"id\": 11}]}"));
    // An empty runner change list does not make the change fail; its market tv still applies.
    EXPECT_TRUE(book_test::applyMarketChange(book, change(", \"tv\": 12.5, \"rc\": []")));
    EXPECT_DOUBLE_EQ(book.totalMatched, 12.5);
    // The recorded line that carries one.
    const auto lines = book_test::readLines(book_test::dataPath("replay/live-capture-1.241629436.txt"));
    ASSERT_GE(lines.size(), 6981u);
    // Index 6980 is the recording's line that carries "rc":[], checked before it is used.
    ASSERT_NE(lines[6980].find("\"rc\":[]"), std::string::npos);
    BetfairMarketBook race;
    // The first line is the image that creates the runners.
    EXPECT_EQ(book_test::applyMarketLine(race, lines[0]), 1);
    EXPECT_EQ(book_test::applyMarketLine(race, lines[6980]), 1);
}

TEST_F(BookTest, MalformedMarketChangesLeaveASoundBook) {
    BetfairMarketBook book;
    // Baseline state that every malformed change below must leave as it is: market tv 10, runner 1
    // with ltp 2.5 and tv 5.
    book_test::applyMarketChange(
        book, change(", \"tv\": 10, \"marketDefinition\": {\"status\": \"OPEN\", \"runners\": "
                     "[{\"id\": 1}]}, \"rc\": [{\"id\": 1, \"ltp\": 2.5, \"tv\": 5}]"));
    const char* hostile[] = {
        ", \"rc\": 5",
        ", \"rc\": [5, \"x\", null, []]",
        ", \"rc\": [{\"id\": {}}]",
        ", \"rc\": [{\"id\": 1, \"atb\": [[1.5], [], [\"a\", \"b\"]], \"batb\": [[99, 1, 1], [-1, 2, 2]], "
        "\"ltp\": "
        "\"Infinity\", \"tv\": \"NaN\"}]",
        ", \"tv\": \"NaN\"",
        ", \"tv\": \"Infinity\"",
        ", \"marketDefinition\": \"x\"",
        ", \"marketDefinition\": {\"runners\": [1, \"two\", null, []]}",
        ", \"marketDefinition\": {\"version\": \"99999999999999999999999\", \"betDelay\": \"x\", "
        "\"marketTime\": "
        "\"garbage-garbage-garbage\"}",
        ", \"img\": {\"nested\": true}",
    };
    // Each answer is ignored; only the book's state afterwards is judged.
    for (const char* members : hostile) book_test::applyMarketChange(book, change(members));
    // Neither "NaN" nor "Infinity" is taken as a traded volume.
    EXPECT_DOUBLE_EQ(book.totalMatched, 10);
    // Definition runner entries without an object id create no runner.
    EXPECT_EQ(book.runnerCount(), 1u);
    auto runner = book.runnerFromId("1");
    ASSERT_NE(runner, nullptr);
    EXPECT_DOUBLE_EQ(runner->ltp, 2.5);
    // The runner's tv may change but must stay finite, so the serializers get no NaN or infinity.
    EXPECT_TRUE(std::isfinite(runner->tv));
    EXPECT_TRUE(strict_json::isValid(book.asJsonDelta()));
    EXPECT_TRUE(strict_json::isValid(book.asJsonMeta()));
}

TEST_F(BookTest, HolderKeepsTheMessageHeader) {
    BetfairMarketBook holder;
    // An empty line is no message.
    EXPECT_FALSE(holder.fromJson(""));
    EXPECT_TRUE(
        holder.fromJson(book_test::readFile(book_test::dataPath("stream/streaming_mcm_SUB_IMAGE.json"))));
    // Header fields of the image line are kept on the holder.
    EXPECT_EQ(holder.requestId, 2);
    EXPECT_EQ(holder.initialClk, "ab34r43r");
    EXPECT_EQ(holder.clk, "AAAAAAAA");
    EXPECT_EQ(holder.conflateMs, 0);
    EXPECT_EQ(holder.heartbeatMs, 5000);
    EXPECT_EQ(holder.publishTime, "1471370159007");
    // The image line set the heartbeat time.
    EXPECT_NE(holder.lastHeartbeat, 0);
    // The holder's book is no market: the change went to the registry.
    EXPECT_EQ(holder.runnerCount(), 0u);

    // Zeroed so the next two lines show which of them set it: the resubscription delta leaves it
    // at zero and the heartbeat sets it.
    holder.lastHeartbeat = 0;
    EXPECT_TRUE(
        holder.fromJson(book_test::readFile(book_test::dataPath("stream/streaming_mcm_RESUB_DELTA.json"))));
    EXPECT_EQ(holder.lastHeartbeat, 0);
    EXPECT_TRUE(
        holder.fromJson(book_test::readFile(book_test::dataPath("stream/streaming_mcm_HEARTBEAT.json"))));
    EXPECT_NE(holder.lastHeartbeat, 0);
    // The heartbeat's clk replaces the earlier one.
    EXPECT_EQ(holder.clk, "APIDAO4EAK8D");

    // Without "op" the line is still read; only the answer is false.
    EXPECT_FALSE(holder.fromJson("{\"id\": 7, \"clk\": \"X\"}"));
    EXPECT_EQ(holder.requestId, 7);
    // A truncated or garbled line changes nothing.
    EXPECT_FALSE(holder.fromJson("{\"op\": \"mcm\", \"id\": 8, \"clk\": \"Y\", \"mc\": [{\"id\": \"1.2\""));
    EXPECT_FALSE(holder.fromJson("not json"));
    EXPECT_EQ(holder.requestId, 7);
    EXPECT_EQ(holder.clk, "X");
}
