// BetfairNG: the market and runner names of the current orders. What is known
// is used at once (names looked up before, or the catalogue of a market open
// in the client); the rest is looked up beside the orders poll, one market at a
// time on a thread of its own, so a poll never waits on a catalogue call: a
// bet of a market not yet named is listed without names until a later poll.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/vornThread.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

void BetfairNG::storeMarketNames(const std::string& marketId, BetfairMarketBook* book) {
    // The start time as the exchange sent it (UTC), so the name begins with its
    // hours and minutes ("2024-05-01T14:30:00.000Z" gives "14:30").
    const std::string start = book->getMarketStartTime();
    const std::string name =
        (start.size() > 11 ? start.substr(11, 5) : std::string()) + " - " + book->getMarketName();
    std::vector<std::pair<std::string, std::string>> runnerNames;  // selection id, name
    {
        std::lock_guard<VORNRecursiveMutex> held(book->runnersLock);
        for (const std::shared_ptr<BetfairRunner>& runner : book->runners) {
            if (runner) runnerNames.emplace_back(runner->selectionId(), runner->name);
        }
    }
    std::lock_guard<VORNMutex> held(namesLock);
    marketNames[marketId] = name;
    for (const auto& runner : runnerNames) selectionNames[runner.first] = runner.second;
}

BetfairNG::NamesLookup BetfairNG::loadMarketNames(const std::string& marketId) {
    // A temporary market of this lookup alone: its catalogue gives the names.
    std::shared_ptr<BetfairMarket> market = BetfairMarket::create(1, marketId);
    if (std::shared_ptr<BetfairNG> client = selfReference()) market->setClient(client);
    const int loaded = market->loadMarket();
    // Not logged in, no connection, or the call failed on the way (a time-out
    // of a hung exchange among them): nothing was learnt about the market.
    if (loaded == -1 || loaded == -2 || loaded == -3) return NamesLookup::kNoAnswer;
    if (loaded != 0) return NamesLookup::kNoNames;
    storeMarketNames(marketId, market->getMarketBook());
    return NamesLookup::kNamed;
}

void BetfairNG::nameOrders(std::vector<BetfairOrder>& orders) {
    std::vector<std::string> unnamed;
    for (BetfairOrder& order : orders) {
        bool named = false;
        {
            std::lock_guard<VORNMutex> held(namesLock);
            named = marketNames.count(order.marketId) > 0;
        }
        if (!named) {
            // A market open in the client has its catalogue already.
            std::shared_ptr<BetfairMarket> open = getBetfairMarket(order.marketId);
            named = open && open->isLoaded();
            if (named) storeMarketNames(order.marketId, open->getMarketBook());
        }
        if (!named) {
            unnamed.push_back(order.marketId);
            continue;
        }
        std::lock_guard<VORNMutex> held(namesLock);
        order.marketName = marketNames[order.marketId];
        auto selection = selectionNames.find(order.selectionId);
        if (selection != selectionNames.end()) order.selectionName = selection->second;
    }
    if (!unnamed.empty()) lookUpNamesLater(unnamed);
}

void BetfairNG::lookUpNamesLater(const std::vector<std::string>& marketIds) {
    {
        std::lock_guard<VORNMutex> held(namesLock);
        for (const std::string& id : marketIds) {
            if (marketNames.count(id) == 0) namesWanted.insert(id);
        }
        if (namesWanted.empty() || namesLookupRunning) return;
        namesLookupRunning = true;
    }
    // The thread holds the client until its last lookup is done.
    std::shared_ptr<BetfairNG> client = selfReference();
    if (client && vornStartThread("qln-names", [client] { client->lookUpWantedNames(); })) return;
    std::lock_guard<VORNMutex> held(namesLock);
    namesLookupRunning = false;  // the next poll tries again
}

void BetfairNG::lookUpWantedNames() {
    for (;;) {
        std::string id;
        {
            std::lock_guard<VORNMutex> held(namesLock);
            if (namesWanted.empty() || shuttingDown.load()) {
                namesLookupRunning = false;
                return;
            }
            id = *namesWanted.begin();
        }
        const NamesLookup found = loadMarketNames(id);
        std::lock_guard<VORNMutex> held(namesLock);
        // A market the exchange answered without names keeps empty names and is
        // not tried again; one it did not answer stays unnamed, and the next
        // poll that lists its bets asks again (one call at a time).
        if (found == NamesLookup::kNoNames) marketNames.emplace(id, std::string());
        namesWanted.erase(id);
    }
}
