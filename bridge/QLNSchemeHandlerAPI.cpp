// The request interface's dispatcher: one table of operations, each row with
// its path, its version gate, its logging hook, where it runs, what it takes
// (the shape the request reader checks before it runs) and the operation that
// builds the reply. A route is exact: the URL's path after the API prefix (its
// query cut off) is the row's path, or, for a row that takes path segments, the
// row's path followed by "/" and the segments. Any other URL gets the fallback.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/QLNBetReplies.h"
#include "bridge/QLNOutsideBrowser.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNRequestReader.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornJSONCheck.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"
#include "trading/tools/QLNSettings.h"

namespace client {

namespace {

typedef std::string (*Operation)(QLNSchemeHandler& handler, const std::string& url, QLNRequest& request);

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

// What a worker's operation waits on: requests of one lane may queue behind
// one another, never behind another lane's (CefPostBlockingTask).
enum class Lane {
    kNone,     // runs on no worker
    kFiles,    // the settings files and the outside browser
    kSession,  // the identity service: login and logout
    kMenus,    // the menus and cards (and the publisher's service)
    kMarket,   // one market's catalogue and book: the market named in the URL
};

struct Row {
    const char* path;
    bool gated;   // asks the version policy first
    bool logged;  // passes the URL to the exchange client's logging hook first
    Operation operation;
    Runs runs = Runs::kIOThread;
    const QLNRequestShape* takes = nullptr;  // null: nothing (no segment, no body)
    Lane lane = Lane::kNone;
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

using Kind = QLNValueKind;
using Source = QLNRequestShape::Source;

// The order operations' documents: one form field holding a JSON object whose
// items the reader has checked whole.
// The exchange's bounds on the instructions of one call: placeOrders takes 200,
// cancelOrders and updateOrders 60.
constexpr int kMostPlacements = 200;
constexpr int kMostCancelsOrUpdates = static_cast<int>(BetfairLedger::kMostCancelsPerCall);

QLNRequestShape items(const char* key, const char* badParameters, std::vector<QLNValueRule> values,
                      bool several = true, bool oneMarket = false, int maxItems = 0,
                      const char* distinct = nullptr) {
    QLNRequestShape shape;
    shape.source = Source::kDocument;
    shape.formKey = key;
    shape.itemKey = key;
    shape.values = std::move(values);
    shape.severalItems = several;
    shape.oneMarket = oneMarket;
    shape.maxItems = maxItems;
    shape.distinct = distinct;
    shape.badParameters = badParameters;
    return shape;
}

const QLNRequestShape kPlaceBets = [] {
    QLNRequestShape shape = items("bets", kBadBets,
                                         {{"market", Kind::kMarketId, true},
                                          {"selection", Kind::kKey, true},
                                          {"side", Kind::kSide, true},
                                          {"price", Kind::kPrice, true, "bspliability"},
                                          {"betsize", Kind::kAmount, true, "bspliability"},
                                          {"bspliability", Kind::kAmount, false},
                                          {"staketype", Kind::kText, true},
                                          {"category", Kind::kStrategyRef, true},
                                          {"persist", Kind::kText, true},
                                          {"ordertype", Kind::kOrderType, true},
                                          {"tickoffset", Kind::kTickOffset, true},
                                          {"stoploss", Kind::kStopLoss, true},
                                          {"fillorkill", Kind::kFillOrKill, true}},
                                         true, false, kMostPlacements);
    // Each order type's instruction carries its own amounts: without one it
    // would go out empty (a price of " "), for Betfair to refuse.
    shape.itemRules = {
        {"ordertype", "LIMIT", {"price", "betsize"}, "a LIMIT bet names its price and stake"},
        {"ordertype", "LIMIT_ON_CLOSE", {"price", "bspliability"}, "a LIMIT_ON_CLOSE bet names its price and liability"},
        {"ordertype", "MARKET_ON_CLOSE", {"bspliability"}, "a MARKET_ON_CLOSE bet names its liability"},
    };
    return shape;
}();
// The cancels' selection and side are named, but may name all of them: an
// empty selection is every selection of the market, an empty side (or "all")
// both sides.
const QLNRequestShape kCancelOnSide = items("bets", kBadBets,
                                            {{"marketId", Kind::kMarketId, true},
                                             {"selectionId", Kind::kKeyOrEvery, true},
                                             {"side", Kind::kSideOrBoth, true}});
const QLNRequestShape kCancelAtPrice = items("bets", kBadBets,
                                             {{"marketId", Kind::kMarketId, true},
                                              {"selectionId", Kind::kKeyOrEvery, true},
                                              {"side", Kind::kSideOrBoth, true},
                                              {"price", Kind::kPrice, true}});
const QLNRequestShape kCancelBet =
    items("bets", kBadBets, {{"marketId", Kind::kMarketId, true}, {"betId", Kind::kKey, true}}, true, false,
          kMostCancelsOrUpdates);
const QLNRequestShape kHedgeAtPrice = items("bets", kBadHedge,
                                            {{"marketId", Kind::kMarketId, true},
                                             {"selectionId", Kind::kKey, true},
                                             {"price", Kind::kPrice, true},
                                             {"optihedge", Kind::kText, false}},
                                            true, true, 0, "selectionId");
const QLNRequestShape kHedge = items("bets", kBadHedge,
                                     {{"marketId", Kind::kMarketId, true},
                                      {"selectionId", Kind::kKey, true},
                                      {"price", Kind::kPrice, true},
                                      {"side", Kind::kSide, true},
                                      {"amount", Kind::kAmount, true},
                                      {"type", Kind::kStrategyRef, false},
                                      {"optihedge", Kind::kText, false}},
                                     true, true, 0, "selectionId");
const QLNRequestShape kReprice = items("betMove", kBadReprice,
                                       {{"marketId", Kind::kMarketId, true},
                                        {"selectionId", Kind::kKey, true},
                                        {"fromPrice", Kind::kPrice, true},
                                        {"toPrice", Kind::kPrice, true},
                                        {"side", Kind::kSideOrBoth, true}},
                                       false);
const QLNRequestShape kPersist = items("bets", kBadReprice,
                                       {{"marketId", Kind::kMarketId, true},
                                        {"betId", Kind::kKey, true},
                                        {"persistence", Kind::kText, true}},
                                       true, true, kMostCancelsOrUpdates);
// The stop entry's document is the one item: its root names the runner and
// the tools to give it, each read whole.
const QLNRequestShape kStopEntry = [] {
    QLNRequestShape shape = items("stopentry", kBadStopEntry,
                                  {{"marketId", Kind::kMarketId, true},
                                   {"selectionId", Kind::kKey, true},
                                   {"stopentrytool", Kind::kStopEntry, false},
                                   {"tickoffsettool", Kind::kTickOffset, false},
                                   {"stoplosstool", Kind::kStopLoss, false}});
    shape.itemKey = nullptr;
    shape.inOrder = true;  // a later selectionId names the runner of the tools after it
    return shape;
}();

QLNRequestShape form(const char* badParameters, std::vector<QLNValueRule> values) {
    QLNRequestShape shape;
    shape.source = Source::kForm;
    shape.values = std::move(values);
    shape.badParameters = badParameters;
    return shape;
}

const QLNRequestShape kMarketIdField = form(kBadBets, {{"marketId", Kind::kMarketId, true}});

typedef std::string (BetfairLedger::*DocumentOperation)(vornXMLDoc& document);

template <DocumentOperation operation>
std::string withDocument(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    // The client (and so its ledger) is held for the whole call.
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    return (client->ledger().*operation)(request.document);
}

// How long a bet's reply waits to know that its request went out. A request
// that could not go (no connection, no descriptor, no session, no order
// worker) is known within it, so no bet known unsent is answered "Success";
// one still on its way then (a slow exchange) is answered as sent, and one
// still waiting for a worker is taken back and answered as not sent.
constexpr int64_t kSendKnownWithinMs = 1000;
constexpr const char* kBetNotSent =
    "Quillon could not send the bet to Betfair, so nothing was sent (see the messages).";

std::string placeBets(QLNSchemeHandler& handler, const std::string&, QLNRequest& request) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    std::function<void(const std::string&)> answer = handler.answerLater();
    if (!answer) return client->ledger().placeBet(request.document);
    QLNBetReplies& replies = QLNBetReplies::instance();
    if (replies.Quitting()) {
        answer(QLNReplyEnvelope::failure(QLNBetReplies::kNotSentQuitting));
        return QLNReplyEnvelope::success();  // the answer given counts
    }
    // A bet still waiting for an order worker then is taken back, never sent late.
    BetfairLedger::TakeBack takeBack;
    const std::string reply = client->ledger().placeBet(
        request.document,
        [answer](bool sent) { answer(sent ? QLNReplyEnvelope::success() : QLNReplyEnvelope::failure(kBetNotSent)); },
        &takeBack);
    if (reply != QLNReplyEnvelope::success()) {
        answer(reply);
        return reply;
    }
    const QLNBetReplies::Ticket bet = replies.Add(answer, takeBack);
    CefPostDelayedTask(TID_IO, CefCreateClosureTask([bet, reply] {
                           QLNBetReplies::instance().Settle(bet, reply, QLNReplyEnvelope::failure(kBetNotSent));
                       }),
                       kSendKnownWithinMs);
    return reply;
}

std::string cancelAllMarketBets(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    return BetfairNG::instance()->ledger().cancelAllMarketBets(request.fields[0].value);
}

// ---- markets ------------------------------------------------------------------------

// Without a session no stream connects and no market loads: the polls say
// so at once rather than show a market that cannot become live.
std::string notLoggedIn() {
    return QLNReplyEnvelope::failure(BetfairNG::kNotLoggedIn);
}

// The poller is the engine's page that asked, else the page the request's
// "page" parameter names (an outside browser's tab), else anonymous.
std::string marketDelta(QLNSchemeHandler& handler, const std::string& url, QLNRequest&) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (!client->isLoggedIn()) return notLoggedIn();
    const DeltaPoller poller =
        handler.poller().anonymous() ? DeltaPoller::named(DeltaPoller::tokenOf(url)) : handler.poller();
    return client->asJsonDelta(poller);
}

std::string marketRefresh(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return BetfairNG::instance()->asJsonRefresh();
}

std::string marketMeta(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    return client->isLoggedIn() ? client->asJsonMeta() : notLoggedIn();
}

QLNRequestShape segments(const char* badParameters, std::vector<QLNValueRule> values) {
    QLNRequestShape shape;
    shape.source = Source::kSegments;
    shape.values = std::move(values);
    shape.badParameters = badParameters;
    return shape;
}

// "setActiveMarket" and "menuEvent": without a market id there is nothing to
// make active.
const QLNRequestShape kActiveMarket =
    segments("Invalid parameters sent to set active market", {{"market id", Kind::kMarketId, true}});
const QLNRequestShape kOpenMarket =
    segments("Invalid parameters sent to open market", {{"market id", Kind::kMarketId, true}});
const QLNRequestShape kMarketSettingsGet =
    segments("Invalid parameters for loading market settings.", {{"market id", Kind::kMarketId, true}});
// The get reply embeds the stored text unchanged, so only a JSON value is
// stored; empty settings store the market's default ones.
const QLNRequestShape kMarketSettingsSave = form(
    "Invalid parameters for saving market settings.",
    {{"marketId", Kind::kMarketId, true}, {"settings", Kind::kJsonOrEmpty, true}});

std::string setActiveMarket(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    return BetfairNG::instance()->setActiveMarket(request.arguments[0]);
}

std::string menuOpenMarket(QLNSchemeHandler& handler, const std::string&, QLNRequest& request) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (!client->isLoggedIn()) {
        // Nothing is asked of Betfair, and no market is kept that could not load.
        client->messageLog.addMessage(
            "Open Market",
            BetfairNG::notLoggedIn("Quillon did not open market " + BetfairNG::asBetfairId(request.arguments[0]) + "."),
            "red");
        return notLoggedIn();
    }
    return client->menuOpenMarket(request.arguments[0], handler.openedAt());
}

std::string saveMarketSettings(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    const std::vector<QLNKeyValue>& fields = request.fields;
    // Settings live with the open market (its ladder reads them); a market that is
    // not open has nowhere to keep them, and a later get would answer the defaults.
    if (!BetfairNG::instance()->settings(fields[0].value, fields[1].value))
        return QLNReplyEnvelope::failure("Market settings were not saved: market " + fields[0].value +
                                         " is not open in Quillon. Open it first.");
    return QLNReplyEnvelope::success();
}

std::string marketSettings(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    // Stored texts were checked when saved; one that reached the market some other
    // way is not embedded unless it is JSON.
    const std::string settings = BetfairNG::instance()->settings(request.arguments[0]);
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("settings", vornJSONCheck::isValue(settings) ? settings : std::string("null"))
        .str();
}

// ---- streams -----------------------------------------------------------------------

std::string resetApiDelay(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (client->streamMarket) client->streamMarket->resetAntiSpamDelay();
    return QLNReplyEnvelope::success();
}

std::string currentOrders(QLNSchemeHandler&, const std::string&, QLNRequest&) {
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

std::string horseRacingTodaysCard(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return BetfairNG::instance()->menuJsonHorseRacingTodaysCard();
}

std::string greyhoundRacingTodaysCard(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return BetfairNG::instance()->menuJsonGreyhoundRacingTodaysCard();
}

std::string soccerFixtures(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return BetfairNG::instance()->menuJsonSoccerFixtures();
}

std::string tennisFixtures(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return BetfairNG::instance()->menuJsonTennisTodaysCard();
}

const QLNRequestShape kSport = form("Menu unavailable.", {{"sport", Kind::kName, true}});

std::string menuSport(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    return BetfairNG::instance()->menuJsonSport(request.fields[0].value);
}

// "menuToggleFavourite/" names no menu: nothing to mark.
const QLNRequestShape kMenuId =
    segments("Invalid parameters sent to toggle favorite status", {{"menu id", Kind::kKey, true}});

std::string menuToggleFavourite(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    return BetfairNG::instance()->menuToggleFavourite(request.arguments[0]);
}

std::string initMenus(QLNSchemeHandler&, const std::string&, QLNRequest&) {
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

// The page names the user after the operation's path; nothing is looked up.
const QLNRequestShape kUserName =
    segments("Invalid parameters sent to find an email", {{"user name", Kind::kText, false}});

std::string emailFromUsername(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    return QLNReplyEnvelope(0).text("respMsg", "Success").text("email", "").str();
}

const QLNRequestShape kOwnSegments = [] {
    QLNRequestShape shape;
    shape.source = Source::kOwn;
    return shape;
}();

std::string login(QLNSchemeHandler& handler, const std::string& url, QLNRequest&) {
    handler.loginBetfair(url);
    return handler.reply();
}

std::string checkLogin(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (!client->isLoggedIn()) return QLNReplyEnvelope(1).str();
    return QLNReplyEnvelope(0).text("loginStatus", "SUCCESS").text("ssoid", client->sessionToken()).str();
}

std::string logout(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::unique_lock<std::mutex> sequence(QLNSchemeHandler::sessionLock(), std::try_to_lock);
    if (!sequence.owns_lock()) return QLNReplyEnvelope::failure(QLNSchemeHandler::kSessionBusy);
    // Whatever the identity service answers, the next request reaches a fresh client;
    // bets whose outcome is still unknown are asked about by the next one of the
    // account, and bets whose tools still have work keep them for its next login.
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    const bool hadSession = client->isLoggedIn();
    // The hand-over names the closes that wait for the next login (once).
    client->logout(false);
    client->ledger().parkUnknownOutcomes();
    // The next client continues the message log: the day's record stays.
    BetfairNG::terminate(true);
    if (std::shared_ptr<BetfairNG> next = BetfairNG::current())
        client->ledger().parkBetTools(next->ledger());
    else
        client->ledger().sayDutiesWaiting();
    // The pages go to the login either way; the message says whether a session ended.
    if (!hadSession)
        return QLNReplyEnvelope(0).text("respMsg", "Already logged out: there was no session to end.").str();
    return QLNReplyEnvelope::success();
}

// ---- settings and outside pages -----------------------------------------------------

// Without a market id there is no page to open.
const QLNRequestShape kVideo = segments("Invalid parameters sent to show video", {{"market id", Kind::kMarketId, true}});

std::string showVideo(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    std::string marketId = request.arguments[0];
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

std::string chargesPage(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::string browser;
    {
        std::lock_guard<std::mutex> guard(settingsLock());
        browser = QLNSettings::instance()->browser();
    }
    QLNOutsideBrowser::open(
        browser, std::string("https://") + kExchangeSiteHost + "/www/GBR/en/aboutUs/Betfair.Charges/#");
    return QLNReplyEnvelope(0).text("respMsg", "Betfair Charges Requested.").str();
}

// The set name is the first field's value, whatever its key; the fields after
// it (a page's cache-buster "_") are not read.
const QLNRequestShape kSetName = [] {
    QLNRequestShape shape = form("Invalid parameters for loading default settings.", {{nullptr, Kind::kName, true}});
    shape.laterFields = true;
    return shape;
}();
// The settings (a JSON object with members) and the set's name.
const QLNRequestShape kSettingsAndName = form("Invalid parameters for saving default settings.",
                                              {{"settings", Kind::kJsonObject, true}, {nullptr, Kind::kName, true}});

std::string defaultsGet(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    const std::string& setName = request.fields[0].value;
    std::lock_guard<std::mutex> guard(settingsLock());
    QLNSettings* settings = QLNSettings::instance();
    const std::string account = accountIdentifier();
    // The settings hold the account whose files they read and write: settings of
    // another account (or of none, before the login) are read again for the
    // current one, so the login, not a first load, makes the account known.
    if (!settings->isLoaded(setName) || settings->accountId() != account)
        settings->loadSettings(account, setName);
    return QLNReplyEnvelope(0).text("respMsg", "Success").members(settings->settings(false)).str();
}

std::string defaultsSet(QLNSchemeHandler&, const std::string&, QLNRequest& request) {
    std::lock_guard<std::mutex> guard(settingsLock());
    QLNSettings* settings = QLNSettings::instance();
    const std::string account = accountIdentifier();
    // A save before any load goes to the current account's files too.
    if (!settings->isLoaded() || settings->accountId() != account)
        settings->loadSettings(account, request.fields[1].value);
    if (!settings->settings(request.fields[0].value, request.fields[1].value))
        return QLNReplyEnvelope::failure("Your settings were not saved: " + settings->saveError());
    return QLNReplyEnvelope::success();
}

// ---- messages ---------------------------------------------------------------------

std::string messages(QLNSchemeHandler&, const std::string&, QLNRequest&) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    return QLNReplyEnvelope(0)
        .text("respMsg", "Success")
        .json("messages", client->messageLog.asJsonTail())
        .str();
}

// The table. Routes are exact, so no row hides another.
const Row kOperations[] = {
    {"placeBets", false, true, placeBets, Runs::kIOThread, &kPlaceBets},
    {"cancelBetsOnSide", false, true, withDocument<&BetfairLedger::cancelBetsOnSide>, Runs::kIOThread,
     &kCancelOnSide},
    {"cancelBetsAtPrice", false, true, withDocument<&BetfairLedger::cancelBetsAtPrice>, Runs::kIOThread,
     &kCancelAtPrice},
    {"cancelBet", false, true, withDocument<&BetfairLedger::cancelBet>, Runs::kIOThread, &kCancelBet},
    {"layHedgeBetAtPrice", false, true, withDocument<&BetfairLedger::layHedgeAtPrice>, Runs::kIOThread,
     &kHedgeAtPrice},
    {"backHedgeBetAtPrice", false, true, withDocument<&BetfairLedger::backHedgeAtPrice>, Runs::kIOThread,
     &kHedgeAtPrice},
    {"hedge", false, true, withDocument<&BetfairLedger::hedge>, Runs::kIOThread, &kHedge},
    {"cancelAllMarketBets", false, true, cancelAllMarketBets, Runs::kIOThread, &kMarketIdField},
    {"repriceBet", false, true, withDocument<&BetfairLedger::repriceBet>, Runs::kIOThread, &kReprice},
    {"persistBet", false, true, withDocument<&BetfairLedger::persistBet>, Runs::kIOThread, &kPersist},
    {"getMarketDelta", false, false, marketDelta, kReads},
    {"getMarketRefresh", false, false, marketRefresh},
    {"getMarketMeta", false, true, marketMeta, kReads},
    {"updateStopEntry", false, true, withDocument<&BetfairLedger::updateStopEntry>, Runs::kIOThread,
     &kStopEntry},
    {"setActiveMarket", false, true, setActiveMarket, Runs::kIOThread, &kActiveMarket},
    {"menuHorseRacingTodaysCard", true, true, horseRacingTodaysCard, kBlocks, nullptr, Lane::kMenus},
    {"menuGreyhoundRacingTodaysCard", true, true, greyhoundRacingTodaysCard, kBlocks, nullptr, Lane::kMenus},
    {"menuSoccerFixtures", true, true, soccerFixtures, kBlocks, nullptr, Lane::kMenus},
    {"menuTennisFixtures", true, true, tennisFixtures, kBlocks, nullptr, Lane::kMenus},
    {"menuSport", true, true, menuSport, kBlocks, &kSport, Lane::kMenus},
    {"menuEvent", true, true, setActiveMarket, kBlocks, &kActiveMarket, Lane::kMarket},
    {"menuToggleFavourite", true, true, menuToggleFavourite, kBlocks, &kMenuId, Lane::kMenus},
    {"menuOpenMarket", true, true, menuOpenMarket, kBlocks, &kOpenMarket, Lane::kMarket},
    {"initmenus", true, true, initMenus, kBlocks, nullptr, Lane::kMenus},
    {"emailFromUsername", false, true, emailFromUsername, Runs::kIOThread, &kUserName},
    {"login", false, false, login, kBlocks, &kOwnSegments, Lane::kSession},  // logs the URL itself
    {"checklogin", false, false, checkLogin, kReads},
    {"showVideo", false, true, showVideo, kBlocks, &kVideo, Lane::kFiles},
    {"defaults/get/", false, true, defaultsGet, kBlocks, &kSetName, Lane::kFiles},
    {"defaults/set/", false, true, defaultsSet, kBlocks, &kSettingsAndName, Lane::kFiles},
    {"market/settings/save/", false, true, saveMarketSettings, Runs::kIOThread, &kMarketSettingsSave},
    {"market/settings/get/", false, true, marketSettings, Runs::kIOThread, &kMarketSettingsGet},
    {"messages/get/", false, true, messages, kReads},
    {"betfaircharges/show/", false, true, chargesPage, kBlocks, nullptr, Lane::kFiles},
    {"logout/", false, true, logout, kBlocks, nullptr, Lane::kSession},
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

// The row that answers a URL of the request interface, and in `arguments` the
// path after the row's path (without its "/"); null for any other URL.
const Row* rowOf(const std::string& url, std::string* arguments = nullptr) {
    const size_t prefixLength = std::strlen(QLNSchemeHandler::kApiPrefix);
    if (url.compare(0, prefixLength, QLNSchemeHandler::kApiPrefix) != 0) return nullptr;
    const size_t query = url.find_first_of("?#", prefixLength);
    const std::string path = url.substr(prefixLength, query == std::string::npos ? std::string::npos : query - prefixLength);
    for (const Row& row : kOperations) {
        const size_t length = std::strlen(row.path);
        if (path.compare(0, length, row.path) != 0) continue;
        if (path.size() == length) return &row;
        // A longer path belongs to the row only as its segments.
        const bool takesSegments =
            row.takes && (row.takes->source == Source::kSegments || row.takes->source == Source::kOwn);
        if (!takesSegments) continue;
        size_t from = length;
        if (row.path[length - 1] != '/') {
            if (path[length] != '/') continue;
            ++from;
        }
        if (arguments) *arguments = path.substr(from);
        return &row;
    }
    return nullptr;
}

}  // namespace

std::string QLNSchemeHandler::handlerName(const std::string& url) {
    const size_t prefixLength = std::strlen(kApiPrefix);
    if (url.compare(0, prefixLength, kApiPrefix) != 0) return "static file";
    const Row* row = rowOf(url);
    return row ? row->path : "unknown operation";
}

bool QLNSchemeHandler::blocksIOThread(const std::string& url) {
    const size_t prefixLength = std::strlen(kApiPrefix);
    if (url.compare(0, prefixLength, kApiPrefix) != 0) return true;  // a static file: the disk
    const Row* row = rowOf(url);
    return row && row->runs == Runs::kWorker;
}

CefBlockingLane QLNSchemeHandler::laneOf(const std::string& url) {
    const Row* row = rowOf(url);
    if (!row || row->runs != Runs::kWorker) return CefBlockingLane();
    switch (row->lane) {
        case Lane::kFiles:
            return {"files", CefLaneKind::kStanding, {}};
        case Lane::kSession:
            return {"session", CefLaneKind::kStanding, {}};
        case Lane::kMenus:
            return {"menus", CefLaneKind::kStanding, {}};
        case Lane::kMarket: {
            // One of as many lanes as markets: its threads come from the
            // markets' own allowance, never the standing lanes'.
            const std::vector<std::string> segments = getParamsFromUrl(url);
            return {"market " + BetfairNG::asBetfairId(segments.size() < 2 ? std::string() : segments[1]),
                    CefLaneKind::kItem, {}};
        }
        case Lane::kNone:
            break;
    }
    return CefBlockingLane();
}

std::string QLNSchemeHandler::laneBusyReply(const std::string& url) {
    const Row* row = rowOf(url);
    const bool order = row && row->takes && row->takes->source == Source::kDocument;
    // The standing lanes by what the trader knows them as; a market by its id.
    std::string what = laneOf(url).name + " is";
    if (row && row->lane == Lane::kFiles) what = "the settings files are";
    if (row && row->lane == Lane::kSession) what = "the session (login and logout) is";
    if (row && row->lane == Lane::kMenus) what = "the menus are";
    return QLNReplyEnvelope::failure(
        "Quillon did not take this request: " + what + " busy (Quillon holds at most " +
        std::to_string(1 + CefEngineThreads::kLaneWaiting) + " requests of one kind, and " +
        std::to_string(CefEngineThreads::kMostWaiting) + " waiting in all), so nothing was " +
        (order ? "sent to Betfair" : "done") + ". Try again once they have been answered.");
}

bool QLNSchemeHandler::answersOnAnyThread(const std::string& url) {
    const Row* row = rowOf(url);
    return row && row->runs == Runs::kAnyThread;
}

void QLNSchemeHandler::processAPI(const std::string& url, CefRefPtr<CefRequest> request) {
    mimeType_ = "application/json";
    std::string arguments;
    const Row* row = rowOf(url, &arguments);
    if (!row) {
        reply_ = notFound(url);
        return;
    }
    if (row->logged) BetfairNG::instance()->log(url);
    if (row->gated) {
        std::string current;
        std::string latest;
        if (!BetfairNG::instance()->isValidVersion(current, latest)) {
            reply_ = QLNReplyEnvelope::forcedUpgrade();
            return;
        }
    }
    static const QLNRequestShape kNothing;
    QLNRequest read;
    if (!QLNRequestReader::read(row->path, row->takes ? *row->takes : kNothing, arguments, request, read)) {
        // An order request refused here never reached the exchange: the log says so.
        if (row->takes && row->takes->source == Source::kDocument)
            BetfairNG::instance()->messageLog.addMessage("Refused Request", read.reason, "red");
        reply_ = read.refusal;
        return;
    }
    reply_ = row->operation(*this, url, read);
}

}  // namespace client
