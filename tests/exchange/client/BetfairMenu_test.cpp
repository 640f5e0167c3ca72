// A sport's menu JSON, the sport lookups, favourites, and the reload that a
// missing menu starts. Menu calls may start reload threads, hence "Threads".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/client/BetfairMenuJson.h"
#include "exchange/client/BetfairNG.h"
#include "exchange/client/MenuFixture.h"
#include "foundation/vornClock.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "support/StrictJson.h"

using menu_fixture::kMenuNow;
using menu_fixture::loadedClient;
using menu_fixture::ScopedTimeZone;
using menu_fixture::waitForReloads;

namespace {

const char* const kMenuNotAvailable =
    "{ \"respCode\": -1001, \"respMsg\": \"Menus not available. Attempting to reload from Betfair. Please "
    "wait ...\" }";

class BetfairMenuThreads : public ::testing::Test {
protected:
    void SetUp() override { vornClock::setNow(kMenuNow); }
    void TearDown() override { vornClock::useRealTime(); }
};

// The objects of a reply's "menu" array, parsed back (the reply must be strict JSON).
std::unique_ptr<vornXMLDoc> parsed(const std::string& reply) {
    std::string why;
    EXPECT_TRUE(strict_json::isValid(reply, &why)) << why;
    return menu_fixture::parse(reply);
}

// The object whose "id" member is `id`, anywhere in a parsed reply.
vornXMLNode* objectWithId(vornXMLDoc& document, const std::string& id) {
    std::vector<vornXMLNode*> stack{document.root};
    while (!stack.empty()) {
        vornXMLNode* node = stack.back();
        stack.pop_back();
        for (vornXMLNodeIterator it(node); it.cell; it++) {
            if (it.first().compare("id") == 0 && it.second()->getValue() == id) return node;
        }
        for (vornXMLNodeIterator it(node); it.cell; it++) stack.push_back(it.second());
    }
    return vornXMLNode::nodeNotFound;
}

// The exact sport menu of the fixture's tennis subtree.
std::string tennisMenu(const std::string& shortTime, const std::string& longTime) {
    const std::string tail = R"(, "venue": "", "countrycode": "", "averagetime": "0", "sport": "Tennis")";
    const std::string market = R"({ "id": "1x300", "name": "Match Odds", "ismarket": 1, "isfavourite": 0, )"
                               R"("embeddedcount": 0, "markettype": "MARKET", "shorttime": ")" +
                               shortTime + R"(", "longtime": ")" + longTime + "\"" + tail + "}";
    const std::string event =
        R"({ "id": "30010", "name": "Djokovic v Medvedev", "ismarket": 0, "isfavourite": 0, )"
        R"("embeddedcount": 1, "markettype": "EVENT", "shorttime": "", "longtime": "")" +
        tail + R"(, "groups": [], "markets": [)" + market + "]}";
    const std::string group =
        R"({ "id": "12500001", "name": "ATP Finals", "ismarket": 0, "isfavourite": 0, )"
        R"("embeddedcount": 1, "markettype": "GROUP", "shorttime": "", "longtime": "")" +
        tail + R"(, "groups": [)" + event + R"(], "markets": []})";
    const std::string sport =
        R"({ "id": "2", "name": "Tennis", "ismarket": 0, "isfavourite": 0, )"
        R"("embeddedcount": 1, "markettype": "EVENT_TYPE", "shorttime": "", "longtime": "")" +
        tail + R"(, "groups": [)" + group + "]}";
    return R"({ "respCode": 0, "respMsg": "Success", "menu": [)" + sport + "]}";
}

}  // namespace

TEST_F(BetfairMenuThreads, SportMenuInTwoTimeZones) {
    {
        ScopedTimeZone zone("UTC0");
        std::shared_ptr<BetfairNG> client = loadedClient();
        EXPECT_EQ(client->menuJsonSport("Tennis"), tennisMenu("14:00", "2020-12-10T14:00:00.000Z"));
        EXPECT_EQ(client->menuReloadsStarted(), 0u);  // a menu was there: no reload
    }
    {
        // One hour ahead of UTC in December: start times shown as local time, marked
        // with the zone's offset.
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        std::shared_ptr<BetfairNG> client = loadedClient();
        ASSERT_EQ(client->utcOffset, 3600);
        EXPECT_EQ(client->menuJsonSport("Tennis"), tennisMenu("15:00", "2020-12-10T15:00:00.000+01:00"));
    }
}

TEST_F(BetfairMenuThreads, SportMenuShapes) {
    ScopedTimeZone zone("UTC0");
    std::shared_ptr<BetfairNG> client = loadedClient();

    std::unique_ptr<vornXMLDoc> soccer = parsed(client->menuJsonSport("Soccer"));
    ASSERT_TRUE(soccer->root);
    // A market id in page form; the sport of a market is its event type's name.
    vornXMLNode* matchOdds = objectWithId(*soccer, "1x234");
    ASSERT_FALSE(matchOdds->notFound());
    EXPECT_EQ(matchOdds->find("sport")->getValue(), "Soccer");
    EXPECT_EQ(matchOdds->find("ismarket")->getValue(), "1");
    EXPECT_EQ(matchOdds->find("shorttime")->getValue(), "19:45");
    // A market without a start time of its own: no short time, no long time
    // (its event has none to pass on).
    vornXMLNode* correctScore = objectWithId(*soccer, "1x236");
    EXPECT_EQ(correctScore->find("shorttime")->getValue(), "");
    EXPECT_EQ(correctScore->find("longtime")->getValue(), "");

    std::unique_ptr<vornXMLDoc> racing = parsed(client->menuJsonSport("Horse Racing"));
    // A market without a start inherits its race's long time, not its short time.
    vornXMLNode* eachWay = objectWithId(*racing, "1x173");
    ASSERT_FALSE(eachWay->notFound());
    EXPECT_EQ(eachWay->find("longtime")->getValue(), "2020-12-10T16:00:00.000Z");
    EXPECT_EQ(eachWay->find("shorttime")->getValue(), "");
    EXPECT_EQ(eachWay->find("venue")->getValue(), "Kempton");  // inherited too
    // A market without a name is left out, though its race counts it.
    EXPECT_TRUE(objectWithId(*racing, "1x174")->notFound());
    vornXMLNode* race = objectWithId(*racing, "30020x1600");
    EXPECT_EQ(race->find("embeddedcount")->getValue(), "4");
    EXPECT_EQ(race->find("sport")->getValue(), "Horse Racing");

    // An empty "children" array is one collected child with nothing to show.
    const std::string golf = client->menuJsonSport("Golf");
    EXPECT_NE(
        golf.find(
            R"({ "id": "3000002", "name": "Empty Group", "ismarket": 0, "isfavourite": 0, )"
            R"("embeddedcount": 1, "markettype": "GROUP", "shorttime": "", "longtime": "", "venue": "", )"
            R"("countrycode": "", "averagetime": "0", "sport": "Golf", "groups": [], "markets": []})"),
        std::string::npos)
        << golf;
    // Event types list only groups: the whole menu from the top.
    std::unique_ptr<vornXMLDoc> all = parsed(client->menuJsonSport("ROOT"));
    vornXMLNode* top = objectWithId(*all, "0");
    ASSERT_FALSE(top->notFound());
    EXPECT_EQ(top->find("embeddedcount")->getValue(), "5");
    EXPECT_EQ(top->find("sport")->getValue(), "");
    EXPECT_EQ(client->menuReloadsStarted(), 0u);
}

TEST_F(BetfairMenuThreads, UnknownSportsAndNoMenuStartAReload) {
    std::shared_ptr<BetfairNG> fresh = BetfairNG::create();
    EXPECT_FALSE(fresh->hasMenu());
    EXPECT_EQ(fresh->menuJsonSport("Soccer"), kMenuNotAvailable);
    EXPECT_EQ(fresh->menuReloadsStarted(), 1u);
    ASSERT_TRUE(waitForReloads(*fresh));
    EXPECT_FALSE(fresh->isMenuLoading());  // the reload found no session

    std::shared_ptr<BetfairNG> client = loadedClient();
    // One reload each: each ends before the next ask (never two run at once).
    for (const char* sport : {"All Sports", "Darts", ""}) {
        EXPECT_EQ(client->menuJsonSport(sport), kMenuNotAvailable) << sport;
        EXPECT_TRUE(waitForReloads(*client));
    }
    EXPECT_EQ(client->menuReloadsStarted(), 3u);
}

TEST_F(BetfairMenuThreads, SportLookups) {
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    EXPECT_EQ(client->sportNameFromId("1"), "");  // nothing loaded yet
    EXPECT_EQ(client->sportIdFromName("ROOT"), "ROOT");
    EXPECT_EQ(client->sportIdFromName("All Sports"), "All Sports");

    client = loadedClient();
    EXPECT_EQ(client->sportNameFromId("1"), "Soccer");
    EXPECT_EQ(client->sportNameFromId("13"), "Horse Racing - Todays Card");
    EXPECT_EQ(client->sportNameFromId("16"), "Tennis Fixtures");
    EXPECT_EQ(client->sportNameFromId("99"), "");
    EXPECT_EQ(client->sportIdFromName("Greyhound Racing"), "4339");
    EXPECT_EQ(client->sportIdFromName("Soccer Fixtures"), "14");
    EXPECT_EQ(client->sportIdFromName("Curling"), "");
    EXPECT_EQ(client->discoverSport("1.171"), "7");
    EXPECT_EQ(client->discoverSport("30010"), "2");
    EXPECT_EQ(client->discoverSport("0"), "");
    EXPECT_TRUE(client->isSportType("1.200", "4339"));

    // An error reply in place of event types changes nothing.
    std::unique_ptr<vornXMLDoc> error = menu_fixture::parse(
        R"({"detail": {"APINGException": {"errorCode": "TOO_MUCH_DATA"}}, "faultcode": "Client"})");
    EXPECT_EQ(client->loadEventTypes(error->root), 0);
    EXPECT_EQ(client->sportNameFromId("1"), "Soccer");
}

TEST_F(BetfairMenuThreads, FavouritesToggle) {
    const std::string none =
        R"({ "respCode": -1001, "respMsg": "Failed to toggle the favourite: 1x234 is in no menu: the menu has not loaded. Nothing was changed." })";
    EXPECT_EQ(BetfairNG::create()->menuToggleFavourite("1x234"), none);
    std::shared_ptr<BetfairNG> client = loadedClient();
    const std::string on = R"({ "respCode": 0, "respMsg": "Success", "isfavorite": 1 })";
    const std::string off = R"({ "respCode": 0, "respMsg": "Success", "isfavorite": 0 })";
    // Only an id of the menu is marked.
    EXPECT_EQ(client->menuToggleFavourite("1x999"),
              R"({ "respCode": -1001, "respMsg": "Failed to toggle the favourite: 1x999 is in no menu. Nothing was changed." })");
    EXPECT_EQ(client->menuToggleFavourite("1x234"), on);
    EXPECT_EQ(client->menuToggleFavourite("1.234"), off);  // the same id in exchange form
    EXPECT_EQ(client->menuToggleFavourite("1x234"), on);
    EXPECT_EQ(client->menuToggleFavourite("30001"), on);
}

TEST_F(BetfairMenuThreads, BadDocumentsKeepTheMenu) {
    std::shared_ptr<BetfairNG> client = loadedClient();
    const std::string before = client->menuJsonSport("Tennis");
    for (const char* text :
         {"", "<html>503</html>", "{\"faultcode\": \"Server\"}", "{\"id\": 0, \"type\": \"GR"}) {
        EXPECT_FALSE(client->createIdToMenuMap(menu_fixture::parse(text))) << text;
        EXPECT_EQ(client->menuJsonSport("Tennis"), before) << text;
    }
    // A good document replaces it.
    EXPECT_TRUE(client->createIdToMenuMap(
        menu_fixture::parse(R"({"id": 0, "name": "ROOT", "type": "GROUP", "children": []})")));
    EXPECT_EQ(client->menuJsonSport("Tennis"), kMenuNotAvailable);
    EXPECT_TRUE(waitForReloads(*client));
}

TEST_F(BetfairMenuThreads, HostileNamesStayValidJson) {
    // Names, ids and venues with quotes, backslashes, control characters,
    // markup and non-ASCII text, as JSON escapes in the menu document.
    const std::string menu = R"({"id": 0, "name": "ROOT", "type": "GROUP", "children": [
      {"id": 1, "name": "Soccer \"Q\" \\", "type": "EVENT_TYPE", "children": [
        {"id": "g\"1", "name": "Group\n\t\u0001\u001f</script>", "type": "GROUP", "children": [
          {"id": "e\\2", "name": "K\u00f6ln v \"Mainz\" \\\\", "type": "EVENT", "venue": "V\"enue\\", "children": [
            {"id": "1.9\"", "name": "Match \"Odds\"\r\n", "type": "MARKET", "marketType": "MATCH_ODDS",
             "marketStartTime": "2020-12-10T19:45:00.000Z\"\\"}]}]}]},
      {"id": 7, "name": "Horse Racing", "type": "EVENT_TYPE", "children": [
        {"id": "r\"1", "name": "2m \"Hcap\"\\ Hrd", "type": "RACE", "startTime": "2020-12-10T16:00:00.000Z",
         "venue": "Kemp\"ton", "countryCode": "G\\B", "raceNumber": "R\"1", "children": [
          {"id": "1.8\\", "name": "W\"in\u0007", "type": "MARKET", "marketType": "WIN\"",
           "marketStartTime": "2020-12-10T16:00:00.000Z"}]}]}]})";
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ScopedTimeZone timeZone(zone);
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        ASSERT_TRUE(client->createIdToMenuMap(menu_fixture::parse(menu)));
        std::unique_ptr<vornXMLDoc> types = menu_fixture::parseArray(
            R"([{"eventType": {"id": "1", "name": "Soccer \"Q\" \\"}}, {"eventType": {"id": "7", "name": "Horse Racing"}}])");
        ASSERT_EQ(client->loadEventTypes(types->root), 2);
        for (const char* sport : {"Soccer \"Q\" \\", "Horse Racing", "ROOT"}) {
            const std::string reply = client->menuJsonSport(sport);
            std::string why;
            EXPECT_TRUE(strict_json::isValid(reply, &why)) << why;
            EXPECT_NE(reply.find("\"respCode\": 0"), std::string::npos) << reply;
        }
        // The texts survive the round trip.
        std::unique_ptr<vornXMLDoc> back = parsed(client->menuJsonSport("ROOT"));
        vornXMLNode* event = objectWithId(*back, "e\\2");
        ASSERT_FALSE(event->notFound());
        EXPECT_EQ(event->find("name")->getValue(), "K\xC3\xB6ln v \"Mainz\" \\\\");
        EXPECT_EQ(event->find("venue")->getValue(), "V\"enue\\");
        EXPECT_TRUE(waitForReloads(*client));
    }
}

TEST(BetfairMenuJson, MemberIsEscapedAsValidUtf8) {
    std::string out;
    appendMenuJsonMember(out, "name", "\"Q\"\n\xFF");
    EXPECT_EQ(out, ", \"name\": \"\\\"Q\\\"\\n\xEF\xBF\xBD\"");
}

TEST_F(BetfairMenuThreads, RawBytesInNamesStayValidJson) {
    // Bytes that are not UTF-8 straight in the document (the reader keeps them).
    const std::string menu =
        "{\"id\": 0, \"name\": \"ROOT\", \"type\": \"GROUP\", \"children\": [{\"id\": 7, "
        "\"name\": \"Horse Racing\", \"type\": \"EVENT_TYPE\", \"children\": [{\"id\": \"1.5\", "
        "\"name\": \"Win \xFF\xFE\", \"type\": \"RACE\", \"venue\": \"K\xC3\", \"children\": []}]}]}";
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    ASSERT_TRUE(client->createIdToMenuMap(menu_fixture::parse(menu)));
    std::string why;
    const std::string sport = client->menuJsonSport("ROOT");
    EXPECT_TRUE(strict_json::isValid(sport, &why)) << why;
    EXPECT_NE(sport.find("Win \xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
    const std::string card = client->menuJsonHorseRacingTodaysCard();
    EXPECT_TRUE(strict_json::isValid(card, &why)) << why;
    EXPECT_NE(card.find("\"venue\": \"K\xEF\xBF\xBD\""), std::string::npos) << card;
    EXPECT_TRUE(waitForReloads(*client));
}
