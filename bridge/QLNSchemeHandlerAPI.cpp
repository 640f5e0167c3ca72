// The request interface's dispatcher: one table of operation paths, tested in
// order against the whole URL (a plain, case-sensitive substring test of the
// API prefix followed by the path; the first match wins), each row with its
// version gate, its logging hook and the operation that builds the reply.
//
// Rows whose back end is not part of the program yet (the order operations,
// the open-market registry and its polls, the stream holder) stay in the table
// without an operation, so that the order of the tests is kept; they answer
// the reply of an unknown path.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/QLNOutsideBrowser.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornText.h"
#include "trading/tools/QLNSettings.h"

namespace client {

namespace {

typedef std::string (*Operation)(QLNSchemeHandler& handler, const std::string& url,
                                 CefRefPtr<CefRequest> request);

struct Row {
    const char* path;
    bool gated;           // asks the version policy first
    bool logged;          // passes the URL to the exchange client's logging hook first
    Operation operation;  // null: back end not built yet
};

// The exchange's public pages that the outside-browser operations open.
constexpr const char* kVideoPlayerHost = "videoplayer.betfair.com";
constexpr const char* kExchangeSiteHost = "www.betfair.com";

std::string notFound(const std::string& url) {
    return QLNReplyEnvelope::failure("No handler found for [" + url + "]");
}

// The settings object has no lock of its own; every operation that uses it
// holds this one, so requests opened on several threads cannot overlap in it.
std::mutex& settingsLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// The account that keys the per-account settings files: the current client's.
std::string accountIdentifier() {
    return BetfairNG::instance()->getAccountId();
}

// ---- menus ------------------------------------------------------------------------

std::string horseRacingTodaysCard(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->menuJsonHorseRacingTodaysCard();
}

std::string greyhoundRacingTodaysCard(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->menuJsonGreyhoundRacingTodaysCard();
}

std::string soccerFixtures(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->menuJsonSoccerFixtures();
}

std::string tennisFixtures(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->menuJsonTennisTodaysCard();
}

std::string menuSport(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    if (!QLNSchemeHandler::hasOneField(fields, "sport"))
        return QLNReplyEnvelope::failure("Menu unavailable.");
    return BetfairNG::instance()->menuJsonSport(fields[0].value);
}

std::string menuToggleFavourite(QLNSchemeHandler&, const std::string& url, CefRefPtr<CefRequest>) {
    const std::vector<std::string> segments = QLNSchemeHandler::getParamsFromUrl(url);
    if (segments.size() < 2)
        return QLNReplyEnvelope::failure("Invalid parameters sent to toggle favorite status");
    return BetfairNG::instance()->menuToggleFavourite(segments[1]);
}

std::string initMenus(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    int errorCode = 0;
    std::string errorText;
    const char* loaded = BetfairNG::instance()->getAllEventTypes(0, errorCode, errorText) != 0 ? "NO" : "YES";
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .text("menuLoaded", loaded)
        .text("menudata", "")
        .str();
}

// ---- session --------------------------------------------------------------------

std::string emailFromUsername(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return QLNReplyEnvelope(0).text("respMsg", "Success").text("email", "").str();
}

std::string login(QLNSchemeHandler& handler, const std::string& url, CefRefPtr<CefRequest>) {
    handler.loginBetfair(url);
    return handler.reply();
}

std::string checkLogin(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (!client->isLoggedIn()) return QLNReplyEnvelope(1).str();
    return QLNReplyEnvelope(0).text("loginStatus", "SUCCESS").text("ssoid", client->sessionToken()).str();
}

std::string logout(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    // Whatever the identity service answers, the next request reaches a fresh client.
    BetfairNG::instance()->logout();
    BetfairNG::terminate();
    return QLNReplyEnvelope::success();
}

// ---- settings and outside pages -----------------------------------------------------

std::string showVideo(QLNSchemeHandler&, const std::string& url, CefRefPtr<CefRequest>) {
    const std::vector<std::string> segments = QLNSchemeHandler::getParamsFromUrl(url);
    // Without a market id there is no page to open.
    if (segments.size() < 2 || segments[1].empty())
        return QLNReplyEnvelope::failure("Invalid parameters sent to show video");
    std::string marketId = segments[1];
    replaceString("x", ".", marketId, true);
    const std::string page = std::string("https://") + kVideoPlayerHost +
                             "/GetPlayer.do?tr=1&mID=" + marketId + "&allowPopup=false";
    std::string browser;
    {
        std::lock_guard<std::mutex> guard(settingsLock());
        QLNSettings* settings = QLNSettings::instance();
        if (!settings->isLoaded()) settings->loadSettings(accountIdentifier(), "default");
        browser = settings->browser();
    }
    QLNOutsideBrowser::open(browser, page);
    return QLNReplyEnvelope(0).text("respMsg", "Video Requested.").str();
}

std::string chargesPage(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::string browser;
    {
        std::lock_guard<std::mutex> guard(settingsLock());
        browser = QLNSettings::instance()->browser();
    }
    QLNOutsideBrowser::open(
        browser, std::string("https://") + kExchangeSiteHost + "/www/GBR/en/aboutUs/Betfair.Charges/#");
    return QLNReplyEnvelope(0).text("respMsg", "Betfair Charges Requested.").str();
}

std::string defaultsGet(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    // The set name is the first field's value, whatever its key; without one
    // there is no set to load.
    if (fields.empty()) return QLNReplyEnvelope::failure("Invalid parameters for loading default settings.");
    const std::string& setName = fields[0].value;
    std::lock_guard<std::mutex> guard(settingsLock());
    QLNSettings* settings = QLNSettings::instance();
    if (!settings->isLoaded(setName)) settings->loadSettings(accountIdentifier(), setName);
    return QLNReplyEnvelope(0).text("respMsg", "Success").members(settings->settings(false)).str();
}

std::string defaultsSet(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    if (fields.size() != 2 || fields[0].key != "settings")
        return QLNReplyEnvelope::failure("Invalid parameters for saving default settings.");
    std::lock_guard<std::mutex> guard(settingsLock());
    QLNSettings::instance()->settings(fields[0].value, fields[1].value);
    return QLNReplyEnvelope::success();
}

// ---- messages ---------------------------------------------------------------------

std::string messages(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("messages", client->messageLog.asJson(false))
        .str();
}

// The table, in the order the paths are tested. A path that is a prefix of
// another comes after it ("cancelBetsOnSide" before "cancelBet").
const Row kOperations[] = {
    {"placeBets", false, true, nullptr},
    {"cancelBetsOnSide", false, true, nullptr},
    {"cancelBetsAtPrice", false, true, nullptr},
    {"cancelBet", false, true, nullptr},
    {"layHedgeBetAtPrice", false, true, nullptr},
    {"backHedgeBetAtPrice", false, true, nullptr},
    {"hedge", false, true, nullptr},
    {"cancelAllMarketBets", false, true, nullptr},
    {"repriceBet", false, true, nullptr},
    {"persistBet", false, true, nullptr},
    {"getMarketDelta", false, false, nullptr},
    {"getMarketRefresh", false, false, nullptr},
    {"getMarketMeta", false, true, nullptr},
    {"updateStopEntry", false, true, nullptr},
    {"setActiveMarket", false, true, nullptr},
    {"menuHorseRacingTodaysCard", true, true, horseRacingTodaysCard},
    {"menuGreyhoundRacingTodaysCard", true, true, greyhoundRacingTodaysCard},
    {"menuSoccerFixtures", true, true, soccerFixtures},
    {"menuTennisFixtures", true, true, tennisFixtures},
    {"menuSport", true, true, menuSport},
    {"menuEvent", true, true, nullptr},
    {"menuToggleFavourite", true, true, menuToggleFavourite},
    {"menuOpenMarket", true, true, nullptr},
    {"initmenus", true, true, initMenus},
    {"emailFromUsername", false, true, emailFromUsername},
    {"login", false, false, login},  // logs the URL itself
    {"checklogin", false, false, checkLogin},
    {"showVideo", false, true, showVideo},
    {"defaults/get/", false, true, defaultsGet},
    {"defaults/set/", false, true, defaultsSet},
    {"market/settings/save/", false, true, nullptr},
    {"market/settings/get/", false, true, nullptr},
    {"messages/get/", false, true, messages},
    {"betfaircharges/show/", false, true, chargesPage},
    {"logout/", false, true, logout},
    {"resetApiDelay/", false, true, nullptr},
    {"getCurrentOrders/", false, true, nullptr},
};

}  // namespace

void QLNSchemeHandler::processAPI(const std::string& url, CefRefPtr<CefRequest> request) {
    mimeType_ = "application/json";
    for (const Row& row : kOperations) {
        if (url.find(std::string(kApiPrefix) + row.path) == std::string::npos) continue;
        if (row.operation == nullptr) {
            reply_ = notFound(url);
            return;
        }
        if (row.logged) BetfairNG::instance()->log(url);
        if (row.gated) {
            std::string current;
            std::string latest;
            if (!BetfairNG::instance()->isValidVersion(current, latest)) {
                reply_ = QLNReplyEnvelope::forcedUpgrade();
                return;
            }
        }
        reply_ = row.operation(*this, url, request);
        return;
    }
    reply_ = notFound(url);
}

}  // namespace client
