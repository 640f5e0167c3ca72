// BetfairNG: the registry of open markets. Opening a market creates its market
// object, loads its catalogue and subscribes it to the market stream; the two
// stream readers reach a market's book through here; the pages' market polls
// get their reply envelopes here.
//
// marketLock guards openMarkets, openMarketIds, activeMarketId and
// earlyOrderChanges. It is held while a book applies a stream change (so the
// lock order is marketLock, then the book's locks), and never across the
// catalogue load, the delay call or a market's JSON.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "foundation/VORNAbort.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornText.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/tools/QLNOrder.h"

namespace {

const char* const kNotOpen = "{ \"respCode\": -1001, \"respMsg\": \"Market not found.\" }";
const std::string kShutDown = std::string("{ \"respCode\": -1001, \"respMsg\": \"") + BetfairNG::kNotLoggedIn + "\" }";
const char* const kInvalidId = "{ \"respCode\": -1001, \"respMsg\": \"Invalid market id.\" }";
const char* const kRefreshed = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";
// The market is open (the page may show it) but Betfair refused its prices.
const char* const kPricesRefused =
    "{ \"respCode\": -1001, \"respMsg\": \"Betfair refused prices for this market (see the messages). It is "
    "open without live prices; open it again to retry.\", \"actionRequired\": \"market-loaded\" }";
const char* const kSeveralLinesText =
    "This market offers a selection on several handicap lines. Quillon cannot yet show or bet on "
    "such lines apart, so the market was not opened.";
const char* const kLoadFailed = "{ \"respCode\": -1001, \"respMsg\": \"Failed to load market.\" }";

// A duration for the user: "10 s", "2.5 s".
std::string secondsText(int milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    const int tenths = milliseconds % 1000 / 100;
    if (tenths != 0) text += "." + std::to_string(tenths);
    return text + " s";
}

std::string actionReply(const char* action) {
    return std::string("{ \"respCode\": 0, \"respMsg\": \"Success\", \"actionRequired\": \"") + action +
           "\" }";
}

// The pages' settings of a market that has none stored, for the id as given.
std::string defaultSettings(const std::string& id) {
    return "{ \"marketId\": \"" + vornJSONEscape(id) + "\", \"gridOrLadder\": \"grid\", \"selections\": [] }";
}

}  // namespace

std::shared_ptr<BetfairMarket> BetfairNG::getBetfairMarket(std::string id) {
    id = asBetfairId(id);
    std::shared_ptr<BetfairMarket> market;
    marketLock.lock();
    auto found = openMarkets.find(id);
    if (found != openMarkets.end()) market = found->second;
    marketLock.unlock();
    return market;
}

std::string BetfairNG::setActiveMarket(const std::string& id) {
    {
        std::lock_guard<VORNRecursiveMutex> held(marketLock);
        activeMarketId = asBetfairId(id);
    }
    return "{ \"respCode\": 0, \"respMsg\": \"Success\", \"activeMarket\": \"" + vornJSONEscape(id) + "\" }";
}

std::string BetfairNG::menuOpenMarket(const std::string& pageId, std::chrono::steady_clock::time_point clicked) {
    return openMarket(pageId, true, clicked);
}

bool BetfairNG::reopenMarket(const std::string& id) {
    openMarket(id, false);
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(id);
    return market && market->isLoaded();
}

std::string BetfairNG::openMarket(const std::string& pageId, bool byPage,
                                  std::chrono::steady_clock::time_point clicked) {
    const std::string id = asBetfairId(pageId);
    // The id names a registry entry for the life of the client and goes into
    // the catalogue request: only the exchange's form is taken.
    if (!isExchangeMarketId(id)) return kInvalidId;

    marketLock.lock();
    const std::string previousActive = activeMarketId;
    if (byPage || activeMarketId.empty()) activeMarketId = id;
    auto found = openMarkets.find(id);
    if (found != openMarkets.end()) {
        const bool active = previousActive == id;
        std::shared_ptr<BetfairMarket> registered = found->second;
        marketLock.unlock();
        // A market whose catalogue did not load is loaded again, with a fresh
        // order image: the reports of its bets found no runner meanwhile.
        if (registered && !registered->isLoaded())
            return loadOpenedMarket(registered, id, true, previousActive, clicked);
        std::shared_ptr<BetfairMarket> holder = streamMarket;
        // A market whose subscription the exchange refused is asked for again.
        if (holder && registered && registered->isSubscriptionRefused()) holder->addMarket(id);
        if (holder && !byPage) holder->requestOrderRefresh();
        return actionReply(active ? "market-already-loaded" : "market-reload");
    }
    // Reports that came before the market's runners are asked for again.
    bool refreshWanted = !byPage;
    auto early = earlyOrderChanges.find(id);
    if (early != earlyOrderChanges.end() && early->second) {
        early->second = false;
        refreshWanted = true;
    }
    std::shared_ptr<BetfairMarket> market = BetfairMarket::create(1, id);
    if (std::shared_ptr<BetfairNG> client = selfReference()) market->setClient(client);
    openMarketIds.push_back(id);
    openMarkets[id] = market;
    marketLock.unlock();
    return loadOpenedMarket(market, id, refreshWanted, previousActive, clicked);
}

std::string BetfairNG::loadOpenedMarket(const std::shared_ptr<BetfairMarket>& market, const std::string& id,
                                        bool refreshWanted, const std::string& previousActive,
                                        std::chrono::steady_clock::time_point clicked) {
    // Every wait of the opening ends by one deadline from the click, the time it
    // waited for a thread included, so an exchange that never answers gives the
    // opening's thread back, and the user an answer, in bounded time.
    const int limitMs = marketLoadLimitMs.load();
    const auto now = std::chrono::steady_clock::now();
    const auto since = clicked == std::chrono::steady_clock::time_point() || clicked > now ? now : clicked;
    const auto deadline = since + std::chrono::milliseconds(limitMs);
    auto leftMs = [&deadline] {
        const auto left = deadline - std::chrono::steady_clock::now();
        return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    };
    // The opening may be given up for a newer one (its thread's abort): its
    // calls end at once, and it asks nothing more.
    const std::shared_ptr<VORNAbort> abort = VORNAbort::current();
    auto goOn = [&] { return leftMs() > 0 && !(abort && abort->aborted()); };
    // A failed load is tried once more: a passing fault (a 503 from a front end)
    // should not leave the market without runners.
    int loaded = goOn() ? market->loadMarket(deadline) : -3;
    if (loaded != 0 && loaded != BetfairMarketBook::kSeveralLines && goOn())
        loaded = market->loadMarket(deadline);
    if (loaded == BetfairMarketBook::kSeveralLines) {
        // Its lines would share one runner's book and bets: the market is
        // refused rather than shown mixed.
        forgetMarket(id, market, previousActive);
        messageLog.addMessage("Open Market", kSeveralLinesText, "red");
        return std::string("{ \"respCode\": -1001, \"respMsg\": \"") + kSeveralLinesText + "\" }";
    }
    if (loaded == 0) {
        bool delayed = false;
        int betDelay = 0;
        if (goOn() && getMarketDelays(id, delayed, betDelay, deadline))
            market->getMarketBook()->setDelayStatus(delayed ? "Market Delayed" : "Market Not Delayed", true,
                                                    delayed);
        else
            market->getMarketBook()->setDelayStatus("Unknown Delay Status", false, false);
    }
    if (market->isLoaded()) {
        if (std::shared_ptr<BetfairMarket> holder = streamMarket) {
            holder->addMarket(id);
            if (refreshWanted) holder->requestOrderRefresh();
            // A live market stream answers the subscription at once: wait for
            // that answer so that a refusal is not answered as a loaded market.
            if (holder->isMarketStreamLive() && goOn())
                market->waitForSubscriptionAnswer(
                    int(std::min<int64_t>(holder->getTiming().openWaitMs, leftMs())), abort.get());
            if (market->isSubscriptionRefused()) return kPricesRefused;
        }
        return actionReply("market-loaded");
    }
    market->logMarketError(NowStringYYYYMMDDHHMMSS(static_cast<time_t>(vornClock::now())) +
                           " - Failed to load market. No point in starting market monitor.");
    if (loaded == -3 && abort && abort->aborted()) {
        const auto waited = std::chrono::steady_clock::now() - since;
        const std::string why =
            "Market " + id + " was not opened: Betfair did not answer its catalogue (listMarketCatalogue) within " +
            secondsText(int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())) +
            ", and its place was given to a newer opening while every place for openings waited on Betfair. "
            "Open it again to retry.";
        messageLog.addMessage("Open Market", why, "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"" + why + "\" }";
    }
    if (loaded == -3 && leftMs() == 0) {
        const std::string why = "Market " + id + " was not opened: Betfair did not answer its catalogue " +
                                "(listMarketCatalogue) within " + secondsText(limitMs) +
                                ". Open it again to retry.";
        messageLog.addMessage("Open Market", why, "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"" + why + "\" }";
    }
    // A failure of the exchange's call (not a missing session, which the login state shows).
    if (loaded <= -3)
        messageLog.addMessage("Open Market",
                              "Quillon could not load market " + id +
                                  " from Betfair: it shows no runners or prices and takes no bets. Open the "
                                  "market again to retry.",
                              "red");
    return kLoadFailed;
}

std::string BetfairNG::toolsRefusal(const std::string& marketId, const QLNOrder& order) {
    if (!order.toolTickOffset().active() && !order.toolStopLoss().active() && !order.toolFillOrKill().active())
        return std::string();
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    if (!market || (book && book->runnerFromId(order.selectionId()))) return std::string();
    return "selection " + order.selectionId() + " is not a runner of market " + asBetfairId(marketId) +
           ", so its take-profit, stop loss or fill-or-kill could not run";
}

void BetfairNG::forgetMarket(const std::string& id, const std::shared_ptr<BetfairMarket>& market,
                             const std::string& previousActive) {
    std::lock_guard<VORNRecursiveMutex> held(marketLock);
    auto found = openMarkets.find(id);
    if (found == openMarkets.end() || found->second != market) return;
    openMarkets.erase(found);
    openMarketIds.erase(std::remove(openMarketIds.begin(), openMarketIds.end(), id), openMarketIds.end());
    if (activeMarketId == id) activeMarketId = previousActive;
}

void BetfairNG::processMarketChange(std::string marketId, vornXMLNodeIterator& change) {
    // The stream names markets in the exchange's form already: nothing to replace then.
    if (marketId.find('x') != std::string::npos) marketId = asBetfairId(marketId);
    marketLock.lock();
    auto found = openMarkets.find(marketId);
    if (found != openMarkets.end() && found->second)
        found->second->getMarketBook()->fromJsonStreamMarketChange(change);
    marketLock.unlock();
}

void BetfairNG::processMarketOrderChange(std::string marketId, vornXMLNodeIterator& change, bool isDelta,
                                         const std::string& account) {
    marketId = asBetfairId(marketId);
    marketLock.lock();
    auto found = openMarkets.find(marketId);
    if (found != openMarkets.end() && found->second)
        found->second->getMarketBook()->fromJsonStreamOrderRunnerChange(change, isDelta, account);
    else if (isExchangeMarketId(marketId))
        earlyOrderChanges[marketId] = true;
    marketLock.unlock();
}

void BetfairNG::processOrderImageLeftOut(const std::map<std::string, std::set<std::string>>& images,
                                         const std::set<std::string>& named, bool wholeAccount,
                                         const std::string& account) {
    // A delta (the stream's usual message) closes nothing: no lock, no work.
    if (images.empty() && !wholeAccount) return;
    std::lock_guard<VORNRecursiveMutex> held(marketLock);
    for (const auto& image : images) {
        auto found = openMarkets.find(asBetfairId(image.first));
        if (found != openMarkets.end() && found->second)
            found->second->getMarketBook()->clearRunnersLeftOut(image.second, account);
    }
    if (!wholeAccount) return;
    std::set<std::string> namedIds;
    for (const std::string& id : named) namedIds.insert(asBetfairId(id));
    for (const auto& open : openMarkets) {
        if (open.second && !namedIds.count(open.first))
            open.second->getMarketBook()->clearRunnersLeftOut({}, account);
    }
}

std::string BetfairNG::asJsonMeta(std::string id) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(id);
    if (!market) return kNotOpen;
    return "{ \"respCode\": 0, \"respMsg\": \"Success\", \"marketMeta\": " + market->asJsonMeta() + " }";
}

std::string BetfairNG::asJsonMeta() {
    return asJsonMeta(getActiveMarketId());
}

std::string BetfairNG::asJsonDelta(std::string id, DeltaPoller poller) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(id);
    if (!market) return kNotOpen;
    return "{ \"respCode\": 0, \"respMsg\": \"Success\", \"marketDelta\": " + market->asJsonDelta(poller) + " }";
}

std::string BetfairNG::asJsonDelta(DeltaPoller poller) {
    if (isShuttingDown()) return kShutDown;
    return asJsonDelta(getActiveMarketId(), poller);
}

std::string BetfairNG::asJsonRefresh() {
    if (std::shared_ptr<BetfairMarket> holder = streamMarket) holder->requestOrderRefresh();
    return kRefreshed;
}

std::string BetfairNG::settings(const std::string& id) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(id);
    if (market) {
        std::string stored = market->settings();
        if (!stored.empty()) return stored;
    }
    return defaultSettings(id);
}

bool BetfairNG::settings(const std::string& id, const std::string& json) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(id);
    if (!market) return false;
    market->settings(json.empty() ? defaultSettings(id) : json);
    return true;
}

std::vector<std::string> BetfairNG::getOpenMarketIds() {
    marketLock.lock();
    std::vector<std::string> ids = openMarketIds;
    marketLock.unlock();
    return ids;
}

std::string BetfairNG::getActiveMarketId() {
    marketLock.lock();
    std::string id = activeMarketId;
    marketLock.unlock();
    return id;
}

bool BetfairNG::hasEarlyOrderChanges(std::string id) {
    id = asBetfairId(id);
    marketLock.lock();
    auto found = earlyOrderChanges.find(id);
    const bool early = found != earlyOrderChanges.end() && found->second;
    marketLock.unlock();
    return early;
}
