// Test support for the price-ladder tests and the ladder benchmark: parsing a
// small JSON text and handing its entries to a reader, an exchange-rate
// provider a test can set, and a stand-in for the runner that applies recorded
// market-stream lines to one ladder per selection the way the runner does.
#pragma once

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "exchange/model/BetfairExchangeRate.h"
#include "exchange/model/BetfairStartingPrices.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "tests/support/TestPaths.h"

namespace ladder_test {

// The rate answered by testRateProvider; tests set it before building ladders.
inline std::atomic<double>& testRate() {
    static std::atomic<double> rate{1.0};
    return rate;
}
inline double testRateProvider() {
    return testRate().load();
}

// Registers testRateProvider with `rate` for the life of the object.
class ScopedRate {
public:
    explicit ScopedRate(double rate) {
        testRate().store(rate);
        setBetfairExchangeRateProvider(&testRateProvider);
    }
    ~ScopedRate() { setBetfairExchangeRateProvider(nullptr); }
    ScopedRate(const ScopedRate&) = delete;
    ScopedRate& operator=(const ScopedRate&) = delete;
};

// Parses `json` (an object such as {"atb":[[2.5,10],[2.4,5]]}) and calls
// `reader(iterator)` once for each member node of the root, in order, with the
// iterator positioned on it. Returns each call's result; empty when the text
// does not parse.
template <typename Reader>
std::vector<bool> readEntries(const std::string& json, Reader reader) {
    vornXMLDoc doc;
    std::vector<bool> results;
    if (!doc.parseJSONFromCString(json.c_str(), static_cast<long>(json.size())) || !doc.root) return results;
    for (vornXMLNodeIterator it(doc.root); it.cell; it++) results.push_back(reader(it));
    return results;
}

// The ladders of one selection, as the runner keeps them.
struct ReplaySelection {
    BetfairExchangePrices prices;
    BetfairStartingPrices startingPrices;
};

// Hands one entry (the iterator positioned on it) to the reader for its key, as
// the runner does; false for a key no ladder reads or when the reader refuses it.
inline bool applyEntry(vornXMLNodeIterator& it, bool isImage, BetfairExchangePrices& prices,
                       BetfairStartingPrices& startingPrices) {
    const vornQuickString& name = it.first();
    if (name.compare("atb") == 0) return prices.fromJsonStreamAvailableToBack(it);
    if (name.compare("atl") == 0) return prices.fromJsonStreamAvailableToLay(it);
    if (name.compare("trd") == 0) return prices.fromJsonStreamTradedVolume(it);
    if (name.compare("batb") == 0) return prices.fromJsonStreamBestAvailableToBack(it, isImage);
    if (name.compare("batl") == 0) return prices.fromJsonStreamBestAvailableToLay(it, isImage);
    if (name.compare("bdatb") == 0) return prices.fromJsonStreamBestDisplayAvailableToBack(it);
    if (name.compare("bdatl") == 0) return prices.fromJsonStreamBestDisplayAvailableToLay(it);
    if (name.compare("spb") == 0) return startingPrices.fromJsonStreamStartingPriceBack(it);
    if (name.compare("spl") == 0) return startingPrices.fromJsonStreamStartingPriceLay(it);
    if (name.compare("spn") == 0) return startingPrices.fromJsonStreamNearPrice(it);
    if (name.compare("spf") == 0) return startingPrices.fromJsonStreamFarPrice(it);
    return false;
}

// Applies one runner change ("rc" element) the way the runner does: under the
// ladder lock, zapping first for an image or while the level lists are
// missing, then each member by its name. Returns how many members were handed on.
inline int applyRunnerChange(vornXMLNode* change, bool isImage, BetfairExchangePrices& prices,
                             BetfairStartingPrices& startingPrices) {
    int entries = 0;
    prices.ladderMutex.lock();
    if (isImage || !prices.hasBestAvailable()) prices.zapBestAvailable();
    for (vornXMLNodeIterator it(change); it.cell; it++) {
        applyEntry(it, isImage, prices, startingPrices);
        ++entries;
    }
    prices.ladderMutex.unlock();
    return entries;
}

// A parsed stream line's runner changes: (selection id, image flag, node).
struct RunnerChange {
    std::string selectionId;
    bool isImage;
    vornXMLNode* node;
};

// The runner changes of a parsed market-change message, in order. Nodes are
// valid while `doc` is.
inline std::vector<RunnerChange> runnerChanges(vornXMLDoc& doc) {
    std::vector<RunnerChange> out;
    if (!doc.root) return out;
    for (vornXMLNodeIterator market(doc.root); market.cell; market++) {
        if (market.first().compare("mc") != 0) continue;
        bool isImage = false;
        market.second()->find("img")->getValue(isImage);
        for (vornXMLNodeIterator member(market.second()); member.cell; member++) {
            if (member.first().compare("rc") != 0) continue;
            std::string id = member.second()->find("id")->getValue();
            if (!id.empty()) out.push_back({id, isImage, member.second()});  // "rc":[] has none
        }
    }
    return out;
}

// Ladders by selection id, fed with whole stream lines.
class LadderReplay {
public:
    // Applies every runner change of one line; returns how many there were.
    int applyLine(const std::string& line) {
        if (!doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()))) return 0;
        int count = 0;
        for (const RunnerChange& change : runnerChanges(doc)) {
            ReplaySelection& selection = this->selection(change.selectionId);
            applyRunnerChange(change.node, change.isImage, selection.prices, selection.startingPrices);
            ++count;
        }
        return count;
    }

    ReplaySelection& selection(const std::string& id) {
        std::unique_ptr<ReplaySelection>& slot = selections[id];
        if (!slot) slot = std::make_unique<ReplaySelection>();
        return *slot;
    }
    const std::map<std::string, std::unique_ptr<ReplaySelection>>& all() const { return selections; }

private:
    vornXMLDoc doc;
    std::map<std::string, std::unique_ptr<ReplaySelection>> selections;
};

// The lines of a recorded stream file (empty lines dropped).
inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

inline std::string replayPath(const char* name) {
    return test_paths::exchangeData() + "/replay/" + name;
}

}  // namespace ladder_test
