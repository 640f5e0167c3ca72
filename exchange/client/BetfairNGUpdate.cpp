// The order half's updates: the persistence change of unmatched bets (one
// updateOrders call) and the pages' tool update of a runner's stop entry,
// tick offset and stop loss.
#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace {

// Seconds allowed for the updateOrders call.
constexpr int kUpdateTimeoutSeconds = 15;

}  // namespace

// ---- persistence ------------------------------------------------------------------

std::string BetfairNG::persistBet(vornXMLDoc& document) {
    std::string marketId, persistence;
    std::vector<std::string> betIds;
    // Each item's marketId and persistence overwrite the previous item's values, so the last item
    // decides them for every bet; the betIds of all items are collected.
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(
            item, {{"marketId", marketId},
                   {"persistence", persistence},
                   {"betId", [&](vornXMLNode* node) { betIds.push_back(node->getValue()); }}});
    });
    // The values are captured by copy and the work runs on a separate order thread, so the success
    // reply only says the request was taken, not that the exchange applied it.
    startOrderThread("qln-persist", [marketId, betIds, persistence](BetfairNG& client) {
        client.persistBetsBG(marketId, betIds, persistence);
    });
    return order_detail::kSuccessReply;
}

void BetfairNG::persistBetsBG(std::string marketId, std::vector<std::string> betIds,
                              std::string persistence) {
    if (marketId.empty() || betIds.empty()) return;
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) return;
    // Every bet is taken to be on the runner of the first one.
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromBetId(betIds.front());
    // The runner comes from the first bet id only; if that bet is unknown, nothing is sent, even
    // when later ids are known.
    if (!runner) return;
    std::vector<std::string> known;
    for (const std::string& id : betIds) {
        std::shared_ptr<QLNOrder> order = runner->betFromId(id);
        // Ids the runner does not know are dropped, so only its own bets reach updateOrders.
        if (!order) continue;
        order_detail::RunnerHold hold(runner.get());
        known.push_back(order->betId());
    }
    // When no id is known, persistBets returns at its empty-list check.
    persistBets(marketId, known, persistence);
}

std::string BetfairNG::makeUpdatePersistenceBet(const std::string& betId, const std::string& persistence) {
    // Example: betId "42", persistence "lapse" gives {"betId": "42", "newPersistenceType":
    // "LAPSE"}.
    return "{\"betId\": \"" + vornJSONEscape(betId) + "\", \"newPersistenceType\": \"" +
           vornJSONEscape(ToUpper(persistence)) + "\"}";
}

int BetfairNG::persistBets(std::string marketId, std::vector<std::string> betIds, std::string persistence) {
    if (betIds.empty()) return 0;
    // Only the exact upper-case values pass, so "lapse" stops here even though
    // makeUpdatePersistenceBet would upper-case it.
    if (persistence != "LAPSE" && persistence != "PERSIST") return 0;
    int64_t lastSuccess = 0;
    if (!sessionHeld(lastSuccess)) return 0;
    const std::string exchangeId = asBetfairId(marketId);
    // An id that asBetfairId cannot turn into an exchange market id sends nothing.
    if (!isExchangeMarketId(exchangeId)) return 0;

    // Example body for two bets: {"marketId": "1.5", "instructions": [{...}, {...}]}, where the
    // instructions are separated by ", ".
    std::string body = "{\"marketId\": \"" + exchangeId + "\", \"instructions\": [";
    for (size_t i = 0; i < betIds.size(); ++i)
        body += (i > 0 ? ", " : "") + makeUpdatePersistenceBet(betIds[i], persistence);
    body += "]}";
    bool transportOk = false;
    // The reply is not acted upon: the order stream shows the change.
    orderCall(getUrlPrefix(0, true) + "/updateOrders/", body, kUpdateTimeoutSeconds, transportOk);
    // Every path returns 0, whether or not the call was made or succeeded.
    return 0;
}

// ---- tool update ------------------------------------------------------------------

std::string BetfairNG::updateStopEntry(vornXMLDoc& document) {
    std::string marketId, selectionId;
    bool applied = false;
    // The ids are read in document order, so a tool member placed before marketId or selectionId
    // is looked up with the ids read so far, which are empty at the start.
    for (vornXMLNodeIterator it(document.root); it.cell != nullptr; it++) {
        const vornQuickString& key = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (key.compare("marketId") == 0) {
            node->getValue(marketId);
            continue;
        }
        if (key.compare("selectionId") == 0) {
            node->getValue(selectionId);
            continue;
        }
        const bool stopEntry = key.compare("stopentrytool") == 0;
        const bool tickOffset = key.compare("tickoffsettool") == 0;
        const bool stopLoss = key.compare("stoplosstool") == 0;
        // A request may carry several tool members; each one is applied to the runner on its own.
        if (!stopEntry && !tickOffset && !stopLoss) continue;
        std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
        if (!market) continue;
        std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
        // A missing market or runner skips only that member; if none is applied, the failure reply
        // is returned.
        if (!runner) continue;
        vornXMLNodeIterator members(node);
        if (stopEntry) {
            runner->updateStopEntry(members);
        } else if (tickOffset) {
            runner->updateTickOffset(members);
        } else {
            runner->updateStopLoss(members);
        }
        applied = true;
    }
    return applied ? order_detail::kSuccessReply
                   : "{ \"respCode\": -1001, \"respMsg\": \"Failed to update stop entry\" }";
}
