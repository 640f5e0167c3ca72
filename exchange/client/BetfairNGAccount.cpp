// The read-only account and betting calls: account funds and its poll, account
// details, currency rates, a market's delay status, the current orders and
// their poll (which, while the order stream is down, hands the bets it lists
// to the ledger).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/BetfairErrorWord.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"

namespace {

constexpr int kAccountTimeoutSeconds = 15;
constexpr int kMarketDelayTimeoutSeconds = 5;

const char* const kNotFresh = "No session with Betfair is held (not logged in, or the session expired).";

// Why a call failed: the exchange's error word when its refusal carries one,
// else the request's error (a transport failure, or a reply such as "HTTP 503").
std::string failureOf(const vornHTTPRequest& request) {
    const std::string word = BetfairErrorWord(request.response.root);
    return word.empty() ? request.errorDetail : word;
}

// The first element of a reply array (its first "anon" member), or null.
vornXMLNode* firstElement(vornXMLNode* root) {
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("anon") == 0) return it.second();
    }
    return nullptr;
}

}  // namespace

void BetfairNG::setCallError(const std::string& text) {
    std::lock_guard<VORNRecursiveMutex> held(accountLock);
    callError = text;
}

std::string BetfairNG::getCallError() {
    std::lock_guard<VORNRecursiveMutex> held(accountLock);
    return callError;
}

// ---- account funds ------------------------------------------------------------------

BetfairAccountBank BetfairNG::getWallet(int connection, int& result, int& errorCode, std::string& errorText) {
    result = -1;
    errorCode = 0;
    errorText.clear();
    BetfairAccountBank wallet;
    if (!isSessionFresh()) {
        setCallError(kNotFresh);
        return wallet;
    }
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        restCall(getUrlPrefix(connection, false) + "/getAccountFunds/", "{\"wallet\":\"UK\"}",
                 kAccountTimeoutSeconds, transportOk);
    if (!request) return wallet;
    vornXMLNode* root = request->response.root;
    if (!transportOk || !root) {
        errorCode = request->errorCode;
        errorText = failureOf(*request);
        setCallError(errorText);
        return wallet;
    }
    bool haveBalance = false;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        const vornQuickString& name = it.first();
        if (name.compare("availableToBetBalance") == 0) {
            haveBalance = it.second()->getValue(wallet.availableToBetBalance);
        } else if (name.compare("exposure") == 0) {
            it.second()->getValue(wallet.exposure);
        }
    }
    // A refusal (the exchange's exception object) carries no balance: it is a
    // failure, not a balance of 0.
    if (!haveBalance) {
        setCallError(BetfairErrorWord(root));
        return BetfairAccountBank();
    }
    result = 0;
    return wallet;
}

void BetfairNG::apiGetBank() {
    int result = -1;
    int errorCode = 0;
    std::string errorText;
    const BetfairAccountBank wallet = getWallet(0, result, errorCode, errorText);
    if (result == 0) {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        bankBalance = wallet.availableToBetBalance;
    } else if (!errorText.empty()) {
        messageLog.addMessage("Bank API", "Bank API failed. " + errorText, "red");
    } else {
        messageLog.addMessage("Bank API", "Bank API failed.", "red");
    }
}

double BetfairNG::bank() {
    std::lock_guard<VORNRecursiveMutex> held(accountLock);
    return bankBalance;
}

// ---- account details and currency ---------------------------------------------------

BetfairAccountDetail BetfairNG::getAccountDetail(int& result, int& errorCode, std::string& errorText) {
    errorCode = 0;
    errorText.clear();
    BetfairAccountDetail details;
    {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        details = accountDetail;
    }
    if (!details.currencyCode.empty()) {
        result = 0;
        return details;
    }
    result = -1;
    if (!isSessionFresh()) {
        setCallError(kNotFresh);
        return details;
    }
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        restCall(getUrlPrefix(0, false) + "/getAccountDetails/", "", kAccountTimeoutSeconds, transportOk);
    if (!request) return details;
    vornXMLNode* root = request->response.root;
    if (!transportOk || !root) {
        errorCode = request->errorCode;
        errorText = failureOf(*request);
        setCallError(errorText);
        return details;
    }
    BetfairAccountDetail read;
    bool haveLocale = false;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("localeCode") == 0) haveLocale = true;
    }
    vornXMLNodeIterator members(root);
    read.fromJson(members);
    // Without a currency the reply is a refusal; the details stay unread, so the
    // next call asks again.
    if (read.currencyCode.empty()) {
        setCallError(BetfairErrorWord(root));
        return details;
    }
    {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        accountDetail = read;
        if (haveLocale) locale = read.localeCode.size() < 3 ? read.localeCode : read.localeCode.substr(0, 2);
    }
    result = 0;
    getCurrencyExchangeRates(read.currencyCode);
    return read;
}

void BetfairNG::forgetAccountDetails() {
    {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        accountDetail = BetfairAccountDetail();
        locale = "en";
        bankBalance = 0;
        // Nothing is shown until this account's first poll answers; an
        // answer of a poll begun before is the other account's.
        ordersJson.clear();
        ordersAnswered = false;
        ordersAnsweredMs = 0;
        ordersCallShown = ordersCallsStarted + 1;
    }
    std::lock_guard<VORNMutex> held(rateMutex);
    currencyRate = 1.0;
}

std::string BetfairNG::getLocale() {
    std::lock_guard<VORNRecursiveMutex> held(accountLock);
    return locale;
}

void BetfairNG::getCurrencyExchangeRates(const std::string& currencyCode) {
    if (!isSessionFresh()) {
        setCallError(kNotFresh);
        return;
    }
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        restCall(getUrlPrefix(0, false) + "/listCurrencyRates/", "{ \"fromCurrency\": \"GBP\" }",
                 kAccountTimeoutSeconds, transportOk);
    if (!request) return;
    vornXMLNode* root = request->response.root;
    if (!transportOk || !root) {
        setCallError(failureOf(*request));
        return;
    }
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("anon") != 0) continue;
        std::string code;
        double rate = 1.0;
        for (vornXMLNodeIterator member(it.second()); member.cell; member++) {
            if (member.first().compare("currencyCode") == 0) {
                code = member.second()->getValue();
            } else if (member.first().compare("rate") == 0) {
                member.second()->getValue(rate);
            }
        }
        // Sizes are multiplied by the rate: only a finite rate above 0 is taken.
        if (code == currencyCode && std::isfinite(rate) && rate > 0) {
            std::lock_guard<VORNMutex> held(rateMutex);
            currencyRate = rate;
        }
    }
}

double BetfairNG::exchangeRate() {
    std::lock_guard<VORNMutex> held(rateMutex);
    return currencyRate;
}

// ---- market delay -------------------------------------------------------------------

bool BetfairNG::getMarketDelays(std::string marketId, bool& delayed, int& betDelay,
                                std::chrono::steady_clock::time_point deadline) {
    delayed = false;
    betDelay = 0;
    marketId = asBetfairId(marketId);
    // The id comes from the pages and goes into the request body: only the
    // exchange's form is sent.
    if (!isExchangeMarketId(marketId)) {
        setCallError("Invalid market id.");
        return false;
    }
    if (!isSessionFresh()) {
        setCallError(kNotFresh);
        return false;
    }
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        restCall(getUrlPrefix(0, true) + "/listMarketBook/", "{ \"marketIds\": [\"" + marketId + "\"]}",
                 kMarketDelayTimeoutSeconds, transportOk, deadline);
    if (!request) return false;
    vornXMLNode* root = request->response.root;
    if (!transportOk || !root) {
        setCallError(failureOf(*request));
        return false;
    }
    bool flagUnderstood = false;
    bool delayRead = false;
    for (vornXMLNodeIterator it(firstElement(root)); it.cell; it++) {
        const vornQuickString& name = it.first();
        if (name.compare("isMarketDataDelayed") == 0) {
            const std::string text = it.second()->getValue();
            const std::string lower = ToLower(text);
            if (lower == "true" || lower == "yes" || text == "1") {
                delayed = true;
                flagUnderstood = true;
            } else if (lower == "false" || lower == "no" || text == "0") {
                delayed = false;
                flagUnderstood = true;
            }
        } else if (name.compare("betDelay") == 0) {
            delayRead = it.second()->getValue(betDelay);
        }
    }
    return flagUnderstood && delayRead;
}

// ---- current orders -----------------------------------------------------------------

std::string BetfairNG::getCurrentOrders(bool* fetched) {
    std::vector<BetfairOrder> orders;
    bool read = false;
    if (isSessionFresh()) {
        bool transportOk = false;
        std::unique_ptr<vornHTTPRequest> request =
            restCall(getUrlPrefix(0, true) + "/listCurrentOrders/", "{ \"orderProjection\": \"ALL\" }",
                     kAccountTimeoutSeconds, transportOk);
        vornXMLNode* root = request ? request->response.root : nullptr;
        // Only a 2xx JSON reply lists orders; a refusal (the exchange's
        // exception object, even with 200) or a front end's page is a failure,
        // not an empty list.
        const std::string refusal = root ? BetfairErrorWord(root) : std::string();
        if (request && (!transportOk || !root || !refusal.empty())) setCallError(failureOf(*request));
        if (transportOk && root && refusal.empty()) {
            read = true;
            for (vornXMLNodeIterator it(root); it.cell; it++) {
                if (it.first().compare("currentOrders") != 0) continue;
                BetfairOrder order;
                vornXMLNodeIterator members(it.second());
                if (!order.fromJson(members)) continue;
                order.referenceOrder = it.second()->find("customerOrderRef")->getValue();
                orders.push_back(std::move(order));
            }
            // While the order stream is down the list stands for its reports.
            ledger().feedPolledOrders(orders);
            for (BetfairOrder& order : orders) order.referenceOrder.clear();  // the page's list names none
        }
    } else {
        setCallError(kNotFresh);
    }
    if (fetched) *fetched = read;
    // Bets whose placement outcome is unknown are listed as pending: they may be live.
    for (BetfairOrder& pending : ledger().unknownOutcomeOrders()) orders.push_back(std::move(pending));

    nameOrders(orders);

    std::string json = "{ \"currentOrders\": [";
    bool first = true;
    for (const BetfairOrder& order : orders) {
        const std::string entry = order.asJsonFromGetOrders();
        if (entry.empty()) continue;
        if (!first) json += ",";
        json += entry;
        first = false;
    }
    json += "]}";
    // Held until the next poll: at its size, not with the room appending left.
    json.shrink_to_fit();
    return json;
}

void BetfairNG::apiGetOrders() {
    uint64_t call = 0;
    {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        call = ++ordersCallsStarted;
    }
    bool fetched = false;
    std::string json = getCurrentOrders(&fetched);
    bool failedNow = false;
    bool recovered = false;
    {
        std::lock_guard<VORNRecursiveMutex> held(accountLock);
        // A slow answer that a later call has overtaken says less than the one shown.
        if (call < ordersCallShown) return;
        ordersCallShown = call;
        if (fetched) {
            recovered = ordersPollFailing;
            ordersPollFailing = false;
            ordersAnswered = true;
            ordersAnsweredMs = vornClock::elapsedMs();
            ordersJson.swap(json);
        } else {
            // The page keeps what the exchange last said, told that it may be
            // out of date: an empty list would read as "no orders".
            failedNow = !ordersPollFailing;
            if (!ordersAnswered) ordersJson.swap(json);
            ordersPollFailing = true;
        }
    }
    if (failedNow) {
        const std::string error = getCallError();
        // The reason as a clause of the sentence: its own capital and full stop go.
        std::string why = error;
        while (!why.empty() && why.back() == '.') why.pop_back();
        if (why.size() > 1 && std::isupper(static_cast<unsigned char>(why[0])) &&
            std::islower(static_cast<unsigned char>(why[1])))
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        messageLog.addMessage("Orders API",
                              "Current orders poll failed" + (why.empty() ? std::string() : ": " + why) +
                                  ". Showing the last orders the exchange gave; they may be out of date.",
                              "red");
    } else if (recovered) {
        messageLog.addMessage("Orders API", "Current orders poll works again.", "green");
    }
}

std::string BetfairNG::orders() {
    std::lock_guard<VORNRecursiveMutex> held(accountLock);
    const bool stale = ordersPollFailing || vornClock::elapsedMs() - ordersAnsweredMs > kOrdersStaleMs;
    if (ordersJson.empty() || !stale) return ordersJson;
    std::string marked;
    marked.reserve(ordersJson.size() + 16);
    marked.append(ordersJson, 0, ordersJson.size() - 1).append(", \"stale\": true}");
    return marked;
}
