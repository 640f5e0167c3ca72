// The ledger's cancellation: the pages' cancelBet request, the
// cancelOrders call with its report, messages and incidents, and the
// background loop's fill-or-kill sweep, which sends a bet's cancel again
// each second until one is confirmed or the bet has nothing open.
#include <algorithm>
#include <set>

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/tools/QLNOrder.h"

using order_detail::resolveLiveBet;
using order_detail::RunnerHold;

namespace {

constexpr int kCancelTimeoutSeconds = 15;

// The open market's book for an id in either form, with the market held.
BetfairMarketBook* openBook(BetfairLedger& ledger, const std::string& marketId,
                            std::shared_ptr<BetfairMarket>& market) {
    market = ledger.exchange().getBetfairMarket(marketId);
    return market ? market->getMarketBook() : nullptr;
}

std::string describe(BetfairRunner* runner, const QLNOrder& order) {
    RunnerHold hold(runner);
    return order_detail::describeBet(order, runner);
}

// A fill-or-kill bet the sweep sent a cancel for, with the runner whose lock
// serialises it.
struct SweptBet {
    std::shared_ptr<QLNOrder> order;
    std::shared_ptr<BetfairRunner> runner;
};

// Files the sweep's cancel on each bet: confirmed when the report says its
// remainder was cancelled, otherwise unconfirmed, so a later sweep sends it
// again while the bet has something open. The unconfirmed cancel that reaches
// the closing paths' tries gets one red entry.
void answerFillOrKills(BetfairLedger& ledger, const BetfairCancelExecutionReport* report,
                       const std::vector<SweptBet>& swept) {
    for (const SweptBet& bet : swept) {
        std::string stillOpen;
        {
            RunnerHold hold(bet.runner.get());
            const BetfairCancelInstructionReport* instruction =
                report ? report->findByBetId(bet.order->betId()) : nullptr;
            const bool confirmed = instruction && instruction->isCancelled();
            bet.order->moveFillKill(confirmed ? QLNOrder::FillKillEvent::Confirmed
                                              : QLNOrder::FillKillEvent::NotConfirmed);
            if (!confirmed && bet.order->fillKillUnconfirmed() == ledger::CloseCancel::kTries &&
                bet.order->openCents() > 0)
                stillOpen = order_detail::describeBet(*bet.order, bet.runner.get());
        }
        if (!stillOpen.empty())
            ledger.exchange().message("Fill or Kill",
                                      "The fill-or-kill could not confirm the cancel of " + stillOpen +
                                          " after " + std::to_string(ledger::CloseCancel::kTries) +
                                          " tries, so the bet may still be live at Betfair. Quillon keeps "
                                          "sending the cancel each second until the bet is done.",
                                      "red");
    }
}

// The cancel instructions of the listed ids that resolve to a tool order
// (reported, or acknowledged by the placeOrders reply and not reported yet)
// of `account` (or of no known account), each bet once, in list order, with
// the bet ids sent for the log; another account's listed apart.
struct CancelList {
    std::string instructions;
    std::string sentList;
    std::set<std::string> sent;
    std::string others;  // bets of another account than the session's, not sent
};
CancelList cancelInstructions(BetfairMarketBook* book, const std::vector<std::string>& ids,
                              const std::string& account) {
    CancelList list;
    for (const std::string& id : ids) {
        std::shared_ptr<BetfairRunner> runner;
        std::shared_ptr<QLNOrder> order = resolveLiveBet(book, id, runner);
        if (!order) continue;
        std::string betId;
        bool ours = true;
        {
            RunnerHold hold(runner.get());
            betId = order->betId();
            ours = order->sentUnder(account);
        }
        // Another account's bet is not this session's to cancel: a cancel
        // asked under its own session that goes out once another account's
        // session is held leaves it for its own account's login.
        if (!ours) {
            list.others += (list.others.empty() ? "" : ", ") + id;
            continue;
        }
        if (betId.empty() || !list.sent.insert(betId).second) continue;
        list.sentList += (list.sentList.empty() ? "" : ", ") + betId;
        list.instructions += (list.instructions.empty() ? "" : ", ") + std::string("{ \"betId\": \"") +
                             vornJSONEscape(betId) + "\" }";
    }
    return list;
}

// A cancel call whose reply is no report to read: the transport failed, a
// front end's 5xx page, no reply document, or the exchange refused the request
// as a whole. Writes its red entry and incident, sets `result` and `answer`
// (null, an UNKNOWN or a FAILURE report) and releases the request. False, with
// nothing done, when the reply is a report to read. Its entry goes to `log`.
bool cancelCallFailed(BetfairExchangeSeam& exchange, const EntryLog& log,
                      std::unique_ptr<vornHTTPRequest>& request, bool transportOk, int& result,
                      std::unique_ptr<BetfairCancelExecutionReport>& answer) {
    if (!request || !transportOk) {
        const bool unknown = request && request->outcomeUnknown;
        exchange.notifyIncident("_CANCELFAIL_");
        result = -3;
        request.reset();
        log.message("Cancel Order",
                    unknown ? "Quillon sent the cancel request to Betfair but no complete reply came "
                              "back, so it is not known whether the bets were cancelled. It was not "
                              "sent again; the order stream shows the outcome. Please proceed with "
                              "caution."
                            : "Quillon could not connect to Betfair to cancel an order. Please proceed "
                              "with caution.",
                    "red");
        return true;
    }
    if (request->socket.httpStatus >= 500) {
        // A front end's 5xx page: the request may have reached the exchange, so
        // what it cancelled is unknown until the exchange's order state says.
        auto unknown = std::make_unique<BetfairCancelExecutionReport>();
        unknown->status = "UNKNOWN";
        unknown->errorCode = "HTTP_" + std::to_string(request->socket.httpStatus);
        request.reset();
        exchange.notifyIncident("_CANCELFAIL_");
        log.message("Cancel Order",
                    "Betfair answered the cancel request with an error page (" + unknown->errorCode +
                        "), so it is not known whether the bets were cancelled. It was not sent "
                        "again; the order stream shows the outcome. Please proceed with caution.",
                    "red");
        result = -3;
        answer = std::move(unknown);
        return true;
    }
    vornXMLNode* root = request->response.root;
    if (root == nullptr) {
        exchange.notifyIncident("_CANCELFAIL_");
        log.message("Cancel Order",
                    "Quillon did not receive a response from Betfair when cancelling an order. Please "
                    "proceed with caution.",
                    "red");
        result = -4;
        return true;
    }
    if (request->socket.httpStatus >= 400) {
        // The exchange refused the request as a whole: nothing was cancelled.
        auto refusal = std::make_unique<BetfairCancelExecutionReport>();
        refusal->status = "FAILURE";
        refusal->errorCode = root->find("detail/APINGException/errorCode")->getValue();
        request.reset();
        exchange.notifyIncident("_CANCELFAIL_");
        log.message("Cancel Order",
                    "Betfair refused the cancel request" +
                        (refusal->errorCode.empty() ? "" : " (" + refusal->errorCode + ")") +
                        ": nothing was cancelled. Please proceed with caution.",
                    "red");
        answer = std::move(refusal);
        return true;
    }

    return false;
}

// The report of a cancel reply: each failed instruction gets one red entry
// naming its bet: a bet the exchange answered BET_TAKEN_OR_LAPSED (already
// matched, lapsed or cancelled) is settled from its current orders, whose
// entry says how it stands; any other failure says so (to `log`). `told`:
// the bets whose instruction reports failed, each told already.
std::unique_ptr<BetfairCancelExecutionReport> readCancelReport(BetfairLedger& ledger, const EntryLog& log,
                                                               const std::string& exchangeId,
                                                               std::unique_ptr<vornHTTPRequest>& request,
                                                               std::set<std::string>& told) {
    vornXMLNode* root = request->response.root;
    auto report = std::make_unique<BetfairCancelExecutionReport>();
    std::vector<std::string> taken;
    vornXMLNodeIterator members(root);
    report->fromJson(members, [&](BetfairCancelInstructionReport* added) {
        if (added == nullptr) return;
        if (added->sizeReduction == 0) added->sizeReduction = added->sizeCancelled;
        if (added->status != "FAILURE") return;
        told.insert(added->betId);

        std::string text = added->status + "[" + added->errorCode +
                           "]: Cancel Order request to Betfair has failed. Please proceed with caution. The "
                           "following bet is affected: ";
        std::shared_ptr<BetfairMarket> current;
        std::shared_ptr<BetfairRunner> runner;
        std::shared_ptr<QLNOrder> order =
            resolveLiveBet(openBook(ledger, exchangeId, current), added->betId, runner);
        if (order) {
            // Matched, lapsed or cancelled already: the exchange's order state
            // says which, in the one entry for it.
            if (added->errorCode == "BET_TAKEN_OR_LAPSED") {
                taken.push_back(added->betId);
                return;
            }
            text += describe(runner.get(), *order);
        }
        log.message("Cancel Order Failure", text, "red");
    });
    request.reset();
    ledger.settleTakenBets(exchangeId, taken);

    return report;
}

// The entries of a report read: the failures named (a bet its instruction
// report told of, `told`, is not named again; nor is one it reports
// cancelled), or (a whole market's cancel that succeeded) every bet of the
// market marked cancelled. The entries go to `log`.
void reportCancelOutcome(BetfairLedger& ledger, const EntryLog& log,
                         const BetfairCancelExecutionReport& report, const std::string& exchangeId,
                         const std::vector<std::string>& ids, const std::string& betIds,
                         const std::set<std::string>& told) {
    if (report.status == "FAILURE" || report.status == "PROCESSED_WITH_ERRORS") {
        const bool failure = report.status == "FAILURE";
        ledger.exchange().notifyIncident("_CANCELFAIL_");
        if (betIds.empty()) {
            log.message("Cancel Order(s)",
                        failure ? "Cancel All Market Orders request to Betfair has failed. Please "
                                  "proceed with caution."
                                : "Cancel All Market Orders request to Betfair reported some errors. "
                                  "Please proceed with caution.",
                        "red");
        } else {
            std::string text =
                failure
                    ? report.status + "[" + report.errorCode +
                          "]: Cancel Order request to Betfair has failed. Please proceed with caution. The "
                          "following bets are affected: "
                    : "Cancel Order request to Betfair reported some errors. Please proceed with caution. "
                      " The following bets are affected: ";
            std::shared_ptr<BetfairMarket> current;
            BetfairMarketBook* currentBook = openBook(ledger, exchangeId, current);
            std::string descriptions;
            bool left = false;
            for (const std::string& id : ids) {
                const BetfairCancelInstructionReport* instruction = report.findByBetId(id);
                if (told.count(id) || (instruction && instruction->status == "SUCCESS")) continue;
                left = true;
                std::shared_ptr<BetfairRunner> runner;
                std::shared_ptr<QLNOrder> order = currentBook ? resolveLiveBet(currentBook, id, runner) : nullptr;
                if (!order) continue;
                descriptions += (descriptions.empty() ? "" : ", ") + describe(runner.get(), *order);
            }
            // Every bet's outcome has its own entry already.
            if (left) log.message("Cancel Order(s)", text + descriptions, "red");
        }
    } else if (report.status == "SUCCESS" && betIds.empty()) {
        std::shared_ptr<BetfairMarket> current;
        if (BetfairMarketBook* currentBook = openBook(ledger, exchangeId, current))
            currentBook->markAllBetsCancelled();
    }
}

}  // namespace

std::string BetfairLedger::refuseCancelWithoutSession(const std::string& category, const std::string& notSent,
                                                      int64_t lastSuccess, const EntryLog* log) {
    const EntryLog plain(seam);
    const EntryLog& entries = log ? *log : plain;
    // A session ended leaves its account named (or its last keep-alive's time).
    if (lastSuccess == 0 && seam.getAccountId().empty()) {
        entries.message(category, BetfairExchangeSeam::notLoggedIn("Quillon did not send " + notSent + "."),
                        "red");
        return order_detail::failureReply(std::string(BetfairExchangeSeam::kNotLoggedIn) + " Nothing was cancelled.");
    }
    entries.message(
        category,
        "Quillon did not send " + notSent +
            ": the session with Betfair has ended, so the bets may still be live. Please log in again.",
        "red");
    return order_detail::failureReply(
        "Failed to cancel the bets: the session with Betfair has ended. Please log in again.");
}

// ---- the pages' request -----------------------------------------------------------

std::string BetfairLedger::cancelBet(vornXMLDoc& document) {
    // The bet ids by market, in request order: every item names its own market.
    using MarketBets = std::pair<std::string, std::vector<std::string>>;
    std::vector<MarketBets> byMarket;
    bool anyItem = false;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        anyItem = true;
        std::string marketId;
        std::string betId;
        betfair_model::readMembers(item, {{"marketId", marketId}, {"betId", betId}});
        // An item without a bet id names no bet; it must not widen the request
        // (an empty list cancels the whole market).
        if (betId.empty()) return;
        marketId = BetfairExchangeSeam::asBetfairId(marketId);
        auto group = std::find_if(byMarket.begin(), byMarket.end(),
                                  [&](const MarketBets& each) { return each.first == marketId; });
        if (group == byMarket.end()) group = byMarket.insert(byMarket.end(), MarketBets(marketId, {}));
        group->second.push_back(betId);
    });
    if (byMarket.empty()) {
        if (anyItem)
            seam.message("Cancel Order", "The cancel request named no bet; nothing was cancelled.", "red");
        return order_detail::failureReply("Failed to cancel: the request names no bet. Nothing was cancelled.");
    }
    // The closes whose bets it names end as the cancel is asked, sent or not.
    for (const MarketBets& market : byMarket) {
        TraderCancelCover cover;
        cover.betIds.insert(market.second.begin(), market.second.end());
        endClosesTheTraderCancels(market.first, "", cover);
    }
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) {
        std::string notSent;
        for (const MarketBets& market : byMarket)
            for (const std::string& id : market.second) notSent += (notSent.empty() ? "" : ",") + id;
        return refuseCancelWithoutSession("Cancel Order", "the cancel request for bets " + notSent, lastSuccess);
    }
    // Only bets Quillon knows go out (cancelOrders resolves them again when it
    // sends), and of those only the session's account's: another account's
    // bets are not this session's to cancel and wait for their own login. The
    // reply names the others.
    auto known = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    const std::string account = seam.getAccountId();
    std::string unknown, others;
    for (const MarketBets& market : byMarket) {
        std::shared_ptr<BetfairMarket> held;
        BetfairMarketBook* book = BetfairExchangeSeam::isExchangeMarketId(market.first)
                                      ? openBook(*this, market.first, held)
                                      : nullptr;
        std::string list;
        for (const std::string& id : market.second) {
            std::shared_ptr<BetfairRunner> runner;
            const std::shared_ptr<QLNOrder> order = resolveLiveBet(book, id, runner);
            bool ours = true;
            if (order) {
                RunnerHold hold(runner.get());
                ours = order->sentUnder(account);
            }
            if (!order)
                unknown += (unknown.empty() ? "" : ", ") + id;
            else if (!ours)
                others += (others.empty() ? "" : ", ") + id;
            else
                list += (list.empty() ? "" : ",") + id;
        }
        if (!list.empty()) known->emplace_back(market.first, list);
    }
    const std::string notOurs =
        others.empty() ? std::string()
                       : "These bets are another account's, not account " + account + "'s, so they were not sent: " +
                             others + ".";
    if (known->empty() && unknown.empty())
        return order_detail::failureReply("Failed to cancel: " + notOurs + " Nothing was sent.");
    if (known->empty()) {
        seam.message("Cancel Order",
                     "None of the bets to cancel is known to Quillon (" + unknown +
                         "), so nothing was sent to Betfair.",
                     "red");
        return order_detail::failureReply("Failed to cancel: none of the bets is known to Quillon: " + unknown +
                                          ". " + (notOurs.empty() ? "" : notOurs + " ") + "Nothing was sent.");
    }
    if (!startOrderThread("the cancel", known->front().first, [known](BetfairLedger& ledger) {
            for (const auto& market : *known) ledger.cancelOrdersBG(market.first, market.second);
        }))
        return order_detail::noWorkerReply("the cancel");
    if (!unknown.empty() || !others.empty())
        return order_detail::failureReply(
            "The other bets were sent a cancel" +
            (unknown.empty() ? std::string() : ", but these are not known to Quillon and were not: " + unknown + ".") +
            (notOurs.empty() ? std::string(unknown.empty() ? "." : "") : " " + notOurs));
    return order_detail::kSuccessReply;
}

void BetfairLedger::cancelOrdersBG(std::string marketId, std::string betIds) {
    // The trader's own cancel: a move of one of the bets on its way is given up.
    const std::vector<std::string> ids = SplitString(betIds, ",");
    giveUpMoves(marketId, ids);
    int result = 0;
    cancelOrders(marketId, betIds, result);
}

void BetfairLedger::endClosesTheTraderCancels(const std::string& marketId, const std::string& selectionId,
                                              const TraderCancelCover& cover) {
    std::shared_ptr<BetfairMarket> market;
    BetfairMarketBook* book = openBook(*this, marketId, market);
    if (book == nullptr) return;
    // Asked under the account of the client's login (held, or the last).
    TraderCancelCover asked = cover;
    asked.account = seam.getAccountId();
    for (const std::shared_ptr<BetfairRunner>& runner : book->runnerList())
        if (runner && (selectionId.empty() || runner->selectionId() == selectionId)) runner->traderCancels(asked);
}

// ---- cancelOrders call ------------------------------------------------------------

std::unique_ptr<BetfairCancelExecutionReport> BetfairLedger::cancelOrders(std::string marketId,
                                                                          std::string betIds, int& result,
                                                                          RetryEntries::Try* retry) {
    result = 0;
    if (marketId.empty()) return nullptr;
    const EntryLog log(seam, retry);
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) {
        result = -1;
        refuseCancelWithoutSession(
            "Cancel Order",
            "the cancel request" +
                (betIds.empty() ? " for every bet of market " + marketId : " for bets " + betIds),
            lastSuccess, &log);
        return nullptr;
    }

    const std::string exchangeId = BetfairExchangeSeam::asBetfairId(marketId);
    if (!BetfairExchangeSeam::isExchangeMarketId(exchangeId)) {
        log.message("Cancel Order",
                    "Quillon did not send the cancel request: the market id is not valid. Please "
                    "proceed with caution.",
                    "red");
        result = -2;
        return nullptr;
    }

    std::vector<std::string> ids;
    if (!betIds.empty()) ids = SplitString(betIds, ",");
    // Betfair refuses a call of more cancels than it takes in one as a whole:
    // a longer list (a page's, a fill-or-kill sweep's, a duty's) goes in calls
    // of at most that many.
    if (ids.size() > kMostCancelsPerCall) {
        std::unique_ptr<BetfairCancelExecutionReport> merged =
            cancelOrdersInCalls(marketId, ids, "Cancel Order", retry);
        result = merged ? 0 : -3;
        return merged;
    }

    std::shared_ptr<BetfairMarket> market;
    BetfairMarketBook* book = openBook(*this, exchangeId, market);
    const CancelList list = cancelInstructions(book, ids, seam.getAccountId());
    if (!list.others.empty())
        log.message("Cancel Order",
                    "Quillon did not send the cancel of bets " + list.others + ": they are another account's, not "
                        "account " + seam.getAccountId() + "'s, whose session is held now. They wait for their own "
                        "account's login.",
                    "red");
    if (!ids.empty() && list.instructions.empty() && !list.others.empty()) {
        result = -2;
        return nullptr;
    }
    if (!ids.empty() && list.instructions.empty()) {
        // None of the listed bets is known (the market is not open, or the order
        // stream has not reported them yet). The market-only form would cancel
        // every bet of the market, so nothing is sent.
        log.message("Cancel Order",
                    "None of the bets to cancel is known to Quillon yet, so nothing was sent to "
                    "Betfair. Please proceed with caution.",
                    "red");
        result = -2;
        return nullptr;
    }
    log.message("Cancel Order",
                ids.empty()
                    ? "Quillon asked Betfair to cancel every unmatched bet of market " + exchangeId + "."
                    : "Quillon asked Betfair to cancel " + std::to_string(list.sent.size()) +
                          (list.sent.size() == 1 ? " bet" : " bets") + " of market " + exchangeId + ": " +
                          list.sentList + ".",
                "blue");
    const std::string body =
        ids.empty() ? "{\"marketId\": \"" + exchangeId + "\"}"
                    : "{\"marketId\": \"" + exchangeId + "\", \"instructions\": [" + list.instructions + "]}";

    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request = seam.orderCall(seam.getUrlPrefix(0, true) + "/cancelOrders/",
                                                              body, kCancelTimeoutSeconds, transportOk);
    std::unique_ptr<BetfairCancelExecutionReport> answer;
    if (cancelCallFailed(seam, log, request, transportOk, result, answer)) return answer;
    std::set<std::string> told;
    std::unique_ptr<BetfairCancelExecutionReport> report =
        readCancelReport(*this, log, exchangeId, request, told);
    reportCancelOutcome(*this, log, *report, exchangeId, ids, betIds, told);
    result = 0;
    return report;
}

std::unique_ptr<BetfairCancelExecutionReport> BetfairLedger::cancelOrdersInCalls(
    const std::string& marketId, const std::vector<std::string>& betIds, const std::string& category,
    RetryEntries::Try* retry) {
    if (betIds.empty()) return nullptr;
    const size_t most = kMostCancelsPerCall;
    const size_t calls = (betIds.size() + most - 1) / most;
    if (calls > 1) {
        EntryLog(seam, retry)
            .message(category,
                     "Cancelling " + std::to_string(betIds.size()) + " bets of market " +
                         BetfairExchangeSeam::asBetfairId(marketId) + " in " + std::to_string(calls) +
                         " calls: Betfair takes at most " + std::to_string(most) + " in one.",
                     "blue");
    }
    std::unique_ptr<BetfairCancelExecutionReport> merged;
    bool incomplete = false;
    for (size_t from = 0; from < betIds.size(); from += most) {
        std::string part;
        for (size_t at = from; at < std::min(betIds.size(), from + most); ++at)
            part += (part.empty() ? "" : ",") + betIds[at];
        int result = 0;
        std::unique_ptr<BetfairCancelExecutionReport> cancelled = cancelOrders(marketId, part, result, retry);
        if (!cancelled) {
            incomplete = true;
        } else if (!merged) {
            merged = std::move(cancelled);
        } else {
            if (merged->status == "SUCCESS" && cancelled->status != "SUCCESS") {
                merged->status = cancelled->status;
                merged->errorCode = cancelled->errorCode;
            }
            for (std::unique_ptr<BetfairCancelInstructionReport>& each : cancelled->instructionReports)
                merged->addInstructionReport(each.release());
        }
    }
    if (merged && incomplete) merged->status = "FAILURE";
    return merged;
}

// ---- fill-or-kill sweep -----------------------------------------------------------

void BetfairLedger::findAndProcessFillOrKills() {
    // A bet's fill-or-kill is its account's: under another account's session
    // it waits (its cancel would be refused there) for its own account's login.
    const std::string account = seam.getAccountId();
    fillKillEntries.forgetStale(vornClock::elapsedMs());
    const std::vector<std::string> marketIds = seam.getOpenMarketIds();
    for (const std::string& marketId : marketIds) {
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
        if (!market) continue;
        BetfairMarketBook* book = market->getMarketBook();
        OrderList due;
        book->getFillOrKillBets(due);
        auto swept = std::make_shared<std::vector<SweptBet>>();
        std::string list;
        std::set<std::string> listed;
        for (const std::shared_ptr<QLNOrder>& order : due) {
            if (!order) continue;
            std::shared_ptr<BetfairRunner> runner = book->runnerFromId(order->selectionId());
            std::string betId;
            {
                RunnerHold hold(runner.get());
                // Due when listed, but another sweep may have sent it since.
                if (!order->isFillOrKillConditionMet() || !order->sentUnder(account)) continue;
                order->moveFillKill(QLNOrder::FillKillEvent::Sent);
                betId = order->betId();
            }
            swept->push_back({order, runner});
            // A bet id is what the cancellation needs; an empty list would cancel
            // the whole market.
            if (betId.empty() || !listed.insert(betId).second) continue;
            list += (list.empty() ? "" : ",") + betId;
        }
        if (swept->empty()) continue;
        const uint64_t taken =
            startOrderThread("the fill-or-kill cancel", marketId, [marketId, list, swept](BetfairLedger& ledger) {
                std::unique_ptr<BetfairCancelExecutionReport> report;
                if (!list.empty()) {
                    // Sent again each second while refused: each try says only what its last did not.
                    RetryEntries::Try retry(ledger.fillKillEntries, marketId, vornClock::elapsedMs());
                    int result = 0;
                    report = ledger.cancelOrders(marketId, list, result, &retry);
                    retry.end(vornClock::elapsedMs());
                }
                answerFillOrKills(ledger, report.get(), *swept);
            });
        // Unconfirmed: the next sweep sends it again.
        if (!taken) answerFillOrKills(*this, nullptr, *swept);
    }
}
