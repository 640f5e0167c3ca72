// Feeds arbitrary text to the navigation menu's readers as a hostile or broken
// exchange might send it: the index build, a sport's menu JSON from the top, and
// the card market objects and race times of every listed race and fixture. Every
// JSON written for the pages must stay valid whatever the names hold.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "exchange/client/BetfairMenuIndex.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornXMLDoc.h"
#include "tests/support/StrictJson.h"

namespace {
constexpr int64_t kNow = 1607601600;  // 2020-12-10T12:00:00Z

void requireValid(const std::string& json) {
    if (!json.empty() && !strict_json::isValid(json)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh client for every input, so nothing lives on between inputs.
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::unique_ptr<vornXMLDoc> document(new vornXMLDoc());
    document->parseXMLFromCString(text.c_str(), long(text.size()));
    std::unique_ptr<BetfairMenuIndex> index = BetfairMenuIndex::build(std::move(document), kNow);
    if (index) {
        for (const auto* list : {&index->horseRaceIds(), &index->greyhoundRaceIds(),
                                 &index->soccerFixtureIds(), &index->tennisFixtureIds()}) {
            for (const std::string& id : *list) {
                vornXMLNode* node = index->node(id);
                if (!node) std::abort();  // every listed id is indexed
                client->raceAverageTime(node);
                for (vornXMLNodeIterator it(node); it.cell; it++)
                    requireValid(client->raceMarketAsJson(it.second(), "0"));
            }
        }
    }

    // The same text through the client; the sport menu from the top is rendered
    // only for a menu (without one it would start a reload).
    std::unique_ptr<vornXMLDoc> copy(new vornXMLDoc());
    copy->parseXMLFromCString(text.c_str(), long(text.size()));
    if (client->createIdToMenuMap(std::move(copy))) requireValid(client->menuJsonSport("ROOT"));
    return 0;
}
