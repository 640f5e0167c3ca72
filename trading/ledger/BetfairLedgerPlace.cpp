// The ledger's placement: the pages' placeBets request (tool orders from
// the bet items, one placement thread) and the placement thread that registers
// the orders with their runners and places them (BetfairLedgerPlaceOrders.cpp).
#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/vornHTTPRequest.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;
using order_detail::runnerOf;

namespace {

// The message log's description of a bet of market `marketId`, its runner
// and market named as the catalogue names them (by ids alone when the market
// is not open).
std::string describeIn(BetfairExchangeSeam& seam, const std::string& marketId, const QLNOrder& order) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    std::shared_ptr<BetfairRunner> runner =
        order_detail::runnerOf(market ? market->getMarketBook() : nullptr, order.selectionId());
    order_detail::RunnerHold hold(runner.get());
    return order_detail::describeBet(order, runner.get());
}

// "PERSIST" for "true" or "yes" in any letter case, or exactly "1".
std::string persistenceFromText(const std::string& text) {
    const std::string lower = ToLower(text);
    return lower == "true" || lower == "yes" || text == "1" ? "PERSIST" : "LAPSE";
}

// A stake or liability that goes out as at least one cent (instructions carry
// two decimals) and is a finite number.
bool isSendableAmount(double amount) {
    return std::isfinite(amount) && std::round(amount * 100) >= 1;
}

// The values of one bet item, with their presence flags.
struct BetItem {
    std::string selection, side, price, betSize, stakeType, category, actionLog, persist, orderType, bsp;
    bool hasMarket = false, hasSelection = false, hasSide = false, hasPrice = false, hasBetSize = false;
    bool hasStakeType = false, hasCategory = false, hasActionLog = false, hasPersist = false;
    bool hasOrderType = false, hasBsp = false;
    bool tickOffsetRead = false, stopLossRead = false, fillOrKillRead = false;
    QLNTickOffset tickOffset;
    QLNStopLoss stopLoss;
    QLNFillOrKill fillOrKill;

    bool complete() const {
        return hasMarket && hasSelection && hasSide && hasStakeType && hasCategory && hasPersist &&
               hasOrderType && tickOffsetRead && stopLossRead && fillOrKillRead &&
               ((hasPrice && hasBetSize) || hasBsp);
    }
};

void readText(vornXMLNode* node, std::string& into, bool& present) {
    node->getValue(into);
    present = true;
}

// Reads the members of one "bets" item into `item`, and the market it names
// (exchange form) into `marketId`.
void readBetItem(vornXMLNode* itemNode, BetItem& item, std::string& marketId) {
    for (vornXMLNodeIterator it(itemNode); it.cell != nullptr; it++) {
        const vornQuickString& key = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (key.compare("market") == 0) {
            std::string market;
            readText(node, market, item.hasMarket);
            marketId = BetfairExchangeSeam::asBetfairId(market);
        } else if (key.compare("selection") == 0) {
            readText(node, item.selection, item.hasSelection);
        } else if (key.compare("side") == 0) {
            readText(node, item.side, item.hasSide);
        } else if (key.compare("price") == 0) {
            readText(node, item.price, item.hasPrice);
        } else if (key.compare("betsize") == 0) {
            readText(node, item.betSize, item.hasBetSize);
        } else if (key.compare("staketype") == 0) {
            readText(node, item.stakeType, item.hasStakeType);
        } else if (key.compare("category") == 0) {
            readText(node, item.category, item.hasCategory);
        } else if (key.compare("actionlog") == 0) {
            readText(node, item.actionLog, item.hasActionLog);
        } else if (key.compare("persist") == 0) {
            readText(node, item.persist, item.hasPersist);
        } else if (key.compare("ordertype") == 0) {
            readText(node, item.orderType, item.hasOrderType);
        } else if (key.compare("bspliability") == 0) {
            readText(node, item.bsp, item.hasBsp);
        } else if (key.compare("tickoffset") == 0) {
            vornXMLNodeIterator members(node);
            item.tickOffsetRead = item.tickOffset.fromJson(members);
        } else if (key.compare("stoploss") == 0) {
            vornXMLNodeIterator members(node);
            item.stopLossRead = item.stopLoss.fromJson(members);
        } else if (key.compare("fillorkill") == 0) {
            vornXMLNodeIterator members(node);
            item.fillOrKillRead = item.fillOrKill.fromJson(members);
        }
    }
}

// Why a complete item cannot be sent as the user wrote it (empty when it can),
// with the amount and the price it goes out with.
std::string refusalOf(const BetItem& item, double& amount, double& price) {
    std::string refusal;
    const std::string side = ToLower(item.side);
    const bool limitOnClose = item.orderType == "LIMIT_ON_CLOSE";
    if (side != "back" && side != "lay") {
        refusal = "the side is not back or lay";
    } else if (item.hasBsp) {
        if (!vornReadDecimal(item.bsp, amount) || !isSendableAmount(amount)) {
            refusal = "the liability is not an amount of at least 0.01";
        } else if (limitOnClose && (!vornReadDecimal(item.price, price) || !IsLadderPrice(price))) {
            // Its instruction carries the price with the liability.
            refusal = "the price " + item.price + " is not a price of the exchange's ladder";
        }
    } else if (!vornReadDecimal(item.price, price)) {
        refusal = "the price " + item.price + " is not a number";
    } else if (!vornReadDecimal(item.betSize, amount)) {
        refusal = "the stake " + item.betSize + " is not a number";
    } else {
        // A lay liability becomes the stake that risks it.
        if (item.stakeType == "L" && side == "lay") amount /= price - 1;
        if (!IsLadderPrice(price)) {
            refusal = "the price " + item.price + " is not a price of the exchange's ladder";
        } else if (!isSendableAmount(amount)) {
            refusal = "the stake is not an amount of at least 0.01";
        }
    }
    return refusal;
}

// The tool order of a checked item, with the customer order reference `reference`.
std::shared_ptr<QLNOrder> toolOrderOf(const BetItem& item, const std::string& reference, double amount,
                                      double price) {
    auto order = std::make_shared<QLNOrder>();
    order->isActive(true);
    order->referenceOrder(reference);
    order->referenceStrategy(item.category);
    order->selectionId(item.selection);
    BetfairOrder made;
    BetfairOrder* exchangeOrder = &made;
    exchangeOrder->side = item.side;
    if (item.hasBsp) {
        exchangeOrder->bspLiability = amount;
        if (item.orderType == "LIMIT_ON_CLOSE") exchangeOrder->price = price;
    } else {
        exchangeOrder->size = amount;
        exchangeOrder->price = price;
    }
    exchangeOrder->orderType = item.orderType;
    exchangeOrder->persistenceType = persistenceFromText(item.persist);
    order->setInstruction(made);
    order->toolTickOffset(item.tickOffset);
    order->toolStopLoss(item.stopLoss);
    order->toolFillOrKill(item.fillOrKill);
    // 0 or negative seconds: the exchange's own fill-or-kill instead of the sweep.
    order->useExchangeFillOrKill();
    return order;
}

}  // namespace

// ---- the pages' request -----------------------------------------------------------

BetfairLedger::PlaceBetRequest BetfairLedger::readPlaceBets(vornXMLDoc& document) {
    PlaceBetRequest request;
    for (vornXMLNodeIterator bets(document.root); bets.cell != nullptr; bets++) {
        vornXMLNode* itemNode = bets.second();
        if (itemNode == nullptr || bets.first().compare("bets") != 0) continue;
        ++request.items;
        BetItem item;
        std::string marketId;  // each item names its own market
        readBetItem(itemNode, item, marketId);
        if (item.hasActionLog) seam.message("UserAction:PlaceBet", item.actionLog, "green");
        if (!item.complete()) {
            ++request.rejected;
            continue;
        }

        // The amount as it will be sent; an item whose side, price or amount
        // cannot be sent as the user wrote it is refused here rather than
        // guessed at (numbers are read whole: "2abc" is no stake of 2).
        double amount = 0;
        double price = 0;
        const std::string refusal = refusalOf(item, amount, price);
        if (!refusal.empty()) {
            ++request.rejected;
            seam.message("Failed Order",
                         "Quillon did not send the bet " + item.side + " " + item.betSize + item.bsp + " @ " +
                             item.price + " on selection " + item.selection + ": " + refusal + ".",
                         "red");
            continue;
        }

        request.orders.push_back(toolOrderOf(item, genBetRef(), amount, price));
        // Asked under this session: sent only under its account's (a
        // placement that waits may find another account's session then).
        request.orders.back()->account(seam.getAccountId());
        request.marketIds.push_back(marketId);
    }
    return request;
}

std::string BetfairLedger::placeBetReply(int items, int rejected) {
    if (items > 0 && rejected == 0) return order_detail::kSuccessReply;
    if (items == 1 && rejected == 1) return "{ \"respCode\": -1001, \"respMsg\": \"Failed to place bet.\" }";
    return "{ \"respCode\": -1001, \"respMsg\": \"Failed to place " + AsString(rejected, 10) + " of " +
           AsString(items, 10) + " bets.\" }";
}

std::string BetfairLedger::placeBet(vornXMLDoc& document, SentReport sent, TakeBack* takeBack) {
    PlaceBetRequest request = readPlaceBets(document);
    // Each bet goes to the market it names: one placeOrders call (with its own
    // customerRef) per market, in the order the markets first appear. A bet for
    // a market that is not open fails here, where the reply can still say so.
    using MarketOrders = std::pair<std::string, OrderList>;
    auto byMarket = std::make_shared<std::vector<MarketOrders>>();
    int64_t lastSuccess = 0;
    const bool session = seam.sessionHeld(lastSuccess);
    for (size_t k = 0; k < request.orders.size(); ++k) {
        const std::string& marketId = request.marketIds[k];
        if (!session) {
            // Without a session nothing could be sent, and the bet would wait for ever.
            ++request.rejected;
            request.orders[k]->setFailed();
            seam.message("Failed Order",
                         BetfairExchangeSeam::notLoggedIn("Quillon did not send the bet " +
                                                          describeIn(seam, marketId, *request.orders[k]) + "."),
                         "red");
            continue;
        }
        // A market whose catalogue did not load is not open: it takes no bets until it opens.
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
        if (!market || !market->isLoaded()) {
            ++request.rejected;
            seam.message("Failed Order",
                         "Quillon did not send the bet " + describeIn(seam, marketId, *request.orders[k]) +
                             ": market " + marketId + " is not open in Quillon" +
                             (market ? " (it has not loaded from Betfair: open it again)." : "."),
                         "red");
            continue;
        }
        const std::string toolsProblem = seam.toolsRefusal(marketId, *request.orders[k]);
        if (!toolsProblem.empty()) {
            ++request.rejected;
            seam.message("Failed Order",
                         "Quillon did not send the bet " + describeIn(seam, marketId, *request.orders[k]) + ": " +
                             toolsProblem + ".",
                         "red");
            continue;
        }
        auto group = std::find_if(byMarket->begin(), byMarket->end(),
                                  [&](const MarketOrders& each) { return each.first == marketId; });
        if (group == byMarket->end()) group = byMarket->insert(byMarket->end(), MarketOrders(marketId, {}));
        group->second.push_back(std::move(request.orders[k]));
    }
    if (request.rejected > 0 && request.rejected < request.items) {
        // A request acts on every bet or on none: the bets that could go are
        // kept back with the one that could not, and the log names them.
        std::string kept;
        for (const MarketOrders& market : *byMarket)
            for (const std::shared_ptr<QLNOrder>& order : market.second)
                kept += (kept.empty() ? "" : ", ") + describeIn(seam, market.first, *order);
        if (!kept.empty())
            seam.message("Failed Order",
                         "Quillon did not send these bets either, as another bet of their request was "
                         "refused: " +
                             kept + ".",
                         "red");
        return order_detail::failureReply("Failed to place " + std::to_string(request.rejected) + " of " +
                                          std::to_string(request.items) + " bets, so none of them was sent.");
    }
    const std::string reply =
        !session && !request.orders.empty()
            ? order_detail::failureReply(std::string(BetfairExchangeSeam::kNotLoggedIn) +
                                         " No bet was placed.")
            : placeBetReply(request.items, request.rejected);
    if (byMarket->empty()) return reply;
    // The worker owns the orders from here on.
    if (reply != order_detail::kSuccessReply) sent = nullptr;
    std::string bets;
    size_t count = 0;
    for (const MarketOrders& market : *byMarket)
        for (const std::shared_ptr<QLNOrder>& order : market.second) {
            bets += (bets.empty() ? "" : ", ") + describeIn(seam, market.first, *order);
            ++count;
        }
    const std::string what = (count > 1 ? "the bets " : "the bet ") + bets;
    const uint64_t ticket = startOrderThread(what, byMarket->front().first, [byMarket, sent](BetfairLedger& ledger) {
        bool written = false;
        for (MarketOrders& market : *byMarket) {
            switch (ledger.placeOrdersBG(market.first, std::move(market.second))) {
                case PlaceStatus::Replied:
                case PlaceStatus::Refused:
                case PlaceStatus::NoReply:
                case PlaceStatus::NotExchangeReply:
                    written = true;
                    break;
                default:
                    break;
            }
        }
        if (sent) sent(written);
    });
    if (ticket == 0) return order_detail::noWorkerReply(count > 1 ? "the bets" : "the bet");
    if (takeBack) {
        std::shared_ptr<void> client = seam.hold();
        *takeBack = [client, this, ticket, what](const std::string& why) {
            if (!BetfairOrderWorkers::instance().withdraw(ticket)) return false;
            seam.message("Order Workers", "Quillon did not send " + what + " to Betfair: " + why + ", so nothing was sent.",
                         "red");
            return true;
        };
    }
    return reply;
}

// ---- placement thread -------------------------------------------------------------

BetfairLedger::PlaceStatus BetfairLedger::placeOrdersBG(std::string marketId, OrderList orders) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) {
        // Closed since the bets were taken (or never opened): nothing is sent,
        // and the user is told so instead of seeing nothing at all.
        std::string all;
        for (const std::shared_ptr<QLNOrder>& order : orders)
            if (order) all += (all.empty() ? "" : ", ") + describeIn(seam, marketId, *order);
        if (!all.empty()) {
            seam.message("Failed Order(s)",
                         "Quillon did not send the following bet orders: market " +
                             BetfairExchangeSeam::asBetfairId(marketId) + " is not open in Quillon. " + all,
                         "red");
        }
        return PlaceStatus::NothingToSend;
    }
    BetfairMarketBook* book = market->getMarketBook();
    for (const std::shared_ptr<QLNOrder>& order : orders) {
        if (!order) continue;
        // Read before the runner holds the order; the order stream may write it after.
        const std::string selectionId = order->selectionId();
        const bool supertool = order->referenceStrategy().find("supertool") != std::string::npos;
        if (std::shared_ptr<BetfairRunner> runner = runnerOf(book, selectionId)) runner->addPreOrder(order);
        if (supertool) cancelMatchingBets(marketId, selectionId, "all", true, true, true, false, true);
    }
    PlaceStatus status = PlaceStatus::NothingToSend;
    placeOrders(marketId, orders, status);
    return status;
}
