// BetfairMarketBook: the order stream's messages and their reconciliation with
// the tool's orders. The holder's book keeps the header and routes each runner
// change through the exchange client; an open market's book brings the
// runner's matches and order copies up to date, binds every reported order to
// a tool order (by bet id, or by customer order reference when side and price
// agree as well, or a new one for an order the tool did not place), runs the
// runner's bet processing, files the runner in the bet index and hands its
// matched figures to the other runners.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/BetfairExchangeSeam.h"
#include "exchange/model/BetfairMatch.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/book/BetfairMarketBookDetail.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/tools/QLNOrder.h"

using vorn_cents::ToCents;

namespace {

bool named(vornXMLNodeIterator& it, const char* name) {
    return it.first().compare(name) == 0;
}

// A stream update of a copy the runner keeps: every field of the reported
// order except the copy's market and selection ids, names and lapse date; the
// copy's customer references stay when the report carries none.
void updateCopy(BetfairOrder& copy, const BetfairOrder& reported) {
    // A bet reported done keeps what it finished with, as its tool order does.
    if (copy.valid && isDoneBetState(reportedBetState(copy))) return;
    BetfairOrder kept = copy;
    copy = reported;
    copy.marketId = kept.marketId;
    copy.selectionId = kept.selectionId;
    copy.marketName = kept.marketName;
    copy.selectionName = kept.selectionName;
    copy.lapsedDate = kept.lapsedDate;
    if (copy.referenceOrder.empty()) copy.referenceOrder = kept.referenceOrder;
    if (copy.referenceStrategy.empty()) copy.referenceStrategy = kept.referenceStrategy;
}

// The start of the entry for a bet the exchange reports lapsed (a bet of
// persistence LAPSE is taken off when the market turns in play). runnerLock held.
std::string lapseText(const BetfairOrder& order, const BetfairRunner& runner) {
    const std::string place = runner.betPlace.empty() ? "selection " + runner.selectionId() : runner.betPlace;
    return "Betfair lapsed bet " + order.betId + " (" + order.side + " " + AsBetSize(order.size) + " @ " +
           AsLtp(order.price) + " on " + place + "): its " + AsBetSize(order.sizeLapsed) + " unmatched is gone";
}

// Matched totals of one side: one match per price, the size replaced by the
// newest report.
void applyMatches(BetfairRunner& runner, const std::vector<BetfairPriceSize>& pairs, const char* side) {
    const std::string prefix = std::string(side) + "_";
    for (const BetfairPriceSize& pair : pairs) {
        const std::string key = prefix + AsLtp(pair.price);
        auto entry = runner.matchMap.find(key);
        if (entry != runner.matchMap.end()) {
            entry->second->size = pair.size;
            continue;
        }
        auto match = std::make_unique<BetfairMatch>();
        match->side = side;
        match->price = pair.price;
        match->size = pair.size;
        runner.matchMap[key] = match.get();
        runner.matches.push_back(std::move(match));
    }
}

// Reads the [price, size] pair of one "mb" / "ml" element. A pair that is not
// an exchange price (above 1, at most 1000) with a finite size of 0 or more is
// dropped: it would enter the position as a bet no exchange can match.
void readPair(vornXMLNode* node, std::vector<BetfairPriceSize>& out) {
    BetfairPriceSize pair;
    vornXMLNodeIterator elements(node);
    if (!pair.fromJsonStreamTupple(elements)) return;
    if (!(pair.price > 1 && pair.price <= 1000) || !(pair.size >= 0 && std::isfinite(pair.size))) return;
    out.push_back(pair);
}

// A tool order or an order copy that a report under its reference can be: the
// same side and price, and not bound to another bet (a second bet under one
// reference, placed by a repeat the exchange did not de-duplicate, is a bet of
// its own).
bool agrees(const QLNOrder& ours, const BetfairOrder& reported) {
    return ours.agreesWith(reported) && (ours.betId().empty() || ours.betId() == reported.betId);
}
bool agrees(const BetfairOrder& ours, const BetfairOrder& reported) {
    return QLNOrder::sameSideAndPrice(ours, reported) && (ours.betId.empty() || ours.betId == reported.betId);
}

// Whether an order image of `account` ("" not named) speaks for the runner's
// bet `betId`: the exchange sends a session only its own account's orders, so
// a bet another account's session placed, or another account's stream
// reported, is not that image's to close or cover. runnerLock held.
bool imageSpeaksFor(const BetfairRunner& runner, const std::string& betId, const std::string& account) {
    if (account.empty()) return true;
    auto tool = runner.toolMap.find(betId);
    if (tool == runner.toolMap.end() || !tool->second) return true;
    const std::string& owner = tool->second->account();
    return owner.empty() || owner == account;
}

// The runner's live copies (executable, with stake open) of bets of `account`
// a full order image of the runner does not list, as closed reports: the
// exchange no longer holds them as open orders (cancelled or lapsed while the
// stream was away), so the open stake counts as cancelled. Distinct bets
// only; runnerLock held.
std::vector<BetfairOrder> closedByImage(const BetfairRunner& runner, const std::vector<BetfairOrder>& listed,
                                        const std::string& account) {
    std::set<std::string> seen;
    for (const BetfairOrder& order : listed) seen.insert(order.betId);
    std::vector<BetfairOrder> closed;
    for (const std::unique_ptr<BetfairOrder>& copy : runner.orders) {
        if (!copy || !copy->valid || copy->betId.empty() || copy->status == "EXECUTABLE_COMPLETE" ||
            !(copy->sizeRemaining > 0) || !imageSpeaksFor(runner, copy->betId, account) ||
            !seen.insert(copy->betId).second)
            continue;
        BetfairOrder report = *copy;
        report.status = "EXECUTABLE_COMPLETE";
        report.sizeCancelled += report.sizeRemaining;
        report.sizeRemaining = 0;
        closed.push_back(std::move(report));
    }
    return closed;
}

// The stream's totals after an image of `account`: they hold the matches of
// that account's bets, and another account's bets (its image no longer
// holds their match) count beyond them again. runnerLock held.
void coverByImage(BetfairRunner& runner, const std::string& account) {
    std::vector<std::string> others;
    for (const auto& copy : runner.orders) {
        if (!copy || copy->betId.empty()) continue;
        if (imageSpeaksFor(runner, copy->betId, account))
            runner.streamCovered.insert(copy->betId);
        else
            others.push_back(copy->betId);
    }
    for (const std::string& betId : others) runner.uncoverByListing(betId);
}

// A bet reported on `account`'s order stream with no account known (one this
// program did not place) is that account's. runnerLock held.
void reportedFor(BetfairRunner& runner, const std::string& betId, const std::string& account) {
    auto tool = runner.toolMap.find(betId);
    if (!account.empty() && tool != runner.toolMap.end() && tool->second && tool->second->account().empty())
        tool->second->account(account);
}

bool imageWord(const std::string& text) {
    const std::string word = ToLower(text);
    return word == "yes" || word == "true" || word == "1";
}

// The entry of `map` (copies or pre-orders) under the reported order's
// customer order reference, when the order filed there is the same bet:
// this runner's (so the same market and selection), the same side and price;
// map.end() otherwise. A bet id names one bet of the exchange; another run's
// or another program's bet under a reference we also use is an order the
// tool did not place.
template <typename Map>
typename Map::iterator agreeingByReference(Map& map, const BetfairOrder& reported) {
    const std::string& reference = reported.referenceOrder;
    auto found = reference.empty() ? map.end() : map.find(reference);
    return found != map.end() && found->second && agrees(*found->second, reported) ? found : map.end();
}

// What the runner's copy of the reported bet had matched (0 with no copy):
// read before the report is bound, so that what it brings is told apart.
int64_t heldMatchedCents(BetfairRunner& runner, const BetfairOrder& reported) {
    auto copy = runner.orderMap.find(reported.betId);
    if (copy == runner.orderMap.end() || !copy->second) copy = agreeingByReference(runner.orderMap, reported);
    return copy != runner.orderMap.end() && copy->second ? copy->second->matchedCents() : 0;
}

// Files a new tool order for the order `from` (bet id `betId`) that the tool
// did not place: never active, so the automation passes it by.
void fileUnplacedOrder(BetfairRunner& runner, const std::string& betId, const BetfairOrder& from) {
    auto order = std::make_shared<QLNOrder>();
    order->betId(betId);
    order->originalBetId(betId);
    order->toolStopLoss().active(false);
    order->toolTickOffset().active(false);
    order->toolFillOrKill().active(false);
    // A reference another order holds stays that order's: this bet (the
    // exchange placed a resend past its de-duplication window, say) goes by
    // its bet id, so that nothing kept by reference (what a hedge closed of
    // a bet) is shared between the two.
    const std::string& reference = from.referenceOrder.empty() ? betId : from.referenceOrder;
    const bool held = runner.toolMap.count(reference) != 0 || runner.preOrderMap.count(reference) != 0;
    order->referenceOrder(held ? betId : reference);
    order->referenceStrategy(from.referenceStrategy.empty() ? std::string("original")
                                                            : from.referenceStrategy);
    order->selectionId(runner.selectionId());
    order->setBetfairOrder(&from);
    runner.toolOrders.push_back(order);
    runner.toolMap[betId] = order;
    runner.toolMap[order->referenceOrder()] = order;
}

// Binds the report of an order whose copy the runner holds to its tool order:
// the one under its bet id, else the one under its reference when it agrees,
// else a new one.
void bindKnownOrder(BetfairRunner& runner, const BetfairOrder& reported) {
    const std::string& betId = reported.betId;
    const std::string& reference = reported.referenceOrder;
    auto byBet = runner.toolMap.find(betId);
    if (byBet != runner.toolMap.end()) {
        std::shared_ptr<QLNOrder> order = byBet->second;
        order->setBetfairOrder(&reported);
        if (!reference.empty() && reference != betId && runner.toolMap.count(reference) == 0)
            runner.toolMap[reference] = order;
        return;
    }
    auto known = agreeingByReference(runner.toolMap, reported);
    if (known != runner.toolMap.end()) {
        std::shared_ptr<QLNOrder> order = known->second;
        order->setBetfairOrder(&reported);
        if (runner.toolMap.count(betId) == 0) runner.toolMap[betId] = order;
        return;
    }
    fileUnplacedOrder(runner, betId, reported);
}

// The first report of the pre-order `sent` (held here: its entries are
// dropped): it takes the bet id, joins the tool orders, leaves the pre-orders,
// and the report's copy is filed under the bet id and the reference.
void bindSentOrder(BetfairRunner& runner, std::shared_ptr<QLNOrder> sent, const BetfairOrder& reported) {
    const std::string& betId = reported.betId;
    const std::string& reference = reported.referenceOrder;
    sent->betId(betId);
    if (sent->referenceStrategy() == "original" || sent->referenceStrategy() == "stop entry")
        sent->originalBetId(betId);
    sent->setBetfairOrder(&reported);
    auto filed = runner.toolMap.find(betId);
    if (filed == runner.toolMap.end()) {
        runner.toolOrders.push_back(sent);
        runner.toolMap[betId] = sent;
        runner.toolMap[sent->referenceOrder()] = sent;
    } else {
        filed->second->setBetfairOrder(&reported);
    }
    std::vector<std::shared_ptr<QLNOrder>> waiting;
    for (std::shared_ptr<QLNOrder>& order : runner.preOrders)
        if (order->referenceOrder() != reference) waiting.push_back(std::move(order));
    runner.preOrders.swap(waiting);
    runner.preOrderMap.erase(reference);

    auto copy = std::make_unique<BetfairOrder>(reported);
    runner.orderMap[betId] = copy.get();
    runner.orderMap[reference] = copy.get();
    runner.orders.push_back(std::move(copy));
}

}  // namespace

bool BetfairMarketBook::fromJsonOrders(const std::string& line, const std::string& account) {
    vornXMLDoc document;
    if (!market_book_detail::parseLine(line, document)) return false;
    vornXMLNodeIterator members(document.root);
    return fromJsonStreamOrderMarketChange(members, account);
}

bool BetfairMarketBook::fromJsonStreamOrderMarketChange(vornXMLNodeIterator& it, const std::string& account) {
    if (!it.cell) return false;
    bool subImage = false;
    bool segment = false;
    std::vector<vornXMLNode*> marketChanges;
    for (; it.cell; it++) {
        if (readStreamHeader(it, orderInitialClk, orderClk)) continue;
        vornXMLNode* node = it.second();
        if (named(it, "ct")) {
            if (node->getValue().find("SUB_IMAGE") != std::string::npos) {
                subImage = true;
                lastHeartbeat = static_cast<time_t>(vornClock::now());
            }
        } else if (named(it, "oc")) {
            marketChanges.push_back(node);
        } else if (named(it, "segmentType")) {
            segment = true;
        }
    }

    // Every runner change is dispatched once, with its market's id and image
    // flag. A market change's own "fullImage" decides for that market only,
    // so an image of one market never empties the matches of another market
    // whose change in the same message is a delta.
    struct Dispatch {
        std::string marketId;
        vornXMLNode* runnerChange;
        bool isDelta;
    };
    std::vector<Dispatch> dispatch;
    // The runners each full market image lists, by market id, and every market named.
    std::map<std::string, std::set<std::string>> images;
    std::set<std::string> namedMarkets;
    for (vornXMLNode* change : marketChanges) {
        std::string id;
        bool isDelta = !subImage;
        std::vector<vornXMLNode*> runnerChanges;
        for (vornXMLNodeIterator members(change); members.cell; members++) {
            if (named(members, "id"))
                id = members.second()->getValue();
            else if (named(members, "fullImage"))
                isDelta = members.second()->getValue() != "true";
            else if (named(members, "orc"))
                runnerChanges.push_back(members.second());
        }
        if (id.empty()) continue;
        namedMarkets.insert(id);
        if (!isDelta) {
            std::set<std::string>& listed = images[id];
            for (vornXMLNode* runnerChange : runnerChanges) listed.insert(runnerChange->find("id")->getValue());
        }
        for (vornXMLNode* runnerChange : runnerChanges) dispatch.push_back({id, runnerChange, isDelta});
    }
    // A segment carries only part of an image: what it leaves out may be in the
    // next one (the subscription asks for whole images).
    const bool wholeAccount = subImage && !segment;
    if (dispatch.empty() && images.empty() && !wholeAccount) return true;

    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    if (!client) return true;
    for (Dispatch& entry : dispatch) {
        vornXMLNodeIterator members(entry.runnerChange);
        client->processMarketOrderChange(entry.marketId, members, entry.isDelta, account);
    }
    client->processOrderImageLeftOut(images, namedMarkets, wholeAccount, account);
    return true;
}

void BetfairMarketBook::clearRunnersLeftOut(const std::set<std::string>& listed, const std::string& account) {
    std::vector<std::string> leftOut;
    for (const RunnerRef& runner : runnerList()) {
        const std::string id = runner->selectionId();
        if (!listed.count(id)) leftOut.push_back(id);
    }
    // Each goes the way of a runner image with no matches and no orders, so
    // the closing, the bet processing and the other runners' figures are the
    // runner change's own.
    for (const std::string& id : leftOut) {
        vornXMLDoc empty;
        const std::string text = "{\"id\":\"" + id + "\",\"fullImage\":true}";
        if (!empty.parseJSONFromCString(text.c_str(), long(text.size()))) continue;
        vornXMLNodeIterator members(empty.root);
        fromJsonStreamOrderRunnerChange(members, false, account);
    }
}

bool BetfairMarketBook::fromJsonStreamOrderRunnerChange(vornXMLNodeIterator& it, bool isDelta,
                                                        const std::string& account) {
    bool idSeen = false;
    std::string id;
    bool handicapSeen = false;
    double handicap = 0;
    bool isImage = !isDelta;
    bool backsSeen = false;
    bool laysSeen = false;
    std::vector<BetfairPriceSize> backs;
    std::vector<BetfairPriceSize> lays;
    std::vector<BetfairOrder> reported;
    std::vector<std::string> lapses;  // the entries of bets the exchange lapsed
    bool ordersSeen = false;
    for (; it.cell; it++) {
        vornXMLNode* node = it.second();
        if (named(it, "id")) {
            idSeen = true;
            id = node->getValue();
        } else if (named(it, "hc")) {
            double value = 0;
            if (node->getValue(value) && std::isfinite(value)) {
                handicapSeen = true;
                handicap = value;
            }
        } else if (named(it, "fullImage")) {
            isImage = imageWord(node->getValue());
        } else if (named(it, "mb")) {
            backsSeen = true;
            readPair(node, backs);
        } else if (named(it, "ml")) {
            laysSeen = true;
            readPair(node, lays);
        } else if (named(it, "uo")) {
            ordersSeen = true;
            BetfairOrder order;
            vornXMLNodeIterator members(node);
            if (order.fromJsonStreamOrder(members) && order.valid && !order.betId.empty())
                reported.push_back(std::move(order));
        }
    }
    if (!idSeen) return false;

    runnersLock.lock();
    RunnerRef runner;
    for (const RunnerRef& candidate : runners) {
        if (candidate->selectionId() == id) {
            runner = candidate;
            break;
        }
    }
    if (!runner) {
        runnersLock.unlock();
        return true;
    }
    if (handicapSeen) runner->handicap = handicap;

    // An image's totals are its account's: every match of that account on the runner.
    if (isImage) {
        runner->runnerLock.lock();
        runner->matchMap.clear();
        runner->matches.clear();
        runner->matchesAccount = account;
        runner->runnerLock.unlock();
    }
    if (backsSeen) {
        runner->runnerLock.lock();
        applyMatches(*runner, backs, "back");
        runner->runnerLock.unlock();
    }
    if (laysSeen) {
        runner->runnerLock.lock();
        applyMatches(*runner, lays, "lay");
        runner->runnerLock.unlock();
    }
    if (ordersSeen || isImage) {
        adoptParkedTools(runner, account);
        runner->runnerLock.lock();
        // An image lists every order of its account on the runner: one it leaves out is no longer open.
        if (isImage)
            for (BetfairOrder& order : closedByImage(*runner, reported, account))
                reported.push_back(std::move(order));
        // The image's totals hold every match of its account on the runner, a
        // finished bet it leaves out too; another account's bets count beyond
        // them. A report's totals cover the reported bet (its side's totals
        // carried; a report without them changed no match).
        if (isImage) coverByImage(*runner, account);
        for (const BetfairOrder& order : reported) {
            auto copy = runner->orderMap.find(order.betId);
            const int64_t lapsedBefore =
                copy != runner->orderMap.end() && copy->second ? ToCents(copy->second->sizeLapsed) : 0;
            if (ToCents(order.sizeLapsed) > lapsedBefore) lapses.push_back(lapseText(order, *runner));
            const int64_t held = heldMatchedCents(*runner, order);
            bindReportedOrder(*runner, order);
            reportedFor(*runner, order.betId, account);
            if (isImage || (runner_detail::isBackSide(order.side) ? backsSeen : laysSeen))
                runner->streamCovered.insert(order.betId);
            runner->processBet(&order, held);
            betIndexLock.lock();
            betIndex[order.betId] = runner;
            betIndex[order.referenceOrder] = runner;
            betIndexLock.unlock();
        }
        runner->retireFinishedCopiesLocked();
        if (isImage) runner->orderImageAppliedLocked();
        runner->runnerLock.unlock();
        releaseSettledBets();
    } else if (backsSeen || laysSeen) {
        // Matched totals with no bet: the position moved (a match of a bet
        // reported apart, or one not the program's), so the closes plan again.
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
    }

    double backsTotal = 0, laysTotal = 0, ifWin = 0, ifLose = 0;
    runner->calculateBacksAndLays(backsTotal, laysTotal, ifWin, ifLose);
    const std::string selection = runner->selectionId();
    for (const RunnerRef& other : runners) {
        if (other == runner) continue;
        other->notifyOtherBackLay(selection, backsTotal, laysTotal, ifWin, ifLose);
    }
    runnersLock.unlock();
    // Written with no lock held: the trader hears of every bet the exchange lapsed.
    if (!lapses.empty())
        if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
            for (const std::string& text : lapses)
                client->message("Lapsed Order", text + (inPlay.load() ? ", as the market turned in play." : "."),
                                "orange");
    return true;
}

void BetfairMarketBook::adoptParkedTools(const RunnerRef& held, const std::string& account) {
    BetfairRunner& runner = *held;
    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    if (!client) return;
    BetfairLedger::OrderList sent;
    ClosingRecords records;
    // The runner carries the market id the stream's definition gave it.
    const std::string runnerMarket = runner.marketId();
    const BetfairLedger::OrderList reported = client->ledger().adoptParkedBetTools(
        runnerMarket.empty() ? marketId : runnerMarket, runner.selectionId(), account, sent, records);
    if (reported.empty() && sent.empty() && records.hedges.empty()) return;
    BetfairRunner::CloseOrders told;
    std::lock_guard<VORNRecursiveMutex> orders(runner.runnerLock);
    // Its closes act now, before the market stream's definition names the
    // runner's market: they place and cancel in this book's market.
    if (runnerMarket.empty()) runner.marketId(marketId);
    // The close book's records handed over join this runner's (the cancels
    // already sent beside any it filed since); a hedge waiting for a login
    // acts now (this client holds a session of the account), at the login's
    // pass below.
    runner.takeOverCloseRecords(records.book);
    for (ledger::Close& hedge : records.hedges) runner.adoptHedgeLocked(std::move(hedge), records.account, told);
    runner.tellCloseOrders(told);
    // Each stop's close goes on as the logout left it, told of this login.
    runner.adoptStops(records.stops);
    auto fileReported = [&](const std::shared_ptr<QLNOrder>& order) {
        const std::string betId = order->betId();
        const std::string reference = order->referenceOrder();
        // A report that came first made a tool order without tools: it gives way.
        auto made = runner.toolMap.find(betId);
        if (made != runner.toolMap.end() && made->second != order) {
            std::shared_ptr<QLNOrder> without = made->second;
            runner.toolOrders.erase(std::remove(runner.toolOrders.begin(), runner.toolOrders.end(), without),
                                    runner.toolOrders.end());
            runner.forgetToolRowsLocked();
        }
        auto copy = runner.orderMap.find(betId);
        if (copy != runner.orderMap.end() && copy->second) {
            order->setBetfairOrder(copy->second);
        } else {
            auto kept = std::make_unique<BetfairOrder>(*order->betfairOrder());
            runner.orderMap[betId] = kept.get();
            runner.orderMap[reference] = kept.get();
            runner.orders.push_back(std::move(kept));
        }
        runner.toolOrders.push_back(order);
        runner.toolMap[betId] = order;
        runner.toolMap[reference] = order;
        // A stop it asks for that the logout handed over no record of is armed here.
        runner.noteStopLocked(*order);
        std::lock_guard<VORNRecursiveMutex> index(betIndexLock);
        betIndex[betId] = held;
    };
    for (const std::shared_ptr<QLNOrder>& order : reported) fileReported(order);
    for (const std::shared_ptr<QLNOrder>& order : sent) {
        if (!order->betId().empty() && runner.orderMap.count(order->betId())) {
            fileReported(order);
            continue;
        }
        runner.preOrders.push_back(order);
        runner.preOrderMap[order->referenceOrder()] = order;
    }
    runner.stopBetsLeftBehindLocked();
    // A login of the records' account is an event of every close: a stop that
    // fired (its bet refused or its session ended before the logout) closes
    // what is open now. The account is the one adopted for, not the session's
    // read now: another login since is its own event.
    ledger::CloseEvent login = ledger::closeEventOf(ledger::CloseEventKind::LoggedIn);
    login.account = records.account;
    runner.keepCloseDuties(login);
}

bool BetfairMarketBook::pollListingIsNews(const BetfairRunner& runner, const BetfairOrder& listed) {
    auto copy = runner.orderMap.find(listed.betId);
    const BetfairOrder* held = copy != runner.orderMap.end() ? copy->second : nullptr;
    return listed.matchedCents() > (held ? held->matchedCents() : 0);
}

bool BetfairMarketBook::pollListingIsNews(const BetfairOrder& listed) {
    RunnerRef runner = runnerFromId(listed.selectionId);
    if (!runner || listed.betId.empty()) return false;
    std::lock_guard<VORNRecursiveMutex> orders(runner->runnerLock);
    return pollListingIsNews(*runner, listed);
}

bool BetfairMarketBook::applyListedOrder(const BetfairOrder& listed, Listing from) {
    if (!listed.valid || listed.betId.empty()) return false;
    std::lock_guard<VORNRecursiveMutex> books(runnersLock);
    RunnerRef runner;
    for (const RunnerRef& candidate : runners)
        if (candidate->selectionId() == listed.selectionId) runner = candidate;
    if (!runner) return false;
    std::lock_guard<VORNRecursiveMutex> orders(runner->runnerLock);
    // The poll's listing may be older than a report the stream brought since
    // (its image when it came back): that report stands.
    if (from == Listing::Poll && !pollListingIsNews(*runner, listed)) return false;
    const int64_t held = heldMatchedCents(*runner, listed);
    bindReportedOrder(*runner, listed);
    runner->uncoverByListing(listed.betId);
    runner->processBet(&listed, held);
    std::lock_guard<VORNRecursiveMutex> index(betIndexLock);
    betIndex[listed.betId] = runner;
    if (!listed.referenceOrder.empty()) betIndex[listed.referenceOrder] = runner;
    return true;
}

void BetfairMarketBook::bindReportedOrder(BetfairRunner& runner, const BetfairOrder& reported) {
    const std::string& betIdText = reported.betId;
    const std::string& reference = reported.referenceOrder;

    auto copyByBet = runner.orderMap.find(betIdText);
    if (copyByBet != runner.orderMap.end()) {
        BetfairOrder* copy = copyByBet->second;
        updateCopy(*copy, reported);
        if (!copy->referenceOrder.empty() && !reference.empty() && runner.orderMap.count(reference) == 0)
            runner.orderMap[copy->referenceOrder] = copy;
        bindKnownOrder(runner, reported);
        return;
    }

    auto copyByReference = agreeingByReference(runner.orderMap, reported);
    if (copyByReference != runner.orderMap.end()) {
        updateCopy(*copyByReference->second, reported);
        bindKnownOrder(runner, reported);
        return;
    }

    auto preOrder = agreeingByReference(runner.preOrderMap, reported);
    if (preOrder != runner.preOrderMap.end()) {
        bindSentOrder(runner, preOrder->second, reported);
        return;
    }

    auto copy = std::make_unique<BetfairOrder>(reported);
    BetfairOrder* kept = copy.get();
    runner.orders.push_back(std::move(copy));
    runner.orderMap[betIdText] = kept;
    if (kept->referenceOrder.empty()) kept->referenceOrder = betIdText;
    if (kept->referenceStrategy.empty()) kept->referenceStrategy = "original";
    fileUnplacedOrder(runner, betIdText, *kept);
}

void BetfairMarketBook::releaseSettledBets() {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    if (status != "CLOSED") return;
    std::set<const BetfairRunner*> released;
    size_t dropped = 0;
    for (const RunnerRef& runner : runners) {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        if (!runner->everyBetDoneLocked()) continue;
        dropped += runner->releaseBetsLocked();
        released.insert(runner.get());
    }
    if (released.empty()) return;
    {
        std::lock_guard<VORNRecursiveMutex> indexHeld(betIndexLock);
        for (auto entry = betIndex.begin(); entry != betIndex.end();)
            entry = released.count(entry->second.get()) ? betIndex.erase(entry) : std::next(entry);
        if (betIndex.empty()) std::map<std::string, RunnerRef>().swap(betIndex);
    }
    // The freed blocks lie among the arenas' live ones: without a trim the
    // system keeps counting them as the program's.
    if (dropped > 0) malloc_trim(0);
}
