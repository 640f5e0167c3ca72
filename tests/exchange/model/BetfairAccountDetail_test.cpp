/*
 * Checks that an account-details result and event-type records are read from parsed JSON into
 * their models. BetfairAccountDetail is filled by fromJson from an iterator over the result
 * object, then copied and mapped from currency code to symbol. BetfairEventType is read through
 * its node constructor or fromJSON, which replace or clear every field it holds.
 */
#include "exchange/model/BetfairAccountDetail.h"

#include <gtest/gtest.h>

#include "exchange/model/RecordsTestSupport.h"

using namespace records_test;

TEST(BetfairAccountDetail, ReadsAccountDetailsInAPoundAccount) {
    // The last name has an apostrophe and escaped quotes, so the check below proves the escapes
    // are undone. countryCode is present but never read back.
    auto doc = parse(R"({"jsonrpc":"2.0","result":{"currencyCode":"GBP","firstName":"Anne-Marie",)"
                     R"("lastName":"O'Brien \"Annie\"","localeCode":"en","region":"GBR","timezone":"GMT",)"
                     R"("discountRate":0.03,"pointsBalance":1250,"countryCode":"GB"},"id":1})");
    // Starts at the result object, so the envelope's jsonrpc and id are never seen.
    vornXMLNodeIterator it(at(*doc, {"result"}));
    BetfairAccountDetail detail;
    ASSERT_TRUE(detail.fromJson(it));
    EXPECT_EQ(detail.currencyCode, "GBP");
    EXPECT_EQ(detail.firstName, "Anne-Marie");
    EXPECT_EQ(detail.lastName, "O'Brien \"Annie\"");
    EXPECT_EQ(detail.localeCode, "en");
    EXPECT_EQ(detail.region, "GBR");
    EXPECT_EQ(detail.timezone, "GMT");
    EXPECT_DOUBLE_EQ(detail.discountRate, 0.03);
    EXPECT_EQ(detail.pointsBalance, 1250);
    EXPECT_EQ(detail.getCurrencySymbol(), "\xC2\xA3");

    BetfairAccountDetail copy(detail);
    EXPECT_EQ(copy.lastName, detail.lastName);
    EXPECT_EQ(copy.pointsBalance, 1250);

    // A not-found node makes fromJson fail.
    vornXMLNodeIterator empty(vornXMLNode::returnNotFound());
    EXPECT_FALSE(BetfairAccountDetail().fromJson(empty));
}

TEST(BetfairAccountDetail, CurrencySymbols) {
    struct Case {
        const char* code;
        const char* symbol;
    } cases[] = {{"GBP", "\xC2\xA3"},
                 {"EUR", "\xE2\x82\xAC"},
                 {"USD", "$"},
                 {"HKD", "$"},
                 {"AUD", "$"},
                 {"CAD", "$"},
                 {"SGD", "$"},
                 {"DKK", "K"},
                 {"NOK", "K"},
                 {"SEK", "K"},
                 {"gbp", ""},
                 {"CHF", ""},
                 {"", ""}};
    // Only exact upper-case codes map. Several dollar codes share one symbol, DKK, NOK and SEK
    // share another, and a lower-case, unlisted or empty code gives an empty symbol.
    for (const Case& c : cases) {
        BetfairAccountDetail detail;
        detail.currencyCode = c.code;
        EXPECT_EQ(detail.getCurrencySymbol(), c.symbol) << c.code;
    }
}

TEST(BetfairEventType, ReadsRecordedEventTypes) {
    auto doc = parse(exchangeData("rest/list_event_types.json"));
    vornXMLNode* soccer = doc->root->find("result[1]");
    vornXMLNode* handball = doc->root->find("result[2]");

    BetfairEventType type(soccer);
    EXPECT_EQ(type.getEventId(), "1");
    EXPECT_EQ(type.getEventName(), "Soccer");
    EXPECT_EQ(type.getMarketCount(), 16178);

    // Reading a second entry into the same object replaces all three fields.
    EXPECT_TRUE(type.fromJSON(handball, true));
    EXPECT_EQ(type.getEventId(), "468328");
    EXPECT_EQ(type.getEventName(), "Handball");
    EXPECT_EQ(type.getMarketCount(), 0);
}

TEST(BetfairEventType, IncompleteResultsAndSetters) {
    auto doc = parse(R"([{"eventType":{"id":"7"},"marketCount":12},{"marketCount":3}])");
    BetfairEventType type;
    EXPECT_TRUE(type.fromJSON(doc->root->find("anon[1]")));
    EXPECT_EQ(type.getEventName(), "");
    EXPECT_EQ(type.getMarketCount(), 12);
    // An entry without eventType fails, while one missing only the name succeeds with an empty
    // name.
    EXPECT_FALSE(type.fromJSON(doc->root->find("anon[2]")));

    type.setEventId("13");
    type.setEventName("Horse Racing - Todays Card");
    type.setMarketCount(4);
    // A null node fails and also clears the values set just before.
    EXPECT_FALSE(type.fromJSON(nullptr));
    EXPECT_EQ(type.getEventId(), "");
    EXPECT_EQ(type.getEventName(), "");
    EXPECT_EQ(type.getMarketCount(), 0);
}
