// The ledger's updates: the persistence change of unmatched bets (one
// updateOrders call) and the pages' tool update of a runner's stop entry,
// tick offset and stop loss.
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace {

// Seconds the updateOrders call may take, passed to seam.orderCall together with the request body.
constexpr int kUpdateTimeoutSeconds = 15;
// Category of every message shown by the persistence code, so refusals, unknown bets and exchange
// failures appear together.
const char* const kPersistCategory = "Failed Persistence Change";

// Places the separator only between items: {"1","2","3"} with ", " gives "1, 2, 3", and an empty
// vector gives an empty string.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i > 0 ? std::string(separator) : std::string()) + texts[i];
    return out;
}

}  // namespace

// ---- persistence ------------------------------------------------------------------

BetfairLedger::PersistPlan BetfairLedger::planPersistence(const std::string& marketId,
                                                          const std::vector<std::string>& betIds,
                                                          const std::string& persistence) {
    // Sorts a request into a refusal, where nothing may be done, or into known and unknown bet
    // ids. Refusals are checked first. The type must match LAPSE or PERSIST exactly, in upper
    // case.
    PersistPlan plan;
    if (persistence != "LAPSE" && persistence != "PERSIST") {
        plan.refusal = "the persistence type must be LAPSE or PERSIST";
        return plan;
    }
    if (betIds.empty()) {
        plan.refusal = "no bet was named";
        return plan;
    }
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) {
        plan.refusal = "market " + BetfairExchangeSeam::asBetfairId(marketId) + " is not open in Quillon";
        return plan;
    }
    // Each bet through the runner that holds it: one request may name bets of
    // several selections.
    BetfairMarketBook* book = market->getMarketBook();
    for (const std::string& id : betIds) {
        std::shared_ptr<BetfairRunner> runner;
        // resolveBet returns the order and also sets runner; RunnerHold keeps that runner held
        // only while the bet id is read.
        std::shared_ptr<QLNOrder> order = order_detail::resolveBet(book, id, runner);
        std::string betId;
        if (order) {
            order_detail::RunnerHold hold(runner.get());
            betId = order->betId();
        }
        // An id with no order, or whose order has no bet id yet, is counted as unknown. Otherwise
        // the bet id read from the order goes forward, not the id as given.
        if (betId.empty()) {
            plan.unknown.push_back(id);
        } else {
            plan.betIds.push_back(betId);
        }
    }
    // Unknown bets are reported here once, so persistBet and persistBetsBG both show them without
    // reporting them again.
    if (!plan.unknown.empty()) {
        seam.message(kPersistCategory,
                     "Quillon did not change the persistence of these bets, which it does not know "
                     "as placed bets of market " +
                         BetfairExchangeSeam::asBetfairId(marketId) + ": " + joined(plan.unknown, ", ") + ".",
                     "red");
    }
    return plan;
}

// Collects every betId from the items of the request's bets list into one vector, while marketId
// and persistence are single strings shared by all items, so one market and one type serve every
// bet read.
std::string BetfairLedger::persistBet(vornXMLDoc& document) {
    std::string marketId, persistence;
    std::vector<std::string> betIds;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(
            item, {{"marketId", marketId},
                   {"persistence", persistence},
                   {"betId", [&](vornXMLNode* node) { betIds.push_back(node->getValue()); }}});
    });
    PersistPlan plan = planPersistence(marketId, betIds, persistence);
    if (!plan.refusal.empty()) {
        seam.message(kPersistCategory, "Quillon did not change any persistence: " + plan.refusal + ".",
                     "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"Failed to change the persistence of the bets.\" }";
    }
    // The worker gets its own copy of the known ids and calls persistBets itself, so the reply
    // below only says the job was taken, not that the exchange agreed.
    if (!plan.betIds.empty()) {
        std::vector<std::string> known = std::move(plan.betIds);
        if (!startOrderThread("the persistence change", marketId,
                              [marketId, known, persistence](BetfairLedger& ledger) {
                                  ledger.persistBets(marketId, known, persistence);
                              }))
            return order_detail::noWorkerReply("the persistence change");
    }
    // Example: five ids named and two unknown; the three known go to the worker, and since betIds
    // still holds all five, the reply reads "Failed to change the persistence of 2 of 5 bets".
    if (plan.unknown.empty()) return order_detail::kSuccessReply;
    return "{ \"respCode\": -1001, \"respMsg\": \"Failed to change the persistence of " +
           AsString(static_cast<long>(plan.unknown.size()), 10) + " of " +
           AsString(static_cast<long>(betIds.size()), 10) + " bets.\" }";
}

// Plans as persistBet does but calls persistBets on the calling thread, so it blocks until the
// exchange answers or the timeout passes; a refusal is only messaged, as there is no reply to
// return.
void BetfairLedger::persistBetsBG(std::string marketId, std::vector<std::string> betIds,
                                  std::string persistence) {
    PersistPlan plan = planPersistence(marketId, betIds, persistence);
    if (!plan.refusal.empty()) {
        seam.message(kPersistCategory, "Quillon did not change any persistence: " + plan.refusal + ".",
                     "red");
        return;
    }
    if (!plan.betIds.empty()) persistBets(marketId, plan.betIds, persistence);
}

// Builds one updateOrders instruction. The id and the type are JSON-escaped, and the type is
// upper-cased.
std::string BetfairLedger::makeUpdatePersistenceBet(const std::string& betId,
                                                    const std::string& persistence) {
    return "{\"betId\": \"" + vornJSONEscape(betId) + "\", \"newPersistenceType\": \"" +
           vornJSONEscape(ToUpper(persistence)) + "\"}";
}

// Sends one updateOrders call for all the bets. Returns 0 on success; -2 for bad input or a market
// id the exchange does not take; -1 without a session; -3 when the call failed or went unanswered;
// -4 for an empty response; and -5 when the exchange refused or any bet failed.
int BetfairLedger::persistBets(std::string marketId, std::vector<std::string> betIds,
                               std::string persistence) {
    if (betIds.empty()) return -2;
    if (persistence != "LAPSE" && persistence != "PERSIST") return -2;
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) {
        seam.message(kPersistCategory,
                     "Quillon is not logged in to Betfair, so the persistence of these bets was not "
                     "changed: " +
                         joined(betIds, ", ") + ".",
                     "red");
        return -1;
    }
    const std::string exchangeId = BetfairExchangeSeam::asBetfairId(marketId);
    if (!BetfairExchangeSeam::isExchangeMarketId(exchangeId)) return -2;

    // With bets b1 and b2 the body is the market id followed by an instructions array holding two
    // instruction objects, one per bet, separated by a comma.
    std::string body = "{\"marketId\": \"" + exchangeId + "\", \"instructions\": [";
    for (size_t i = 0; i < betIds.size(); ++i)
        body += (i > 0 ? ", " : "") + makeUpdatePersistenceBet(betIds[i], persistence);
    body += "]}";
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request = seam.orderCall(seam.getUrlPrefix(0, true) + "/updateOrders/",
                                                              body, kUpdateTimeoutSeconds, transportOk);
    const std::string all = joined(betIds, ", ");
    // A request that was written but got no answer is told apart, by checking it first, from one
    // that never reached the exchange; both return -3 with different messages.
    if (request && !transportOk && request->outcomeUnknown) {
        // Written but unanswered: never sent again; the order stream shows what happened.
        seam.message(kPersistCategory,
                     "Betfair did not answer the request to change the persistence of these bets: " + all +
                         ". Their outcome is unknown; please check them.",
                     "red");
        return -3;
    }
    if (!request || !transportOk) {
        seam.message(kPersistCategory,
                     "Quillon could not connect to Betfair to change the persistence of these bets: " + all +
                         ". Please check them.",
                     "red");
        return -3;
    }
    vornXMLNode* root = request->response.root;
    if (root == nullptr) {
        seam.message(kPersistCategory,
                     "Quillon received an empty response from Betfair when changing the persistence "
                     "of these bets: " +
                         all + ". Please check them.",
                     "red");
        return -4;
    }
    // An HTTP error status is handled before any report is read, and the exchange's error code is
    // added to the message when present.
    if (request->socket.httpStatus >= 400) {
        const std::string code = root->find("detail/APINGException/errorCode")->getValue();
        seam.message(kPersistCategory,
                     "Betfair refused to change the persistence of these bets" +
                         (code.empty() ? "" : " (" + code + ")") + ": " + all + ".",
                     "red");
        return -5;
    }
    // Judged bet by bet: a bet that already had the type asked for needed no
    // change and is no failure.
    BetfairUpdateExecutionReport report;
    vornXMLNodeIterator members(root);
    report.fromJson(members);
    std::vector<std::string> failed;
    for (const std::unique_ptr<BetfairUpdateInstructionReport>& instruction : report.instructionReports) {
        if (!instruction || instruction->status == "SUCCESS" ||
            instruction->errorCode == "NO_ACTION_REQUIRED")
            continue;
        failed.push_back(instruction->betId + " (" + instruction->errorCode + ")");
    }
    // With no per-bet reports the overall status decides: anything but SUCCESS marks every bet as
    // failed, with the error code appended when one came.
    if (report.instructionReports.empty() && report.status != "SUCCESS") {
        failed.push_back(all + " (" + report.status +
                         (report.errorCode.empty() ? "" : " " + report.errorCode) + ")");
    }
    if (failed.empty()) return 0;
    seam.message(kPersistCategory,
                 "Betfair did not change the persistence of these bets: " + joined(failed, ", ") + ".",
                 "red");
    return -5;
}

// ---- tool update ------------------------------------------------------------------

std::string BetfairLedger::updateStopEntry(vornXMLDoc& document) {
    std::string marketId, selectionId;
    bool applied = false;
    // Walks the request's members in order and takes marketId and selectionId as they come, so a
    // tool member finds its runner only when both came before it. One request may carry any of the
    // three tools.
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
        if (!stopEntry && !tickOffset && !stopLoss) continue;
        // The market and runner are looked up again for each tool member; when either is missing,
        // that tool is skipped without a message.
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
        if (!market) continue;
        std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
        if (!runner) continue;
        // A tool object its record does not read whole leaves the runner's tool
        // as it was, and is not counted as applied.
        vornXMLNodeIterator members(node);
        if (stopEntry) {
            // The update is called before applied is ORed, so every tool is still updated after
            // one has succeeded; the reply is success when at least one tool was read whole.
            applied = runner->updateStopEntry(members) || applied;
        } else if (tickOffset) {
            applied = runner->updateTickOffset(members) || applied;
        } else {
            applied = runner->updateStopLoss(members) || applied;
        }
    }
    return applied ? order_detail::kSuccessReply
                   : "{ \"respCode\": -1001, \"respMsg\": \"Failed to update stop entry\" }";
}
