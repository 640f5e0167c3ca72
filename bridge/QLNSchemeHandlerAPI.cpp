// The request interface's dispatcher: one table of operation paths, tested in
// order against the text right after the API prefix (a case-sensitive test that
// it begins with the path; the first match wins), each row with its version
// gate, its logging hook and the operation that builds the reply. The prefix or
// a path standing anywhere else in the URL (in a query, say) chooses nothing.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/QLNOutsideBrowser.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornJSONCheck.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "trading/market/BetfairMarket.h"
#include "trading/tools/QLNSettings.h"

namespace client {

namespace {

typedef std::string (*Operation)(QLNSchemeHandler& handler, const std::string& url,
                                 CefRefPtr<CefRequest> request);

// Where an operation's reply is made: the one place that decides it, row by
// row. The engine opens a request on its IO thread, which also serves the
// page's polls, bets and cancels, so nothing that waits may run there; and the
// loopback gateway's loop thread, which serves every connection, may answer a
// request itself only when that costs no more than its own work on a socket.
enum class Runs {
    // Memory and the exchange client's own queues (a bet is queued, not sent
    // here): on the IO thread.
    kIOThread,
    // A read of memory under short locks that no network or disk wait holds
    // (the page's polls): on whichever thread opens it, the gateway's loop
    // included, which so answers the poll without a hop to another thread.
    kAnyThread,
    // Waits on the exchange, the publisher's service (every gated row asks it),
    // the disk or another program: on a worker of TID_FILE_USER_BLOCKING.
    kWorker,
};

struct Row {
    const char* path;
    bool gated;   // asks the version policy first
    bool logged;  // passes the URL to the exchange client's logging hook first
    Operation operation;
    Runs runs = Runs::kIOThread;
};

constexpr Runs kBlocks = Runs::kWorker;
constexpr Runs kReads = Runs::kAnyThread;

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

// ---- order operations ---------------------------------------------------------------

constexpr const char* kBadBets = "Invalid parameters for bet placement.";
constexpr const char* kBadHedge = "Invalid parameters for hedge bet placement.";
constexpr const char* kBadReprice = "Invalid parameters for bet reprice.";
constexpr const char* kBadStopEntry = "Invalid parameters for stop entry.";

typedef std::string (BetfairNG::*DocumentOperation)(vornXMLDoc& document);

// The refusal of a field that is not one complete JSON document (cut short, say):
// a part of a bet list must not be acted on as if it were the whole.
std::string notADocument(const std::string& operation, const char* key) {
    return QLNReplyEnvelope::failure("Invalid parameters for " + operation + ": the " + key +
                                     " field is not one complete JSON document. Nothing was done.");
}

// The operations whose one form field carries a JSON document: the field must be
// the only one and carry the expected key; its value must be one complete JSON
// document (checked while it is parsed, before the callee runs) and is handed
// to the callee. An empty value is the empty document, which the callees refuse.
std::string withDocument(CefRefPtr<CefRequest> request, const char* operationName, const char* key,
                         const char* badParameters, DocumentOperation operation) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    if (!QLNSchemeHandler::hasOneField(fields, key)) return QLNReplyEnvelope::failure(badParameters);
    const std::string& text = fields[0].value;
    vornXMLDoc document;
    if (!text.empty() && !document.parseStrictJSON(text.data(), text.size()))
        return notADocument(operationName, key);
    return (BetfairNG::instance().get()->*operation)(document);
}

std::string placeBets(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "placeBets", "bets", kBadBets, &BetfairNG::placeBet);
}

std::string cancelBetsOnSide(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "cancelBetsOnSide", "bets", kBadBets, &BetfairNG::cancelBetsOnSide);
}

std::string cancelBetsAtPrice(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "cancelBetsAtPrice", "bets", kBadBets, &BetfairNG::cancelBetsAtPrice);
}

std::string cancelBet(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "cancelBet", "bets", kBadBets, &BetfairNG::cancelBet);
}

std::string layHedgeBetAtPrice(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "layHedgeBetAtPrice", "bets", kBadHedge, &BetfairNG::layHedgeAtPrice);
}

std::string backHedgeBetAtPrice(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "backHedgeBetAtPrice", "bets", kBadHedge, &BetfairNG::backHedgeAtPrice);
}

std::string hedge(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "hedge", "bets", kBadHedge, &BetfairNG::hedge);
}

std::string cancelAllMarketBets(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    if (!QLNSchemeHandler::hasOneField(fields, "marketId")) return QLNReplyEnvelope::failure(kBadBets);
    return BetfairNG::instance()->cancelAllMarketBets(fields[0].value);
}

std::string repriceBet(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "repriceBet", "betMove", kBadReprice, &BetfairNG::repriceBet);
}

std::string persistBet(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "persistBet", "bets", kBadReprice, &BetfairNG::persistBet);
}

std::string updateStopEntry(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    return withDocument(request, "updateStopEntry", "stopentry", kBadStopEntry, &BetfairNG::updateStopEntry);
}

// ---- markets ------------------------------------------------------------------------

std::string marketDelta(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->asJsonDelta();
}

std::string marketRefresh(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->asJsonRefresh();
}

std::string marketMeta(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    return BetfairNG::instance()->asJsonMeta();
}

// "setActiveMarket" and "menuEvent": without a market id there is nothing to
// make active.
std::string setActiveMarket(QLNSchemeHandler&, const std::string& url, CefRefPtr<CefRequest>) {
    const std::vector<std::string> segments = QLNSchemeHandler::getParamsFromUrl(url);
    if (segments.size() < 2) return QLNReplyEnvelope::failure("Invalid parameters sent to set active market");
    return BetfairNG::instance()->setActiveMarket(segments[1]);
}

std::string menuOpenMarket(QLNSchemeHandler&, const std::string& url, CefRefPtr<CefRequest>) {
    const std::vector<std::string> segments = QLNSchemeHandler::getParamsFromUrl(url);
    if (segments.size() < 2) return QLNReplyEnvelope::failure("Invalid parameters sent to open market");
    return BetfairNG::instance()->menuOpenMarket(segments[1]);
}

std::string saveMarketSettings(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest> request) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    // The get reply embeds the stored text unchanged, so only a JSON value is stored.
    if (!QLNSchemeHandler::hasFields(fields, "marketId", "settings") ||
        !vornJSONCheck::isValue(fields[1].value))
        return QLNReplyEnvelope::failure("Invalid parameters for saving market settings.");
    // Settings live with the open market (its ladder reads them); a market that is
    // not open has nowhere to keep them, and a later get would answer the defaults.
    if (!BetfairNG::instance()->settings(fields[0].value, fields[1].value))
        return QLNReplyEnvelope::failure("Market settings were not saved: market " + fields[0].value +
                                         " is not open in Quillon. Open it first.");
    return QLNReplyEnvelope::success();
}

std::string marketSettings(QLNSchemeHandler&, const std::string& url, CefRefPtr<CefRequest>) {
    const std::vector<std::string> segments = QLNSchemeHandler::getParamsFromUrl(url);
    // market/settings/get/<id>: without segment 3 there is no market to ask about.
    if (segments.size() < 4)
        return QLNReplyEnvelope::failure("Invalid parameters for loading market settings.");
    // Stored texts were checked when saved; one that reached the market some other
    // way is not embedded unless it is JSON.
    const std::string settings = BetfairNG::instance()->settings(segments[3]);
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("settings", vornJSONCheck::isValue(settings) ? settings : std::string("null"))
        .str();
}

// ---- streams -----------------------------------------------------------------------

std::string resetApiDelay(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (client->streamMarket) client->streamMarket->resetAntiSpamDelay();
    return QLNReplyEnvelope::success();
}

std::string currentOrders(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    const long delay = client->streamMarket ? client->streamMarket->getAntiSpamDelay() : 0;
    // Before the first orders poll there is no orders text: "orders" is null.
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("orders", client->orders())
        .text("apidelay", AsString(delay, 10))
        .str();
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
    // "menuToggleFavourite/" names no menu: nothing to mark.
    if (segments.size() < 2 || segments[1].empty())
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
    std::unique_lock<std::mutex> sequence(QLNSchemeHandler::sessionLock(), std::try_to_lock);
    if (!sequence.owns_lock()) return QLNReplyEnvelope::failure(QLNSchemeHandler::kSessionBusy);
    // Whatever the identity service answers, the next request reaches a fresh client;
    // bets whose outcome is still unknown are asked about by the next one of the
    // account, and bets whose tools still have work keep them for its next login.
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->logout();
    client->parkUnknownOutcomes();
    BetfairNG::terminate();
    if (std::shared_ptr<BetfairNG> next = BetfairNG::current()) client->parkBetTools(*next);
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
    // A settings text cut short would save a part of the user's settings as the whole.
    if (!vornJSONCheck::isValue(fields[0].value)) return notADocument("defaults/set/", "settings");
    std::lock_guard<std::mutex> guard(settingsLock());
    QLNSettings* settings = QLNSettings::instance();
    if (!settings->settings(fields[0].value, fields[1].value))
        return QLNReplyEnvelope::failure("Your settings were not saved: " + settings->saveError());
    return QLNReplyEnvelope::success();
}

// ---- messages ---------------------------------------------------------------------

std::string messages(QLNSchemeHandler&, const std::string&, CefRefPtr<CefRequest>) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("messages", client->messageLog.asJsonTail())
        .str();
}

// The table, in the order the paths are tested. A path that is a prefix of
// another comes after it ("cancelBetsOnSide" before "cancelBet").
const Row kOperations[] = {
    {"placeBets", false, true, placeBets},
    {"cancelBetsOnSide", false, true, cancelBetsOnSide},
    {"cancelBetsAtPrice", false, true, cancelBetsAtPrice},
    {"cancelBet", false, true, cancelBet},
    {"layHedgeBetAtPrice", false, true, layHedgeBetAtPrice},
    {"backHedgeBetAtPrice", false, true, backHedgeBetAtPrice},
    {"hedge", false, true, hedge},
    {"cancelAllMarketBets", false, true, cancelAllMarketBets},
    {"repriceBet", false, true, repriceBet},
    {"persistBet", false, true, persistBet},
    {"getMarketDelta", false, false, marketDelta, kReads},
    {"getMarketRefresh", false, false, marketRefresh},
    {"getMarketMeta", false, true, marketMeta, kReads},
    {"updateStopEntry", false, true, updateStopEntry},
    {"setActiveMarket", false, true, setActiveMarket},
    {"menuHorseRacingTodaysCard", true, true, horseRacingTodaysCard, kBlocks},
    {"menuGreyhoundRacingTodaysCard", true, true, greyhoundRacingTodaysCard, kBlocks},
    {"menuSoccerFixtures", true, true, soccerFixtures, kBlocks},
    {"menuTennisFixtures", true, true, tennisFixtures, kBlocks},
    {"menuSport", true, true, menuSport, kBlocks},
    {"menuEvent", true, true, setActiveMarket, kBlocks},
    {"menuToggleFavourite", true, true, menuToggleFavourite, kBlocks},
    {"menuOpenMarket", true, true, menuOpenMarket, kBlocks},
    {"initmenus", true, true, initMenus, kBlocks},
    {"emailFromUsername", false, true, emailFromUsername},
    {"login", false, false, login, kBlocks},  // logs the URL itself
    {"checklogin", false, false, checkLogin, kReads},
    {"showVideo", false, true, showVideo, kBlocks},
    {"defaults/get/", false, true, defaultsGet, kBlocks},
    {"defaults/set/", false, true, defaultsSet, kBlocks},
    {"market/settings/save/", false, true, saveMarketSettings},
    {"market/settings/get/", false, true, marketSettings},
    {"messages/get/", false, true, messages, kReads},
    {"betfaircharges/show/", false, true, chargesPage, kBlocks},
    {"logout/", false, true, logout, kBlocks},
    {"resetApiDelay/", false, true, resetApiDelay},
    {"getCurrentOrders/", false, true, currentOrders, kReads},
};

}  // namespace

std::vector<std::string> QLNSchemeHandler::operationPaths() {
    std::vector<std::string> paths;
    for (const Row& row : kOperations) paths.push_back(row.path);
    return paths;
}

namespace {

// The row that answers an URL of the request interface; null for any other URL.
const Row* rowOf(const std::string& url) {
    const size_t prefixLength = std::strlen(QLNSchemeHandler::kApiPrefix);
    if (url.compare(0, prefixLength, QLNSchemeHandler::kApiPrefix) != 0) return nullptr;
    for (const Row& row : kOperations) {
        if (url.compare(prefixLength, std::strlen(row.path), row.path) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

bool QLNSchemeHandler::blocksIOThread(const std::string& url) {
    const size_t prefixLength = std::strlen(kApiPrefix);
    if (url.compare(0, prefixLength, kApiPrefix) != 0) return true;  // a static file: the disk
    const Row* row = rowOf(url);
    return row && row->runs == Runs::kWorker;
}

bool QLNSchemeHandler::answersOnAnyThread(const std::string& url) {
    const Row* row = rowOf(url);
    return row && row->runs == Runs::kAnyThread;
}

void QLNSchemeHandler::processAPI(const std::string& url, CefRefPtr<CefRequest> request) {
    mimeType_ = "application/json";
    const size_t prefixLength = std::strlen(kApiPrefix);
    const bool underPrefix = url.compare(0, prefixLength, kApiPrefix) == 0;
    for (const Row& row : kOperations) {
        if (!underPrefix || url.compare(prefixLength, std::strlen(row.path), row.path) != 0) continue;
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
