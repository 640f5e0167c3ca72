// The navigation menu, event types, sport menus and today's cards against the
// fake exchange over TLS, at a fixed clock in two time zones: what is sent, what
// the pages get, one download at a time, the background reload, and the replies
// (error pages, empty and cut bodies, dropped connections) that must keep the
// menu in use. Card and menu calls start reload threads, hence "Threads".
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/MenuFixture.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "integration/MenuCloudFakeTest.h"
#include "support/StrictJson.h"

using menu_fixture::ScopedTimeZone;
using menu_fixture::waitForReloads;

namespace {

const char* const kNotAvailable =
    "{ \"respCode\": -1001, \"respMsg\": \"Menus not available. Attempting to reload from Betfair. Please "
    "wait ...\" }";
const char* const kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

class BetfairMenuFakeThreads : public MenuCloudFakeTest {
protected:
    // A logged-in client whose menu and event types are loaded (record cleared after).
    std::shared_ptr<BetfairNG> withMenu() {
        // The menu and event types are fetched here, before the record is cleared, so later
        // request counts see only what the test itself causes. EXPECT is used rather than ASSERT
        // because gtest ASSERT macros only compile in functions returning void; a failure still
        // hands back the client.
        std::shared_ptr<BetfairNG> client = loggedIn();
        int code = 0;
        std::string message;
        EXPECT_EQ(client->getAllEventTypes(0, code, message), 0) << message;
        EXPECT_TRUE(client->hasMenu());
        EXPECT_TRUE(fake->clear());
        return client;
    }

    // Scripts one reply for `path` (the fake takes one line per command).
    static void scriptFor(const std::string& path, std::string body) {
        for (char& c : body) {
            if (c == '\n') c = ' ';
        }
        // Inserts right after the opening brace, so the body must start with '{' and hold at least
        // one member for the added trailing comma. For example, {"status": 200} becomes {"path":
        // "/x", "status": 200}. The path is pasted unescaped, so it must contain no quote or
        // backslash.
        body.insert(1, "\"path\": \"" + path + "\", ");
        script(body);
    }

    static std::unique_ptr<vornXMLDoc> parsed(const std::string& reply) {
        std::string why;
        // The strict check runs first and reports the reason with at most 400 characters of the
        // reply. The reply is still parsed and returned when the check fails.
        EXPECT_TRUE(strict_json::isValid(reply, &why)) << why << "\n" << reply.substr(0, 400);
        return menu_fixture::parse(reply);
    }

    // One member of every card entry (the "menu" objects after the head entry).
    static std::vector<std::string> column(const std::string& reply, const char* member) {
        std::unique_ptr<vornXMLDoc> document = parsed(reply);
        std::vector<std::string> values;
        // Only direct children of the root are walked, and the first "menu" child is the head
        // entry. A card with a head and eight races therefore yields eight values, in reply order.
        bool head = true;
        for (vornXMLNodeIterator it(document->root); it.cell; it++) {
            if (it.first().compare("menu") != 0) continue;
            if (head) {
                head = false;
                continue;
            }
            values.push_back(it.second()->find(member)->getValue());
        }
        return values;
    }

    // The first object anywhere in a parsed reply whose "name" member is `name`.
    static vornXMLNode* named(vornXMLDoc& document, const std::string& name) {
        // This is a breadth-first search over a queue that grows while it is read. An index is
        // used rather than an iterator because push_back may reallocate the vector.
        std::vector<vornXMLNode*> queue{document.root};
        for (size_t i = 0; i < queue.size(); ++i) {
            for (vornXMLNodeIterator it(queue[i]); it.cell; it++) {
                // The result is the object that holds the matching "name" member, not the member
                // itself.
                if (it.first().compare("name") == 0 && it.second()->getValue() == name) return queue[i];
            }
            // Every child is queued, leaf values included; their iterators are expected to yield
            // nothing.
            for (vornXMLNodeIterator it(queue[i]); it.cell; it++) queue.push_back(it.second());
        }
        // On no match the sentinel is returned, so callers test notFound() before reading members.
        return vornXMLNode::nodeNotFound;
    }
};

using Texts = std::vector<std::string>;

// Builds the expected long times: each UTC clock time is shifted by hoursAhead and given an offset
// suffix. For example, "2020-12-10" with "10:00" and 1 gives "2020-12-10T11:00:00.000+01:00", and
// with 0 gives "2020-12-10T10:00:00.000Z".
std::vector<std::string> times(const char* date, std::initializer_list<const char*> clock, int hoursAhead) {
    std::vector<std::string> out;
    for (const char* hhmm : clock) {
        std::string time = std::string(date) + "T" + hhmm + ":00.000";
        // Offset 11 is the hour just after "YYYY-MM-DDT". The shifted hour must stay below 24 and
        // hoursAhead must be one digit, because no date rollover is done.
        const int hour = std::stoi(time.substr(11, 2)) + hoursAhead;
        time[11] = char('0' + hour / 10);
        time[12] = char('0' + hour % 10);
        time += hoursAhead ? "+0" + std::to_string(hoursAhead) + ":00" : std::string("Z");
        out.push_back(time);
    }
    return out;
}

}  // namespace

TEST_F(BetfairMenuFakeThreads, DownloadsMenuAndEventTypesOnce) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    // The values are set to 7 and "old" beforehand so the test can show that a successful call
    // resets both.
    int code = 7;
    std::string message = "old";
    ASSERT_EQ(client->getAllEventTypes(0, code, message), 0) << message;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "");

    const auto menus = requestsTo(kMenuPath);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].method, "GET");
    // Each menu request must carry the session token, the application key and accept gzip.
    EXPECT_EQ(menus[0].header("X-Authentication"), client->sessionToken());
    EXPECT_EQ(menus[0].header("X-Application"), kAppKey);
    EXPECT_EQ(menus[0].header("Accept-Encoding"), "gzip");
    const auto types = requestsTo(kEventTypesPath);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].method, "POST");
    EXPECT_EQ(types[0].body, R"({"filter":{},"locale":"en"})");

    EXPECT_EQ(client->sportNameFromId("4339"), "Greyhound Racing");
    EXPECT_EQ(client->sportIdFromName("Politics"), "2378961");
    // Id "15" resolves to the greyhound card name rather than an exchange event type.
    EXPECT_EQ(client->sportNameFromId("15"), "Greyhound Racing - Todays Card");

    std::unique_ptr<vornXMLDoc> soccer = parsed(client->menuJsonSport("Soccer"));
    vornXMLNode* league = named(*soccer, "English Premier League");
    ASSERT_FALSE(league->notFound());
    EXPECT_EQ(league->find("sport")->getValue(), "Soccer");
    EXPECT_EQ(league->find("markettype")->getValue(), "GROUP");
    vornXMLNode* match = named(*soccer, "Arsenal v Chelsea");
    ASSERT_FALSE(match->notFound());
    EXPECT_EQ(match->find("embeddedcount")->getValue(), "4");
    vornXMLNode* matchOdds = named(*soccer, "Match Odds");
    EXPECT_EQ(matchOdds->find("shorttime")->getValue(), "19:45");
    // The market id appears in its page form, with the dot written as 'x'.
    EXPECT_EQ(matchOdds->find("id")->getValue().compare(0, 2, "1x"), 0);
    EXPECT_FALSE(named(*soccer, "1. FC K\xC3\xB6ln v Mainz")->notFound());  // sent as a \u escape

    // Later downloads refresh only the menu: the event types stay for the client.
    ASSERT_TRUE(fake->clear());
    // A second download fetches the menu again but not the event types. getAllEventTypes itself
    // starts no reload thread, as the zero count after it shows.
    EXPECT_EQ(client->getAllEventTypes(0, code, message), 0) << message;
    EXPECT_EQ(requestsTo(kMenuPath).size(), 1u);
    EXPECT_TRUE(requestsTo(kEventTypesPath).empty());
    EXPECT_EQ(client->menuReloadsStarted(), 0u);
}

TEST_F(BetfairMenuFakeThreads, FourListsAtFixedClockInTwoZones) {
    // ScopedTimeZone restores the previous zone at the end of each pass, so the two zones never
    // mix.
    for (const char* zone : {"UTC0", kCET}) {
        ScopedTimeZone timeZone(zone);
        std::shared_ptr<BetfairNG> client = withMenu();
        // The result is 0 in UTC and 1 in CET, since December lies outside CET's summer-time rule.
        // This value drives every expected local time below.
        const int ahead = client->utcOffset / 3600;
        SCOPED_TRACE(zone);

        const std::string horse = client->menuJsonHorseRacingTodaysCard();
        EXPECT_EQ(column(horse, "name"), (Texts{"5f Hcap", "1m4f Claim Stks", "6f Mdn Stks", "2m Hcap Hrd",
                                                "2m4f Nov Chs", "2m Nhf", "7f Hcap", "1m2f Mdn"}));
        // Long times on the card entries are local times with an explicit offset.
        EXPECT_EQ(column(horse, "longtime"),
                  times("2020-12-10",
                        {"10:00", "10:35", "11:10", "16:00", "16:35", "17:10", "18:00", "18:35"}, ahead));
        EXPECT_EQ(column(horse, "averagetime"), (Texts{"61", "174", "75", "239", "240", "236", "88", "133"}));
        EXPECT_EQ(column(horse, "venue"), (Texts{"Southwell", "Southwell", "Southwell", "Kempton", "Kempton",
                                                 "Kempton", "Dundalk", "Dundalk"}));
        EXPECT_EQ(column(horse, "sport"), Texts(8, "Horse Racing - Todays Card"));

        const std::string dogs = client->menuJsonGreyhoundRacingTodaysCard();
        EXPECT_EQ(column(dogs, "name"), (Texts{"A4 480m", "A1 400m", "A2 500m"}));
        EXPECT_EQ(column(dogs, "shorttime"),
                  (Texts{ahead ? "14:00" : "13:00", ahead ? "14:35" : "13:35", ahead ? "15:00" : "14:00"}));

        const std::string soccer = client->menuJsonSoccerFixtures();
        EXPECT_EQ(column(soccer, "name"), (Texts{"1. FC K\xC3\xB6ln v Mainz", "Arsenal v Chelsea",
                                                 "Leeds v Norwich", "Liverpool v Everton"}));
        // The soccer fixtures come in name order, not kick-off order: "Liverpool v Everton" at
        // 11:00 is last.
        EXPECT_EQ(column(soccer, "longtime"),
                  times("2020-12-10", {"18:30", "19:45", "19:45", "11:00"}, ahead));
        EXPECT_EQ(column(soccer, "averagetime"), Texts(4, "6180"));

        const std::string tennis = client->menuJsonTennisTodaysCard();
        EXPECT_EQ(column(tennis, "name"), (Texts{"Djokovic v Medvedev", "Sabalenka v Mertens"}));
        EXPECT_EQ(column(tennis, "shorttime"), (Texts{ahead ? "15:00" : "14:00", ahead ? "18:00" : "17:00"}));

        // The market objects keep the exchange's times; the win market comes first.
        std::unique_ptr<vornXMLDoc> card = parsed(horse);
        // menu[2] is the second "menu" member, which is the first race after the head entry.
        vornXMLNode* first = card->root->find("menu[2]");
        EXPECT_EQ(first->find("markets[1]/name")->getValue(), "Win");
        // Unlike the card entries, market times stay in UTC with a Z suffix in both zones.
        EXPECT_EQ(first->find("markets[1]/longtime")->getValue(), "2020-12-10T10:00:00.000Z");
        EXPECT_EQ(first->find("markets[2]/markettype")->getValue(), "EACH_WAY");
        EXPECT_EQ(first->find("markets[3]/markettype")->getValue(), "PLACE");
        // The reload threads started by the card calls must finish before the client and the time
        // zone leave scope.
        EXPECT_TRUE(waitForReloads(*client));
    }
}

TEST_F(BetfairMenuFakeThreads, FavouritesShowOnTheCards) {
    std::shared_ptr<BetfairNG> client = withMenu();
    const std::vector<std::string> ids = column(client->menuJsonTennisTodaysCard(), "id");
    ASSERT_EQ(ids.size(), 2u);
    // Each toggle flips the flag and reports its new value: 1 the first time, 0 the second.
    EXPECT_EQ(client->menuToggleFavourite(ids[1]),
              R"({ "respCode": 0, "respMsg": "Success", "isfavorite": 1 })");
    EXPECT_EQ(column(client->menuJsonTennisTodaysCard(), "isfavorite"), (Texts{"0", "1"}));
    EXPECT_EQ(client->menuToggleFavourite(ids[1]),
              R"({ "respCode": 0, "respMsg": "Success", "isfavorite": 0 })");
    EXPECT_EQ(column(client->menuJsonTennisTodaysCard(), "isfavorite"), (Texts{"0", "0"}));
    // A race id holds a "." that the page form writes as "x".
    const std::vector<std::string> races = column(client->menuJsonHorseRacingTodaysCard(), "id");
    ASSERT_FALSE(races.empty());
    ASSERT_NE(races[0].find('x'), std::string::npos);
    // The x-form race id is accepted as is. The reply is ignored; the next card shows the flag.
    client->menuToggleFavourite(races[0]);
    EXPECT_EQ(column(client->menuJsonHorseRacingTodaysCard(), "isfavorite")[0], "1");
    EXPECT_TRUE(waitForReloads(*client));
}

TEST_F(BetfairMenuFakeThreads, BadMenuRepliesKeepTheMenu) {
    std::shared_ptr<BetfairNG> client = withMenu();
    const std::string before = client->menuJsonSport("Tennis");
    const std::string beforeCard = client->menuJsonGreyhoundRacingTodaysCard();
    // This confirms the baseline is a real menu, not the placeholder.
    ASSERT_NE(before, kNotAvailable);
    // Reloads from the two card calls are awaited before clearing, so they neither consume
    // scripted replies nor show up in the record.
    EXPECT_TRUE(waitForReloads(*client));
    ASSERT_TRUE(fake->clear());

    // Replies that arrive whole but are not a menu: nothing to report, old menu kept.
    const std::string notMenus[] = {
        R"({"status": 503, "content_type": "text/html", "body": "<html><body>Service Unavailable</body></html>"})",
        R"({"status": 200, "body": ""})",
        R"({"status": 200, "content_type": "text/plain", "body": "Service temporarily unavailable"})",
        R"({"status": 400, "json": {"detail": {"APINGException": {"errorCode": "INVALID_SESSION_INFORMATION"}},
            "faultcode": "Client", "faultstring": "ANGX-0003"}})",
        R"({"status": 500, "json": {"id": 0, "name": "ROOT", "type": "GROUP", "children": []}})",
        // The connection closes in the middle of the document: the framing cannot tell.
        R"({"status": 200, "framing": "close", "body": "{\"id\": 0, \"name\": \"ROOT\", \"type\": \"GROUP\", \"children\": [{\"children\": [], \"id\": 1, \"name\": \"Soccer\", \"type\": \"EVENT_TYPE\"}, {\"id\": 2, \"name\": \"Tennis\""})",
    };
    for (const std::string& reply : notMenus) {
        scriptFor(kMenuPath, reply);
        int code = 7;
        std::string message = "old";
        // Each reply is whole but is not a usable menu. The call still succeeds with an empty
        // message, and the menu text and the card stay byte for byte unchanged.
        EXPECT_EQ(client->getAllEventTypes(0, code, message), 0) << reply;
        EXPECT_EQ(message, "");
        EXPECT_EQ(client->menuJsonSport("Tennis"), before) << reply;
        EXPECT_EQ(client->menuJsonGreyhoundRacingTodaysCard(), beforeCard) << reply;
        // This ensures no reload from this round is still talking to the fake when the next reply
        // is scripted.
        EXPECT_TRUE(waitForReloads(*client));
    }
    // Replies that arrive whole but are unusable raise no incident.
    EXPECT_TRUE(incidents().empty());

    // Failed requests: reported, incident sent under the account, old menu kept.
    const std::string failures[] = {
        R"({"action": "drop", "times": 2})",
        R"({"status": 200, "content_length": 5000, "body": "{\"id\": 0, \"type\": \"GROUP\"", "times": 2})",
        R"({"status": 200, "json": {"id": 0, "name": "ROOT", "type": "GROUP", "children": []}, "gzip": true,
            "corrupt_gzip": true, "times": 2})",
    };
    // "times": 2 covers a request and its repeat. The dropped event-type case in
    // EventTypeFailuresAreRetried shows two requests for one call.
    for (const std::string& reply : failures) {
        scriptFor(kMenuPath, reply);
        int code = 0;
        std::string message;
        EXPECT_EQ(client->getAllEventTypes(0, code, message), -1) << reply;
        EXPECT_EQ(code, -1);
        EXPECT_EQ(message, "API Request for Betfair menu failed.");
        // After a failure the loading flag must be cleared, or every later download would return
        // at once as if another were running.
        EXPECT_FALSE(client->isMenuLoading());
        EXPECT_EQ(client->menuJsonSport("Tennis"), before) << reply;
        EXPECT_TRUE(waitForReloads(*client));
    }
    const auto sent = incidents();
    // One incident is sent per failing call, not per attempt: three replies give three incidents.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& incident : sent) {
        EXPECT_EQ(incident.account, kUser);
        EXPECT_EQ(incident.code, "_MENUFAIL_");
    }

    // A good reply replaces the menu again.
    control("/_fake/navigation", "{\"now\": " + std::to_string(kMenuNow + 86400) + "}");
    int code = 0;
    std::string message;
    EXPECT_EQ(client->getAllEventTypes(0, code, message), 0);
    EXPECT_NE(client->menuJsonGreyhoundRacingTodaysCard(), beforeCard);
    EXPECT_TRUE(waitForReloads(*client));
}

TEST_F(BetfairMenuFakeThreads, EventTypeFailuresAreRetried) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    int code = 0;
    std::string message;
    scriptFor(kEventTypesPath, R"({"status": 400, "json": {"detail": {"APINGException":
        {"errorCode": "TOO_MUCH_DATA"}}, "faultcode": "Client", "faultstring": "ANGX-0001"}})");
    EXPECT_EQ(client->getAllEventTypes(0, code, message), -1);
    EXPECT_EQ(message, "API call to Betfair to get list of Event Types failed.");
    // The menu downloaded before the event-type failure is kept, but sport names stay empty until
    // the event types load.
    EXPECT_TRUE(client->hasMenu());  // the new menu stays in place
    EXPECT_EQ(client->sportNameFromId("1"), "");

    scriptFor(kEventTypesPath, R"({"action": "drop", "times": 2})");
    EXPECT_EQ(client->getAllEventTypes(0, code, message), -1);
    EXPECT_EQ(message, "API call to Betfair to get list of Event Types failed.");

    // The scripted replies are used up, so the third call gets the default reply and succeeds.
    EXPECT_EQ(client->getAllEventTypes(0, code, message), 0) << message;
    EXPECT_EQ(client->sportNameFromId("1"), "Soccer");
    // The count is one for the 400 reply (not repeated), two for the dropped connection, and one
    // for the success.
    EXPECT_EQ(requestsTo(kEventTypesPath).size(), 1u + 2u + 1u);
}

TEST_F(BetfairMenuFakeThreads, OneDownloadAtATime) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    // The 300 ms delay keeps the first download in flight while the second call is made.
    scriptFor(kMenuPath,
              R"({"delay_ms": 300, "json": {"id": 0, "name": "ROOT", "type": "GROUP", "children": []}})");
    // The value starts at 1 so a thread that never stored its result cannot pass as 0.
    std::atomic<int> firstResult{1};
    std::thread first([&] {
        int code = 0;
        std::string message;
        firstResult = client->getAllEventTypes(0, code, message);
    });
    ASSERT_TRUE(waitUntil([&] { return client->isMenuLoading(); }));
    int code = 7;
    std::string message = "old";
    // While a download is in flight, a second call returns success at once, resets code and
    // message, and sends nothing.
    EXPECT_EQ(client->getAllEventTypes(0, code, message), 0);  // at once, doing nothing
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "");
    // Cards asked meanwhile start no second download.
    EXPECT_EQ(client->menuJsonHorseRacingTodaysCard(), kNotAvailable);
    EXPECT_EQ(client->menuReloadsStarted(), 0u);
    first.join();
    EXPECT_EQ(firstResult.load(), 0);
    EXPECT_EQ(requestsTo(kMenuPath).size(), 1u);
    EXPECT_FALSE(client->isMenuLoading());
}

TEST_F(BetfairMenuFakeThreads, CardsReloadTheMenuInTheBackground) {
    std::shared_ptr<BetfairNG> client = loggedIn();
    // With no menu yet, the card returns the placeholder and starts one background reload.
    EXPECT_EQ(client->menuJsonSoccerFixtures(), kNotAvailable);
    EXPECT_EQ(client->menuReloadsStarted(), 1u);
    ASSERT_TRUE(waitForReloads(*client));
    ASSERT_TRUE(client->hasMenu());
    EXPECT_EQ(column(client->menuJsonSoccerFixtures(), "name").size(), 4u);
    // Each successful card refreshes the menu for the next call.
    ASSERT_TRUE(waitForReloads(*client));
    EXPECT_EQ(client->menuReloadsStarted(), 2u);
    EXPECT_EQ(requestsTo(kMenuPath).size(), 2u);

    // Without a session the reload asks nothing.
    std::shared_ptr<BetfairNG> anonymous = BetfairNG::create();
    ASSERT_TRUE(fake->clear());
    int code = 0;
    std::string message;
    // Without a session the download fails at once with "Not logged in.", and its reload sends
    // nothing to the fake.
    EXPECT_EQ(anonymous->getAllEventTypes(0, code, message), -1);
    EXPECT_EQ(message, "Not logged in.");
    EXPECT_EQ(anonymous->menuJsonSport("Soccer"), kNotAvailable);
    ASSERT_TRUE(waitForReloads(*anonymous));
    EXPECT_TRUE(fake->requests().empty());
}

TEST_F(BetfairMenuFakeThreads, HostileNamesAndABigMenu) {
    // Tells the fake to add hostile names and 300 copies of each league, making the menu large.
    control("/_fake/navigation", R"({"hostile": true, "copies": 300})");
    std::shared_ptr<BetfairNG> client = withMenu();
    const std::string replies[] = {client->menuJsonHorseRacingTodaysCard(),
                                   client->menuJsonGreyhoundRacingTodaysCard(),
                                   client->menuJsonSoccerFixtures(),
                                   client->menuJsonTennisTodaysCard(),
                                   client->menuJsonSport("Soccer"),
                                   client->menuJsonSport("Horse Racing"),
                                   client->menuJsonSport("ROOT")};
    for (const std::string& reply : replies) {
        std::string why;
        EXPECT_TRUE(strict_json::isValid(reply, &why)) << why;
        // rfind with start 0 is a prefix test. Every reply must open with the success head and a
        // menu array.
        EXPECT_EQ(reply.rfind(R"({ "respCode": 0, "respMsg": "Success", "menu": [)", 0), 0u)
            << reply.substr(0, 100);
    }
    // Four of each league copy's matches are today's, plus the hostile one.
    const std::vector<std::string> soccer = column(replies[2], "name");
    // 4 × 300 + 1 = 1201 fixtures, because the hostile match counts once.
    EXPECT_EQ(soccer.size(), 4u * 300u + 1u);
    EXPECT_EQ(soccer[0], "1. FC K\xC3\xB6ln v Mainz");
    bool hostileSeen = false;
    for (const std::string& name : soccer)
        hostileSeen |= name == "Quote \"Q\" v Back\\slash\n<script>alert(1)</script>\t\x01";
    EXPECT_TRUE(hostileSeen);
    EXPECT_TRUE(waitForReloads(*client));
}
