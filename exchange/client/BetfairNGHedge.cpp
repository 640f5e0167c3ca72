// The order half's hedging: the pages' lay and back hedge at a price (the
// stake computed from the matched position, optionally paired with the other
// selection of a two-runner market) and hedge with the page's own stakes,
// prices and sides.
#include <cmath>
#include <set>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::runnerOf;

namespace {

// Stakes below this are not placed.
constexpr double kMinimumHedgeStake = 0.009;

// Reads the "bets" members of a hedge request. The values are not reset between
// members; an item is accepted when its selection id and price are not empty
// and no earlier item has its selection id. `withStake` also takes "side" and
// "amount" into the items (the hedge request); "side" and "type" are read into
// the outputs either way.
void readHedgeItems(vornXMLDoc& document, bool withStake, std::string& marketId, std::string& side,
                    std::string& type, std::vector<BetfairNG::HedgeItem>& items) {
    std::string selectionId, price, optiHedge, amount;
    std::set<std::string> taken;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(item, {{"marketId", marketId},
                                          {"selectionId", selectionId},
                                          {"price", price},
                                          {"optihedge", optiHedge},
                                          {"side", side},
                                          {"amount", amount},
                                          {"type", type}});
        if (selectionId.empty() || price.empty() || !taken.insert(selectionId).second) return;
        BetfairNG::HedgeItem accepted;
        accepted.selectionId = selectionId;
        accepted.price = price;
        accepted.optiHedge = optiHedge;
        if (withStake) {
            accepted.amount = amount;
            accepted.side = ToUpper(side);
        }
        items.push_back(accepted);
    });
}

// Retires the pending follow-ups of a runner's tool orders that are fully
// matched: stop loss and tick offset off and complete. A tool order with an
// unmatched remainder keeps them.
void retireFollowUps(BetfairRunner* runner) {
    if (runner == nullptr) return;
    order_detail::RunnerHold hold(runner);
    for (const std::shared_ptr<QLNOrder>& order : runner->toolOrders) {
        if (!order) continue;
        const bool pending = (order->toolStopLoss().active() && !order->slComplete()) ||
                             (order->toolTickOffset().active() && !order->tickOffsetComplete());
        if (!pending) continue;
        if (order->betfairOrder()->sizeRemaining != 0) {
            runner->splitOrder(order.get(), false);
            continue;
        }
        order->toolStopLoss().active(false);
        order->slComplete(true);
        order->toolTickOffset().active(false);
        order->tickOffsetComplete(true);
    }
}

// The other side, for the opti-hedge selection's cancellation ("" for neither).
std::string oppositeSide(const std::string& side) {
    const std::string lower = ToLower(side);
    if (lower == "back") return "lay";
    if (lower == "lay") return "back";
    return std::string();
}

}  // namespace

// ---- the pages' requests ----------------------------------------------------------

std::string BetfairNG::layHedgeAtPrice(vornXMLDoc& document) {
    std::string marketId, side, type;
    std::vector<HedgeItem> items;
    readHedgeItems(document, false, marketId, side, type, items);
    startOrderThread("qln-hedge",
                     [marketId, items](BetfairNG& client) { client.hedgeAtPriceBG(marketId, "LAY", items); });
    return order_detail::kSuccessReply;
}

std::string BetfairNG::backHedgeAtPrice(vornXMLDoc& document) {
    std::string marketId, side, type;
    std::vector<HedgeItem> items;
    readHedgeItems(document, false, marketId, side, type, items);
    startOrderThread("qln-hedge", [marketId, items](BetfairNG& client) {
        client.hedgeAtPriceBG(marketId, "BACK", items);
    });
    return order_detail::kSuccessReply;
}

std::string BetfairNG::hedge(vornXMLDoc& document) {
    std::string marketId, side, type;
    std::vector<HedgeItem> items;
    readHedgeItems(document, true, marketId, side, type, items);
    const std::string threadSide = ToUpper(side);
    startOrderThread("qln-hedge", [marketId, threadSide, items, type](BetfairNG& client) {
        client.hedgeBG(marketId, threadSide, items, type);
    });
    return order_detail::kSuccessReply;
}

// ---- thread bodies ----------------------------------------------------------------

namespace {

// A hedge order as both hedge forms build it.
std::shared_ptr<QLNOrder> hedgeOrder(BetfairNG& client, const std::string& strategy,
                                     const std::string& selectionId, const std::string& side, double price,
                                     double size) {
    auto order = std::make_shared<QLNOrder>();
    order->referenceOrder(client.genBetRef());
    order->referenceStrategy(strategy);
    order->betPlacedNow();
    order->selectionId(selectionId);
    BetfairOrder* exchangeOrder = order->betfairOrder();
    exchangeOrder->referenceOrder = order->referenceOrder();
    exchangeOrder->referenceStrategy = order->referenceStrategy();
    exchangeOrder->orderType = "LIMIT";
    exchangeOrder->persistenceType = "PERSIST";
    exchangeOrder->side = side;
    exchangeOrder->price = price;
    exchangeOrder->size = size;
    return order;
}

// The first steps of both hedge forms for one item: cancels the item's
// unmatched bets on `side` other than stop entries and originals (and, with an
// opti-hedge selection, that selection's on the other side, whose runner goes
// to `other`), then retires the fully matched follow-ups of both runners.
// False when the item's runner is not in the book.
bool clearForHedge(BetfairNG& client, const std::string& marketId, BetfairMarketBook* book,
                   const BetfairNG::HedgeItem& item, const std::string& side, BetfairRunner* runner,
                   std::shared_ptr<BetfairRunner>& other) {
    client.cancelMatchingBets(marketId, item.selectionId, side, true, true, true, false, true);
    if (!item.optiHedge.empty()) {
        other = runnerOf(book, item.optiHedge);
        const std::string otherSide = oppositeSide(side);
        if (!otherSide.empty())
            client.cancelMatchingBets(marketId, item.optiHedge, otherSide, true, true, true, false, true);
    }
    if (runner == nullptr) return false;
    retireFollowUps(runner);
    retireFollowUps(other.get());
    return true;
}

}  // namespace

void BetfairNG::hedgeAtPriceBG(std::string marketId, std::string side, std::vector<HedgeItem> items) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    OrderList batch;
    for (const HedgeItem& item : items) {
        std::shared_ptr<BetfairRunner> runner = runnerOf(book, item.selectionId);
        messageLog.addMessage("Hedge At Price",
                              "Market(" + marketId + ") Selection(" + item.selectionId + ") Side(" + side +
                                  ") Price(" + item.price + ") OptiHedge(" + item.optiHedge + ")",
                              "red");
        std::shared_ptr<BetfairRunner> other;
        if (!clearForHedge(*this, marketId, book, item, side, runner.get(), other)) continue;

        const double price = AsDouble(item.price);
        double win = 0, lose = 0, backs = 0, lays = 0;
        runner->calculateWinLosePosition(win, lose, backs, lays);
        double stake = 0;
        if (other) {
            double otherWin = 0, otherLose = 0, otherBacks = 0, otherLays = 0;
            other->calculateWinLosePosition(otherWin, otherLose, otherBacks, otherLays);
            stake = runner->calcHedgeForPrice("H", price, win + otherLose, lose + otherWin, backs, lays);
        } else {
            stake = runner->calcHedgeForPrice("H", price, win, lose, backs, lays);
        }
        if (!std::isfinite(stake) || !(stake >= kMinimumHedgeStake)) continue;
        std::shared_ptr<QLNOrder> order = hedgeOrder(*this, "hedge", item.selectionId, side, price, stake);
        batch.push_back(order);
        runner->addPreOrder(order);
    }
    if (batch.empty()) return;
    PlaceStatus status = PlaceStatus::NothingToSend;
    placeOrders(marketId, batch, status);
}

void BetfairNG::hedgeBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                        std::string type) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    OrderList batch;
    for (const HedgeItem& item : items) {
        std::shared_ptr<BetfairRunner> runner = runnerOf(book, item.selectionId);
        std::shared_ptr<BetfairRunner> other;
        if (!clearForHedge(*this, marketId, book, item, side, runner.get(), other)) continue;

        const double price = AsDouble(item.price);
        const double stake = AsDouble(item.amount);
        if (!std::isfinite(stake) || !(stake >= kMinimumHedgeStake)) continue;
        std::shared_ptr<QLNOrder> order = hedgeOrder(*this, type, item.selectionId, ToUpper(item.side),
                                                     std::isfinite(price) ? price : 0, stake);
        batch.push_back(order);
        runner->addPreOrder(order);
    }
    if (batch.empty()) return;
    PlaceStatus status = PlaceStatus::NothingToSend;
    placeOrders(marketId, batch, status);
}
