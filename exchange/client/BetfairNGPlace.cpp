// The order half's placement: the pages' placeBets request (tool orders from
// the bet items, one placement thread), the placement thread that registers
// the orders with their runners, and the placeOrders call with its report,
// messages and incidents.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;
using order_detail::runnerOf;

namespace {

// Passed as the timeout of the orderCall that sends placeOrders below.
constexpr int kPlaceTimeoutSeconds = 30;

// "PERSIST" for "true" or "yes" in any letter case, or exactly "1".
std::string persistenceFromText(const std::string& text) {
    // Only "true" and "yes" are compared in lower case, and "1" only as written: "Yes" gives
    // PERSIST, while " true" with a space, "0" or an empty text gives LAPSE.
    const std::string lower = ToLower(text);
    return lower == "true" || lower == "yes" || text == "1" ? "PERSIST" : "LAPSE";
}

// A stake or liability that goes out as at least one cent (instructions carry
// two decimals) and is a finite number.
bool isSendableAmount(double amount) {
    // Rounding to cents decides. 0.004 gives round(0.4) = 0 and is refused, while 0.005 gives
    // round(0.5) = 1 and is sent. NaN and the infinities fail isfinite before the rounding.
    return std::isfinite(amount) && std::round(amount * 100) >= 1;
}

// The values of one bet item, with their presence flags.
struct BetItem {
    // Each member holds the raw text of the item's key of the same name; readPlaceBets turns
    // price, betSize and bsp into numbers only after the completeness check.
    std::string selection, side, price, betSize, stakeType, category, actionLog, persist, orderType, bsp;
    bool hasMarket = false, hasSelection = false, hasSide = false, hasPrice = false, hasBetSize = false;
    bool hasStakeType = false, hasCategory = false, hasActionLog = false, hasPersist = false;
    bool hasOrderType = false, hasBsp = false;
    // Set from what fromJson returns, so a tool object that is present but does not parse counts
    // as missing.
    bool tickOffsetRead = false, stopLossRead = false, fillOrKillRead = false;
    QLNTickOffset tickOffset;
    QLNStopLoss stopLoss;
    QLNFillOrKill fillOrKill;

    // An item is complete only with market, selection, side, stake type, category, persistence and
    // order type, all three tool objects parsed, and either a price with a bet size or a BSP
    // liability. Actionlog is the one read key it does not need.
    bool complete() const {
        return hasMarket && hasSelection && hasSide && hasStakeType && hasCategory && hasPersist &&
               hasOrderType && tickOffsetRead && stopLossRead && fillOrKillRead &&
               ((hasPrice && hasBetSize) || hasBsp);
    }
};

// Marks the key present even when its value is empty, so an empty value is judged later by the
// price and amount checks rather than as a missing key.
void readText(vornXMLNode* node, std::string& into, bool& present) {
    node->getValue(into);
    present = true;
}

}  // namespace

// ---- the pages' request -----------------------------------------------------------

BetfairNG::PlaceBetRequest BetfairNG::readPlaceBets(vornXMLDoc& document) {
    PlaceBetRequest request;
    // Only top-level members named "bets" are items; other members are skipped uncounted. Each
    // "bets" member adds one to items whether or not it is later sent.
    for (vornXMLNodeIterator bets(document.root); bets.cell != nullptr; bets++) {
        vornXMLNode* itemNode = bets.second();
        if (itemNode == nullptr || bets.first().compare("bets") != 0) continue;
        ++request.items;
        BetItem item;
        // Stays empty when the item has no market key; such an item lacks hasMarket and complete()
        // rejects it.
        std::string marketId;  // each item names its own market
        for (vornXMLNodeIterator it(itemNode); it.cell != nullptr; it++) {
            const vornQuickString& key = it.first();
            vornXMLNode* node = it.second();
            if (node == nullptr) continue;
            // A key given twice is read twice, and the later value wins.
            if (key.compare("market") == 0) {
                std::string market;
                readText(node, market, item.hasMarket);
                marketId = asBetfairId(market);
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
        // Logged before the completeness check, so the user action is recorded even for an item
        // that is then rejected.
        if (item.hasActionLog) messageLog.addMessage("UserAction:PlaceBet", item.actionLog, "green");
        if (!item.complete()) {
            ++request.rejected;
            continue;
        }

        // The amount as it will be sent; an item whose price or amount cannot be
        // sent as the user wrote it is refused here rather than guessed at.
        double amount = 0;
        double price = 0;
        std::string refusal;
        // With a BSP liability the item's price and bet size are ignored even if given, since
        // hasBsp is tested first.
        if (item.hasBsp) {
            amount = AsDouble(item.bsp);
            if (!isSendableAmount(amount)) refusal = "the liability is not an amount of at least 0.01";
        } else {
            price = AsDouble(item.price);
            amount = AsDouble(item.betSize);
            // A lay liability becomes the stake that risks it.
            if (item.stakeType == "L" && ToLower(item.side) == "lay") amount /= price - 1;
            // The lay conversion above runs before this check: a lay liability of 10 at price 3
            // becomes a stake of 10 / (3 - 1) = 5, and that stake is what isSendableAmount then
            // judges.
            if (!IsLadderPrice(price)) {
                refusal = "the price " + item.price + " is not a price of the exchange's ladder";
            } else if (!isSendableAmount(amount)) {
                refusal = "the stake is not an amount of at least 0.01";
            }
        }
        // A refused item counts as rejected and is reported in the message log. It never becomes
        // an order, so the page's reply counts it among the failures.
        if (!refusal.empty()) {
            ++request.rejected;
            messageLog.addMessage("Failed Order",
                                  "Quillon did not send the bet " + item.side + " " + item.betSize +
                                      item.bsp + " @ " + item.price + " on selection " + item.selection +
                                      ": " + refusal + ".",
                                  "red");
            continue;
        }

        auto order = std::make_shared<QLNOrder>();
        order->isActive(true);
        // genBetRef gives "QLN" followed by the next value of a counter under mainMutex, so each
        // tool order gets its own reference.
        order->referenceOrder(genBetRef());
        order->referenceStrategy(item.category);
        order->selectionId(item.selection);
        // Only one of bspLiability, or size with price, is set, matching the branch chosen above.
        BetfairOrder* exchangeOrder = order->betfairOrder();
        exchangeOrder->side = item.side;
        if (item.hasBsp) {
            exchangeOrder->bspLiability = amount;
        } else {
            exchangeOrder->size = amount;
            exchangeOrder->price = price;
        }
        exchangeOrder->orderType = item.orderType;
        exchangeOrder->persistenceType = persistenceFromText(item.persist);
        order->toolTickOffset(item.tickOffset);
        order->toolStopLoss(item.stopLoss);
        order->toolFillOrKill(item.fillOrKill);
        // 0 or negative seconds: the exchange's own fill-or-kill instead of the sweep.
        order->useExchangeFillOrKill();
        // orders and marketIds are pushed together, so index k of one belongs to index k of the
        // other; placeBet relies on this pairing.
        request.orders.push_back(std::move(order));
        request.marketIds.push_back(marketId);
    }
    return request;
}

// Traced: 2 items with 0 rejected gives the success reply; 1 of 1 rejected gives "Failed to place
// bet."; 3 items with 1 rejected gives "Failed to place 1 of 3 bets."; no items at all gives "0 of
// 0".
std::string BetfairNG::placeBetReply(int items, int rejected) {
    if (items > 0 && rejected == 0) return order_detail::kSuccessReply;
    if (items == 1 && rejected == 1) return "{ \"respCode\": -1001, \"respMsg\": \"Failed to place bet.\" }";
    return "{ \"respCode\": -1001, \"respMsg\": \"Failed to place " + AsString(rejected, 10) + " of " +
           AsString(items, 10) + " bets.\" }";
}

std::string BetfairNG::placeBet(vornXMLDoc& document) {
    PlaceBetRequest request = readPlaceBets(document);
    // Each bet goes to the market it names: one placeOrders call (with its own
    // customerRef) per market, in the order the markets first appear. A bet for
    // a market that is not open fails here, where the reply can still say so.
    using MarketOrders = std::pair<std::string, OrderList>;
    // Held by a shared_ptr so the thread's lambda keeps the groups alive after placeBet returns. A
    // vector rather than a map keeps the markets in the order they first appear.
    auto byMarket = std::make_shared<std::vector<MarketOrders>>();
    for (size_t k = 0; k < request.orders.size(); ++k) {
        const std::string& marketId = request.marketIds[k];
        // The id tested is the one readPlaceBets converted with asBetfairId.
        if (!getBetfairMarket(marketId)) {
            ++request.rejected;
            messageLog.addMessage("Failed Order",
                                  "Quillon did not send the bet " + request.orders[k]->asBetDescription() +
                                      ": market " + marketId + " is not open in Quillon.",
                                  "red");
            continue;
        }
        // A non-empty text from toolsRefusal rejects the order with that text as the reason. The
        // order is then dropped and not sent.
        const std::string toolsProblem = toolsRefusal(marketId, *request.orders[k]);
        if (!toolsProblem.empty()) {
            ++request.rejected;
            messageLog.addMessage("Failed Order",
                                  "Quillon did not send the bet " + request.orders[k]->asBetDescription() + ": " +
                                      toolsProblem + ".",
                                  "red");
            continue;
        }
        // A market seen before gets the order added to its group. A new market appends a group at
        // the end, so orders within a group keep their item order.
        auto group = std::find_if(byMarket->begin(), byMarket->end(),
                                  [&](const MarketOrders& each) { return each.first == marketId; });
        if (group == byMarket->end()) group = byMarket->insert(byMarket->end(), MarketOrders(marketId, {}));
        group->second.push_back(std::move(request.orders[k]));
    }
    // Computed before the thread starts, so the reply counts only the refusals found here.
    // Failures during placement show only in the message log.
    const std::string reply = placeBetReply(request.items, request.rejected);
    // The thread owns the orders from here on.
    startOrderThread("qln-place", [byMarket](BetfairNG& client) {
        // Markets are placed one after another in this single thread, so each market waits for the
        // previous market's placeOrders call to finish.
        for (MarketOrders& market : *byMarket) client.placeOrdersBG(market.first, std::move(market.second));
    });
    return reply;
}

// ---- placement thread -------------------------------------------------------------

void BetfairNG::placeOrdersBG(std::string marketId, OrderList orders) {
    // Looked up again because the market may have closed between placeBet and this call.
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) {
        // Closed since the bets were taken (or never opened): nothing is sent,
        // and the user is told so instead of seeing nothing at all.
        std::string all;
        for (const std::shared_ptr<QLNOrder>& order : orders)
            if (order) all += (all.empty() ? "" : ", ") + order->asBetDescription();
        // Null entries add nothing, so a list holding only nulls gives no message.
        if (!all.empty()) {
            messageLog.addMessage("Failed Order(s)",
                                  "Quillon did not send the following bet orders: market " +
                                      asBetfairId(marketId) + " is not open in Quillon. " + all,
                                  "red");
        }
        return;
    }
    BetfairMarketBook* book = market->getMarketBook();
    for (const std::shared_ptr<QLNOrder>& order : orders) {
        if (!order) continue;
        // Read before the runner holds the order; the order stream may write it after.
        const std::string selectionId = order->selectionId();
        const bool supertool = order->referenceStrategy().find("supertool") != std::string::npos;
        // The runner holds the order before it is sent. An order whose selection has no runner in
        // the book is still sent, just without a runner.
        if (std::shared_ptr<BetfairRunner> runner = runnerOf(book, selectionId)) runner->addPreOrder(order);
        // For a supertool order, the selection's other bets are cancelled after the runner takes
        // the order and before the order is sent.
        if (supertool) cancelMatchingBets(marketId, selectionId, "all", true, true, true, false, true);
    }
    int result = 0;
    int second = 0;
    // result and second are discarded here. The user learns the outcome from the orders' states
    // and the message log.
    placeOrders(marketId, orders, result, second);
}

// ---- placeOrders call -------------------------------------------------------------

bool BetfairNG::isSlowPlacement(double elapsedSeconds, bool inPlay, int betDelay) {
    // Not in play, 1.2 seconds is slow. In play with betDelay 5, 5.8 seconds leaves 0.8 and is not
    // slow, while 6.2 seconds leaves 1.2 and is.
    const double allowance = inPlay ? betDelay : 0;
    return elapsedSeconds - allowance > 1.0;
}

std::unique_ptr<BetfairPlaceExecutionReport> BetfairNG::placeOrders(std::string marketId,
                                                                    const OrderList& given, int& result,
                                                                    int& second) {
    // Result codes: 0 when a reply was read (a refusal reply included), -1 without a session, -2
    // for a market id not in the exchange's form, -3 for a transport failure and -4 for an empty
    // reply. second is only reset here.
    second = 0;
    result = 0;
    // Reports bind by position to the orders sent, so null entries are left out first.
    OrderList orders;
    for (const std::shared_ptr<QLNOrder>& order : given)
        if (order) orders.push_back(order);
    // Nothing is sent, and null comes back with result still 0.
    if (orders.empty() || marketId.empty()) return nullptr;
    int64_t lastSuccess = 0;
    // sessionHeld fills lastSuccess, which is not used further here.
    if (!sessionHeld(lastSuccess)) {
        result = -1;
        return nullptr;
    }

    const std::string exchangeId = asBetfairId(marketId);
    // The book is null when the market is not open here. Every runner is then null, and
    // persistence defaults to allowed.
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(exchangeId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;

    // Each order with the runner that holds it (null: none), and its description.
    std::vector<std::shared_ptr<BetfairRunner>> runners;
    for (const std::shared_ptr<QLNOrder>& order : orders)
        runners.push_back(runnerOf(book, order->selectionId()));
    // Every read or write of an order below happens inside a RunnerHold of its runner, these
    // descriptions included; a null runner is passed as is.
    auto describe = [&](size_t k) {
        RunnerHold hold(runners[k].get());
        return orders[k]->asBetDescription();
    };
    auto describeAll = [&]() {
        std::string all;
        for (size_t k = 0; k < orders.size(); ++k) all += (k > 0 ? ", " : "") + describe(k);
        return all;
    };

    if (!isExchangeMarketId(exchangeId)) {
        // Nothing goes out with a market id that is not the exchange's form.
        for (size_t k = 0; k < orders.size(); ++k) {
            RunnerHold hold(runners[k].get());
            orders[k]->setFailed();
        }
        messageLog.addMessage("Failed Order(s)",
                              "Quillon did not send the bet order(s): the market id is not valid. The "
                              "following bet orders failed: " +
                                  describeAll(),
                              "red");
        result = -2;
        return nullptr;
    }

    // Body: instructions in list order, all with the market's persistence rule.
    const bool persistenceAllowed = book ? book->persistenceEnabled.load() : true;
    std::string strategy;
    std::string body = "{\"marketId\": \"" + exchangeId + "\", \"instructions\": [ ";
    for (size_t k = 0; k < orders.size(); ++k) {
        RunnerHold hold(runners[k].get());
        if (k > 0) body += ", ";
        body += orders[k]->asPlaceOrderJson(persistenceAllowed);
        // The first non-empty referenceStrategy among the orders becomes the request's
        // customerStrategyRef; the strategies of the other orders are not sent.
        if (strategy.empty()) strategy = orders[k]->referenceStrategy();
    }
    // Taken once per call, so each placeOrders request carries its own customerRef. The strategy
    // is JSON-escaped, but the customerRef goes in as built: hex digits, a dash and a decimal
    // counter.
    const std::string customerRef = nextCustomerRef();
    if (!strategy.empty()) {
        body += "], \"customerStrategyRef\": \"" + vornJSONEscape(strategy) + "\", \"customerRef\": \"" +
                customerRef + "\" }";
    } else {
        body += "], \"customerRef\": \"" + customerRef + "\"}";
    }

    // The timing covers the request and the parsing of its reply, up to end below.
    const auto start = std::chrono::steady_clock::now();
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        orderCall(getUrlPrefix(0, true) + "/placeOrders/", body, kPlaceTimeoutSeconds, transportOk);
    // Either no request or a transport failure. outcomeUnknown separates a request that may have
    // reached the exchange from a failed connection.
    if (!request || !transportOk) {
        const bool unknown = request && request->outcomeUnknown;
        request.reset();
        notifyIncident("_BETFAIL_");
        if (unknown) {
            // The exchange may have placed the bets: they are not sent again, and
            // the order stream binds them by their customer order references.
            for (size_t k = 0; k < orders.size(); ++k) {
                RunnerHold hold(runners[k].get());
                orders[k]->setOutcomeUnknown();
            }
            messageLog.addMessage(
                "Unknown Order Status",
                "Quillon sent the bet order(s) to Betfair but no complete reply came back, so "
                "it is not known whether they were placed. They were not sent again; they "
                "show once Betfair reports them. Please proceed with caution. The following "
                "orders were affected: " +
                    describeAll(),
                "red");
        } else {
            messageLog.addMessage(
                "Bad Connection to Betfair",
                "Quillon failed to establish a connection to Betfair when placing an order. "
                "Please proceed with caution.",
                "red");
        }
        result = -3;
        return nullptr;
    }
    vornXMLNode* root = request->response.root;
    if (root == nullptr) {
        request.reset();
        notifyIncident("_BETFAIL_");
        messageLog.addMessage("Unknown Order Status",
                              "Quillon received an empty response from Betfair when placing an order. Please "
                              "proceed with caution.",
                              "red");
        result = -4;
        return nullptr;
    }
    // A status of 400 or more is an exception reply. The error code under
    // detail/APINGException/errorCode is copied into every order and into the report returned.
    if (request->socket.httpStatus >= 400) {
        // The exchange refused the request as a whole (an exception reply): no bet
        // was placed, which the user must not take for a placement.
        const std::string code = root->find("detail/APINGException/errorCode")->getValue();
        request.reset();
        for (size_t k = 0; k < orders.size(); ++k) {
            RunnerHold hold(runners[k].get());
            orders[k]->betOrderStatus("FAILURE");
            orders[k]->betErrorCode(code);
            orders[k]->setFailed();
        }
        notifyIncident("_BETFAIL_");
        messageLog.addMessage("Failed Order(s)",
                              "Betfair refused the bet order request" +
                                  (code.empty() ? "" : " (" + code + ")") +
                                  ". The following bet orders failed: " + describeAll(),
                              "red");
        auto refusal = std::make_unique<BetfairPlaceExecutionReport>();
        refusal->status = "FAILURE";
        refusal->errorCode = code;
        // Unlike the other early exits, this returns a report with result 0, so a caller learns of
        // the refusal from its FAILURE status.
        result = 0;
        return refusal;
    }

    // Logged for every order once a normal reply has come, before the instruction reports say
    // whether each bet succeeded.
    for (size_t k = 0; k < orders.size(); ++k) messageLog.addMessage("Placed Order", describe(k), "blue");

    // The reply in document order; each instruction report remembers the
    // request's status and error code as they had been read when it came.
    auto report = std::make_unique<BetfairPlaceExecutionReport>();
    struct Read {
        BetfairPlaceInstructionReport* report;
        size_t position;
        std::string statusSoFar, errorSoFar;
    };
    std::vector<Read> reads;
    size_t position = 0;
    vornXMLNodeIterator members(root);
    // The callback runs once per instruction report, and position advances even for a null one, so
    // each read keeps the index of its instruction and so of the matching order. statusSoFar and
    // errorSoFar are filled only if status and errorCode came before that instruction in the
    // reply.
    report->fromJson(members, [&](BetfairPlaceInstructionReport* added) {
        if (added != nullptr) reads.push_back({added, position, report->status, report->errorCode});
        ++position;
    });

    // A repeat of a request whose reply was lost: the first one's bets stand and
    // the order stream reports them; this reply tells nothing about them.
    const bool duplicate = report->errorCode == "DUPLICATE_TRANSACTION";
    if (!duplicate) {
        for (const Read& read : reads) {
            // Instruction reports beyond the number of orders sent are ignored.
            if (read.position >= orders.size()) continue;
            QLNOrder& order = *orders[read.position];
            const BetfairPlaceInstructionReport& instruction = *read.report;
            std::string description;
            std::string reason;
            {
                RunnerHold hold(runners[read.position].get());
                order.betId(instruction.betId);
                order.betPlacedNow();
                order.betOrderStatus(instruction.status);
                order.betErrorCode(instruction.errorCode);
                // Both FAILURE and TIMEOUT mark the order failed. Any other status only records
                // the bet id, the placing time, the status and the error code.
                if (instruction.status == "FAILURE" || instruction.status == "TIMEOUT") order.setFailed();
                // Taken under the hold and logged after it is released.
                description = order.asBetDescription();
                reason = order.betErrorMessage();
            }
            if (instruction.status == "FAILURE") {
                messageLog.addMessage("Failed Order",
                                      description + " failed. Reason given: " + reason +
                                          "(instruction report), " + read.statusSoFar + " | " +
                                          read.errorSoFar + "(execution report)",
                                      "red");
            } else if (instruction.status == "TIMEOUT") {
                messageLog.addMessage("Unknown Order Status",
                                      description +
                                          " timed out. It may take up to 15 seconds to know if Betfair have "
                                          "accepted the order. Please proceed with caution.",
                                      "red");
            }
        }
    }
    const auto end = std::chrono::steady_clock::now();
    request.reset();

    // Checked only while the market is still open, using its in-play state and bet delay as they
    // stand after the call.
    if (std::shared_ptr<BetfairMarket> stillOpen = getBetfairMarket(exchangeId)) {
        BetfairMarketBook* openBook = stillOpen->getMarketBook();
        const double elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000000.0;
        if (isSlowPlacement(elapsed, openBook->inPlay.load(), openBook->betDelay.load()))
            notifyIncident("_BETSLOW_");
    }

    // The request-level outcome. A duplicate only informs the user, FAILURE and TIMEOUT also raise
    // incidents, and any other status adds nothing here.
    if (duplicate) {
        messageLog.addMessage(
            "Unknown Order Status",
            "Betfair had already received this bet order request: the reply to the first "
            "attempt was lost and the repeat was ignored, so nothing was placed twice. The "
            "bets show once Betfair reports them. Please proceed with caution. The following "
            "orders were affected: " +
                describeAll(),
            "red");
    } else if (report->status == "FAILURE") {
        notifyIncident("_BETFAIL_");
        messageLog.addMessage("Failed Order(s)", "The following bet orders failed: " + describeAll(), "red");
    } else if (report->status == "TIMEOUT") {
        notifyIncident("_BETSLOW_");
        messageLog.addMessage("Unknown Order Status",
                              "Bet order(s) timed out. It may take up to 15 seconds to know if Betfair have "
                              "accepted the order(s). Please proceed with caution. The following orders were "
                              "affected: " +
                                  describeAll(),
                              "red");
    }
    // Every reply that was read ends with result 0. The caller learns the outcome from the report
    // returned.
    result = 0;
    return report;
}
