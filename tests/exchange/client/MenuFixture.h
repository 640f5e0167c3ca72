// A small navigation menu in the exchange's shape for the menu, index and card
// tests, set on 10 December 2020 at 12:00 UTC (kMenuNow): soccer, tennis, horse
// and greyhound racing and golf, with the awkward cases the readers must handle
// (an event with two "MATCH_ODDS" markets, a fixture more than 24 hours ahead,
// races without start times, a market without a name, an empty "children"
// array, names that hold today's date, a 16-character start text).
//
// Also: a listEventTypes reply, a scoped time zone switch and a client loaded
// with the menu and event types.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornDate.h"
#include "foundation/vornXMLDoc.h"
#include "support/ScopedTimeZone.h"

namespace menu_fixture {

using ::ScopedTimeZone;

// 2020-12-10T12:00:00Z
constexpr int64_t kMenuNow = 1607601600;

// The menu tree runs ROOT, event type, group, event, race, market. The event type ids are JSON
// numbers, while the other ids are strings. Greyhound events and the golf event sit straight under
// their event type, with no group between them. Market 1.180 has the lowercase marketType "win",
// and markets 1.185 and 1.236 have no start time. Spurs v Leeds starts 2020-12-11T20:00Z, which is
// 32 hours after kMenuNow. Derby v Stoke (11:00) and the Kempton 09:00 race start before kMenuNow.
inline const char* const kMenu = R"MENU({"children": [
 {"children": [
   {"children": [
     {"children": [
        {"exchangeId": "1", "id": "1.234", "marketStartTime": "2020-12-10T19:45:00.000Z", "marketType": "MATCH_ODDS",
         "numberOfWinners": 1, "name": "Match Odds", "type": "MARKET"},
        {"exchangeId": "1", "id": "1.235", "marketStartTime": "2020-12-10T19:45:00.000Z",
         "marketType": "OVER_UNDER_25", "numberOfWinners": 1, "name": "Over/Under 2.5 Goals", "type": "MARKET"},
        {"exchangeId": "1", "id": "1.236", "marketType": "CORRECT_SCORE", "numberOfWinners": 1,
         "name": "Correct Score", "type": "MARKET"}],
      "id": "30001", "name": "Arsenal v Chelsea", "type": "EVENT", "countryCode": "GB"},
     {"children": [
        {"exchangeId": "1", "id": "1.240", "marketStartTime": "2020-12-11T20:00:00.000Z", "marketType": "MATCH_ODDS",
         "name": "Match Odds", "type": "MARKET"}],
      "id": "30002", "name": "Spurs v Leeds", "type": "EVENT", "countryCode": "GB"},
     {"children": [
        {"exchangeId": "1", "id": "1.250", "marketStartTime": "2020-12-10T11:00:00.000Z", "marketType": "MATCH_ODDS",
         "name": "Match Odds", "type": "MARKET"},
        {"exchangeId": "1", "id": "1.251", "marketStartTime": "2020-12-10T11:00:00.000Z", "marketType": "MATCH_ODDS",
         "name": "Match Odds (Unmanaged)", "type": "MARKET"}],
      "id": "30003", "name": "Derby v Stoke", "type": "EVENT", "countryCode": "GB"},
     {"children": [
        {"exchangeId": "1", "id": "1.260", "marketStartTime": "2020-12-10T15:00:00.000Z", "marketType": "MATCH_ODDS",
         "name": "Match Odds", "type": "MARKET"}],
      "id": "30004", "name": "Charity Shield 10th Dec", "type": "EVENT", "countryCode": "GB"}],
    "id": "10932509", "name": "English Premier League", "type": "GROUP"}],
  "id": 1, "name": "Soccer", "type": "EVENT_TYPE"},
 {"children": [
   {"children": [
     {"children": [
        {"exchangeId": "1", "id": "1.300", "marketStartTime": "2020-12-10T14:00:00.000Z", "marketType": "MATCH_ODDS",
         "name": "Match Odds", "type": "MARKET"}],
      "id": "30010", "name": "Djokovic v Medvedev", "type": "EVENT", "countryCode": "GB"}],
    "id": "12500001", "name": "ATP Finals", "type": "GROUP"}],
  "id": 2, "name": "Tennis", "type": "EVENT_TYPE"},
 {"children": [
   {"children": [
     {"children": [
       {"children": [
          {"exchangeId": "1", "id": "1.172", "marketStartTime": "2020-12-10T16:00:00.000Z", "marketType": "PLACE",
           "numberOfWinners": 3, "name": "To Be Placed", "type": "MARKET"},
          {"exchangeId": "1", "id": "1.171", "marketStartTime": "2020-12-10T16:00:00.000Z", "marketType": "WIN",
           "numberOfWinners": 1, "name": "2m Hcap Hrd", "type": "MARKET"},
          {"exchangeId": "1", "id": "1.173", "marketType": "EACH_WAY", "numberOfWinners": 1, "name": "Each Way",
           "type": "MARKET"},
          {"exchangeId": "1", "id": "1.174", "marketStartTime": "2020-12-10T16:00:00.000Z", "marketType": "WIN",
           "type": "MARKET"}],
        "id": "30020.1600", "name": "2m Hcap Hrd", "type": "RACE", "startTime": "2020-12-10T16:00:00.000Z",
        "venue": "Kempton", "raceNumber": "R5", "countryCode": "GB"},
       {"children": [
          {"exchangeId": "1", "id": "1.180", "marketStartTime": "2020-12-10T09:00:00.000Z", "marketType": "win",
           "name": "10th Dec 5f Mdn Stks", "type": "MARKET"}],
        "id": "30020.0900", "name": "10th Dec 5f Mdn Stks", "type": "RACE", "startTime": "2020-12-10T09:00:00.000Z",
        "venue": "Kempton", "raceNumber": "R1", "countryCode": "GB"},
       {"children": [
          {"exchangeId": "1", "id": "1.185", "marketType": "WIN", "name": "7f Hcap", "type": "MARKET"}],
        "id": "30020.2300", "name": "7f Hcap", "type": "RACE", "venue": "Kempton", "countryCode": "GB"}],
      "id": "30020", "name": "Kempton 10th Dec", "type": "EVENT", "countryCode": "GB", "venue": "Kempton"},
     {"children": [
       {"children": [
          {"exchangeId": "1", "id": "1.190", "marketStartTime": "2020-12-11T12:00:00.000Z", "marketType": "WIN",
           "name": "1m Hcap", "type": "MARKET"},
          {"exchangeId": "1", "id": "1.191", "marketStartTime": "2020-12-11T12:00", "marketType": "PLACE",
           "name": "To Be Placed", "type": "MARKET"}],
        "id": "30021.1200", "name": "1m Hcap", "type": "RACE", "startTime": "2020-12-11T12:00:00.000Z",
        "venue": "Kempton", "raceNumber": "R1", "countryCode": "GB"},
       {"children": [
          {"exchangeId": "1", "id": "1.195", "marketStartTime": "2020-12-11T16:00:00.000Z", "marketType": "WIN",
           "name": "2m Hcap Chs", "type": "MARKET"}],
        "id": "30021.1600", "name": "2m Hcap Chs", "type": "RACE", "startTime": "2020-12-11T16:00:00.000Z",
        "venue": "Kempton", "raceNumber": "R4", "countryCode": "GB"}],
      "id": "30021", "name": "Kempton 11th Dec", "type": "EVENT", "countryCode": "GB", "venue": "Kempton"}],
    "id": "298251", "name": "GB", "type": "GROUP"}],
  "id": 7, "name": "Horse Racing", "type": "EVENT_TYPE"},
 {"children": [
   {"children": [
     {"children": [
        {"exchangeId": "1", "id": "1.200", "marketStartTime": "2020-12-10T13:00:00.000Z", "marketType": "WIN",
         "name": "A4 480m", "type": "MARKET"},
        {"exchangeId": "1", "id": "1.201", "marketStartTime": "2020-12-10T13:00:00.000Z", "marketType": "FORECAST",
         "name": "Forecast", "type": "MARKET"}],
      "id": "30030.1300", "name": "A4 480m", "type": "RACE", "startTime": "2020-12-10T13:00:00.000Z",
      "venue": "Romford", "raceNumber": "R1", "countryCode": "GB"},
     {"children": [
        {"exchangeId": "1", "id": "1.210", "marketStartTime": "2020-12-10T14:00:00.000Z", "marketType": "WIN",
         "name": "A1 264m", "type": "MARKET"}],
      "id": "30030.1400", "name": "A1 264m 10th Dec", "type": "RACE", "startTime": "2020-12-10T14:00:00.000Z",
      "venue": "Romford", "raceNumber": "R2", "countryCode": "GB"}],
    "id": "30030", "name": "Romford 10th Dec", "type": "EVENT", "countryCode": "GB", "venue": "Romford"}],
  "id": 4339, "name": "Greyhound Racing", "type": "EVENT_TYPE"},
 {"children": [
   {"children": [], "id": "3000002", "name": "Empty Group", "type": "GROUP"},
   {"children": [
      {"exchangeId": "1", "id": "1.400", "marketStartTime": "2021-04-08T12:00:00.000Z", "marketType": "WINNER",
       "name": "Winner", "type": "MARKET"}],
    "id": "30040", "name": "The Masters 2021", "type": "EVENT", "countryCode": "US"}],
  "id": 3, "name": "Golf", "type": "EVENT_TYPE"}],
 "id": 0, "name": "ROOT", "type": "GROUP"})MENU";

// This listEventTypes reply has one entry for each of the five EVENT_TYPE nodes in kMenu. Here the
// ids are quoted strings, and Golf comes third rather than last. loadedClient expects
// loadEventTypes to count all five entries.
inline const char* const kEventTypes = R"([
 {"eventType": {"id": "1", "name": "Soccer"}, "marketCount": 16178},
 {"eventType": {"id": "2", "name": "Tennis"}, "marketCount": 4016},
 {"eventType": {"id": "3", "name": "Golf"}, "marketCount": 52},
 {"eventType": {"id": "7", "name": "Horse Racing"}, "marketCount": 921},
 {"eventType": {"id": "4339", "name": "Greyhound Racing"}, "marketCount": 1266}])";

// Parses a text with parseXMLFromCString; loadedClient hands it the JSON menu. The parse call's
// result is not checked, so the caller gets the document whatever the parse reported.
inline std::unique_ptr<vornXMLDoc> parse(const std::string& text) {
    // The caller owns the document through the returned unique_ptr.
    std::unique_ptr<vornXMLDoc> document(new vornXMLDoc());
    // The length is passed explicitly, so the whole text is read rather than stopping at a
    // terminator.
    document->parseXMLFromCString(text.c_str(), long(text.size()));
    return document;
}

// Parses a text with parseJSONFromCString; loadedClient uses it for the kEventTypes array.
// Ownership and the unchecked result work as in parse.
inline std::unique_ptr<vornXMLDoc> parseArray(const std::string& text) {
    std::unique_ptr<vornXMLDoc> document(new vornXMLDoc());
    // The size is converted to long to match the parser's length parameter.
    document->parseJSONFromCString(text.c_str(), long(text.size()));
    return document;
}


// Waits until the client's menu reload threads have ended.
inline bool waitForReloads(BetfairNG& client) {
    // Polls at most 5000 times with 1 ms sleeps, so it gives up after at least about five seconds.
    // It stops early as soon as no reload is running.
    for (int i = 0; i < 5000 && client.menuReloadsRunning() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is read again after the loop, so the result reflects the final state. It is true
    // only when every reload has ended, and it stays false if the wait timed out, so a test can
    // assert on it.
    return client.menuReloadsRunning() == 0;
}

// A client (not logged in) holding `menu` and the fixture's event types.
inline std::shared_ptr<BetfairNG> loadedClient(const std::string& menu = kMenu) {
    // The fresh client from create() has no session. Only the menu and event types below are
    // loaded into it.
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    // EXPECT_TRUE, not ASSERT_TRUE, is used because a helper that returns a value cannot use
    // ASSERT. A failed menu load is recorded, but the client is still returned, and the test
    // carries on with whatever was mapped.
    EXPECT_TRUE(client->createIdToMenuMap(parse(menu)));
    // The document is held in a named local so it stays alive while loadEventTypes reads its root.
    std::unique_ptr<vornXMLDoc> types = parseArray(kEventTypes);
    // The expected 5 is the number of entries in kEventTypes, one per event type in kMenu.
    EXPECT_EQ(client->loadEventTypes(types->root), 5);
    // Callers share ownership of the client through the shared_ptr.
    return client;
}

}  // namespace menu_fixture
