// One thread applies a recorded market stream while another polls the pages'
// JSON of the same ladders, as the stream thread and the bridge do. Every
// change must reach the pages: the last volume a poll delivered for each price
// equals the ladder's final size there.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"

namespace {

// What the pages know: side + price text -> last volume text.
using PageView = std::map<std::string, std::string>;

void absorbDelta(const std::string& json, PageView& view) {
    vornXMLDoc doc;
    ASSERT_TRUE(doc.parseJSONFromCString(json.c_str(), static_cast<long>(json.size()))) << json;
    for (vornXMLNodeIterator it(doc.root); it.cell; it++) {
        std::string side = it.first().AsString();
        if (side == "hedge") continue;
        std::string price = it.second()->find("price")->getValue();
        if (price.empty()) continue;  // an empty array
        view[side + " " + price] = it.second()->find("volume")->getValue();
    }
}

void expectViewMatches(const PageView& view, const char* side,
                       const BetfairPriceTable<BetfairPriceVolume>& table) {
    std::map<std::string, std::string> held;
    for (const BetfairPriceVolume& entry : table) held[AsLtp(entry.price)] = AsLadderMoney(entry.size);
    for (const auto& [price, volume] : held) {
        auto seen = view.find(std::string(side) + " " + price);
        ASSERT_NE(seen, view.end()) << side << " " << price << " never reached the pages";
        EXPECT_EQ(seen->second, volume) << side << " " << price;
    }
    std::string prefix = std::string(side) + " ";
    for (const auto& [key, volume] : view) {
        if (key.compare(0, prefix.size(), prefix) == 0 && !held.count(key.substr(prefix.size()))) {
            EXPECT_EQ(volume, "") << key << " left the ladder but the pages still show it";
        }
    }
}

TEST(BetfairExchangePricesThreads, StreamChangesWhilePagesPoll) {
    ladder_test::ScopedRate rate(1.25);
    std::vector<std::string> lines =
        ladder_test::readLines(ladder_test::replayPath("live-capture-1.241629436.txt"));
    ASSERT_GT(lines.size(), 1000u);

    ladder_test::LadderReplay replay;
    ASSERT_EQ(replay.applyLine(lines[0]), 9);  // the image creates every selection
    std::vector<BetfairExchangePrices*> ladders;
    for (const auto& entry : replay.all()) ladders.push_back(&entry.second->prices);
    std::vector<PageView> views(ladders.size());

    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        for (size_t i = 1; i < lines.size(); ++i) replay.applyLine(lines[i]);
        streaming = false;
    });
    int polls = 0;
    auto pollAll = [&] {
        for (size_t i = 0; i < ladders.size(); ++i) {
            absorbDelta(ladders[i]->getLadderChanges("[]"), views[i]);
            std::string grid = ladders[i]->getGridChanges();
            EXPECT_EQ(grid.compare(0, 16, "{ \"bestBacks\": ["), 0) << grid;
            double total = ladders[i]->backWeight() + ladders[i]->layWeight();
            EXPECT_TRUE(total == 0 || std::abs(total - 100) < 1e-9) << total;
        }
        ++polls;
    };
    while (streaming) pollAll();
    stream.join();
    pollAll();  // what changed after the last concurrent poll
    EXPECT_GT(polls, 1);

    for (size_t i = 0; i < ladders.size(); ++i) {
        ladders[i]->ladderMutex.lock();
        expectViewMatches(views[i], "lays", ladders[i]->availableToLay());
        expectViewMatches(views[i], "backs", ladders[i]->availableToBack());
        expectViewMatches(views[i], "tvs", ladders[i]->tradedVolume());
        ladders[i]->ladderMutex.unlock();
    }
}

}  // namespace
