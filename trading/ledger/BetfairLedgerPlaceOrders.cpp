// The placeOrders call, in named steps: the orders that can be sent, the checks
// before sending, the request body, the one send, the classification of what
// came back, the binding of the exchange's report to the tool orders, and the
// summary for the message log and the incident reports.
//
// Outcome rule: only the exchange's own refusal (an error reply in its format)
// or its report of a failed instruction means "not placed". A request written
// without a reply, a reply that is not the exchange's (a front end's 5xx page,
// a body that is not JSON, a 2xx without a report), an instruction or request
// TIMEOUT and a repeat the exchange ignored leave the outcome unknown: those
// orders are watched until the order stream reports them or the exchange is
// asked for them (BetfairLedgerResolve.cpp).
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;
using order_detail::runnerOf;

namespace {

constexpr int kPlaceTimeoutSeconds = 30;

// Every outcome of a placement (placed, refused, lost, not sent) is an event
// of the closes of its bets' selections: once the call is done, whatever way
// it returns, each runner's closes are told which of its bets failed (a stop
// whose last bet was refused waits out its pace), then plan again.
class ReplanWhenDone {
public:
    ReplanWhenDone(const BetfairLedger::OrderList& orders, const std::vector<std::shared_ptr<BetfairRunner>>& runners)
        : orders(orders), runners(runners) {}
    ~ReplanWhenDone() {
        std::vector<BetfairRunner*> done;
        for (const std::shared_ptr<BetfairRunner>& runner : runners) {
            if (!runner || std::find(done.begin(), done.end(), runner.get()) != done.end()) continue;
            done.push_back(runner.get());
            BetfairRunner::OrderList own;
            for (size_t k = 0; k < orders.size() && k < runners.size(); ++k)
                if (runners[k] == runner) own.push_back(orders[k]);
            runner->closeBetsSettled(own, ledger::CloseEventKind::Refused, ledger::CloseEventKind::Report);
        }
    }
    ReplanWhenDone(const ReplanWhenDone&) = delete;
    ReplanWhenDone& operator=(const ReplanWhenDone&) = delete;

private:
    const BetfairLedger::OrderList& orders;
    const std::vector<std::shared_ptr<BetfairRunner>>& runners;
};

// The words of the request's own errors (a placeOrders execution report's).
struct RequestError {
    const char* code;
    const char* words;
};
const RequestError kRequestErrors[] = {
    {"MARKET_SUSPENDED", "the market is suspended"},
    {"MARKET_NOT_OPEN_FOR_BETTING", "the market is not open for betting"},
    {"INSUFFICIENT_FUNDS", "the account's available funds do not cover it"},
    {"LOSS_LIMIT_EXCEEDED", "it would pass the account's own loss limit"},
    {"INVALID_ACCOUNT_STATE", "the account is suspended or not activated"},
    {"INVALID_WALLET_STATUS", "the account's wallet cannot take bets"},
    {"PERMISSION_DENIED", "the account may not bet on this market"},
    {"INVALID_MARKET_ID", "Betfair does not know the market"},
    {"INVALID_MARKET_VERSION", "the market has changed since the request was made"},
    {"DUPLICATE_TRANSACTION", "it repeats a request Betfair has already taken"},
    {"DUPLICATE_BETIDS", "the request names a bet twice"},
    {"INVALID_ORDER", "the order is not valid"},
    {"TOO_MANY_INSTRUCTIONS", "the request holds more bets than Betfair takes in one"},
    {"SERVICE_UNAVAILABLE", "Betfair's betting service is unavailable"},
    {"ERROR_IN_MATCHER", "Betfair's matcher could not complete it"},
    {"REJECTED_BY_REGULATOR", "the regulator refused it"},
    {"NO_CHASING", "the regulator's no-chasing rule refused it"},
    {"REGULATOR_IS_NOT_AVAILABLE", "the regulator could not be reached"},
    {"INVALID_PROFIT_RATIO", "its profit ratio is not valid"},
    {"NO_ACTION_REQUIRED", "it changes nothing"},
};

// The request's own error of that code (null: none of them).
const RequestError* requestErrorOf(const std::string& code) {
    for (const RequestError& each : kRequestErrors)
        if (code == each.code) return &each;
    return nullptr;
}

// Why a bet was refused: the request's own error when it names one (a
// suspended market, funds: the bet's own code is then ERROR_IN_ORDER, "the
// parent order failed"), else the bet's.
const std::string& refusalCode(const std::string& requestError, const std::string& instructionError) {
    return requestErrorOf(requestError) ? requestError : instructionError;
}

// Betfair's reason a bet was refused, in words, its code beside: the
// request's own error when it names one (a suspended market, funds), else
// the bet's (`instructionWords`, Betfair's description of its code).
std::string refusalReason(const std::string& requestError, const std::string& instructionError,
                          std::string instructionWords) {
    if (const RequestError* own = requestErrorOf(requestError))
        return std::string(own->words) + " (" + own->code + ")";
    while (!instructionWords.empty() && (instructionWords.back() == '.' || instructionWords.back() == ','))
        instructionWords.pop_back();
    if (instructionWords.empty()) instructionWords = "Betfair gave no reason";
    return instructionWords + (instructionError.empty() ? "" : " (" + instructionError + ")");
}

}  // namespace

// One placeOrders call's orders (no null entry; reports bind to them by
// position), the runner holding each (null: none) and the market.
struct BetfairLedger::PlaceBatch {
    std::string exchangeId;
    OrderList orders;
    std::vector<std::shared_ptr<BetfairRunner>> runners;
    std::shared_ptr<BetfairMarket> market;
    BetfairMarketBook* book = nullptr;
    // Every order is a close's retry whose refusal was said already: a failure
    // writes no red entry and no incident.
    bool quiet = false;

    std::string describe(size_t k) const {
        RunnerHold hold(runners[k].get());
        return order_detail::describeBet(*orders[k], runners[k].get());
    }
    std::string describeAll() const {
        std::string all;
        for (size_t k = 0; k < orders.size(); ++k) all += (k > 0 ? ", " : "") + describe(k);
        return all;
    }
    // Calls `change(order)` for every order while its runner's lock is held.
    template <typename Change>
    void forEachHeld(Change change) const {
        for (size_t k = 0; k < orders.size(); ++k) {
            RunnerHold hold(runners[k].get());
            change(*orders[k]);
        }
    }
};

// One instruction report of the reply, with its position in the reply and the
// request's status and error code as they had been read when it came.
struct BetfairLedger::PlaceRead {
    BetfairPlaceInstructionReport* report;
    size_t position;
    std::string statusSoFar, errorSoFar;
};

bool BetfairLedger::isSlowPlacement(double elapsedSeconds, bool inPlay, int betDelay) {
    const double allowance = inPlay ? betDelay : 0;
    return elapsedSeconds - allowance > 1.0;
}

std::unique_ptr<BetfairPlaceExecutionReport> BetfairLedger::placeOrders(std::string marketId,
                                                                        const OrderList& given,
                                                                        PlaceStatus& status) {
    PlaceBatch batch;
    for (const std::shared_ptr<QLNOrder>& order : given)
        if (order) batch.orders.push_back(order);
    if (batch.orders.empty() || marketId.empty()) {
        status = PlaceStatus::NothingToSend;
        return nullptr;
    }
    const ReplanWhenDone replan(batch.orders, batch.runners);
    if (!checkPlacement(batch, marketId, status)) return nullptr;

    const std::string body = placeOrdersBody(batch, nextCustomerRef());
    const int64_t startMs = vornClock::elapsedMs();
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        seam.orderCall(seam.getUrlPrefix(0, true) + "/placeOrders/", body, kPlaceTimeoutSeconds, transportOk);
    status = classifyPlacement(request.get(), transportOk);
    switch (status) {
        case PlaceStatus::NotSent:
            request.reset();
            settleNotSent(batch);
            return nullptr;
        case PlaceStatus::NoReply:
        case PlaceStatus::NotExchangeReply: {
            const int httpStatus = request ? request->socket.httpStatus : 0;
            const Resent resent = !request || !request->sentAgain ? Resent::No
                                  : request->copyRefusedAsRepeat ? Resent::RefusedAsRepeat
                                                                 : Resent::Unanswered;
            request.reset();
            settleUnknown(batch, status, httpStatus, resent);
            return nullptr;
        }
        case PlaceStatus::Refused: {
            auto refusal = settleRefused(batch, *request->response.root);
            request.reset();
            return refusal;
        }
        default:
            break;
    }

    std::vector<PlaceRead> reads;
    auto report = std::make_unique<BetfairPlaceExecutionReport>();
    size_t position = 0;
    vornXMLNodeIterator members(request->response.root);
    report->fromJson(members, [&](BetfairPlaceInstructionReport* added) {
        if (added != nullptr) reads.push_back({added, position, report->status, report->errorCode});
        ++position;
    });
    const int64_t endMs = vornClock::elapsedMs();
    request.reset();

    bindPlaceReport(batch, *report, reads);
    summarisePlacement(batch, *report, static_cast<double>(endMs - startMs) / 1000.0);
    return report;
}

// ---- steps ------------------------------------------------------------------------

bool BetfairLedger::checkPlacement(PlaceBatch& batch, const std::string& marketId, PlaceStatus& status) {
    batch.exchangeId = BetfairExchangeSeam::asBetfairId(marketId);
    batch.market = seam.getBetfairMarket(batch.exchangeId);
    batch.book = batch.market ? batch.market->getMarketBook() : nullptr;
    batch.quiet = true;
    for (const std::shared_ptr<QLNOrder>& order : batch.orders) {
        batch.runners.push_back(runnerOf(batch.book, order->selectionId()));
        RunnerHold hold(batch.runners.back().get());
        batch.quiet = batch.quiet && batch.runners.back() && batch.runners.back()->closeBetFailureTold(*order);
    }
    pruneFailedPreOrders(batch);
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) {
        // The session has ended (a keep-alive found it gone, or a logout): no
        // bet is left waiting for a bet id that cannot come. Each reads as
        // refused for the session, so a close's bet waits for the login.
        failUnsent(batch);
        batch.forEachHeld([](QLNOrder& order) { order.betErrorCode("NO_SESSION"); });
        seam.message("Failed Order(s)",
                     "Quillon did not send the bet order(s): the session with Betfair has ended. "
                     "Please log in again. The following bet orders were not placed: " +
                         batch.describeAll(),
                     "red");
        status = PlaceStatus::NotLoggedIn;
        return false;
    }
    // A bet goes out only under the session of the account it was asked
    // under (the page's: the session's at the ask; a close's: its close's).
    // One that waited (behind hung placements, say) while that session ended
    // and another account logged in is not sent: it would be that account's
    // bet. Each reads as refused for the session, so a close's bet waits for
    // its own account's login.
    const std::string account = seam.getAccountId();
    std::string askedUnder;
    batch.forEachHeld([&account, &askedUnder](QLNOrder& order) {
        if (!order.sentUnder(account) && askedUnder.empty()) askedUnder = order.account();
    });
    if (!askedUnder.empty()) {
        failUnsent(batch);
        batch.forEachHeld([](QLNOrder& order) { order.betErrorCode("NO_SESSION"); });
        seam.message("Failed Order(s)",
                     "Quillon did not send the bet order(s), so nothing was sent: they were asked under account " +
                         askedUnder + "'s session, and the session held now is account " + account +
                         "'s. The following bet orders were not placed: " + batch.describeAll(),
                     "red");
        status = PlaceStatus::OtherAccount;
        return false;
    }
    // Sent under this session: the bets not asked under one are its account's.
    batch.forEachHeld([&account](QLNOrder& order) {
        if (order.account().empty()) order.account(account);
    });
    // A closed market takes no more bets, and an inactive one none until it
    // opens again: nothing is sent to it.
    const std::string marketStatus = batch.book ? batch.book->getStatus() : std::string();
    const ledger::MarketState state = BetfairMarketBook::marketStateOf(marketStatus);
    if (state == ledger::MarketState::Closed || state == ledger::MarketState::Inactive) {
        failUnsent(batch);
        seam.message("Failed Order(s)",
                     "Quillon did not send the bet order(s): market " + batch.exchangeId +
                         (state == ledger::MarketState::Closed ? " has closed"
                                                               : " is " + marketStatus + ", not open for betting") +
                         ". The following bet orders were not placed: " + batch.describeAll(),
                     "red");
        status = state == ledger::MarketState::Closed ? PlaceStatus::MarketClosed : PlaceStatus::MarketNotOpen;
        return false;
    }
    if (BetfairExchangeSeam::isExchangeMarketId(batch.exchangeId)) return true;

    // Nothing goes out with a market id that is not the exchange's form.
    failUnsent(batch);
    seam.message("Failed Order(s)",
                 "Quillon did not send the bet order(s): the market id is not valid. The "
                 "following bet orders failed: " +
                     batch.describeAll(),
                 "red");
    status = PlaceStatus::InvalidMarket;
    return false;
}

void BetfairLedger::failUnsent(const PlaceBatch& batch) {
    batch.forEachHeld([](QLNOrder& order) { order.setFailed(); });
}

void BetfairLedger::pruneFailedPreOrders(const PlaceBatch& batch) {
    // Kept: the batch's own orders, and orders written off while a late report
    // of their bet may still come (resolution watches them).
    std::vector<std::shared_ptr<QLNOrder>> kept(batch.orders.begin(), batch.orders.end());
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        for (const WatchedOrder& each : writtenOff) kept.push_back(each.order);
    }
    std::vector<BetfairRunner*> done;
    for (const std::shared_ptr<BetfairRunner>& runner : batch.runners) {
        if (!runner || std::find(done.begin(), done.end(), runner.get()) != done.end()) continue;
        done.push_back(runner.get());
        RunnerHold hold(runner.get());
        OrderList waiting;
        for (std::shared_ptr<QLNOrder>& order : runner->preOrders) {
            const bool prune = order && order->isFailedOrder() && !order->isOutcomeUnknown() &&
                               std::find(kept.begin(), kept.end(), order) == kept.end();
            if (!prune) {
                waiting.push_back(std::move(order));
                continue;
            }
            auto mapped = runner->preOrderMap.find(order->referenceOrder());
            if (mapped != runner->preOrderMap.end() && mapped->second == order)
                runner->preOrderMap.erase(mapped);
        }
        runner->preOrders.swap(waiting);
    }
}

std::string BetfairLedger::placeOrdersBody(const PlaceBatch& batch, const std::string& customerRef) {
    // Instructions in list order, all with the market's persistence rule.
    const bool persistenceAllowed = batch.book ? batch.book->persistenceEnabled.load() : true;
    std::string strategy;
    std::string body = "{\"marketId\": \"" + batch.exchangeId + "\", \"instructions\": [ ";
    for (size_t k = 0; k < batch.orders.size(); ++k) {
        RunnerHold hold(batch.runners[k].get());
        if (k > 0) body += ", ";
        body += batch.orders[k]->asPlaceOrderJson(persistenceAllowed);
        if (strategy.empty()) strategy = batch.orders[k]->referenceStrategy();
    }
    if (!strategy.empty()) {
        body += "], \"customerStrategyRef\": \"" + vornJSONEscape(strategy) + "\", \"customerRef\": \"" +
                customerRef + "\" }";
    } else {
        body += "], \"customerRef\": \"" + customerRef + "\"}";
    }
    return body;
}

BetfairLedger::PlaceStatus BetfairLedger::classifyPlacement(const vornHTTPRequest* request,
                                                            bool transportOk) {
    if (request == nullptr || !transportOk)
        return request != nullptr && request->outcomeUnknown ? PlaceStatus::NoReply : PlaceStatus::NotSent;
    vornXMLNode* root = request->response.root;
    const int httpStatus = request->socket.httpStatus;
    // A 5xx comes from a front end or from an exchange that may have acted.
    if (root == nullptr || httpStatus >= 500) return PlaceStatus::NotExchangeReply;
    if (httpStatus >= 400) {
        // The exchange's refusal carries its fault code and its error code or
        // fault string; any other body may be a front end's.
        const bool exchangeError = !root->find("faultcode")->getValue().empty() &&
                                   (!root->find("detail/APINGException/errorCode")->getValue().empty() ||
                                    !root->find("faultstring")->getValue().empty());
        return exchangeError ? PlaceStatus::Refused : PlaceStatus::NotExchangeReply;
    }
    // A report always has its status.
    return root->find("status")->getValue().empty() ? PlaceStatus::NotExchangeReply : PlaceStatus::Replied;
}

void BetfairLedger::settleNotSent(const PlaceBatch& batch) {
    // Nothing was written: nothing can have been placed.
    failUnsent(batch);
    if (batch.quiet) return;
    seam.notifyIncident("_BETFAIL_");
    seam.message("Bad Connection to Betfair",
                 "Quillon failed to establish a connection to Betfair when placing an order, so "
                 "nothing was sent. Please proceed with caution. The following bet orders were not "
                 "placed: " +
                     batch.describeAll(),
                 "red");
}

void BetfairLedger::placementEntry(const std::string& category, const std::string& text,
                                   const std::string& colour) {
    seam.message(category, text, colour);
    if (!seam.isShuttingDown()) return;
    std::shared_ptr<BetfairExchangeSeam> now = BetfairExchangeSeam::current();
    if (now && now.get() != &seam) now->message(category, text, colour);
}

void BetfairLedger::settleUnknown(const PlaceBatch& batch, PlaceStatus status, int httpStatus, Resent resent) {
    for (size_t k = 0; k < batch.orders.size(); ++k) watchOutcome(batch.exchangeId, batch.orders[k], batch.runners[k]);
    seam.notifyIncident("_BETFAIL_");
    const std::string what = status == PlaceStatus::NoReply
                                 ? "no complete reply came back"
                                 : "the reply was not Betfair's (HTTP " + AsString(httpStatus, 10) + ")";
    // What was sent: once, or once more on a new connection under the same
    // customer reference (which Betfair places at most once).
    std::string sent = ", so it is not known whether they were placed. They were not sent again";
    if (resent == Resent::RefusedAsRepeat)
        sent = ". Quillon sent them once more on a new connection under the same customer reference, and "
               "Betfair refused that copy as a repeat: the first reached Betfair, and they are placed at most "
               "once. Whether they were placed is not known yet";
    else if (resent == Resent::Unanswered)
        sent = ". Quillon sent them once more on a new connection under the same customer reference (Betfair "
               "places such a copy at most once), and no reply came back to that either, so it is not known "
               "whether they were placed";
    placementEntry("Unknown Order Status",
                   "Quillon sent the bet order(s) to Betfair but " + what + sent +
                       "; they show once Betfair reports them, and Quillon asks Betfair for them. Please "
                       "proceed with caution. The following orders were affected: " +
                       batch.describeAll(),
                   "red");
}

std::unique_ptr<BetfairPlaceExecutionReport> BetfairLedger::settleRefused(const PlaceBatch& batch,
                                                                          vornXMLNode& root) {
    // The exchange refused the request as a whole: no bet was placed, which the
    // user must not take for a placement.
    std::string code = root.find("detail/APINGException/errorCode")->getValue();
    if (code.empty()) code = root.find("faultstring")->getValue();
    batch.forEachHeld([&code](QLNOrder& order) {
        order.betOrderStatus("FAILURE");
        order.betErrorCode(code);
    });
    failUnsent(batch);
    if (!batch.quiet) {
        seam.notifyIncident("_BETFAIL_");
        seam.message("Failed Order(s)",
                     "Betfair refused the bet order request" + (code.empty() ? "" : " (" + code + ")") +
                         ". The following bet orders failed: " + batch.describeAll(),
                     "red");
    }
    auto refusal = std::make_unique<BetfairPlaceExecutionReport>();
    refusal->status = "FAILURE";
    refusal->errorCode = code;
    return refusal;
}

void BetfairLedger::bindPlaceReport(const PlaceBatch& batch, const BetfairPlaceExecutionReport& report,
                                    const std::vector<PlaceRead>& reads) {
    // A repeat of a request whose reply was lost: the first one's bets stand and
    // this reply tells nothing about them.
    const bool duplicate = report.errorCode == "DUPLICATE_TRANSACTION";
    enum class Told { Nothing, Placed, Failed, TimedOut };
    std::vector<Told> told(batch.orders.size(), Told::Nothing);
    std::vector<std::pair<std::string, std::string>> entries;  // written after the placed entries
    if (!duplicate) {
        for (const PlaceRead& read : reads) {
            if (read.position >= batch.orders.size()) continue;
            QLNOrder& order = *batch.orders[read.position];
            const BetfairPlaceInstructionReport& instruction = *read.report;
            std::string description, reason, boundBetId;
            bool reportedAnyway = false;
            {
                RunnerHold hold(batch.runners[read.position].get());
                // The stream may have bound the order to its bet already; a
                // different bet id in the reply is another bet (a copy the
                // exchange placed as well), shown as a bet of its own.
                boundBetId = order.betId();
                if (boundBetId.empty() || instruction.betId.empty() || boundBetId == instruction.betId) {
                    boundBetId.clear();
                    if (!instruction.betId.empty()) order.betId(instruction.betId);
                    // Placed: a stop it asks for is armed.
                    if (!instruction.betId.empty() && batch.runners[read.position])
                        batch.runners[read.position]->noteStopLocked(order);
                    order.betPlacedNow();
                    order.betOrderStatus(instruction.status);
                    order.betErrorCode(refusalCode(read.errorSoFar, instruction.errorCode));
                    if (instruction.status == "FAILURE") order.setFailed();
                }
                description = order_detail::describeBet(order, batch.runners[read.position].get());
                reason = order.betErrorMessage();
                // The stream reported the bet before this reply: it stands.
                reportedAnyway = instruction.status == "FAILURE" && isReportedBetState(order.betState());
            }
            if (!boundBetId.empty()) {
                told[read.position] = Told::Placed;
                entries.emplace_back("Second Bet Under One Reference",
                                     "Betfair placed bet " + instruction.betId + " under the reference of " +
                                         description +
                                         ". It is another bet, not this one, and is shown on its own.");
                continue;
            }
            told[read.position] = instruction.status == "TIMEOUT"   ? Told::TimedOut
                                  : instruction.status == "FAILURE" ? Told::Failed
                                                                    : Told::Placed;
            if (reportedAnyway) {
                told[read.position] = Told::Placed;
                entries.emplace_back("Bet Reported After All",
                                     description + ": Betfair's reply says it failed (" + instruction.errorCode +
                                         "), but its order stream reports the bet, so it stands and is shown. "
                                         "Please check your position.");
            } else if (instruction.status == "FAILURE" && !batch.quiet) {
                entries.emplace_back("Failed Order",
                                     description + " failed: " +
                                         refusalReason(read.errorSoFar, instruction.errorCode, reason) + ".");
            } else if (instruction.status == "TIMEOUT") {
                entries.emplace_back("Unknown Order Status",
                                     description +
                                         " timed out. It may take up to 15 seconds to know if Betfair have "
                                         "accepted the order. Please proceed with caution.");
            }
        }
    }
    // Left open: a timed-out instruction, and every order the reply does not
    // account for (a timed-out request, an ignored repeat, or a report that
    // leaves the instruction out), unless the stream has reported its bet.
    const bool saidOpen = duplicate || report.status == "TIMEOUT";
    std::string leftOut;
    for (size_t k = 0; k < batch.orders.size(); ++k) {
        if (told[k] == Told::Nothing) {
            RunnerHold hold(batch.runners[k].get());
            if (isReportedBetState(batch.orders[k]->betState())) continue;
            if (!saidOpen) leftOut += (leftOut.empty() ? "" : ", ") + batch.describe(k);
        }
        if (told[k] == Told::TimedOut || told[k] == Told::Nothing)
            watchOutcome(batch.exchangeId, batch.orders[k], batch.runners[k]);
    }
    if (!leftOut.empty())
        entries.emplace_back("Unknown Order Status",
                             "Betfair's reply did not say what became of " + leftOut +
                                 ", so it is not known whether it was placed. It was not sent again; it shows "
                                 "once Betfair reports it, and Quillon asks Betfair for it. Please proceed with "
                                 "caution.");
    // Written once bound, so each entry names its bet id; only for bets the
    // exchange reported placed.
    for (size_t k = 0; k < batch.orders.size(); ++k)
        if (told[k] == Told::Placed) placementEntry("Placed Order", batch.describe(k), "blue");
    for (const auto& entry : entries) placementEntry(entry.first, entry.second, "red");
}

void BetfairLedger::summarisePlacement(const PlaceBatch& batch, const BetfairPlaceExecutionReport& report,
                                       double elapsedSeconds) {
    if (std::shared_ptr<BetfairMarket> stillOpen = seam.getBetfairMarket(batch.exchangeId)) {
        BetfairMarketBook* openBook = stillOpen->getMarketBook();
        if (isSlowPlacement(elapsedSeconds, openBook->inPlay.load(), openBook->betDelay.load()))
            seam.notifyIncident("_BETSLOW_");
    }
    if (report.errorCode == "DUPLICATE_TRANSACTION") {
        placementEntry(
            "Unknown Order Status",
            "Betfair had already received this bet order request: the reply to the first "
            "attempt was lost and the repeat was ignored, so nothing was placed twice. The "
            "bets show once Betfair reports them. Please proceed with caution. The following "
            "orders were affected: " +
                batch.describeAll(),
            "red");
    } else if (report.status == "FAILURE" && !batch.quiet) {
        seam.notifyIncident("_BETFAIL_");
        placementEntry("Failed Order(s)", "The following bet orders failed: " + batch.describeAll(),
                              "red");
    } else if (report.status == "TIMEOUT") {
        seam.notifyIncident("_BETSLOW_");
        placementEntry("Unknown Order Status",
                              "Bet order(s) timed out. It may take up to 15 seconds to know if Betfair have "
                              "accepted the order(s). Please proceed with caution. The following orders were "
                              "affected: " +
                                  batch.describeAll(),
                              "red");
    }
}
