// Recorded market streams replayed through the ladders, checked against a
// plain reference that follows the ladder rules literally (ordered maps, a
// re-sorted price list, a linear change list) and against hand-read values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"

namespace {

using ladder_test::LadderReplay;
using ladder_test::ScopedRate;

// Reference for one selection: every table the ladders keep, rebuilt the plain way from the same
// runner changes, with sizes scaled by rate.
struct ReferenceLadder {
    double rate = 1;
    // Ten best-available levels per side, indexed by level number.
    std::vector<BestAvailPrice> batb, batl;
    // Display-depth levels keyed by price, each keeping its level number.
    std::map<double, BestAvailPrice> bdatb, bdatl;
    // Full ladders and traded volume as price to scaled size, held in ascending price order.
    std::map<double, double> atb, atl, trd;
    // Prices changed since the last JSON poll, listed once each in first-change order.
    std::vector<double> atbChanges, atlChanges, trdChanges;

    // Ten empty rows whose level fields run 0 to 9, so unset levels still compare equal to the
    // ladders' rows.
    static void resetLevels(std::vector<BestAvailPrice>& levels) {
        levels.assign(10, BestAvailPrice{});
        for (int i = 0; i < 10; ++i) levels[i].level = i;
    }
    // Clears every table but not the change lists; only the JSON poll empties those.
    void zap() {
        resetLevels(batb);
        resetLevels(batl);
        bdatb.clear(), bdatl.clear(), atb.clear(), atl.clear(), trd.clear();
    }
    void level(std::vector<BestAvailPrice>& levels, const std::vector<double>& v) {
        // Keeps both sides at ten rows even when level runs without apply's zap.
        if (batl.empty()) resetLevels(batl);
        if (batb.empty()) resetLevels(batb);
        // An entry needs level, price and size, and a level outside 0 to 9 is ignored.
        if (v.size() < 3) return;
        int index = static_cast<int>(v[0]);
        if (index < 0 || index > 9) return;
        if (v[2] > 0.001) {
            levels[index].price = v[1];
            levels[index].size = v[2] * rate;
        } else {
            for (int i = index; i < 10; ++i) levels[i] = BestAvailPrice{double(i), 0, 0};
        }
    }
    // Entries are [level, price, size]. A size above 0.001 stores the price with its level;
    // otherwise the price is erased.
    void display(std::map<double, BestAvailPrice>& table, const std::vector<double>& v) {
        if (v.size() < 3) return;
        if (v[2] > 0.001)
            table[v[1]] = BestAvailPrice{v[0], v[1], v[2] * rate};
        else
            table.erase(v[1]);
    }
    // Entries are [price, size]. The price joins the change list once, found by linear search. A
    // size of zero or more is stored, and only a negative size erases the price.
    void ladder(std::map<double, double>& table, std::vector<double>& changes, const std::vector<double>& v) {
        if (v.size() < 2) return;
        if (std::find(changes.begin(), changes.end(), v[0]) == changes.end()) changes.push_back(v[0]);
        if (v[1] >= 0)
            table[v[0]] = v[1] * rate;
        else
            table.erase(v[0]);
    }
    void apply(vornXMLNode* change, bool isImage) {
        // An image, or the selection's first change, starts from empty tables.
        if (isImage || batb.empty() || batl.empty()) zap();
        std::vector<double> v;
        // Each member of the change is one entry. Its children are read as numbers into v, and any
        // that fails getValue stays 0. The key picks the table, and unknown keys are ignored.
        for (vornXMLNodeIterator it(change); it.cell; it++) {
            v.clear();
            for (vornXMLNodeIterator m(it.second()); m.cell; m++) {
                double value = 0;
                m.second()->getValue(value);
                v.push_back(value);
            }
            const vornQuickString& key = it.first();
            if (key.compare("atb") == 0) ladder(atb, atbChanges, v);
            if (key.compare("atl") == 0) ladder(atl, atlChanges, v);
            if (key.compare("trd") == 0) ladder(trd, trdChanges, v);
            if (key.compare("batb") == 0) level(batb, v);
            if (key.compare("batl") == 0) level(batl, v);
            if (key.compare("bdatb") == 0) display(bdatb, v);
            if (key.compare("bdatl") == 0) display(bdatl, v);
        }
    }

    // Lists each changed price with its current scaled size, or 0 once removed. It then empties
    // the change list, so the next poll holds only newer changes.
    static std::string changesJson(const std::map<double, double>& table, std::vector<double>& changes) {
        std::string out = "[";
        for (size_t i = 0; i < changes.size(); ++i) {
            auto held = table.find(changes[i]);
            double size = held == table.end() ? 0 : held->second;
            out += std::string(i ? "," : "") + "{ \"price\": \"" + AsLtp(changes[i]) + "\", \"volume\": \"" +
                   AsLadderMoney(size) + "\" }";
        }
        changes.clear();
        return out + "]";
    }
    // Lays come before backs, then traded volume, and each call consumes all three change lists.
    std::string ladderJson() {
        std::string lays = changesJson(atl, atlChanges);
        std::string backs = changesJson(atb, atbChanges);
        return "{ \"lays\": " + lays + ", \"backs\": " + backs +
               ", \"tvs\": " + changesJson(trd, trdChanges) + ", \"hedge\": [] }";
    }
    static std::string gridArray(const std::vector<BestAvailPrice>& levels) {
        std::string out = "[";
        // Rows without a price or size are left out. A comma is added only once the array holds
        // more than its opening bracket.
        for (const BestAvailPrice& l : levels)
            if (l.price > 0 && l.size > 0)
                out += std::string(out.size() > 1 ? ", " : "") + "{ \"price\": \"" + AsLtp(l.price) +
                       "\", \"amount\": \"" + AsLadderMoney(l.size) + "\" }";
        return out + "]";
    }
    std::string gridJson() const {
        return "{ \"bestBacks\": " + gridArray(batb) + ", \"bestLays\": " + gridArray(batl) + "}";
    }
    // Sums the top three back levels priced no lower than two ticks under the best back price, and
    // the top three lay levels priced no higher than three ticks over it. It returns the back
    // share as a percentage: 30 back and 10 lay give 75. Nothing summed gives 0.
    double layWeight() const {
        if (batb.empty()) return 0;
        double p = batb[0].price, b = 0, l = 0;
        for (int i = 0; i < 3; ++i) {
            if (batb[i].price >= LtpPlusTicks(p, -2)) b += batb[i].size;
            if (batl[i].price <= LtpPlusTicks(p, 3)) l += batl[i].size;
        }
        return b + l > 0 ? 100 * b / (b + l) : 0;
    }
};

using PriceSizes = std::vector<std::pair<double, double>>;

// Flattens a ladder table to price and size pairs in its own iteration order, which must match the
// map's ascending order.
PriceSizes sizes(const BetfairPriceTable<BetfairPriceVolume>& table) {
    PriceSizes out;
    out.reserve(table.size());
    for (const BetfairPriceVolume& entry : table) out.emplace_back(entry.price, entry.size);
    return out;
}

PriceSizes sizes(const std::map<double, double>& table) {
    return PriceSizes(table.begin(), table.end());
}

// Level, price and size triples, so whole rows compare, level number included.
std::vector<double> rows(const std::vector<BestAvailPrice>& levels) {
    std::vector<double> out;
    for (const BestAvailPrice& l : levels) out.insert(out.end(), {l.level, l.price, l.size});
    return out;
}

std::vector<double> rows(const BetfairPriceTable<BestAvailPrice>& table) {
    std::vector<double> out;
    for (const BestAvailPrice& l : table) out.insert(out.end(), {l.level, l.price, l.size});
    return out;
}

std::vector<double> rows(const std::map<double, BestAvailPrice>& table) {
    std::vector<double> out;
    for (const auto& entry : table)
        out.insert(out.end(), {entry.second.level, entry.second.price, entry.second.size});
    return out;
}

// Replays `file` through the ladders and the reference side by side, comparing
// the changed selections' tables after every line, and every selection's tables
// and pages' JSON every `pollEvery` lines.
// Counts the runner changes applied into `changes`.
void replayAgainstReference(const char* file, double rate, int pollEvery, LadderReplay& replay,
                            int& changes) {
    // Holds the rate for the whole replay, so the ladders scale sizes the same way the reference
    // does.
    ScopedRate scoped(rate);
    std::map<std::string, ReferenceLadder> reference;
    vornXMLDoc doc;
    changes = 0;
    int lineNumber = 0;
    for (const std::string& line : ladder_test::readLines(ladder_test::replayPath(file))) {
        ++lineNumber;
        // Only lines carrying runner changes are parsed; the others are skipped but still count
        // toward the poll interval.
        if (line.find("\"rc\"") == std::string::npos) continue;
        EXPECT_TRUE(doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()))) << lineNumber;
        // Selections changed on this line, compared right after it even when it is not a poll
        // line.
        std::set<std::string> touched;
        for (const ladder_test::RunnerChange& change : ladder_test::runnerChanges(doc)) {
            touched.insert(change.selectionId);
            ladder_test::ReplaySelection& selection = replay.selection(change.selectionId);
            ladder_test::applyRunnerChange(change.node, change.isImage, selection.prices,
                                           selection.startingPrices);
            ReferenceLadder& expected = reference[change.selectionId];
            expected.rate = rate;
            expected.apply(change.node, change.isImage);
            ++changes;
        }
        // On a poll line every selection seen so far is compared, untouched ones included, and the
        // JSON is taken.
        bool poll = lineNumber % pollEvery == 0;
        for (auto& [id, expected] : reference) {
            if (!poll && !touched.count(id)) continue;
            BetfairExchangePrices& prices = replay.selection(id).prices;
            // The reference holds the changes since the previous poll alone.
            prices.repeatChangesForMs(-1);
            SCOPED_TRACE(std::string(file) + " line " + std::to_string(lineNumber) + " selection " + id);
            // ASSERT ends the replay at the first mismatch, and the trace names the file, line and
            // selection.
            ASSERT_EQ(sizes(prices.availableToBack()), sizes(expected.atb));
            ASSERT_EQ(sizes(prices.availableToLay()), sizes(expected.atl));
            ASSERT_EQ(sizes(prices.tradedVolume()), sizes(expected.trd));
            ASSERT_EQ(rows(prices.bestAvailableToBack()), rows(expected.batb));
            ASSERT_EQ(rows(prices.bestAvailableToLay()), rows(expected.batl));
            ASSERT_EQ(rows(prices.bestDisplayAvailableToBack()), rows(expected.bdatb));
            ASSERT_EQ(rows(prices.bestDisplayAvailableToLay()), rows(expected.bdatl));
            if (poll) {
                // Both sides empty their change lists here, so the ladder JSON must be taken on
                // the same lines in both.
                ASSERT_EQ(prices.getLadderChanges("[]"), expected.ladderJson());
                ASSERT_EQ(prices.getGridChanges(), expected.gridJson());
                ASSERT_DOUBLE_EQ(prices.layWeight(), expected.layWeight());
                double total = prices.backWeight() + prices.layWeight();
                ASSERT_TRUE(total == 0 || std::abs(total - 100) < 1e-9) << total;
            }
        }
    }
}

// Polls every third line at rate 1. The market has six runners and more than 500 runner changes.
TEST(BetfairExchangePricesReplay, GreyhoundMarketWithDisplayDepth) {
    LadderReplay replay;
    int changes = 0;
    replayAgainstReference("1.197931750", 1.0, 3, replay, changes);
    EXPECT_GT(changes, 500);
    ASSERT_EQ(replay.all().size(), 6u);
}

TEST(BetfairExchangePricesReplay, GreyhoundOpeningLinesByHand) {
    // The hand-read sizes below already include the scaling by rate 2.
    ScopedRate rate(2.0);
    std::vector<std::string> lines = ladder_test::readLines(ladder_test::replayPath("1.197931750"));
    ASSERT_GE(lines.size(), 2u);
    LadderReplay replay;
    // The opening line changes all six runners.
    EXPECT_EQ(replay.applyLine(lines[0]), 6);
    BetfairExchangePrices& prices = replay.selection("42930960").prices;
    prices.repeatChangesForMs(-1);
    EXPECT_EQ(prices.availableToBack().size(), 33u);
    EXPECT_EQ(prices.availableToBack().find(8.8)->size, 37.24);
    EXPECT_EQ(prices.availableToBack().find(1.01)->size, 26004);
    EXPECT_EQ(prices.availableToLay().prices().back(), 1000);
    EXPECT_EQ(prices.tradedVolume().find(9.2)->size, 194);
    const BestAvailPrice* best = prices.bestDisplayAvailableToLay().find(9);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->level, 0);
    EXPECT_EQ(best->size, 10.9);
    EXPECT_EQ(prices.bestDisplayAvailableToBack().size(), 10u);
    // This market sends no best-available levels: the grid stays empty.
    EXPECT_EQ(prices.getGridChanges(), R"({ "bestBacks": [], "bestLays": []})");

    // Empties the change lists left by the first line, so the JSON below shows only the second
    // line's changes.
    prices.getLadderChanges("[]");
    EXPECT_EQ(replay.applyLine(lines[1]), 6);
    EXPECT_EQ(prices.availableToBack().find(8.8)->size, 41.24);
    EXPECT_EQ(prices.bestDisplayAvailableToBack().find(8.8)->size, 41.24);
    // Ladder volumes are written as whole amounts: 41.24 appears as 41.
    EXPECT_EQ(
        prices.getLadderChanges("[]"),
        R"({ "lays": [{ "price": "9.6", "volume": "21" }], "backs": [{ "price": "8.8", "volume": "41" }], )"
        R"("tvs": [], "hedge": [] })");
    // The same line also changed another runner's traded volume.
    EXPECT_EQ(replay.selection("44331354").prices.tradedVolume().find(70)->size, 8.34);
}

// A longer capture that sends best-available levels, polled every seventh line at rate 1.25 across
// nine runners.
TEST(BetfairExchangePricesReplay, LiveCaptureWithBestLevels) {
    LadderReplay replay;
    int changes = 0;
    replayAgainstReference("live-capture-1.241629436.txt", 1.25, 7, replay, changes);
    EXPECT_GT(changes, 10000);
    EXPECT_EQ(replay.all().size(), 9u);
}

}  // namespace
