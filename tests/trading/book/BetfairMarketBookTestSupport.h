// Test support for the market book tests and benchmark: reading recorded
// exchange data, feeding market changes and order runner changes straight to
// one book (as the exchange client's registry does), a catalogue fill from a
// JSON text, and waiting for the runners' threads.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "support/TestPaths.h"

namespace book_test {

inline std::string dataPath(const std::string& relative) {
    return test_paths::exchangeData() + "/" + relative;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The non-empty lines of a file, without CR or LF.
inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Parses `json` (one object) and hands its root to `reader`; false when it
// does not parse.
inline bool withRoot(const std::string& json, const std::function<void(vornXMLNode*)>& reader) {
    vornXMLDoc doc;
    if (!doc.parseJSONFromCString(json.c_str(), static_cast<long>(json.size())) || !doc.root) return false;
    reader(doc.root);
    return true;
}

// Applies every market change of one market stream line to `book`, whatever
// its market id (the registry's routing, without the registry). Returns the
// number of changes the book applied.
inline int applyMarketLine(BetfairMarketBook& book, const std::string& line) {
    int applied = 0;
    withRoot(line, [&](vornXMLNode* root) {
        for (vornXMLNodeIterator it(root); it.cell; it++) {
            if (it.first().compare("mc") != 0) continue;
            vornXMLNodeIterator change(it.second());
            if (book.fromJsonStreamMarketChange(change)) ++applied;
        }
    });
    return applied;
}

// Applies one market change object (the members of one "mc" element).
inline bool applyMarketChange(BetfairMarketBook& book, const std::string& change) {
    bool result = false;
    withRoot(change, [&](vornXMLNode* root) {
        vornXMLNodeIterator it(root);
        result = book.fromJsonStreamMarketChange(it);
    });
    return result;
}

// Applies one order runner change object (the members of one "orc" element),
// as the order stream of `account`'s session brings it ("" not named).
inline bool applyOrderRunnerChange(BetfairMarketBook& book, const std::string& change, bool isDelta,
                                   const std::string& account = std::string()) {
    bool result = false;
    withRoot(change, [&](vornXMLNode* root) {
        vornXMLNodeIterator it(root);
        result = book.fromJsonStreamOrderRunnerChange(it, isDelta, account);
    });
    return result;
}

// Fills `book` from one catalogue element given as a JSON object text.
inline int loadCatalogue(BetfairMarketBook& book, const std::string& element, const std::string& marketId) {
    int result = -100;
    withRoot(element, [&](vornXMLNode* root) { result = book.fromJsonCatalogue(root, marketId); });
    return result;
}

// Waits (at most five seconds) until no runner thread runs.
inline bool waitForRunnerThreads() {
    for (int i = 0; i < 5000; ++i) {
        if (BetfairRunner::automationThreadsRunning() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return BetfairRunner::automationThreadsRunning() == 0;
}

// A process-wide exchange client for the runners' exchange rate (1.0 without
// an account) and the registry; the runners' price-change threads are waited
// for when the test ends.
class BookTest : public ::testing::Test {
protected:
    void SetUp() override { client = BetfairNG::instance(); }
    void TearDown() override { EXPECT_TRUE(waitForRunnerThreads()); }

    std::shared_ptr<BetfairNG> client;
};

}  // namespace book_test
