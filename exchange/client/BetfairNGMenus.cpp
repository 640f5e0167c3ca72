// The navigation menu: its download (one at a time, also on a detached reload
// thread), the index swap, the event types, the sport lookups, a sport's menu
// JSON for the pages and the favourites.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "exchange/client/BetfairMenuJson.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// Socket time-out for the navigation menu download, which is the larger of the two calls made
// here.
constexpr int kMenuTimeoutSeconds = 30;
// Time-out handed to restCall for the listEventTypes call.
constexpr int kEventTypesTimeoutSeconds = 15;

using MenuGuard = std::lock_guard<VORNRecursiveMutex>;
}  // namespace

// ---- download and index -----------------------------------------------------------

int BetfairNG::getAllEventTypes(int /*unused*/, int& code, std::string& message) {
    // The outputs are cleared first, so a caller turned away as busy sees code 0, an empty message
    // and a return of 0, exactly as for a success.
    message.clear();
    code = 0;
    // exchange returns the previous value, so only the caller that turns the flag from false to
    // true goes on; any concurrent caller, including a reload thread, returns here.
    if (menuLoading.exchange(true)) return 0;
    // Every return after the flag is taken goes through finish, so the flag is always cleared and
    // code always matches the returned value.
    auto finish = [&](int result, const char* text) {
        menuLoading.store(false);
        if (text) message = text;
        code = result;
        return result;
    };
    if (!isSessionFresh()) return finish(-1, "Not logged in.");

    // Either pointer may be null: getConnection can yield none and the nothrow allocation gives
    // null on failure. Both cases leave requestOk false and take the failure path.
    std::unique_ptr<vornHTTPRequest> request(getConnection(0));
    std::unique_ptr<vornXMLDoc> pending(new (std::nothrow) vornXMLDoc());
    bool requestOk = false;
    if (request && pending) {
        prepareHeader(request.get());
        request->socket.setTimeout(kMenuTimeoutSeconds);
        vornLog::line(vornLog::Level::kDebug, "Starting: " + NowStringYYYYMMDDHHMMSS(0));
        // The steady clock times the call. The cast truncates, so a call of 2.9 s logs "Total
        // time: 2".
        const auto began = std::chrono::steady_clock::now();
        requestOk = request->invokeRequest(navigationUrl, vornHTTPRequest::METHOD_GET, pending.get());
        if (requestOk) {
            const auto took = std::chrono::steady_clock::now() - began;
            vornLog::line(vornLog::Level::kDebug,
                          "Total time: " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()));
            vornLog::line(vornLog::Level::kDebug, "Ending: " + NowStringYYYYMMDDHHMMSS(0));
        }
    }
    if (!requestOk) {
        // The request and document are released, and the loading flag is cleared inside finish,
        // before notifyIncident runs.
        request.reset();
        pending.reset();
        finish(-1, "API Request for Betfair menu failed.");
        notifyIncident("_MENUFAIL_");
        return -1;
    }
    // Only a good menu replaces the one in use: an error page, an empty or cut
    // reply keeps the old menu (createIdToMenuMap refuses what is not a menu).
    // A plain body must also be whole (a gzip body that was cut short fails to
    // inflate and counts as a failed request).
    const bool whole =
        request->responseText.empty() || BetfairMenuIndex::isCompleteJsonObject(request->responseText);
    // Ownership of the parsed document passes to createIdToMenuMap. Its result is not checked: a
    // refused menu still goes on to the event-type step.
    if (request->replyFault.empty() && whole) createIdToMenuMap(std::move(pending));
    request.reset();
    pending.reset();

    {
        // Event types are loaded only while the list is empty. Once filled, later downloads
        // refresh only the menu index.
        MenuGuard guard(menuLock);
        if (!eventTypes.empty()) return finish(0, nullptr);
    }
    // An empty filter asks for all event types, with names in English.
    vornXMLDoc filter("{ \"filter\": {}, \"locale\": \"en\" }");
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> types = restCall(
        getUrlPrefix(0, true) + "/listEventTypes/", filter.AsJSON(), kEventTypesTimeoutSeconds, transportOk);
    // A null request or a transport failure both end here. A reply with no parsed root is reported
    // separately below.
    if (!types || !transportOk) return finish(-1, "API call to Betfair to get list of Event Types failed.");
    if (!types->response.root) return finish(-1, "Unrecognised response from Betfair.");
    // An exchange error reply has a root but no event types: nothing is loaded,
    // so the next download asks again.
    if (loadEventTypes(types->response.root) == 0) return finish(-1, "Unrecognised response from Betfair.");
    return finish(0, nullptr);
}

// Returns false, leaving the current index in place, when build refuses the document.
bool BetfairNG::createIdToMenuMap(std::unique_ptr<vornXMLDoc> document) {
    // Built off the lock, so the pages read the old index until the swap.
    std::unique_ptr<BetfairMenuIndex> fresh = BetfairMenuIndex::build(std::move(document), vornClock::now());
    if (!fresh) return false;
    {
        MenuGuard guard(menuLock);
        menuIndex.swap(fresh);
    }
    // `fresh` now holds the old index: freed here, after the swap, when no reader
    // can reach its nodes any more.
    return true;
}

// Returns the number of event types parsed from the reply, not counting the four fixed entries. On
// 0 nothing is changed, so the previous lists stay in use.
int BetfairNG::loadEventTypes(vornXMLNode* root) {
    std::vector<BetfairEventType> loaded;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        BetfairEventType type;
        // Entries that fromJSON rejects are skipped rather than failing the whole load.
        if (type.fromJSON(it.second())) loaded.push_back(type);
    }
    const int count = int(loaded.size());
    if (count == 0) return 0;
    // Four fixed entries are appended after the parsed ones, each with a market count of 0. They
    // are always last in load order, so discoverSport tries them after every real type.
    const struct {
        const char* id;
        const char* name;
    } cardTypes[] = {{"13", "Horse Racing - Todays Card"},
                     {"15", "Greyhound Racing - Todays Card"},
                     {"14", "Soccer Fixtures"},
                     {"16", "Tennis Fixtures"}};
    for (const auto& card : cardTypes) {
        BetfairEventType type;
        type.setEventId(card.id);
        type.setEventName(card.name);
        type.setMarketCount(0);
        loaded.push_back(type);
    }
    // One map is keyed by both id and name. Assignment overwrites, so on a shared key the later
    // entry wins; a parsed type with id "13" would be indexed to the fixed card entry.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < loaded.size(); ++i) {
        index[loaded[i].getEventId()] = i;
        index[loaded[i].getEventName()] = i;
    }
    // Both containers are swapped under one lock so a reader never pairs a new list with an old
    // index. The old contents are freed after the guard is released.
    MenuGuard guard(menuLock);
    eventTypes.swap(loaded);
    eventTypeIndex.swap(index);
    return count;
}

// ---- reload thread ---------------------------------------------------------------

bool BetfairNG::startMenuReload() {
    MenuGuard guard(menuLock);
    // The busy check here only avoids starting a pointless thread. getAllEventTypes still takes
    // the flag itself, so a reload that loses the race returns 0 at once.
    if (menuLoading.load()) return false;
    // The thread holds the client until its download is done.
    std::shared_ptr<BetfairNG> client = selfReference();
    if (!client) return false;
    // The counter is raised before the thread starts, so the thread's decrement can never bring it
    // below its true value. It is undone below if the start fails.
    menuReloadThreads.fetch_add(1);
    const bool started = vornStartThread("qln-menu", [client] {
        int code = 0;
        std::string message;
        // The download result is discarded; only the count of live reload threads is kept up to
        // date.
        client->getAllEventTypes(0, code, message);
        client->menuReloadThreads.fetch_sub(1);
    });
    if (!started) {
        menuReloadThreads.fetch_sub(1);
        return false;
    }
    // Counts reload threads that were actually started.
    menuReloads.fetch_add(1);
    return true;
}

bool BetfairNG::hasMenu() {
    MenuGuard guard(menuLock);
    return menuIndex != nullptr;
}

// ---- sports ----------------------------------------------------------------------

bool BetfairNG::isSportType(const std::string& id, const std::string& sportId) {
    MenuGuard guard(menuLock);
    return menuIndex && menuIndex->isSportType(id, sportId);
}

// Returns the first event type, in load order, that appears anywhere in the id's ancestry, which
// is not necessarily the nearest ancestor. It returns empty when there is no menu or no match.
std::string BetfairNG::discoverSport(const std::string& id) {
    MenuGuard guard(menuLock);
    if (!menuIndex) return std::string();
    // One walk up the parent chain, then the event types in load order.
    std::vector<const std::string*> chain;
    menuIndex->ancestry(id, chain);
    for (const BetfairEventType& type : eventTypes) {
        for (const std::string* entry : chain) {
            if (*entry == type.id) return type.id;
        }
    }
    return std::string();
}

std::string BetfairNG::sportNameFromId(const std::string& id) {
    MenuGuard guard(menuLock);
    auto found = eventTypeIndex.find(id);
    return found == eventTypeIndex.end() ? std::string() : eventTypes[found->second].getEventName();
}

std::string BetfairNG::sportIdFromName(const std::string& name) {
    // These two names are passed through unchanged without taking the lock. Because the index also
    // holds ids, passing an id returns that same id.
    if (name == "ROOT" || name == "All Sports") return name;
    MenuGuard guard(menuLock);
    auto found = eventTypeIndex.find(name);
    return found == eventTypeIndex.end() ? std::string() : eventTypes[found->second].getEventId();
}

// ---- menu JSON -------------------------------------------------------------------

std::string BetfairNG::localStartTime(const std::string& start) const {
    // Only a date is rewritten: a text without "T" would otherwise turn into the
    // current time.
    if (utcOffset == 0 || start.find('T') == std::string::npos) return start;
    // Conversion happens only when utcOffset is non-zero.
    return GmtToLocalYYYYMMDDTHHMMSS(start);
}

// When there is no menu, or the sport is not in it, a reload is requested (unless one is running)
// and the not-available reply returns at once. startMenuReload takes menuLock again, which the
// recursive mutex allows.
std::string BetfairNG::menuJsonSport(const std::string& sport) {
    const std::string id = sportIdFromName(sport);
    MenuGuard guard(menuLock);
    if (menuIndex && menuIndex->contains(id)) {
        vornXMLNode* node = menuIndex->node(id);
        std::string reply = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menu\": [";
        // An indexed id with a null node yields an empty menu array rather than an error.
        if (node) reply += menuNodeJson(node, "", "", true, true, 0);
        reply += "]}";
        return reply;
    }
    if (!menuLoading.load()) startMenuReload();
    return kMenusNotAvailableReply;
}

std::string BetfairNG::menuNodeToJSON(vornXMLNode* node, const std::string& /*unused*/,
                                      const std::string& venue, const std::string& startTime,
                                      bool marketsAllowed, bool groupsAllowed, bool /*unusedFlag*/) {
    MenuGuard guard(menuLock);
    return menuNodeJson(node, venue, startTime, marketsAllowed, groupsAllowed, 0);
}

std::string BetfairNG::menuNodeJson(vornXMLNode* node, const std::string& inheritedVenue,
                                    const std::string& inheritedStart, bool marketsAllowed,
                                    bool groupsAllowed, int depth) {
    // The depth cap ends recursion on a deep or looping tree.
    if (!node || node->notFound() || depth > vornXMLDoc::kMaxDepth) return std::string();
    std::string id, name, type, shortTime;
    std::string venue = inheritedVenue;
    std::string start = inheritedStart;
    std::vector<vornXMLNode*> children;
    // Only texts of 16 or more characters are converted. Of a text shaped as yyyy-mm-ddThh:mm,
    // characters 11 to 15 give "hh:mm". A start inherited from the parent never sets shortTime, so
    // such a child has a longtime but an empty shorttime.
    auto takeStart = [&](const std::string& text) {
        start = text;
        if (start.size() >= 16) {
            start = localStartTime(start);
            shortTime = start.size() >= 16 ? start.substr(11, 5) : std::string();
        }
    };
    // When a member repeats, the later value wins, except "children": every such member is
    // collected.
    for (vornXMLNodeIterator it(node); it.cell; it++) {
        const vornQuickString& member = it.first();
        vornXMLNode* child = it.second();
        if (!child) continue;
        if (member.compare("id") == 0) {
            id = child->getValue();
        } else if (member.compare("name") == 0) {
            name = child->getValue();
        } else if (member.compare("type") == 0) {
            type = child->getValue();
        } else if (member.compare("startTime") == 0 || member.compare("marketStartTime") == 0) {
            takeStart(child->getValue());
        } else if (member.compare("venue") == 0) {
            venue = child->getValue();
        } else if (member.compare("children") == 0) {
            children.push_back(child);
        }
    }
    const std::string webId = asWebId(id);
    if (start.empty() && menuIndex) {
        vornXMLNode* indexed = menuIndex->node(webId);
        // The nodeNotFound sentinel stands in for a missing node, so notFound can be called
        // without a null check.
        vornXMLNode* indexedStart = indexed ? indexed->find("startTime") : vornXMLNode::nodeNotFound;
        if (!indexedStart->notFound()) takeStart(indexedStart->getValue());
    }

    const bool isMarket = type == "MARKET";
    const bool isGroup = type == "GROUP" || type == "EVENT" || type == "EVENT_TYPE" || type == "RACE";
    // Nodes with no id or name, or of a type the caller excluded, give an empty string, which the
    // parent's list skips. Types that are neither market nor group always pass.
    if (webId.empty() || name.empty() || (!marketsAllowed && isMarket) || (!groupsAllowed && isGroup)) {
        return std::string();
    }
    // Built from the raw id, not webId, with a full ancestry walk for every emitted node.
    const std::string sportName = sportNameFromId(discoverSport(id));

    std::string out = "{ \"id\": \"";
    vornJSONEscapeAppend(out, webId);
    out += '"';
    appendMenuJsonMember(out, "name", name);
    out += isMarket ? ", \"ismarket\": 1" : ", \"ismarket\": 0";
    out += ", \"isfavourite\": 0";
    // Counts the collected children members, not the entries that survive filtering.
    out += ", \"embeddedcount\": " + std::to_string(children.size());
    appendMenuJsonMember(out, "markettype", type);
    appendMenuJsonMember(out, "shorttime", shortTime);
    appendMenuJsonMember(out, "longtime", start);
    appendMenuJsonMember(out, "venue", venue);
    out += ", \"countrycode\": \"\"";
    out += ", \"averagetime\": \"0\"";
    appendMenuJsonMember(out, "sport", sportName);

    if (!children.empty()) {
        // Children inherit this node's venue and (converted) start time.
        auto list = [&](const char* key, bool markets, bool groups) {
            out += ", \"";
            out += key;
            out += "\": [";
            bool first = true;
            for (vornXMLNode* child : children) {
                const std::string json = menuNodeJson(child, venue, start, markets, groups, depth + 1);
                if (json.empty()) continue;
                if (!first) out += ',';
                out += json;
                first = false;
            }
            out += ']';
        };
        // An EVENT or GROUP walks its children twice, once for groups and once for markets. A type
        // other than the four named here emits no child lists even when it has children.
        if (type == "RACE") {
            list("markets", true, false);
        } else if (type == "EVENT_TYPE") {
            list("groups", false, true);
        } else if (type == "EVENT" || type == "GROUP") {
            list("groups", false, true);
            list("markets", true, false);
        }
    }
    out += '}';
    return out;
}

std::string BetfairNG::menuToggleFavourite(const std::string& id) {
    // Only ids present in the menu index are accepted. The first toggle stores true, later ones
    // flip the value, and entries are never erased, so an unmarked id stays as false.
    const std::string exchangeId = asBetfairId(id);
    bool now;
    {
        MenuGuard guard(menuLock);
        // Only what a menu shows can be marked: an id in no menu changes nothing.
        if (!menuIndex || !menuIndex->contains(exchangeId))
            return "{ \"respCode\": -1001, \"respMsg\": \"Failed to toggle the favourite: " + vornJSONEscape(id) +
                   (menuIndex ? " is in no menu" : " is in no menu: the menu has not loaded") + ". Nothing was changed.\" }";
        auto found = favourites.find(exchangeId);
        if (found == favourites.end()) {
            favourites[exchangeId] = true;
            now = true;
        } else {
            found->second = !found->second;
            now = found->second;
        }
    }
    return std::string("{ \"respCode\": 0, \"respMsg\": \"Success\", \"isfavorite\": ") + (now ? "1" : "0") +
           " }";
}
