// The login operation: user name, password and optional one-time code from the
// path segments, the identity login through the exchange client (or a session
// a web login already put in place), the steps that prepare the client for
// trading, and the table of user messages for the identity service's refusals.
// A failed login always says why, in the reply, the message log and on the
// terminal.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/model/BetfairAccountDetail.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "trading/market/BetfairMarket.h"

namespace client {

namespace {

struct LoginError {
    const char* status;
    const char* error;
    const char* message;
};

// Texts exactly as the pages show them, double blanks included.
const LoginError kLoginErrors[] = {
    {"LIMITED_ACCESS", "PENDING_AUTH",
     "Your Betfair account has not been authorized to use Quillon.  Please contact Betfair support."},
    {"LIMITED_ACCESS", "SECURITY_QUESTION_WRONG_3X",
     "Your Betfair security question has been answered incorrectly three times.  Please contact Betfair "
     "support."},
    {"LIMITED_ACCESS", "KYC_SUSPEND", "KYC (know-your-customer) suspended.  Please contact Betfair support."},
    {"LIMITED_ACCESS", "PENDING", "Your Betfair account is suspended.  Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "STRONG_AUTH_CODE_REQUIRED",
     "Invalid or missing Certificate. Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "DENMARK_MIGRATION_REQUIRED",
     "Danish migration required before you can login to Quillon. Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "DANISH_AUTHORIZATION_REQUIRED",
     "Danish authorization required before you can login to Quillon. Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "SPAIN_MIGRATION_REQUIRED",
     "Spanish migration required before you can login to Quillon. Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "SPANISH_TERMS_ACCEPTANCE_REQUIRED",
     "The latest spanish terms and conditions version must be accepted before you can login to Quillon."},
    {"LOGIN_RESTRICTED", "ITALY_MIGRATION_REQUIRED",
     "Italian migration required before you can login to Quillon.  Please contact Betfair support."},
    {"LOGIN_RESTRICTED", "ITALIAN_CONTRACT_ACCEPTANCE_REQUIRED",
     "The latest Italian contract must be accepted before you can login to Quillon."},
    {"LOGIN_RESTRICTED", "CHANGE_PASSWORD_REQUIRED",
     "Betfair require your password to be changed before you can login to Quillon."},
    {"LOGIN_RESTRICTED", "PERSONAL_MESSAGE_REQUIRED",
     "Betfair require you to read your personal message(s) before you can login to Quillon."},
    {"FAIL", "TRADING_MASTER", "You cannot login to Quillon with your Trading Master Account."},
    {"FAIL", "TRADING_MASTER_SUSPENDED", "Your Trading Master Account is suspended."},
    {"FAIL", "AGENT_CLIENT_MASTER", "You cannot login to Quillon with your Agent Client Master account."},
    {"FAIL", "AGENT_CLIENT_MASTER_SUSPENDED", "Your Agent Client Master is suspended."},
    {"FAIL", "DENMARK_MIGRATION_REQUIRED",
     "Danish migration is required before you can login to Quillon.  Please contact Betfair support."},
    {"FAIL", "INVALID_PIN", "Invalid PIN code."},
    {"FAIL", "INVALID_USERNAME_OR_PASSWORD", "Username or password is incorrect."},
    {"FAIL", "PIN_DELETED_ON_FAILED_COUNT_EXCEEDED",
     "Betfair have deleted your PIN code due to too many failed attempts.  Please contact Betfair support."},
    {"FAIL", "UNRECOGNIZED_DEVICE",
     "Betfair advise that this is an Unrecognized Device.  Please contact Betfair support."},
    {"FAIL", "DUPLICATE_CARDS",
     "Betfair advise that there are duplicate cards on your account. Please contact Betfair support."},
    {"FAIL", "ACCOUNT_NOW_LOCKED",
     "Your account has just been locked by Betfair.  Please contact Betfair support."},
    {"FAIL", "ACCOUNT_ALREADY_LOCKED",
     "Your account is already locked by Betfair.  Please contact Betfair support."},
    {"FAIL", "SECURITY_RESTRICTED_LOCATION",
     "Your account is restricted by Betfair due to security concerns.  Please contact Betfair support."},
    {"FAIL", "BETTING_RESTRICTED_LOCATION",
     "Your cannot use Quillon from a location where betting is restricted.  Please contact Betfair support."},
    {"FAIL", "INVALID_CONNECTIVITY_TO_REGULATOR",
     "The regulator cannot be accessed due to technical problems.  Please contact Betfair support."},
    {"FAIL", "INVALID_CONNECTIVITY_TO_REGULATOR_IT",
     "The Italian regulator cannot be accessed due to technical problems.  Please contact Betfair support."},
    {"FAIL", "INVALID_CONNECTIVITY_TO_REGULATOR_DK",
     "The Danish regulator cannot be accessed due to technical problems.  Please contact Betfair support."},
    {"FAIL", "NOT_AUTHORIZED_BY_REGULATOR", "The regulator has not authorized your use of Quillon."},
    {"FAIL", "NOT_AUTHORIZED_BY_REGULATOR_DK",
     "The Danish regulator has not authorized your use of Quillon."},
    {"FAIL", "NOT_AUTHORIZED_BY_REGULATOR_IT",
     "The Italian regulator has not authorized your use of Quillon."},
    {"FAIL", "TELBET_TERMS_CONDITIONS_NA",
     "Telbet terms and conditions rejected. Please contact Betfair support."},
    {"FAIL", "CLOSED", "Your account is closed."},
    {"FAIL", "SELF_EXCLUDED", "Your account is self-excluded."},
    {"FAIL", "NOT_AUTHORIZED_FOR_DOMAIN_ES", "Not authorized for domain ES."},
    {"FAIL", "NOT_AUTHORIZED_FOR_DOMAIN_IT", "Not authorized for domain IT."},
    {"FAIL", "NOT_AUTHORIZED_FOR_DOMAIN_COM", "Not authorized for domain COM."},
    {"FAIL", "AUTHORIZED_ONLY_FOR_DOMAIN_ES", "Only authorized for domain ES."},
};

// Segment `index` percent-decoded once (a missing segment is the empty text);
// false for an escape that is not "%" and two hexadecimal digits, or a NUL.
bool decodedSegment(const std::vector<std::string>& segments, size_t index, std::string& out) {
    out.clear();
    return index >= segments.size() || vornPercentDecodeSegment(segments[index], out);
}

}  // namespace

std::string QLNSchemeHandler::loginErrorMessage(const std::string& status, const std::string& error) {
    for (const LoginError& entry : kLoginErrors) {
        if (status == entry.status && error == entry.error) return entry.message;
    }
    return std::string();
}

std::string QLNSchemeHandler::loginFailureReason(BetfairNG& client) {
    const std::string fault = client.getLoginFault();
    if (!fault.empty()) return "Quillon could not reach Betfair's login service: " + fault;
    const std::string status = client.getLoginStatus();
    const std::string error = client.getLoginError();
    const std::string message = loginErrorMessage(status, error);
    if (!message.empty()) return message;
    return "Betfair refused the login (status " + status + ", error " + error + ").";
}

std::mutex& QLNSchemeHandler::sessionLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

void QLNSchemeHandler::loginBetfair(const std::string& url) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->log(url);
    mimeType_ = "application/json";
    // One login or logout at a time: a second one meanwhile would find the
    // session half made. It is refused, not queued, so it holds no worker.
    std::unique_lock<std::mutex> sequence(sessionLock(), std::try_to_lock);
    if (!sequence.owns_lock()) {
        reply_ = QLNReplyEnvelope::failure(kSessionBusy);
        return;
    }

    // The pages percent-encode what they put in the path, so a password may hold
    // a blank, "/", "%", "?" or "#". A malformed escape is refused, never guessed
    // at; the reply names no segment, so the password is shown nowhere.
    const std::vector<std::string> segments = getParamsFromUrl(url);
    std::string user, password, code;
    if (!decodedSegment(segments, 1, user) || !decodedSegment(segments, 2, password) ||
        !decodedSegment(segments, 3, code)) {
        reply_ = QLNReplyEnvelope::failure("Invalid parameters sent to login");
        return;
    }
    std::string message;
    std::string currencyCode;
    std::string currencySymbol;
    std::string loginStatus;

    // A session already in place (web login, or an earlier login) counts as
    // success, as the pages expect; the reply and the log say whose session it
    // is and that the credentials given were not checked (none is written).
    const bool held = client->isLoggedIn();
    const bool success = held || client->login(user, password, code) == 0;
    if (held) {
        const std::string account = client->getAccountId();
        message = "A session with Betfair is already held for " +
                  (account.empty() ? std::string("an account not named (a web login)") : "account " + account) +
                  ": the credentials given were not checked.";
        client->messageLog.addMessage("Login", message, "orange");
    }
    if (!success) {
        loginStatus = "betfair-issue";
        message = loginFailureReason(*client);
        client->messageLog.addMessage("Login", "Login failed: " + message, "red");
    } else {
        std::string raceTimes;
        LoadBinaryResource("QuillonResources/avgracetimes.json", raceTimes);
        client->loadVenueRaceTimes(raceTimes);

        std::string restrictions;
        LoadBinaryResource("QuillonResources/bfpricerestrictions.json", restrictions);
        replaceString("\n", "", restrictions, true);
        vornXMLDoc document;
        document.parseXMLFromCString(restrictions.c_str(), static_cast<long>(restrictions.size()));
        client->setPriceRestrictions(&document);

        int result = 0;
        int errorCode = 0;
        std::string errorText;
        const BetfairAccountDetail details = client->getAccountDetail(result, errorCode, errorText);
        currencyCode = details.currencyCode;
        currencySymbol = details.getCurrencySymbol();

        if (client->streamMarket) {
            client->streamMarket->startMarketStream();
            client->streamMarket->startOrdersStream();
        }
        loginStatus = "SUCCESS";
    }

    reply_ = QLNReplyEnvelope(0)
                 .text("respMsg", message)
                 .text("loginStatus", loginStatus)
                 .text("currencyCode", currencyCode)
                 .text("currencySymbol", currencySymbol)
                 .str();
}

}  // namespace client
