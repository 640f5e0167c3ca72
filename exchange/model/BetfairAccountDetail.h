// Small records of the exchange client: the account's details, the sports
// (event types) of the exchange, and the throttle placeholder.
//
// BetfairAccountDetail holds the getAccountDetails reply and gives the display
// symbol of the account currency. BetfairEventType is one listEventTypes
// result; the menu builder also makes records of its own with the setters.
// BetfairThrottle has no state; the client holds one.
//
// Plain value records without locks; texts are plain (decoded) copies, so the
// records outlive the documents they were read from.
#pragma once

#include <cstdint>
#include <string>

class vornXMLNode;
class vornXMLNodeIterator;

class BetfairAccountDetail {
public:
    BetfairAccountDetail() = default;
    BetfairAccountDetail(const BetfairAccountDetail& other) = default;
    BetfairAccountDetail& operator=(const BetfairAccountDetail& other) = default;
    ~BetfairAccountDetail() = default;

    // Reads the members of the getAccountDetails result (one member per field
    // of the same name); other members are ignored. False when the result has
    // no members.
    bool fromJson(vornXMLNodeIterator& it);

    // "£" for GBP, "€" for EUR, "$" for USD, HKD, AUD, CAD and SGD, "K" for
    // DKK, NOK and SEK (UTF-8); empty for any other code. The comparison is exact.
    std::string getCurrencySymbol() const;

    std::string currencyCode;
    std::string firstName;
    std::string lastName;
    std::string localeCode;
    std::string region;
    std::string timezone;
    double discountRate = 0;
    int32_t pointsBalance = 0;
};

class BetfairEventType {
public:
    BetfairEventType() = default;
    // An empty record, then read from `node` (the result is not kept).
    explicit BetfairEventType(vornXMLNode* node);
    ~BetfairEventType() = default;

    // Reads one listEventTypes result ("eventType"."id", "eventType"."name",
    // "marketCount" unless `skipMarketCount`). Empties the record first.
    // True when a non-empty id was read; false for a null node or a result
    // without an id.
    bool fromJSON(vornXMLNode* node, bool skipMarketCount = false);

    std::string getEventId() const { return id; }
    std::string getEventName() const { return name; }
    int32_t getMarketCount() const { return marketCount; }
    void setEventId(const std::string& value) { id = value; }
    void setEventName(const std::string& value) { name = value; }
    void setMarketCount(int value) { marketCount = value; }

    std::string id;
    std::string name;
    int32_t marketCount = 0;
};

class BetfairThrottle {
public:
    BetfairThrottle() = default;
    ~BetfairThrottle() = default;
};
